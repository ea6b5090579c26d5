// The device records: machines that share one record database, in memory or
// in a shared folder, learn of each other, and the status and outcome file
// tell the user what each attempt came to.

#include "sync/library_sync.h"

#include "base/atomic_file.h"
#include "base/log.h"
#include "base/manual_executor.h"
#include "base/settings_keys.h"
#include "base/temporary_files.h"
#include "store/index_store.h"
#include "store/index_store_devices.h"
#include "sync/record_mapping.h"
#include "sync/sync_status_model.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>

namespace orvane {
namespace {

namespace fs = std::filesystem;
using Phase = SyncStatusModel::Phase;
using Status = CloudRecordStore::AccountStatus;

constexpr const char* kIdA = "AAAAAAAA-0000-4000-8000-000000000001";
constexpr const char* kIdB = "BBBBBBBB-0000-4000-8000-000000000002";

// One simulated computer with its own settings, folder, database and status. It shares only the
// test's main executor and the record database behind the stores its factory makes, so two
// machines learn of each other through records alone.
struct RecordsMachine {
    RecordsMachine(ManualExecutor& main, std::function<std::unique_ptr<CloudRecordStore>()> records, std::string id,
            std::string name)
        : app("orvane-devices-app-"),
          store(fs::path(app.path()) / "index.db", settings),
          sync(store, status,
               LibrarySync::Environment{
                   .settings = settings,
                   .main = main,
                   .recordStore = std::move(records),
                   .deviceId = id,
                   .deviceName = name,
                   .now = [this] { return clock; },
                   .outcomeFile = fs::path(app.path()) / LibrarySync::kOutcomeFileName,
                   .wait = [this](Duration) { ++waits; },
               }) {
        // The method has to be on before start(), which otherwise leaves the phase at off. The
        // machine's own row is registered here too, so device lists hold a "(self)" entry before
        // any attempt has run.
        settings.setValue(Settings::syncViaCloud.key, true);
        EXPECT_TRUE(store.devicesFacet().registerSelfDevice(id, name, "desktopcomputer", clock));
    }
    std::string outcome() {
        std::string text;
        readWholeFile((fs::path(app.path()) / LibrarySync::kOutcomeFileName).string(), text, 4096);
        return text;
    }
    // Keeps the store's order, which the tests rely on: the machine's own row comes first, as in
    // "Laptop (self)" before "Desk".
    std::vector<std::string> deviceNames() {
        std::vector<std::string> names;
        for (const auto& row : store.devicesFacet().devices()) names.push_back(row.name + (row.isSelf ? " (self)" : ""));
        return names;
    }

    // Declaration order matters. The store opens its file inside app and takes settings, and sync
    // works on store and status while its callbacks use clock and waits through this. With sync
    // last, it is built after all of them and destroyed before them.
    MemoryKeyValueStore settings;
    PrivateFolder app;
    IndexStore store;
    SyncStatusModel status;
    double clock = 1'700'000'000;
    int waits = 0;
    LibrarySync sync;
};

class DeviceRecords : public ::testing::Test {
protected:
    void SetUp() override { setLogToStderr(false); }
    void TearDown() override { setLogToStderr(true); }
    // An attempt runs off the test's thread and hands work to the main executor. The order counts:
    // if the executor were drained first, whatever the attempt posted last would still be queued
    // when the test looks at the status.
    void settle(RecordsMachine& m) {
        m.sync.waitUntilIdle();
        main.runUntilIdle();
    }
    void attempt(RecordsMachine& m) {
        m.sync.syncNow();
        settle(m);
    }
    // Each call of the returned function makes a new store over the same database, so machines
    // given it see each other's records.
    std::function<std::unique_ptr<CloudRecordStore>()> inMemory() {
        return [db = database] { return std::make_unique<InMemoryCloudRecordStore>(db); };
    }

    ManualExecutor main;
    std::shared_ptr<InMemoryCloudRecordStore::Database> database = InMemoryCloudRecordStore::newDatabase();
};

TEST_F(DeviceRecords, TwoComputersOnOneSharedFolderLearnEachOtherAndForgetOneThatLeft) {
    PrivateFolder shared("orvane-devices-shared-");
    const fs::path root = fs::path(shared.path()) / "records";
    const auto folderStore = [&] { return std::make_unique<FolderCloudRecordStore>(root, shared.path()); };
    RecordsMachine a(main, folderStore, kIdA, "Desk");
    RecordsMachine b(main, folderStore, kIdB, "Laptop");
    // The desk goes first and finds no other record, so after this it knows only itself. The
    // laptop then finds the desk's record, and the desk needs its second attempt below to meet the
    // laptop's.
    a.sync.start();
    settle(a);
    b.sync.start();
    settle(b);
    attempt(a);
    EXPECT_EQ(a.deviceNames(), (std::vector<std::string>{"Desk (self)", "Laptop"}));
    EXPECT_EQ(b.deviceNames(), (std::vector<std::string>{"Laptop (self)", "Desk"}));
    EXPECT_EQ(a.status.phase.get(), Phase::upToDate());
    EXPECT_EQ(a.status.deviceCount.get(), 2);
    EXPECT_EQ(a.status.lastSync.get(), a.clock);
    EXPECT_EQ(a.outcome(), "initial sync ok — 2 device(s) known");

    // No record file is named by a record's name as such.
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        EXPECT_EQ(entry.path().filename().string().find(kIdA), std::string::npos) << entry.path();
    }

