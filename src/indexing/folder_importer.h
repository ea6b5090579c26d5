#pragma once
// FolderImporter: puts files into the library without reading them. Each
// accepted file becomes a row with no text and modification time 0, so the
// next indexing pass reads it; a folder tree becomes a tree of nested Cairns,
// one per folder, each holding that folder's own files. Symbolic links are
// followed, but a folder reached a second time (a link cycle) is imported once.
// Runs on the caller's thread; store calls go through the store's queue.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace orvane {

namespace FileFacts {
class HiddenLists;
}

class IndexStore;
class VectorIndex;

class FolderImporter {
public:
    // Folders nested deeper than this below the imported one are left out, so a
    // hostile tree cannot exhaust the stack.
    static constexpr int kMaxDepth = 256;
    // Files added in one transaction, at most.
    static constexpr std::size_t kFilesPerWrite = 64;

    FolderImporter(IndexStore& store, VectorIndex& vectorIndex);

    struct FilesResult {
        std::vector<std::int64_t> ids;  // stored ids, in input order
        int hiddenCount = 0;            // how many of them were flagged hidden
        int failedCount = 0;            // files the index refused to store
        // For the user, when any file could not be stored; each is also logged.
        // A full disk ends the import at the first file it refuses.
        std::optional<std::string> failure;
        bool diskFull = false;
    };
    // Imports regular files; folders, other items, system litter and files inside
    // a linked Cairn's folder (the pass walks those) are skipped. A file whose
    // import fails unexpectedly is skipped with a logged reason.
    FilesResult importFiles(const std::vector<std::string>& paths);

    struct TreeResult {
        std::optional<std::int64_t> cairnId;  // the Cairn of the imported folder
        int hiddenFiles = 0;
        int importedFiles = 0;
        int failedFiles = 0;
        std::optional<std::string> failure;  // as in FilesResult
        bool diskFull = false;
    };
    // Called with the root's Cairn and 0 once it exists, then with no Cairn and
    // the running file count after each folder that imported files.
    using Progress = std::function<void(std::optional<std::int64_t> cairnId, int importedFiles)>;
    // Imports a folder tree under `parentId` (top level when absent). Importing
    // the same folder again under the same parent reuses its Cairns.
    TreeResult importFolder(const std::string& path, std::optional<std::int64_t> parentId = std::nullopt,
                            const Progress& progress = nullptr);

private:
    // Writes the rows of the files in one transaction and counts them into `result`.
    void writeImports(std::vector<std::string>& paths, FilesResult& result, FileFacts::HiddenLists& hidden);
    // importFiles(), told whether the paths are canonical already.
    FilesResult importFiles(const std::vector<std::string>& paths, bool canonical);
    std::optional<std::int64_t> importFolder(const std::string& path, std::optional<std::int64_t> parentId,
                                             bool isRoot, int depth, TreeResult& result,
                                             std::set<std::string>& visited, const Progress& progress);

    IndexStore& store_;
    VectorIndex& vectorIndex_;
};

}  // namespace orvane
