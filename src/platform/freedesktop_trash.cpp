// The freedesktop.org Trash: home trash and per-volume trash folders.

#include "platform/freedesktop_trash.h"

#include "base/uri.h"
#include "platform/trash_folders.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace orvane {

namespace fs = std::filesystem;

namespace {

std::optional<dev_t> deviceOf(const fs::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
    return st.st_dev;
}

// The nearest folder of `path` that exists, for a trash not yet made.
fs::path existingAncestor(fs::path path) {
    while (!path.empty() && !deviceOf(path) && path != path.root_path()) path = path.parent_path();
    return path;
}

// The mount point of the volume that holds `path`: the highest folder above it on the same device.
fs::path topDirectory(const fs::path& path, dev_t device) {
    fs::path top = path.parent_path();
    for (fs::path up = top.parent_path(); !up.empty(); up = up.parent_path()) {
        const auto d = deviceOf(up);
        if (!d || *d != device) break;
        top = up;
        if (up == up.root_path()) break;
    }
    return top;
}

bool makePrivateDirectory(const fs::path& dir) {
    if (::mkdir(dir.c_str(), 0700) == 0) return true;
    if (errno != EEXIST) return false;
    struct stat st {};
    return ::lstat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// A trash folder with files/ and info/, made when missing.
bool prepare(const fs::path& trash, bool makeParents) {
    if (makeParents) {
        std::error_code ec;
        fs::create_directories(trash.parent_path(), ec);
    }
    return makePrivateDirectory(trash) && makePrivateDirectory(trash / "files") &&
           makePrivateDirectory(trash / "info");
}

// The trash for a file on another volume: "$topdir/.Trash/$uid" when ".Trash"
// is a real sticky folder (not a link), else "$topdir/.Trash-$uid".
std::optional<fs::path> volumeTrash(const fs::path& top) {
    const std::string uid = std::to_string(::getuid());
    struct stat st {};
    const fs::path shared = top / ".Trash";
    if (TrashFolders::isSharedTrash(shared) && prepare(shared / uid, false)) return shared / uid;
    const fs::path own = top / (".Trash-" + uid);
    if (prepare(own, false)) {
        // Ours alone: a folder someone else made or opened up is not used.
        if (::lstat(own.c_str(), &st) == 0 && st.st_uid == ::getuid() && (st.st_mode & 0077) == 0) return own;
    }
    return std::nullopt;
}

std::string deletionDate() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &local);
    return text;
}

// Writes "info/<name>.trashinfo" exclusively, trying "name", "name.2", … until
// one is free in both info/ and files/. The chosen file name, or absent.
std::optional<std::string> claimName(const fs::path& trash, const std::string& base, const std::string& infoPath) {
    const std::string body = "[Trash Info]\nPath=" + FreedesktopTrash::encodePath(infoPath) +
                             "\nDeletionDate=" + deletionDate() + "\n";
    const fs::path stem = fs::path(base).stem();
    const std::string extension = fs::path(base).extension().string();
    for (int n = 1; n < 10000; ++n) {
        const std::string name = n == 1 ? base : stem.string() + "." + std::to_string(n) + extension;
        const fs::path info = trash / "info" / (name + ".trashinfo");
        const int fd = ::open(info.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            return std::nullopt;
        }
        const bool written = ::write(fd, body.data(), body.size()) == static_cast<ssize_t>(body.size());
        const bool closed = ::close(fd) == 0;
        struct stat st {};
        if (!written || !closed || ::lstat((trash / "files" / name).c_str(), &st) == 0) {
            ::unlink(info.c_str());
            if (!written || !closed) return std::nullopt;
            continue;
        }
        return name;
    }
    return std::nullopt;
}

}  // namespace

std::string FreedesktopTrash::encodePath(const std::string& path) {
    return percentEncoded(path, [](unsigned char c) {
        return std::isalnum(c) || c == '/' || c == '-' || c == '_' || c == '.' || c == '~';
    });
}

FreedesktopTrash::Outcome FreedesktopTrash::trash(const fs::path& path) {
    const fs::path absolute = path.lexically_normal();
    if (!absolute.is_absolute() || !absolute.has_filename()) return {std::nullopt, "not an absolute file path"};
    const auto device = deviceOf(absolute);
    if (!device) return {std::nullopt, std::strerror(errno)};

    const auto home = TrashFolders::homeTrash();
    fs::path trash;
    std::string infoPath = absolute.string();
    if (home && deviceOf(existingAncestor(*home)) == device) {
        if (!prepare(*home, true)) return {std::nullopt, "the home trash cannot be made: " + std::string(std::strerror(errno))};
        trash = *home;
    } else {
        const fs::path top = topDirectory(absolute, *device);
        const auto found = volumeTrash(top);
        if (!found) return {std::nullopt, "the volume has no trash this user may use"};
        trash = *found;
        // Relative to the volume, so the trash stays right wherever it is mounted.
        infoPath = absolute.lexically_relative(top).string();
    }
    const auto name = claimName(trash, absolute.filename().string(), infoPath);
    if (!name) return {std::nullopt, "the trash information cannot be written: " + std::string(std::strerror(errno))};
    Trashed trashed{trash / "files" / *name, trash / "info" / (*name + ".trashinfo")};
    if (::renameat2(AT_FDCWD, absolute.c_str(), AT_FDCWD, trashed.file.c_str(), RENAME_NOREPLACE) != 0) {
        const std::string why = std::strerror(errno);
        ::unlink(trashed.info.c_str());
        return {std::nullopt, why};
    }
    return {trashed, {}};
}

bool FreedesktopTrash::putBack(const Trashed& trashed, const fs::path& original) {
    if (::renameat2(AT_FDCWD, trashed.file.c_str(), AT_FDCWD, original.c_str(), RENAME_NOREPLACE) != 0) return false;
    ::unlink(trashed.info.c_str());
    return true;
}

}  // namespace orvane
