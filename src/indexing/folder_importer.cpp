/*
 * Turns paths into stored rows. A folder import recurses through the tree, making each folder's
 * Cairn before its children need it as parent, and hands the folder's own files to the same
 * batched write that a plain list of paths uses. importFiles() drops what lies in linked folders,
 * and writeImports() judges each remaining file, stores the batch and clears old vectors. One
 * TreeResult and one visited set are shared by the whole recursion, so counts add up across levels
 * and a full disk noticed in one folder keeps later ones from being started.
 */
#include "indexing/folder_importer.h"

#include "base/log.h"
#include "base/text.h"
#include "indexing/file_facts.h"
#include "indexing/store_failure.h"
#include "platform/bookmark.h"
#include "search/vector_index.h"
#include "store/index_store.h"
#include "store/index_store_cairns.h"
#include "store/index_store_files.h"

#include <algorithm>
#include <filesystem>

namespace orvane {

namespace fs = std::filesystem;

FolderImporter::FolderImporter(IndexStore& store, VectorIndex& vectorIndex)
    : store_(store), vectorIndex_(vectorIndex) {}

FolderImporter::FilesResult FolderImporter::importFiles(const std::vector<std::string>& paths) {
    return importFiles(paths, false);
}

FolderImporter::FilesResult FolderImporter::importFiles(const std::vector<std::string>& paths, bool canonical) {
    std::vector<std::string> linkedFolders;
    for (const auto& cairn : store_.cairnsFacet().cairns()) {
        if (cairn.linkedPath) linkedFolders.push_back(*cairn.linkedPath);
    }
    FilesResult result;
    FileFacts::HiddenLists hidden;
    std::vector<std::string> batch;
    for (const auto& given : paths) {
        try {
            const std::string path = canonical ? given : FileFacts::canonicalOrPlain(given);
            // The added slash keeps siblings apart: with "/a/docs" linked, "/a/docs/x.txt" is left
            // out while "/a/docs2/x.txt" is imported.
            const bool inLinkedFolder = std::any_of(linkedFolders.begin(), linkedFolders.end(),
                                                    [&](const auto& folder) { return path.starts_with(folder + "/"); });
            if (!inLinkedFolder) batch.push_back(path);
        } catch (const std::exception& error) {
            log("Orvane: skipped ", FileFacts::displayName(given), " while importing: ", error.what());
        }
        // writeImports() empties the batch, so counting starts again from zero. With 130 accepted
        // paths the writes take 64, 64 and, after the loop, the last 2.
        if (batch.size() >= kFilesPerWrite) writeImports(batch, result, hidden);
        if (result.diskFull) break;
    }
    if (!result.diskFull) writeImports(batch, result, hidden);
    return result;
}

// Empties `paths` and adds to `result`. Skipped paths get no entry in `writes`, so the store's
// answers line up with `writes`, not with `paths`.
void FolderImporter::writeImports(std::vector<std::string>& paths, FilesResult& result,
                                  FileFacts::HiddenLists& hidden) {
    std::vector<FileWrite> writes;
    for (const auto& path : paths) {
        try {
            // This test and the next come before stat() because a path without a usable stat()
            // result is dropped below with no log line; here the reason is still known.
            if (FileFacts::isTooLong(path)) {
                log("Orvane: skipped ", FileFacts::displayName(path), " while importing: its path is ", path.size(),
                    " bytes long, longer than the system allows");
                continue;
            }
            if (FileFacts::isSystemPath(path)) {
                log("Orvane: skipped ", validUTF8(path), " while importing: it is part of the system, not a file");
                continue;
            }
            const auto disk = FileFacts::stat(path);
            if (!disk || !disk->regular || FileFacts::isIgnorable(path)) continue;
            FileWrite write;
            write.path = path;
            write.name = FileFacts::displayName(path);
            write.size = disk->size;
            write.ctime = disk->ctime;
            // Modification time 0 has the pass read it; its own shows from the moment it is added.
            write.modified = disk->mtime;
            write.kind = FileFacts::kind(path);
            write.bookmark = Bookmark::make(path);
            // A hidden file is stored and flagged, whereas importFolder() leaves hidden
            // sub-folders out altogether.
            write.hidden = hidden.isHidden(path);
            write.forgetIgnored = true;
            writes.push_back(std::move(write));
        } catch (const std::exception& error) {
            log("Orvane: skipped ", FileFacts::displayName(path), " while importing: ", error.what());
        }
    }
    paths.clear();
    const auto stored = store_.filesFacet().replaceFiles(writes);
    for (std::size_t k = 0; k < writes.size(); ++k) {
        // A plain refusal is counted and the loop goes on. With a full disk the loop ends: if the
        // fourth of ten writes is refused, three ids are kept, failedCount grows by 1, and the
        // last six are not counted at all.
        if (!stored[k]) {
            ++result.failedCount;
            result.diskFull = store_.diskFull();
            result.failure = result.diskFull ? kIndexDiskFullSentence : kIndexWriteFailedSentence;
            log("Orvane: could not add ", writes[k].name, " to the index",
                result.diskFull ? " — the disk that holds it is full" : "");
            // The files after it were not tried.
            if (result.diskFull) return;
            continue;
        }
        // The row was just stored without text, so vectors still held under its id would let
        // searches match content the row no longer has.
        vectorIndex_.removeFile(stored[k]->fileId);
        if (writes[k].hidden) ++result.hiddenCount;
        result.ids.push_back(stored[k]->fileId);
    }
}

FolderImporter::TreeResult FolderImporter::importFolder(const std::string& path, std::optional<std::int64_t> parentId,
                                                        const Progress& progress) {
    TreeResult result;
    std::set<std::string> visited;
    try {
        // The recursion writes its counts straight into `result`, so they survive an exception.
        // cairnId is assigned only on a normal return and stays empty otherwise, even if progress
        // has already announced the root.
        result.cairnId = importFolder(path, parentId, true, 0, result, visited, progress);
    } catch (const std::exception& error) {
        // Whatever was imported before stays; the user hears that the rest did not make it.
        log("Orvane: importing ", validUTF8(path), " stopped: ", error.what());
        result.failure = kIndexWriteFailedSentence;
    }
    return result;
}

// Returns no value when the folder is not imported: the disk is full, the folder was visited
// before, or its Cairn could not be made. The recursive call ignores that, so one failed
// sub-folder does not stop its siblings.
std::optional<std::int64_t> FolderImporter::importFolder(const std::string& path,
                                                         std::optional<std::int64_t> parentId, bool isRoot, int depth,
                                                         TreeResult& result, std::set<std::string>& visited,
                                                         const Progress& progress) {
    if (result.diskFull) return std::nullopt;
    const auto resolved = FileFacts::canonical(path);
    const bool folderCanonical = resolved.has_value();
    const std::string canonical = folderCanonical ? *resolved : FileFacts::canonicalOrPlain(path);
    const fs::path canonicalFolder = canonical;
    // Keyed by the resolved path, which is what ends link cycles: a link /docs/self pointing to
    // /docs resolves to /docs, already in the set.
    if (!visited.insert(canonical).second) return std::nullopt;

    auto cairn = store_.cairnsFacet().cairnId(canonical, parentId);
    if (!cairn) {
        // For a linked sub-folder `path` is already the link's target, so the Cairn carries the
        // target's name, not the link's.
        cairn = store_.cairnsFacet().createCairn(FileFacts::displayName(path), parentId);
        if (!cairn) {
            result.diskFull = store_.diskFull();
            result.failure = result.diskFull ? kIndexDiskFullSentence : kIndexWriteFailedSentence;
            log("Orvane: could not make a Cairn for ", validUTF8(path));
            return std::nullopt;
        }
        // The canonical path is recorded because cairnId() is asked for it when the same folder is
        // imported again.
        store_.cairnsFacet().setCairnSource(*cairn, canonical).ignoreFailure();
    }
    if (isRoot && progress) progress(*cairn, 0);

    // The listing's own types: asking the file system about each entry again
    // cost a call for every file, and one more to follow a link.
    struct Entry {
        std::string name;
        bool link = false;
        bool directory = false;
        bool operator<(const Entry& other) const { return name < other.name; }
    };
    std::vector<Entry> entries;
    std::error_code error;
    // Errors go into `error` instead of being thrown, so a folder that cannot be listed, or only
    // in part, keeps its Cairn and whatever entries were read.
    for (fs::directory_iterator it(path, error), end; !error && it != end; it.increment(error)) {
        std::error_code typeError;
        Entry entry{it->path().filename().string()};
        entry.link = it->is_symlink(typeError);
        // is_directory() follows links, so a link is ruled out first; its kind is decided below,
        // from the resolved target.
        entry.directory = !entry.link && it->is_directory(typeError);
        entries.push_back(std::move(entry));
    }
    if (error == std::errc::filename_too_long) {
        log("Orvane: skipped the folder ", FileFacts::displayName(path), " while importing: its path is ", path.size(),
            " bytes long, longer than the system allows");
    }
    // The file system lists entries in no fixed order; sorting makes the import order repeatable,
    // including which of two links to one folder gets to import it.
    std::sort(entries.begin(), entries.end());

    std::vector<std::string> files;
    for (const auto& [name, link, listedDirectory] : entries) {
        // An entry of a canonical folder that is no link is canonical itself.
        std::string entry = folderCanonical ? (canonicalFolder / name).string() : path + "/" + name;
        bool directory = listedDirectory;
        if (link) {
            std::error_code resolveError;
            const auto target = fs::canonical(entry, resolveError);
            if (resolveError) continue;  // dangling
            entry = target.string();
            if (FileFacts::isSystemPath(entry)) {
                log("Orvane: skipped the link ", validUTF8(path + "/" + name), " while importing: it points into the system (",
                    validUTF8(entry), ")");
                continue;
            }
            std::error_code statusError;
            directory = fs::is_directory(fs::status(entry, statusError));
        }
        if (directory) {
            // For a link, the name and place tested are the link's own, not its target's. The root
            // is never tested, so a hidden folder can be imported when asked for directly.
            if (name.starts_with(".") || FileFacts::isHidden(path + "/" + name)) continue;
            // The root has depth 0. A folder at depth 256 is still imported with its files, but
            // its sub-folders, at 257, are not.
            if (depth + 1 > kMaxDepth) continue;
            importFolder(entry, cairn, false, depth + 1, result, visited, progress);
            continue;
        }
        // A link's target is canonical already.
        files.push_back(link || folderCanonical ? std::move(entry) : FileFacts::canonicalOrPlain(entry));
    }

    // Sub-folders were imported inside the loop above, so their files are stored before this
    // folder's own. `files` may also hold pipes or devices, which writeImports() drops.
    const auto imported = importFiles(files, true);
    result.hiddenFiles += imported.hiddenCount;
    result.importedFiles += static_cast<int>(imported.ids.size());
    result.failedFiles += imported.failedCount;
    // Once the disk is full, its sentence stays; until then a later failure replaces an earlier
    // one.
    if (imported.failure && !result.diskFull) result.failure = imported.failure;
    result.diskFull = result.diskFull || imported.diskFull;
    // diskFull is never set without a failure sentence, so testing for no failure also keeps the
    // assignment below from clearing an earlier diskFull.
    if (const StoreStatus filed = store_.cairnsFacet().addFiles(imported.ids, *cairn); filed.isFailure() && !result.failure) {
        result.diskFull = filed.code() == StoreStatus::Code::diskFull;
        result.failure = result.diskFull ? kIndexDiskFullSentence : kIndexWriteFailedSentence;
    }
    // The count covers the tree so far: a sub-folder with 3 files reports 3, then its parent with
    // 2 of its own reports 5.
    if (!imported.ids.empty() && progress) progress(std::nullopt, result.importedFiles);
    return cairn;
}

}  // namespace orvane
