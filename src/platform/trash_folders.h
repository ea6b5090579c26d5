#pragma once
// Where the desktop keeps trashed files, as the freedesktop.org Trash
// specification lays it out: the home trash at $XDG_DATA_HOME/Trash, and on
// other volumes "$topdir/.Trash-$uid" or, where the administrator made a sticky
// "$topdir/.Trash", "$topdir/.Trash/$uid". Trashed files live in files/.

#include <filesystem>
#include <optional>
#include <string_view>

namespace orvane::TrashFolders {

// The home trash: $XDG_DATA_HOME/Trash, or ~/.local/share/Trash when that is
// unset or not absolute; absent when no home folder can be found.
std::optional<std::filesystem::path> homeTrash();

// Whether `folder` (a volume's "$topdir/.Trash") may hold users' trashes: a
// real folder, not a link, with the sticky bit, so that no user can plant or
// redirect another's trash.
bool isSharedTrash(const std::filesystem::path& folder);

// Whether `path` lies in the files/ folder of a trash (or is that folder): the
// home trash's, a ".Trash-<uid>" one's, or that of a ".Trash/<uid>" whose
// ".Trash" is a sticky folder and not a link. Looks at the path's text and,
// only for the last kind, at that one folder.
bool holds(std::string_view path);

}  // namespace orvane::TrashFolders
