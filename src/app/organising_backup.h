#pragma once
// The organising backup: the whole organisation of the library (Cairns and
// their nesting, tags, smart folders, memberships, tags on files, favourites,
// display names, notes) in one JSON file, naming files by content fingerprint
// so it can be restored over an index that found the same files elsewhere.
//
// The file is a normalised PortableOrg, indented with sorted keys, written
// atomically: the same organisation always gives the same bytes, and a failed
// write never leaves a partial file in place of an old one. A restore replaces
// the organisation (it does not merge) as one undoable step.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

namespace orvane {

class IndexStore;
class UndoManager;

namespace organising_backup {

// The format version this build writes and reads.
inline constexpr std::int64_t kVersion = 1;
inline constexpr const char* kExtension = ".orvaneorg";
inline constexpr const char* kUndoActionName = "Restore Organizing";

// "Orvane Organizing 2026-03-01.orvaneorg" for the local calendar date of `when`.
std::string suggestedFileName(std::chrono::system_clock::time_point when = std::chrono::system_clock::now());

// Writes the backup of `store`'s organisation to `file`. Absent on success,
// else the sentence for the user.
std::optional<std::string> write(IndexStore& store, const std::filesystem::path& file);

// Reads the backup at `file` and replaces `store`'s organisation with it, in
// one transaction. With `undo`, one step that brings back the organisation as
// it was (and its redo) is registered. Absent on success, else the sentence for
// the user; on failure nothing has changed.
std::optional<std::string> restore(IndexStore& store, const std::filesystem::path& file, UndoManager* undo);

}  // namespace organising_backup
}  // namespace orvane
