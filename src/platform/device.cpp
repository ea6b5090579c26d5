#include "platform/device.h"

#include "base/temporary_files.h"

#include "platform/sysfs_attribute.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <system_error>

namespace orvane {

namespace {

std::string lowercasedASCII(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

}  // namespace

std::string Device::id(KeyValueStore& settings) {
    if (auto stored = settings.stringValue(kIdentityKey); stored && !stored->empty()) return *stored;
    auto made = randomUUID();
    settings.setValue(kIdentityKey, made);
    return made;
}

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
