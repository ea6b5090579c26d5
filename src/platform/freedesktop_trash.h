#pragma once
// The desktop Trash as the freedesktop.org Trash specification lays it out: a
// file of the home volume goes to the home trash ($XDG_DATA_HOME/Trash), a file
// of another volume to that volume's "$topdir/.Trash/$uid" (when the
// administrator made a sticky ".Trash") or "$topdir/.Trash-$uid". Each trashed
// file has a ".trashinfo" in info/ naming where it came from and when, so the
// desktop's file manager can show and restore it.

#include <filesystem>
#include <optional>
#include <string>

namespace orvane {

class FreedesktopTrash {
public:
    struct Trashed {
        std::filesystem::path file;  // where the file now is, under files/
        std::filesystem::path info;  // its .trashinfo, under info/
    };
    struct Outcome {
        std::optional<Trashed> trashed;
        std::string error;  // why, when not trashed
    };

    // Moves the file or folder into the trash of its volume. The file stays
    // where it is when that cannot be done.
    static Outcome trash(const std::filesystem::path& path);
    // Moves a trashed file back to `original` (never over something that is
    // there now) and deletes its .trashinfo. False when it could not be moved back.
    static bool putBack(const Trashed& trashed, const std::filesystem::path& original);

    // The path as a .trashinfo writes it: bytes outside the unreserved set and "/" percent-encoded.
    static std::string encodePath(const std::string& path);
};

}  // namespace orvane
