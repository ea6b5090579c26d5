#pragma once
// The user's own folders as the desktop's base-directory rules name them: a
// variable that holds an absolute path wins; one that is unset, empty or
// relative is ignored, and the folder then lies under the home folder. No
// answer is ever a relative path, which would put the user's files wherever the
// process happens to run.

#include <filesystem>
#include <optional>

namespace orvane::XdgFolders {

// $HOME when it is absolute, else the home folder the password database gives
// this user; absent when neither is.
std::optional<std::filesystem::path> home();
// $XDG_DATA_HOME, else ~/.local/share.
std::optional<std::filesystem::path> dataHome();
// $XDG_CONFIG_HOME, else ~/.config.
std::optional<std::filesystem::path> configHome();
// $XDG_CACHE_HOME, else ~/.cache.
std::optional<std::filesystem::path> cacheHome();
// $XDG_RUNTIME_DIR; absent when it is not absolute. It has no stand-in under
// the home folder, and the caller checks that the folder is the user's own.
std::optional<std::filesystem::path> runtimeDir();

}  // namespace orvane::XdgFolders
