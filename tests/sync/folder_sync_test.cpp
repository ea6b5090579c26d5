// Two machines on one shared folder: two stores, two sets of settings, two
// application folders and two fake clocks, with one test loop as both main
// threads.

#include "sync/folder_sync.h"

#include "base/atomic_file.h"
#include "base/log.h"
#include "base/manual_executor.h"
#include "base/settings_keys.h"
#include "base/temporary_files.h"
#include "store/fingerprint.h"
#include "store/index_store.h"
#include "store/index_store_cairns.h"
#include "store/index_store_devices.h"
#include "store/index_store_favorites.h"
#include "store/index_store_files.h"
#include "store/index_store_folders.h"
#include "store/index_store_portable.h"
#include "store/index_store_scopes.h"
#include "store/index_store_tags.h"
#include "store/index_store_test_support.h"
#include "store/vector_blob.h"
#include "sync/sync_status_model.h"

#include "store/store_fixture.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include <unistd.h>

namespace orvane {
namespace {

using namespace sync_files;
namespace fs = std::filesystem;

std::string fingerprintOf(int n) { return *Fingerprint::ofBytes("file " + std::to_string(n)); }

int sqliteChanges(IndexStore& store) { return sqlite3_total_changes(IndexStoreTestAccess::db(store)); }

struct Machine {
    Machine(ManualExecutor& main, const fs::path& shared, std::string id, std::string name,
            Duration passInterval = FolderSync::kPassInterval)
        : app("orvane-sync-app-"),
          store(fs::path(app.path()) / "index.db", settings),
          sync(store, status,
               FolderSync::Environment{
                   .settings = settings,
                   .main = main,
                   .applicationFolder = app.path(),
                   .identity = {std::move(id), std::move(name), "desktopcomputer"},
                   .now = [this] { return clock; },
                   .embedder = [this] { return embedder; },
                   .indexDidChange = [this] { sync.indexDidChange(); },
                   .reloadSearchIndex = [this] { ++reloads; },
                   .cairnsJoined = [this](const std::map<std::int64_t, std::int64_t>& moved) { joined = moved; },
                   .passInterval = passInterval,
                   // Small bounds, so that a hostile folder is quick to make.
                   .limits = {.orgBytes = 64 << 10, .catalogBytes = 64 << 10, .tombstoneBytes = 64 << 10,
                              .remoteFiles = 50, .orgObjects = 60, .orgRelations = 400, .tombstonesPerPass = 100,
                              .unusualAdditions = 20},
               }) {
        settings.setValue(Settings::syncViaFolder.key, true);
        settings.setValue(Settings::syncFolderPath.key, shared.string());
        EXPECT_TRUE(store.devicesFacet().registerSelfDevice(sync.selfDirPath()->filename().string(), "self", "desktopcomputer", clock));
    }

    // The n-th seeded file ("seed<n>").
    std::optional<std::int64_t> fileId(int n) {
        for (const auto& r : store.scopesFacet().records(LibraryScope::all(), std::nullopt, false)) {
            if (r.id > 0 && r.name == "seed" + std::to_string(n)) return r.id;
        }
        return std::nullopt;
    }
    // Besides the first Cairn every library starts with (one on both, once joined).
    std::vector<std::string> cairnNames() {
        std::vector<std::string> names;
        for (const auto& c : store.portableFacet().exportPortableOrg().cairns) {
            if (c.name != IndexStore::kFirstCairnName) names.push_back(c.name);
        }
        std::sort(names.begin(), names.end());
        return names;
    }
    std::optional<std::int64_t> cairnId(const std::string& name) {
        for (const auto& c : store.cairnsFacet().cairns()) {
            if (c.name == name) return c.id;
        }
        return std::nullopt;
    }

    MemoryKeyValueStore settings;
    PrivateFolder app;
    IndexStore store;
    SyncStatusModel status;
    double clock = 1000;
    std::pair<std::string, std::size_t> embedder{"nl", 4};
    int reloads = 0;
    std::map<std::int64_t, std::int64_t> joined;  // as the last merge told it
    FolderSync sync;
};

class TwoMachines : public ::testing::Test {
protected:
    static constexpr const char* kIdA = "AAAAAAAA-0000-4000-8000-000000000001";
    static constexpr const char* kIdB = "BBBBBBBB-0000-4000-8000-000000000002";

    void SetUp() override {
        setLogToStderr(false);
        IndexStoreTestSupport::seedFilesWithFingerprints(a.store, {fingerprintOf(1), fingerprintOf(2)});
        IndexStoreTestSupport::seedFilesWithFingerprints(b.store, {fingerprintOf(1), fingerprintOf(3)});
    }
    void TearDown() override { setLogToStderr(true); }

