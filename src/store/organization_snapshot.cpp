// Taking, comparing and restoring the whole organisation for undo.

#include "store/organization_snapshot.h"

#include "store/index_store_org_history.h"
#include "store/store_internal.h"

namespace orvane {

// Shared by restoreOrg() and applyOrgChange(): both list the columns as id, name, color, guid, and
// a change of order there must be made here too.
void bindTagRow(Statement& s, const IndexStore::OrgSnapshot::TagRow& r) {
    s.bindInt64(1, r.id);
    s.bindText(2, r.name);
    s.bindOptionalText(3, r.color);
    s.bindOptionalText(4, r.guid);
}

void bindSmartRow(Statement& s, const IndexStore::OrgSnapshot::SmartRow& r) {
    s.bindInt64(1, r.id);
    s.bindText(2, r.name);
    s.bindText(3, r.criteria);
    s.bindOptionalText(4, r.guid);
}

// Serves both link tables: the pair is (cairn, file) for one and (file, tag) for the other, so a
// statement must name its columns in the pair's order.
void bindIdPair(Statement& s, const std::pair<std::int64_t, std::int64_t>& p) {
    s.bindInt64(1, p.first);
    s.bindInt64(2, p.second);
}

// The id is mark 1 and the text mark 2, so the UPDATE statements number their marks: ?2 stands
// before ?1 there.
void bindIdText(Statement& s, const std::pair<std::int64_t, std::string>& p) {
    s.bindInt64(1, p.first);
    s.bindText(2, p.second);
}

void bindTextPair(Statement& s, const std::pair<std::string, std::string>& p) {
    s.bindText(1, p.first);
    s.bindText(2, p.second);
}


HistoryFacet IndexStore::historyFacet() { return HistoryFacet(*impl_); }

// The reads run as one task on the queue, so no other store call there can fall between them and
// leave, say, a link without its tag.
IndexStore::OrgSnapshot HistoryFacet::snapshotOrg() {
    return impl_->onQueue([&] {
        OrgSnapshot snap;
        auto read = [&](const std::string& sql, auto perRow) {
            Statement stmt = impl_->prepare(sql);
            // A read that fails does not stop the others; it marks the snapshot, and restoreOrg()
            // and applyOrgChange() then refuse it.
            if (!readAllRows(stmt, perRow)) snap.complete = false;
        };
        read("SELECT " + std::string(kCairnRowColumns) + " FROM cairns",
             [&](const Statement& s) { snap.cairns.push_back(cairnRowAt(s)); });
        read("SELECT cairn_id, file_id FROM cairn_files",
             [&](const Statement& s) { snap.cairnFiles.emplace_back(s.int64At(0), s.int64At(1)); });
        read("SELECT id, name, color, guid FROM tags", [&](const Statement& s) {
            snap.tags.push_back({s.int64At(0), s.textAt(1), s.optionalTextAt(2), s.optionalTextAt(3)});
        });
        read("SELECT file_id, tag_id FROM file_tags",
             [&](const Statement& s) { snap.fileTags.emplace_back(s.int64At(0), s.int64At(1)); });
        read("SELECT id, name, criteria, guid FROM smart_folders", [&](const Statement& s) {
            snap.smartFolders.push_back({s.int64At(0), s.textAt(1), s.textAt(2), s.optionalTextAt(3)});
        });
        read("SELECT kind, ref FROM favorites",
             [&](const Statement& s) { snap.favorites.emplace_back(s.textAt(0), s.textAt(1)); });
        // Only files with a display name set are kept; restoreOrg() first clears every such name,
        // so a file not listed ends with none.
        read("SELECT id, display_name FROM files WHERE display_name IS NOT NULL",
             [&](const Statement& s) { snap.displayNames.emplace_back(s.int64At(0), s.textAt(1)); });
        read("SELECT id, notes FROM files WHERE notes != ''",
             [&](const Statement& s) { snap.fileNotes.emplace_back(s.int64At(0), s.textAt(1)); });
        return snap;
    });
}

// Replaces the whole organisation, so it needs a full snapshot from snapshotOrg(): one half of a
// difference() can pass the check below, and every row it does not hold would be deleted.
StoreStatus HistoryFacet::restoreOrg(const OrgSnapshot& snapshot) {
    // A snapshot that missed rows would delete them for good.
    if (!snapshot.complete) return StoreStatus::failed();
    return impl_->writing([&] {
        return impl_->transaction([&] {
            // Links go before the rows they point to. The files themselves stay; only their
            // display names and notes are cleared.
            for (const char* clear : {"DELETE FROM cairn_files", "DELETE FROM cairns", "DELETE FROM file_tags",
                                      "DELETE FROM tags", "DELETE FROM smart_folders", "DELETE FROM favorites",
                                      "UPDATE files SET display_name = NULL", "UPDATE files SET notes = ''"}) {
                if (!impl_->exec(clear)) return false;
            }
            // Every value is bound: the rows are the user's text, written back as it was.
            auto each = [&](const std::string& sql, const auto& rows, auto bind) {
                return impl_->writeEach(sql, rows, bind);
            };
            const std::string cairnInsert =
                "INSERT INTO cairns(" + std::string(kCairnRowColumns) + ") VALUES(?,?,?,?,?,?,?,?,?,?)";
            // The tables are empty by now, so plain inserts can give the rows their old ids.
            // Cairns and tags come before the links that name them, and the first write to fail
            // ends the chain with false.
            return each(cairnInsert, snapshot.cairns, bindCairnRow) &&
                   each("INSERT OR IGNORE INTO cairn_files(cairn_id, file_id) VALUES(?,?)", snapshot.cairnFiles,
                        bindIdPair) &&
                   each("INSERT INTO tags(id, name, color, guid) VALUES(?,?,?,?)", snapshot.tags,
                        bindTagRow) &&
                   each("INSERT OR IGNORE INTO file_tags(file_id, tag_id) VALUES(?,?)", snapshot.fileTags,
                        bindIdPair) &&
                   each("INSERT INTO smart_folders(id, name, criteria, guid) VALUES(?,?,?,?)", snapshot.smartFolders,
                        bindSmartRow) &&
                   each("INSERT OR IGNORE INTO favorites(kind, ref) VALUES(?,?)", snapshot.favorites,
                        bindTextPair) &&
                   each("UPDATE files SET display_name = ?2 WHERE id = ?1", snapshot.displayNames,
                        bindIdText) &&
                   each("UPDATE files SET notes = ?2 WHERE id = ?1", snapshot.fileNotes, bindIdText);
        });
    });
}

// Each row becomes a letter, its fields and a semicolon: tag 3 named red without a colour gives
// "T3:red:;". A Cairn without a parent is written with parent -1. Guids, bookmarks and source
// paths are left out, so a change in those alone does not show.
std::string IndexStore::OrgSnapshot::signature() const {
    std::string out;
    auto add = [&out](const auto&... parts) {
        auto one = [&out](const auto& part) {
            using T = std::decay_t<decltype(part)>;
            if constexpr (std::is_same_v<T, std::optional<std::string>>) {
                if (part) out += *part;
            } else if constexpr (std::is_integral_v<T>) {
                // Without this branch += would take a number as a character code: 65 would be
                // added as "A".
                out += std::to_string(part);
            } else {
                out += part;
            }
        };
        (one(parts), ...);
        out += ';';
    };
    for (const auto& c : cairns) {
        add("C", c.id, ":", c.name, ":", c.parentId.value_or(-1), ":", c.position, ":", c.linkedPath, ":", c.color,
            ":", c.notes);
    }
    for (const auto& [cairn, file] : cairnFiles) add("M", cairn, ",", file);
    for (const auto& t : tags) add("T", t.id, ":", t.name, ":", t.color);
    for (const auto& [file, tag] : fileTags) add("G", file, ",", tag);
    for (const auto& s : smartFolders) add("S", s.id, ":", s.name, ":", s.criteria);
    for (const auto& [kind, ref] : favorites) add("F", kind, ":", ref);
    for (const auto& [file, name] : displayNames) add("D", file, ":", name);
    for (const auto& [file, note] : fileNotes) add("N", file, ":", note);
    return out;
}

}  // namespace orvane
