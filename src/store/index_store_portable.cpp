// The store's side of the portable snapshots: guids, organisation export and
// import, index export and import, the file catalogue and the rows of files
// held only by other machines.

#include "store/index_store_portable.h"
#include "store/store_internal.h"

#include "base/log.h"
#include "store/vector_blob.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <set>
#include <unordered_map>
#include <unordered_set>

namespace orvane {

// Carries a library's organisation, search index and file list between machines without relying on
// local row ids: Cairns, tags and smart folders go by guid, files by fingerprint. Exports collect
// rows on the store's queue into plain structs; the imports run in one transaction and return
// false to undo it. ensureGuids has to come before an export, because rows without a guid are left
// out, as are files without a fingerprint. importPortableOrg settles Cairns and tags first, since
// relations and favourites need their ids and names. rebuildRemoteFiles makes rows for files held
// elsewhere, which importPortableIndex can then fill with chunks.
std::string withoutNUL(std::string text) {
    text.erase(std::remove(text.begin(), text.end(), '\0'), text.end());
    return text;
}

namespace {

// A remote file's row has this prefix plus its fingerprint as path. rebuildRemoteFiles writes such
// paths and also cuts the prefix off entries of ignored_paths to get the fingerprint back. Both
// kinds of path are stored, so a changed prefix would no longer match the ones already in a
// database.
constexpr std::string_view kRemotePathPrefix = "orvane-remote:/";
constexpr std::string_view kLogPrefix = "Orvane: ";

std::optional<std::string> optionalWithoutNUL(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    return withoutNUL(*text);
}

// Local files by fingerprint, for finding the file a relation of a snapshot means.
class FileResolver {
public:
    // Rows must be added in ascending id order, as importPortableOrg's query does: the spreading
    // in resolve follows the order of adding, and of two copies with the same name the one with
    // the higher id is kept in byName_.
    void add(const std::string& fingerprint, std::int64_t id, const std::string& name) {
        auto& ids = all_[fingerprint];
        ids.push_back(id);
        // The byte between the two parts keeps different pairs apart: without it "ab" with "c" and
        // "a" with "bc" would give the same key.
        byName_[fingerprint + '\x01' + name] = id;  // a later row replaces an earlier one
    }
    std::optional<std::int64_t> first(const std::string& fingerprint) const {
        const auto it = all_.find(fingerprint);
        if (it == all_.end()) return std::nullopt;
        return it->second.front();
    }
    // A relation carrying the writer's file name goes to the copy of that name;
    // the others are spread over the copies one by one in id order.
    std::optional<std::int64_t> resolve(const std::string& fingerprint, const std::optional<std::string>& fileName) {
        if (fileName) {
            // A copy found by name is returned even if it was given out before, and is marked as
            // used so that relations without a matching name turn to the other copies first. A
            // name that no copy bears falls through to the spreading below.
            if (const auto it = byName_.find(fingerprint + '\x01' + *fileName); it != byName_.end()) {
                used_[fingerprint].insert(it->second);
                return it->second;
            }
        }
        const auto it = all_.find(fingerprint);
        if (it == all_.end()) return std::nullopt;
        const auto& ids = it->second;
        if (ids.size() == 1) return ids.front();
        auto& used = used_[fingerprint];
        // With copies 4, 9 and 12, three relations without a usable name get 4, 9 and 12 in turn;
        // once they are used up, a fourth gets 4 again.
        for (const auto id : ids) {
            if (used.insert(id).second) return id;
        }
        return ids.front();
    }

private:
    std::unordered_map<std::string, std::vector<std::int64_t>> all_;
    std::unordered_map<std::string, std::int64_t> byName_;
    // Copies already given out, by fingerprint. It lasts as long as the resolver, and
    // importPortableOrg uses one resolver for memberships, tags, display names and notes, so the
    // order in which these are applied affects which copy an unnamed relation gets.
    std::unordered_map<std::string, std::set<std::int64_t>> used_;
};

// The most common byte length of non-empty vectors in a query's first column.
std::optional<std::size_t> commonWidth(Statement stmt) {
    // The query has to do the counting and put the most frequent width first, because one row is
    // read. No row, as in an index without vectors, gives nullopt; importPortableIndex then lets
    // the first vector that comes in set the width.
    if (!stmt || !stmt.stepRow() || stmt.isNull(0)) return std::nullopt;
    const auto width = stmt.int64At(0);
    if (width <= 0) return std::nullopt;
    return static_cast<std::size_t>(width);
}

}  // namespace

// ---- Guids ----

PortableFacet IndexStore::portableFacet() { return PortableFacet(*impl_); }

// A guid that is already there is kept, so other machines go on recognising the row. randomblob is
// evaluated anew for every row, and 16 bytes in hex make 32 characters. The &= runs the update for
// the remaining tables after one has failed, and the result is still false.
StoreStatus PortableFacet::ensureGuids() {
    return impl_->writing([&] {
        bool written = true;
        for (const char* table : {"cairns", "tags", "smart_folders"}) {
            written &= impl_->exec(std::string("UPDATE ") + table +
                                   " SET guid = lower(hex(randomblob(16))) WHERE guid IS NULL");
        }
        return written;
    });
}

// ---- Organisation export ----

namespace {

// A template only so that it can take the store's private inside.
template <class Store>
PortableOrg exportOrgLocked(Store& impl) {
    // Does not enter the queue itself: exportPortableOrg calls it from inside onQueue, and
    // importPortableOrg from inside its own transaction, where it supplies the state to compare
    // the snapshot with.
    PortableOrg org;
    // The LEFT JOIN keeps top-level Cairns, whose parent guid is then absent. A parent that has no
    // guid yet gives the same result, and its child would be exported as top-level; this is one
    // reason to call ensureGuids beforehand.
    if (Statement stmt =
            impl.prepare("SELECT c.guid, c.name, p.guid, c.position, c.color, c.notes\n"
                         "FROM cairns c LEFT JOIN cairns p ON p.id = c.parent_id WHERE c.guid IS NOT NULL")) {
        while (stmt.stepRow()) {
            org.cairns.push_back({stmt.textAt(0), stmt.textAt(1), stmt.optionalTextAt(2), stmt.int64At(3),
                                  stmt.optionalTextAt(4), stmt.textAt(5)});
        }
    }
    if (Statement stmt = impl.prepare("SELECT guid, name, color FROM tags WHERE guid IS NOT NULL")) {
        while (stmt.stepRow()) org.tags.push_back({stmt.textAt(0), stmt.textAt(1), stmt.optionalTextAt(2)});
    }
    if (Statement stmt = impl.prepare("SELECT guid, name, criteria FROM smart_folders WHERE guid IS NOT NULL")) {
        while (stmt.stepRow()) org.smartFolders.push_back({stmt.textAt(0), stmt.textAt(1), stmt.textAt(2)});
    }
    // The file's name goes along with the fingerprint as a hint. Byte-identical copies share a
    // fingerprint, and the name lets FileResolver pick the matching copy on the other side. Tags,
    // display names and notes carry it for the same reason.
    if (Statement stmt = impl.prepare("SELECT c.guid, f.fingerprint, f.name FROM cairn_files cf\n"
                                      "JOIN cairns c ON c.id = cf.cairn_id JOIN files f ON f.id = cf.file_id\n"
                                      "WHERE c.guid IS NOT NULL AND f.fingerprint IS NOT NULL")) {
        while (stmt.stepRow()) org.memberships.push_back({stmt.textAt(0), stmt.textAt(1), stmt.textAt(2)});
    }
    if (Statement stmt = impl.prepare("SELECT f.fingerprint, t.guid, f.name FROM file_tags ft\n"
                                      "JOIN files f ON f.id = ft.file_id JOIN tags t ON t.id = ft.tag_id\n"
                                      "WHERE f.fingerprint IS NOT NULL AND t.guid IS NOT NULL")) {
        while (stmt.stepRow()) org.fileTags.push_back({stmt.textAt(0), stmt.textAt(1), stmt.textAt(2)});
    }
    // Cairns and files are stored by row id in decimal, tags by name; a
    // favourite whose object is gone (or has no portable identity) stays home.
    if (Statement stmt =
            impl.prepare("SELECT fa.kind, CASE fa.kind\n"
                         "  WHEN 'cairn' THEN (SELECT guid FROM cairns WHERE id = CAST(fa.ref AS INTEGER))\n"
                         "  WHEN 'file' THEN (SELECT fingerprint FROM files WHERE id = CAST(fa.ref AS INTEGER))\n"
                         "  WHEN 'tag' THEN (SELECT guid FROM tags WHERE name = fa.ref)\n"
                         "  ELSE fa.ref END\n"
                         "FROM favorites fa ORDER BY fa.id")) {
        while (stmt.stepRow()) {
            if (!stmt.isNull(1)) org.favorites.push_back({stmt.textAt(0), stmt.textAt(1)});
        }
    }
    if (Statement stmt = impl.prepare("SELECT fingerprint, display_name, name FROM files WHERE display_name IS NOT NULL "
                                      "AND fingerprint IS NOT NULL")) {
        while (stmt.stepRow()) org.displayNames.push_back({stmt.textAt(0), stmt.textAt(1), stmt.textAt(2)});
    }
    if (Statement stmt =
            impl.prepare("SELECT fingerprint, notes, name FROM files WHERE notes != '' AND fingerprint IS NOT NULL")) {
        while (stmt.stepRow()) org.fileNotes.push_back({stmt.textAt(0), stmt.textAt(1), stmt.textAt(2)});
    }
    org.normalize();
    return org;
}

}  // namespace

PortableOrg PortableFacet::exportPortableOrg() {
    return impl_->onQueue([&] { return exportOrgLocked(*impl_); });
}

// Finds the files whose notes, display name, Cairns, tags or favourite exportPortableOrg would
// leave out for want of a fingerprint. Rows marked missing are not listed. A favourite holds the
// file id as decimal text, hence the CAST in the query.
std::vector<std::pair<std::int64_t, std::string>> PortableFacet::organisedFilesWithoutFingerprint() {
    return impl_->onQueue([&] {
        std::vector<std::pair<std::int64_t, std::string>> files;
        Statement rows = impl_->prepare(
            "SELECT id, path FROM files f WHERE fingerprint IS NULL AND missing = 0 AND (\n"
            "  notes != '' OR display_name IS NOT NULL\n"
            "  OR EXISTS (SELECT 1 FROM cairn_files WHERE file_id = f.id)\n"
            "  OR EXISTS (SELECT 1 FROM file_tags WHERE file_id = f.id)\n"
            "  OR EXISTS (SELECT 1 FROM favorites WHERE kind = 'file' AND ref = CAST(f.id AS TEXT)))\n"
            "ORDER BY id");
        readAllRows(rows, [&](const Statement& row) { files.emplace_back(row.int64At(0), row.textAt(1)); });
        return files;
    });
}

std::vector<std::pair<std::int64_t, std::string>> PortableFacet::filesWithoutFingerprintOfSize(
    const std::unordered_set<std::int64_t>& sizes) {
    return impl_->onQueue([&] {
        std::vector<std::pair<std::int64_t, std::string>> files;
        // An empty set is answered without a query. Otherwise the statement reads all present
        // files that lack a fingerprint and the sizes are compared in code, so the number of sizes
        // does not affect the SQL.
        if (sizes.empty()) return files;
        Statement rows = impl_->prepare("SELECT id, path, size FROM files WHERE fingerprint IS NULL AND missing = 0 "
                                        "ORDER BY id");
        readAllRows(rows, [&](const Statement& row) {
            if (sizes.contains(row.int64At(2))) files.emplace_back(row.int64At(0), row.textAt(1));
        });
        return files;
    });
}

// ---- Organisation import ----

bool PortableFacet::writeCairnParentsLocked(const std::vector<PortableOrg::Cairn>& cairns,
                                            const std::unordered_map<std::string, std::int64_t>& cairnIds,
                                            const std::unordered_map<std::int64_t, std::int64_t>& currentParents) {
    // One node per row; a repeated guid names the same row.
    std::vector<std::int64_t> rows;
    // Row id to position in rows. The vectors tree, parents and placement below use the same
    // positions, so a node can be turned back into its row id by rows[i].
    std::unordered_map<std::int64_t, std::size_t> nodeOf;
    for (const auto& c : cairns) {
        const auto it = cairnIds.find(c.guid);
        if (it != cairnIds.end() && nodeOf.emplace(it->second, rows.size()).second) rows.push_back(it->second);
    }
    // A link that would close a loop is not made, so that Cairn stays at the top
    // level: each Cairn still without a parent is the top of its tree, and the
    // link closes a loop exactly when the parent is already in that tree.
    std::vector<std::size_t> tree(rows.size());
    for (std::size_t i = 0; i < tree.size(); ++i) tree[i] = i;
    // Climbs to the top of a tree and shortens the way by pointing the nodes it passes at their
    // grandparents. tree therefore serves the loop test alone and loses the real nesting, which is
    // kept in parents.
    const auto top = [&](std::size_t i) {
        while (tree[i] != i) i = tree[i] = tree[tree[i]];
        return i;
    };
    std::vector<std::optional<std::size_t>> parents(rows.size());
    for (const auto& c : cairns) {
        if (!c.parentGuid) continue;
        const auto self = cairnIds.find(c.guid);
        const auto parent = cairnIds.find(*c.parentGuid);
        if (self == cairnIds.end() || parent == cairnIds.end()) continue;
        const std::size_t child = nodeOf.at(self->second);
        // Every guid in cairnIds must also occur in cairns: at throws for a parent that is known
        // by id but has no node. importPortableOrg meets this by building both arguments from
        // cairnRows.
        const std::size_t under = nodeOf.at(parent->second);
        // Besides letting the first usable link of a repeated guid stand, this keeps child at the
        // top of its own tree. The loop test relies on that; a second link would hang a whole tree
        // elsewhere while parents could hold just one of the two.
        if (parents[child]) continue;
        // Take A under B, B under C and C under A. The first two links join all three in one tree
        // with C at the top; for the third, C and A have the same top, so it is refused and C
        // stays at the top level. A Cairn named as its own parent is caught in the same way.
        if (top(child) == top(under)) {
            log(kLogPrefix, "imported Cairn ", self->second, " would be its own ancestor; kept at the top level");
            continue;
        }
        parents[child] = under;
        tree[top(child)] = top(under);
    }
    // The links are free of loops by now. The placement's parent and placed are read below with
    // the same positions as rows, and its parent may differ from the one asked for when a Cairn
    // was nested too deep.
    const CairnNesting::Placement placement = CairnNesting::place(parents);
    if (placement.movedUp > 0) {
        log(kLogPrefix, "imported Cairns nested ", placement.deepest, " levels deep; ", placement.movedUp,
            " below level ", kMaxCairnDepth, " were placed on that level");
    }
    // Only links that differ from the row's are written.
    Statement update = impl_->prepare("UPDATE cairns SET parent_id = ?1 WHERE id = ?2");
    if (!update) return false;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        // Row ids start at 1: 0 stands for no parent.
        const std::int64_t wanted =
            placement.placed[i] && placement.parent[i] ? rows[*placement.parent[i]] : std::int64_t{0};
        // A row without an entry counts as having no parent. That fits both top-level Cairns and
        // those importPortableOrg has just inserted, because it inserts them without a parent_id.
        // When wanted and current agree nothing is written, so an import that leaves the nesting
        // as it is makes no update here.
        const auto now = currentParents.find(rows[i]);
        const std::int64_t current = now == currentParents.end() ? 0 : now->second;
        if (wanted == current) continue;
        // One prepared statement serves all rows. SQLite refuses new bindings on a statement that
        // has been stepped until it is reset.
        update.reset();
        if (wanted != 0) update.bindInt64(1, wanted); else update.bindNull(1);
        update.bindInt64(2, rows[i]);
        if (!impl_->stepWrite(update)) return false;
    }
    return true;
}

