/*
 * Settles which database file the application opens and carries out the moves and resets staged in
 * the settings. The resolving step picks a folder from the settings, tries a pending move, and
 * falls back when the move fails or the drive is absent. Moves and resets of a chosen folder share
 * one copy, check and rename routine, and the settings that request them are cleared only after
 * the files are in place. Mount state comes in as a snapshot, so one decision sees one consistent
 * view. The lock is a separate object whose open descriptor is the hold itself.
 */
#include "app/index_location.h"

#include "base/log.h"
#include "base/settings_keys.h"
#include "platform/xdg_folders.h"
#include "store/index_store.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <utility>

namespace orvane {

namespace fs = std::filesystem;

namespace {

// The database itself is not listed, because removeCompanions deletes every name here.
constexpr const char* kCompanions[] = {"index.db-wal", "index.db-shm"};
// Written under this name, then renamed, so a cut copy never looks like an index.
constexpr const char* kPartialName = "index.db.moving";

// Works on the text alone and looks up no links: "/a/b/../c/" becomes "/a/c/" and then "/a/c". The
// size test keeps the root "/" from being stripped to nothing.
fs::path normalised(const fs::path& path) {
    std::error_code error;
    auto absolute = fs::absolute(path, error);
    if (error) absolute = path;
    auto text = absolute.lexically_normal().string();
    while (text.size() > 1 && text.ends_with('/')) text.pop_back();
    return text;
}

// Returns false in every case, so a caller can report and leave in one statement; a null `error`
// drops the text.
bool fail(std::string* error, std::string why) {
    if (error) *error = std::move(why);
    return false;
}

// Only the owner's permission bits, and only on what the user owns: another
// user's file is not ours to change, and a link's target is not the folder's.
void keepOwnerAccessOnly(const fs::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || S_ISLNK(st.st_mode) || st.st_uid != ::geteuid()) return;
    constexpr mode_t kOthers = S_IRWXG | S_IRWXO;
    // Already private, so no chmod is made. Otherwise the mask below turns 0644 into 0600 and 0755
    // into 0700, and drops the set-id and sticky bits too.
    if ((st.st_mode & kOthers) == 0) return;
    if (::chmod(path.c_str(), st.st_mode & S_IRWXU) != 0) {
        log("Orvane: could not make ", path.string(), " private: ", std::string(std::strerror(errno)));
    }
}

// A companion that does not exist is no error to fs::remove, so this can run whether or not there
// was a log.
void removeCompanions(const fs::path& folder) {
    std::error_code ignored;
    for (const char* name : kCompanions) fs::remove(folder / name, ignored);
}

}  // namespace

MountSnapshot MountSnapshot::read() { return {readMountTable(), readDeclaredMountPoints()}; }

// Without a data folder the result is empty, which resolve turns into an absent database path.
fs::path IndexLocation::defaultApplicationFolder() {
    const auto data = XdgFolders::dataHome();
    return data ? *data / "Orvane" : fs::path();
}

std::optional<fs::path> IndexLocation::qaIndexDirectory() {
    const char* value = std::getenv("ORVANE_QA_INDEX_DIR");
    if (!value || !*value) return std::nullopt;
    return fs::path(value);
}

bool IndexLocation::sameFolder(const fs::path& a, const fs::path& b) { return normalised(a) == normalised(b); }

fs::path IndexLocation::canonicalFolder(const fs::path& path) {
    std::error_code error;
    // The path is made absolute first, because weakly_canonical may leave a relative path relative
    // when no part of it exists.
    auto resolved = fs::weakly_canonical(normalised(path), error);
    if (error) return normalised(path);
    return normalised(resolved);
}

void IndexLocation::restrictToOwner(const fs::path& folder) {
    std::error_code error;
    // symlink_status looks at the link and not its target, so a folder that is itself a link is
    // left alone, contents included.
    if (!fs::is_directory(fs::symlink_status(folder, error))) return;
    keepOwnerAccessOnly(folder);
    // The iterator does not descend into linked directories by default. A failed increment sets
    // `error`, which ends the walk without throwing.
    for (fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, error), end;
         !error && it != end; it.increment(error)) {
        keepOwnerAccessOnly(it->path());
    }
}

