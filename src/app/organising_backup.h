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
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace orvane {

class IndexStore;
class UndoManager;
struct PortableOrg;

namespace organising_backup {

// The format version this build writes and reads.
inline constexpr std::int64_t kVersion = 1;
inline constexpr const char* kExtension = ".orvaneorg";
inline constexpr const char* kUndoActionName = "Restore Organizing";

// "Orvane Organizing 2026-03-01.orvaneorg" for the date of `when` in UTC, so
// that the name is the same wherever the backup is made.
std::string suggestedFileName(std::chrono::system_clock::time_point when = std::chrono::system_clock::now());

// Writes the backup of `store`'s organisation to `file`. Absent on success,
// else the sentence for the user. An organised file not read yet is
// fingerprinted first (its content hashed), so that the backup carries it.
std::optional<std::string> write(IndexStore& store, const std::filesystem::path& file);

// What a restore did: the sentence for the user when it was refused (nothing
// changed then), else the organisation it put in place and the one it replaced.
struct Replacement {
    std::optional<std::string> failure;
    std::optional<std::string> summary;  // the backup's counts, once it was read
    std::shared_ptr<const PortableOrg> target;
    std::shared_ptr<const PortableOrg> previous;
};

// Why a readable backup must not be restored: two objects sharing one guid, or
// Cairns nested deeper than kMaxCairnDepth. Absent when it may be.
std::optional<std::string> refusal(const PortableOrg& snapshot);

// Reads the backup at `file` (a regular file only: a pipe or device is refused
// unopened) and replaces `store`'s organisation with it in one transaction.
// Any thread; nothing changes when it fails.
Replacement replace(IndexStore& store, const std::filesystem::path& file);

// Registers on `undo` (when given) the step that brings back `previous`, and its redo.
void registerStep(IndexStore& store, UndoManager* undo, std::shared_ptr<const PortableOrg> target,
                  std::shared_ptr<const PortableOrg> previous);

// replace, then registerStep with the outcome. Absent on success, else the
// sentence for the user.
std::optional<std::string> restore(IndexStore& store, const std::filesystem::path& file, UndoManager* undo);

}  // namespace organising_backup
}  // namespace orvane
