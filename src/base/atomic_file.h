#pragma once
// Writing a file so that readers see either the old contents or the new, never
// a half-written file, even across a crash or power loss.

#include <functional>
#include <iosfwd>
#include <string>
#include <string_view>
#include <system_error>

namespace orvane {

// Writes `data` to a temporary file beside `path`, flushes it to disk, renames it
// over `path` and flushes the folder. On failure `path` is untouched, the
// temporary file is removed, and `error` (when given) says why, and `code`
// (when given) what the system answered. The temporary
// files an interrupted earlier write of `path` left behind are removed first.
// A new file is readable and writable by its owner alone (whatever the umask);
// a replaced one keeps its permission bits.
bool writeFileAtomically(const std::string& path, std::string_view data, std::string* error = nullptr,
                         std::error_code* code = nullptr);
// The same for a file in a folder that another program carries to other
// computers: its temporary file has a hidden name (".<file>.tmp-XXXXXX"), so
// that a service or a file manager that passes by hidden names never shows
// or carries a half-written file.
bool writeSharedFileAtomically(const std::string& path, std::string_view data, std::string* error = nullptr,
                               std::error_code* code = nullptr);
// The same for contents written piece by piece (too large to hold as one
// string): `produce` writes them and returns false to abandon the file.
bool writeFileAtomically(const std::string& path, const std::function<bool(std::ostream&)>& produce,
                         std::string* error = nullptr, std::error_code* code = nullptr);

// Removes the temporary files of earlier writes of `path` that were interrupted
// (a crash, a full disk, a kill): those whose lock no writer holds, hidden or not.
void removeInterruptedWrites(const std::string& path);

// Reads a whole regular file of at most `maxBytes`; false when it is missing, unreadable,
// larger, or not a regular file (a pipe or device is never waited on).
bool readWholeFile(const std::string& path, std::string& out, std::size_t maxBytes, std::string* error = nullptr);

}  // namespace orvane
