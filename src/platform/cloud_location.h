#pragma once
// Which cloud-sync service's synced folder holds a path. Only the answer is
// used, to word why a file has not been read yet.

#include <filesystem>
#include <optional>
#include <string_view>

namespace orvane {

enum class CloudProvider { iCloudDrive, dropbox, googleDrive, oneDrive, box, other };

// The provider whose synced area holds `path`, judged by where it lies under
// `home`: "Library/Mobile Documents" (iCloud Drive), "Library/CloudStorage/<name>"
// by the lower-cased start of <name>, and "Dropbox". Touches no file.
std::optional<CloudProvider> cloudProvider(const std::filesystem::path& path, const std::filesystem::path& home);
// The same under the user's home folder ($HOME); absent when it is not set.
std::optional<CloudProvider> cloudProvider(const std::filesystem::path& path);

// "iCloud Drive", "Dropbox", ..., "a cloud-sync service" for any other.
std::string_view providerName(CloudProvider provider);

}  // namespace orvane