namespace {

// A snapshot's elements by key; a repeated key names its last element.
template <class T, class KeyOf>
std::unordered_map<std::string, const T*> byKey(const std::vector<T>& items, KeyOf keyOf) {
    // The map holds pointers into items, so the vector must outlive it and stay unchanged
    // meanwhile. importPortableOrg also uses the pointers as identity: an element whose address is
    // not the one in the map was replaced by a later element with the same guid.
    std::unordered_map<std::string, const T*> out;
    for (const auto& item : items) out[keyOf(item)] = &item;
    return out;
}

std::string pairKey(const std::string& a, const std::string& b) { return a + '\x02' + b; }

}  // namespace

// Works in order of dependence: files by fingerprint, then Cairns, tags and smart folders, then
// relations, favourites and texts. The early steps leave cairnIds, tagIds and tagNames behind, and
// the later ones translate portable keys through them. A key that leads to no local object or file
// is skipped and does not fail the import.
StoreStatus PortableFacet::importPortableOrg(const PortableOrg& snapshot, const PortableOrg* base) {
    return impl_->writing([&] {
        // All or nothing: the first failed read or write undoes the changes before it.
        return impl_->transaction([&] {
            IndexStore::Impl& db = *impl_;
            // Without a baseline the snapshot replaces what is here; with one,
            // only what differs between the two is applied, so a change made
            // here since the baseline was taken is kept.
            const PortableOrg current = base ? PortableOrg{} : exportOrgLocked(db);
            // What the snapshot is compared with: an element in before but not in the snapshot is
            // one to remove. Without a base that is the local state, so whatever the snapshot
            // lacks goes; with a base, a Cairn or tag made here since is in neither and stays.
            const PortableOrg& before = base ? *base : current;

            FileResolver files;
            // Filled from the same rows as files, for a different use: files picks one copy for
            // something the snapshot adds, while copies reaches all copies of a fingerprint when a
            // relation or favourite is taken away.
            std::unordered_map<std::string, std::vector<std::int64_t>> copies;  // fingerprint → file ids
            Statement fingerprints =
                db.prepare("SELECT fingerprint, id, name FROM files WHERE fingerprint IS NOT NULL ORDER BY id");
            if (!readAllRows(fingerprints, [&](const Statement& row) {
                    files.add(row.textAt(0), row.int64At(1), row.textAt(2));
                    copies[row.textAt(0)].push_back(row.int64At(1));
                })) {
                return false;
            }

            // ---- Cairns, updated in place by guid ----
            struct CairnRow {
                std::int64_t id = 0;
                // The parent the Cairn is to end up with. It starts as the row's own and the loop
                // over the snapshot may replace it, while parentId stays what the database holds,
                // so that writeCairnParentsLocked can tell which links differ.
                std::optional<std::string> parentGuid;
                std::optional<std::int64_t> parentId;
            };
            std::unordered_map<std::string, CairnRow> cairnRows;
            std::unordered_map<std::string, std::int64_t> cairnIds;
            std::unordered_map<std::int64_t, std::int64_t> cairnParents;
            std::vector<std::pair<std::string, std::optional<std::string>>> cairnOrder;  // every row: guid, parent guid
            Statement cairnRead = db.prepare(
                "SELECT c.id, c.guid, p.guid, c.parent_id FROM cairns c LEFT JOIN cairns p ON p.id = c.parent_id\n"
                "WHERE c.guid IS NOT NULL ORDER BY c.id");
            if (!readAllRows(cairnRead, [&](const Statement& row) {
                    CairnRow r{row.int64At(0), row.optionalTextAt(2), std::nullopt};
                    if (!row.isNull(3)) r.parentId = row.int64At(3);
                    cairnRows[row.textAt(1)] = r;
                })) {
                return false;
            }
            // Guids are stripped of NULs before they become map keys or are written to a row, so
            // lookups in these maps must use the stripped form too; a raw guid that contained one
            // would not be found.
            const auto wantedCairns = byKey(snapshot.cairns, [](const auto& c) { return withoutNUL(c.guid); });
            const auto beforeCairns = byKey(before.cairns, [](const auto& c) { return withoutNUL(c.guid); });
            // Memberships and favourites refer to the Cairn by row id, the favourite as decimal
            // text, and would point at nothing if they stayed. Children are left alone here: they
            // keep the old parent_id until the parents are written and the sweep after that has
            // run.
            const auto dropCairn = [&](std::int64_t id) {
                return db.write("DELETE FROM cairn_files WHERE cairn_id = ?1", id) &&
                       db.write("DELETE FROM favorites WHERE kind = 'cairn' AND ref = ?1", std::to_string(id)) &&
                       db.write("DELETE FROM cairns WHERE id = ?1", id);
            };
            for (const auto& [guid, was] : beforeCairns) {
                const auto row = cairnRows.find(guid);
                if (wantedCairns.contains(guid) || row == cairnRows.end()) continue;
                if (!dropCairn(row->second.id)) return false;
                // Once erased, the guid is missing from cairnIds as well, so children that name it
                // as parent move to the top level and memberships that name it are skipped.
                cairnRows.erase(row);
            }
            if (!base) {
                // Rows no snapshot can name go when the snapshot replaces the organisation.
                std::vector<std::int64_t> unnamed;
                Statement rows = db.prepare("SELECT id FROM cairns WHERE guid IS NULL");
                if (!readAllRows(rows, [&](const Statement& row) { unnamed.push_back(row.int64At(0)); })) return false;
                // The ids are collected first and the rows deleted after the reading has ended, so
                // the table does not change under a running SELECT.
                for (const auto id : unnamed) {
                    if (!dropCairn(id)) return false;
                }
            }
            for (const auto& c : snapshot.cairns) {
                const std::string guid = withoutNUL(c.guid);
                if (wantedCairns.at(guid) != &c) continue;  // a repeated guid: its last element speaks
                const auto was = beforeCairns.find(guid);
                const PortableOrg::Cairn* old = was == beforeCairns.end() ? nullptr : was->second;
                const auto row = cairnRows.find(guid);
                std::optional<std::string> parentGuid = optionalWithoutNUL(c.parentGuid);
                // A new Cairn is inserted without its parent, because the parent may come later in
                // the loop and have no id yet. The wished parent is kept in cairnRows and written
                // when every row exists.
                if (row == cairnRows.end()) {
                    if (!db.write("INSERT INTO cairns(name, position, color, notes, guid) VALUES(?1, ?2, ?3, ?4, ?5)",
                                  withoutNUL(c.name), c.position, optionalWithoutNUL(c.color), withoutNUL(c.notes),
                                  guid)) {
                        return false;
                    }
                    // The id has to be read before another insert on this connection, which would
                    // replace it.
                    cairnRows[guid] = {sqlite3_last_insert_rowid(db.db_), std::nullopt, std::nullopt};
                } else {
                    const std::int64_t id = row->second.id;
                    // Each field only when the snapshot changed it.
                    if ((!old || old->name != c.name) &&
                        !db.write("UPDATE cairns SET name = ?1 WHERE id = ?2 AND name != ?1", withoutNUL(c.name), id)) {
                        return false;
                    }
                    if ((!old || old->position != c.position) &&
                        !db.write("UPDATE cairns SET position = ?1 WHERE id = ?2 AND position != ?1", c.position, id)) {
                        return false;
                    }
                    // A colour may be NULL, and != yields NULL rather than true when one side is
                    // NULL. IS NOT treats NULL as a value, so a change from no colour to one, or
                    // back, is written too.
                    if ((!old || old->color != c.color) &&
                        !db.write("UPDATE cairns SET color = ?1 WHERE id = ?2 AND color IS NOT ?1",
                                  optionalWithoutNUL(c.color), id)) {
                        return false;
                    }
                    if ((!old || old->notes != c.notes) &&
                        !db.write("UPDATE cairns SET notes = ?1 WHERE id = ?2 AND notes != ?1", withoutNUL(c.notes),
                                  id)) {
                        return false;
                    }
                    // An unchanged parent keeps the row's own.
                    if (old && old->parentGuid == c.parentGuid) parentGuid = row->second.parentGuid;
                }
                cairnRows[guid].parentGuid = parentGuid;
            }
            // Covers every Cairn with a guid that is now in the table, including those made here
            // that the snapshot does not know. cairnParents gets an entry only for rows that had a
            // parent when they were read.
            for (const auto& [guid, row] : cairnRows) {
                cairnIds[guid] = row.id;
                if (row.parentId) cairnParents[row.id] = *row.parentId;
            }
            {
                std::vector<PortableOrg::Cairn> links;
                links.reserve(cairnRows.size());
                // All rows are handed over, not just those of the snapshot, since a loop or too
                // deep a nesting can arise between an imported link and one made here. The
                // function reads the guid and the parent guid, so the other members are left
                // empty.
                for (const auto& [guid, row] : cairnRows) links.push_back({guid, {}, row.parentGuid, 0, {}, {}});
                // In row order, so that the links made are the same at every import.
                std::sort(links.begin(), links.end(),
                          [&](const auto& a, const auto& b) { return cairnIds[a.guid] < cairnIds[b.guid]; });
                if (!writeCairnParentsLocked(links, cairnIds, cairnParents)) return false;
            }
            // A row left under a parent that went moves to the top level.
            if (!db.exec("UPDATE cairns SET parent_id = NULL WHERE parent_id IS NOT NULL AND "
                         "parent_id NOT IN (SELECT id FROM cairns)")) {
                return false;
            }

            // ---- Tags, by guid; names stay unique ----
            struct TagRow {
                std::int64_t id = 0;
                std::string name;
            };
            std::unordered_map<std::string, TagRow> tagRows;
            // Tags without a guid are in here too. A tag coming in under one of their names is
            // then joined to the existing row instead of being inserted as a second tag of that
            // name.
            std::unordered_map<std::string, std::int64_t> tagByName;
            Statement tagRead = db.prepare("SELECT id, guid, name FROM tags");
            if (!readAllRows(tagRead, [&](const Statement& row) {
                    if (!row.isNull(1)) tagRows[row.textAt(1)] = {row.int64At(0), row.textAt(2)};
                    tagByName[row.textAt(2)] = row.int64At(0);
                })) {
                return false;
            }
            const auto wantedTags = byKey(snapshot.tags, [](const auto& t) { return withoutNUL(t.guid); });
            const auto beforeTags = byKey(before.tags, [](const auto& t) { return withoutNUL(t.guid); });
            // The name is needed beside the id because a favourite refers to a tag by its name.
            const auto dropTag = [&](std::int64_t id, const std::string& name) {
                return db.write("DELETE FROM file_tags WHERE tag_id = ?1", id) &&
                       db.write("DELETE FROM favorites WHERE kind = 'tag' AND ref = ?1", name) &&
                       db.write("DELETE FROM tags WHERE id = ?1", id);
            };
            for (const auto& [guid, was] : beforeTags) {
                const auto row = tagRows.find(guid);
                if (wantedTags.contains(guid) || row == tagRows.end()) continue;
                if (!dropTag(row->second.id, row->second.name)) return false;
                // The name is free again. If it stayed in the map, a snapshot tag of the same name
                // would be tied to the id of the row just deleted instead of being inserted.
                tagByName.erase(row->second.name);
                tagRows.erase(row);
            }
            if (!base) {
                std::vector<std::pair<std::int64_t, std::string>> unnamed;
                Statement rows = db.prepare("SELECT id, name FROM tags WHERE guid IS NULL");
                if (!readAllRows(rows, [&](const Statement& row) { unnamed.emplace_back(row.int64At(0), row.textAt(1)); })) {
                    return false;
                }
                for (const auto& [id, name] : unnamed) {
                    if (!dropTag(id, name)) return false;
                    tagByName.erase(name);
                }
            }
            // Two views of the same tags by guid: relations are stored with the id, favourites
            // with the name. A rename or an insert below has to keep both in step, and two guids
            // may lead to one tag.
            std::unordered_map<std::string, std::int64_t> tagIds;
            std::unordered_map<std::string, std::string> tagNames;
            for (const auto& [guid, row] : tagRows) {
                tagIds[guid] = row.id;
                tagNames[guid] = row.name;
            }
            for (const auto& t : snapshot.tags) {
                const std::string guid = withoutNUL(t.guid);
                const std::string name = withoutNUL(t.name);
                if (wantedTags.at(guid) != &t) continue;
                const auto was = beforeTags.find(guid);
                const PortableOrg::Tag* old = was == beforeTags.end() ? nullptr : was->second;
                const auto row = tagRows.find(guid);
                if (row == tagRows.end()) {
                    // A second tag of a name becomes the tag of that name, never another one.
                    if (const auto same = tagByName.find(name); same != tagByName.end()) {
                        // Suppose tag 5 is called "urgent" here and the snapshot brings an unknown
                        // guid with that name. The guid is mapped to 5, no row is inserted, and
                        // the file tags and favourites the snapshot gives for that guid end up on
                        // tag 5. Its colour and its own guid are left as they are.
                        tagIds[guid] = same->second;
                        tagNames[guid] = name;
                        continue;
                    }
                    if (!db.write("INSERT INTO tags(name, color, guid) VALUES(?1, ?2, ?3)", name,
                                  optionalWithoutNUL(t.color), guid)) {
                        return false;
                    }
                    tagIds[guid] = tagByName[name] = sqlite3_last_insert_rowid(db.db_);
                    tagNames[guid] = name;
                    continue;
                }
                const std::int64_t id = row->second.id;
                if ((!old || old->color != t.color) &&
                    !db.write("UPDATE tags SET color = ?1 WHERE id = ?2 AND color IS NOT ?1",
                              optionalWithoutNUL(t.color), id)) {
                    return false;
                }
                // A rename to a name another tag holds waits for the next import
                // (when that tag has moved on) instead of merging two tags here.
                const std::string& had = row->second.name;
                if ((!old || old->name != t.name) && name != had && !tagByName.contains(name)) {
                    // Favourites follow in the same step, because they hold the old name.
                    // Afterwards the old name is released from tagByName, so a tag that comes
                    // later in the loop may take it.
                    if (!db.write("UPDATE tags SET name = ?1 WHERE id = ?2", name, id) ||
                        !db.write("UPDATE favorites SET ref = ?1 WHERE kind = 'tag' AND ref = ?2", name, had)) {
                        return false;
                    }
                    tagByName.erase(had);
                    tagByName[name] = id;
                    tagNames[guid] = name;
                }
            }

            // ---- Smart folders, by guid ----
            std::unordered_map<std::string, std::int64_t> smartRows;
            Statement smartRead = db.prepare("SELECT id, guid FROM smart_folders WHERE guid IS NOT NULL");
            if (!readAllRows(smartRead, [&](const Statement& row) { smartRows[row.textAt(1)] = row.int64At(0); })) {
                return false;
            }
            const auto wantedSmart = byKey(snapshot.smartFolders, [](const auto& s) { return withoutNUL(s.guid); });
            const auto beforeSmart = byKey(before.smartFolders, [](const auto& s) { return withoutNUL(s.guid); });
            for (const auto& [guid, was] : beforeSmart) {
                const auto row = smartRows.find(guid);
                if (wantedSmart.contains(guid) || row == smartRows.end()) continue;
                if (!db.write("DELETE FROM smart_folders WHERE id = ?1", row->second)) return false;
            }
            if (!base && !db.exec("DELETE FROM smart_folders WHERE guid IS NULL")) return false;
            // Name and criteria are judged together: if the snapshot's smart folder differs from
            // the base in either, both are written, unlike Cairns and tags, where each field
            // decides for itself. Iterating over the map leaves one element per guid, the last
            // one.
            for (const auto& [guid, s] : wantedSmart) {
                const auto was = beforeSmart.find(guid);
                const auto row = smartRows.find(guid);
                if (row == smartRows.end()) {
                    if (!db.write("INSERT INTO smart_folders(name, criteria, guid) VALUES(?1, ?2, ?3)",
                                  withoutNUL(s->name), withoutNUL(s->criteria), guid)) {
                        return false;
                    }
                } else if (was == beforeSmart.end() || !(*was->second == *s)) {
                    if (!db.write("UPDATE smart_folders SET name = ?1, criteria = ?2 WHERE id = ?3 AND "
                                  "(name != ?1 OR criteria != ?2)",
                                  withoutNUL(s->name), withoutNUL(s->criteria), row->second)) {
                        return false;
                    }
                }
            }

            // ---- Relations: what the snapshot added is added, what it took away is removed ----
            // Without a base, rows are compared (the snapshot's name hints pick
            // among copies); with one, relations by their portable keys, so a
            // relation unchanged by the snapshot stays on the copy that has it.
            const auto applyRelations = [&](const auto& wanted, const auto& had, auto keyOf, auto objectOf,
                                            const std::unordered_map<std::string, std::int64_t>& objectIds,
                                            const char* table, const char* objectColumn, const char* currentSql) {
                // Table and column names are pasted into the SQL, since SQLite cannot bind them;
                // they must be fixed names from the code, as in the two calls below. The ids are
                // bound.
                const std::string remove = std::string("DELETE FROM ") + table + " WHERE " + objectColumn +
                                           " = ?1 AND file_id = ?2";
                const std::string add = std::string("INSERT OR IGNORE INTO ") + table + "(" + objectColumn +
                                        ", file_id) VALUES(?1, ?2)";
                if (!base) {
                    // currentSql must give the object id first and the file id second. It lists
                    // only relations whose object has a guid and whose file has a fingerprint, so
                    // a relation that no snapshot could express is not mistaken for one that was
                    // removed.
                    std::set<std::pair<std::int64_t, std::int64_t>> rowsNow, rowsWanted;
                    Statement read = db.prepare(currentSql);
                    if (!readAllRows(read, [&](const Statement& row) { rowsNow.emplace(row.int64At(0), row.int64At(1)); })) {
                        return false;
                    }
                    for (const auto& r : wanted) {
                        const auto object = objectIds.find(withoutNUL(objectOf(r)));
                        if (object == objectIds.end()) continue;
                        if (const auto file = files.resolve(r.fileFingerprint, r.fileName)) {
                            rowsWanted.emplace(object->second, *file);
                        }
                    }
                    // With (3,10) and (3,11) in the table and (3,10) and (3,12) wanted, (3,11) is
                    // deleted and (3,12) inserted, while (3,10) is not written at all.
                    for (const auto& [object, file] : rowsNow) {
                        if (!rowsWanted.contains({object, file}) && !db.write(remove, object, file)) return false;
                    }
                    for (const auto& [object, file] : rowsWanted) {
                        if (!rowsNow.contains({object, file}) && !db.write(add, object, file)) return false;
                    }
                    return true;
                }
                const auto wantedBy = byKey(wanted, keyOf);
                const auto hadBy = byKey(had, keyOf);
                for (const auto& [key, was] : hadBy) {
                    if (wantedBy.contains(key)) continue;
                    const auto object = objectIds.find(withoutNUL(objectOf(*was)));
                    const auto held = copies.find(was->fileFingerprint);
                    // Nothing to remove. If the Cairn or tag was dropped above, dropCairn or
                    // dropTag has already taken its relations with it; if no copy of the file is
                    // here, there is no row to hold one.
                    if (object == objectIds.end() || held == copies.end()) continue;
                    // The portable key does not say which copy has the relation here, so it is
                    // removed from all of them. An added relation goes to a single copy through
                    // resolve.
                    for (const auto file : held->second) {
                        if (!db.write(remove, object->second, file)) return false;
                    }
                }
                for (const auto& r : wanted) {
                    // The base already had this relation, so the snapshot did not add it. If it
                    // was removed here in the meantime, it stays removed.
                    if (hadBy.contains(keyOf(r))) continue;
                    const auto object = objectIds.find(withoutNUL(objectOf(r)));
                    if (object == objectIds.end()) continue;
                    const auto file = files.resolve(r.fileFingerprint, r.fileName);
                    if (file && !db.write(add, object->second, *file)) return false;
                }
                return true;
            };
            if (!applyRelations(
                    snapshot.memberships, before.memberships,
                    [](const auto& m) { return pairKey(withoutNUL(m.cairnGuid), m.fileFingerprint); },
                    [](const auto& m) { return m.cairnGuid; }, cairnIds, "cairn_files", "cairn_id",
                    "SELECT cf.cairn_id, cf.file_id FROM cairn_files cf JOIN cairns c ON c.id = cf.cairn_id\n"
                    "JOIN files f ON f.id = cf.file_id WHERE c.guid IS NOT NULL AND f.fingerprint IS NOT NULL") ||
                !applyRelations(
                    snapshot.fileTags, before.fileTags,
                    [](const auto& t) { return pairKey(t.fileFingerprint, withoutNUL(t.tagGuid)); },
                    [](const auto& t) { return t.tagGuid; }, tagIds, "file_tags", "tag_id",
                    "SELECT ft.tag_id, ft.file_id FROM file_tags ft JOIN tags t ON t.id = ft.tag_id\n"
                    "JOIN files f ON f.id = ft.file_id WHERE t.guid IS NOT NULL AND f.fingerprint IS NOT NULL")) {
                return false;
            }
            // A favourite's stored reference: a Cairn's row id, a file's row id,
            // a tag's name; other kinds as given.
            const auto storedRefs = [&](const PortableOrg::Favorite& f) {
                // May come back empty: the Cairn, tag or file is not here, or the kind is none of
                // the four known ones. The loops below then write nothing for that favourite.
                std::vector<std::string> refs;
                const std::string ref = withoutNUL(f.ref);
                if (f.kind == "cairn") {
                    if (const auto it = cairnIds.find(ref); it != cairnIds.end()) refs.push_back(std::to_string(it->second));
                } else if (f.kind == "file") {
                    // A file yields one reference per local copy, lowest id first. The removal
                    // loop deletes the favourites of all of them, while the insert loop uses just
                    // the front one, so an imported favourite marks a single copy.
                    if (const auto it = copies.find(f.ref); it != copies.end()) {
                        for (const auto id : it->second) refs.push_back(std::to_string(id));
                    }
                } else if (f.kind == "tag") {
                    if (const auto it = tagNames.find(ref); it != tagNames.end()) refs.push_back(it->second);
                } else if (f.kind == "folder") {
                    refs.push_back(ref);
                }
                return refs;
            };
            const auto favoriteKey = [](const auto& f) { return pairKey(f.kind, f.ref); };
            const auto wantedFavorites = byKey(snapshot.favorites, favoriteKey);
            const auto beforeFavorites = byKey(before.favorites, favoriteKey);
            for (const auto& [key, was] : beforeFavorites) {
                if (wantedFavorites.contains(key)) continue;
                for (const auto& ref : storedRefs(*was)) {
                    if (!db.write("DELETE FROM favorites WHERE kind = ?1 AND ref = ?2", withoutNUL(was->kind), ref)) {
                        return false;
                    }
                }
            }
            // storedRefs gives nothing for kinds outside these four, so the loop above cannot
            // remove them; when the snapshot replaces everything they are deleted by kind instead.
            if (!base && !db.exec("DELETE FROM favorites WHERE kind NOT IN ('cairn', 'file', 'tag', 'folder')")) {
                return false;
            }
            for (const auto& f : snapshot.favorites) {
                // Without a base, this favourite was already here when the import began. With one,
                // the snapshot did not add it, so a favourite taken away here since is not brought
                // back.
                if (beforeFavorites.contains(favoriteKey(f))) continue;
                auto refs = storedRefs(f);
                if (refs.empty()) continue;
                if (!db.write("INSERT OR IGNORE INTO favorites(kind, ref) VALUES(?1, ?2)", withoutNUL(f.kind),
                              refs.front())) {
                    return false;
                }
            }

            // ---- Display names and notes ----
            // Without a base each of the snapshot's entries goes to the copy it
            // names, as relations do, and only rows that differ are written.
            // With one, by fingerprint: `column` of the copies holding one of
            // the values the baseline had takes the snapshot's value; with no
            // such copy, the copy the snapshot names does.
            const auto writeFileTexts = [&](const char* column, const auto& wanted, const auto& had,
                                            bool clearRemoved) -> bool {
                const std::string setRow = std::string("UPDATE files SET ") + column + " = ?1 WHERE id = ?2";
                if (!base) {
                    // Reads only files with a fingerprint. A text on a file that no snapshot can
                    // name is therefore neither compared nor cleared.
                    std::unordered_map<std::int64_t, std::string> now;
                    Statement read = db.prepare(std::string("SELECT id, ") + column + " FROM files WHERE " + column +
                                                " IS NOT NULL AND " + column + " != '' AND fingerprint IS NOT NULL");
                    if (!readAllRows(read, [&](const Statement& row) { now[row.int64At(0)] = row.textAt(1); })) {
                        return false;
                    }
                    // By file id, so if two entries resolve to the same file the later one counts
                    // and the row is written at most once.
                    std::unordered_map<std::int64_t, std::string> to;
                    for (const auto& item : wanted) {
                        if (const auto file = files.resolve(item.fileFingerprint, item.fileName)) {
                            to[*file] = withoutNUL(item.text());
                        }
                    }
                    for (const auto& [file, value] : to) {
                        const auto it = now.find(file);
                        if ((it == now.end() || it->second != value) && !db.write(setRow, value, file)) return false;
                    }
                    if (!clearRemoved) return true;
                    // Clearing writes NULL. display_name allows that, but notes is a NOT NULL
                    // column, so clearRemoved may be set for display_name and not for notes.
                    for (const auto& [file, value] : now) {
                        if (!to.contains(file) && !db.write(setRow, std::optional<std::string>(), file)) return false;
                    }
                    return true;
                }
                std::unordered_map<std::string, std::vector<std::string>> hadValues;
                for (const auto& item : had) hadValues[item.fileFingerprint].push_back(withoutNUL(item.text()));
                std::unordered_map<std::string, const std::remove_cvref_t<decltype(wanted.front())>*> wantedBy;
                for (const auto& item : wanted) wantedBy[item.fileFingerprint] = &item;
                // The third parameter is the value the base had, which protects local changes: if
                // the base said "Plan" and the snapshot says "Plan B", a copy still called "Plan"
                // is changed, while a copy that was renamed to "Draft" here keeps its name.
                const std::string set = std::string("UPDATE files SET ") + column + " = ?1 WHERE fingerprint = ?2 AND " +
                                        column + " = ?3";
                for (const auto& [fingerprint, values] : hadValues) {
                    const auto want = wantedBy.find(fingerprint);
                    // The base had one value and the snapshot has the same, so there is no change
                    // to carry over and whatever the copies hold now stays.
                    if (want != wantedBy.end() && values.size() == 1 &&
                        values.front() == withoutNUL(want->second->text())) {
                        continue;
                    }
                    if (want == wantedBy.end() && !clearRemoved) continue;
                    for (const auto& value : values) {
                        const std::optional<std::string> to =
                            want != wantedBy.end() ? std::optional<std::string>(withoutNUL(want->second->text())) : std::nullopt;
                        if (!db.write(set, to, fingerprint, value)) return false;
                    }
                }
                for (const auto& [fingerprint, item] : wantedBy) {
                    // What remains are fingerprints for which the base had no text. Their text is
                    // new in the snapshot, so there is no old value to match and it goes to the
                    // one copy that resolve picks.
                    if (hadValues.contains(fingerprint)) continue;
                    const auto file = files.resolve(fingerprint, item->fileName);
                    if (file && !db.write(setRow, withoutNUL(item->text()), *file)) return false;
                }
                return true;
            };
            // A common shape for display names and notes, whose text sits in members of different
            // names. texts copies either into it through a member pointer, so writeFileTexts can
            // call text() on both.
            struct Text {
                std::string fileFingerprint;
                std::optional<std::string> fileName;
                std::string value;
                const std::string& text() const { return value; }
            };
            const auto texts = [](const auto& items, auto member) {
                std::vector<Text> out;
                for (const auto& item : items) out.push_back({item.fileFingerprint, item.fileName, item.*member});
                return out;
            };
            if (!writeFileTexts("display_name", texts(snapshot.displayNames, &PortableOrg::DisplayName::name),
                                texts(before.displayNames, &PortableOrg::DisplayName::name), true) ||
                !writeFileTexts("notes", texts(snapshot.fileNotes, &PortableOrg::FileNote::notes),
                                // A note is never taken away by a snapshot that lacks it.
                                texts(before.fileNotes, &PortableOrg::FileNote::notes), false)) {
                return false;
            }
            return true;
        });
    });
}

