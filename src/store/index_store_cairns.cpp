// Cairns: nested, database-only groups of files. Creating, moving, reordering,
// linking, filling and deleting them, and the undo record of a deleted subtree.

#include "store/index_store_cairns.h"
#include "store/store_internal.h"

#include <unordered_set>

namespace orvane {

namespace {

// SQL equality with NULL never holds, so the top level needs its own test: parent 7 gives
// "parent_id = 7", while an absent parent gives "parent_id IS NULL".
std::string parentCondition(std::optional<std::int64_t> parentId) {
    return parentId ? "parent_id = " + std::to_string(*parentId) : std::string("parent_id IS NULL");
}

// Favourites keep the Cairn's id as text in `ref`, hence the cast; the kind test keeps out other
// favourites whose ref has the same digits. The condition works only in a statement that begins
// with cairnSubtree(), which supplies cairn_subtree.
std::string subtreeFavoritesCondition() {
    return "kind = 'cairn' AND ref IN (SELECT CAST(id AS TEXT) FROM cairn_subtree)";
}

}  // namespace

// Reads by position, so the select list must be kCairnRowColumns in its own order. The Row takes
// the parent before the name, which is why column 2 is read ahead of column 1.
CairnBackup::Row cairnRowAt(const Statement& s) {
    return {s.int64At(0), s.isNull(2) ? std::nullopt : std::optional(s.int64At(2)), s.textAt(1), s.intAt(3),
            s.optionalTextAt(4), s.optionalBlobAt(5), s.optionalTextAt(6), s.textAt(7), s.optionalTextAt(8),
            s.optionalTextAt(9)};
}

// The writing counterpart of cairnRowAt(). Parameters count from 1 and result columns from 0, so
// the parent is parameter 3 here and column 2 there; a change to kCairnRowColumns has to be
// carried into both functions and into the placeholders of restoreCairnBackup().
void bindCairnRow(Statement& s, const CairnBackup::Row& row) {
    s.bindInt64(1, row.id);
    s.bindText(2, row.name);
    if (row.parentId) s.bindInt64(3, *row.parentId); else s.bindNull(3);
    s.bindInt(4, row.position);
    s.bindOptionalText(5, row.linkedPath);
    if (row.linkedBookmark) s.bindBlob(6, *row.linkedBookmark); else s.bindNull(6);
    s.bindOptionalText(7, row.color);
    s.bindText(8, row.notes);
    s.bindOptionalText(9, row.sourcePath);
    s.bindOptionalText(10, row.guid);
}

CairnsFacet IndexStore::cairnsFacet() { return CairnsFacet(*impl_); }

StoreValue<std::int64_t> CairnsFacet::createCairn(const std::string& name, std::optional<std::int64_t> parentId) {
    return impl_->onQueue([&]() -> StoreValue<std::int64_t> {
        const std::string parent = parentId ? std::to_string(*parentId) : "NULL";
        // The position is worked out inside the insert. With siblings at 1, 2 and 5 the new Cairn
        // gets 6, so gaps are not filled; in an empty group MAX is NULL, COALESCE makes it 0 and
        // the first child gets 1.
        if (!impl_->exec("INSERT INTO cairns(name, parent_id, position) VALUES(" + sqlLiteral(name) + ", " + parent +
                         ", (SELECT COALESCE(MAX(position), 0) + 1 FROM cairns WHERE " + parentCondition(parentId) +
                         "))")) {
            return impl_->statusOf(false);
        }
        // SQLite keeps the last row id per connection, so it has to be read in the same piece of
        // queued work as the insert, before another insert replaces it.
        return sqlite3_last_insert_rowid(impl_->db_);
    });
}

StoreStatus CairnsFacet::renameCairn(std::int64_t id, const std::string& name) {
    return impl_->writing([&] {
        // An UPDATE that matches no row is not an SQL error, so an unknown id does not make this
        // statement fail; setCairnParent() is the one that looks at the number of changed rows.
        return impl_->exec("UPDATE cairns SET name = " + sqlLiteral(name) + " WHERE id = " + std::to_string(id));
    });
}

StoreStatus CairnsFacet::setCairnColor(std::int64_t id, const std::optional<std::string>& color) {
    return impl_->writing([&] {
        return impl_->exec("UPDATE cairns SET color = " + (color ? sqlLiteral(*color) : std::string("NULL")) +
                    " WHERE id = " + std::to_string(id));
    });
}

StoreStatus CairnsFacet::setCairnNote(std::int64_t id, const std::string& note) {
    return impl_->writing([&] {
        Statement stmt = impl_->prepare("UPDATE cairns SET notes = ? WHERE id = ?");
        if (!stmt) return false;
        stmt.bindText(1, note);
        stmt.bindInt64(2, id);
        return impl_->stepWrite(stmt);
    });
}

// Climbs from `start` through the parent links until it meets `of` or runs out of parents. With 3
// under 2 under 1, start 3 and of 1 visits 3, 2, 1 and answers true. A Cairn counts as its own
// descendant, so equal ids also give true. It does not queue itself: the caller must already be on
// the store's queue.
bool IndexStore::Impl::cairnIsDescendantLocked(std::int64_t start, std::int64_t of) {
    // The visited set stops the walk on a loop of parent links in stored data.
    std::unordered_set<std::int64_t> visited;
    std::int64_t current = start;
    Statement stmt = prepare("SELECT parent_id FROM cairns WHERE id = ?1");
    if (!stmt) return false;
    for (;;) {
        if (!visited.insert(current).second) return false;
        if (current == of) return true;
        // One statement serves every step of the climb; SQLite accepts a new binding only after
        // the statement has been reset.
        stmt.reset();
        stmt.bindInt64(1, current);
        if (!stmt.stepRow() || stmt.isNull(0)) return false;
        current = stmt.int64At(0);
    }
}

StoreStatus CairnsFacet::setCairnParent(std::int64_t cairnId, std::optional<std::int64_t> parentId) {
    return impl_->onQueue([&] {
        // The new parent must not lie inside the moved Cairn's own subtree: with 3 under 2 under
        // 1, moving 1 below 3 would cut the three off in a loop. Check and update share one piece
        // of queued work, so no other store call can alter the tree between them.
        if (parentId && impl_->cairnIsDescendantLocked(*parentId, cairnId)) return StoreStatus(StoreStatus::Code::refused);
        const std::string p = parentId ? std::to_string(*parentId) : "NULL";
        const std::string id = std::to_string(cairnId);
        // IS compares numbers as well as NULL, so the same text serves a parent and the top level.
        // The Cairn's own row is left out of the maximum: moved within its group of 1, 2, 3, the
        // last one stays at 3 instead of going to 4.
        if (!impl_->exec("UPDATE cairns SET parent_id = " + p +
                         ",\n    position = (SELECT COALESCE(MAX(position), 0) + 1 FROM cairns WHERE parent_id IS " + p +
                         " AND id != " + id + ")\nWHERE id = " + id)) {
            return impl_->statusOf(false);
        }
        // The update ran without error, so zero changed rows means that no Cairn has this id.
        return impl_->changesLocked() > 0 ? StoreStatus::ok() : StoreStatus(StoreStatus::Code::refused);
    });
}

// The list {9, 4, 7} gives 9 position 1, 4 position 2 and 7 position 3. Siblings missing from the
// list keep their old positions and may then tie with listed ones, so pass the whole group. An id
// listed twice ends with its later position.
StoreStatus CairnsFacet::reorderCairns(const std::vector<std::int64_t>& ids) {
    if (ids.empty()) return StoreStatus::ok();
    return impl_->writing([&] {
        return impl_->transaction([&] {
            for (std::size_t i = 0; i < ids.size(); ++i) {
                if (!impl_->exec("UPDATE cairns SET position = " + std::to_string(i + 1) +
                                 " WHERE id = " + std::to_string(ids[i]))) {
                    return false;
                }
            }
            return true;
        });
    });
}

StoreStatus CairnsFacet::deleteCairn(std::int64_t id) {
    return impl_->writing([&] {
        // The favourites and memberships go first: the subtree is found through
        // the Cairn rows the last statement deletes.
        const std::string sub = cairnSubtree(id) + "\n";
        // The subtree text is put before each statement because a common table expression lasts
        // for one statement only. The && chain stops at the first failure and hands false to the
        // transaction.
        return impl_->transaction([&] {
            return impl_->exec(sub + "DELETE FROM favorites WHERE " + subtreeFavoritesCondition()) &&
                   impl_->exec(sub + "DELETE FROM cairn_files WHERE cairn_id IN (SELECT id FROM cairn_subtree)") &&
                   impl_->exec(sub + "DELETE FROM cairns WHERE id IN (SELECT id FROM cairn_subtree)");
        });
    });
}

// Must be taken before deleteCairn(), since it reads the rows that call removes. All three reads
// run in one piece of queued work, so rows, memberships and favourites describe the same moment.
// `complete` ends true only when each read succeeded.
CairnBackup CairnsFacet::cairnBackup(std::int64_t id) {
    return impl_->onQueue([&] {
        CairnBackup backup;
        const std::string sub = cairnSubtree(id) + "\n";
        Statement rows = impl_->prepare(sub + "SELECT " + std::string(kCairnRowColumns) +
                                        "\nFROM cairns WHERE id IN (SELECT id FROM cairn_subtree)\n"
                                        "ORDER BY (parent_id IS NULL) DESC, id");
        backup.complete = readAllRows(rows, [&](const Statement& s) { backup.rows.push_back(cairnRowAt(s)); });
        Statement members = impl_->prepare(
            sub + "SELECT cairn_id, file_id FROM cairn_files WHERE cairn_id IN (SELECT id FROM cairn_subtree)");
        // Unlike &&, the &= still runs the read after an earlier one has failed, so the backup
        // gathers what it can while `complete` stays false.
        backup.complete &= readAllRows(members, [&](const Statement& s) {
            backup.memberships.emplace_back(s.int64At(0), s.int64At(1));
        });
        // Turns the text refs back into ids, in the order of the favourites' own rows;
        // restoreCairnBackup() inserts them again in that order.
        Statement favorites = impl_->prepare(sub + "SELECT CAST(ref AS INTEGER) FROM favorites WHERE " +
                                             subtreeFavoritesCondition() + " ORDER BY id");
        backup.complete &= readAllRows(favorites, [&](const Statement& s) {
            backup.favoriteCairnIds.push_back(s.int64At(0));
        });
        return backup;
    });
}

StoreStatus CairnsFacet::restoreCairnBackup(const CairnBackup& backup) {
    return impl_->writing([&] {
        return impl_->transaction([&] {
            // OR IGNORE lets a row whose id is taken be skipped instead of failing the whole
            // restore.
            Statement insert = impl_->prepare("INSERT OR IGNORE INTO cairns(" + std::string(kCairnRowColumns) +
                                              ") VALUES(?,?,?,?,?,?,?,?,?,?)");
            if (!insert) return false;
            for (const auto& row : backup.rows) {
                insert.reset();
                bindCairnRow(insert, row);
                // The change count tested next belongs to this insert, so no other write may come
                // between: it is 0 when the insert was ignored.
                if (!impl_->stepWrite(insert)) return false;
                // A Cairn that took the id meanwhile stays, with the backup's colour.
                if (row.color && impl_->changesLocked() == 0 &&
                    !impl_->exec("UPDATE cairns SET color = " + sqlLiteral(*row.color) +
                                 " WHERE id = " + std::to_string(row.id))) {
                    return false;
                }
            }
            for (const auto& [cairnId, fileId] : backup.memberships) {
                if (!impl_->exec("INSERT OR IGNORE INTO cairn_files(cairn_id, file_id) VALUES(" +
                                 std::to_string(cairnId) + ", " + std::to_string(fileId) + ")")) {
                    return false;
                }
            }
            // The id goes in as text, the form subtreeFavoritesCondition() compares with.
            for (auto cairnId : backup.favoriteCairnIds) {
                if (!impl_->exec("INSERT OR IGNORE INTO favorites(kind, ref) VALUES('cairn', " +
                                 sqlLiteral(std::to_string(cairnId)) + ")")) {
                    return false;
                }
            }
            return true;
        });
    });
}

// Path and bookmark are written together: an absent bookmark sets NULL, so one kept from an
// earlier link never stays beside a new path.
StoreStatus CairnsFacet::setCairnLink(std::int64_t id, const std::string& path, const std::optional<Bytes>& bookmark) {
    return impl_->writing([&] {
        Statement stmt = impl_->prepare("UPDATE cairns SET linked_path = ?, linked_bookmark = ? WHERE id = ?");
        if (!stmt) return false;
        stmt.bindText(1, path);
        if (bookmark) stmt.bindBlob(2, *bookmark); else stmt.bindNull(2);
        stmt.bindInt64(3, id);
        return impl_->stepWrite(stmt);
    });
}

std::optional<Bytes> CairnsFacet::cairnLinkBookmark(std::int64_t id) {
    return impl_->onQueue([&] {
        Statement stmt = impl_->prepare("SELECT linked_bookmark FROM cairns WHERE id = ?");
        if (stmt) stmt.bindInt64(1, id);
        return firstBlob(std::move(stmt));
    });
}

// Clears the link alone; source_path stays, so cairnId() still finds an imported Cairn.
StoreStatus CairnsFacet::clearCairnLink(std::int64_t id) {
    return impl_->writing([&] {
        return impl_->exec("UPDATE cairns SET linked_path = NULL, linked_bookmark = NULL WHERE id = " + std::to_string(id));
    });
}

StoreStatus CairnsFacet::setCairnSource(std::int64_t id, const std::optional<std::string>& path) {
    return impl_->writing([&] {
        return impl_->exec("UPDATE cairns SET source_path = " + (path ? sqlLiteral(*path) : std::string("NULL")) +
                    " WHERE id = " + std::to_string(id));
    });
}

// Matches the stored source text, so the path must have the form given to setCairnSource(); one
// with an added trailing slash finds nothing. Absent also covers a failed statement and is no
// proof that there is no such Cairn.
std::optional<std::int64_t> CairnsFacet::cairnId(const std::string& importedFrom, std::optional<std::int64_t> parentId) {
    return impl_->onQueue([&]() -> std::optional<std::int64_t> {
        Statement stmt = impl_->prepare("SELECT id FROM cairns WHERE source_path = " + sqlLiteral(importedFrom) +
                                        " AND " + parentCondition(parentId) + " LIMIT 1");
        if (!stmt || !stmt.stepRow()) return std::nullopt;
        return stmt.int64At(0);
    });
}

// Positions count within one sibling group, so the flat list mixes groups: the first children of
// two parents can both have position 1, and the id decides between them. Picking out the rows of
// one parent keeps that group's order.
std::vector<Cairn> CairnsFacet::cairns() {
    return impl_->onQueue([&] {
        std::vector<Cairn> result;
        Statement stmt =
            impl_->prepare("SELECT id, name, parent_id, linked_path, color, notes FROM cairns ORDER BY position, id");
        while (stmt && stmt.stepRow()) {
            result.push_back({stmt.int64At(0), stmt.textAt(1),
                              stmt.isNull(2) ? std::nullopt : std::optional(stmt.int64At(2)), stmt.optionalTextAt(3),
                              stmt.optionalTextAt(4), stmt.textAt(5), std::nullopt});
        }
        return result;
    });
}

std::set<std::int64_t> CairnsFacet::cairnsWithContent() {
    return impl_->onQueue([&] {
        auto result = asIdSet(int64Column(impl_->prepare("SELECT DISTINCT cairn_id FROM cairn_files")));
        // A child counts as content even when it is empty itself. Top-level rows have no parent to
        // add, hence the NULL filter.
        for (auto id :
             int64Column(impl_->prepare("SELECT DISTINCT parent_id FROM cairns WHERE parent_id IS NOT NULL"))) {
            result.insert(id);
        }
        return result;
    });
}

// Success does not mean that every file was added: for files {4, 4, 9} with no row for 9, only 4
// joins, once. Existing memberships are ignored, and an empty list returns before any SQL is
// built.
StoreStatus CairnsFacet::addFiles(const std::vector<std::int64_t>& fileIds, std::int64_t toCairn) {
    if (fileIds.empty()) return StoreStatus::ok();
    return impl_->writing([&] {
        // One statement: the pair is selected only where both rows exist.
        return impl_->exec(
            "INSERT OR IGNORE INTO cairn_files(cairn_id, file_id)\nSELECT h.id, f.id FROM cairns h, files f\n"
            "WHERE h.id = " +
            std::to_string(toCairn) + " AND f.id IN (" + joinedIds(fileIds) + ")");
    });
}

// Removes direct memberships only. A file that also belongs to a child Cairn stays there, and
// fileIdsInCairnTree() goes on listing it.
StoreStatus CairnsFacet::removeFiles(const std::vector<std::int64_t>& fileIds, std::int64_t fromCairn) {
    if (fileIds.empty()) return StoreStatus::ok();
    return impl_->writing([&] {
        return impl_->exec("DELETE FROM cairn_files WHERE cairn_id = " + std::to_string(fromCairn) + " AND file_id IN (" +
                    joinedIds(fileIds) + ")");
    });
}

std::vector<std::int64_t> CairnsFacet::directFileIds(std::int64_t inCairn) {
    return impl_->onQueue([&] {
        Statement stmt = impl_->prepare("SELECT file_id FROM cairn_files WHERE cairn_id = ?1");
        if (stmt) stmt.bindInt64(1, inCairn);
        return int64Column(std::move(stmt));
    });
}

// DISTINCT matters because a file may belong to several Cairns of the subtree: one in both a
// parent and its child is returned once.
std::vector<std::int64_t> CairnsFacet::fileIdsInCairnTree(std::int64_t cairnId) {
    return impl_->onQueue([&] {
        return int64Column(impl_->prepare(
            cairnSubtree(cairnId) +
            "\nSELECT DISTINCT file_id FROM cairn_files WHERE cairn_id IN (SELECT id FROM cairn_subtree)"));
    });
}

// Lists only the Cairns that hold the file directly; their ancestors are not added.
std::vector<std::int64_t> CairnsFacet::cairnIds(std::int64_t containingFile) {
    return impl_->onQueue([&] {
        Statement stmt = impl_->prepare("SELECT cairn_id FROM cairn_files WHERE file_id = ?1");
        if (stmt) stmt.bindInt64(1, containingFile);
        return int64Column(std::move(stmt));
    });
}

}  // namespace orvane
