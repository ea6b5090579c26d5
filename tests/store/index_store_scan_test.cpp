/*
 * Checks that recording file checks in one batch gives the same answers and leaves the same rows
 * as recording them one call at a time. The fixture fills two stores alike and gives the rows
 * different starting states. One list of checks then goes through single calls on the first store
 * and through the batch on the second, and both the returned changes and a text dump of the files
 * table are compared. The same comparison is repeated with a fault planted in both stores, which
 * must happen after their setup and before the checks.
 */
#include "store/index_store_files.h"
#include "store_fixture.h"

#include <functional>

namespace orvane {
namespace {

using Check = FileCheck;
using Changes = FileCheckChanges;

// Two stores with the same rows: one records checks one call at a time, the
// other in one batch; their answers and their rows must not differ.
class FileChecksTest : public StoreTest {
protected:
    // Each path is inserted into both stores in the same order, so both hand out the same ids. The
    // map relies on this: the second store's id overwrites the first's, and one list of checks
    // serves both.
    void SetUp() override {
        StoreTest::SetUp();
        otherFolder = makeScratchFolder();
        other = std::make_unique<IndexStore>(otherFolder / "index.db", otherSettings);
        // A connection of the test's own to the second database, used to plant triggers and to
        // dump rows without going through the store.
        sqlite3_open((otherFolder / "index.db").c_str(), &otherRaw);
        sqlite3_busy_timeout(otherRaw, 5000);
        for (const auto& path : paths) {
            for (IndexStore* s : {store.get(), other.get()}) {
                const auto id = s->filesFacet().replaceFile(0, path, "name", 1000, 10, 500, "Text", "", {});
                ASSERT_TRUE(id);
                ids[path] = id->fileId;
            }
        }
        // Where each row starts: missing, hidden, on a volume.
        for (IndexStore* s : {store.get(), other.get()}) {
            s->filesFacet().setFileMissing(ids.at("/d/gone.txt"), true);
            s->filesFacet().setFileMissing(ids.at("/d/back.txt"), true);
            s->filesFacet().setFileHidden(ids.at("/d/.shown"), true);
            EXPECT_TRUE(s->filesFacet().setFileVolume(ids.at("/mnt/usb/a.txt"), "UUID-1", "Stick", true));
            EXPECT_TRUE(s->filesFacet().setFileVolume(ids.at("/mnt/usb/\xff\xfe.txt"), "UUID-2", "Disk \xff", false));
        }
    }
    // Both connections to the second database are closed before its folder is deleted. The base
    // class cleans up the first store last.
    void TearDown() override {
        sqlite3_close(otherRaw);
        other.reset();
        std::filesystem::remove_all(otherFolder);
        StoreTest::TearDown();
    }

    // The reference behaviour that the batch has to match. A missing file gets no hidden flag or
    // volume recorded, so its hidden answer stays false. A failed volume write is ignored because
    // the returned changes have no place for it.
    static std::vector<Changes> oneByOne(IndexStore& s, const std::vector<Check>& checks) {
        std::vector<Changes> changes;
        for (const auto& check : checks) {
            Changes changed;
            changed.missing = s.filesFacet().setFileMissing(check.fileId, check.missing);
            if (!check.missing) {
                changed.hidden = s.filesFacet().setFileHidden(check.fileId, check.hidden);
                // What the single calls answer, written or not.
                s.filesFacet().setFileVolume(check.fileId, check.volumeUUID, check.volumeName, check.volumeRemovable).ignoreFailure();
            }
            changes.push_back(changed);
        }
        return changes;
    }

    // Dumps the rows in id order as one text. Hex keeps names that are not valid UTF-8 comparable
    // byte by byte, and ifnull is needed because one NULL would blank a row's text and
    // group_concat would then skip that row.
    static std::string rows(sqlite3* db) {
        return sql(db,
                   "SELECT group_concat(id || ':' || missing || hidden || ifnull(hex(volume_uuid), '-') || '/' || "
                   "ifnull(hex(volume_name), '-') || volume_removable, ' ') FROM (SELECT * FROM files ORDER BY id)");
    }

