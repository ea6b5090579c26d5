// Undoing and redoing one organising step by the rows it changed, so that a
// later change by anything else is left as it is.

#include "store/organization_snapshot.h"

#include "store/index_store_org_history.h"
#include "store/store_internal.h"

#include <algorithm>
#include <map>
#include <set>

namespace orvane {

namespace {

using Snapshot = IndexStore::OrgSnapshot;

// The rows of `a` that `b` does not hold identically; `key` names a row.
template <class Row, class Key>
std::vector<Row> rowsNotIn(const std::vector<Row>& a, const std::vector<Row>& b, Key key) {
    // Rows are found by key but compared whole, so a row that kept its key and changed comes out
    // too: {1: x, 2: y} against {1: x, 2: z} gives {2: y}. The map points into `b` instead of
    // copying its rows.
    std::map<decltype(key(a.front())), const Row*> byKey;
    for (const Row& row : b) byKey[key(row)] = &row;
    std::vector<Row> out;
    for (const Row& row : a) {
        auto it = byKey.find(key(row));
        if (it == byKey.end() || !(*it->second == row)) out.push_back(row);
    }
    return out;
}

// For rows that are nothing but their own key, such as the links: a pair is either held or not, so
// there is no changed form to compare.
template <class Row>
std::vector<Row> pairsNotIn(const std::vector<Row>& a, const std::vector<Row>& b) {
    std::set<Row> in(b.begin(), b.end());
    std::vector<Row> out;
    for (const Row& row : a) {
        if (!in.count(row)) out.push_back(row);
    }
    return out;
}

// The rows `a` has to itself, in its own version. A file renamed between the two has its old name
// on one side and its new one on the other. Only two complete snapshots give a complete side.
Snapshot oneSide(const Snapshot& a, const Snapshot& b) {
    Snapshot out;
    out.cairns = rowsNotIn(a.cairns, b.cairns, [](const auto& r) { return r.id; });
    out.cairnFiles = pairsNotIn(a.cairnFiles, b.cairnFiles);
    out.tags = rowsNotIn(a.tags, b.tags, [](const auto& r) { return r.id; });
    out.fileTags = pairsNotIn(a.fileTags, b.fileTags);
    out.smartFolders = rowsNotIn(a.smartFolders, b.smartFolders, [](const auto& r) { return r.id; });
    out.favorites = pairsNotIn(a.favorites, b.favorites);
    out.displayNames = rowsNotIn(a.displayNames, b.displayNames, [](const auto& r) { return r.first; });
    out.fileNotes = rowsNotIn(a.fileNotes, b.fileNotes, [](const auto& r) { return r.first; });
    out.complete = a.complete && b.complete;
    return out;
}

// Keys of `from` that `to` does not name.
template <class Row, class Key>
auto keysLeaving(const std::vector<Row>& from, const std::vector<Row>& to, Key key) {
    // A row that changed but kept its key is not leaving; it is rewritten in place. From tags {1,
    // 2} to {2 renamed}, only 1 leaves.
    std::set<decltype(key(from.front()))> staying;
    for (const Row& row : to) staying.insert(key(row));
    std::vector<decltype(key(from.front()))> out;
    for (const Row& row : from) {
        if (!staying.count(key(row))) out.push_back(key(row));
    }
    return out;
}

}  // namespace

// The first half holds what `from` has alone or in another version, the second the same for `to`.
// Given to applyOrgChange() in this order they lead from `from` to `to`; swapped, they lead back.
std::pair<Snapshot, Snapshot> Snapshot::difference(const Snapshot& from, const Snapshot& to) {
    return {oneSide(from, to), oneSide(to, from)};
}

// An estimate: row sizes plus text lengths, without the vectors' spare capacity.
std::size_t Snapshot::byteSize() const {
    std::size_t bytes = sizeof(Snapshot);
    for (const auto& c : cairns) {
        bytes += sizeof(c) + c.name.size() + c.notes.size() + c.linkedPath.value_or("").size() +
                 (c.linkedBookmark ? c.linkedBookmark->size() : 0) + c.sourcePath.value_or("").size();
    }
    bytes += (cairnFiles.size() + fileTags.size()) * sizeof(std::pair<std::int64_t, std::int64_t>);
    for (const auto& t : tags) bytes += sizeof(t) + t.name.size() + t.color.value_or("").size();
    for (const auto& s : smartFolders) bytes += sizeof(s) + s.name.size() + s.criteria.size();
    for (const auto& [kind, ref] : favorites) bytes += 2 * sizeof(std::string) + kind.size() + ref.size();
    for (const auto& [id, text] : displayNames) bytes += sizeof(id) + sizeof(text) + text.size();
    for (const auto& [id, text] : fileNotes) bytes += sizeof(id) + sizeof(text) + text.size();
    return bytes;
}

// Works on the two halves of difference(), so a row that neither half names is left alone. All the
// writes run in one transaction, and the first one to fail ends the chain with false.
StoreStatus HistoryFacet::applyOrgChange(const OrgSnapshot& from, const OrgSnapshot& to) {
    // A row that could not be read looks just like one that is gone, and the step would delete it.
    if (!from.complete || !to.complete) return StoreStatus::failed();
    return impl_->writing([&] {
        return impl_->transaction([&] {
            // Every value is bound: the rows are the user's text.
            auto each = [&](const std::string& sql, const auto& rows, auto bind) {
                return impl_->writeEach(sql, rows, bind);
            };
            using Text = std::pair<std::int64_t, std::string>;
            auto bindId = [](Statement& s, std::int64_t id) { s.bindInt64(1, id); };
            auto byId = [](const auto& r) { return r.id; };
            auto byFile = [](const Text& r) { return r.first; };

            // What leaves goes first, so that a name freed by one row can be taken by another.
            const bool removed =
                each("DELETE FROM cairn_files WHERE cairn_id = ?1 AND file_id = ?2",
                     pairsNotIn(from.cairnFiles, to.cairnFiles), bindIdPair) &&
                each("DELETE FROM file_tags WHERE file_id = ?1 AND tag_id = ?2", pairsNotIn(from.fileTags, to.fileTags),
                     bindIdPair) &&
                each("DELETE FROM favorites WHERE kind = ?1 AND ref = ?2", pairsNotIn(from.favorites, to.favorites),
                     bindTextPair) &&
                each("DELETE FROM cairns WHERE id = ?1", keysLeaving(from.cairns, to.cairns, byId), bindId) &&
                each("DELETE FROM tags WHERE id = ?1", keysLeaving(from.tags, to.tags, byId), bindId) &&
                each("DELETE FROM smart_folders WHERE id = ?1", keysLeaving(from.smartFolders, to.smartFolders, byId),
                     bindId) &&
                each("UPDATE files SET display_name = NULL WHERE id = ?1",
                     keysLeaving(from.displayNames, to.displayNames, byFile), bindId) &&
                each("UPDATE files SET notes = '' WHERE id = ?1", keysLeaving(from.fileNotes, to.fileNotes, byFile),
                     bindId);
            // Nothing is written back unless every removal ran. Removing a display name sets NULL
            // and removing a note sets the empty string, the values snapshotOrg() takes to mean
            // none.
            if (!removed) return false;

            // A tag renamed by the step may clash with one renamed back: clear the
            // names of the rows being written first.
            if (!each("UPDATE tags SET name = '\x01' || id WHERE id = ?1", to.tags,
                      [](Statement& s, const OrgSnapshot::TagRow& r) { s.bindInt64(1, r.id); })) {
                return false;
            }
            // The ten marks must match kCairnRowColumns, in the order bindCairnRow binds them.
            const std::string cairnUpsert = "INSERT OR REPLACE INTO cairns(" + std::string(kCairnRowColumns) +
                                            ") VALUES(?,?,?,?,?,?,?,?,?,?)";
            // Cairns and tags go in before the links that name them. ON CONFLICT(id) settles a
            // clash on the id alone, which is why the tag names were cleared above: two tags
            // swapping names would otherwise clash at the first one written. OR IGNORE accepts a
            // link that something else has added since, and an UPDATE for a file that is gone
            // changes no row.
            return each(cairnUpsert, to.cairns, bindCairnRow) &&
                   each("INSERT INTO tags(id, name, color, guid) VALUES(?,?,?,?) ON CONFLICT(id) DO UPDATE SET "
                        "name = excluded.name, color = excluded.color, guid = excluded.guid", to.tags,
                        bindTagRow) &&
                   each("INSERT INTO smart_folders(id, name, criteria, guid) VALUES(?,?,?,?) ON CONFLICT(id) DO UPDATE "
                        "SET name = excluded.name, criteria = excluded.criteria, guid = excluded.guid",
                        to.smartFolders,
                        bindSmartRow) &&
                   each("INSERT OR IGNORE INTO cairn_files(cairn_id, file_id) VALUES(?,?)",
                        pairsNotIn(to.cairnFiles, from.cairnFiles), bindIdPair) &&
                   each("INSERT OR IGNORE INTO file_tags(file_id, tag_id) VALUES(?,?)",
                        pairsNotIn(to.fileTags, from.fileTags), bindIdPair) &&
                   each("INSERT OR IGNORE INTO favorites(kind, ref) VALUES(?,?)", pairsNotIn(to.favorites, from.favorites),
                        bindTextPair) &&
                   each("UPDATE files SET display_name = ?2 WHERE id = ?1", to.displayNames,
                        bindIdText) &&
                   each("UPDATE files SET notes = ?2 WHERE id = ?1", to.fileNotes, bindIdText);
        });
    });
}

// Goes through the same onQueue() as snapshotOrg(), so the whole body takes its turn on the
// store's queue as one task.
void IndexStore::runExclusively(const std::function<void()>& body) {
    impl_->onQueue([&] { body(); });
}

}  // namespace orvane