// ---- Index export and import ----

PortableIndex PortableFacet::exportPortableIndex() {
    return impl_->onQueue([&] {
        std::map<std::string, PortableIndex::FileIndex> entries;
        // Which copy speaks for a fingerprint: the lowest id that has chunks.
        std::unordered_map<std::string, std::int64_t> speaker;
        auto entry = [&](const std::string& fingerprint) -> PortableIndex::FileIndex& {
            auto [it, added] = entries.try_emplace(fingerprint);
            if (added) it->second.fingerprint = fingerprint;
            return it->second;
        };
        if (Statement stmt = impl_->prepare("SELECT f.fingerprint, c.ord, c.text, c.vector, f.id FROM chunks c\n"
                                            "JOIN files f ON c.file_id = f.id WHERE f.fingerprint IS NOT NULL\n"
                                            "ORDER BY c.file_id, c.id")) {
            while (stmt.stepRow()) {
                std::string fingerprint = stmt.textAt(0);
                // The rows are ordered by file id and try_emplace does not replace an entry, so
                // the first file seen for a fingerprint speaks for it. With chunks on copies 4 and
                // 9, those of 4 are exported; taking both would list the same passages twice.
                const auto [it, first] = speaker.try_emplace(fingerprint, stmt.int64At(4));
                if (it->second != stmt.int64At(4)) continue;
                entry(fingerprint).chunks.push_back({stmt.int64At(1), stmt.textAt(2), base64Encoded(stmt.blobAt(3))});
            }
        }
        if (Statement stmt = impl_->prepare("SELECT f.fingerprint, i.vector, f.id FROM image_features i\n"
                                            "JOIN files f ON i.file_id = f.id WHERE f.fingerprint IS NOT NULL\n"
                                            "ORDER BY i.file_id")) {
            while (stmt.stepRow()) {
                const auto blob = stmt.blobAt(1);
                if (blob.empty()) continue;
                const std::string fingerprint = stmt.textAt(0);
                // If a copy already spoke with its chunks, the image vector must come from that
                // same copy. A fingerprint without chunks has no speaker, and the first non-empty
                // vector in id order is taken.
                if (const auto it = speaker.find(fingerprint); it != speaker.end() && it->second != stmt.int64At(2)) continue;
                auto& file = entry(fingerprint);
                if (!file.imageVectorBase64) file.imageVectorBase64 = base64Encoded(blob);
            }
        }
        PortableIndex index;
        index.files.reserve(entries.size());
        for (auto& [fingerprint, file] : entries) index.files.push_back(std::move(file));
        index.normalize();
        return index;
    });
}

