#pragma once

// A client set up in a fresh temporary directory against a running reference server: client.cfg
// with its [servers] keys on loopback, the settings, an empty queue, the log at verbosity 9, and
// standard input at its end so that nothing can wait on a terminal.

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "config/client_settings.h"
#include "config/config_store.h"
#include "log/log.h"
#include "machine/machine_facts.h"
#include "net/work_exchange.h"
#include "queue/work_queue.h"
#include "reference_server.h"
#include "scripted_server.h"

namespace qwktest {

inline constexpr uint32_t kLoopbackAddress = 0x7F000001;
inline constexpr uint64_t kTestUserId = 0x51574B00000000A1ULL;
// The first user ID the reference server hands out.
inline constexpr uint64_t kServerFirstUserId = 0x51574B0000000001ULL;

class ExchangeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::freopen("/dev/null", "r", stdin) == nullptr) std::clearerr(stdin);
    dir_ = std::make_unique<TempDir>(TempDir::kEnter);
    setenv("QWK_REGISTRY_DIR", (dir_->path() + "/registry").c_str(), 1);
    unsetenv("http_proxy");
    unsetenv("HTTP_PROXY");
    server_ = std::make_unique<ReferenceServer>(dir_->path(), ServerOptions());
    ASSERT_TRUE(server_->running()) << ReadFileText(dir_->path() + "/server-output.txt");
    std::filesystem::create_directories("work");
    WriteConfig(PrimaryText(), "127.0.0.1:" + std::to_string(server_->secondary()));
    ClientSettings& s = Settings();
    s = ClientSettings{};
    s.userId = kTestUserId;
    s.machineId = 1;
    s.clientSubtype = kSubtypeConsole;
    s.connectionConfirmed = 1;
    SetBenchmarkFigure(4000);
    queue_ = std::make_unique<WorkQueue>();
    *queue_ = WorkQueue{};
    queue_->version = kQueueVersion;
    queue_->performanceFraction = 0.5f;
    QueueSetFilePath("queue.dat");
    LogSetVerbosity(9);
    LogOpen();
  }

  void TearDown() override {
    LogClose();
    LogSetVerbosity(kVerbosityDefault);
    QueueSetFilePath(nullptr);
    Settings() = ClientSettings{};
    unsetenv("http_proxy");
    server_.reset();
    dir_.reset();
  }

  virtual std::vector<std::string> ServerOptions() { return {}; }
  virtual std::string PrimaryText() { return "127.0.0.1:" + std::to_string(server_->primary()); }

  void WriteConfig(const std::string& primary, const std::string& secondary, const std::string& extra = "") {
    WriteFileText("client.cfg",
                  "[settings]\nusername=Ada Volunteer\nteam=77\nasknet=no\nmachineid=1\n\n[http]\n"
                  "usereg=no\nactive=no\n\n[servers]\nprimary=" +
                      primary + "\nsecondary=" + secondary + "\n\n" + extra);
    ASSERT_EQ(v3ConfigLoad(&ClientConfig(), "client.cfg"), 0);
  }

  std::string Log() { return ReadFileText("QWKlog.txt"); }

  // Queues a fault (the JSON members after "cmd") and checks that the server took it.
  void Fault(const std::string& members) {
    std::string answer = server_->Control("{\"cmd\": \"fault\", " + members + "}");
    ASSERT_NE(answer.find("\"ok\": true"), std::string::npos) << members << " -> " << answer;
  }

  // Fetches a unit into slot and marks it DONE with a results file of size bytes.
  void MakeDoneUnit(uint32_t slot, size_t size, uint32_t completedNormally = 1) {
    char name[64];
    std::snprintf(name, sizeof name, "work/wudata_%02u.dat", slot);
    ASSERT_EQ(FetchWorkUnit(queue_.get(), slot, name), 0) << Log();
    queue_->slots[slot].status = kSlotDone;
    queue_->slots[slot].completedNormally = completedNormally;
    std::snprintf(name, sizeof name, "work/wuresults_%02u.dat", slot);
    WriteFileText(name, std::string(size, 'r'));
  }

  std::unique_ptr<TempDir> dir_;
  std::unique_ptr<ReferenceServer> server_;
  std::unique_ptr<WorkQueue> queue_;
};

}  // namespace qwktest