    // The laptop's record goes (the user cleared it away): the desk forgets it.
    ASSERT_FALSE(FolderCloudRecordStore(root, shared.path()).remove(RecordMapping::kZone, {std::string("device:") + kIdB}));
    attempt(a);
    EXPECT_EQ(a.deviceNames(), (std::vector<std::string>{"Desk (self)"}));
    EXPECT_EQ(a.outcome(), "initial sync ok — 1 device(s) known");
    // The laptop finds its own record gone and publishes it again.
    attempt(b);
    // The desk's list is checked only after two laptop attempts, so the test does not pin down
    // which of them publishes the record.
    attempt(b);
    attempt(a);
    EXPECT_EQ(a.deviceNames(), (std::vector<std::string>{"Desk (self)", "Laptop"}));
}

TEST_F(DeviceRecords, WithoutARecordServiceTheMethodIsUnavailableAndNothingElseHappens) {
    // A factory that returns null stands for a machine without a record service. start() then
    // reports unentitled, builds no engine and leaves the outcome empty.
    RecordsMachine a(main, [] { return std::unique_ptr<CloudRecordStore>(); }, kIdA, "Desk");
    a.sync.start();
    settle(a);
    EXPECT_EQ(a.status.phase.get(), Phase::unentitled());
    EXPECT_FALSE(a.sync.hasEngine());
    EXPECT_EQ(a.outcome(), "");

    // Not chosen: start changes nothing at all.
    RecordsMachine b(main, inMemory(), kIdB, "Laptop");
    b.settings.setValue(Settings::syncViaCloud.key, false);
    b.sync.start();
    settle(b);
    EXPECT_EQ(b.status.phase.get(), Phase::off());
    EXPECT_FALSE(b.sync.hasEngine());
}

TEST_F(DeviceRecords, AnAccountThatStaysAwayIsAskedSixTimesThenReported) {
    struct Case {
        std::vector<Status> answers;
        bool requestFails;
        Phase phase;
        int waits;
        std::string outcome;
    };
    // The account is asked again after a wait while it is not available. A lone noAccount goes on
    // holding for later checks, so the machine gives up after 6 waits with status 3; a request
    // that keeps failing ends as status 0. In the third case the first answer costs 1 wait and the
    // second lets the sync go on.
    const std::vector<Case> cases = {
        {{Status::noAccount}, false, Phase::accountUnavailable(3), 6, "account NOT available — status 3"},
        {{}, true, Phase::accountUnavailable(0), 6, "account NOT available — status 0"},
        {{Status::couldNotDetermine, Status::available}, false, Phase::upToDate(), 1,
         "initial sync ok — 1 device(s) known"},
    };
    for (const Case& c : cases) {
        // A fresh database for each case, in place of the fixture's, keeps records from an earlier
        // case out of the device count.
        auto db = InMemoryCloudRecordStore::newDatabase();
        InMemoryCloudRecordStore::setFaults(*db, {c.answers, c.requestFails, std::nullopt, std::nullopt});
        RecordsMachine a(main, [db] { return std::make_unique<InMemoryCloudRecordStore>(db); }, kIdA, "Desk");
        a.sync.start();
        settle(a);
        EXPECT_EQ(a.status.phase.get(), c.phase) << c.outcome;
        EXPECT_EQ(a.waits, c.waits) << c.outcome;
        EXPECT_EQ(a.outcome(), c.outcome);
    }
}

TEST_F(DeviceRecords, ASendErrorIsShownAndWrittenWholeAndNothingIsFetched) {
    // A sentence that ends in a long path is never cut inside it.
    const std::string description = "The disk that holds the sync folder is full. Free some space, then choose Try "
                                    "Again. (/media/" + std::string(300, 'x') + "/Orvane Library Sync)";
    RecordsMachine b(main, inMemory(), kIdB, "Laptop");
    // The laptop publishes before the fault is set, so a record is waiting that the desk could
    // fetch. The desk still listing only itself afterwards shows that a failed send ends the
    // attempt before anything is fetched.
    b.sync.start();
    settle(b);
    InMemoryCloudRecordStore::setFaults(*database, {{}, false, description, std::nullopt});
    RecordsMachine a(main, inMemory(), kIdA, "Desk");
    a.sync.start();
    settle(a);
    EXPECT_EQ(a.status.phase.get(), Phase::failed(description));
    EXPECT_EQ(a.outcome(), "initial sync FAILED — " + description);
    EXPECT_EQ(a.deviceNames(), (std::vector<std::string>{"Desk (self)"}));

    // The record stays due: once the service is back, the next attempt sends it.
    InMemoryCloudRecordStore::setFaults(*database, {});
    attempt(a);
    attempt(b);
    EXPECT_EQ(b.deviceNames(), (std::vector<std::string>{"Laptop (self)", "Desk"}));
}

TEST_F(DeviceRecords, RecordsThatSpeakForAnotherMachineOrForThisOneChangeNothing) {
    RecordsMachine a(main, inMemory(), kIdA, "Desk");
    InMemoryCloudRecordStore db(database);
    const PortableDevice impostor{kIdB, "Impostor", 1};
    const PortableDevice self{kIdA, "Not me", 1};
    ASSERT_FALSE(db.save({
        RecordMapping::record("device", kIdA, impostor),                         // names another machine inside
        RecordMapping::record("device", kIdA, self),                             // this machine
        RecordMapping::record("presence", std::string(kIdB) + "|fp", impostor),  // not a device
        RecordMapping::record("device", "not-an-id", PortableDevice{"not-an-id", "Bad", 1}),
    }));
    a.sync.start();
    settle(a);
    // Records that are ignored do not count as a failure, so the attempt still ends up to date.
    EXPECT_EQ(a.status.phase.get(), Phase::upToDate());
    EXPECT_EQ(a.deviceNames(), (std::vector<std::string>{"Desk (self)"}));
}

TEST_F(DeviceRecords, AttemptsDoNotOverlapAndChoosingTheMethodAgainStartsAgain) {
    // The first account check waits until the test lets it go on.
    std::mutex lock;
    std::condition_variable changed;
    bool waiting = false;
    bool release = false;
    // The first answer makes the attempt pause once, which is where the wait callback below holds
    // it; the second lets it finish.
    InMemoryCloudRecordStore::setFaults(*database, {{Status::temporarilyUnavailable, Status::available}});
    RecordsMachine a(main, inMemory(), kIdA, "Desk");
    RecordsMachine b(main, inMemory(), kIdB, "Laptop");
    // Each attempt that runs says it is syncing. The count outlives the test's
    // body: the machines may still tell of a phase while they are taken down.
    const auto attemptsRun = std::make_shared<int>(0);
    a.status.phase.observe([attemptsRun](const Phase& phase) { *attemptsRun += phase == Phase::syncing(); });
    // A second LibrarySync on the desk's store and status. The desk's own sync has not been
    // started, so the phases counted come from this one. Declared after the mutex, condition and
    // flags its callback uses, it is destroyed before them.
    LibrarySync blocked(a.store, a.status,
                        LibrarySync::Environment{
                            .settings = a.settings,
                            .main = main,
                            .recordStore = inMemory(),
                            .deviceId = kIdA,
                            .deviceName = "Desk",
                            .now = [] { return 1.0; },
                            .outcomeFile = {},
                            .wait =
                                [&](Duration) {
                                    std::unique_lock guard(lock);
                                    waiting = true;
                                    changed.notify_all();
                                    changed.wait(guard, [&] { return release; });
                                },
                        });
    blocked.start();
    {
        // Makes sure the first attempt is held in its pause before the syncNow() calls below;
        // otherwise the number of attempts could depend on timing.
        std::unique_lock guard(lock);
        changed.wait(guard, [&] { return waiting; });
    }
    EXPECT_TRUE(blocked.attemptPending());
    blocked.syncNow();  // waits for the attempt under way, then runs once
    blocked.syncNow();  // joins the one waiting
    {
        const std::lock_guard guard(lock);
        release = true;
    }
    changed.notify_all();
    blocked.waitUntilIdle();
    main.runUntilIdle();
    EXPECT_FALSE(blocked.attemptPending());
    // One attempt from start() and one for the two syncNow() calls together; without joining there
    // would be 3.
    EXPECT_EQ(*attemptsRun, 2);
    EXPECT_EQ(a.status.phase.get(), Phase::upToDate());

    // Off and back on: a new attempt publishes the record again, with the new time.
    b.sync.start();
    settle(b);
    // Moves the laptop's clock from 1'700'000'000 to 1'700'000'500, so a row that still holds the
    // first publication's time fails the comparison below.
    b.clock += 500;
    b.sync.start();
    settle(b);
    attempt(a);
    for (const auto& row : a.store.devicesFacet().devices()) {
        if (row.id == kIdB) {
            EXPECT_EQ(row.lastSeen, b.clock);
        }
    }
}

}  // namespace
}  // namespace orvane
