// The store's side of the portable snapshots: guids, organisation export and
// import, index export and import, the file catalogue and the rows of files
// held only by other machines.

#include "store/index_store_portable.h"
#include "store/store_internal.h"

#include "base/log.h"
#include "store/vector_blob.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <set>
#include <unordered_map>
#include <unordered_set>

namespace orvane {

std::string withoutNUL(std::string text) {
    text.erase(std::remove(text.begin(), text.end(), '\0'), text.end());
    return text;
}

namespace {

constexpr std::string_view kRemotePathPrefix = "orvane-remote:/";
constexpr std::string_view kLogPrefix = "Orvane: ";

std::optional<std::string> optionalWithoutNUL(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    return withoutNUL(*text);
}

// Local files by fingerprint, for finding the file a relation of a snapshot means.
class FileResolver {
public:
    void add(const std::string& fingerprint, std::int64_t id, const std::string& name) {
        auto& ids = all_[fingerprint];
        ids.push_back(id);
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
        for (const auto id : ids) {
            if (used.insert(id).second) return id;
        }
        return ids.front();
    }

private:
    std::unordered_map<std::string, std::vector<std::int64_t>> all_;
    std::unordered_map<std::string, std::int64_t> byName_;
    std::unordered_map<std::string, std::set<std::int64_t>> used_;
};

// What an organisation import must give back because the snapshot cannot carry it.
struct LocalOnlyOrganisation {
    struct CairnLink {
        std::optional<std::string> linkedPath;
        std::optional<Bytes> linkedBookmark;
        std::optional<std::string> sourcePath;
    };
    std::map<std::string, CairnLink> cairnLinks;                        // by Cairn guid
    std::vector<std::pair<std::string, std::int64_t>> memberships;      // Cairn guid, file id
    std::vector<std::pair<std::string, std::int64_t>> fileTags;         // tag guid, file id
};

// The most common byte length of non-empty vectors in a query's first column.
std::optional<std::size_t> commonWidth(Statement stmt) {
    if (!stmt || !stmt.stepRow() || stmt.isNull(0)) return std::nullopt;
    const auto width = stmt.int64At(0);
    if (width <= 0) return std::nullopt;
    return static_cast<std::size_t>(width);
}

}  // namespace

// ---- Guids ----

PortableFacet IndexStore::portable() { return PortableFacet(*impl_); }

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

PortableOrg PortableFacet::exportPortableOrg() {
    return impl_->onQueue([&] {
        PortableOrg org;
        if (Statement stmt =
                impl_->prepare("SELECT c.guid, c.name, p.guid, c.position, c.color, c.notes\n"
                               "FROM cairns c LEFT JOIN cairns p ON p.id = c.parent_id WHERE c.guid IS NOT NULL")) {
            while (stmt.stepRow()) {
                org.cairns.push_back({stmt.textAt(0), stmt.textAt(1), stmt.optionalTextAt(2), stmt.int64At(3),
                                      stmt.optionalTextAt(4), stmt.textAt(5)});
            }
        }
        if (Statement stmt = impl_->prepare("SELECT guid, name, color FROM tags WHERE guid IS NOT NULL")) {
            while (stmt.stepRow()) org.tags.push_back({stmt.textAt(0), stmt.textAt(1), stmt.optionalTextAt(2)});
        }
        if (Statement stmt = impl_->prepare("SELECT guid, name, criteria FROM smart_folders WHERE guid IS NOT NULL")) {
            while (stmt.stepRow()) org.smartFolders.push_back({stmt.textAt(0), stmt.textAt(1), stmt.textAt(2)});
        }
        if (Statement stmt = impl_->prepare("SELECT c.guid, f.fingerprint, f.name FROM cairn_files cf\n"
                                            "JOIN cairns c ON c.id = cf.cairn_id JOIN files f ON f.id = cf.file_id\n"
                                            "WHERE c.guid IS NOT NULL AND f.fingerprint IS NOT NULL")) {
            while (stmt.stepRow()) org.memberships.push_back({stmt.textAt(0), stmt.textAt(1), stmt.textAt(2)});
        }
        if (Statement stmt = impl_->prepare("SELECT f.fingerprint, t.guid, f.name FROM file_tags ft\n"
                                            "JOIN files f ON f.id = ft.file_id JOIN tags t ON t.id = ft.tag_id\n"
                                            "WHERE f.fingerprint IS NOT NULL AND t.guid IS NOT NULL")) {
            while (stmt.stepRow()) org.fileTags.push_back({stmt.textAt(0), stmt.textAt(1), stmt.textAt(2)});
        }
        // Cairns and files are stored by row id in decimal, tags by name; a
        // favourite whose object is gone (or has no portable identity) stays home.
        if (Statement stmt =
                impl_->prepare("SELECT fa.kind, CASE fa.kind\n"
                               "  WHEN 'cairn' THEN (SELECT guid FROM cairns WHERE id = CAST(fa.ref AS INTEGER))\n"
                               "  WHEN 'file' THEN (SELECT fingerprint FROM files WHERE id = CAST(fa.ref AS INTEGER))\n"
                               "  WHEN 'tag' THEN (SELECT guid FROM tags WHERE name = fa.ref)\n"
                               "  ELSE fa.ref END\n"
                               "FROM favorites fa ORDER BY fa.id")) {
            while (stmt.stepRow()) {
                if (!stmt.isNull(1)) org.favorites.push_back({stmt.textAt(0), stmt.textAt(1)});
            }
        }
        if (Statement stmt =
                impl_->prepare("SELECT fingerprint, display_name, name FROM files WHERE display_name IS NOT NULL "
                               "AND fingerprint IS NOT NULL")) {
            while (stmt.stepRow()) org.displayNames.push_back({stmt.textAt(0), stmt.textAt(1), stmt.textAt(2)});
        }
        if (Statement stmt = impl_->prepare(
                "SELECT fingerprint, notes, name FROM files WHERE notes != '' AND fingerprint IS NOT NULL")) {
            while (stmt.stepRow()) org.fileNotes.push_back({stmt.textAt(0), stmt.textAt(1), stmt.textAt(2)});
        }
        org.normalize();
        return org;
    });
}

// ---- Organisation import ----

bool PortableFacet::writeCairnParentsLocked(const std::vector<PortableOrg::Cairn>& cairns,
                                            const std::unordered_map<std::string, std::int64_t>& cairnIds) {
    // The rows made for the snapshot's Cairns; a repeated guid names the row made last.
    std::vector<std::int64_t> rows;
    std::unordered_map<std::int64_t, std::size_t> nodeOf;
    for (const auto& c : cairns) {
        const auto it = cairnIds.find(withoutNUL(c.guid));
        if (it != cairnIds.end() && nodeOf.emplace(it->second, rows.size()).second) rows.push_back(it->second);
    }
    // A link that would close a loop is not made, so that Cairn stays at the top
    // level: each Cairn still without a parent is the top of its tree, and the
    // link closes a loop exactly when the parent is already in that tree.
    std::vector<std::size_t> tree(rows.size());
    for (std::size_t i = 0; i < tree.size(); ++i) tree[i] = i;
    const auto top = [&](std::size_t i) {
        while (tree[i] != i) i = tree[i] = tree[tree[i]];
        return i;
    };
    std::vector<std::optional<std::size_t>> parents(rows.size());
    for (const auto& c : cairns) {
        if (!c.parentGuid) continue;
        const auto self = cairnIds.find(withoutNUL(c.guid));
        const auto parent = cairnIds.find(withoutNUL(*c.parentGuid));
        if (self == cairnIds.end() || parent == cairnIds.end()) continue;
        const std::size_t child = nodeOf.at(self->second);
        const std::size_t under = nodeOf.at(parent->second);
        if (parents[child]) continue;
        if (top(child) == top(under)) {
            log(kLogPrefix, "imported Cairn ", self->second, " would be its own ancestor; kept at the top level");
            continue;
        }
        parents[child] = under;
        tree[top(child)] = top(under);
    }
    const CairnNesting::Placement placement = CairnNesting::place(parents);
    if (placement.movedUp > 0) {
        log(kLogPrefix, "imported Cairns nested ", placement.deepest, " levels deep; ", placement.movedUp,
            " below level ", kMaxCairnDepth, " were placed on that level");
    }
    Statement update = impl_->prepare("UPDATE cairns SET parent_id = ?1 WHERE id = ?2");
    if (!update) return false;
    for (const std::size_t i : placement.order) {
        if (!placement.parent[i]) continue;
        update.reset();
        update.bindInt64(1, rows[*placement.parent[i]]);
        update.bindInt64(2, rows[i]);
        if (!impl_->stepWrite(update)) return false;
    }
    return true;
}


StoreStatus PortableFacet::importPortableOrg(const PortableOrg& snapshot) {
    return impl_->writing([&] {
        // All or nothing: the first failed read or write undoes the deletions before it.
        return impl_->transaction([&] {
            // What the snapshot cannot carry, read before the tables are emptied.
            LocalOnlyOrganisation kept;
            Statement links = impl_->prepare(
                "SELECT guid, linked_path, linked_bookmark, source_path FROM cairns\n"
                "WHERE guid IS NOT NULL AND (linked_path IS NOT NULL OR linked_bookmark IS NOT NULL "
                "OR source_path IS NOT NULL)");
            Statement memberships = impl_->prepare(
                "SELECT c.guid, cf.file_id FROM cairn_files cf\n"
                "JOIN cairns c ON c.id = cf.cairn_id JOIN files f ON f.id = cf.file_id\n"
                "WHERE f.fingerprint IS NULL AND c.guid IS NOT NULL");
            Statement fileTags = impl_->prepare(
                "SELECT t.guid, ft.file_id FROM file_tags ft\n"
                "JOIN tags t ON t.id = ft.tag_id JOIN files f ON f.id = ft.file_id\n"
                "WHERE f.fingerprint IS NULL AND t.guid IS NOT NULL");
            if (!readAllRows(links, [&](const Statement& row) {
                    kept.cairnLinks[row.textAt(0)] = {row.optionalTextAt(1), row.optionalBlobAt(2), row.optionalTextAt(3)};
                }) ||
                !readAllRows(memberships, [&](const Statement& row) { kept.memberships.emplace_back(row.textAt(0), row.int64At(1)); }) ||
                !readAllRows(fileTags, [&](const Statement& row) { kept.fileTags.emplace_back(row.textAt(0), row.int64At(1)); })) {
                return false;
            }

            for (const char* sql : {"DELETE FROM cairn_files", "DELETE FROM cairns", "DELETE FROM file_tags",
                                    "DELETE FROM tags", "DELETE FROM smart_folders", "DELETE FROM favorites",
                                    // Display names of files without a fingerprint cannot be in any snapshot.
                                    "UPDATE files SET display_name = NULL WHERE fingerprint IS NOT NULL"}) {
                if (!impl_->exec(sql)) return false;
            }

            FileResolver files;
            Statement fingerprints =
                impl_->prepare("SELECT fingerprint, id, name FROM files WHERE fingerprint IS NOT NULL ORDER BY id");
            if (!readAllRows(fingerprints, [&](const Statement& row) { files.add(row.textAt(0), row.int64At(1), row.textAt(2)); })) {
                return false;
            }

            // Text is stored as its literal form always was: without NUL characters.
            std::unordered_map<std::string, std::int64_t> cairnIds;
            for (const auto& c : snapshot.cairns) {
                if (!impl_->write("INSERT INTO cairns(name, position, color, notes, guid) VALUES(?1, ?2, ?3, ?4, ?5)",
                                  withoutNUL(c.name), c.position, optionalWithoutNUL(c.color), withoutNUL(c.notes),
                                  withoutNUL(c.guid))) {
                    return false;
                }
                cairnIds[withoutNUL(c.guid)] = sqlite3_last_insert_rowid(impl_->db_);
            }
            for (const auto& [guid, link] : kept.cairnLinks) {
                const auto it = cairnIds.find(guid);
                if (it == cairnIds.end()) continue;
                if (!impl_->write(
                        "UPDATE cairns SET linked_path = ?1, linked_bookmark = ?2, source_path = ?3 WHERE id = ?4",
                        link.linkedPath, link.linkedBookmark, link.sourcePath, it->second)) {
                    return false;
                }
            }

            if (!writeCairnParentsLocked(snapshot.cairns, cairnIds)) return false;

            std::unordered_map<std::string, std::int64_t> tagIds;
            std::unordered_map<std::string, std::string> tagNames;
            for (const auto& t : snapshot.tags) {
                const std::string guid = withoutNUL(t.guid);
                const std::string name = withoutNUL(t.name);
                // Tag names are unique: a second tag of the same name becomes the
                // tag of that name (inserted by this import), never another one.
                Statement same = impl_->prepare("SELECT id FROM tags WHERE name = ?1");
                if (!same) return false;
                same.bindText(1, name);
                const int found = same.step();
                std::int64_t id = 0;
                if (found == SQLITE_ROW) {
                    id = same.int64At(0);
                } else if (found != SQLITE_DONE) {
                    return false;
                } else if (impl_->write("INSERT INTO tags(name, color, guid) VALUES(?1, ?2, ?3)", name,
                                        optionalWithoutNUL(t.color), guid)) {
                    id = sqlite3_last_insert_rowid(impl_->db_);
                } else {
                    return false;
                }
                tagIds[guid] = id;
                tagNames[guid] = name;
            }
            for (const auto& f : snapshot.smartFolders) {
                if (!impl_->write("INSERT INTO smart_folders(name, criteria, guid) VALUES(?1, ?2, ?3)",
                                  withoutNUL(f.name), withoutNUL(f.criteria), withoutNUL(f.guid))) {
                    return false;
                }
            }

            for (const auto& m : snapshot.memberships) {
                const auto cairn = cairnIds.find(withoutNUL(m.cairnGuid));
                if (cairn == cairnIds.end()) continue;
                const auto file = files.resolve(m.fileFingerprint, m.fileName);
                if (file && !impl_->write("INSERT OR IGNORE INTO cairn_files(cairn_id, file_id) VALUES(?1, ?2)",
                                          cairn->second, *file)) {
                    return false;
                }
            }
            for (const auto& ft : snapshot.fileTags) {
                const auto file = files.resolve(ft.fileFingerprint, ft.fileName);
                const auto tag = tagIds.find(withoutNUL(ft.tagGuid));
                if (!file || tag == tagIds.end()) continue;
                if (!impl_->write("INSERT OR IGNORE INTO file_tags(file_id, tag_id) VALUES(?1, ?2)", *file,
                                  tag->second))
                    return false;
            }
            for (const auto& f : snapshot.favorites) {
                std::optional<std::string> ref;
                if (f.kind == "cairn") {
                    if (const auto it = cairnIds.find(withoutNUL(f.ref)); it != cairnIds.end()) ref = std::to_string(it->second);
                } else if (f.kind == "file") {
                    if (const auto id = files.first(f.ref)) ref = std::to_string(*id);
                } else if (f.kind == "tag") {
                    if (const auto it = tagNames.find(withoutNUL(f.ref)); it != tagNames.end()) ref = it->second;
                } else if (f.kind == "folder") {
                    ref = f.ref;
                }
                if (ref && !impl_->write("INSERT OR IGNORE INTO favorites(kind, ref) VALUES(?1, ?2)",
                                         withoutNUL(f.kind), withoutNUL(*ref))) {
                    return false;
                }
            }
            for (const auto& d : snapshot.displayNames) {
                const auto file = files.resolve(d.fileFingerprint, d.fileName);
                if (file &&
                    !impl_->write("UPDATE files SET display_name = ?1 WHERE id = ?2", withoutNUL(d.name), *file))
                    return false;
            }
            for (const auto& n : snapshot.fileNotes) {
                const auto file = files.resolve(n.fileFingerprint, n.fileName);
                if (file && !impl_->write("UPDATE files SET notes = ?1 WHERE id = ?2", withoutNUL(n.notes), *file))
                    return false;
            }

            // Relations of files without a fingerprint go back to the objects that
            // still exist under their guid.
            for (const auto& [guid, fileId] : kept.memberships) {
                const auto it = cairnIds.find(guid);
                if (it != cairnIds.end() &&
                    !impl_->write("INSERT OR IGNORE INTO cairn_files(cairn_id, file_id) VALUES(?1, ?2)", it->second,
                                  fileId)) {
                    return false;
                }
            }
            for (const auto& [guid, fileId] : kept.fileTags) {
                const auto it = tagIds.find(guid);
                if (it != tagIds.end() &&
                    !impl_->write("INSERT OR IGNORE INTO file_tags(file_id, tag_id) VALUES(?1, ?2)", fileId,
                                  it->second)) {
                    return false;
                }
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
            Statement rows = impl_->prepare(
                "SELECT fingerprint, id, remote_device IS NULL AND mtime != 0 FROM files\n"
                "WHERE fingerprint IS NOT NULL ORDER BY id");
            if (!readAllRows(rows, [&](const Statement& row) {
                    targets.try_emplace(row.textAt(0), Target{row.int64At(1), row.boolAt(2)});
                })) {
                return false;
            }
            // Vectors of another embedder are told apart by their width: take only this index's.
            std::optional<std::size_t> chunkWidth;
            if (chunkDimension) {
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
                if (!file.chunks.empty() && chunks.empty()) continue;  // nothing here may replace what the file has
                std::optional<Bytes> image;
                if (file.imageVectorBase64) {
                    image = vectorBlobFromBase64(*file.imageVectorBase64);
                    if (image && (image->empty() || !fits(imageWidth, *image))) image.reset();
                }

                const std::int64_t id = target->second.id;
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

// ---- Catalogue and remote files ----

PortableCatalog PortableFacet::exportCatalog() {
    return impl_->onQueue([&] {
        PortableCatalog catalog;
        if (Statement stmt =
                impl_->prepare("SELECT fingerprint, COALESCE(NULLIF(display_name, ''), name), size, kind\n"
                               "FROM files WHERE fingerprint IS NOT NULL AND missing = 0 AND remote_device IS NULL")) {
            while (stmt.stepRow()) {
                catalog.files.push_back({stmt.textAt(0), stmt.textAt(1), stmt.int64At(2), stmt.textAt(3)});
            }
        }
        catalog.normalize();
        return catalog;
    });
}

StoreStatus PortableFacet::rebuildRemoteFiles(const std::vector<RemoteCatalog>& catalogs) {
    return impl_->writing([&] {
        // All or nothing: a failed insert must not leave the other machines' files half gone.
        return impl_->transaction([&] {
            for (const char* table : {"chunks", "image_features", "cairn_files", "file_tags"}) {
                if (!impl_->exec(std::string("DELETE FROM ") + table +
                                 " WHERE file_id IN (SELECT id FROM files WHERE remote_device IS NOT NULL)")) {
                    return false;
                }
            }
            if (!impl_->exec("DELETE FROM files WHERE remote_device IS NOT NULL")) return false;

            std::unordered_set<std::string> held;
            Statement heldRows =
                impl_->prepare("SELECT fingerprint FROM files WHERE fingerprint IS NOT NULL AND remote_device IS NULL");
            if (!readAllRows(heldRows, [&](const Statement& row) { held.insert(row.textAt(0)); })) return false;
            struct Remote {
                const PortableCatalog::Entry* entry = nullptr;
                std::vector<std::size_t> holders;  // catalogue indexes, each once
            };
            std::unordered_map<std::string, Remote> remotes;
            for (std::size_t c = 0; c < catalogs.size(); ++c) {
                for (const auto& entry : catalogs[c].entries) {
                    if (held.contains(entry.fingerprint)) continue;
                    auto [it, added] = remotes.try_emplace(entry.fingerprint, Remote{&entry, {}});
                    // A machine listing byte-identical copies is named once.
                    if (it->second.holders.empty() || it->second.holders.back() != c) it->second.holders.push_back(c);
                }
            }
            for (auto& [fingerprint, remote] : remotes) {
                std::stable_sort(remote.holders.begin(), remote.holders.end(), [&](std::size_t a, std::size_t b) {
                    return catalogs[a].name < catalogs[b].name;
                });
                std::string devices;
                for (const auto holder : remote.holders) {
                    if (!devices.empty()) devices += ", ";
                    devices += catalogs[holder].name;
                }
                const auto& e = *remote.entry;
                if (!impl_->write(
                        "INSERT OR IGNORE INTO files(folder_id, path, name, mtime, size, ctime, kind, indexed_at, "
                        "missing, "
                        "fingerprint, remote_device, remote_icon)\nVALUES(0, ?1, ?2, 0, ?3, 0, ?4, 0, 1, ?5, ?6, ?7)",
                        withoutNUL(std::string(kRemotePathPrefix) + fingerprint), withoutNUL(e.name), e.size,
                        withoutNUL(e.kind), withoutNUL(fingerprint), withoutNUL(devices),
                        withoutNUL(catalogs[remote.holders.front()].icon))) {
                    return false;
                }
            }
            return true;
        });
    });
}

}  // namespace orvane