StoreStatus PortableFacet::importPortableIndex(const PortableIndex& snapshot, std::optional<std::size_t> chunkDimension) {
    return impl_->writing([&] {
        std::size_t keptOwn = 0;
        std::size_t refusedChunks = 0;
        // All or nothing: a failed insert must not leave a file without the chunks it had.
        const bool imported = impl_->transaction([&] {
            struct Target {
                std::int64_t id = 0;
                bool readHere = false;  // this machine read the file itself: its chunks are its own
            };
            std::unordered_map<std::string, Target> targets;
            // The second test decides who may overwrite chunks. A local row with mtime 0 counts as
            // not read here and can take another machine's chunks. Rows made by rebuildRemoteFiles
            // may have a non-zero mtime, but their remote_device is set, so they can take them
            // too.
            Statement rows = impl_->prepare(
                "SELECT fingerprint, id, remote_device IS NULL AND mtime != 0 FROM files\n"
                "WHERE fingerprint IS NOT NULL ORDER BY id");
            if (!readAllRows(rows, [&](const Statement& row) {
                    // The first row of a fingerprint, the one with the lowest id, is its target;
                    // further copies get nothing from the import.
                    targets.try_emplace(row.textAt(0), Target{row.int64At(1), row.boolAt(2)});
                })) {
                return false;
            }
            // Vectors of another embedder are told apart by their width: take only this index's.
            std::optional<std::size_t> chunkWidth;
            if (chunkDimension) {
                // A component takes 4 bytes in the stored blob, so a dimension of 384 means a
                // width of 1536. When the caller gives no dimension, the most common width among
                // chunks of this machine's own files is used.
                chunkWidth = *chunkDimension * 4;
            } else {
                chunkWidth = commonWidth(
                    impl_->prepare("SELECT length(c.vector) AS w FROM chunks c JOIN files f ON f.id = c.file_id\n"
                                   "WHERE f.remote_device IS NULL AND length(c.vector) > 0 GROUP BY w ORDER BY "
                                   "COUNT(*) DESC LIMIT 1"));
            }
            std::optional<std::size_t> imageWidth =
                commonWidth(impl_->prepare("SELECT length(vector) AS w FROM image_features WHERE length(vector) > 0 "
                                           "GROUP BY w ORDER BY COUNT(*) DESC LIMIT 1"));
            // width is taken by reference because it may be set here: if none is known yet, the
            // first non-empty vector decides and later ones must match it. An empty blob fits, so
            // a chunk without a vector can still bring its text; for images the caller turns empty
            // blobs away itself.
            auto fits = [](std::optional<std::size_t>& width, const Bytes& blob) {
                if (blob.empty()) return true;
                if (!width) width = blob.size();
                return blob.size() == *width;
            };

            Statement insertChunk = impl_->prepare("INSERT INTO chunks(file_id, ord, text, vector) VALUES(?,?,?,?)");
            Statement insertImage = impl_->prepare("INSERT INTO image_features(file_id, vector) VALUES(?,?)");
            if (!insertChunk || !insertImage) return false;
            for (const auto& file : snapshot.files) {
                const auto target = targets.find(file.fingerprint);
                if (target == targets.end()) continue;
                if (target->second.readHere) {
                    ++keptOwn;
                    continue;
                }
                std::vector<std::pair<const PortableIndex::Chunk*, Bytes>> chunks;
                for (const auto& chunk : file.chunks) {
                    auto blob = vectorBlobFromBase64(chunk.vectorBase64);
                    if (blob && fits(chunkWidth, *blob)) {
                        chunks.emplace_back(&chunk, std::move(*blob));
                    } else {
                        ++refusedChunks;
                    }
                }
                // Three chunks that are all refused leave the file as it was, image vector
                // included. If one of the three fits, that one replaces the whole old set.
                if (!file.chunks.empty() && chunks.empty()) continue;  // nothing here may replace what the file has
                std::optional<Bytes> image;
                if (file.imageVectorBase64) {
                    image = vectorBlobFromBase64(*file.imageVectorBase64);
                    // An image vector that is empty or of another width is dropped without holding
                    // up the chunks, and it is not counted among the refused ones.
                    if (image && (image->empty() || !fits(imageWidth, *image))) image.reset();
                }

                const std::int64_t id = target->second.id;
                // The old rows go first, so importing the same snapshot again replaces the chunks
                // instead of adding them a second time.
                if (!impl_->write("DELETE FROM chunks WHERE file_id = ?1", id) ||
                    !impl_->write("DELETE FROM image_features WHERE file_id = ?1", id)) {
                    return false;
                }
                for (const auto& [chunk, blob] : chunks) {
                    insertChunk.reset();
                    insertChunk.bindInt64(1, id);
                    insertChunk.bindInt64(2, chunk->ord);
                    insertChunk.bindText(3, chunk->text);
                    insertChunk.bindBlob(4, blob);
                    // The chunk's words are indexed under the row id it has just been given, so
                    // last_insert_rowid must be read before anything else is inserted on this
                    // connection. A failure here undoes the deletes above as well.
                    if (!impl_->stepWrite(insertChunk) ||
                        !impl_->indexChunkWordsLocked(sqlite3_last_insert_rowid(impl_->db_), chunk->text)) {
                        return false;
                    }
                }
                if (image) {
                    insertImage.reset();
                    insertImage.bindInt64(1, id);
                    insertImage.bindBlob(2, *image);
                    if (!impl_->stepWrite(insertImage)) return false;
                }
            }
            return true;
        });
        if (!imported) {
            log(kLogPrefix, "index import failed; nothing was changed");
            return false;
        }
        if (keptOwn > 0 || refusedChunks > 0) {
            log(kLogPrefix, "index import kept ", keptOwn, " files read here and refused ", refusedChunks,
                " chunks that do not fit this index");
        }
        return true;
    });
}

