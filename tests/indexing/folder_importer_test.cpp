/*
 * Runs FolderImporter over real files in a scratch folder and checks what it leaves in an SQLite
 * index store: which files get rows, how folders become nested Cairns, and what is counted or
 * logged for entries it passes over. Each test lays out a tree on disk, calls importFolder or
 * importFiles, then reads the rows back through the store's facets as well as checking the
 * returned counts. An import only records files: their rows keep an mtime of 0 and no text, the
 * state from which a later indexing pass reads them.
 */
#include "indexing/folder_importer.h"

#include "base/log.h"
#include "indexing/store_failure.h"
#include "indexing/test_readers.h"
#include "logged_lines.h"
#include "search/vector_index.h"
#include "store/index_store.h"
#include "store/index_store_cairns.h"
#include "store/index_store_files.h"
#include "store/index_store_folders.h"

#include <sqlite3.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <functional>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace orvane {

namespace {

namespace fs = std::filesystem;
using testing::writeFile;

class FolderImporterTest : public ::testing::Test {
protected:
    void SetUp() override {
        setLogToStderr(false);
        folder = testing::scratchFolder();
        // Only a name so far: each test creates the tree itself. The database sits beside it, not
        // inside, so an import of the tree never comes across index.db.
        tree = folder / "Projects";
        store = std::make_unique<IndexStore>(folder / "index.db", settings);
    }
    void TearDown() override {
        // The store goes first, so the database is closed before its folder is removed.
        store.reset();
        fs::remove_all(folder);
    }

    std::optional<Cairn> cairnNamed(const std::string& name) {
        for (const auto& cairn : store->cairnsFacet().cairns()) {
            if (cairn.name == name) return cairn;
        }
        return std::nullopt;
    }
    // Reduces the paths to bare file names in a set, so neither the scratch folder's location nor
    // the order of rows matters. A symlink recorded under its target's path shows up here by the
    // target's name.
    std::set<std::string> directPaths(std::int64_t cairn) {
        std::set<std::string> names;
        for (const auto& path : store->filesFacet().paths(store->cairnsFacet().directFileIds(cairn))) names.insert(fs::path(path).filename());
        return names;
    }

