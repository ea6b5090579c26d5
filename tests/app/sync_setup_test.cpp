// The sync settings reach the folder-sync engine of the running state.

#include "app_fixture.h"

#include "base/atomic_file.h"
#include "platform/device.h"

#include "store/index_store_devices.h"
#include "sync/folder_sync.h"
#include "sync/library_sync.h"
#include "sync/sync_files.h"
#include "sync/sync_status_model.h"

namespace orvane {
namespace {

// Keeps two application states in one process, each with its own settings, home and index below
// the test root. Both are given the same main executor, so turning it once delivers the work that
// either state has posted there.
class SyncSetupTest : public AppFixture {
protected:
    // A second application on another computer: its own settings, folders and index.
    std::unique_ptr<AppState> openOther(const std::string& name) {
        // Starts from the environment of the first application and replaces just the three
        // folders, so everything else is the same on both sides.
        AppEnvironment e = environment();
        e.applicationFolder = root() / name / "app";
        e.home = root() / name / "home";
        e.qaIndexDirectory = root() / name / "index";
        return std::make_unique<AppState>(otherSettings, main, e);
    }
    // Collects the names in the order the store returns them. The tests compare the whole vector,
    // so a repeated or leftover device row fails them as well as a missing one.
    static std::vector<std::string> remoteNames(AppState& state) {
        std::vector<std::string> names;
        for (const auto& row : state.store().devicesFacet().devices()) {
            if (!row.isSelf) names.push_back(row.name);
        }
        return names;
    }
    // An empty string means that the store holds no row for its own device.
    static std::string selfName(AppState& state) {
        for (const auto& row : state.store().devicesFacet().devices()) {
            if (row.isSelf) return row.name;
        }
        return {};
    }
    // One store serves both rounds of the method loop, so what the first round saved is still
    // there when the second opens its application.
    MemoryKeyValueStore otherSettings;
};

TEST_F(SyncSetupTest, ChoosingTheFolderMethodAndAFolderStartsSyncAndOtherMethodsStopIt) {
    auto state = open();
    state->start();
    settle(*state);
    const std::filesystem::path shared = root() / "shared";
    std::filesystem::create_directories(shared);

    state->setSyncFolder(shared);  // the method is still off: nothing starts
    state->folderSync().waitUntilIdle();
    settle(*state);
    EXPECT_FALSE(std::filesystem::exists(shared / sync_files::kRootName));

    // The folder is already set at this point, so choosing the method is the step that makes the
    // engine publish.
    state->setSyncMethod("folder");
    state->folderSync().waitUntilIdle();
    settle(*state);
    EXPECT_EQ(settings.boolValue("syncLibraryViaFolder"), true);
    EXPECT_EQ(settings.boolValue("syncLibraryViaICloud"), false);
    const auto selfDir = *state->folderSync().selfDirPath();
    EXPECT_TRUE(std::filesystem::exists(selfDir / sync_files::kOrgName));
    EXPECT_EQ(state->folderStatus().phase.get(), SyncStatusModel::Phase::upToDate());
    // The count includes this computer, so a shared folder that nobody else uses gives 1.
    EXPECT_EQ(state->folderStatus().deviceCount.get(), 1);

    // Leaving the folder method must switch its status off even though the shared folder itself is
    // still configured.
    state->setSyncMethod("icloud");
    state->folderSync().waitUntilIdle();
    settle(*state);
    EXPECT_EQ(state->folderStatus().phase.get(), SyncStatusModel::Phase::off());
    state->setSyncMethod("off");
    settle(*state);
    EXPECT_EQ(state->syncStatus().phase.get(), SyncStatusModel::Phase::off());
    EXPECT_EQ(settings.stringValue("syncMethod"), "off");

    // The folder method chosen, then a new launch: sync goes on by itself.
    state->setSyncMethod("folder");
    settle(*state);
    state.reset();
    // Neither folder nor method is set on the new state, so both have to come from what the first
    // one stored. The first state is destroyed beforehand because the two share settings.
    auto again = open();
    again->start();
    again->folderSync().waitUntilIdle();
    settle(*again);
    EXPECT_EQ(again->folderStatus().phase.get(), SyncStatusModel::Phase::upToDate());
}

TEST_F(SyncSetupTest, TwoApplicationsOnOneSharedFolderEachListTheOtherByEitherMethod) {
    const std::filesystem::path shared = root() / "shared";
    std::filesystem::create_directories(shared);
    for (const std::string method : {"folder", "icloud"}) {
        // A fresh index for each round keeps device rows found by the folder method from
        // satisfying the expectations for the other one.
        qaFolder = root() / ("index-" + method);
        auto a = open();
        auto b = openOther("other-" + method);
        // The other computer's name, to tell the two rows apart.
        EXPECT_TRUE(b->store().devicesFacet().registerSelfDevice(Device::id(otherSettings), "Other " + method, "", 1));
        // Only the first application is started; the second is driven entirely by the calls below.
        a->start();
        settle(*a);
        for (AppState* state : {a.get(), b.get()}) {
            state->setSyncFolder(shared);
            state->setSyncMethod(method);
        }
        // Each runs a pass or attempt after the other has published.
        for (AppState* state : {a.get(), b.get(), a.get()}) {
            // In the order a, b, a the first pass of a may find nobody, b then finds a, and the
            // last pass of a finds b. Stopping after two could leave a without b's row.
            state->syncNow();
            state->folderSync().waitUntilIdle();
            state->librarySync().waitUntilIdle();
            main.runUntilIdle();
        }
        EXPECT_EQ(remoteNames(*a), std::vector<std::string>{"Other " + method}) << method;
        EXPECT_EQ(remoteNames(*b), std::vector<std::string>{selfName(*a)}) << method;
        // The two methods report through separate status models, so the one belonging to the
        // method under test is read.
        SyncStatusModel& status = method == "folder" ? a->folderStatus() : a->syncStatus();
        EXPECT_EQ(status.phase.get(), SyncStatusModel::Phase::upToDate()) << method;
        EXPECT_EQ(status.deviceCount.get(), 2) << method;
        // Both settings stores are left at "off", which is where the next round begins.
        for (AppState* state : {a.get(), b.get()}) state->setSyncMethod("off");
        settle(*a);
        settle(*b);
    }
    // The device records beside the machines' folders; the outcome of the last attempt in
    // the application's own folder (here the isolated index's).
    EXPECT_TRUE(std::filesystem::is_directory(shared / sync_files::kRootName / "Device Records"));
    std::string outcome;
    readWholeFile((root() / "index-icloud" / LibrarySync::kOutcomeFileName).string(), outcome, 1024);
    EXPECT_EQ(outcome, "initial sync ok — 2 device(s) known");
}

}  // namespace
}  // namespace orvane
