/*
 * Decides whether a path lies in a cloud-synced folder or on a network mount, and words the
 * refusal shown for it. The path is first made canonical, then judged by the name of its top
 * folder inside home, and failing that by the type of the mount that holds it. The first answer
 * wins, and an empty one means nothing was recognised. Matching is by known names only, so a new
 * sync client or file system has to be added to the lists here.
 */
#include "platform/cloud_location.h"

#include "platform/xdg_folders.h"

#include <system_error>

namespace orvane {

namespace fs = std::filesystem;

namespace {

// A folder counts as below itself. The slash test keeps "/home/me2" from passing as below
// "/home/me", and root is handled apart because its own slash is already the separator. The folder
// must come without a trailing slash.
bool isBelow(const std::string& path, const std::string& folder) {
    if (folder == "/") return path.starts_with("/");
    return path == folder || (path.starts_with(folder) && path.size() > folder.size() && path[folder.size()] == '/');
}

// Symbolic links resolved as far as the path exists; the rest kept as written.
std::string canonicalPath(const fs::path& path) {
    // The error_code overload reports failure without throwing; the path as given is then used,
    // tidied only by its spelling.
    std::error_code error;
    auto resolved = fs::weakly_canonical(path, error);
    if (error) resolved = path;
    auto text = resolved.lexically_normal().string();
    while (text.size() > 1 && text.ends_with('/')) text.pop_back();
    return text;
}

// The folder a desktop sync client keeps directly in the home folder.
std::optional<CloudProvider> homeFolderProvider(std::string_view name) {
    // Team and business accounts add their name: "Dropbox (Acme)", "OneDrive - Acme".
    auto named = [&](std::string_view base) {
        // A suffix needs one of the two separators, so "Dropbox (Work)" matches while
        // "Dropbox-old" and "Dropboxes" don't. Case matters.
        return name == base || (name.starts_with(base) && (name.substr(base.size()).starts_with(" (") ||
                                                           name.substr(base.size()).starts_with(" - ")));
    };
    if (named("Dropbox")) return CloudProvider::dropbox;
    if (named("OneDrive")) return CloudProvider::oneDrive;
    // These two services are matched on the full name only.
    if (name == "Google Drive" || name == "GoogleDrive") return CloudProvider::googleDrive;
    if (name == "Box" || name == "Box Sync") return CloudProvider::box;
    // A folder called "iCloudDrive" is reported as other, so the message for it speaks of a
    // cloud-sync service in general.
    for (std::string_view other : {"Nextcloud", "ownCloud", "pCloudDrive", "MEGA", "MEGAsync", "Seafile",
                                   "SynologyDrive", "Insync", "Yandex.Disk", "iCloudDrive"}) {
        if (named(other)) return CloudProvider::other;
    }
    return std::nullopt;
}

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// The desktop's virtual file system shows each share as one folder named by its
// kind: "google-drive:host=…", "smb-share:server=…", "sftp:host=…".
std::optional<CloudProvider> virtualShareProvider(std::string_view share) {
    // The colon is part of each prefix, which keeps "ftp:" and "ftps:" apart. An unlisted kind of
    // share gives no provider.
    if (share.starts_with("google-drive:")) return CloudProvider::googleDrive;
    if (share.starts_with("onedrive:")) return CloudProvider::oneDrive;
    if (share.starts_with("dav:") || share.starts_with("davs:")) return CloudProvider::other;
    if (share.starts_with("smb-share:") || share.starts_with("sftp:") || share.starts_with("ftp:") ||
        share.starts_with("ftps:") || share.starts_with("afp-volume:") || share.starts_with("nfs:")) {
        return CloudProvider::networkShare;
    }
    return std::nullopt;
}

// Expects a canonical path at or below the mount point, since the share name is cut out by
// position.
std::optional<CloudProvider> mountProvider(const std::string& path, const CloudMount& mount) {
    const std::string_view type = mount.fsType;
    static constexpr std::string_view kNetwork[] = {"nfs",  "nfs4", "cifs",      "smb3",  "smbfs", "sshfs",
                                                    "afs",  "ceph", "glusterfs", "ncpfs", "coda",  "9p"};
    for (auto network : kNetwork) {
        if (type == network) return CloudProvider::networkShare;
    }
    // Outside the FUSE types only davfs is left to recognise, so ordinary local disks end here.
    if (!type.starts_with("fuse.")) return type == "davfs" ? std::optional(CloudProvider::other) : std::nullopt;
    const auto daemon = type.substr(5);
    if (daemon == "sshfs" || daemon == "curlftpfs") return CloudProvider::networkShare;
    if (daemon.starts_with("gvfsd")) {
        // One such mount carries all the shares, so the mount point itself says nothing about the
        // kind. Below it the first component decides: with the mount at "/run/user/1000/gvfs", the
        // path "/run/user/1000/gvfs/sftp:host=nas/docs" yields "sftp:host=nas", a network share.
        if (path.size() <= mount.mountPoint.size() + 1) return std::nullopt;
        auto share = std::string_view(path).substr(mount.mountPoint.size() + 1);
        return virtualShareProvider(share.substr(0, share.find('/')));
    }
    // Looks for a part of the name, because several programs serve the same cloud under longer
    // names.
    if (contains(daemon, "google")) return CloudProvider::googleDrive;
    if (contains(daemon, "onedrive")) return CloudProvider::oneDrive;
    if (contains(daemon, "dropbox")) return CloudProvider::dropbox;
    for (std::string_view cloud : {"rclone", "s3fs", "gcsfuse", "goofys", "davfs", "mega", "pcloud", "blobfuse"}) {
        if (contains(daemon, cloud)) return CloudProvider::other;
    }
    return std::nullopt;
}

}  // namespace

std::optional<CloudProvider> cloudProvider(const fs::path& path, const fs::path& home,
                                           const std::vector<CloudMount>& mounts) {
    if (path.empty()) return std::nullopt;
    // Resolving links first means that a link in home pointing into "Dropbox" is judged by where
    // it leads.
    const auto canonical = canonicalPath(path);
    if (!home.empty()) {
        const auto homePath = canonicalPath(home);
        // The size test leaves out home itself, which has no folder name to judge. For
        // "/home/me/Dropbox/x" and the home "/home/me", 9 characters are skipped, leaving
        // "Dropbox/x" and so "Dropbox".
        if (homePath != "/" && canonical.size() > homePath.size() + 1 && isBelow(canonical, homePath)) {
            const auto rest = std::string_view(canonical).substr(homePath.size() + 1);
            if (auto provider = homeFolderProvider(rest.substr(0, rest.find('/')))) return provider;
        }
    }
    // The mount holding the path is the last, longest one above it (later
    // lines of the table are mounted over earlier ones).
    const CloudMount* holder = nullptr;
    for (const auto& mount : mounts) {
        if (isBelow(canonical, mount.mountPoint) && (!holder || mount.mountPoint.size() >= holder->mountPoint.size())) {
            holder = &mount;
        }
    }
    // Only the innermost mount counts: a local disk mounted inside a network share is treated as
    // local.
    return holder ? mountProvider(canonical, *holder) : std::nullopt;
}

std::optional<CloudProvider> cloudProvider(const fs::path& path) {
    const auto home = XdgFolders::home();
    if (!home) return std::nullopt;
    return cloudProvider(path, *home);
}

std::string_view providerName(CloudProvider provider) {
    // There is no default case, so a compiler can warn when a new provider isn't handled. The last
    // return serves other.
    switch (provider) {
    case CloudProvider::iCloudDrive: return "iCloud Drive";
    case CloudProvider::dropbox: return "Dropbox";
    case CloudProvider::googleDrive: return "Google Drive";
    case CloudProvider::oneDrive: return "OneDrive";
    case CloudProvider::box: return "Box";
    case CloudProvider::networkShare: return "a network share";
    case CloudProvider::other: break;
    }
    return "a cloud-sync service";
}

std::string blockReason(CloudProvider provider) {
    // Network shares get their own text because the reason differs: unreliable locks, not files
    // synced separately.
    if (provider == CloudProvider::networkShare) {
        return "Orvane's search index can't be stored on a network share. Network file systems don't keep the "
               "locks a database relies on, which corrupts the index. Choose a folder on a local disk (an "
               "external drive is fine, as long as it isn't cloud-synced).";
    }
    // The names are worded to fit this sentence, which is why the general one brings its own
    // article.
    return "Orvane's search index can't be stored in " + std::string(providerName(provider)) +
           ". Cloud services sync a database's files separately and merge conflicts at the file level, which "
           "corrupts the index. Choose a folder on a local disk (an external drive is fine, as long as it isn't "
           "cloud-synced).";
}

}  // namespace orvane