void IndexLocation::restrictIndexFiles(const fs::path& folder) {
    const fs::path database = folder / kDatabaseName;
    // An empty file is an empty database to SQLite, which gives the logs it
    // creates beside a database that database's mode.
    const int fd = ::open(database.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    // With O_EXCL the open fails when the file exists, so a negative descriptor is the usual case
    // here and existing content is never touched. The next call then tightens the mode of a file
    // that was already there.
    if (fd >= 0) ::close(fd);
    keepOwnerAccessOnly(database);
    for (const char* name : kCompanions) keepOwnerAccessOnly(folder / name);
    keepOwnerAccessOnly(folder / IndexLock::kFileName);
}

// The refusal starts as `unavailable`, so only the contended case has to set it. A folder that
// could not be created shows up as the failed open below.
IndexLock::Outcome IndexLock::acquire(const fs::path& folder) {
    Outcome outcome;
    std::error_code ignored;
    fs::create_directories(folder, ignored);
    const fs::path path = folder / kFileName;
    // Close-on-exec: a reader or a relaunched instance must not keep the lock.
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        outcome.reason = path.string() + " could not be opened: " + std::strerror(errno);
        return outcome;
    }
    // LOCK_NB makes a held lock fail at once with EWOULDBLOCK instead of waiting for the holder to
    // end.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        // Kept before close, which may overwrite errno.
        const int why = errno;
        ::close(fd);
        if (why == EWOULDBLOCK) {
            outcome.refusal = Refusal::heldElsewhere;
            outcome.reason = "another process has the index open";
        } else {
            outcome.reason = path.string() + " could not be locked: " + std::strerror(why);
        }
        return outcome;
    }
    outcome.lock = IndexLock(fd);
    return outcome;
}

