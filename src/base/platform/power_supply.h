#pragma once

// The machine's power supplies as the kernel lists them under /sys/class/power_supply (or a tree
// of the same shape that a setting names, for tests): one directory per supply with its "type",
// "status" and "online" files.

#include <string>
#include <vector>

// The kernel's own place of the tree.
inline constexpr const char* kPowerSupplyDir = "/sys/class/power_supply";
// The environment variable that names another tree (tests use a fake one).
inline constexpr const char* kPowerSupplyDirVariable = "QWK_POWER_SUPPLY_DIR";

struct PowerSupply {
  std::string name;
  std::string type;    // "Battery", "Mains", "USB", "UPS", ...; empty when unreadable
  std::string status;  // a battery's "Charging", "Discharging", "Full", "Not charging", ...
  bool hasOnline = false;
  bool online = false;  // a supply's "online" file reads 1
};

// The supplies of the tree (kPowerSupplyDir unless kPowerSupplyDirVariable names another), sorted
// by name; none when the tree is missing or unreadable, as on most servers.
std::vector<PowerSupply> SysPowerSupplies();