    fs::path folder;
    fs::path tree;
    MemoryKeyValueStore settings;
    std::unique_ptr<IndexStore> store;
    VectorIndex index;
};

TEST_F(FolderImporterTest, FolderTreeBecomesNestedCairnsOfItsOwnFiles) {
    writeFile(tree / "plan.txt", "plan");
    writeFile(tree / ".dotfile.txt", "hidden");
    writeFile(tree / ".DS_Store", "junk");
    writeFile(tree / "beta" / "b.txt", "b");
    writeFile(tree / "alpha" / "a.txt", "a");
    writeFile(tree / "alpha" / "inner" / "i.txt", "i");
    writeFile(tree / ".git" / "config", "never");
    fs::create_directories(tree / "alpha" / "empty");
    fs::create_symlink(tree, tree / "alpha" / "loop");              // a cycle back to the root
    fs::create_symlink(tree / "nowhere", tree / "dangling.txt");
    writeFile(folder / "outside.txt", "linked file");
    fs::create_symlink(folder / "outside.txt", tree / "link-to-file.txt");

    FolderImporter importer(*store, index);
    std::vector<std::pair<std::optional<std::int64_t>, int>> progress;
    const auto result = importer.importFolder(tree.string(), std::nullopt, [&](auto cairn, int count) {
        progress.emplace_back(cairn, count);
    });
    ASSERT_TRUE(result.cairnId);
    // The six are plan.txt, .dotfile.txt, a.txt, i.txt, b.txt and outside.txt, the last reached
    // through its link. The .DS_Store file, everything under .git, the looping link and the
    // dangling link add nothing.
    EXPECT_EQ(result.importedFiles, 6);
    EXPECT_EQ(result.hiddenFiles, 1);
    ASSERT_FALSE(progress.empty());
    // The first report names the root's Cairn before any file is counted; the last names no Cairn
    // and carries the final total.
    EXPECT_EQ(progress.front(), std::make_pair(result.cairnId, 0));
    EXPECT_EQ(progress.back(), std::make_pair(std::optional<std::int64_t>(), 6));

    // Depth first, siblings by name; a folder's Cairn before its sub-folders'.
    auto cairns = store->cairnsFacet().cairns();
    // Ids rise as Cairns are created, so sorting by id recovers the creation order whatever order
    // the store lists them in.
    std::sort(cairns.begin(), cairns.end(), [](const auto& a, const auto& b) { return a.id < b.id; });
    std::vector<std::string> created;
    for (const auto& cairn : cairns) {
        // Leaves out Cairns the store held before this import, which have lower ids than the
        // root's.
        if (cairn.id >= *result.cairnId) created.push_back(cairn.name);
    }
    // "empty" is expected although it holds no files: a folder gets its Cairn all the same.
    EXPECT_EQ(created, (std::vector<std::string>{"Projects", "alpha", "empty", "inner", "beta"}));
    EXPECT_FALSE(cairnNamed(".git"));
    EXPECT_EQ(directPaths(*result.cairnId), (std::set<std::string>{"plan.txt", ".dotfile.txt", "outside.txt"}));
    EXPECT_EQ(directPaths(cairnNamed("alpha")->id), std::set<std::string>{"a.txt"});
    EXPECT_EQ(directPaths(cairnNamed("inner")->id), std::set<std::string>{"i.txt"});
    EXPECT_EQ(cairnNamed("inner")->parentId, cairnNamed("alpha")->id);
    for (const auto& file : store->filesFacet().looseFiles()) EXPECT_EQ(file.mtime, 0) << file.path;
    EXPECT_EQ(store->filesFacet().hiddenFileIds().size(), 1u);
}

TEST_F(FolderImporterTest, ImportingAgainReusesCairnsAndResetsText) {
    writeFile(tree / "a.txt", "a");
    FolderImporter importer(*store, index);
    const auto first = importer.importFolder(tree.string());
    const auto cairnCount = store->cairnsFacet().cairns().size();
    const auto id = *store->filesFacet().fileId((tree / "a.txt").string());
    // Puts the row in the state of a file already read, with a non-zero mtime and text, so that
    // the second import has something to reset.
    store->filesFacet().replaceFile(0, (tree / "a.txt").string(), "a.txt", 123, 1, 0, "TXT", "old text", {});
    const auto second = importer.importFolder(tree.string());
    EXPECT_EQ(first.cairnId, second.cairnId);
    EXPECT_EQ(store->cairnsFacet().cairns().size(), cairnCount);
    // The same single id as before: the second import keeps the row instead of adding another.
    EXPECT_EQ(store->cairnsFacet().directFileIds(*first.cairnId), std::vector<std::int64_t>{id});
    EXPECT_FALSE(store->filesFacet().content(id));
    EXPECT_EQ(store->filesFacet().looseFiles().front().mtime, 0);
}

TEST_F(FolderImporterTest, FilesOfLinkedFoldersAreLeftToThePassAndDuplicatesKept) {
    writeFile(tree / "linked" / "in.txt", "in");
    writeFile(tree / "free.txt", "free");
    const auto cairn = store->cairnsFacet().createCairn("Linked", std::nullopt);
    EXPECT_TRUE(store->cairnsFacet().setCairnLink(*cairn, (tree / "linked").string(), std::nullopt));
    EXPECT_TRUE(store->foldersFacet().addIgnoredPath((tree / "free.txt").string()));
    FolderImporter importer(*store, index);
    const auto result = importer.importFiles(
        {(tree / "linked" / "in.txt").string(), (tree / "free.txt").string(), (tree / "free.txt").string(),
         tree.string(), (tree / "missing.txt").string()});
    // Of the five paths, only free.txt yields ids, and it yields one for each time it was given.
    // The file under the linked folder, the folder itself and the missing path yield none.
    ASSERT_EQ(result.ids.size(), 2u);
    EXPECT_EQ(result.ids[0], result.ids[1]);
    // Imported again by the user, a removed file is no longer ignored.
    EXPECT_FALSE(store->foldersFacet().ignoredPaths().contains((tree / "free.txt").string()));
}

TEST_F(FolderImporterTest, AFileTheIndexRefusesIsReportedAndTheOthersStillCome) {
    for (const char* name : {"a.txt", "refused.txt", "b.txt"}) writeFile(tree / name, name);
    // A TEMP trigger exists only on the connection that created it, so it has to be made on the
    // store's own handle. ABORT fails just the one insert with a constraint error, not
    // SQLITE_FULL, which is why diskFull stays false below.
    ASSERT_EQ(sqlite3_exec(IndexStoreTestAccess::db(*store),
                           "CREATE TEMP TRIGGER refuse BEFORE INSERT ON files WHEN NEW.name = 'refused.txt' "
                           "BEGIN SELECT RAISE(ABORT, 'refused'); END",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    FolderImporter importer(*store, index);
    const auto result = importer.importFiles(
        {(tree / "a.txt").string(), (tree / "refused.txt").string(), (tree / "b.txt").string()});
    EXPECT_EQ(result.ids.size(), 2u);
    EXPECT_EQ(result.failedCount, 1);
    EXPECT_FALSE(result.diskFull);
    EXPECT_EQ(result.failure, std::string(kIndexWriteFailedSentence));
    EXPECT_EQ(loggedLines("Orvane: could not add refused.txt to the index").size(), 1u);

    const auto tree2 = importer.importFolder(tree.string());
    // a.txt and b.txt already have rows from importFiles and are still counted, so this is the
    // number of files taken in, not of rows added.
    EXPECT_EQ(tree2.importedFiles, 2);
    EXPECT_EQ(tree2.failedFiles, 1);
    EXPECT_EQ(tree2.failure, std::string(kIndexWriteFailedSentence));
}

TEST_F(FolderImporterTest, PathsTooLongToOpenAndLinksIntoTheSystemAreSkippedAndLogged) {
    // Folders of 200-byte names, made one inside the other by descriptor: the
    // deepest ones have paths longer than PATH_MAX, which no call can open.
    const std::string longName(200, 'n');
    // With ".txt" added this is 254 bytes, within the 255 a single name may have on Linux: only
    // the whole path is too long.
    const std::string longerName(250, 'm');
    fs::create_directories(tree);
    int at = ::open(tree.c_str(), O_DIRECTORY | O_RDONLY);
    ASSERT_GE(at, 0);
    std::string deepest = tree.string();
    const std::string fits = "fits.txt";
    // Stops when one more level would leave no room for "/fits.txt". From a 30-byte tree path it
    // makes 20 levels of 201 bytes, ending at 4050: fits.txt then makes 4059, below the PATH_MAX
    // of 4096, while the 250-byte name makes 4301.
    while (deepest.size() + 1 + longName.size() + 1 + fits.size() < PATH_MAX) {
        ASSERT_EQ(::mkdirat(at, longName.c_str(), 0755), 0);
        // The child is opened relative to its parent before the parent is closed, so one
        // descriptor is carried down and no long path is ever passed to the kernel.
        const int next = ::openat(at, longName.c_str(), O_DIRECTORY | O_RDONLY);
        ::close(at);
        ASSERT_GE(next, 0);
        at = next;
        deepest += "/" + longName;
    }
    // A file that can still be named, one that cannot, and a folder that cannot.
    ASSERT_LT(deepest.size() + 1 + fits.size(), PATH_MAX);
    ASSERT_GE(deepest.size() + 1 + longerName.size(), PATH_MAX);
    for (const std::string& name : {fits, longerName + ".txt"}) {
        const int fd = ::openat(at, name.c_str(), O_CREAT | O_WRONLY, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, "x", 1), 1);
        ::close(fd);
    }
    ASSERT_EQ(::mkdirat(at, longerName.c_str(), 0755), 0);
    ::close(at);
    fs::create_symlink("/proc/self/environ", tree / "environment.txt");
    fs::create_symlink("/sys/kernel", tree / "kernel");

    FolderImporter importer(*store, index);
    const auto result = importer.importFolder(tree.string());
    // Only fits.txt, at the very bottom: the importer must walk every level and skip just what it
    // cannot name.
    EXPECT_EQ(result.importedFiles, 1);
    EXPECT_TRUE(store->filesFacet().fileId(deepest + "/" + fits));
    for (const auto& path : store->filesFacet().allFilePaths()) EXPECT_FALSE(path.starts_with("/proc")) << path;
    EXPECT_EQ(loggedLines("Orvane: skipped " + longerName + ".txt while importing: its path is")
                  .size(),
              1u);
    EXPECT_EQ(loggedLines("Orvane: skipped the folder " + longerName + " while importing")
                  .size(),
              1u);
    // One line each for environment.txt and kernel, counted before the first of them is given to
    // importFiles.
    EXPECT_EQ(loggedLines("Orvane: skipped the link ").size(), 2u);

    // Given directly, as a drop gives it, the link is refused too.
    EXPECT_TRUE(importer.importFiles({(tree / "environment.txt").string()}).ids.empty());

    // remove_all cannot reach past PATH_MAX either: the test takes the tree down from the inside.
    std::function<void(int)> removeInside = [&](int dir) {
        const int inner = ::openat(dir, longName.c_str(), O_DIRECTORY | O_RDONLY);
        // The deepest folder has no child of that name, which ends the recursion.
        if (inner < 0) return;
        // Goes down first, because a folder can only be removed once it is empty. The file
        // removals after it find something only at the deepest level; elsewhere they fail without
        // effect.
        removeInside(inner);
        ::unlinkat(inner, fits.c_str(), 0);
        ::unlinkat(inner, (longerName + ".txt").c_str(), 0);
        ::unlinkat(inner, longerName.c_str(), AT_REMOVEDIR);
        ::close(inner);
        ::unlinkat(dir, longName.c_str(), AT_REMOVEDIR);
    };
    const int root = ::open(tree.c_str(), O_DIRECTORY | O_RDONLY);
    removeInside(root);
    ::close(root);
}

}  // namespace
}  // namespace orvane
