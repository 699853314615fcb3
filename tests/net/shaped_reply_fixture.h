#pragma once

// Exchanges against scripted peers, in a network namespace of the test's own: a fresh temporary
// directory as the current one, the registry inside it, no proxy from the environment, the network
// permitted, the log at verbosity 9.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "config/client_settings.h"
#include "log/log.h"
#include "support/network_namespace.h"
#include "support/test_files.h"

namespace qwktest {

class ShapedReplyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string& why = qwktest::EnterOwnNetworkNamespace();
    if (!why.empty()) GTEST_SKIP() << why;
    if (std::freopen("/dev/null", "r", stdin) == nullptr) std::clearerr(stdin);
    setenv("QWK_REGISTRY_DIR", (dir_.path() + "/registry").c_str(), 1);
    for (const char* name : {"http_proxy", "HTTP_PROXY", "no_proxy", "NO_PROXY"}) unsetenv(name);
    Settings() = ClientSettings{};
    Settings().connectionConfirmed = 1;
    LogSetVerbosity(9);
    LogOpen();
  }
  void TearDown() override {
    LogClose();
    LogSetVerbosity(kVerbosityDefault);
    Settings() = ClientSettings{};
    unsetenv("http_proxy");
  }
  std::string Log() { return ReadFileText("QWKlog.txt"); }

  qwktest::TempDir dir_{qwktest::TempDir::kEnter};
};

}  // namespace qwktest
