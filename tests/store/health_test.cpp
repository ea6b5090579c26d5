// Library statistics, the health report, organising problems and the
// freshness of cited files.

#include "store_fixture.h"

#include "base/relative_date.h"
#include "base/text.h"
#include "platform/file_times.h"
#include "store/index_store_files.h"
#include "store/index_store_reading.h"
#include "store/index_store_stats.h"

#include <chrono>
#include <fstream>

#include <fcntl.h>
#include <sys/stat.h>

namespace orvane {
namespace {

// Checks how the stats facet sorts files into health buckets, words the reason for each, counts
// the library and judges whether cited files still match their index rows. The health tests write
// rows straight into the tables, so that each mix of columns can be set without a real file. The
// citation tests use files on disk, because their verdict also depends on the file's present
// state. The formats are handed to the store when it is built, so a change of media tool goes
// through reopen(), which keeps the database. The clock helper returns seconds since the epoch,
// for wording that is relative to now.
double currentTimeForTest() {
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

ExtractionFormats healthFormats(bool mediaTool) {
    ExtractionFormats f;
    // The lists overlap on purpose: png is both supported and an image, while heic is an image
    // that is not in the supported list. The tests can so tell wording chosen by kind from wording
    // chosen by support.
    f.supportedExtensions = {"txt", "pdf", "cbz", "png"};
    f.imageExtensions = {"png", "heic"};
    f.comicExtensions = {"cbz", "cbr"};
    f.audioExtensions = {"mp3"};
    f.videoExtensions = {"mkv", "mp4"};
    f.undecodableContainers = {"mkv"};
    f.mediaToolAvailable = mediaTool;
    // No extension counts as text-like, so an unlisted one such as "xyz" stays unsupported.
    f.isTextLike = [](std::string_view) { return false; };
    return f;
}

class HealthTest : public StoreTest {
protected:
    void reopen(bool mediaTool) {
        // The old store is destroyed before the new one is built. With the assignment alone, the
        // new store would open index.db while the old one still held it.
        store.reset();
        store = std::make_unique<IndexStore>(folder / "index.db", settings, healthFormats(mediaTool));
    }
    void SetUp() override {
        // The base set-up has to come first, because reopen() uses the folder and settings and
        // replaces the store.
        StoreTest::SetUp();
        reopen(false);
    }
    // A row with the given reading state, inserted directly.
    void file(const std::string& path, const std::string& columns, const std::string& values) {
        const auto name = std::filesystem::path(path).filename().string();
        // Both fragments start with a comma and must name the same number of items in the same
        // order. For example ", mtime, missing" with ", 5, 1" extends the row with mtime 5 and
        // missing 1. Folder id 0 makes it a loose row, outside any folder.
        run("INSERT INTO files(folder_id, path, name, size, indexed_at" + columns + ") VALUES(0, " + quoted(path) + ", " +
            quoted(name) + ", 1, 1" + values + ")");
    }
    // Apostrophes are not doubled, so the text must not contain one.
    static std::string quoted(const std::string& text) { return "'" + text + "'"; }

    // Keeps the file lists and drops the counts. Looking up a bucket that was not reported gives
    // an empty list, so callers that index the result need no presence check.
    std::map<HealthBucket, std::vector<HealthFile>> listed(const IndexHealth& health) {
        std::map<HealthBucket, std::vector<HealthFile>> out;
        for (const auto& b : health.buckets) out[b.bucket] = b.files;
        return out;
    }
};

TEST_F(HealthTest, EveryBucketWithItsSentences) {
    // The cloud folders are judged under the home folder.
    const std::string home = (folder / "home").string();
    const std::string savedHome = getenv("HOME") ? getenv("HOME") : "";
    // Set before the report is built and put back right after it, so that the two cloud folders
    // below count as lying under the home folder.
    setenv("HOME", home.c_str(), 1);
    // The three missing rows differ in their volume columns: a removable volume reads as not
    // connected, a fixed one as not found on that volume, and no volume name falls back to the
    // last location.
    file("/v/backup.doc", ", mtime, missing, volume_name, volume_removable", ", 5, 1, 'Backup', 1");
    file("/v/fixed.doc", ", mtime, missing, volume_name", ", 5, 1, 'Data'");
    file("/v/nowhere.doc", ", mtime, missing", ", 5, 1");
    // In this group mtime 0 stands for a file that has not been read yet. The skip reason then
    // separates blocked from waiting, and a retry still counts as waiting.
    file("/b/locked.txt", ", mtime, skip_reason", ", 0, 'permissionDenied'");
    file("/w/queued.txt", ", mtime", ", 0");
    file("/w/slow.pdf", ", mtime, skip_reason", ", 0, 'extractionRetry'");
    file(home + "/Nextcloud/remote.txt", ", mtime", ", 0");
    // The suffix in the folder name must not hide the service: this file is worded as Dropbox,
    // while the Nextcloud one gets the general cloud-sync sentence.
    file(home + "/Dropbox (Work)/d.txt", ", mtime", ", 0");
    file("/t/talk.mp3", ", mtime, transcription_pending", ", 5, 1");
    // The /n rows have been read (mtime 5) but hold no content, so all of them belong under
    // noText. Their sentence comes from the skip reason and, for noTextFound, from the kind of
    // file.
    file("/n/a.xyz", ", mtime, skip_reason", ", 5, 'unsupportedType'");
    file("/n/b.mp3", ", mtime, skip_reason", ", 5, 'transcriptionFailed'");
    file("/n/c.doc", ", mtime, skip_reason", ", 5, 'crashed'");
    file("/n/d.doc", ", mtime, skip_reason", ", 5, 'tooLarge'");
    file("/n/e.doc", ", mtime, skip_reason", ", 5, 'extractionTimedOut'");
    // The upper-case extension checks that the container is recognised whatever its case.
    file("/n/f.MKV", ", mtime, skip_reason", ", 5, 'noTextFound'");
    file("/n/g.mp4", ", mtime, skip_reason", ", 5, 'noTextFound'");
    file("/n/h.png", ", mtime, skip_reason", ", 5, 'noTextFound'");
    file("/n/i.cbz", ", mtime, skip_reason", ", 5, 'noTextFound'");
    file("/n/j.txt", ", mtime, skip_reason", ", 5, 'noTextFound'");
    // Truncated but without content, so it is a file with no text and not a partly searchable one.
    file("/n/k.heic", ", mtime, skip_reason", ", 5, 'truncated'");
    file("/n/l.txt", ", mtime", ", 5");
    file("/n/m.blend", ", mtime, skip_reason", ", 5, 'notDownloaded'");
    // These three are judged against the sweep at 2000 set below: checked at 1000 is stale, 0
    // means never confirmed, and 3000 is fresh.
    file("/s/old.txt", ", mtime, content, last_checked", ", 5, 'words', 1000");
    file("/s/never.txt", ", mtime, content, last_checked", ", 5, 'words', 0");
    file("/s/fresh.txt", ", mtime, content, last_checked", ", 5, 'words', 3000");
    // This path has no row in files, so it shows up as excluded without adding to the total.
    run("INSERT INTO ignored_paths VALUES('/x/gone/report.pdf')");
    run("INSERT INTO meta VALUES('lastSweepAt', '2000.0')");

    const auto health = store->statsFacet().indexHealth(200);
    setenv("HOME", savedHome.c_str(), 1);
    // 25 rows are inserted and the three missing ones are left out, which gives 22.
    EXPECT_EQ(health.totalCount, 22);
    EXPECT_EQ(health.searchableCount, 3);
    EXPECT_EQ(health.lastSweepAt, 2000.0);
    std::vector<HealthBucket> order;
    for (const auto& b : health.buckets) order.push_back(b.bucket);
    // Buckets come in a fixed order and empty ones are left out, which is why partial does not
    // appear here.
    EXPECT_EQ(order, (std::vector<HealthBucket>{HealthBucket::unavailable, HealthBucket::blocked, HealthBucket::waiting,
                                                HealthBucket::transcribing, HealthBucket::noText, HealthBucket::stale,
                                                HealthBucket::excluded}));

    auto lists = listed(health);
    // Captures lists by reference, so the same helper reads the new report once lists is
    // reassigned further down.
    auto details = [&](HealthBucket b) {
        std::map<std::string, std::string> byName;
        for (const auto& f : lists[b]) byName[f.name] = f.detail;
        return byName;
    };
    EXPECT_EQ(details(HealthBucket::unavailable), (std::map<std::string, std::string>{
                                                      {"backup.doc", "On \u201CBackup\u201D \u2014 not connected"},
                                                      {"fixed.doc", "Not found on \u201CData\u201D"},
                                                      {"nowhere.doc", "Not found at its last location"}}));
    EXPECT_EQ(details(HealthBucket::blocked),
              (std::map<std::string, std::string>{{"locked.txt", "Orvane doesn't have permission to read this"}}));
    EXPECT_EQ(details(HealthBucket::waiting), (std::map<std::string, std::string>{
                                                  {"queued.txt", "Queued to be read"},
                                                  {"slow.pdf", "Reading ran out of time \u2014 Orvane will try again"},
                                                  {"remote.txt", "Not downloaded from a cloud-sync service yet"},
                                                  {"d.txt", "Not downloaded from Dropbox yet"}}));
    EXPECT_EQ(details(HealthBucket::transcribing),
              (std::map<std::string, std::string>{
                  {"talk.mp3", "Turn on \u201CIndex audio & video\u201D to transcribe this"}}));
    EXPECT_EQ(details(HealthBucket::noText),
              (std::map<std::string, std::string>{
                  {"a.xyz", "Orvane can't read this file type"},
                  {"b.mp3", "Orvane couldn't transcribe this recording"},
                  {"c.doc", "Reading this file crashed Orvane \u2014 skipped to protect indexing"},
                  {"d.doc", "Too large to read safely \u2014 skipped"},
                  {"e.doc", "Reading this file took too long \u2014 skipped"},
                  {"f.MKV", "The media helper is missing from this copy of Orvane \u2014 reinstall Orvane to read MKV files"},
                  {"g.mp4", "Nothing spoken or shown on screen"},
                  {"h.png", "No text found in this image"},
                  {"i.cbz", "Pages not read \u2014 turn on OCR comic pages in Settings \u25B8 Index"},
                  {"j.txt", "No readable text inside"},
                  {"k.heic", "No text found in this image"},
                  {"l.txt", "No readable text inside"},
                  {"m.blend", "Orvane can't read this file type"}}));
    ASSERT_EQ(lists[HealthBucket::stale].size(), 2u);
    EXPECT_EQ(lists[HealthBucket::stale][0], (HealthFile{"never.txt", "/s/never.txt", "Never confirmed since it was added"}));
    // The expected text is worked out from the current clock, because the wording for a fixed
    // moment changes as time passes.
    EXPECT_EQ(lists[HealthBucket::stale][1].detail, "Last confirmed " + relativeDateText(1000, currentTimeForTest()));
    // With no files row to supply a name, the last part of the ignored path serves as one.
    EXPECT_EQ(lists[HealthBucket::excluded],
              (std::vector<HealthFile>{{"report.pdf", "/x/gone/report.pdf", "You removed this from Orvane"}}));

    // The settings and the media tool change the wording.
    settings.setValue("indexAudioVideo", true);
    settings.setValue("ocrComicPages", true);
    reopen(true);
    lists = listed(store->statsFacet().indexHealth(200));
    EXPECT_EQ(details(HealthBucket::transcribing).at("talk.mp3"), "Queued for transcription");
    EXPECT_EQ(details(HealthBucket::noText).at("i.cbz"), "No text found on its pages");
    // With the media tool present the MKV file gets the same sentence as the mp4 one.
    EXPECT_EQ(details(HealthBucket::noText).at("f.MKV"), "Nothing spoken or shown on screen");

    // Limit 0: full counts, no lists.
    for (const auto& b : store->statsFacet().indexHealth(0).buckets) {
        EXPECT_GT(b.count, 0);
        EXPECT_TRUE(b.files.empty());
    }
}

TEST_F(HealthTest, AFileCutAtTheReadersLimitIsPartlySearchableInHealthAndInfo) {
    file("/p/manual.pdf", ", id, mtime, content, skip_reason", ", 7, 5, 'words', 'truncated'");
    // Locators count from zero, so the highest one, 1611, means that 1,612 pages were read.
    run("INSERT INTO chunks(file_id, ord, text, vector, locator) VALUES(7, 0, 'a', x'', 0), (7, 1, 'b', x'', 1611)");
    // Has no chunk rows to give a page number, and its sentence counts characters instead.
    file("/p/huge.log", ", id, mtime, content, skip_reason", ", 8, 5, 'words', 'truncated'");
    file("/p/whole.pdf", ", id, mtime, content", ", 9, 5, 'words'");

    const auto health = store->statsFacet().indexHealth(200);
    EXPECT_EQ(health.totalCount, 3);
    EXPECT_EQ(health.searchableCount, 1) << "only the whole file is fully searchable";
    EXPECT_EQ(listed(health)[HealthBucket::partial],
              (std::vector<HealthFile>{{"huge.log", "/p/huge.log", "Only the first 2,000,000 characters are searchable"},
                                       {"manual.pdf", "/p/manual.pdf", "Only the first 1,612 pages are searchable"}}));
    EXPECT_EQ(store->filesFacet().partialReading(7), "Only the first 1,612 pages are searchable");
    EXPECT_EQ(store->filesFacet().partialReading(9), std::nullopt);
    // Locator 0 is the first page, which takes the singular wording without a number.
    EXPECT_EQ(partialReadingText(0), "Only the first page is searchable");
}

TEST_F(HealthTest, ListsAreCappedAndSweepMustBeAPositiveNumber) {
    // One transaction around the loop avoids a separate commit for each of the 350 inserts.
    run("BEGIN");
    for (int i = 0; i < 350; ++i) file("/q/" + std::to_string(i), ", mtime, content", ", 0, 'x'");
    run("COMMIT");
    auto health = store->statsFacet().indexHealth(200);
    ASSERT_EQ(health.buckets.size(), 1u);
    // The limit shortens the list, not the count.
    EXPECT_EQ(health.buckets[0].count, 350);
    EXPECT_EQ(health.buckets[0].files.size(), 200u);
    // Zero is not positive, "soon" is not a number, and "12abc" must be refused as a whole rather
    // than read as 12.
    for (const char* sweep : {"0", "soon", "12abc"}) {
        run(std::string("INSERT OR REPLACE INTO meta VALUES('lastSweepAt', '") + sweep + "')");
        // A negative limit lifts the cap, so all 350 files are listed.
        health = store->statsFacet().indexHealth(-1);
        EXPECT_EQ(health.lastSweepAt, std::nullopt) << sweep;
        EXPECT_EQ(health.buckets.size(), 1u) << "no stale bucket for " << sweep;
        EXPECT_EQ(health.buckets[0].files.size(), 350u);
    }
}

TEST_F(HealthTest, EmptyLibrary) {
    const auto health = store->statsFacet().indexHealth(200);
    EXPECT_TRUE(health.buckets.empty());
    EXPECT_EQ(health.totalCount, 0);
    EXPECT_EQ(health.lastSweepAt, std::nullopt);
    const auto stats = store->statsFacet().stats();
    EXPECT_EQ(stats.fileCount + stats.folderCount + stats.chunkCount + stats.noTextCount, 0);
    EXPECT_EQ(stats.lastIndexed, std::nullopt);
    // Even without rows the database takes up space on disk.
    EXPECT_GT(stats.dbSizeBytes, 0);
    EXPECT_TRUE(store->statsFacet().organisingProblems().empty());
}

TEST_F(HealthTest, StatisticsCountLiveFilesAndSampleThoseWithoutText) {
    run("INSERT INTO folders(id, path, added_at, removed) VALUES(1, '/live', 1, 0), (2, '/gone', 1, 1), (3, '/a', 1, 0)");
    // Two chunks in a live folder and one in the removed folder, so the chunk count of 2 shows
    // that the removed folder's chunk is left out.
    store->filesFacet().replaceFile(1, "/live/a.txt", "a.txt", 1, 1, 1, "Text", "words", {{"c", {1.0f}, {}}, {"d", {1.0f}, {}}});
    store->filesFacet().replaceFile(2, "/gone/b.txt", "b.txt", 1, 1, 1, "Text", "words", {{"c", {1.0f}, {}}});
    run("BEGIN");
    for (int i = 0; i < 250; ++i) file("/live/doc " + std::to_string(i) + ".PDF", ", mtime", ", 5");
    file("/live/README", ", mtime", ", 5");
    file("/live/lost", ", mtime, missing", ", 5, 1");
    run("COMMIT");
    // This snapshot is taken before the Cairns below are added. The later checks on stats still
    // use it, while the two on watched folders ask the store again.
    const auto stats = store->statsFacet().stats();
    EXPECT_EQ(stats.folderCount, 2);
    EXPECT_EQ(stats.watchedFolders, (std::vector<std::string>{"/a", "/live"}));
    // A folder added now is a Cairn made from it (its sub-folders' Cairns are not
    // counted again) or a Cairn linked to it.
    run("INSERT INTO cairns(id, name, parent_id, source_path) VALUES(101, 'Photos', NULL, '/home/p'), "
        "(102, '2024', 101, '/home/p/2024'), (103, 'Loose', NULL, NULL)");
    run("INSERT INTO cairns(id, name, linked_path) VALUES(104, 'Notes', '/home/n')");
    EXPECT_EQ(store->statsFacet().stats().watchedFolders, (std::vector<std::string>{"/a", "/home/n", "/home/p", "/live"}));
    EXPECT_EQ(store->statsFacet().stats().folderCount, 4);
    // a.txt, the 250 documents, README and the missing row make 253. The file in the removed
    // folder is left out.
    EXPECT_EQ(stats.fileCount, 253) << "loose rows and live folders; the missing row counts";
    EXPECT_EQ(stats.chunkCount, 2);
    // The 250 documents and README make 251. The sample is cut at 200, so it is shorter than this
    // count.
    EXPECT_EQ(stats.noTextCount, 251) << "the missing row has no text but is not counted";
    ASSERT_EQ(stats.noTextFiles.size(), 200u);
    EXPECT_TRUE(stats.lastIndexed.has_value());
    // Names in the order a file manager shows them: 2 before 10.
    for (std::size_t i = 1; i < stats.noTextFiles.size(); ++i) {
        EXPECT_LE(localizedStandardCompare(stats.noTextFiles[i - 1].name, stats.noTextFiles[i].name), 0);
    }
    std::vector<std::string> names;
    for (const auto& f : stats.noTextFiles) names.push_back(f.name);
    const auto two = std::find(names.begin(), names.end(), "doc 2.PDF");
    const auto ten = std::find(names.begin(), names.end(), "doc 10.PDF");
    // The sample holds 200 of the 251 files, so either name may be absent. Their order is compared
    // when both are there.
    if (two != names.end() && ten != names.end()) {
        EXPECT_LT(two, ten);
    }
    // The extension is reported in lower case without its dot, and is empty for a name that has
    // none.
    for (const auto& f : stats.noTextFiles) EXPECT_EQ(f.ext, f.name == "README" ? "" : "pdf") << f.name;
}

TEST_F(HealthTest, OrganisingProblems) {
    const auto file1 = addFile("/o/one");
    // 11 and 12 are each other's parent. 13 is not part of that loop but hangs below it, so it
    // cannot reach the root either. 14 names a parent, 99, that does not exist.
    run("INSERT INTO cairns(id, name, parent_id) VALUES(11, 'a', 12), (12, 'b', 11), (13, 'c', 12), (14, 'd', 99)");
    run("INSERT INTO tags(id, name) VALUES(1, 't1'), (2, 't2')");
    run("INSERT INTO cairn_files VALUES(11, " + std::to_string(file1) + ")");
    run("INSERT INTO file_tags VALUES(" + std::to_string(file1) + ", 1), (" + std::to_string(file1) + ", 2)");
    // Deleting the row with plain SQL leaves the membership and the two tag links behind, which
    // are the dangling rows to be reported.
    run("DELETE FROM files WHERE id = " + std::to_string(file1));
    const auto problems = store->statsFacet().organisingProblems();
    const std::vector<std::string> counted = {
        "1 Cairn membership row(s) point at a file that no longer exists",
        "2 tag link(s) point at a file that no longer exists",
        "1 Cairn(s) name a parent that no longer exists",
    };
    ASSERT_EQ(problems.size(), 6u);
    EXPECT_EQ(std::vector<std::string>(problems.begin(), problems.begin() + 3), counted);
    // A set, so the test does not depend on the order in which the cycle lines come.
    const std::set<std::string> cycles(problems.begin() + 3, problems.end());
    for (int id : {11, 12, 13}) {
        EXPECT_TRUE(cycles.contains("Cairn " + std::to_string(id) +
                                    " sits in a parent cycle \u2014 its branch is unreachable from the root"));
    }
}

// Works with real files because a citation verdict compares the row with the disk. Inheriting from
// HealthTest brings the same formats and helpers.
class CitationTest : public HealthTest {
protected:
    // A real file on disk and its row, read at the file's own modification time.
    std::int64_t readFile(const std::string& name) {
        const auto path = folder / name;
        std::ofstream(path) << "content";
        // The temporary stream is closed at the end of the statement above, so the content is
        // written out before the time is read. Reading it earlier could store a time that the file
        // no longer has.
        const double mtime = *fileModificationTime(path);
        return store->filesFacet().replaceFile(0, path.string(), name, mtime, 7, 1, "Text", "content", {})->fileId;
    }
};

TEST_F(CitationTest, VerdictsOnRealFiles) {
    const auto current = readFile("current.txt");
    const auto touched = readFile("touched.txt");
    const auto deleted = readFile("deleted.txt");
    const auto blocked = readFile("blocked.txt");
    const auto unread = readFile("unread.txt");
    const auto stale = readFile("stale.txt");
    const auto removable = readFile("removable.txt");
    const auto fixed = readFile("fixed.txt");

    // Same bytes, new time: still an edit as far as the index knows.
    struct timespec times[2] = {{0, UTIME_OMIT}, {1'900'000'000, 123}};
    ::utimensat(AT_FDCWD, (folder / "touched.txt").c_str(), times, 0);
    // The row is not marked missing, so the verdict has to come from finding no file at its path.
    std::filesystem::remove(folder / "deleted.txt");
    EXPECT_TRUE(store->readingFacet().setFileSkipReason(blocked, "permissionDenied"));
    EXPECT_TRUE(store->readingFacet().markForReread({unread}, RereadReason::citation));
    // The file is still on disk here. The missing mark in the row decides the verdict all the
    // same.
    store->filesFacet().setFileMissing(removable, true);
    EXPECT_TRUE(store->filesFacet().setFileVolume(removable, "U1", "Backup", true));
    store->filesFacet().setFileMissing(fixed, true);
    EXPECT_TRUE(store->filesFacet().setFileVolume(fixed, "U2", "Backup", false));
    EXPECT_TRUE(store->filesFacet().setFileVolume(deleted, "U3", "Archive", true));
    // Against the sweep at 2000, a check at 1500 is stale. The second call moves current to
    // exactly 2000, which is no longer stale, so a check at the time of the sweep counts as in
    // time.
    EXPECT_TRUE(store->readingFacet().markFilesChecked({current, stale}, 1500));
    EXPECT_TRUE(store->readingFacet().markFilesChecked({current}, 2000));
    EXPECT_TRUE(store->setMetaValue("lastSweepAt", "2000.0"));

    // 4242 belongs to no row, so nine ids give eight entries.
    const auto statuses = store->statsFacet().citationStatus({current, touched, deleted, blocked, unread, stale, removable, fixed, 4242});
    auto drift = [&](std::int64_t id) { return statuses.at(id).drift; };
    using S = CitationStatus;
    EXPECT_EQ(statuses.size(), 8u) << "an id without a row gets no entry";
    EXPECT_EQ(drift(current), S::Drift(S::Current{}));
    EXPECT_EQ(drift(touched), S::Drift(S::Changed{}));
    // The removable volume recorded for the row shapes the sentence even though the row itself
    // carries no missing mark.
    EXPECT_EQ(drift(deleted), S::Drift(S::Missing{"On \u201CArchive\u201D \u2014 not connected"}));
    EXPECT_EQ(drift(blocked), S::Drift(S::Blocked{}));
    EXPECT_EQ(drift(unread), S::Drift(S::Unread{}));
    EXPECT_EQ(drift(stale), S::Drift(S::Stale{}));
    EXPECT_EQ(drift(removable), S::Drift(S::Missing{"On \u201CBackup\u201D \u2014 not connected"}));
    EXPECT_EQ(drift(fixed), S::Drift(S::Missing{"Not found on \u201CBackup\u201D"}));
    EXPECT_EQ(statuses.at(current).lastChecked, 2000.0);
    // Adding a file does not count as checking it, so there is no time to report.
    EXPECT_EQ(statuses.at(touched).lastChecked, std::nullopt);

    // Without a sweep time nothing is stale.
    run("DELETE FROM meta WHERE key = 'lastSweepAt'");
    // The sweep time is read again for each request, so the verdict changes without reopening the
    // store.
    EXPECT_EQ(store->statsFacet().citationStatus({stale}).at(stale).drift, S::Drift(S::Current{}));
    EXPECT_TRUE(store->statsFacet().citationStatus({}).empty());
}

}  // namespace
}  // namespace orvane
