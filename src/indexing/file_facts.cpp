/*
 * Answers small questions about a path, some from its text alone and some by asking the file
 * system. The name checks build on lastComponent, which compares exact bytes, while displayName
 * repairs the name for showing. Failures come back as an absent value, false or a fallback instead
 * of an exception for the caller to catch. Only HiddenLists keeps state between calls; the free
 * functions look afresh each time.
 */
#include "indexing/file_facts.h"

#include "base/file_name.h"
#include "indexing/bounded_call.h"

#include "base/atomic_file.h"

#include <array>
#include <filesystem>
#include <sstream>
#include <string_view>
#include <utility>

#include <cerrno>

#include <fcntl.h>
#include <unistd.h>
#include <sys/stat.h>

#include <climits>

#include "base/text.h"

namespace orvane::FileFacts {

namespace {
// A ".hidden" list names a handful of entries; a huge one is not read.
constexpr std::size_t kMaxHiddenListBytes = 256 * 1024;
}  // namespace

std::string lastComponent(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string displayName(const std::string& path) { return validUTF8(lastComponent(path)); }

std::optional<std::string> canonical(const std::string& path) {
    std::error_code error;
    auto resolved = std::filesystem::canonical(path, error);
    if (error) return std::nullopt;
    return resolved.string();
}

std::string canonicalOrPlain(const std::string& path) {
    if (auto resolved = canonical(path)) return std::move(*resolved);
    // Works on the text alone, so it also serves a path that does not exist: "/a/./b/../c" becomes
    // "/a/c" without b being looked up.
    return std::filesystem::path(path).lexically_normal().string();
}

bool isIgnorable(const std::string& path) {
    static constexpr std::array<std::string_view, 6> kNames = {".DS_Store",   ".localized", "Thumbs.db",
                                                               "ehthumbs.db", "desktop.ini", "Icon\r"};
    const std::string name = lastComponent(path);
    for (auto junk : kNames) {
        if (name == junk) return true;
    }
    return false;
}

namespace {

std::string parentFolder(const std::string& path) { return std::filesystem::path(path).parent_path().string(); }

// The names a folder's ".hidden" lists, one a line.
std::set<std::string> hiddenNames(const std::string& folder) {
    std::set<std::string> names;
    std::string list;
    // A list that cannot be read leaves the set empty, so only dot names are hidden in that
    // folder.
    if (!readWholeFile((std::filesystem::path(folder) / ".hidden").string(), list, kMaxHiddenListBytes)) return names;
    std::istringstream lines(list);
    std::string line;
    while (std::getline(lines, line)) {
        // getline strips only the line feed; a list with CRLF endings would otherwise hold
        // "name\r" and match nothing.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        names.insert(line);
    }
    return names;
}

}  // namespace

bool isHidden(const std::string& path) {
    const std::string name = lastComponent(path);
    if (name.starts_with(".")) return true;
    return hiddenNames(parentFolder(path)).contains(name);
}

bool HiddenLists::isHidden(const std::string& path) {
    const std::string name = lastComponent(path);
    if (name.starts_with(".")) return true;
    const std::string folder = parentFolder(path);
    auto found = folders_.find(folder);
    // An empty set is stored too, so a folder without a list is not tried again for each of its
    // files.
    if (found == folders_.end()) found = folders_.emplace(folder, hiddenNames(folder)).first;
    return found->second.contains(name);
}

bool isSystemPath(const std::string& path) {
    for (const std::string_view root : {"/proc", "/sys", "/dev"}) {
        // The character after the root must end the component: "/proc/1" matches, "/process" does
        // not, since its sixth character is "c".
        if (path.starts_with(root) && (path.size() == root.size() || path[root.size()] == '/')) return true;
    }
    return false;
}

// PATH_MAX counts the terminating null, so a path of exactly that many bytes is already too long.
bool isTooLong(const std::string& path) { return path.size() >= PATH_MAX; }

std::optional<Stat> stat(const std::string& path) {
    struct statx sx {};
    if (::statx(AT_FDCWD, path.c_str(), 0, STATX_BASIC_STATS | STATX_BTIME, &sx) != 0) return std::nullopt;
    Stat out;
    out.regular = S_ISREG(sx.stx_mode);
    out.directory = S_ISDIR(sx.stx_mode);
    out.size = static_cast<std::int64_t>(sx.stx_size);
    out.mtime = static_cast<double>(sx.stx_mtime.tv_sec) + sx.stx_mtime.tv_nsec / 1e9;
    // A file system may not record birth times even though they were requested; the returned mask
    // says whether the field was filled.
    out.ctime = (sx.stx_mask & STATX_BTIME)
                    ? static_cast<double>(sx.stx_btime.tv_sec) + sx.stx_btime.tv_nsec / 1e9
                    : out.mtime;
    return out;
}

bool exists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

std::string kind(const std::string& path) {
    return uppercased(fileExtension(path));
}

}  // namespace orvane::FileFacts

namespace orvane {

bool canRead(const std::string& path) {
    // Without O_NONBLOCK, opening a FIFO that has no writer would block here.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return false;
    char byte;
    ssize_t n;
    do n = ::read(fd, &byte, 1);
    while (n < 0 && errno == EINTR);
    ::close(fd);
    // Opening is not enough: a directory opens but fails to read, and an empty file yields 0
    // bytes, so both give false.
    return n == 1;
}

}  // namespace orvane
