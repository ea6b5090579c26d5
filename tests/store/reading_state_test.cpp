// Reading state, re-reading marks, sweep confirmation, the transcription queue
// and content fingerprints.

#include "store_fixture.h"

#include "store/fingerprint.h"
#include "store/index_store_files.h"
#include "store/index_store_fingerprints.h"
#include "store/index_store_reading.h"
#include "unprivileged.h"

#include <fstream>

#include <sys/stat.h>
#include <unistd.h>

namespace orvane {
namespace {

// Opens the store with a format list written out here, so what counts as a readable type or a
// comic in these tests does not depend on the formats a real installation has.
class ReadingStateTest : public StoreTest {
protected:
    ExtractionFormats formats() {
        // The two lists are separate on purpose: cbr and cb7 appear only as comics, so the comic
        // queries have to go by comicExtensions and not by what is supported. The text check
        // compares exactly, so it matches "swift" in lower case only.
        ExtractionFormats f;
        f.supportedExtensions = {"txt", "pdf", "cbz"};
        f.comicExtensions = {"cbz", "cbr", "cb7"};
        f.isTextLike = [](std::string_view ext) { return ext == "swift"; };
        return f;
    }
    void SetUp() override {
        StoreTest::SetUp();
        // Reset comes first because make_unique builds the new store before the assignment
        // destroys the old one. Without it two stores would be open at the same moment.
        store.reset();
        store = std::make_unique<IndexStore>(folder / "index.db", settings, formats());
    }
    // The counter is static and so outlives a single store. Tests compare it before and after a
    // call instead of expecting zero.
    std::int64_t statementsFailed() { return IndexStore::failedStatements(); }
};

TEST_F(ReadingStateTest, RereadMarksAreBatchedAndOnlyPresentFilesWait) {
    // One transaction around the inserts, since SQLite would otherwise commit each of the 1801
    // rows by itself.
    run("BEGIN");
    for (int i = 1; i <= 1801; ++i) {
        // The rows start with mtime 5, so finding 0 later proves that marking changed it. Row 7
        // alone is missing.
        run("INSERT INTO files(folder_id, path, mtime, size, indexed_at, missing) VALUES(0, '/f/" + std::to_string(i) +
            "', 5, 1, 1, " + (i == 7 ? "1" : "0") + ")");
    }
    run("COMMIT");
    std::vector<std::int64_t> ids;
    // These ids are plain counters. They match the rows because SQLite numbers them from 1 upwards
    // in an empty table.
    for (int i = 1; i <= 1801; ++i) ids.push_back(i);
    EXPECT_TRUE(store->readingFacet().markForReread(ids, RereadReason::citation));
    // Marking reaches the missing file too, hence 1801 here. The pending list below leaves it out
    // and has 1800.
    EXPECT_EQ(run("SELECT COUNT(*) FROM files WHERE mtime = 0 AND reread_reason = 'citation'"), "1801");
    const auto pending = store->readingFacet().pendingRereadIds();
    EXPECT_EQ(pending.size(), 1800u);
    EXPECT_FALSE(asSet(pending).contains(7)) << "a missing file waits only once found again";
    EXPECT_TRUE(store->readingFacet().markForReread({}, RereadReason::newReader));  // nothing to do
}

TEST_F(ReadingStateTest, BreakdownFoldsUnknownReasonsIntoNone) {
    int n = 0;
    // The values carry their own SQL quotes, so NULL goes into the statement as a real null and
    // not as a word.
    for (const char* reason : {"'citation'", "'citation'", "NULL", "'bogus'", "'comicOCR'"}) {
        run(std::string("INSERT INTO files(folder_id, path, mtime, size, indexed_at, reread_reason) VALUES(0, '/w/") +
            std::to_string(++n) + "', 0, 1, 1, " + reason + ")");
    }
    // A file with a nonzero mtime counts as read. Its leftover reason must not raise the citation
    // group from 2 to 3.
    run("INSERT INTO files(folder_id, path, mtime, size, indexed_at, reread_reason) VALUES(0, '/read', 9, 1, 1, 'citation')");
    // The NULL row and the 'bogus' row share the group without a reason, which makes 2. Comparing
    // vectors also fixes the order of the groups, including which of the two equal counts comes
    // first.
    const std::vector<RereadGroup> expected = {
        {RereadReason::citation, 2}, {std::nullopt, 2}, {RereadReason::comicOCR, 1}};
    EXPECT_EQ(store->readingFacet().pendingRereadBreakdown(), expected);

    // A recording waiting for transcription is counted on its own.
    run("INSERT INTO files(folder_id, path, mtime, size, indexed_at, transcription_pending) VALUES(0, '/memo.mp3', 0, 1, 1, 1)");
    EXPECT_EQ(store->readingFacet().pendingRereadBreakdown(), expected);
    EXPECT_EQ(store->readingFacet().transcriptionPendingCount(), 1);

    // So is a file Orvane may not read: no pass reads it until the user allows it.
    run("INSERT INTO files(folder_id, path, mtime, size, indexed_at, skip_reason) VALUES(0, '/locked', 0, 1, 1, "
        "'permissionDenied')");
    EXPECT_EQ(store->readingFacet().pendingRereadBreakdown(), expected);
    EXPECT_EQ(store->readingFacet().blockedFileCount(), 1);
}

TEST_F(ReadingStateTest, UnsupportedFilesThatCanNowBeRead) {
    struct Case {
        const char* path;
        bool returned;
    };
    // Extensions match in any case. The ts and webloc files are expected back although formats()
    // names neither, so the store accepts more than the lists handed to it. In "/a.txt/noext" the
    // dot belongs to the folder and must not be taken for the file's extension.
    const Case cases[] = {
        {"/a/NOTES.TXT", true}, {"/a/app.ts", true},     {"/a/page.webloc", true}, {"/a/main.swift", true},
        {"/a/README", false},   {"/a/model.blend", false}, {"/a.txt/noext", false},
        // A dot name has no extension for the readers either: asking again would
        // only skip it again, on every launch.
        {"/a/.txt", false},     {"/a/.bashrc", false},
    };
    std::set<std::int64_t> expected;
    for (const auto& c : cases) {
        const auto id = addFile(c.path);
        EXPECT_TRUE(store->readingFacet().setFileSkipReason(id, "unsupportedType"));
        if (c.returned) expected.insert(id);
    }
    // This file has a readable extension but was skipped for another reason, so it must stay out
    // of the result: the stored reason counts as well as the extension.
    const auto other = addFile("/a/other.txt");
    EXPECT_TRUE(store->readingFacet().setFileSkipReason(other, "noTextFound"));
    EXPECT_EQ(asSet(store->readingFacet().fileIdsUnreadableButNowSupported()), expected);

    // Clearing the reason has to store a real SQL null. Checking typeof tells that apart from an
    // empty string.
    EXPECT_TRUE(store->readingFacet().setFileSkipReason(other, std::nullopt));
    EXPECT_EQ(run("SELECT typeof(skip_reason) FROM files WHERE id = " + std::to_string(other)), "null");
}

TEST_F(ReadingStateTest, ComicsAndPDFsWithoutPageNumbers) {
    // Builds one chunk for each locator given, so an empty list stores a comic with no chunks at
    // all.
    auto comic = [&](const std::string& path, const std::string& content, std::vector<std::optional<int>> locators) {
        std::vector<ChunkInput> chunks;
        for (auto locator : locators) chunks.push_back({"text", {1.0f}, locator});
        return store->filesFacet().replaceFile(0, path, "c", 100, 1, 1, "Comic", content, chunks)->fileId;
    };
    // Backfill takes a comic in which no chunk has a locator. The next one has a locator on one of
    // its two chunks and is left alone.
    const auto unlocated = comic("/c/ONE.CBZ", "words", {std::nullopt, std::nullopt});
    comic("/c/two.cbr", "words", {std::nullopt, 3});
    const auto blank = comic("/c/blank.cbz", "", {});
    // Stored exactly like the blank comic. Only the re-read mark keeps it out of neverRead, so a
    // comic already waiting is not queued twice.
    const auto waiting = comic("/c/waiting.cbz", "", {});
    EXPECT_TRUE(store->readingFacet().markForReread({waiting}, RereadReason::comicOCR));
    const auto work = store->readingFacet().comicIdsNeedingWork();
    EXPECT_EQ(work.backfill, std::vector<std::int64_t>{unlocated});
    EXPECT_EQ(work.neverRead, std::vector<std::int64_t>{blank});
    // Every comic format the readers name, not only the first two.
    const auto seven = comic("/c/three.cb7", "words", {std::nullopt});
    EXPECT_EQ(store->readingFacet().comicIdsNeedingWork().backfill, (std::vector<std::int64_t>{unlocated, seven}));

    std::vector<ChunkInput> pages;
    // One chunk in ten lacks its locator, and that is enough to list a PDF, unlike a comic.
    // Locator 0 on the first chunk is a value, not a gap.
    for (int i = 0; i < 10; ++i) pages.push_back({"p", {1.0f}, i == 4 ? std::nullopt : std::optional<int>(i)});
    const auto pdf = store->filesFacet().replaceFile(0, "/d/report.PDF", "report.PDF", 1, 1, 1, "PDF", "t", pages)->fileId;
    // The comics without locators are still in the store here, and this list must not name them.
    EXPECT_EQ(store->readingFacet().fileIdsNeedingLocators(), std::vector<std::int64_t>{pdf});
}

TEST_F(ReadingStateTest, SweepConfirmationAndTranscriptionQueue) {
    std::vector<std::int64_t> ids;
    for (int i = 0; i < 850; ++i) ids.push_back(addFile("/s/" + std::to_string(i)));
    const auto unchecked = addFile("/s/unchecked");
    // A pass names the files it stored after those it checked: the same ids
    // again, in another order and in other statements.
    std::vector<std::int64_t> seen = ids;
    // Now 1700 entries for 850 files, the second half in reverse. A repeated id must neither fail
    // nor change the count.
    seen.insert(seen.end(), ids.rbegin(), ids.rend());
    EXPECT_TRUE(store->readingFacet().markFilesChecked(seen, 1234.5));
    EXPECT_EQ(run("SELECT COUNT(*) FROM files WHERE last_checked = 1234.5"), "850");
    EXPECT_EQ(run("SELECT COUNT(*) FROM files WHERE last_checked = 0 AND id = " + std::to_string(unchecked)), "1");
    // An empty list has to succeed without running a statement that fails, which the return value
    // alone would not show.
    const auto before = statementsFailed();
    EXPECT_TRUE(store->readingFacet().markFilesChecked({}, 99));
    EXPECT_EQ(statementsFailed(), before);

    // Marked in the order 9, 4, 7 but returned as 7, 9. File 4 goes missing and must not use up
    // one of the two places the limit allows.
    for (auto id : {ids[9], ids[4], ids[7]}) EXPECT_TRUE(store->readingFacet().setFileTranscriptionPending(id, true));
    run("UPDATE files SET missing = 1 WHERE id = " + std::to_string(ids[4]));
    const auto queued = store->readingFacet().transcriptionPendingFiles(2);
    ASSERT_EQ(queued.size(), 2u);
    EXPECT_EQ(queued[0].first, ids[7]);
    EXPECT_EQ(queued[1].first, ids[9]);
    EXPECT_EQ(queued[0].second, "/s/7");
    EXPECT_TRUE(store->readingFacet().setFileTranscriptionPending(ids[7], false));
    EXPECT_EQ(store->readingFacet().transcriptionPendingFiles(10).size(), 1u);
}

TEST_F(ReadingStateTest, StoredFingerprints) {
    const auto a = addFile("/p/a");
    const auto b = addFile("/p/b");
    // Six files in all, one of them missing, so five can be offered for fingerprinting. The limit
    // of 3 must cut that list short.
    for (int i = 0; i < 4; ++i) addFile("/p/more" + std::to_string(i));
    run("UPDATE files SET missing = 1 WHERE id = " + std::to_string(b));
    EXPECT_EQ(store->fingerprintsFacet().fileFingerprint(a), std::nullopt);
    EXPECT_EQ(store->fingerprintsFacet().fileFingerprint(999), std::nullopt);

    const auto missing = store->fingerprintsFacet().filesMissingFingerprint(3);
    EXPECT_EQ(missing.size(), 3u);
    for (const auto& [id, path] : missing) EXPECT_NE(id, b);
    EXPECT_EQ(store->fingerprintsFacet().filesMissingFingerprint(100).size(), 5u);

    EXPECT_TRUE(store->fingerprintsFacet().setFileFingerprint(a, "3-abc"));
    EXPECT_EQ(store->fingerprintsFacet().fileFingerprint(a), "3-abc");
    // The second store of the same value writes no row.
    sqlite3* db = IndexStoreTestAccess::db(*store);
    // SQLite counts a row as changed even when an UPDATE writes the value it already had. An equal
    // total therefore shows that no row was touched, neither for the repeated value nor for the
    // unknown id 999, though both calls report success.
    const auto changesBefore = sqlite3_total_changes(db);
    EXPECT_TRUE(store->fingerprintsFacet().setFileFingerprint(a, "3-abc"));
    EXPECT_TRUE(store->fingerprintsFacet().setFileFingerprint(999, "3-abc"));
    EXPECT_EQ(sqlite3_total_changes(db), changesBefore);
    EXPECT_EQ(store->fingerprintsFacet().filesMissingFingerprint(100).size(), 4u);
}

class FingerprintTest : public ::testing::Test {
protected:
    void SetUp() override { folder = makeScratchFolder(); }
    void TearDown() override { std::filesystem::remove_all(folder); }
    std::filesystem::path write(const std::string& name, const std::string& bytes) {
        const auto path = folder / name;
        // The stream is a temporary, destroyed at the end of this statement, so the bytes are
        // flushed and the file is closed before the path is returned.
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }
    std::filesystem::path folder;
};

TEST_F(FingerprintTest, CountAndDigestOfTheWholeContent) {
    // A fingerprint is the byte count, a dash and a hex digest. An empty file still has one,
    // starting with "0-".
    EXPECT_EQ(Fingerprint::compute(write("empty", "")),
              "0-e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(Fingerprint::compute(write("abc", "abc")),
              "3-ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");

    // Across the block boundary: the last byte decides, so both sizes are read whole.
    const std::string mebibyte(1 << 20, 'x');
    const auto exact = Fingerprint::compute(write("exact", mebibyte));
    const auto plusOne = Fingerprint::compute(write("plus", mebibyte + "y"));
    const auto plusOther = Fingerprint::compute(write("other", mebibyte + "z"));
    // Stops here if a value is absent, because the lines below dereference all three. It also
    // keeps the last comparison of this test from passing on two empty results.
    ASSERT_TRUE(exact && plusOne && plusOther);
    EXPECT_TRUE(exact->starts_with("1048576-"));
    EXPECT_TRUE(plusOne->starts_with("1048577-"));
    // Both files are 1048577 bytes long and differ in the final byte only, so the digest must
    // differ where the count cannot.
    EXPECT_NE(*plusOne, *plusOther);
    EXPECT_EQ(plusOne->size(), std::string("1048577-").size() + 64);

    // Same bytes elsewhere, and after a rename, give the same name.
    const auto copy = write("copy", mebibyte + "y");
    std::filesystem::rename(copy, folder / "renamed");
    EXPECT_EQ(Fingerprint::compute(folder / "renamed"), plusOne);
}

TEST_F(FingerprintTest, UnreadableFilesHaveNone) {
    EXPECT_EQ(Fingerprint::compute(folder / "absent"), std::nullopt);
    EXPECT_EQ(Fingerprint::compute(folder), std::nullopt) << "a folder is not content";
    // Permission bits do not stop root from reading, so the locked file proves something only when
    // the check runs without privileges.
    runUnprivileged([] {
        // An array and not a pointer to a literal, because mkdtemp writes the final name over the
        // X characters.
        char pattern[] = "/tmp/orvane-locked-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        const std::filesystem::path locked = std::filesystem::path(pattern) / "locked";
        // Written before the mode drops to 0, after which the file could no longer be opened for
        // writing by this user.
        std::ofstream(locked) << "secret";
        ::chmod(locked.c_str(), 0);
        EXPECT_EQ(Fingerprint::compute(locked), std::nullopt);
        // Removing the locked file works because deletion needs rights on its folder, not on the
        // file.
        std::filesystem::remove_all(pattern);
    });
}

}  // namespace
}  // namespace orvane
