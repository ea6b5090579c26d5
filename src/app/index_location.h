#pragma once
// Where the index database lives, and the staged changes of that place: a move
// the user asked for in the previous run, a reset to defaults, the isolated
// folder of the self-tests, and a chosen folder whose drive is not connected.
//
// One index is the file "index.db" with its write-ahead log "index.db-wal" and
// "index.db-shm". A move never separates the database from its log: the log is
// folded into the database (checkpointed) and the connection closed first, so
// that "index.db" alone is the whole index, and the copy is checked to open at
// its new place before the old one is deleted.

#include "base/key_value_store.h"
#include "base/settings_keys.h"
#include "platform/mount_table.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace orvane {

// The mount table and the mount points /etc/fstab declares, read once per decision.
struct MountSnapshot {
    std::vector<MountEntry> mounts;
    std::vector<std::string> declared;
    static MountSnapshot read();
};

class IndexLocation {
public:
    IndexLocation() = delete;

    static constexpr const char* kDatabaseName = "index.db";
    static constexpr std::string_view kFolderKey = Settings::indexFolder.key;
    static constexpr std::string_view kRelocationKey = Settings::indexRelocationFrom.key;
    static constexpr std::string_view kFactoryResetKey = Settings::pendingFactoryReset.key;
    static constexpr const char* kResetBackupName = "Orvane.reset-backup";

    // "$XDG_DATA_HOME/Orvane", by default "~/.local/share/Orvane"; empty when no
    // home folder can be found.
    static std::filesystem::path defaultApplicationFolder();
    // ORVANE_QA_INDEX_DIR, when set and not empty.
    static std::optional<std::filesystem::path> qaIndexDirectory();

    struct Resolved {
        std::filesystem::path database;
        // The name of the drive that holds the chosen folder while it is not
        // connected; `database` is then the default folder's index.
        std::optional<std::string> blockedDrive;
        // Why a staged move did not happen, for the user; the index stayed put.
        std::optional<std::string> relocationFailure;
    };
    // The database to open. Carries out a staged move first; an isolated folder
    // wins over everything and is created when missing.
    static Resolved resolve(KeyValueStore& settings, const std::filesystem::path& applicationFolder,
                            const std::optional<std::filesystem::path>& qaFolder, const MountSnapshot& mounts);

    // Moves the index from `from` to `to` (created when missing): checkpoints
    // and closes the database, deletes what the destination held of another
    // index, copies "index.db", checks that the copy opens, then deletes the
    // source's files. A source without "index.db" moves nothing and succeeds.
    // On failure nothing of the source is deleted and `error` says why.
    static bool moveIndexFiles(const std::filesystem::path& from, const std::filesystem::path& to,
                               std::string* error = nullptr);

    // Carries out a staged reset: the library moves into "Orvane.reset-backup"
    // beside its folder (the whole application folder when the index is there,
    // else the index alone), then every setting is removed. When the move fails
    // nothing is removed, the failure is logged and false returned: the library
    // stays, and so does the request, so the next launch tries again.
    static bool factoryReset(KeyValueStore& settings, const std::filesystem::path& applicationFolder);
    // What a reset puts aside for an index in `indexFolder`: the whole folder
    // when that is the application folder, else only the index's own files (a
    // folder the user chose, such as Documents, holds other things).
    struct ResetPlan {
        enum class Kind { moveDirectory, moveIndexFilesOnly };
        Kind kind = Kind::moveDirectory;
        std::filesystem::path folder;
        bool operator==(const ResetPlan&) const = default;
    };
    static ResetPlan resetPlan(const std::filesystem::path& indexFolder, const std::filesystem::path& applicationFolder);

    // The volume the folder `path` is meant to be on when that is a drive that
    // comes and goes (a folder /etc/fstab mounts, a desktop's media folder):
    // the last name of its mount point. Absent for a path on the system's own disks.
    static std::optional<std::string> externalVolumeName(const std::filesystem::path& path,
                                                        const MountSnapshot& mounts);
    // False only when the drive of `path` is not mounted now. Its empty mount
    // point may still exist, and an index must never be created there.
    static bool indexVolumeIsConnected(const std::filesystem::path& path, const MountSnapshot& mounts);

    // Both folders absolute and normalised, then compared.
    static bool sameFolder(const std::filesystem::path& a, const std::filesystem::path& b);
    // The one spelling of a folder: absolute, its links and "." and ".."
    // resolved as far as it exists, and no trailing "/".
    static std::filesystem::path canonicalFolder(const std::filesystem::path& path);

    // Takes every permission but the owner's from `folder` (when it is the
    // user's own) and from everything inside it: the index holds every
    // document's text, the notes and the conversations. Links are not followed.
    static void restrictToOwner(const std::filesystem::path& folder);
    // The same for the files of the index in `folder` alone (a folder the user
    // chose may hold other things), and creates "index.db" for the owner alone
    // when it is missing, so that its logs, which take its mode, are private too.
    static void restrictIndexFiles(const std::filesystem::path& folder);
};

// An exclusive hold on one index folder for the life of the process: two
// instances writing one "index.db" would corrupt each other's passes. The lock
// is on the file "index.lock" in the folder, whatever the folder's spelling, and
// ends with the process however it ends; readers started later do not inherit it.
class IndexLock {
public:
    static constexpr const char* kFileName = "index.lock";

    enum class Refusal {
        heldElsewhere,  // another process holds the index
        unavailable,    // the lock file could not be made or locked here; see `reason`
    };
    struct Outcome;
    // Takes the lock of `folder` (created when missing).
    static Outcome acquire(const std::filesystem::path& folder);

    IndexLock(IndexLock&& other) noexcept;
    IndexLock& operator=(IndexLock&& other) noexcept;
    IndexLock(const IndexLock&) = delete;
    IndexLock& operator=(const IndexLock&) = delete;
    ~IndexLock();

private:
    explicit IndexLock(int fd) : fd_(fd) {}
    int fd_ = -1;
};

struct IndexLock::Outcome {
    std::optional<IndexLock> lock;
    Refusal refusal = Refusal::unavailable;  // when there is no lock
    std::string reason;                      // when there is no lock
};

}  // namespace orvane
