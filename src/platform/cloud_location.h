#pragma once
// Which cloud-sync service (or network file system) holds a path. SQLite's
// write-ahead log is unsafe on all of them: a sync client copies the database
// and its log separately and merges conflicts file by file, and network file
// systems do not honour the shared-memory locks the log relies on. The index is
// never placed there, and the health report names the service of unread files.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvane {

enum class CloudProvider { iCloudDrive, dropbox, googleDrive, oneDrive, box, other, networkShare };

// One line of the mount table, as far as the check needs it.
struct CloudMount {
    std::string mountPoint;
    std::string fsType;  // "ext4", "nfs4", "fuse.rclone", ...
};

// The provider that owns `path`, judged by the path alone (symbolic links are
// resolved where the path exists, so a link into a synced folder counts):
// - the sync clients' folders directly under `home`: "Dropbox" (and
//   "Dropbox (Team)"), "OneDrive" (and "OneDrive - Org"), "Google Drive",
//   "Box", "Box Sync", and "Nextcloud", "ownCloud", "pCloudDrive", "MEGA",
//   "Seafile", "SynologyDrive", "Insync", "Yandex.Disk" as other services;
//   names are compared exactly, so "Dropbox Old" is an ordinary folder;
// - from `mounts`, the mount holding the path: cloud file systems in user
//   space (rclone, the Google Drive, OneDrive and Dropbox mounters, WebDAV),
//   the desktop's virtual file system by its share kind, and network file
//   systems (NFS, SMB/CIFS, SSHFS and the like) as networkShare.
std::optional<CloudProvider> cloudProvider(const std::filesystem::path& path, const std::filesystem::path& home,
                                           const std::vector<CloudMount>& mounts = {});
// The home-folder rules under $HOME; absent when it is not set. Reads no mount table.
std::optional<CloudProvider> cloudProvider(const std::filesystem::path& path);

// "iCloud Drive", "Dropbox", ..., "a cloud-sync service" for any other,
// "a network share" for a network file system.
std::string_view providerName(CloudProvider provider);

// The sentence that refuses `provider`'s folder as the place of the index.
std::string blockReason(CloudProvider provider);

}  // namespace orvane