// Cairns without a guid are left out, so the map is complete only after ensureGuids has run.
std::map<std::string, std::int64_t> PortableFacet::cairnIdsByGuid() {
    return impl_->onQueue([&] {
        std::map<std::string, std::int64_t> ids;
        Statement rows = impl_->prepare("SELECT guid, id FROM cairns WHERE guid IS NOT NULL");
        readAllRows(rows, [&](const Statement& row) { ids.emplace(row.textAt(0), row.int64At(1)); });
        return ids;
    });
}

// ---- Catalogue and remote files ----

PortableCatalog PortableFacet::exportCatalog() {
    return impl_->onQueue([&] {
        PortableCatalog catalog;
        // NULLIF turns an empty display name into NULL, so COALESCE falls back to the file's own
        // name. Rows with a remote_device are excluded because a machine should list what it holds
        // itself: the rows rebuildRemoteFiles made from other catalogues would otherwise be passed
        // on as its own.
        if (Statement stmt = impl_->prepare(
                "SELECT fingerprint, COALESCE(NULLIF(display_name, ''), name), size, kind, modified, ctime, indexed_at\n"
                "FROM files WHERE fingerprint IS NOT NULL AND missing = 0 AND remote_device IS NULL")) {
            const auto date = [&](int column) {
                // The table stores an unknown date as 0, while the catalogue leaves it out.
                // rebuildRemoteFiles turns an absent date back into 0 on the receiving side.
                const double at = stmt.doubleAt(column);
                return at > 0 ? std::optional<double>(at) : std::nullopt;
            };
            while (stmt.stepRow()) {
                catalog.files.push_back(
                    {stmt.textAt(0), stmt.textAt(1), stmt.int64At(2), stmt.textAt(3), date(4), date(5), date(6)});
            }
        }
        catalog.normalize();
        return catalog;
    });
}