    // Covers no change, changes in both directions, a new volume, a repeated file and an id
    // without a row. The order matters: "/d/same.txt" is first confirmed as present and later
    // reported missing, so a batch that looked only at the starting rows would answer differently.
    std::vector<Check> table() {
        return {
            {.fileId = ids.at("/d/same.txt")},
            {.fileId = ids.at("/d/gone.txt"), .missing = true},
            {.fileId = ids.at("/d/now-gone.txt"), .missing = true},
            {.fileId = ids.at("/d/back.txt")},
            {.fileId = ids.at("/d/.dot"), .hidden = true},
            {.fileId = ids.at("/d/.shown")},
            {.fileId = ids.at("/mnt/usb/a.txt"), .volumeUUID = "UUID-1", .volumeName = "Stick", .volumeRemovable = true},
            {.fileId = ids.at("/mnt/usb/\xff\xfe.txt"), .hidden = true, .volumeUUID = "UUID-2",
             .volumeName = "Disk \xff"},
            {.fileId = ids.at("/d/moved-to-usb.txt"), .volumeUUID = "UUID-3", .volumeName = "Other"},
            // The same file twice: the second check sees the first.
            {.fileId = ids.at("/d/same.txt"), .missing = true},
            {.fileId = 999999, .hidden = true},
        };
    }

    const std::vector<std::string> paths = {"/d/same.txt",      "/d/gone.txt",    "/d/now-gone.txt",
                                            "/d/back.txt",      "/d/.dot",        "/d/.shown",
                                            "/mnt/usb/a.txt",   "/mnt/usb/\xff\xfe.txt", "/d/moved-to-usb.txt"};
    std::map<std::string, std::int64_t> ids;
    std::filesystem::path otherFolder;
    MemoryKeyValueStore otherSettings;
    std::unique_ptr<IndexStore> other;
    sqlite3* otherRaw = nullptr;
};

TEST_F(FileChecksTest, BatchAnswersAndRowsEqualThoseOfTheSingleCalls) {
    const auto checks = table();
    const auto single = oneByOne(*store, checks);
    const auto batched = other->filesFacet().recordFileChecks(checks);
    ASSERT_EQ(batched.size(), checks.size());
    for (std::size_t i = 0; i < checks.size(); ++i) {
        EXPECT_EQ(batched[i], single[i]) << i;
    }
    EXPECT_EQ(rows(otherRaw), rows(raw));
    // A sanity check of the table itself: it holds changes of both kinds.
    EXPECT_TRUE(single[2].missing && single[3].missing && single[4].hidden && single[5].hidden);
    // These checks repeat what the rows already hold: gone.txt starts missing and is reported
    // missing, so the answer is no change.
    EXPECT_FALSE(single[0].missing || single[0].hidden || single[1].missing || single[6].hidden);
    EXPECT_TRUE(other->filesFacet().recordFileChecks({}).empty());
}

TEST_F(FileChecksTest, AFailingWriteOrCommitGivesTheAnswersOfTheSingleCalls) {
    const std::vector<std::pair<const char*, std::function<void(IndexStore&, sqlite3*)>>> faults = {
        {"one row refuses its hidden flag",
         [&](IndexStore&, sqlite3* db) {
             // Aborts the update of a single row, which starts hidden and is checked as shown. The
             // batch must lose that change alone and keep those of the other files. A trigger is
             // part of the database, so any connection can create it.
             sql(db, "CREATE TRIGGER refuse BEFORE UPDATE OF hidden ON files WHEN NEW.id = " +
                         std::to_string(ids.at("/d/.shown")) + " BEGIN SELECT RAISE(ABORT, 'refused'); END");
         }},
        {"every commit fails",
         [](IndexStore& s, sqlite3*) {
             // A commit hook that returns nonzero turns the commit into a rollback. Hooks belong
             // to one connection, so it has to be set on the store's own rather than on the
             // test's.
             sqlite3_commit_hook(IndexStoreTestAccess::db(s), [](void*) { return 1; }, nullptr);
         }},
    };
    for (const auto& [what, inject] : faults) {
        SCOPED_TRACE(what);
        // Rebuilds both stores so that the previous fault and its rows are gone. The fault goes in
        // only after SetUp, whose own writes would otherwise fail. The trigger text reads ids when
        // it is injected and so uses the rebuilt values.
        TearDown();
        SetUp();
        inject(*store, raw);
        inject(*other, otherRaw);
        const auto checks = table();
        const auto single = oneByOne(*store, checks);
        const auto batched = other->filesFacet().recordFileChecks(checks);
        ASSERT_EQ(batched.size(), checks.size());
        for (std::size_t i = 0; i < checks.size(); ++i) EXPECT_EQ(batched[i], single[i]) << i;
        // Takes the hooks off before the rows are compared and the stores are torn down. For the
        // trigger case there is none to remove, and the call changes nothing.
        sqlite3_commit_hook(IndexStoreTestAccess::db(*store), nullptr, nullptr);
        sqlite3_commit_hook(IndexStoreTestAccess::db(*other), nullptr, nullptr);
        EXPECT_EQ(rows(otherRaw), rows(raw));
    }
}

}  // namespace
}  // namespace orvane
