#pragma once
// The store's file rows: storing a file with its chunks, listing and finding
// files, their flags, bookmarks and volumes, moving a row, and removing a file
// with the undo record that restores it. Reached as IndexStore::filesFacet();
// runs on the store's queue like every other store call.

#include "store/file_backup.h"
#include "store/file_rows.h"
#include "store/index_store.h"
#include "store/store_status.h"

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace orvane {

// A handle: it holds no state of its own and must not outlive the store that made it.
class FilesFacet {
public:
    // ---- File rows ----
    // Stores a file with its chunks in one transaction. An existing path keeps its
    // id, bookmark, display name, hidden flag and notes; its chunks and image
    // feature are replaced and its other columns reset. Absent when anything
    // failed, and then nothing changed.
    std::optional<StoredFile> replaceFile(std::int64_t folderId, const std::string& path, const std::string& name,
                                          double mtime, std::int64_t size, double ctime, const std::string& kind,
                                          const std::string& content, const std::vector<ChunkInput>& chunks);

    // Stores several files in one transaction, each all or nothing: a file whose
    // write fails keeps its old row untouched and the others are still stored.
    // A file with a fingerprint is recorded present on this machine as
    // recordSelfPresence records it. One result per file, in order, absent where
    // that file was not stored (all absent when the transaction could not be
    // begun or committed).
    // `words`, when it holds one list per file, is wordsOfChunks(files), made
    // beforehand; otherwise the call makes them.
    using ChunkWords = std::vector<std::vector<std::string>>;
    std::vector<std::optional<StoredFile>> replaceFiles(const std::vector<FileWrite>& files,
                                                        const ChunkWords& words = {});
    // The words the word index keeps of each chunk of `files`, file by file,
    // made on a few threads: a caller that makes them while the store is busy
    // with its last write spares the next one that work.
    static ChunkWords wordsOfChunks(const std::vector<FileWrite>& files);

    std::map<std::string, FileMeta> files(std::int64_t folderId);  // keyed by path
    std::vector<FileMeta> looseFiles();
    std::vector<std::pair<std::int64_t, std::string>> looseFilesWithoutBookmark();
    // Parent folders of loose files; the root folder is left out.
    std::set<std::string> looseFileDirectories();
    std::optional<std::int64_t> fileId(const std::string& path);
    std::set<std::string> allFilePaths();
    // Distinct parent folders of files under a folder row that is not removed.
    std::vector<std::string> allFileDirectories();
    // Paths of the given ids that have rows, queried in batches.
    std::vector<std::string> paths(const std::vector<std::int64_t>& fileIds);
    // Absent for an unknown id and for empty content.
    std::optional<std::string> content(std::int64_t fileId);
    ExtractionState extractionState(std::int64_t fileId);
    // For a file whose text was cut at the reader's limit, how much of it is
    // searchable (partialReadingText); absent for every other file.
    std::optional<std::string> partialReading(std::int64_t fileId);
    std::set<std::int64_t> hiddenFileIds();
    // The files whose row says why they were last passed by (skip_reason) is `reason`.
    std::set<std::int64_t> fileIdsSkippedFor(const std::string& reason);

    // The two flag setters return true only when the row changed.
    bool setFileMissing(std::int64_t fileId, bool missing);
    bool setFileHidden(std::int64_t fileId, bool hidden);
    StoreStatus setFileVolume(std::int64_t fileId, const std::optional<std::string>& uuid,
                       const std::optional<std::string>& name, bool removable);
    StoreStatus setFileBookmark(std::int64_t fileId, const Bytes& bookmark);
    std::optional<Bytes> fileBookmark(std::int64_t fileId);  // absent for none or empty

    // Records the checks in order, each as setFileMissing, then for a present file
    // setFileHidden and setFileVolume, would record it, in one store call and one
    // transaction; one result per check. When the transaction fails, each check is
    // recorded on its own, so the results are those of the single calls.
    std::vector<FileCheckChanges> recordFileChecks(const std::vector<FileCheck>& checks);

    // Gives a file a new folder, path and name. Another row already at the new
    // path is deleted with everything keyed by it. True when the row changed.
    bool moveFile(std::int64_t fileId, std::int64_t newFolderId, const std::string& newPath,
                  const std::string& newName);

    // ---- File removal and restore ----
    // Absent for an unknown id.
    std::optional<FileBackup> fileBackup(std::int64_t id);
    // Deletes the file with its chunks, image feature, tag links, memberships and
    // favourite in one transaction; its summary stays for a restore.
    StoreStatus deleteFile(std::int64_t id);
    // Writes the backup back, under its old id when that is free. Absent, with
    // nothing changed, when another file now holds the path or any write failed.
    std::optional<RestoredFile> restoreFile(const FileBackup& backup);

private:
    friend class IndexStore;
    using Impl = IndexStore::Impl;
    explicit FilesFacet(IndexStore::Impl& impl) : impl_(&impl) {}

    IndexStore::Impl* impl_;
};

}  // namespace orvane