// First gathers the fingerprints that other machines list and this one neither holds nor has
// removed. Then it goes through the remote rows already here and updates, hands over or deletes
// each, and finally inserts rows for the fingerprints left over. The rows point into catalogs
// until the end, so the argument must not change during the call.
StoreStatus PortableFacet::rebuildRemoteFiles(const std::vector<RemoteCatalog>& catalogs) {
    return impl_->writing([&] {
        // All or nothing: a failed write must not leave the other machines' files half gone.
        return impl_->transaction([&] {
            IndexStore::Impl& db = *impl_;
            // This machine's own copies, lowest id first.
            std::unordered_map<std::string, std::int64_t> held;
            Statement heldRows = db.prepare(
                "SELECT fingerprint, id FROM files WHERE fingerprint IS NOT NULL AND remote_device IS NULL ORDER BY id");
            if (!readAllRows(heldRows, [&](const Statement& row) { held.try_emplace(row.textAt(0), row.int64At(1)); })) {
                return false;
            }
            // Files the person removed from Orvane here stay out.
            std::unordered_set<std::string> removed;
            // Compares the first characters exactly, whereas LIKE would ignore the case of ASCII
            // letters. substr counts characters and size() counts bytes; the two agree because the
            // prefix is plain ASCII.
            Statement ignored = db.prepare("SELECT path FROM ignored_paths WHERE substr(path, 1, ?1) = ?2");
            ignored.bindInt64(1, static_cast<std::int64_t>(kRemotePathPrefix.size()));
            ignored.bindText(2, std::string(kRemotePathPrefix));
            if (!readAllRows(ignored, [&](const Statement& row) {
                    removed.insert(row.textAt(0).substr(kRemotePathPrefix.size()));
                })) {
                return false;
            }
            struct Remote {
                const PortableCatalog::Entry* entry = nullptr;
                std::vector<std::size_t> holders;  // catalogue indexes, each once
            };
            std::unordered_map<std::string, Remote> remotes;
            for (std::size_t c = 0; c < catalogs.size(); ++c) {
                for (const auto& entry : catalogs[c].entries) {
                    if (held.contains(entry.fingerprint) || removed.contains(entry.fingerprint)) continue;
                    // The first entry met for a fingerprint supplies name, size, kind and dates,
                    // so the order of catalogs decides when machines disagree. Catalogues are
                    // walked one after the other, which is why comparing with the last holder is
                    // enough to name a machine once.
                    auto [it, added] = remotes.try_emplace(entry.fingerprint, Remote{&entry, {}});
                    // A machine listing byte-identical copies is named once.
                    if (it->second.holders.empty() || it->second.holders.back() != c) it->second.holders.push_back(c);
                }
            }
            struct Row {
                std::string name, kind, devices, icon;
                std::int64_t size = 0;
                double modified = 0, created = 0, added = 0;
            };
            // Sorting by machine name makes the text independent of the order of the catalogues,
            // so a mere reordering does not look like a change: holders Studio and Laptop give
            // "Laptop, Studio" and the icon of Laptop. holders must not be empty; the loop above
            // adds one as soon as it makes an entry.
            const auto rowOf = [&](Remote& remote) {
                std::stable_sort(remote.holders.begin(), remote.holders.end(), [&](std::size_t a, std::size_t b) {
                    return catalogs[a].name < catalogs[b].name;
                });
                Row row;
                for (const auto holder : remote.holders) {
                    if (!row.devices.empty()) row.devices += ", ";
                    row.devices += catalogs[holder].name;
                }
                const auto& e = *remote.entry;
                row.name = withoutNUL(e.name);
                row.kind = withoutNUL(e.kind);
                row.size = e.size;
                // Known dates only; an unknown one stays 0, as it always was.
                const auto known = [](std::optional<double> at) { return at && std::isfinite(*at) && *at > 0 ? *at : 0.0; };
                // The dates are pasted into the SQL as numbers further down, and SQL has no
                // literal for NaN; known has already turned such values, and infinite or negative
                // ones, into 0.
                row.modified = known(e.modified);
                row.created = known(e.created);
                row.added = known(e.added);
                row.devices = withoutNUL(row.devices);
                row.icon = withoutNUL(catalogs[remote.holders.front()].icon);
                return row;
            };

            // Rows that stay are updated where they differ, so their chunks,
            // Cairns and tags stay with them; a file this machine now holds takes
            // over the organisation its remote row had.
            std::unordered_set<std::string> kept;
            std::vector<std::pair<std::int64_t, std::string>> existing;
            Statement remoteRows = db.prepare(
                "SELECT id, fingerprint FROM files WHERE remote_device IS NOT NULL ORDER BY id");
            if (!readAllRows(remoteRows, [&](const Statement& row) { existing.emplace_back(row.int64At(0), row.textAt(1)); })) {
                return false;
            }
            for (const auto& [id, fingerprint] : existing) {
                const auto remote = remotes.find(fingerprint);
                // The insert into kept succeeds once per fingerprint, so the row with the lowest
                // id stays and a second remote row of the same file falls through to the deletes.
                // The last loop uses kept to see which files need no new row.
                if (remote != remotes.end() && kept.insert(fingerprint).second) {
                    const Row row = rowOf(remote->second);
                    // The dates as literals: the statement helper binds whole numbers only.
                    const std::string modified = sqlDouble(row.modified), created = sqlDouble(row.created),
                                      added = sqlDouble(row.added);
                    // A row that already agrees matches no WHERE condition and is not written. IS
                    // NOT also catches NULL, which remote_icon holds in rows older than that
                    // column; with != such a row would not get its icon.
                    if (!db.write("UPDATE files SET name = ?1, size = ?2, kind = ?3, remote_device = ?4, remote_icon = ?5,\n"
                                  "modified = " + modified + ", mtime = " + modified + ", ctime = " + created +
                                      ", indexed_at = " + added +
                                      "\nWHERE id = ?6 AND (name != ?1 OR size != ?2 OR kind IS NOT ?3 OR "
                                      "remote_device != ?4 OR remote_icon IS NOT ?5 OR modified != " + modified +
                                      " OR ctime != " + created + " OR indexed_at != " + added + ")",
                                  row.name, row.size, row.kind, row.devices, row.icon, id)) {
                        return false;
                    }
                    continue;
                }
                if (const auto own = held.find(fingerprint); own != held.end()) {
                    const std::int64_t to = own->second;
                    // The organisation has to be copied before the remote row goes, since the
                    // deletes below would take it along. OR IGNORE covers a Cairn or tag that both
                    // rows have, and a display name the local row already carries is kept.
                    if (!db.write("INSERT OR IGNORE INTO cairn_files(cairn_id, file_id) "
                                  "SELECT cairn_id, ?2 FROM cairn_files WHERE file_id = ?1", id, to) ||
                        !db.write("INSERT OR IGNORE INTO file_tags(file_id, tag_id) "
                                  "SELECT ?2, tag_id FROM file_tags WHERE file_id = ?1", id, to) ||
                        !db.write("UPDATE files SET display_name = (SELECT display_name FROM files WHERE id = ?1)\n"
                                  "WHERE id = ?2 AND display_name IS NULL", id, to) ||
                        !db.write("UPDATE OR IGNORE favorites SET ref = ?2 WHERE kind = 'file' AND ref = ?1",
                                  std::to_string(id), std::to_string(to))) {
                        return false;
                    }
                }
                // Rows that reach this point are ones no catalogue lists any longer, ones whose
                // file was removed from the library here, surplus rows of a fingerprint, and ones
                // just handed over to a local file.
                for (const char* table : {"chunks", "image_features", "cairn_files", "file_tags"}) {
                    if (!db.write(std::string("DELETE FROM ") + table + " WHERE file_id = ?1", id)) return false;
                }
                // Also removes a favourite that UPDATE OR IGNORE left in place because the local
                // file was one already.
                if (!db.write("DELETE FROM favorites WHERE kind = 'file' AND ref = ?1", std::to_string(id)) ||
                    !db.write("DELETE FROM files WHERE id = ?1", id)) {
                    return false;
                }
            }
            for (auto& [fingerprint, remote] : remotes) {
                if (kept.contains(fingerprint)) continue;
                const Row row = rowOf(remote);
                // The path is built from the prefix and the fingerprint, which gives a file the
                // same path at every rebuild and lets ignored_paths name it. missing is set to 1,
                // as there is no file behind the row on this machine. Dates are literals here too,
                // so the numbered parameters skip them.
                if (!db.write(
                        "INSERT OR IGNORE INTO files(folder_id, path, name, mtime, modified, size, ctime, kind, "
                        "indexed_at, missing, fingerprint, remote_device, remote_icon)\nVALUES(0, ?1, ?2, " +
                            sqlDouble(row.modified) + ", " + sqlDouble(row.modified) + ", ?3, " +
                            sqlDouble(row.created) + ", ?4, " + sqlDouble(row.added) + ", 1, ?5, ?6, ?7)",
                        withoutNUL(std::string(kRemotePathPrefix) + fingerprint), row.name, row.size, row.kind,
                        withoutNUL(fingerprint), row.devices, row.icon)) {
                    return false;
                }
            }
            return true;
        });
    });
}

}  // namespace orvane
