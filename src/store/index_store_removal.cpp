// Removing a file from the library and putting it back: the backup of its rows,
// the deletion, and the restore that undo and the Trash's put-back use.

#include "store/index_store_files.h"
#include "store/store_internal.h"

#include "store/vector_blob.h"

namespace orvane {

// Takes a file's rows out of the database and can put them back from a snapshot held in memory.
// fileBackup has to run before deleteFile, since it reads the rows that the deletion removes;
// restoreFile later writes them again from that FileBackup. Deletion and restore each run inside
// one transaction, so a failed step does not leave half a file behind. deleteFilesLocked opens no
// transaction itself and splices idQuery into IN (...), so the query may be a single id such as 42
// or a subselect giving many.
bool IndexStore::Impl::deleteFilesLocked(const std::string& idQuery, bool withSummaries) {
    const std::string in = " IN (" + idQuery + ")";
    // The && chain stops at the first failing DELETE and leaves the undoing to the caller's
    // transaction. The favorites step has to precede the one on files, because it looks the ids up
    // there. Its ref column is text, hence the CAST: file 42 is matched as '42'.
    return exec("DELETE FROM chunks WHERE file_id" + in) && exec("DELETE FROM image_features WHERE file_id" + in) &&
           exec("DELETE FROM file_tags WHERE file_id" + in) && exec("DELETE FROM cairn_files WHERE file_id" + in) &&
           (!withSummaries || exec("DELETE FROM file_summaries WHERE file_id" + in)) &&
           exec("DELETE FROM favorites WHERE kind = 'file' AND ref IN (SELECT CAST(id AS TEXT) FROM files WHERE id" +
                in + ")") &&
           exec("DELETE FROM files WHERE id" + in);
}

// Gives nothing when the row does not exist or a read fails. A file without tags, Cairns, chunks
// or an image feature is still a full backup, with those lists left empty.
std::optional<FileBackup> FilesFacet::fileBackup(std::int64_t id) {
    return impl_->onQueue([&]() -> std::optional<FileBackup> {
        // The columns are read by position below, 0 for folder_id up to 18 for remote_icon, so a
        // new column belongs at the end or every later index shifts.
        Statement row = impl_->prepare(
            "SELECT folder_id, path, name, mtime, size, ctime, kind, content,\n"
            "       indexed_at, bookmark, missing, display_name, notes, modified, last_checked, fingerprint, skip_reason,\n"
            "       remote_device, remote_icon\n"
            "FROM files WHERE id = ?");
        if (!row) return std::nullopt;
        row.bindInt64(1, id);
        if (!row.stepRow()) return std::nullopt;
        FileBackup b;
        b.id = id;
        b.folderId = row.int64At(0);
        b.path = row.textAt(1);
        b.name = row.textAt(2);
        b.mtime = row.doubleAt(3);
        b.size = row.int64At(4);
        b.ctime = row.doubleAt(5);
        b.kind = row.textAt(6);
        b.content = row.textAt(7);
        b.indexedAt = row.doubleAt(8);
        // The nullable columns are read as optionals so that NULL stays distinct from an empty
        // value and restoreFile can write NULL again.
        b.bookmark = row.optionalBlobAt(9);
        b.missing = row.boolAt(10);
        b.displayName = row.optionalTextAt(11);
        b.notes = row.textAt(12);
        b.modified = row.doubleAt(13);
        b.lastChecked = row.doubleAt(14);
        b.fingerprint = row.optionalTextAt(15);
        b.skipReason = row.optionalTextAt(16);
        b.remoteDevice = row.optionalTextAt(17);
        b.remoteIcon = row.optionalTextAt(18);
        row.finalize();

        // A backup that silently lacks tags, memberships or chunks would bring
        // the file back poorer than it went; better to have none.
        const std::string fileId = std::to_string(id);
        Statement tags = impl_->prepare(
            "SELECT t.name FROM tags t\nJOIN file_tags ft ON ft.tag_id = t.id\nWHERE ft.file_id = " + fileId);
        Statement cairns = impl_->prepare("SELECT cairn_id FROM cairn_files WHERE file_id = " + fileId);
        // The order matters: ord itself is not kept in the backup, and restoreFile numbers the
        // chunks by their place in the list. Stored ords 0, 2, 5 would come back as 0, 1, 2.
        Statement chunks =
            impl_->prepare("SELECT text, vector, locator FROM chunks WHERE file_id = " + fileId + " ORDER BY ord");
        // file_id is the primary key of image_features, so at most one row arrives. Without one
        // the vector stays empty, which restoreFile takes as nothing to write.
        Statement feature = impl_->prepare("SELECT vector FROM image_features WHERE file_id = " + fileId);
        const bool complete =
            readAllRows(tags, [&](const Statement& s) { b.tags.push_back(s.textAt(0)); }) &&
            readAllRows(cairns, [&](const Statement& s) { b.cairnIds.push_back(s.int64At(0)); }) &&
            readAllRows(chunks, [&](const Statement& s) {
                b.chunks.push_back({s.textAt(0), floatsFromBlob(s.blobAt(1)), s.optionalIntAt(2)});
            }) &&
            readAllRows(feature, [&](const Statement& s) { b.imageFeature = floatsFromBlob(s.blobAt(0)); });
        if (!complete) return std::nullopt;
        return b;
    });
}

// Deleting an id that has no row succeeds and changes nothing. The summary can stay under the id
// because files.id is AUTOINCREMENT: SQLite does not hand the number to a later file by itself.
StoreStatus FilesFacet::deleteFile(std::int64_t id) {
    return impl_->writing([&] {
        // The summary stays: a restore gives the file its old id back, and with it the summary.
        return impl_->transaction([&] { return impl_->deleteFilesLocked(std::to_string(id), false); });
    });
}

// On success returns the id the file now has and, for each chunk, its new row id with its vector.
// Chunk ids are not preserved, so ids noted before the deletion no longer apply.
std::optional<RestoredFile> FilesFacet::restoreFile(const FileBackup& backup) {
    return impl_->onQueue([&]() -> std::optional<RestoredFile> {
        RestoredFile restored;
        const bool done = impl_->transaction([&] {
            // Another file at the path means the user imported it again: refuse
            // rather than overwrite it. A row with the old id gets a new id.
            bool reuseId = true;
            // At most two rows can match, one by id and one by path. Take a backup with id 7 at
            // /a.txt: no match reuses 7; row 7 at /b.txt leads to a new id; row 9 at /a.txt
            // refuses. If row 7 still sits at /a.txt, the insert below breaks the UNIQUE path and
            // the restore fails as well.
            Statement check = impl_->prepare("SELECT id FROM files WHERE id = ? OR path = ?");
            if (!check) return false;
            check.bindInt64(1, backup.id);
            check.bindText(2, backup.path);
            bool otherFileAtPath = false;
            if (!readAllRows(check, [&](const Statement& row) {
                    if (row.int64At(0) != backup.id) otherFileAtPath = true;
                    reuseId = false;
                }) ||
                otherFileAtPath) {
                return false;
            }
            check.finalize();

            // The id column and its placeholder appear together or not at all. The other columns
            // must keep the order of the bind calls below, since the placeholders are matched by
            // position alone.
            Statement insert = impl_->prepare(
                std::string("INSERT INTO files(") + (reuseId ? "id, " : "") +
                "folder_id, path, name, mtime, size, ctime,\n                  kind, content, indexed_at, bookmark, "
                "missing, display_name, notes, modified, last_checked, fingerprint, skip_reason, remote_device, remote_icon)\nVALUES(" +
                (reuseId ? "?, " : "") + "?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)");
            if (!insert) return false;
            // A running number, because the optional id shifts the rest: folder_id is parameter 2
            // when the id is reused and 1 when it is not.
            int column = 1;
            if (reuseId) insert.bindInt64(column++, backup.id);
            insert.bindInt64(column++, backup.folderId);
            insert.bindText(column++, backup.path);
            insert.bindText(column++, backup.name);
            insert.bindDouble(column++, backup.mtime);
            insert.bindInt64(column++, backup.size);
            insert.bindDouble(column++, backup.ctime);
            insert.bindText(column++, backup.kind);
            insert.bindText(column++, backup.content);
            insert.bindDouble(column++, backup.indexedAt);
            if (backup.bookmark) insert.bindBlob(column++, *backup.bookmark); else insert.bindNull(column++);
            insert.bindBool(column++, backup.missing);
            insert.bindOptionalText(column++, backup.displayName);
            insert.bindText(column++, backup.notes);
            insert.bindDouble(column++, backup.modified);
            insert.bindDouble(column++, backup.lastChecked);
            insert.bindOptionalText(column++, backup.fingerprint);
            insert.bindOptionalText(column++, backup.skipReason);
            insert.bindOptionalText(column++, backup.remoteDevice);
            insert.bindOptionalText(column++, backup.remoteIcon);
            if (!impl_->stepWrite(insert)) return false;
            insert.finalize();
            // The row id has to be read before the inserts that follow, because each successful
            // insert on this connection can replace it. The tag, Cairn, feature and chunk rows
            // below all hang on this value.
            restored.fileId = reuseId ? backup.id : sqlite3_last_insert_rowid(impl_->db_);
            if (!backup.content.empty() && !impl_->listWordsNotKnownHeldLocked(restored.fileId)) return false;
            const std::string fileId = std::to_string(restored.fileId);

            for (const auto& tag : backup.tags) {
                // A tag deleted meanwhile comes back by name, without colour or guid.
                const std::string name = sqlLiteral(tag);
                // An existing tag keeps its row and colour, since OR IGNORE skips the duplicate
                // name. The second statement then finds the tag's id by name, whether the row is
                // old or was just added.
                if (!impl_->exec("INSERT OR IGNORE INTO tags(name) VALUES(" + name + ")") ||
                    !impl_->exec("INSERT OR IGNORE INTO file_tags(file_id, tag_id)\nSELECT " + fileId +
                                 ", id FROM tags WHERE name = " + name)) {
                    return false;
                }
            }
            // Selecting the row from cairns is what drops a vanished membership: no match inserts
            // no row, and the statement still succeeds.
            for (auto cairnId : backup.cairnIds) {
                // A Cairn deleted meanwhile is not recreated; that membership is dropped.
                if (!impl_->exec("INSERT OR IGNORE INTO cairn_files(cairn_id, file_id)\nSELECT id, " + fileId +
                                 " FROM cairns WHERE id = " + std::to_string(cairnId))) {
                    return false;
                }
            }
            if (!backup.imageFeature.empty()) {
                // file_id is the key here, so a feature row left under a reused id is replaced
                // instead of failing the restore.
                Statement feature =
                    impl_->prepare("INSERT OR REPLACE INTO image_features(file_id, vector) VALUES(?, ?)");
                if (!feature) return false;
                feature.bindInt64(1, restored.fileId);
                feature.bindBlob(2, vectorBlob(backup.imageFeature));
                if (!impl_->stepWrite(feature)) return false;
            }
            // Ends the transaction body successfully for a file without chunks. A step that such
            // files need too must go above this line.
            if (backup.chunks.empty()) return true;
            Statement chunk = impl_->prepare("INSERT INTO chunks(file_id, ord, text, vector, locator) VALUES(?,?,?,?,?)");
            if (!chunk) return false;
            restored.chunks.reserve(backup.chunks.size());
            for (std::size_t ord = 0; ord < backup.chunks.size(); ++ord) {
                // SQLite refuses new bindings on a statement that has been stepped until it is
                // reset, so the one prepared insert is reset before each chunk.
                chunk.reset();
                chunk.bindInt64(1, restored.fileId);
                chunk.bindInt(2, static_cast<int>(ord));
                chunk.bindText(3, backup.chunks[ord].text);
                chunk.bindBlob(4, vectorBlob(backup.chunks[ord].vector));
                // The NULL must be bound explicitly, because a reset keeps the old bindings: a
                // chunk without a locator would otherwise inherit that of the chunk before it.
                if (const auto locator = backup.chunks[ord].locator) chunk.bindInt(5, *locator); else chunk.bindNull(5);
                if (!impl_->stepWrite(chunk)) return false;
                // Taken before the words are indexed, as an insert made there could change the
                // last row id.
                const std::int64_t chunkId = sqlite3_last_insert_rowid(impl_->db_);
                if (!impl_->indexChunkWordsLocked(chunkId, backup.chunks[ord].text)) return false;
                restored.chunks.emplace_back(chunkId, backup.chunks[ord].vector);
            }
            return true;
        });
        // The result may be partly filled when a later step failed, so it is dropped here and the
        // caller never sees ids of rows that were undone.
        if (!done) return std::nullopt;
        return restored;
    });
}

}  // namespace orvane
