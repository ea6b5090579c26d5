// The sync settings reach the folder-sync engine of the running state.

#include "app_fixture.h"

#include "sync/folder_sync.h"
#include "sync/sync_files.h"
#include "sync/sync_status_model.h"

namespace orvane {
namespace {

class SyncSetupTest : public AppFixture {};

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

    state->setSyncMethod("folder");
    state->folderSync().waitUntilIdle();
    settle(*state);
    EXPECT_EQ(settings.boolValue("syncLibraryViaFolder"), true);
    EXPECT_EQ(settings.boolValue("syncLibraryViaICloud"), false);
    const auto selfDir = *state->folderSync().selfDirPath();
    EXPECT_TRUE(std::filesystem::exists(selfDir / sync_files::kOrgName));
    EXPECT_EQ(state->folderStatus().phase.get(), SyncStatusModel::Phase::upToDate());
    EXPECT_EQ(state->folderStatus().deviceCount.get(), 1);

    state->setSyncMethod("icloud");
    settle(*state);
    EXPECT_EQ(state->folderStatus().phase.get(), SyncStatusModel::Phase::off());
    state->setSyncMethod("off");
    settle(*state);
    EXPECT_EQ(state->syncStatus().phase.get(), SyncStatusModel::Phase::off());
    EXPECT_EQ(settings.stringValue("syncMethod"), "off");
}

}  // namespace
}  // namespace orvane