// The source is left with -1, so its destructor does not close the descriptor and release the
// lock.
IndexLock::IndexLock(IndexLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

IndexLock& IndexLock::operator=(IndexLock&& other) noexcept {
    // Without this test a self-move would close the descriptor it is about to keep.
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

IndexLock::~IndexLock() {
    // Closing the descriptor releases the flock; the lock file itself stays in the folder.
    if (fd_ >= 0) ::close(fd_);
}

IndexLocation::Resolved IndexLocation::resolve(KeyValueStore& settings, const fs::path& applicationFolder,
                                               const std::optional<fs::path>& qaFolder, const MountSnapshot& mounts) {
    // Returns before any setting is read, so an isolated run neither performs nor clears a staged
    // move.
    if (qaFolder) {
        std::error_code ignored;
        fs::create_directories(*qaFolder, ignored);
        log("Orvane: QA MODE \xE2\x80\x94 index isolated at ", qaFolder->string());
        return {*qaFolder / kDatabaseName, std::nullopt, std::nullopt};
    }
    Resolved resolved;
    fs::path folder = applicationFolder;
    if (auto chosen = readSetting(settings, Settings::indexFolder); !chosen.empty()) folder = chosen;
    if (auto old = settings.stringValue(Settings::indexRelocationFrom.key); old && !old->empty()) {
        std::string why;
        // Nothing to move, so the request is dropped; otherwise it would come up at each launch.
        if (sameFolder(*old, folder)) {
            settings.removeValue(Settings::indexRelocationFrom.key);
        } else if (!indexVolumeIsConnected(folder, mounts)) {
            // Never create the new index on the empty mount point of a missing drive.
            why = "its drive is not connected";
        } else if (moveIndexFiles(*old, folder, &why)) {
            settings.removeValue(Settings::indexRelocationFrom.key);
        }
        // The key is removed only on the two paths that need no further work, so its presence here
        // means the move did not happen and `why` holds the reason.
        if (settings.contains(Settings::indexRelocationFrom.key)) {
            log("Orvane: index relocation to ", folder.string(), " failed; staying at ", *old);
            resolved.relocationFailure =
                "Orvane couldn't move its index to \xE2\x80\x9C" + folder.string() + "\xE2\x80\x9D (" + why +
                "), so it stays at \xE2\x80\x9C" + *old + "\xE2\x80\x9D. Orvane will try again at the next launch.";
            // The index is still in the old folder, so that is the one to open.
            folder = *old;
        }
    }
    // Checked on the folder finally settled on, which after a failed move is the old one. The
    // folder setting is not changed, so the chosen folder is used again once its drive is back.
    if (!indexVolumeIsConnected(folder, mounts)) {
        resolved.blockedDrive = externalVolumeName(folder, mounts);
        folder = applicationFolder;
    }
    // No folder (no home folder was found) gives no database path, never one
    // relative to wherever the process was started.
    if (!folder.empty()) resolved.database = folder / kDatabaseName;
    return resolved;
}

// The order protects the source: fold the log, copy to a partial name, check the copy, rename it,
// and only then delete. Each failure before the rename removes the partial file and leaves the
// source in place.
bool IndexLocation::moveIndexFiles(const fs::path& from, const fs::path& to, std::string* error) {
    std::error_code ec;
    fs::create_directories(to, ec);
    if (ec) return fail(error, "the folder could not be created: " + ec.message());
    const fs::path source = from / kDatabaseName;
    if (!fs::exists(source, ec)) return true;
    if (sameFolder(from, to)) return true;

    auto failed = [&](const std::string& why) {
        log("Orvane: failed moving ", kDatabaseName, ": ", why);
        return fail(error, why);
    };
    std::string why;
    if (!IndexStore::foldWriteAheadLog(source, &why)) return failed(why);
    // Measured after the fold, which can change the file's size; the copy is checked against this
    // number.
    const auto size = fs::file_size(source, ec);
    if (ec) return failed(ec.message());

    // A log left beside an older index at the destination would be replayed
    // into the moved database and corrupt it.
    const fs::path partial = to / kPartialName;
    fs::remove(partial, ec);
    fs::copy_file(source, partial, fs::copy_options::overwrite_existing, ec);
    if (ec) {
        fs::remove(partial, ec);
        return failed(ec.message());
    }
    if (!IndexStore::opensAsDatabase(partial, size, &why)) {
        fs::remove(partial, ec);
        // Opening the copy can leave logs named after it, such as "index.db.moving-wal", which
        // removeCompanions would not match.
        for (const char* suffix : {"-wal", "-shm"}) fs::remove(partial.string() + suffix, ec);
        return failed(why);
    }
    // Left until the copy has passed its check, so a failed copy does not strip the destination's
    // own index of its log.
    removeCompanions(to);
    // Both names are in one folder, so this is a rename within one file system that replaces an
    // existing "index.db" in a single step.
    fs::rename(partial, to / kDatabaseName, ec);
    if (ec) {
        const auto message = ec.message();
        fs::remove(partial, ec);
        return failed(message);
    }
    removeCompanions(from);
    fs::remove(source, ec);
    // Still a success: the checked copy is already in place, and a leftover old file costs only
    // space.
    if (ec) log("Orvane: the old index at ", source.string(), " could not be removed: ", ec.message());
    return true;
}

bool IndexLocation::factoryReset(KeyValueStore& settings, const fs::path& applicationFolder) {
    fs::path folder = applicationFolder;
    if (auto chosen = readSetting(settings, Settings::indexFolder); !chosen.empty()) folder = chosen;
    // Normalised first because a trailing "/" would matter: the parent_path of "/x/Orvane/" is
    // "/x/Orvane", which would put the backup inside the folder being moved.
    const fs::path backup = normalised(folder).parent_path() / kResetBackupName;
    std::error_code ec;
    // Only one backup is kept. Clearing it also lets the rename below succeed, since a directory
    // cannot be renamed onto one that is not empty.
    fs::remove_all(backup, ec);
    bool moved = false;
    std::string why;
    if (resetPlan(folder, applicationFolder).kind == ResetPlan::Kind::moveDirectory) {
        if (fs::exists(folder, ec)) {
            fs::rename(folder, backup, ec);
            if (ec) why = ec.message();
            moved = !ec;
        }
    } else if (fs::exists(folder / kDatabaseName, ec)) {
        moved = moveIndexFiles(folder, backup, &why);
    }
    // An empty `why` covers both a finished move and a library that was never there; `moved` tells
    // them apart for the log.
    if (!why.empty()) {
        log("Orvane: factory reset failed \xE2\x80\x94 the library at ", folder.string(), " could not be moved to ",
            backup.string(), ": ", why, "; nothing was reset");
        return false;
    }
    // Comes after the move because these settings include the index folder, which a repeated
    // attempt has to find again.
    for (const auto& key : settings.keys()) settings.removeValue(key);
    if (moved) {
        log("Orvane: factory reset \xE2\x80\x94 previous library moved to ", backup.string());
    } else {
        log("Orvane: factory reset \xE2\x80\x94 there was no previous library at ", folder.string());
    }
    return true;
}

IndexLocation::ResetPlan IndexLocation::resetPlan(const fs::path& indexFolder, const fs::path& applicationFolder) {
    if (sameFolder(indexFolder, applicationFolder)) return {ResetPlan::Kind::moveDirectory, indexFolder};
    return {ResetPlan::Kind::moveIndexFilesOnly, indexFolder};
}

std::optional<std::string> IndexLocation::externalVolumeName(const fs::path& path, const MountSnapshot& mounts) {
    // Asks where the path should be mounted, going by the declared mount points, so it can name a
    // drive that is absent now.
    auto point = expectedMountPoint(normalised(path).string(), mounts.declared);
    if (!point) return std::nullopt;
    auto name = fs::path(*point).filename().string();
    // A mount point of "/" has no last name and counts as no external volume.
    if (name.empty()) return std::nullopt;
    return name;
}

bool IndexLocation::indexVolumeIsConnected(const fs::path& path, const MountSnapshot& mounts) {
    auto point = expectedMountPoint(normalised(path).string(), mounts.declared);
    // No mount point is expected for this path, so there is no drive to wait for.
    if (!point) return true;
    for (const auto& mount : mounts.mounts) {
        // The texts must match exactly: if "/mnt/data" is expected and only "/" and "/home" are
        // mounted, the result is false, even if the directory "/mnt/data" exists.
        if (mount.mountPoint == *point) return true;
    }
    return false;
}

}  // namespace orvane
