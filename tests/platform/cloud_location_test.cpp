/*
 * Checks how a path is assigned to a cloud provider, and the sentences that refuse such a place
 * for the search index. The path alone decides for sync folders directly under the home folder, a
 * mount table decides for network and FUSE file systems, and links are followed first. Most cases
 * pass the home folder and mounts in, so the machine running them does not matter; one test
 * changes HOME for the whole process and has to put it back.
 */
#include "platform/cloud_location.h"

#include "base/temporary_files.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include <pwd.h>
#include <unistd.h>

namespace orvane {
namespace {

namespace fs = std::filesystem;

// Only the first folder below home counts, and its name must match as a whole. An account suffix
// is accepted in the client's own form, "Dropbox (Acme)" or "OneDrive - Acme", so "Dropbox Old"
// and "Dropboxes" stay ordinary folders.
TEST(CloudLocation, SyncClientFoldersInTheHomeFolder) {
    const fs::path home = "/home/ann";
    const std::pair<const char*, std::optional<CloudProvider>> cases[] = {
        {"/home/ann/Dropbox", CloudProvider::dropbox},
        {"/home/ann/Dropbox/g", CloudProvider::dropbox},
        {"/home/ann/Dropbox (Acme)/g", CloudProvider::dropbox},
        {"/home/ann/Dropbox Old/h", std::nullopt},
        {"/home/ann/Dropboxes/h", std::nullopt},
        {"/home/ann/OneDrive/c", CloudProvider::oneDrive},
        {"/home/ann/OneDrive - Acme/c", CloudProvider::oneDrive},
        {"/home/ann/Google Drive/b", CloudProvider::googleDrive},
        {"/home/ann/Box/d", CloudProvider::box},
        {"/home/ann/Nextcloud/Index", CloudProvider::other},
        {"/home/ann/pCloudDrive", CloudProvider::other},
        {"/home/ann/dropbox/e", std::nullopt},  // the clients' names are case-sensitive
        {"/home/ann/Documents/Dropbox/i", std::nullopt},
        {"/home/ann", std::nullopt},
        {"/home/bob/Dropbox/j", std::nullopt},
        {"/home/ann/Library/CloudStorage/Dropbox/e", std::nullopt},  // no Linux client lives there
    };
    for (const auto& [path, provider] : cases) EXPECT_EQ(cloudProvider(path, home), provider) << path;
}

TEST(CloudLocation, CloudAndNetworkMounts) {
    const std::vector<CloudMount> mounts = {
        {"/", "ext4"},
        {"/mnt/nas", "nfs4"},
        {"/mnt/office", "cifs"},
        {"/home/ann/remote", "fuse.sshfs"},
        {"/home/ann/gdrive", "fuse.google-drive-ocamlfuse"},
        {"/home/ann/cloud", "fuse.rclone"},
        {"/run/user/1000/gvfs", "fuse.gvfsd-fuse"},
        {"/media/ann/Backup", "ext4"},
        {"/media/ann/Stick", "fuseblk"},
        {"/mnt/nas/local", "ext4"},  // mounted over the share: the innermost mount decides
    };
    // Mount points match by whole path components, so /mnt/nasty is not under /mnt/nas. All gvfs
    // shares sit below one mount, so there the next folder's prefix, "google-drive:" or
    // "smb-share:", decides, and the bare mount point names no provider.
    const std::pair<const char*, std::optional<CloudProvider>> cases[] = {
        {"/mnt/nas/Index", CloudProvider::networkShare},
        {"/mnt/office/x", CloudProvider::networkShare},
        {"/home/ann/remote/x", CloudProvider::networkShare},
        {"/home/ann/gdrive/x", CloudProvider::googleDrive},
        {"/home/ann/cloud/x", CloudProvider::other},
        {"/run/user/1000/gvfs/google-drive:host=gmail.com,user=ann/x", CloudProvider::googleDrive},
        {"/run/user/1000/gvfs/smb-share:server=nas,share=data/x", CloudProvider::networkShare},
        {"/run/user/1000/gvfs", std::nullopt},
        {"/media/ann/Backup/Index", std::nullopt},
        {"/media/ann/Stick/Index", std::nullopt},
        {"/mnt/nas/local/x", std::nullopt},
        {"/mnt/nasty/x", std::nullopt},
        {"/home/ann/Documents", std::nullopt},
    };
    for (const auto& [path, provider] : cases) EXPECT_EQ(cloudProvider(path, "/home/ann", mounts), provider) << path;
}

TEST(CloudLocation, LinkIntoASyncedFolderCounts) {
    PrivateFolder folder("orvane-cloud-");
    const fs::path home = folder.path();
    fs::create_directories(home / "Dropbox" / "Work");
    fs::create_directory_symlink(home / "Dropbox" / "Work", home / "Work");
    EXPECT_EQ(cloudProvider(home / "Work", home), CloudProvider::dropbox);
    // The last folder does not exist, so the part of the path that does must be resolved on its
    // own for the link to be noticed.
    EXPECT_EQ(cloudProvider(home / "Work" / "Not Yet Made", home), CloudProvider::dropbox);
}

// The home folder is the one rule's: a relative HOME names no home folder (it
// would be wherever the program runs), and the account's is taken instead.
TEST(CloudLocation, WithoutAnAbsoluteHomeTheAccountsHomeFolderCounts) {
    const passwd* entry = ::getpwuid(::getuid());
    // Without a usable absolute home in the password database there is nothing to fall back to,
    // and "/" is ruled out as well.
    if (!entry || !entry->pw_dir || entry->pw_dir[0] != '/' || std::string(entry->pw_dir) == "/") {
        GTEST_SKIP() << "this user has no home folder in the password database";
    }
    const fs::path account = entry->pw_dir;
    PrivateFolder folder("orvane-cloud-");
    const fs::path elsewhere = folder.path();
    fs::create_directories(elsewhere / "Dropbox");
    const char* was = std::getenv("HOME");
    // The value is copied because the pointer from getenv may no longer be valid once setenv has
    // run.
    const std::optional<std::string> saved = was ? std::optional<std::string>(was) : std::nullopt;

    ::setenv("HOME", fs::relative(elsewhere).c_str(), 1);
    // Seen from the working directory, the relative HOME does lead to this folder. Finding no
    // provider here proves that it was ignored and not resolved.
    EXPECT_EQ(cloudProvider(elsewhere / "Dropbox" / "a"), std::nullopt);
    EXPECT_EQ(cloudProvider(account / "Dropbox" / "a"), CloudProvider::dropbox);
    ::unsetenv("HOME");
    // An unset HOME leads to the same fallback as a relative one.
    EXPECT_EQ(cloudProvider(account / "Dropbox" / "a"), CloudProvider::dropbox);

    // The checks above are EXPECTs, which carry on after a failure, so this line is reached and
    // later tests get their HOME back, or none if there was none.
    saved ? ::setenv("HOME", saved->c_str(), 1) : ::unsetenv("HOME");
}

TEST(CloudLocation, Sentences) {
    // The name brings its own article because it is placed directly after "stored in" in the
    // refusal.
    EXPECT_EQ(providerName(CloudProvider::other), "a cloud-sync service");
    EXPECT_EQ(providerName(CloudProvider::googleDrive), "Google Drive");
    EXPECT_EQ(blockReason(CloudProvider::box),
              "Orvane's search index can't be stored in Box. Cloud services sync a database's files separately and "
              "merge conflicts at the file level, which corrupts the index. Choose a folder on a local disk (an "
              "external drive is fine, as long as it isn't cloud-synced).");
    EXPECT_TRUE(blockReason(CloudProvider::other).starts_with(
        "Orvane's search index can't be stored in a cloud-sync service. "));
    // A network share takes "on" where the services take "in".
    EXPECT_TRUE(blockReason(CloudProvider::networkShare).starts_with(
        "Orvane's search index can't be stored on a network share. "));
}

}  // namespace
}  // namespace orvane