    // Lets `m` run what its pass queued, main-thread work included, until both are quiet.
    void settle(Machine& m) {
        for (int i = 0; i < 20; ++i) {
            m.sync.waitUntilIdle();
            if (main.runUntilIdle() == 0) break;
        }
        m.sync.waitUntilIdle();
    }
    void pass(Machine& m) {
        m.clock += 10;
        m.sync.runPass();
        settle(m);
    }
    // Both machines pass in turn until neither changes anything.
    void converge() {
        for (int round = 0; round < 6; ++round) {
            pass(a);
            pass(b);
        }
    }
    void startBoth() {
        a.sync.start();
        settle(a);
        b.sync.start();
        settle(b);
        converge();
    }
    // The modification times of every file of the shared folder.
    std::map<std::string, fs::file_time_type> folderTimes() {
        std::map<std::string, fs::file_time_type> times;
        for (const auto& e : fs::recursive_directory_iterator(shared.path())) {
            times[e.path().string()] = e.last_write_time();
        }
        return times;
    }
    fs::path root() const { return fs::path(shared.path()) / kRootName; }

    ManualExecutor main;
    PrivateFolder shared{"orvane-sync-shared-"};
    Machine a{main, shared.path(), kIdA, "Desktop"};
    Machine b{main, shared.path(), kIdB, "Laptop"};
};

TEST_F(TwoMachines, EditsOnBothSidesConvergeAndTheDevicesKnowEachOther) {
    const auto workA = *a.store.cairnsFacet().createCairn("Work", std::nullopt);
    EXPECT_TRUE(a.store.cairnsFacet().addFiles({*a.fileId(0)}, workA));
    EXPECT_TRUE(b.store.cairnsFacet().createCairn("Home", std::nullopt));
    EXPECT_TRUE(b.store.tagsFacet().addTag("urgent", {*b.fileId(1)}));
    EXPECT_TRUE(a.store.favoritesFacet().setFileNote(*a.fileId(0), "a private note"));
    startBoth();
    // File notes stay on their computer.
    EXPECT_EQ(readCapped(root() / kIdA / kOrgName, 1 << 20)->find("a private note"), std::string::npos);

    EXPECT_EQ(a.cairnNames(), (std::vector<std::string>{"Home", "Work"}));
    EXPECT_EQ(b.cairnNames(), (std::vector<std::string>{"Home", "Work"}));
    // The membership travels by fingerprint to B's own copy of the file.
    EXPECT_EQ(b.store.portableFacet().exportPortableOrg().memberships.size(), 1u);
    // B's tag is on a file A does not hold: it lands on the row that stands for it.
    EXPECT_EQ(a.store.portableFacet().exportPortableOrg().fileTags.size(), 1u);
    EXPECT_EQ(a.status.phase.get(), SyncStatusModel::Phase::upToDate());
    EXPECT_EQ(a.status.deviceCount.get(), 2);  // this machine included
    EXPECT_EQ(a.store.devicesFacet().devices().at(1).name, "Laptop");
    for (auto name : {kOrgName, kMetaName, kIndexName, kCatalogName, kDeviceName, kTombstonesName}) {
        EXPECT_TRUE(fs::exists(root() / kIdA / name)) << name;
    }
    EXPECT_TRUE(fs::exists(root() / kReadmeName));
}

TEST_F(TwoMachines, AMergeKeepsRowIdsSoTheOpenCairnAndAnEarlierUndoStillWork) {
    const auto work = *a.store.cairnsFacet().createCairn("Work", std::nullopt);
    EXPECT_TRUE(a.store.tagsFacet().addTag("red", {*a.fileId(0)}));
    startBoth();
    const auto tagIds = [](Machine& m) { return sql(IndexStoreTestAccess::db(m.store), "SELECT group_concat(id) FROM (SELECT id FROM tags ORDER BY id)"); };
    const auto tagsBefore = tagIds(a) + ",";
    // Added here (the step an Undo names by row id), then B's changes arrive.
    EXPECT_TRUE(a.store.cairnsFacet().addFiles({*a.fileId(1)}, work));
    EXPECT_TRUE(b.store.cairnsFacet().createCairn("Home", std::nullopt));
    EXPECT_TRUE(b.store.tagsFacet().addTag("blue", {*b.fileId(0)}));
    converge();
    ASSERT_EQ(a.cairnNames(), (std::vector<std::string>{"Home", "Work"}));
    EXPECT_EQ(a.cairnId("Work"), work);
    EXPECT_EQ(tagIds(a).rfind(tagsBefore, 0), 0u) << tagIds(a);
    ASSERT_EQ(b.store.portableFacet().exportPortableOrg().memberships.size(), 1u);
    // The Undo of that Add still finds its row, and the removal travels.
    EXPECT_TRUE(a.store.cairnsFacet().removeFiles({*a.fileId(1)}, work));
    converge();
    EXPECT_TRUE(b.store.portableFacet().exportPortableOrg().memberships.empty());
}

TEST_F(TwoMachines, ACairnJoinedIntoAnotherOfItsNameTellsWhichRowNowStandsForIt) {
    startBoth();
    // Made apart on both: one name, two guids; the merge keeps one of them.
    const auto onA = *a.store.cairnsFacet().createCairn("Trips", std::nullopt);
    const auto onB = *b.store.cairnsFacet().createCairn("Trips", std::nullopt);
    converge();
    ASSERT_EQ(a.cairnNames(), std::vector<std::string>{"Trips"});
    ASSERT_EQ(b.cairnNames(), std::vector<std::string>{"Trips"});
    Machine& lost = a.cairnId("Trips") == onA ? b : a;
    const auto lostId = &lost == &a ? onA : onB;
    ASSERT_NE(lost.cairnId("Trips"), lostId);
    ASSERT_TRUE(lost.joined.contains(lostId));
    EXPECT_EQ(lost.joined.at(lostId), *lost.cairnId("Trips"));
    // The other side's Trips stays what it was and is never said to have
    // moved. (Other Cairns of one name on both, as the machines' own, may be
    // joined too, on either side, by the order of their guids.)
    Machine& kept = &lost == &a ? b : a;
    const auto keptId = &kept == &a ? onA : onB;
    EXPECT_EQ(kept.cairnId("Trips"), keptId);
    EXPECT_FALSE(kept.joined.contains(keptId));
}

TEST_F(TwoMachines, ARenameIsKeptAgainstANewerSnapshotThatOnlyChangedOtherThings) {
    EXPECT_TRUE(a.store.cairnsFacet().createCairn("Library", std::nullopt));
    startBoth();
    EXPECT_TRUE(b.store.cairnsFacet().renameCairn(*b.cairnId("Library"), "Books"));
    pass(b);
    // A, whose clock runs ahead, tags a file: its whole snapshot is newer.
    a.clock += 500;
    EXPECT_TRUE(a.store.tagsFacet().addTag("red", {*a.fileId(0)}));
    converge();
    EXPECT_EQ(a.cairnNames(), std::vector<std::string>{"Books"});
    EXPECT_EQ(b.cairnNames(), std::vector<std::string>{"Books"});
    EXPECT_EQ(b.store.portableFacet().exportPortableOrg().fileTags.size(), 1u);
}

TEST_F(TwoMachines, AClockTwoDaysAheadDoesNotStopRenamesOrUntaggingHere) {
    b.clock = a.clock + 2 * 24 * 3600;
    EXPECT_TRUE(b.store.cairnsFacet().createCairn("Plans", std::nullopt));
    EXPECT_TRUE(b.store.tagsFacet().addTag("red", {*b.fileId(0)}));
    startBoth();
    ASSERT_EQ(a.cairnNames(), std::vector<std::string>{"Plans"});
    EXPECT_TRUE(a.store.cairnsFacet().renameCairn(*a.cairnId("Plans"), "Ideas"));
    EXPECT_TRUE(a.store.tagsFacet().removeTag("red", {*a.fileId(0)}));
    converge();
    EXPECT_EQ(a.cairnNames(), std::vector<std::string>{"Ideas"});
    EXPECT_EQ(b.cairnNames(), std::vector<std::string>{"Ideas"});
    EXPECT_TRUE(b.store.portableFacet().exportPortableOrg().fileTags.empty());

    // A snapshot time far in the future renames nothing for good.
    const auto meta = root() / kIdB / kMetaName;
    std::ofstream(meta, std::ios::trunc) << R"({"version":1,"orgPublishedAt":1e300,"deviceIcon":"x"})";
    a.sync.syncNow();
    settle(a);
    EXPECT_TRUE(a.store.cairnsFacet().renameCairn(*a.cairnId("Ideas"), "Later"));
    converge();
    EXPECT_EQ(a.cairnNames(), std::vector<std::string>{"Later"});
}

TEST_F(TwoMachines, ADeletionSurvivesTheOtherMachinesOlderSnapshot) {
    EXPECT_TRUE(a.store.cairnsFacet().createCairn("Drafts", std::nullopt));
    startBoth();
    ASSERT_EQ(b.cairnNames(), std::vector<std::string>{"Drafts"});

    // Deleted on B with no index change announced; A still publishes its older copy.
    EXPECT_TRUE(b.store.cairnsFacet().deleteCairn(*b.cairnId("Drafts")));
    converge();
    EXPECT_TRUE(a.cairnNames().empty());
    EXPECT_TRUE(b.cairnNames().empty());
    const auto tombstones = TombstoneFile::fromJSON(*readCapped(root() / kIdB / kTombstonesName, 1 << 20));
    ASSERT_TRUE(tombstones);
    EXPECT_EQ(tombstones->items.size(), 1u);
    // The local store holds it too.
    EXPECT_TRUE(fs::exists(b.sync.tombstoneFilePath()));
}

TEST_F(TwoMachines, AnUndoneDeletionIsRevivedInsteadOfDeletedAgain) {
    EXPECT_TRUE(a.store.cairnsFacet().createCairn("Keep", std::nullopt));
    startBoth();
    const PortableOrg before = b.store.portableFacet().exportPortableOrg();
    EXPECT_TRUE(b.store.cairnsFacet().deleteCairn(*b.cairnId("Keep")));
    converge();
    ASSERT_TRUE(a.cairnNames().empty());
    // The undo brings back the same guid.
    EXPECT_TRUE(b.store.portableFacet().importPortableOrg(before));
    converge();
    EXPECT_EQ(a.cairnNames(), std::vector<std::string>{"Keep"});
    EXPECT_EQ(b.cairnNames(), std::vector<std::string>{"Keep"});
}

TEST_F(TwoMachines, RemovingAFileTheOtherComputerHoldsTakesItOutOfItsCairnsThereAndUndoPutsItBack) {
    const auto trip = *b.store.cairnsFacet().createCairn("Trip", std::nullopt);
    EXPECT_TRUE(b.store.cairnsFacet().addFiles({*b.fileId(1)}, trip));
    startBoth();
    const auto remoteRow = [&]() -> std::optional<RecordItem> {
        for (const auto& r : a.store.scopesFacet().records(LibraryScope::all(), std::nullopt, false)) {
            if (r.remoteDevice) return r;
        }
        return std::nullopt;
    };
    const auto onA = remoteRow();
    ASSERT_TRUE(onA);
    const auto inTrip = [](Machine& m) { return m.store.portableFacet().exportPortableOrg().memberships.size(); };
    ASSERT_EQ(inTrip(a), 1u);

    // Remove from Orvane on A, as the library does it.
    const auto backup = a.store.filesFacet().fileBackup(onA->id);
    ASSERT_TRUE(backup);
    EXPECT_TRUE(a.store.foldersFacet().addIgnoredPath(onA->path));
    EXPECT_TRUE(a.store.filesFacet().deleteFile(onA->id));
    a.sync.indexDidChange();
    converge();
    EXPECT_EQ(inTrip(b), 0u);
    EXPECT_TRUE(b.store.scopesFacet().record(*b.fileId(1)));  // B's file stays in B's library
    // A catalogue change on B does not bring the row back on A.
    sql(IndexStoreTestAccess::db(b.store), "INSERT INTO files(folder_id, path, name, mtime, size, ctime, indexed_at, "
        "fingerprint) VALUES(0, '/seed/new', 'new', 0, 0, 0, 0, '" + fingerprintOf(4) + "')");
    b.sync.indexDidChange();
    converge();
    EXPECT_FALSE(remoteRow() && remoteRow()->name == onA->name);

    // Undo on A.
    EXPECT_TRUE(a.store.foldersFacet().removeIgnoredPath(backup->path));
    ASSERT_TRUE(a.store.filesFacet().restoreFile(*backup));
    a.sync.indexDidChange();
    converge();
    EXPECT_EQ(inTrip(b), 1u);
    EXPECT_EQ(inTrip(a), 1u);
    const auto back = a.store.scopesFacet().records(std::vector<std::int64_t>{onA->id}, true);
    ASSERT_EQ(back.size(), 1u);
    EXPECT_EQ(back.begin()->second.remoteDevice, "Laptop");
}

// A file both computers hold, removed from the library on one: that
// computer's organisation of it goes, the other keeps its copy in its Cairns;
// taken out of a Cairn while it stays, it leaves the Cairn on both.
TEST_F(TwoMachines, RemovingAFileBothHoldLeavesItInTheOtherComputersCairns) {
    const auto shared = *a.store.cairnsFacet().createCairn("Shared", std::nullopt);
    EXPECT_TRUE(a.store.cairnsFacet().addFiles({*a.fileId(0), *a.fileId(1)}, shared));  // fingerprint 1 (both), 2 (A only)
    startBoth();
    const auto inShared = [](Machine& m) {
        std::set<std::string> fingerprints;
        for (const auto& membership : m.store.portableFacet().exportPortableOrg().memberships) {
            fingerprints.insert(membership.fileFingerprint);
        }
        return fingerprints;
    };
    ASSERT_EQ(inShared(b), (std::set<std::string>{fingerprintOf(1), fingerprintOf(2)}));

    // Removed from Orvane on A, as the library does it, both files.
    for (const int n : {0, 1}) {
        const auto file = a.store.scopesFacet().record(*a.fileId(n));
        ASSERT_TRUE(file);
        EXPECT_TRUE(a.store.foldersFacet().addIgnoredPath(file->path));
        EXPECT_TRUE(a.store.filesFacet().deleteFile(file->id));
    }
    a.sync.indexDidChange();
    converge();
    // B's own copy stays in its Cairn; the file only A held left it.
    EXPECT_EQ(inShared(b), std::set<std::string>{fingerprintOf(1)});

    // Taken out of the Cairn on B, the file stays in B's library: it leaves the Cairn on A too.
    EXPECT_TRUE(b.store.cairnsFacet().removeFiles({*b.fileId(0)}, *b.cairnId("Shared")));
    b.sync.indexDidChange();
    converge();
    EXPECT_TRUE(inShared(b).empty());
    EXPECT_TRUE(inShared(a).empty());
}

TEST_F(TwoMachines, AnIdlePairComesToRestAndWritesNothing) {
    EXPECT_TRUE(a.store.cairnsFacet().createCairn("Work", std::nullopt));
    EXPECT_TRUE(b.store.cairnsFacet().createCairn("Home", std::nullopt));
    startBoth();
    const auto times = folderTimes();
    const auto failedBefore = IndexStore::failedStatements();
    const auto changesA = sqliteChanges(a.store);
    const auto changesB = sqliteChanges(b.store);
    converge();
    EXPECT_EQ(folderTimes(), times);
    EXPECT_EQ(sqliteChanges(a.store), changesA);
    EXPECT_EQ(sqliteChanges(b.store), changesB);
    EXPECT_EQ(IndexStore::failedStatements(), failedBefore);
}

TEST_F(TwoMachines, IndexSnapshotsOfTheSameEmbedderAreImportedOthersPassedBy) {
    const std::vector<float> vector{1, 0, 0, 0};
    PortableIndex index;
    index.files.push_back({fingerprintOf(2), {{0, "alpha beta", base64Encoded(vectorBlob(vector))}}, std::nullopt});
    ASSERT_TRUE(a.store.portableFacet().importPortableIndex(index, 4));
    startBoth();
    // A's file 2 lives only on A; B holds it as a row of another machine, with its text.
    const auto ghost = b.store.portableFacet().exportPortableIndex();
    ASSERT_EQ(ghost.files.size(), 1u);
    EXPECT_EQ(ghost.files[0].chunks[0].text, "alpha beta");
    EXPECT_GT(b.reloads, 0);

    Machine c(main, shared.path(), "CCCCCCCC-0000-4000-8000-000000000003", "Other");
    c.embedder = {"e5-small-v1", 384};
    IndexStoreTestSupport::seedFilesWithFingerprints(c.store, {fingerprintOf(2)});
    c.sync.start();
    settle(c);
    EXPECT_TRUE(c.store.portableFacet().exportPortableIndex().files.empty());
}

TEST_F(TwoMachines, HostileAndHalfWrittenFilesLoseNothingHere) {
    EXPECT_TRUE(a.store.cairnsFacet().createCairn("Mine", std::nullopt));
    startBoth();
    // B crashed mid-write under a sync service that writes in place, and a
    // third folder holds a hostile set.
    std::ofstream(root() / kIdB / kOrgName, std::ios::trunc) << R"({"version":1,"cairns":[{"guid":)";
    const fs::path evil = root() / "EEEEEEEE-0000-4000-8000-00000000000E";
    fs::create_directory(evil);
    std::ofstream(evil / kOrgName) << R"({"version":1,"cairns":[{"guid":"../../../etc","name":"x","position":1,"notes":""}],)"
                                      R"("tags":[],"smartFolders":[],"memberships":[],"fileTags":[],"favorites":[],)"
                                      R"("displayNames":[],"fileNotes":[]})";
    std::ofstream(evil / kTombstonesName) << R"({"version":1,"items":{"cairn\u0001nonsense":5}})";
    std::ofstream(evil / kIndexName) << std::string(1 << 16, '[');
    std::ofstream(evil / kDeviceName) << R"({"id":")" << kIdA << R"(","name":"Impostor","lastSeen":1})";
    // The temporary and conflict files of a sync service sit beside them.
    std::ofstream(root() / kIdB / ".syncthing.org.json.tmp") << "{";
    std::ofstream(root() / kIdB / "org.sync-conflict-20240101-000000-ABCDEFG.json") << "{}";
    converge();
    EXPECT_EQ(a.cairnNames(), std::vector<std::string>{"Mine"});
    // The impostor is recorded under its own folder's id, not as A.
    for (const auto& d : a.store.devicesFacet().devices()) {
        if (d.name == "Impostor") {
            EXPECT_EQ(d.id, evil.filename().string());
        }
    }
    EXPECT_EQ(a.status.phase.get().kind, SyncStatusModel::Phase::Kind::upToDate);
}

TEST_F(TwoMachines, AMergeThatWouldRemoveMostCairnsWaitsForSyncNow) {
    for (int i = 0; i < 8; ++i) EXPECT_TRUE(a.store.cairnsFacet().createCairn("C" + std::to_string(i), std::nullopt));
    startBoth();
    ASSERT_EQ(b.cairnNames().size(), 8u);
    for (int i = 0; i < 7; ++i) EXPECT_TRUE(b.store.cairnsFacet().deleteCairn(*b.cairnId("C" + std::to_string(i))));
    converge();
    EXPECT_EQ(a.cairnNames().size(), 8u);
    EXPECT_EQ(a.status.phase.get().kind, SyncStatusModel::Phase::Kind::failed);
    EXPECT_NE(a.status.phase.get().message.find("deleted 7 of the 9 Cairns"), std::string::npos);
    a.sync.syncNow();
    settle(a);
    EXPECT_EQ(a.cairnNames(), std::vector<std::string>{"C7"});
}

TEST_F(TwoMachines, AComputerThatWouldAddFarMoreThanUsualWaitsForSyncNow) {
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(a.store.cairnsFacet().createCairn("Mine " + std::to_string(i), std::nullopt));
    startBoth();
    for (int i = 0; i < 25; ++i) EXPECT_TRUE(b.store.cairnsFacet().createCairn("New " + std::to_string(i), std::nullopt));
    converge();
    EXPECT_EQ(a.cairnNames().size(), 3u);
    ASSERT_EQ(a.status.phase.get().kind, SyncStatusModel::Phase::Kind::failed);
    EXPECT_EQ(a.status.phase.get().message.rfind("“Laptop” would add 25 Cairns, tags and smart folders to the 4 on "
                                                 "this computer, far more than usual. Choose Sync Now to add them.",
                                                 0),
              0u)
        << a.status.phase.get().message;
    a.sync.syncNow();
    settle(a);
    EXPECT_EQ(a.cairnNames().size(), 28u);
    EXPECT_EQ(a.status.phase.get(), SyncStatusModel::Phase::upToDate());
    // What is usual goes on without asking: fewer than twice what is here now.
    for (int i = 0; i < 21; ++i) EXPECT_TRUE(b.store.tagsFacet().createTag("tag " + std::to_string(i)));
    converge();
    EXPECT_EQ(a.store.tagsFacet().allTags().size(), 21u);
    EXPECT_EQ(a.status.phase.get(), SyncStatusModel::Phase::upToDate());
}

TEST_F(TwoMachines, SyncNowKeepsSyncGoing) {
    Machine c(main, shared.path(), "CCCCCCCC-0000-4000-8000-000000000003", "Quick", std::chrono::milliseconds(20));
    c.sync.syncNow();
    settle(c);
    EXPECT_TRUE(b.store.cairnsFacet().createCairn("Later", std::nullopt));
    b.sync.syncNow();
    settle(b);
    // Nothing but the timer that Sync Now started runs C's next pass.
    bool arrived = false;
    for (int i = 0; i < 500 && !arrived; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        settle(c);
        arrived = !c.cairnNames().empty();
    }
    EXPECT_TRUE(arrived);
}

TEST_F(TwoMachines, AStartRemovesWhatAnInterruptedWriteOfThisComputerLeftButNoOtherComputersFiles) {
    startBoth();
    // A kill between write and rename, here and on B; nothing changes, so no write of ours follows.
    const fs::path self = *a.sync.selfDirPath();
    const fs::path ours = self / ".org.json.tmp-Ab12Cd";
    const fs::path older = self / "catalog.json.tmp-Ab12Cd";  // as an earlier version named them
    const fs::path readme = root() / ".README.txt.tmp-Ab12Cd";
    const fs::path theirs = *b.sync.selfDirPath() / ".org.json.tmp-Ab12Cd";
    for (const auto& left : {ours, older, readme, theirs}) std::ofstream(left) << "{\"cairns\": [";
    a.sync.stop();
    a.sync.start();
    settle(a);
    EXPECT_FALSE(fs::exists(ours));
    EXPECT_FALSE(fs::exists(older));
    EXPECT_FALSE(fs::exists(readme));
    EXPECT_TRUE(fs::exists(theirs));  // B's own writer may still hold it there
    EXPECT_TRUE(fs::exists(self / "org.json"));
}

TEST_F(TwoMachines, OffWithoutTheSwitchAndAFailureForAMissingFolder) {
    a.settings.setValue(Settings::syncViaFolder.key, false);
    a.sync.start();
    settle(a);
    EXPECT_EQ(a.status.phase.get(), SyncStatusModel::Phase::off());
    a.sync.indexDidChange();
    settle(a);
    EXPECT_FALSE(fs::exists(root()));

    a.settings.setValue(Settings::syncViaFolder.key, true);
    a.settings.setValue(Settings::syncFolderPath.key, (fs::path(shared.path()) / "unmounted").string());
    a.sync.start();
    settle(a);
    const auto phase = a.status.phase.get();
    EXPECT_EQ(phase.kind, SyncStatusModel::Phase::Kind::failed);
    EXPECT_EQ(phase.message.rfind("The sync folder is not there", 0), 0u) << phase.message;
    EXPECT_FALSE(fs::exists(fs::path(shared.path()) / "unmounted"));
}

// A third folder, as any computer (or a broken one) could leave it.
struct ThirdFolder {
    static constexpr const char* kId = "EEEEEEEE-0000-4000-8000-00000000000E";
    explicit ThirdFolder(const fs::path& root, const std::string& name = "Stranger") : dir(root / kId) {
        fs::create_directories(dir);
        std::ofstream(dir / kDeviceName) << R"({"id":")" << kId << R"(","name":")" << name << R"(","lastSeen":5})";
    }
    void catalogue(int files) {
        PortableCatalog catalog;
        for (int i = 0; i < files; ++i) catalog.files.push_back({fingerprintOf(1000 + i), "f" + std::to_string(i), 1, ""});
        catalog.normalize();
        std::ofstream(dir / kCatalogName, std::ios::trunc) << catalog.toJSON();
    }
    fs::path dir;
};

int remoteRows(Machine& m) {
    return std::stoi(sql(IndexStoreTestAccess::db(m.store), "SELECT COUNT(*) FROM files WHERE remote_device IS NOT NULL"));
}

// Its files are shown as another computer's, in this system's own words.
TEST_F(TwoMachines, AComputerThatGivesNoNameIsCalledAnotherComputer) {
    startBoth();
    ThirdFolder third(root(), "");
    third.catalogue(1);
    pass(a);
    std::set<std::string> devices;
    for (const auto& r : a.store.scopesFacet().records(LibraryScope::all(), std::nullopt, false)) {
        if (r.remoteDevice) devices.insert(*r.remoteDevice);
    }
    EXPECT_EQ(devices, (std::set<std::string>{"Another computer", "Laptop"}));
}

TEST_F(TwoMachines, AFolderListingTooManyFilesIsPassedByAndWhatAFolderAddedGoesWithIt) {
    startBoth();
    const int rowsBefore = remoteRows(a);  // B's own file
    ThirdFolder third(root());
    third.catalogue(51);  // one more than a computer may list here
    pass(a);
    EXPECT_EQ(remoteRows(a), rowsBefore);
    const auto phase = a.status.phase.get();
    EXPECT_EQ(phase.kind, SyncStatusModel::Phase::Kind::failed);
    EXPECT_NE(phase.message.find("“Stranger”"), std::string::npos) << phase.message;
    EXPECT_NE(phase.message.find("51 files"), std::string::npos) << phase.message;

    third.catalogue(10);
    pass(a);
    EXPECT_EQ(remoteRows(a), rowsBefore + 10);
    EXPECT_EQ(a.status.phase.get(), SyncStatusModel::Phase::upToDate());
    // The folder goes: so do its files and its computer.
    fs::remove_all(third.dir);
    pass(a);
    EXPECT_EQ(remoteRows(a), rowsBefore);
    for (const auto& d : a.store.devicesFacet().devices()) EXPECT_NE(d.id, ThirdFolder::kId);
}

TEST_F(TwoMachines, OversizedOrganisingIsNotReadAndInjectedPlacesAreNotTaken) {
    startBoth();
    ThirdFolder third(root());
    std::ofstream(third.dir / kOrgName) << std::string(65 << 10, ' ');
    pass(a);
    EXPECT_NE(a.status.phase.get().message.find("more than the 1 MB"), std::string::npos) << a.status.phase.get().message;

    PortableOrg org;
    org.cairns = {{std::string(32, 'e'), "../../../../tmp/evil-cairn", std::nullopt, 1, std::nullopt, ""}};
    org.favorites = {{"folder", "/"}, {"cairn", std::string(32, 'e')}};
    std::ofstream(third.dir / kOrgName, std::ios::trunc) << org.toJSON();
    converge();
    // The name is a name; the folder favourite names a place on that computer and stays there.
    EXPECT_EQ(a.cairnNames(), std::vector<std::string>{"../../../../tmp/evil-cairn"});
    const auto favorites = a.store.portableFacet().exportPortableOrg().favorites;
    EXPECT_EQ(favorites, (std::vector<PortableOrg::Favorite>{{"cairn", std::string(32, 'e')}}));
    EXPECT_EQ(readCapped(root() / kIdA / kOrgName, 1 << 20)->find(R"("ref":"/")"), std::string::npos);
}

TEST_F(TwoMachines, MadeUpDeletionsAreNeitherTakenOverNorPassedOn) {
    EXPECT_TRUE(a.store.cairnsFacet().createCairn("Drafts", std::nullopt));
    startBoth();
    ThirdFolder third(root());
    TombstoneFile flood;
    for (int i = 0; i < 300; ++i) {
        char guid[33];
        std::snprintf(guid, sizeof guid, "%032x", i + 1);
        flood.items[tombstoneKey(kCairn, guid)] = 5000 + i;
    }
    std::ofstream(third.dir / kTombstonesName) << flood.toJSON();
    EXPECT_TRUE(b.store.cairnsFacet().deleteCairn(*b.cairnId("Drafts")));
    converge();
    EXPECT_TRUE(a.cairnNames().empty());
    for (Machine* m : {&a, &b}) {
        const auto published = TombstoneFile::fromJSON(*readCapped(*m->sync.selfDirPath() / kTombstonesName, 1 << 20));
        ASSERT_TRUE(published);
        EXPECT_EQ(published->items.size(), 1u);  // the real one only
    }
}

TEST_F(TwoMachines, AComputerRunningWithThisComputersIdIsToldApartInsteadOfOverwritten) {
    EXPECT_TRUE(a.store.cairnsFacet().createCairn("Mine", std::nullopt));
    startBoth();
    // A copy of A's home folder starts on a third computer: same id, another name.
    Machine copy(main, shared.path(), kIdA, "Copied");
    copy.sync.start();
    settle(copy);
    EXPECT_TRUE(a.store.cairnsFacet().createCairn("More", std::nullopt));
    a.sync.indexDidChange();
    settle(a);
    const auto phase = a.status.phase.get();
    EXPECT_EQ(phase.kind, SyncStatusModel::Phase::Kind::failed);
    EXPECT_NE(phase.message.find("“Copied” writes into this computer's folder"), std::string::npos) << phase.message;
}

TEST_F(TwoMachines, ALinkInPlaceOfTheSyncFolderIsNotWrittenThrough) {
    PrivateFolder elsewhere("orvane-sync-elsewhere-");
    fs::create_directory_symlink(elsewhere.path(), root());
    a.sync.start();
    settle(a);
    EXPECT_EQ(a.status.phase.get().kind, SyncStatusModel::Phase::Kind::failed);
    EXPECT_NE(a.status.phase.get().message.find("is a link"), std::string::npos);
    // The whole path, never cut inside it.
    EXPECT_NE(a.status.phase.get().message.find("(" + root().string() + ")"), std::string::npos);
    a.sync.syncNow();
    settle(a);
    EXPECT_TRUE(fs::is_empty(elsewhere.path()));
}

TEST_F(TwoMachines, ALinkInPlaceOfThisMachinesFolderIsNotWrittenThrough) {
    fs::create_directories(root());
    PrivateFolder elsewhere("orvane-sync-elsewhere-");
    fs::create_directory_symlink(elsewhere.path(), root() / kIdA);
    a.sync.start();
    settle(a);
    EXPECT_EQ(a.status.phase.get().kind, SyncStatusModel::Phase::Kind::failed);
    EXPECT_TRUE(fs::is_empty(elsewhere.path()));
}

// What goes wrong with the folder while sync runs: the Sync pane shows what
// happened, what to do and where; the status bar's line only what happened,
// never a path cut short; the pass after the mend goes on by itself.
TEST_F(TwoMachines, EachFailureOfTheFolderSaysWhatHappenedAndWhatToDoAndSyncGoesOnOnceMended) {
    startBoth();
    const fs::path chosen = shared.path();
    const fs::path away = chosen.string() + "-away";
    const fs::path self = *a.sync.selfDirPath();
    PrivateFolder elsewhere("orvane-sync-elsewhere-");
    std::optional<ThirdFolder> third;
    const struct Case {
        const char* what;
        std::function<void()> breakIt, mendIt;
        std::string line;  // the status bar's, after "Sync failed: "
        std::string todo;
        fs::path where;
        bool asRootOnlySkipped = false;
    } cases[] = {
        {"the drive is gone", [&] { fs::rename(chosen, away); }, [&] { fs::rename(away, chosen); },
         "The sync folder is not there: its drive or network share may be disconnected, or the folder was moved or "
         "deleted.",
         "Connect it again and choose Sync Now, or choose the folder again in Sync Settings.", chosen},
        {"a link stands for the sync folder",
         [&] { fs::rename(root(), chosen / "moved"); fs::create_directory_symlink(elsewhere.path(), root()); },
         [&] { fs::remove(root()); fs::rename(chosen / "moved", root()); },
         "The sync folder “Orvane Library Sync” is a link to another place; Orvane does not write through it.",
         "Remove the link", root()},
        {"a link stands for this computer's folder",
         [&] { fs::rename(self, chosen / "moved"); fs::create_directory_symlink(elsewhere.path(), self); },
         [&] { fs::remove(self); fs::rename(chosen / "moved", self); },
         "This computer's folder in the sync folder is a link to another place, so Orvane does not write through it.",
         "Remove the link and choose Sync Now.", self},
        {"the folder may not be changed", [&] { fs::permissions(self, fs::perms::owner_read | fs::perms::owner_exec); },
         [&] { fs::permissions(self, fs::perms::owner_all); },
         "Orvane is not allowed to use the sync folder.",
         "Give your user account permission to read and change that folder, then choose Sync Now.", self / kOrgName,
         true},
        {"another computer's folder is out of bounds", [&] { third.emplace(root()); third->catalogue(51); },
         [&] { fs::remove_all(third->dir); },
         "Orvane passed by the files of “Stranger” in the sync folder: it lists 51 files, more than the 50 Orvane "
         "takes from one computer.",
         std::string("If you do not know that computer, remove its folder ") + ThirdFolder::kId +
             " from the sync folder.",
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.asRootOnlySkipped && ::geteuid() == 0) {
            std::cerr << "not run as root (the file system lets root change any folder): " << c.what << "\n";
            continue;
        }
        c.breakIt();
        EXPECT_TRUE(a.store.cairnsFacet().createCairn(std::string("After ") + c.what, std::nullopt));  // something to write
        a.sync.indexDidChange();
        settle(a);
        const auto phase = a.status.phase.get();
        EXPECT_EQ(phase.kind, SyncStatusModel::Phase::Kind::failed);
        const auto problem = SyncStatusModel::problemLine("folder", true, a.status, b.status);
        ASSERT_TRUE(problem);
        EXPECT_EQ(problem->line, "Sync failed: " + c.line);
        EXPECT_EQ(problem->detail.find(c.line), std::string("Sync failed: ").size()) << problem->detail;
        EXPECT_NE(problem->detail.find(c.todo), std::string::npos) << problem->detail;
        if (!c.where.empty()) {
            EXPECT_NE(problem->detail.find("(" + c.where.string() + ")"), std::string::npos);
        }
        EXPECT_EQ(problem->line.find(chosen.string()), std::string::npos);
        EXPECT_TRUE(fs::is_empty(elsewhere.path()));
        if (c.where == chosen) {
            EXPECT_FALSE(fs::exists(chosen));  // never made again on the wrong disk
        }

        c.mendIt();
        pass(a);
        EXPECT_EQ(a.status.phase.get(), SyncStatusModel::Phase::upToDate());
    }
}

}  // namespace
}  // namespace orvane
