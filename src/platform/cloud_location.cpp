#include "platform/cloud_location.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <string>

namespace orvane {

namespace {

// The components of `path` after `folder`, or absent when `path` is not inside it.
std::optional<std::filesystem::path> relativeInside(const std::filesystem::path& path,
                                                    const std::filesystem::path& folder) {
    auto p = path.lexically_normal();
    auto f = folder.lexically_normal();
    auto [fEnd, pAt] = std::mismatch(f.begin(), f.end(), p.begin(), p.end());
    // A trailing separator of the folder leaves an empty last component.
    if (fEnd != f.end() && !(std::next(fEnd) == f.end() && fEnd->empty())) return std::nullopt;
    std::filesystem::path rest;
    for (; pAt != p.end(); ++pAt) rest /= *pAt;
    if (rest.empty()) return std::nullopt;
    return rest;
}

bool startsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

}  // namespace

std::optional<CloudProvider> cloudProvider(const std::filesystem::path& path, const std::filesystem::path& home) {
    if (home.empty() || path.empty()) return std::nullopt;
    if (relativeInside(path, home / "Library" / "Mobile Documents")) return CloudProvider::iCloudDrive;
    if (auto rest = relativeInside(path, home / "Library" / "CloudStorage")) {
        std::string first = rest->begin()->string();
        std::transform(first.begin(), first.end(), first.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        if (startsWith(first, "dropbox")) return CloudProvider::dropbox;
        if (startsWith(first, "googledrive")) return CloudProvider::googleDrive;
        if (startsWith(first, "onedrive")) return CloudProvider::oneDrive;
        if (startsWith(first, "box")) return CloudProvider::box;
        return CloudProvider::other;
    }
    if (relativeInside(path, home / "Dropbox")) return CloudProvider::dropbox;
    return std::nullopt;
}

std::optional<CloudProvider> cloudProvider(const std::filesystem::path& path) {
    const char* home = std::getenv("HOME");
    if (!home || !*home) return std::nullopt;
    return cloudProvider(path, home);
}

std::string_view providerName(CloudProvider provider) {
    switch (provider) {
    case CloudProvider::iCloudDrive: return "iCloud Drive";
    case CloudProvider::dropbox: return "Dropbox";
    case CloudProvider::googleDrive: return "Google Drive";
    case CloudProvider::oneDrive: return "OneDrive";
    case CloudProvider::box: return "Box";
    case CloudProvider::other: break;
    }
    return "a cloud-sync service";
}

}  // namespace orvane
