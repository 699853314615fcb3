#include "status/banner.h"

#include <string>

#include "log/log.h"
#include "status/client_version.h"
#include "status/project_addresses.h"

namespace {

// Width of the banner's rule lines.
constexpr size_t kRuleWidth = 79;

// Indexed by client subtype - 1: four editions for the build's own system (2 is this console
// edition), the partner edition, and three editions for two other systems.
constexpr const char* kEditionNames[kEditionCount] = {
    " Desktop Edition ", " Console Edition ",      " Screen Saver Edition ", " Tray Edition ",
    " Partner Edition ", " Unix Console Edition ", " Mac Console Edition ",  " Mac Desktop Edition ",
};

}  // namespace

const char* EditionName(uint32_t clientSubtype) {
  if (clientSubtype < 1 || clientSubtype > kEditionCount) return nullptr;
  return kEditionNames[clientSubtype - 1];
}

void WriteBanner(uint32_t clientSubtype) {
  const std::string rule = std::string(kRuleWidth, '#') + "\n";
  // The edition name covers the rule from its second column; the rule keeps its width.
  std::string named = "\n" + rule;
  if (const char* edition = EditionName(clientSubtype)) {
    std::string name(edition);
    if (name.size() > kRuleWidth - 2) name.resize(kRuleWidth - 2);
    named.replace(2, name.size(), name);
  }
  LogWrite(named.c_str());
  LogWrite(rule.c_str());
  LogWrite("\n");
  LogWrite(
      ("                       " + std::string(kBannerVersionWords) + kClientVersionText + "\n").c_str());
  LogWrite("\n");
  LogWrite(("                       " + std::string(kBannerWebAddress) + "\n").c_str());
  LogWrite(("                     email:" + std::string(kHelpAddress) + "\n").c_str());
  LogWrite("\n");
  LogWrite(rule.c_str());
  LogWrite(rule.c_str());
  LogWrite("\n");
}
