/*
 * Gives the machine a lasting identity and chooses the symbol that depicts it. The identity is a
 * random UUID kept in the settings beside a digest of the machine id, so settings carried to
 * another machine lead to a new identity there. The symbol follows from the hardware attributes
 * below a root folder the caller passes: a built-in battery decides first, then the model name.
 */
#include "platform/device.h"

#include "base/settings_keys.h"
#include "base/temporary_files.h"

#include "platform/sysfs_attribute.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <system_error>

namespace orvane {

namespace {

// tolower is undefined for negative values, so each character passes through unsigned char.
std::string lowercasedASCII(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

}  // namespace

namespace {

// A digest of the machine id, so the id itself (which the system asks
// programs not to hand out) never lands in the settings. Empty when unreadable.
std::string machineTag(const std::filesystem::path& machineIdFile) {
    std::string id = readSysfsAttribute(machineIdFile);
    if (id.empty()) return {};
    std::uint64_t hash = 1469598103934665603ull;  // FNV-1a, 64 bits
    for (unsigned char c : "orvane-device-identity:" + id) {
        hash ^= c;
        hash *= 1099511628211ull;
    }
    // Sixteen hexadecimal digits, padded with zeros, and the terminating null.
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
    return text;
}

}  // namespace

std::string Device::id(KeyValueStore& settings, const std::filesystem::path& machineIdFile) {
    const std::string tag = machineTag(machineIdFile);
    const std::string storedTag = readSetting(settings, Settings::deviceIdentityMachine);
    if (std::string stored = readSetting(settings, Settings::deviceIdentity); !stored.empty()) {
        // Made here, or before identities were tied (adopted now).
        if (tag.empty() || storedTag.empty() || storedTag == tag) {
            // Within this branch the tags can differ only when none is stored, so this ties an
            // untied identity and never overwrites another machine's tag. An unreadable machine id
            // leaves the settings as they are.
            if (!tag.empty() && storedTag != tag) settings.setValue(Settings::deviceIdentityMachine.key, tag);
            return stored;
        }
    }
    auto made = randomUUID();
    settings.setValue(Settings::deviceIdentity.key, made);
    if (!tag.empty()) settings.setValue(Settings::deviceIdentityMachine.key, tag);
    return made;
}

// Matches parts of the lowercased model: "Macmini8,1" contains "macmini". An unknown or empty
// model falls through to the general desktop symbol.
std::string Device::symbolFor(bool hasInternalBattery, std::string_view hardwareModel) {
    if (hasInternalBattery) return "macbook";
    const auto model = lowercasedASCII(hardwareModel);
    if (model.find("imac") != std::string::npos) return "desktopcomputer";
    if (model.find("macmini") != std::string::npos) return "macmini";
    if (model.find("macstudio") != std::string::npos) return "macstudio";
    if (model.find("macpro") != std::string::npos) return "macpro.gen3";
    return "desktopcomputer";
}

std::string Device::symbol(const std::filesystem::path& sysRoot) {
    return symbolFor(hasInternalBattery(sysRoot), hardwareModel(sysRoot));
}

// Stops at the first battery that qualifies. A folder that cannot be opened sets `error`, skips
// the loop and counts as no battery.
bool Device::hasInternalBattery(const std::filesystem::path& sysRoot) {
    std::error_code error;
    std::filesystem::directory_iterator it(sysRoot / "class" / "power_supply", error);
    for (; !error && it != std::filesystem::directory_iterator(); it.increment(error)) {
        if (readSysfsAttribute(it->path() / "type") != "Battery") continue;
        // Wireless mice and headsets report their batteries with scope "Device".
        if (readSysfsAttribute(it->path() / "scope") == "Device") continue;
        return true;
    }
    return false;
}

std::string Device::hardwareModel(const std::filesystem::path& sysRoot) {
    return readSysfsAttribute(sysRoot / "class" / "dmi" / "id" / "product_name");
}

}  // namespace orvane
