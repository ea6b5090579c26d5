// The Sync pane: its texts per phase as tables, what it draws for each method
// and phase, a picker that calls the state once per change and never on first
// display, a chosen folder that starts folder sync, and the device rows.

#include "ui/settings/sync_pane.h"

#include "app/app_fixture.h"
#include "base/atomic_file.h"
#include "base/background_threads.h"
#include "base/settings_keys.h"
#include "platform/device.h"
#include "store/index_store_devices.h"
#include "sync/folder_sync.h"
#include "sync/library_sync.h"
#include "platform/cloud_record_store.h"
#include "sync/record_mapping.h"
#include "sync/sync_files.h"

#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>

#include <gtest/gtest.h>

namespace orvane {
namespace {

namespace fs = std::filesystem;
using namespace sync_pane_text;
using Phase = SyncStatusModel::Phase;

TEST(SyncPaneText, BadgeHintAndRecoveryPerPhase) {
    struct Case {
        Phase phase;
        Badge badge;
        // No value means that no hint may be given; a value is how the hint must begin. The empty
        // string fits any hint, so for Phase::failed("") it proves only that a hint exists.
        std::optional<std::string> hintStart;
        Recovery recovery;
    };
    // Codes 2 and 3 have badges of their own, while 0 and 4 share the general one. Code 3 and the
    // unentitled phase offer another folder, since trying the same one again would not help; the
    // other failures offer a retry.
    const Case cases[] = {
        {Phase::off(), {"⊘", Tint::secondary, "Off"}, std::nullopt, Recovery::none},
        {Phase::unentitled(), {"⊘", Tint::secondary, "Unavailable on this computer"}, "Device records are kept",
         Recovery::chooseFolder},
        {Phase::connecting(), {"◌", Tint::secondary, "Connecting…"}, std::nullopt, Recovery::none},
        {Phase::syncing(), {"⟳", Tint::blue, "Syncing…"}, std::nullopt, Recovery::none},
        {Phase::upToDate(), {"✓", Tint::green, "Up to date"}, std::nullopt, Recovery::none},
        {Phase::failed(""), {"⚠", Tint::red, "Sync error"}, "", Recovery::tryAgain},
        {Phase::failed("disk full"), {"⚠", Tint::red, "Sync error"}, "disk full", Recovery::tryAgain},
        {Phase::accountUnavailable(2), {"⚠", Tint::orange, "Sync folder can’t be written"}, "Orvane may not write",
         Recovery::tryAgain},
        {Phase::accountUnavailable(3), {"⚠", Tint::orange, "Sync folder not found"}, "The shared sync folder isn’t",
         Recovery::chooseFolder},
        {Phase::accountUnavailable(0), {"⚠", Tint::orange, "Couldn’t reach the sync folder"},
         "Orvane couldn’t reach the shared sync folder just now", Recovery::tryAgain},
        {Phase::accountUnavailable(4), {"⚠", Tint::orange, "Couldn’t reach the sync folder"},
         "Orvane couldn’t reach the shared sync folder just now", Recovery::tryAgain},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(statusBadge(c.phase), c.badge) << c.badge.label;
        const auto hint = deviceRecordsHint(c.phase);
        EXPECT_EQ(hint.has_value(), c.hintStart.has_value()) << c.badge.label;
        // The expectation above does not end the test when it fails, so both values are checked
        // before either is read.
        if (hint && c.hintStart) {
            EXPECT_TRUE(hint->starts_with(*c.hintStart)) << *hint;
        }
        // No hint promises a retry that does not happen.
        if (hint) {
            EXPECT_EQ(hint->find("keeps trying"), std::string::npos);
        }
        EXPECT_EQ(recovery(c.phase), c.recovery) << c.badge.label;
    }
}

TEST(SyncPaneText, FolderTextsLastSyncAndDeviceRows) {
    EXPECT_EQ(folderName(""), "Not chosen");
    // The trailing slash matters: the standard path type gives an empty file name for such a path,
    // yet the name shown must still be Sync.
    EXPECT_EQ(folderName("/home/ann/Sync/"), "Sync");
    EXPECT_EQ(folderName("/home/ann/Nextcloud"), "Nextcloud");
    // Without a folder and with sync off the hint asks for one. With a folder the phase decides:
    // up to date needs no hint, and a failure shows its own text.
    EXPECT_TRUE(folderHint(Phase::off(), false)->starts_with("Pick a folder that both computers"));
    EXPECT_EQ(folderHint(Phase::upToDate(), true), std::nullopt);
    EXPECT_EQ(folderHint(Phase::failed("no room"), true), "no room");
    EXPECT_EQ(lastSyncText(std::nullopt, 1000), "Never");
    // 1000 - 300 is 700, which lies 300 seconds or five minutes before the given now of 1000.
    EXPECT_EQ(lastSyncText(1000 - 300, 1000), "5 minutes ago");

    const DeviceRow self{"A", "Desk", true, 1, ""};
    const DeviceRow other{"B", "Laptop", false, 1, ""};
    const DeviceRow desktop{"C", "Tower", false, 1, "desktopcomputer"};
    EXPECT_EQ(deviceLabel(self), "Desk (this computer)");
    EXPECT_EQ(deviceLabel(other), "Laptop");
    // For this computer the icon follows the model passed in. For another it follows the last
    // field of its row, and an empty field gives a laptop; that is why the tower stays a computer
    // below although "macbook" is passed.
    EXPECT_EQ(deviceIconName(self, "desktopcomputer"), "computer");
    EXPECT_EQ(deviceIconName(self, "macbook"), "computer-laptop");
    EXPECT_EQ(deviceIconName(other, "desktopcomputer"), "computer-laptop");
    EXPECT_EQ(deviceIconName(desktop, "macbook"), "computer");
    EXPECT_EQ(deviceTint(self), Tint::honey);
    EXPECT_EQ(deviceTint(other), Tint::secondary);
}

// Opens an app state with this computer registered and builds panes over it with a fixed clock and
// a folder picker that needs no dialog. A test that wants other hooks sets them before makePane,
// which hands them to the pane.
class SyncPaneTest : public AppFixture {
protected:
    void SetUp() override {
        state = open();
        EXPECT_TRUE(state->store().devicesFacet().registerSelfDevice(Device::id(settings), "Desk", "", 1));
        hooks.now = [] { return 1'800'000'000.0; };
        // Reads the member when it is called, so a test can set its answer after the pane is
        // built. No value means the user cancelled.
        hooks.chooseFolder = [this](QWidget*) { return chosen; };
    }
    // Shows the pane and lets the device list arrive, so a test starts from a pane that has
    // nothing pending.
    std::unique_ptr<SyncPane> makePane() {
        auto pane = std::make_unique<SyncPane>(*state, hooks);
        pane->show();
        settleDevices();
        return pane;
    }
    // A status report that the main loop delivers can ask for the devices
    // again: a few rounds let that answer arrive too.
    void settleDevices() {
        for (int round = 0; round < 3; ++round) {
            // The threads must end first: their answers are queued for the main loop, and running
            // it before they finish would leave those answers undelivered.
            BackgroundThreads::waitUntilEnded(std::chrono::seconds(5));
            main.runUntilIdle();
        }
    }
    // Collects the texts of all children of one widget type and object name. Tests compare the
    // whole list, so a missing label and a doubled one both fail.
    template <class W>
    std::vector<QString> texts(QWidget& pane, const char* name) {
        std::vector<QString> found;
        // What a rebuild took out has no parent any more: every child found is on show.
        for (auto* w : pane.findChildren<W*>(name)) found.push_back(w->text());
        return found;
    }
    // Panes are locals of the tests and so are destroyed before the state they were built over.
    std::unique_ptr<AppState> state;
    SyncPane::Hooks hooks;
    std::optional<fs::path> chosen;
};

TEST_F(SyncPaneTest, EachMethodDrawsItsSectionAndEachPhaseItsBadgeHintAndButton) {
    auto pane = makePane();
    // Nothing stored: Off, no section, no devices even though this computer is known.
    EXPECT_TRUE(pane->findChild<QToolButton*>("methodOff")->isChecked());
    EXPECT_TRUE(texts<QLabel>(*pane, "badgeLabel").empty());
    EXPECT_EQ(pane->findChild<QWidget*>("devicesCard"), nullptr);
    EXPECT_EQ(pane->devices().size(), 1u);

    settings.setValue(Settings::syncMethod.key, std::string("icloud"));
    // The phase is set by hand, with no engine running. The checks follow without a turn of the
    // main loop, so the pane has to redraw within the assignment itself.
    state->syncStatus().phase = Phase::accountUnavailable(4);
    EXPECT_TRUE(pane->findChild<QToolButton*>("methodRecords")->isChecked());
    EXPECT_EQ(texts<QLabel>(*pane, "badgeLabel"), std::vector<QString>{"Couldn’t reach the sync folder"});
    EXPECT_EQ(texts<QPushButton>(*pane, "recovery"), std::vector<QString>{"Try Again"});
    EXPECT_EQ(texts<QLabel>(*pane, "lastSync"), std::vector<QString>{"Never"});
    state->syncStatus().phase = Phase::failed("");
    EXPECT_EQ(texts<QLabel>(*pane, "badgeLabel"), std::vector<QString>{"Sync error"});
    // A failure without a text still draws its hint label, only empty. A list with one empty text
    // is not the same as an empty list, which would mean no label.
    EXPECT_EQ(texts<QLabel>(*pane, "recordsHint"), std::vector<QString>{""});
    state->syncStatus().phase = Phase::upToDate();
    // 120 seconds before the fixture's clock, hence two minutes below.
    state->syncStatus().lastSync = 1'800'000'000.0 - 120;
    EXPECT_TRUE(texts<QPushButton>(*pane, "recovery").empty());
    EXPECT_EQ(texts<QLabel>(*pane, "lastSync"), std::vector<QString>{"2 minutes ago"});
    EXPECT_NE(pane->findChild<QWidget*>("devicesCard"), nullptr);

    settings.setValue(Settings::syncMethod.key, std::string("folder"));
    state->folderStatus().phase = Phase::failed("could not write org.json");
    EXPECT_EQ(texts<QLabel>(*pane, "folderName"), std::vector<QString>{"Not chosen"});
    EXPECT_EQ(texts<QPushButton>(*pane, "chooseFolder"), std::vector<QString>{"Choose…"});
    // The failure's text is shown even though no folder is chosen; with sync off this place would
    // ask to pick one.
    EXPECT_EQ(texts<QLabel>(*pane, "folderHint"), std::vector<QString>{"could not write org.json"});
    // There is nothing to sync with until a folder is chosen, so the button is missing here.
    EXPECT_TRUE(texts<QPushButton>(*pane, "syncNow").empty());
    EXPECT_TRUE(texts<QPushButton>(*pane, "recovery").empty());  // the folder section has none

    // An unknown method draws no section.
    settings.setValue(Settings::syncMethod.key, std::string("carrier pigeon"));
    state->folderStatus().phase = Phase::off();
    EXPECT_TRUE(texts<QLabel>(*pane, "badgeLabel").empty());
}

TEST_F(SyncPaneTest, LastSyncMovesOnWhileThePaneIsShownAndStopsWhenHidden) {
    double now = 1'800'000'000.0;
    // Replaced before the pane is made. The hook refers to the local clock, which is declared
    // before the pane and so outlives it.
    hooks.now = [&now] { return now; };
    settings.setValue(Settings::syncMethod.key, std::string("icloud"));
    state->syncStatus().phase = Phase::upToDate();
    state->syncStatus().lastSync = now - 120;
    auto pane = makePane();
    auto* ticker = pane->findChild<QTimer*>("lastSyncTicker");
    ASSERT_NE(ticker, nullptr);
    EXPECT_TRUE(ticker->isActive());
    EXPECT_EQ(texts<QLabel>(*pane, "lastSync"), std::vector<QString>{"2 minutes ago"});
    // Three minutes on, with nothing else reported: the next tick says so.
    now += 180;
    // Fires the timer's signal by name instead of waiting for it, since timeout is a private
    // signal that other code cannot emit directly. The last sync is now 120 + 180 = 300 seconds
    // back, which gives five minutes.
    QMetaObject::invokeMethod(ticker, "timeout");
    EXPECT_EQ(texts<QLabel>(*pane, "lastSync"), std::vector<QString>{"5 minutes ago"});
    pane->hide();
    EXPECT_FALSE(ticker->isActive());
}

TEST_F(SyncPaneTest, ThePickerCallsTheStateOncePerChangeAndNeverOnFirstDisplay) {
    // Stored before the pane exists, so the picker opens on a method other than off. Setting its
    // first segment must not count as a change by the user.
    settings.setValue(Settings::syncMethod.key, std::string("folder"));
    auto pane = makePane();
    // Shown without a call: the mirrors were never written.
    EXPECT_FALSE(settings.value(Settings::syncViaFolder.key).has_value());
    EXPECT_EQ(state->folderStatus().phase.get(), Phase::off());

    pane->findChild<QToolButton*>("methodRecords")->click();
    settleDevices();
    EXPECT_EQ(readSetting(settings, Settings::syncMethod), "icloud");
    EXPECT_TRUE(readSetting(settings, Settings::syncViaCloud));
    // The engine has to finish before the main loop runs, because its status report reaches the
    // pane through that loop.
    state->librarySync().waitUntilIdle();
    main.runUntilIdle();
    // No folder yet: the device records are unavailable, and say how to mend that.
    EXPECT_EQ(texts<QLabel>(*pane, "badgeLabel"), std::vector<QString>{"Unavailable on this computer"});
    EXPECT_EQ(texts<QPushButton>(*pane, "recovery"), std::vector<QString>{"Choose Folder…"});

    // The same segment again changes nothing.
    settings.setValue(Settings::syncViaCloud.key, false);
    pane->findChild<QToolButton*>("methodRecords")->click();
    EXPECT_FALSE(readSetting(settings, Settings::syncViaCloud));
}

TEST_F(SyncPaneTest, ChoosingAFolderStartsFolderSyncAndListsTheComputers) {
    const fs::path shared = root() / "Shared";
    fs::create_directories(shared);
    // Another computer that syncs through the same folder.
    const fs::path laptop = shared / sync_files::kRootName / "BBBBBBBB-0000-4000-8000-000000000002";
    fs::create_directories(laptop);
    const auto device = PortableDevice{"BBBBBBBB-0000-4000-8000-000000000002", "Laptop", 1}.toJSON();
    // The JSON may be missing, so it is tested before it is read; without the laptop's file the
    // later checks would have no second computer.
    ASSERT_TRUE(device && writeFileAtomically((laptop / sync_files::kDeviceName).string(), *device));
    auto pane = makePane();
    pane->chooseMethod("folder");
    EXPECT_EQ(texts<QPushButton>(*pane, "chooseFolder"), std::vector<QString>{"Choose…"});

    chosen.reset();  // cancelled: nothing changes
    pane->chooseFolder();
    EXPECT_EQ(readSetting(settings, Settings::syncFolderPath), "");

    chosen = shared;
    // The click goes through the hook to the folder set above, so the same path is taken as after
    // a real choice.
    pane->findChild<QPushButton*>("chooseFolder")->click();
    EXPECT_EQ(readSetting(settings, Settings::syncFolderPath), shared.string());
    // First the sync pass, then the device list: the pass brings in the laptop, and settling
    // afterwards lets the pane read the new rows.
    state->folderSync().waitUntilIdle();
    settleDevices();
    EXPECT_TRUE(fs::is_directory(*state->folderSync().selfDirPath()));
    EXPECT_EQ(state->folderStatus().phase.get(), Phase::upToDate());
    EXPECT_EQ(texts<QLabel>(*pane, "folderName"), std::vector<QString>{"Shared"});
    EXPECT_EQ(texts<QPushButton>(*pane, "chooseFolder"), std::vector<QString>{"Change…"});
    EXPECT_EQ(texts<QPushButton>(*pane, "syncNow"), std::vector<QString>{"Sync Now"});
    // Up to date gives no hint, so there must be no label at all rather than an empty one.
    EXPECT_TRUE(texts<QLabel>(*pane, "folderHint").empty());

    // This computer first, in honey; the other by name.
    ASSERT_EQ(pane->devices().size(), 2u);
    EXPECT_TRUE(pane->devices()[0].isSelf);
    EXPECT_EQ(pane->devices()[1].name, "Laptop");
    EXPECT_EQ(pane->findChildren<QLabel*>("selfDeviceIcon").size(), 1);
    EXPECT_EQ(pane->findChildren<QLabel*>("deviceIcon").size(), 1);
    EXPECT_TRUE(texts<QLabel>(*pane, "devicesFooter").front().startsWith("Files on another computer"));

    // Back to off: folder sync stops and the devices go from the pane.
    pane->findChild<QToolButton*>("methodOff")->click();
    state->folderSync().waitUntilIdle();
    settleDevices();
    EXPECT_EQ(state->folderStatus().phase.get(), Phase::off());
    EXPECT_EQ(pane->findChild<QWidget*>("devicesCard"), nullptr);
}

}  // namespace
// Another computer runs with this computer's id (a copied disk): the pane
// offers a new id, and under it this computer has a folder of its own again.
TEST_F(SyncPaneTest, AComputerRunningWithThisComputersIdIsEndedByANewId) {
    const fs::path shared = root() / "Shared";
    fs::create_directories(shared);
    settings.setValue(Settings::syncFolderPath.key, shared.string());
    auto pane = makePane();
    pane->chooseMethod("folder");
    state->folderSync().waitUntilIdle();
    settleDevices();
    ASSERT_EQ(state->folderStatus().phase.get(), Phase::upToDate());
    const std::string oldId = Device::id(settings);
    // Kept now, because the path that the engine gives changes with the id and the old folder is
    // read again later.
    const fs::path oldFolder = *state->folderSync().selfDirPath();
    // No pass of this computer's may write its folder under the copy's file.
    state->folderSync().waitUntilIdle();

    // The same id under another name, as a copy of this computer would write it. It replaces the
    // file that the first pass left.
    const auto copied = PortableDevice{oldId, "Copied", 5}.toJSON();
    ASSERT_TRUE(copied && writeFileAtomically((oldFolder / sync_files::kDeviceName).string(), *copied));
    // Asks for another pass, which has to notice that the device file is no longer this computer's
    // own.
    state->folderSync().indexDidChange();
    state->folderSync().waitUntilIdle();
    settleDevices();
    ASSERT_EQ(state->folderStatus().phase.get().kind, Phase::Kind::failed);
    ASSERT_EQ(texts<QLabel>(*pane, "folderHint").size(), 1u);
    EXPECT_TRUE(texts<QLabel>(*pane, "folderHint").front().contains("Choose Use a New ID"));
    auto* offer = pane->findChild<QPushButton*>("useNewId");
    ASSERT_NE(offer, nullptr);
    // Called for its effect only. With the engine already made, the end of the test proves that it
    // does not hold on to the old id.
    state->librarySync();  // the device-record engine, made under the old id

    offer->click();
    state->folderSync().waitUntilIdle();
    settleDevices();
    const std::string newId = Device::id(settings);
    EXPECT_NE(newId, oldId);
    // The folder is named by the id, so a new id must lead to a new folder.
    EXPECT_EQ(state->folderSync().selfDirPath()->filename().string(), newId);
    EXPECT_TRUE(fs::is_directory(*state->folderSync().selfDirPath()));
    EXPECT_EQ(state->folderStatus().phase.get(), Phase::upToDate());
    EXPECT_EQ(pane->findChild<QPushButton*>("useNewId"), nullptr);
    // The other computer keeps the old folder, and this one is listed once.
    EXPECT_EQ(PortableDevice::readFile((oldFolder / sync_files::kDeviceName).string())->name, "Copied");
    const auto rows = state->store().devicesFacet().devices();
    // The row under the old id may not still count as this computer, or it would be listed twice.
    EXPECT_EQ(std::count_if(rows.begin(), rows.end(), [](const DeviceRow& r) { return r.isSelf; }), 1);
    EXPECT_EQ(rows.front().id, newId);

    // The device records publish this computer under its new id too.
    state->setSyncMethod("icloud");
    state->librarySync().waitUntilIdle();
    std::string error;
    // A second store opened on the same folder reads back what the engine has written,
    // independently of the engine's own state.
    const auto records = FolderCloudRecordStore(shared / sync_files::kRootName / "Device Records", shared)
                             .fetchChanges(RecordMapping::kZone, "", error);
    ASSERT_TRUE(records) << error;
    std::vector<std::string> names;
    for (const auto& record : records->modified) names.push_back(record.name);
    // Compares the whole list, so a record left under the old id would fail as well as a missing
    // new one.
    EXPECT_EQ(names, std::vector<std::string>{"device:" + newId});
}

}  // namespace orvane
