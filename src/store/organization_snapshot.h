#pragma once
// IndexStore::OrgSnapshot: an in-memory copy of every organisation table, taken
// before and after an organising step so that the step can be undone and redone.
// It is never written to a file; backups and sync use the portable form.

#include "store/cairn_rows.h"
#include "store/index_store.h"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace orvane {

struct IndexStore::OrgSnapshot {
    // The same fields as the undo record of a deleted Cairn.
    using CairnRow = CairnBackup::Row;
    struct TagRow {
        std::int64_t id = 0;
        std::string name;
        std::optional<std::string> color;
        std::optional<std::string> guid;
        bool operator==(const TagRow&) const = default;
    };
    struct SmartRow {
        std::int64_t id = 0;
        std::string name;
        std::string criteria;  // the stored JSON text, not decoded
        std::optional<std::string> guid;
        bool operator==(const SmartRow&) const = default;
    };

    // Each list in the order the database returns a plain read of its table.
    std::vector<CairnRow> cairns;
    std::vector<std::pair<std::int64_t, std::int64_t>> cairnFiles;  // (Cairn id, file id)
    std::vector<TagRow> tags;
    std::vector<std::pair<std::int64_t, std::int64_t>> fileTags;  // (file id, tag id)
    std::vector<SmartRow> smartFolders;
    std::vector<std::pair<std::string, std::string>> favorites;  // (kind, ref)
    std::vector<std::pair<std::int64_t, std::string>> displayNames;  // files whose display name is set
    std::vector<std::pair<std::int64_t, std::string>> fileNotes;     // files whose note is not empty
    // False when a read failed: the snapshot lacks rows, and restoring it would
    // delete them, so restoreOrg refuses it.
    bool complete = true;

    // Equal for two snapshots whose lists hold the same rows in the same order,
    // leaving out what is not an organising change (Cairn bookmarks and source
    // folders, guids). Values are not escaped: it compares snapshots of one
    // process, nothing more.
    std::string signature() const;

    bool operator==(const OrgSnapshot&) const = default;

    // The rows that differ between two snapshots: `first` keeps the rows of
    // `from` that `to` lacks or holds otherwise, `second` the same the other
    // way round. Rows are keyed by id (Cairns, tags, smart folders), by file
    // (display names, notes) or are whole pairs (memberships, file tags,
    // favourites). Incomplete when either snapshot is.
    static std::pair<OrgSnapshot, OrgSnapshot> difference(const OrgSnapshot& from, const OrgSnapshot& to);
    // A rough count of the bytes the rows hold.
    std::size_t byteSize() const;
};

}  // namespace orvane
