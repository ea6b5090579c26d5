#pragma once
// Small facts about files on disk that the importer and the passes share.

#include <map>
#include <optional>
#include <set>
#include <string>

namespace orvane::FileFacts {

// Names of system litter that never enter the library (".DS_Store", "Thumbs.db", ...).
bool isIgnorable(const std::string& path);
// A dot name, or a name listed in the parent folder's ".hidden" file.
bool isHidden(const std::string& path);

// isHidden() for many files, each folder's ".hidden" read once: for the files
// of one pass or one import (a list changed meanwhile counts from the next).
class HiddenLists {
public:
    bool isHidden(const std::string& path);

private:
    // Folder → the names its ".hidden" lists (none when it has none).
    std::map<std::string, std::set<std::string>> folders_;
};

struct Stat {
    bool regular = false;
    bool directory = false;
    double mtime = 0;  // seconds since 1970, 0 when unknown
    std::int64_t size = 0;
    double ctime = 0;  // birth time, else the modification time
};
// Follows links; absent when the item cannot be examined.
std::optional<Stat> stat(const std::string& path);
bool exists(const std::string& path);
// The path with links resolved; absent when they cannot be.
std::optional<std::string> canonical(const std::string& path);
// The path with links resolved; the normalised path itself when that fails.
std::string canonicalOrPlain(const std::string& path);
// Under /proc, /sys or /dev: the kernel's views of processes and devices, which
// are no files of the user's (a link to /proc/self/environ would read this
// process's environment into the library).
bool isSystemPath(const std::string& path);
// Longer than the system lets a path be named by (PATH_MAX): nothing can open it.
bool isTooLong(const std::string& path);
// The last path component ("" for a path ending in "/").
std::string lastComponent(const std::string& path);
// The last path component as the library shows it: a name that is not valid
// UTF-8 (Linux names are bytes) has U+FFFD where it cannot be decoded. The
// path itself keeps the exact bytes.
std::string displayName(const std::string& path);
// What the library shows as the file's kind: its extension in upper case.
std::string kind(const std::string& path);

}  // namespace orvane::FileFacts
