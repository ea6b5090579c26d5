#pragma once
// This machine's identity among the user's machines: a UUID kept in the
// settings, and a symbol name that pictures its kind (laptop or desktop), read
// from the kernel's power-supply and DMI tables.

#include "base/key_value_store.h"
#include "base/settings_keys.h"

#include <filesystem>
#include <string>
#include <string_view>

namespace orvane {

class Device {
public:
    Device() = delete;

    static constexpr std::string_view kIdentityKey = Settings::deviceIdentity.key;
    // A digest of the machine id the identity was made on.
    static constexpr std::string_view kIdentityMachineKey = Settings::deviceIdentityMachine.key;

    // The UUID under "deviceIdentityUUID"; when the key holds no text, a new
    // random one (36 characters, upper-case hex, 8-4-4-4-12) is stored first.
    // The identity is tied to the system's machine id: settings copied to
    // another machine (whose machine id differs) make a new one there, so two
    // machines never share one. An unreadable machine id ties nothing.
    static std::string id(KeyValueStore& settings, const std::filesystem::path& machineIdFile = "/etc/machine-id");

    // "macbook" with an internal battery, else by the lower-cased model name:
    // "imac" → "desktopcomputer", "macmini", "macstudio", "macpro" → "macpro.gen3",
    // otherwise "desktopcomputer". `sysRoot` is "/sys" but for tests.
    static std::string symbol(const std::filesystem::path& sysRoot = "/sys");
    static std::string symbolFor(bool hasInternalBattery, std::string_view hardwareModel);

    // A power supply of type "Battery" that powers the system (not a peripheral's).
    static bool hasInternalBattery(const std::filesystem::path& sysRoot = "/sys");
    // The DMI product name, "" when it cannot be read.
    static std::string hardwareModel(const std::filesystem::path& sysRoot = "/sys");
};

}  // namespace orvane
