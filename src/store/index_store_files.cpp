// File rows: the one write that stores a file with its chunks, the reads that
// find files, per-file flags and bookmarks, and moving a row to a new path.

#include "store/index_store_files.h"
#include "store/index_status.h"
#include "store/store_internal.h"

#include "store/vector_blob.h"
#include "store/word_index.h"

#include <algorithm>
#include <string_view>
#include <unordered_set>

namespace orvane {

namespace {

FileMeta fileMetaAt(const Statement& stmt) {
    return FileMeta{stmt.int64At(0), stmt.textAt(1), stmt.doubleAt(2), stmt.int64At(3), stmt.doubleAt(4)};
}

}  // namespace

FilesFacet IndexStore::filesFacet() { return FilesFacet(*impl_); }

std::optional<StoredFile> FilesFacet::replaceFile(std::int64_t folderId, const std::string& path,
                                                              const std::string& name, double mtime,
                                                              std::int64_t size, double ctime,
                                                              const std::string& kind, const std::string& content,
                                                              const std::vector<ChunkInput>& chunks) {
    return impl_->onQueue([&]() -> std::optional<StoredFile> {
        // Without an open transaction a later failure could not be undone.
        if (!impl_->beginWrite()) return std::nullopt;
        auto stored =
            impl_->replaceFileLocked(folderId, path, name, mtime, size, ctime, kind, content, chunks, Impl::RowState{});
        if (!stored) {
            impl_->rollback();
            return std::nullopt;
        }
        if (!impl_->commitOrRollback()) return std::nullopt;
        return stored;
    });
}

std::vector<std::optional<StoredFile>> FilesFacet::replaceFiles(const std::vector<FileWrite>& files,
                                                                const ChunkWords& given) {
    std::vector<std::optional<StoredFile>> results(files.size());
    if (files.empty()) return results;
    // Made before the writer's turn, so that it only hands them to the index.
    const ChunkWords made = given.size() == files.size() ? ChunkWords{} : wordsOfChunks(files);
    const ChunkWords& words = made.empty() ? given : made;
    // Also before the writer's turn: which files' chunks hold every word of their text.
    const std::vector<bool> holdEveryWord = chunksHoldEveryWordOf(files, words);
    return impl_->onQueue([&] {
        auto step = [&](const char* sql, auto bind) {
            Statement stmt = impl_->cached(sql);
            if (!stmt) return false;
            bind(stmt);
            return impl_->stepWrite(stmt);
        };
        // One file's writes; absent when one of them was refused.
        auto writeFile = [&](std::size_t i) -> std::optional<StoredFile> {
            const FileWrite& file = files[i];
            const std::vector<std::string>& fileWords = words[i];
            if (file.listedOnly) {
                Statement listed = impl_->cached("SELECT 1 FROM files WHERE path = ?1");
                if (!listed) return std::nullopt;
                listed.bindText(1, file.path);
                if (!listed.stepRow()) return StoredFile{.unlisted = true};
            }
            const Impl::RowState state{.skipReason = file.skipReason ? &*file.skipReason : nullptr,
                                 .checkedAt = file.checkedAt.value_or(0),
                                 .fingerprint = file.fingerprint ? &*file.fingerprint : nullptr,
                                 .bookmark = file.bookmark ? &*file.bookmark : nullptr,
                                 .hidden = file.hidden,
                                 .modified = file.modified,
                                 .chunksHoldEveryWord = holdEveryWord[i] &&
                                                        fileWords.size() == file.chunks.size()};
            auto stored = impl_->replaceFileLocked(file.folderId, file.path, file.name, file.mtime, file.size,
                                                   file.ctime, file.kind, file.content, file.chunks, state, &fileWords);
            bool written = stored.has_value();
            if (written && file.imageFeature) {
                written = step("INSERT OR REPLACE INTO image_features(file_id, vector) VALUES(?1, ?2)", [&](Statement& s) {
                    s.bindInt64(1, stored->fileId);
                    s.bindBlob(2, vectorBlob(*file.imageFeature));
                });
            }
            if (written && file.forgetIgnored) {
                written = step("DELETE FROM ignored_paths WHERE path = ?1", [&](Statement& s) { s.bindText(1, file.path); });
            }
            if (!written) return std::nullopt;
            // The file's text does not depend on its presence row: a refused
            // one waits for a later fingerprint, as a write of its own would.
            if (file.fingerprint) {
                impl_->recordSelfPresenceLocked(*file.fingerprint, file.volumeUUID, file.volumeName,
                                                file.volumeRemovable, file.presenceTime);
            }
            return stored;
        };
        // Each file is all or nothing. A savepoint per file would copy every
        // page it touched that a file before it had written (the tables' last
        // leaves, the indexes' paths) to undo it alone, and that cost more than
        // the writes; so the files are written without one, and a refusal
        // undoes the transaction, which is written again without the refused
        // file. The files after one refused for want of space are not tried:
        // the ones before it are kept (unless SQLite undid the whole
        // transaction, as it does when a single-row insert runs out of room),
        // and diskFull() still says why.
        //
        // The words of every file go into the word index after all the rows:
        // each statement that may need undoing on its own makes the index
        // write out the words it holds so far, which for every file's rows
        // cost more than the words themselves.
        std::vector<bool> refused(files.size(), false);
        std::size_t tried = files.size();
        bool refusedForSpace = false;
        for (;;) {
            std::fill(results.begin(), results.end(), std::nullopt);
            // One commit for the lot: the index's pages are written once, not once per file.
            if (!impl_->beginWrite()) return results;
            std::optional<std::size_t> refusal;
            for (std::size_t i = 0; i < tried && !refusal; ++i) {
                if (refused[i]) continue;
                if (auto stored = writeFile(i); stored && !sqlite3_get_autocommit(impl_->db_)) {
                    results[i] = std::move(stored);
                } else {
                    refusal = i;
                }
            }
            // A file written again later in the call has lost these chunks.
            std::vector<bool> rewritten(files.size(), false);
            std::unordered_set<std::string_view> later;
            for (std::size_t i = tried; i-- > 0 && !refusal;) {
                if (results[i]) rewritten[i] = !later.insert(files[i].path).second;
            }
            for (std::size_t i = 0; i < tried && !refusal; ++i) {
                if (!results[i] || rewritten[i]) continue;
                const auto& chunkIds = results[i]->chunkIds;
                const auto& chunkWords = words[i];
                for (std::size_t k = 0; k < chunkIds.size() && k < chunkWords.size(); ++k) {
                    if (!impl_->insertChunkWordsLocked(chunkIds[k], chunkWords[k])) {
                        refusal = i;
                        break;
                    }
                }
            }
            if (refusal) {
                // Some failures (a full disk among them) may end the whole
                // transaction at once: then nothing of this call was stored.
                if (sqlite3_get_autocommit(impl_->db_)) {
                    std::fill(results.begin(), results.end(), std::nullopt);
                    return results;
                }
                refused[*refusal] = true;
                if (impl_->diskFull_.load()) {
                    refusedForSpace = true;
                    tried = *refusal + 1;
                }
                impl_->rollback();
                continue;
            }
            if (!impl_->commitOrRollback()) std::fill(results.begin(), results.end(), std::nullopt);
            if (refusedForSpace) impl_->diskFull_.store(true);
            return results;
        }
    });
}

std::optional<StoredFile> IndexStore::Impl::replaceFileLocked(std::int64_t folderId, const std::string& path,
                                                                    const std::string& name, double mtime,
                                                                    std::int64_t size, double ctime,
                                                                    const std::string& kind, const std::string& content,
                                                                    const std::vector<ChunkInput>& chunks,
                                                                    const RowState& state,
                                                                    const std::vector<std::string>* words) {
    // Inside the caller's transaction, which undoes everything on a failure.
    auto fail = []() -> std::optional<StoredFile> { return std::nullopt; };

    // What the user gave the old row survives the re-read.
    std::optional<std::int64_t> oldId;
    std::optional<Bytes> bookmark;
    std::optional<std::string> displayName;
    bool hidden = false;
    std::string notes;
    double modified = state.modified > 0 ? state.modified : mtime;
    if (Statement lookup =
            cached("SELECT id, bookmark, display_name, hidden, notes, modified FROM files WHERE path = ?")) {
        lookup.bindText(1, path);
        if (lookup.stepRow()) {
            oldId = lookup.int64At(0);
            bookmark = lookup.optionalBlobAt(1);
            displayName = lookup.optionalTextAt(2);
            hidden = lookup.boolAt(3);
            notes = lookup.textAt(4);
            // A write that only marks the file for reading keeps the date it showed.
            if (modified <= 0) modified = lookup.doubleAt(5);
        }
    }
    if (oldId) {
        for (const char* sql : {"DELETE FROM chunks WHERE file_id = ?1", "DELETE FROM image_features WHERE file_id = ?1",
                                "DELETE FROM files WHERE id = ?1"}) {
            Statement erase = cached(sql);
            if (!erase) return fail();
            erase.bindInt64(1, *oldId);
            if (!stepWrite(erase)) return fail();
        }
    }

    // One insert carries what the user gave the old row and what this write
    // sets: each statement after it would rewrite the row, text and all.
    Statement insert = cached(
        "INSERT INTO files(id, folder_id, path, name, mtime, size, ctime, kind, content, indexed_at,\n"
        "    display_name, hidden, notes, bookmark, skip_reason, last_checked, fingerprint, modified)\n"
        "VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18)");
    if (!insert) return fail();
    // A new row (no id bound) takes the next id.
    if (oldId) insert.bindInt64(1, *oldId); else insert.bindNull(1);
    insert.bindInt64(2, folderId);
    insert.bindText(3, path);
    insert.bindText(4, name);
    insert.bindDouble(5, mtime);
    insert.bindInt64(6, size);
    insert.bindDouble(7, ctime);
    insert.bindText(8, kind);
    insert.bindTextInPlace(9, content);
    insert.bindDouble(10, currentTime());
    insert.bindOptionalText(11, displayName);
    insert.bindBool(12, hidden || state.hidden);
    insert.bindText(13, notes);
    if (const Bytes* kept = state.bookmark ? state.bookmark : bookmark ? &*bookmark : nullptr) {
        insert.bindBlob(14, *kept);
    } else {
        insert.bindNull(14);
    }
    insert.bindOptionalText(15, state.skipReason);
    insert.bindDouble(16, state.checkedAt);
    insert.bindOptionalText(17, state.fingerprint);
    insert.bindDouble(18, modified);
    if (!stepWrite(insert)) return fail();
    insert.finalize();
    const std::int64_t fileId = oldId ? *oldId : sqlite3_last_insert_rowid(db_);
    if (!content.empty() && !state.chunksHoldEveryWord && !listWordsNotKnownHeldLocked(fileId)) return fail();

    StoredFile stored{fileId, {}};
    if (!chunks.empty()) {
        Statement chunkInsert = cached("INSERT INTO chunks(file_id, ord, text, vector, locator) VALUES(?,?,?,?,?)");
        if (!chunkInsert) return fail();
        stored.chunkIds.reserve(chunks.size());
        for (std::size_t ord = 0; ord < chunks.size(); ++ord) {
            const auto& chunk = chunks[ord];
            chunkInsert.reset();
            chunkInsert.bindInt64(1, fileId);
            chunkInsert.bindInt(2, static_cast<int>(ord));
            chunkInsert.bindTextInPlace(3, chunk.text);
            chunkInsert.bindVector(4, chunk.vector);
            if (chunk.locator) chunkInsert.bindInt(5, *chunk.locator); else chunkInsert.bindNull(5);
            if (!stepWrite(chunkInsert)) return fail();
            stored.chunkIds.push_back(sqlite3_last_insert_rowid(db_));
            // Given words are the caller's to write.
            if (!words && !indexChunkWordsLocked(stored.chunkIds.back(), chunk.text)) return fail();
        }
    }
    return stored;
}

std::map<std::string, FileMeta> FilesFacet::files(std::int64_t folderId) {
    return impl_->onQueue([&] {
        std::map<std::string, FileMeta> result;
        Statement stmt = impl_->prepare("SELECT id, path, mtime, size, ctime FROM files WHERE folder_id = ?");
        if (!stmt) return result;
        stmt.bindInt64(1, folderId);
        while (stmt.stepRow()) {
            FileMeta meta = fileMetaAt(stmt);
            result.emplace(meta.path, std::move(meta));
        }
        return result;
    });
}

std::vector<FileMeta> FilesFacet::looseFiles() {
    return impl_->onQueue([&] {
        std::vector<FileMeta> result;
        Statement stmt = impl_->prepare("SELECT id, path, mtime, size, ctime FROM files WHERE folder_id = 0");
        while (stmt && stmt.stepRow()) result.push_back(fileMetaAt(stmt));
        return result;
    });
}

std::vector<std::pair<std::int64_t, std::string>> FilesFacet::looseFilesWithoutBookmark() {
    return impl_->onQueue([&] {
        std::vector<std::pair<std::int64_t, std::string>> result;
        Statement stmt = impl_->prepare(
            "SELECT id, path FROM files WHERE folder_id = 0 AND (bookmark IS NULL OR length(bookmark) = 0)");
        while (stmt && stmt.stepRow()) {
            if (auto path = stmt.optionalTextAt(1)) result.emplace_back(stmt.int64At(0), std::move(*path));
        }
        return result;
    });
}

std::set<std::string> FilesFacet::looseFileDirectories() {
    return impl_->onQueue([&] {
        std::set<std::string> result;
        Statement stmt = impl_->prepare(
            "SELECT DISTINCT substr(path, 1, length(path) - length(name) - 1)\n"
            "FROM files WHERE folder_id = 0");
        while (stmt && stmt.stepRow()) {
            if (auto folder = stmt.optionalTextAt(0); folder && !folder->empty()) result.insert(std::move(*folder));
        }
        return result;
    });
}

std::optional<std::int64_t> IndexStore::Impl::fileIdLocked(const std::string& path) {
    Statement stmt = prepare("SELECT id FROM files WHERE path = ?1");
    if (!stmt) return std::nullopt;
    stmt.bindText(1, path);
    if (!stmt.stepRow()) return std::nullopt;
    return stmt.int64At(0);
}

std::optional<std::int64_t> FilesFacet::fileId(const std::string& path) {
    return impl_->onQueue([&] { return impl_->fileIdLocked(path); });
}

std::set<std::string> FilesFacet::allFilePaths() {
    return impl_->onQueue([&] {
        std::set<std::string> result;
        Statement stmt = impl_->prepare("SELECT path FROM files");
        while (stmt && stmt.stepRow()) result.insert(stmt.textAt(0));
        return result;
    });
}

std::vector<std::string> FilesFacet::allFileDirectories() {
    return impl_->onQueue([&] {
        std::set<std::string> folders;
        Statement stmt = impl_->prepare(
            "SELECT DISTINCT f.path FROM files f\n"
            "JOIN folders fo ON fo.id = f.folder_id AND fo.removed = 0");
        while (stmt && stmt.stepRow()) {
            folders.insert(std::filesystem::path(stmt.textAt(0)).parent_path().string());
        }
        return std::vector<std::string>(folders.begin(), folders.end());
    });
}

std::vector<std::string> FilesFacet::paths(const std::vector<std::int64_t>& fileIds) {
    return impl_->onQueue([&] {
        std::vector<std::string> result;
        for (std::size_t start = 0; start < fileIds.size(); start += kMaxIdsPerStatement) {
            const std::size_t count = std::min(kMaxIdsPerStatement, fileIds.size() - start);
            const std::span<const std::int64_t> batch(fileIds.data() + start, count);
            Statement stmt = impl_->prepare("SELECT path FROM files WHERE id IN (" + joinedIds(batch) + ")");
            while (stmt && stmt.stepRow()) {
                if (auto path = stmt.optionalTextAt(0)) result.push_back(std::move(*path));
            }
        }
        return result;
    });
}

std::optional<std::string> FilesFacet::content(std::int64_t fileId) {
    return impl_->onQueue([&]() -> std::optional<std::string> {
        Statement stmt = impl_->prepare("SELECT content FROM files WHERE id = " + std::to_string(fileId));
        if (!stmt || !stmt.stepRow()) return std::nullopt;
        std::string text = stmt.textAt(0);
        if (text.empty()) return std::nullopt;
        return text;
    });
}

ExtractionState FilesFacet::extractionState(std::int64_t fileId) {
    return impl_->onQueue([&] {
        ExtractionState state;
        Statement stmt = impl_->prepare("SELECT length(content), skip_reason FROM files WHERE id = ?1");
        if (!stmt) return state;
        stmt.bindInt64(1, fileId);
        if (!stmt.stepRow()) return state;
        state.contentLength = stmt.intAt(0);
        if (auto reason = stmt.optionalTextAt(1); reason && !reason->empty()) state.skipReason = std::move(reason);
        return state;
    });
}

std::optional<std::string> FilesFacet::partialReading(std::int64_t fileId) {
    return impl_->onQueue([&]() -> std::optional<std::string> {
        Statement stmt = impl_->prepare(
            "SELECT (SELECT MAX(locator) FROM chunks WHERE file_id = ?1) FROM files\n"
            "WHERE id = ?1 AND skip_reason = 'truncated'");
        if (!stmt) return std::nullopt;
        stmt.bindInt64(1, fileId);
        if (!stmt.stepRow()) return std::nullopt;
        return partialReadingText(stmt.optionalIntAt(0));
    });
}

std::set<std::int64_t> FilesFacet::hiddenFileIds() {
    return impl_->onQueue([&] {
        return asIdSet(int64Column(impl_->prepare("SELECT id FROM files WHERE hidden = 1")));
    });
}

std::set<std::int64_t> FilesFacet::fileIdsSkippedFor(const std::string& reason) {
    return impl_->onQueue([&] {
        Statement stmt = impl_->prepare("SELECT id FROM files WHERE skip_reason = ?1");
        if (stmt) stmt.bindText(1, reason);
        return asIdSet(int64Column(std::move(stmt)));
    });
}

namespace {
// "UPDATE files SET <column> = v WHERE id = ? AND <column> != v": writes nothing
// when the flag already has the value, so the change count says whether it changed.
std::string flagUpdate(std::string_view column, bool value) {
    const std::string v = value ? "1" : "0";
    return "UPDATE files SET " + std::string(column) + " = " + v + " WHERE id = ?1 AND " + std::string(column) +
           " != " + v;
}
}  // namespace

bool FilesFacet::setFileMissing(std::int64_t fileId, bool missing) {
    return impl_->onQueue([&] {
        Statement stmt = impl_->prepare(flagUpdate("missing", missing));
        if (!stmt) return false;
        stmt.bindInt64(1, fileId);
        return impl_->stepWrite(stmt) && impl_->changesLocked() > 0;
    });
}

bool FilesFacet::setFileHidden(std::int64_t fileId, bool hidden) {
    return impl_->onQueue([&] {
        Statement stmt = impl_->prepare(flagUpdate("hidden", hidden));
        if (!stmt) return false;
        stmt.bindInt64(1, fileId);
        return impl_->stepWrite(stmt) && impl_->changesLocked() > 0;
    });
}

StoreStatus FilesFacet::setFileVolume(std::int64_t fileId, const std::optional<std::string>& uuid,
                               const std::optional<std::string>& name, bool removable) {
    return impl_->writing([&] {
        Statement stmt = impl_->prepare(
            "UPDATE files SET volume_uuid = ?1, volume_name = ?2, volume_removable = ?3\n"
            "WHERE id = ?4 AND (volume_uuid IS NOT ?1 OR volume_name IS NOT ?2 OR volume_removable IS NOT ?3)");
        if (!stmt) return false;
        stmt.bindOptionalText(1, uuid);
        stmt.bindOptionalText(2, name);
        stmt.bindBool(3, removable);
        stmt.bindInt64(4, fileId);
        return impl_->stepWrite(stmt);
    });
}

StoreStatus FilesFacet::setFileBookmark(std::int64_t fileId, const Bytes& bookmark) {
    return impl_->writing([&] {
        Statement stmt = impl_->prepare("UPDATE files SET bookmark = ? WHERE id = ?");
        if (!stmt) return false;
        stmt.bindBlob(1, bookmark);
        stmt.bindInt64(2, fileId);
        return impl_->stepWrite(stmt);
    });
}

std::optional<Bytes> FilesFacet::fileBookmark(std::int64_t fileId) {
    return impl_->onQueue([&] {
        Statement stmt = impl_->prepare("SELECT bookmark FROM files WHERE id = ?");
        if (stmt) stmt.bindInt64(1, fileId);
        return firstBlob(std::move(stmt));
    });
}

bool FilesFacet::moveFile(std::int64_t fileId, std::int64_t newFolderId, const std::string& newPath,
                          const std::string& newName) {
    return impl_->onQueue([&] {
        // One transaction, so the row at the new path is not lost when the move itself fails.
        bool changed = false;
        const bool moved = impl_->transaction([&] {
            // The row the file replaces goes for good, with everything keyed by it.
            if (auto other = impl_->fileIdLocked(newPath);
                other && *other != fileId && !impl_->deleteFilesLocked(std::to_string(*other), true)) {
                return false;
            }
            Statement stmt =
                impl_->prepare("UPDATE files SET folder_id = ?1,\n    path = ?2, name = ?3\nWHERE id = ?4");
            if (!stmt) return false;
            stmt.bindInt64(1, newFolderId);
            stmt.bindText(2, newPath);
            stmt.bindText(3, newName);
            stmt.bindInt64(4, fileId);
            if (!impl_->stepWrite(stmt)) return false;
            changed = impl_->changesLocked() > 0;
            return true;
        });
        return moved && changed;
    });
}

}  // namespace orvane
