/*
 * Resolves each folder from its environment variable, then from home(), which asks HOME before the
 * password database. The data, config and cache folders share that route through underHome(),
 * while runtimeDir() stops at the variable. Paths are only named, not created or checked for
 * existence.
 */
#include "platform/xdg_folders.h"

#include <cstdlib>
#include <string_view>
#include <vector>

#include <pwd.h>
#include <unistd.h>

namespace orvane::XdgFolders {

namespace fs = std::filesystem;

namespace {

std::optional<fs::path> absoluteVariable(const char* name) {
    const char* value = std::getenv(name);
    if (!value || value[0] != '/') return std::nullopt;
    return fs::path(value);
}

std::optional<fs::path> underHome(const char* variable, std::string_view relative) {
    if (auto folder = absoluteVariable(variable)) return folder;
    if (auto folder = home()) return *folder / relative;
    return std::nullopt;
}

}  // namespace

std::optional<fs::path> home() {
    if (auto folder = absoluteVariable("HOME")) return folder;
    // getpwuid_r with a buffer of the size the system suggests: getpwuid's shared
    // result could be overwritten by another thread's look-up.
    long suggested = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf gives -1 when it has no size to suggest. The buffer must live until the return, as
    // pw_dir points into it.
    std::vector<char> buffer(suggested > 0 ? std::size_t(suggested) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    // A user without an entry gives result 0 and a null `found`, so both are tested.
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found) return std::nullopt;
    if (!found->pw_dir || found->pw_dir[0] != '/') return std::nullopt;
    return fs::path(found->pw_dir);
}

std::optional<fs::path> dataHome() { return underHome("XDG_DATA_HOME", ".local/share"); }
std::optional<fs::path> configHome() { return underHome("XDG_CONFIG_HOME", ".config"); }
std::optional<fs::path> cacheHome() { return underHome("XDG_CACHE_HOME", ".cache"); }
std::optional<fs::path> runtimeDir() { return absoluteVariable("XDG_RUNTIME_DIR"); }

}  // namespace orvane::XdgFolders
