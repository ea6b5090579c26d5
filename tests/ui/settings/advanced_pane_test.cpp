// The Advanced pane: the linked-Cairns switch only writes its setting; the
// reset asks first, and once confirmed stores and syncs "pendingFactoryReset"
// before it asks for the relaunch.

#include "base/settings_keys.h"
#include "ui/settings/advanced_pane.h"

#include "app/index_location.h"
#include "base/key_value_store.h"
#include "library/library_view_model.h"

#include <QCheckBox>
#include <QPushButton>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace orvane {
namespace {

// Puts an AdvancedPane over an in-memory settings store and replaces its hooks with ones that log
// their call into a single list. A test builds the run with the answer the confirmation will give,
// clicks a button found by object name, and compares the whole list, so a missing, extra or
// misplaced step fails. The settings are then read back from the same store the pane wrote to.
struct ResetRun {
    MemoryKeyValueStore settings;
    std::vector<std::string> steps;
    // Declared last so that it is destroyed first: the hooks it was given write to the steps and
    // settings above.
    std::unique_ptr<AdvancedPane> pane;

    explicit ResetRun(bool confirm) {
        AdvancedPane::Hooks hooks;
        hooks.confirmReset = [this, confirm](QWidget*) {
            steps.push_back("asked");
            return confirm;
        };
        hooks.syncSettings = [this] {
            // Reads the store at the moment of the sync, so the log shows whether the flag was
            // stored before it; a missing key counts as false.
            steps.push_back(settings.boolValue(IndexLocation::kFactoryResetKey, false) ? "synced with the flag"
                                                                                       : "synced without it");
        };
        hooks.relaunch = [this] {
            steps.push_back("relaunched");
            return true;
        };
        pane = std::make_unique<AdvancedPane>(settings, hooks);
    }
};

TEST(AdvancedPane, ResetStoresAndSyncsTheFlagBeforeTheRelaunchAndCancelChangesNothing) {
    ResetRun confirmed(true);
    confirmed.pane->findChild<QPushButton*>("resetToDefaults")->click();
    EXPECT_EQ(confirmed.steps, (std::vector<std::string>{"asked", "synced with the flag", "relaunched"}));
    EXPECT_EQ(confirmed.settings.boolValue(IndexLocation::kFactoryResetKey), true);

    ResetRun cancelled(false);
    cancelled.pane->findChild<QPushButton*>("resetToDefaults")->click();
    EXPECT_EQ(cancelled.steps, std::vector<std::string>{"asked"});
    // Asks for the key itself, because a stored false would also be a change.
    EXPECT_FALSE(cancelled.settings.contains(IndexLocation::kFactoryResetKey));
}

TEST(AdvancedPane, TheLinkedCairnsSwitchWritesItsSetting) {
    ResetRun run(false);
    auto* linked = run.pane->findChild<QCheckBox*>("linkedCairns");
    EXPECT_FALSE(linked->isChecked());
    linked->click();
    EXPECT_EQ(run.settings.boolValue(Settings::linkedCairnsEnabled.key), true);
    linked->click();
    EXPECT_EQ(run.settings.boolValue(Settings::linkedCairnsEnabled.key), false);
    EXPECT_TRUE(run.steps.empty());
}

}  // namespace
}  // namespace orvane
