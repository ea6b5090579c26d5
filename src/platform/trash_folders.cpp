#include "platform/trash_folders.h"

#include "platform/xdg_folders.h"

#include <cstdlib>
#include <mutex>
#include <string>
#include <system_error>
#include <sys/stat.h>

namespace orvane::TrashFolders {

namespace {

constexpr std::string_view kFiles = "files";
constexpr std::string_view kSharedTrash = ".Trash";
constexpr std::string_view kOwnTrashPrefix = ".Trash-";

bool isUid(std::string_view text) {
    if (text.empty()) return false;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
    }
    return true;
}

// Whether `path` is `folder` or lies inside it, by text.
bool within(std::string_view path, std::string_view folder) {
    if (!path.starts_with(folder)) return false;
    return path.size() == folder.size() || path[folder.size()] == '/';
}

// The home trash's files/ with links resolved (the library keeps resolved
// paths; a home reached through a link names it otherwise), made once for each
// place the environment names.
std::string resolvedHomeFiles(const std::filesystem::path& files) {
    static std::mutex lock;
    static std::filesystem::path named;
    static std::string resolved;
    std::lock_guard hold(lock);
    if (files != named) {
        std::error_code ec;
        const auto canonical = std::filesystem::weakly_canonical(files, ec);
        named = files;
        resolved = ec ? files.native() : canonical.native();
    }
    return resolved;
}

}  // namespace

std::optional<std::filesystem::path> homeTrash() {
    const auto data = XdgFolders::dataHome();
    if (!data) return std::nullopt;
    return *data / "Trash";
}

bool isSharedTrash(const std::filesystem::path& folder) {
    struct stat st {};
    return ::lstat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && (st.st_mode & S_ISVTX) != 0;
}

bool holds(std::string_view path) {
    if (path.empty() || path.front() != '/') return false;
    if (const auto trash = homeTrash()) {
        const std::filesystem::path home = (*trash / kFiles).lexically_normal();
        if (within(path, home.native()) || within(path, resolvedHomeFiles(home))) return true;
    }
    // The components in order, looking for "<trash>/files" at any depth: a
    // volume's top is not known from the text, and a folder named so is a trash.
    std::string_view previous, beforePrevious;
    std::size_t start = 1;
    while (start <= path.size()) {
        const std::size_t end = std::min(path.find('/', start), path.size());
        const std::string_view component = path.substr(start, end - start);
        if (component == kFiles) {
            if (previous.starts_with(kOwnTrashPrefix) && isUid(previous.substr(kOwnTrashPrefix.size()))) return true;
            if (beforePrevious == kSharedTrash && isUid(previous)) {
                const std::size_t sharedEnd = static_cast<std::size_t>(beforePrevious.data() - path.data()) +
                                              beforePrevious.size();
                if (isSharedTrash(std::filesystem::path(path.substr(0, sharedEnd)))) return true;
            }
        }
        if (!component.empty()) {
            beforePrevious = previous;
            previous = component;
        }
        start = end + 1;
    }
    return false;
}

}  // namespace orvane::TrashFolders
