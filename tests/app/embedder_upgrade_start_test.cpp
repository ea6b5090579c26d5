/*
 * Checks when the search model upgrade may start, how deaths during it are counted, and what the
 * application does when it does not run. The decisions are plain functions of a few facts, while
 * the guard keeps its count on disk so that it outlasts the process. The remaining tests start a
 * whole state and follow the library summariser, which works in batches with pauses on the main
 * executor's clock, or check how sync choices are stored.
 */
#include "app/embedder_upgrade_start.h"

#include "answer/background_summariser.h"
#include "answer/scripted_model.h"
#include "app_fixture.h"
#include "base/settings_keys.h"
#include "search/embedder_upgrade.h"
#include "store/index_store_files.h"
#include "store/index_store_summaries.h"

#include <cstdlib>
#include <thread>

#include <sys/wait.h>
#include <unistd.h>

namespace orvane {
namespace {

using embedder_upgrade_start::Step;

TEST(EmbedderUpgradeStart, DecisionTable) {
    MemoryKeyValueStore unanswered;
    MemoryKeyValueStore declined;
    declined.setValue(Settings::searchUpgradeApproved.key, false);
    MemoryKeyValueStore approved;
    approved.setValue(Settings::searchUpgradeApproved.key, true);
    struct Row {
        const char* name;
        bool running;
        bool onDisk;
        // A reference: the stores above must outlive the table.
        const KeyValueStore& settings;
        Step step;
    };
    // Loading needs either the model on disk or a stored approval; having neither declines without
    // loading anything. A running upgrade is ignored whatever the settings say.
    const Row before[] = {
        {"no model, no answer", false, false, unanswered, Step::decline},
        {"no model, declined", false, false, declined, Step::decline},
        {"no model, approved", false, false, approved, Step::load},
        {"model on disk, no answer", false, true, unanswered, Step::load},
        {"already running", true, true, approved, Step::ignore},
    };
    for (const Row& row : before) {
        EXPECT_EQ(embedder_upgrade_start::beforeLoading(row.running, row.onDisk, row.settings), row.step) << row.name;
    }
    // The arguments are whether the model loaded and how many strikes the guard holds. One earlier
    // death still allows another try; the second refuses it.
    EXPECT_EQ(embedder_upgrade_start::afterLoading(false, 0), Step::failed);
    EXPECT_EQ(embedder_upgrade_start::afterLoading(true, 0), Step::upgrade);
    EXPECT_EQ(embedder_upgrade_start::afterLoading(true, 1), Step::upgrade);
    EXPECT_EQ(embedder_upgrade_start::afterLoading(true, 2), Step::refused);

    MemoryKeyValueStore off;
    off.setValue(Settings::answeringEnabled.key, false);
    // Only a stored boolean false forbids the digest. A missing value, or text such as "no",
    // leaves it allowed.
    MemoryKeyValueStore text;
    text.setValue(Settings::answeringEnabled.key, std::string("no"));
    EXPECT_FALSE(embedder_upgrade_start::digestAllowed(off));
    EXPECT_TRUE(embedder_upgrade_start::digestAllowed(unanswered));
    EXPECT_TRUE(embedder_upgrade_start::digestAllowed(text));
}

TEST(EmbedderUpgradeStart, ACleanQuitIsNoStrikeButADeathIs) {
    setLogToStderr(false);
    PrivateFolder folder("orvane-upgrade-guard-");
    {
        // Leaving this scope runs the guard's destructor without end() having been called, which
        // must not leave a strike.
        embedder_upgrade_start::Guard guard(folder.path());
        guard.begin();
    }  // the application ends in order mid-upgrade
    EXPECT_EQ(embedder_upgrade_start::Guard(folder.path()).strikes(), 0);

    // Ended from outside mid-upgrade (a kill, a logout): says nothing against the upgrade.
    {
        // A real child process is needed, since the guard has to be abandoned without taking the
        // test down. Parent and child share nothing but the folder, so what strikes() reports has
        // come through the disk.
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // Allocated and never deleted, so its destructor cannot tidy up before the process
            // ends.
            auto* guard = new embedder_upgrade_start::Guard(folder.path());
            guard->begin();
            _exit(0);  // dies without unwinding
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_EQ(embedder_upgrade_start::Guard(folder.path()).strikes(), 0);
    }
    // Both kinds of child skip the destructor, so an unfinished upgrade is not a strike by itself;
    // the abort is what counts. Strikes add up across processes, and two reach the limit at which
    // afterLoading() refuses.
    for (int death = 1; death <= 2; ++death) {
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            auto* guard = new embedder_upgrade_start::Guard(folder.path());
            guard->begin();
            std::abort();  // a crash
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_EQ(embedder_upgrade_start::Guard(folder.path()).strikes(), death);
    }
    embedder_upgrade_start::Guard done(folder.path());
    done.begin();
    // Completing an upgrade wipes the two strikes left by the loop above, so the count starts
    // again from 0.
    done.end();
    EXPECT_EQ(embedder_upgrade_start::Guard(folder.path()).strikes(), 0);
}

class UpgradeStartAppTest : public AppFixture {};

TEST_F(UpgradeStartAppTest, WithoutTheModelTheSummariserStartsUnlessAnsweringIsOff) {
    {
        // With answering off no summariser is created at all, hence the null pointer. The block
        // closes this state before the next one opens the same folder.
        settings.setValue(Settings::answeringEnabled.key, false);
        auto state = open();
        state->start();
        settle(*state);
        EXPECT_FALSE(state->embedderUpgradeRunning());
        EXPECT_EQ(state->libraryDigest(), nullptr);
        state->drainBackgroundWork();
    }
    settings.setValue(Settings::answeringEnabled.key, true);
    auto state = open();
    state->start();
    settle(*state);
    ASSERT_NE(state->libraryDigest(), nullptr);
    // The summariser pauses on the main executor's clock, so settling alone would never finish it.
    // Each turn adds half a second, up to 50 s in all.
    for (int turn = 0; turn < 100 && state->libraryDigest()->isRunning(); ++turn) {
        settle(*state);
        main.advance(std::chrono::milliseconds(500));
    }
    EXPECT_FALSE(state->libraryDigest()->isRunning());
    EXPECT_FALSE(state->embedderUpgradeRunning());
}

// The summariser writes with the answering model: its sentence when the model
// answers, the document's opening when this machine leaves answering off.
TEST_F(UpgradeStartAppTest, SummariesAreWrittenByTheAnsweringModel) {
    // The environment belongs to the whole process. It is set before create() is called and
    // removed at the end, so later tests do not inherit it.
    setenv(ScriptedModel::kEnvironmentGate, root().c_str(), 1);
    const std::string opening = "Quarterly budget review for the allotment society, with the seed orders.";
    for (const bool enabled : {true, false}) {
        SCOPED_TRACE(enabled);
        auto scripted = ScriptedModel::create();
        ASSERT_TRUE(scripted);
        auto e = environment();
        e.answeringBackend = scripted;
        // Unset, answering follows the memory rule; the summariser still runs.
        e.memory = [enabled] { return (enabled ? std::uint64_t{64} : std::uint64_t{4}) << 30; };
        auto state = std::make_unique<AppState>(settings, main, e);
        const auto id = state->store().filesFacet().replaceFile(0, (root() / "budget.txt").string(), "budget.txt", 1, 1, 1, "Text",
                                                   opening, {})->fileId;
        state->startLibraryDigest();
        main.runUntilIdle();
        ASSERT_NE(state->libraryDigest(), nullptr);
        // The clock stands still until the summary is stored (the model's reply
        // and the store's work come from worker threads), so the model's
        // deadline never passes; then the pause before the next batch ends.
        const auto stored = [&] { return state->store().summariesFacet().summaries({id}); };
        for (int turn = 0; turn < 20000 && state->libraryDigest()->isRunning(); ++turn) {
            // A turn that ran something goes round again at once, since that work may have queued
            // more. Only an idle executor leads to waiting or to moving the clock.
            if (main.runUntilIdle() > 0) continue;
            if (stored().empty()) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            } else {
                main.advance(std::chrono::milliseconds(500));
            }
        }
        EXPECT_FALSE(state->libraryDigest()->isRunning());
        const auto summaries = stored();
        ASSERT_EQ(summaries.size(), 1u);
        if (enabled) {
            // The scripted reply repeats its prompt, so this also shows that the file name and the
            // opening reached the model.
            EXPECT_EQ(summaries.at(id), "Scripted reply to: FILE NAME: budget.txt OPENING OF THE DOCUMENT: " + opening);
            // A model sentence is not offered for replacement.
            EXPECT_TRUE(state->store().summariesFacet().filesNeedingSummary(10, 4000, true, {}).empty());
        } else {
            EXPECT_EQ(summaries.at(id), opening);
            // The opening was used without asking the model: nothing was sent to it.
            EXPECT_TRUE(scripted->transcripts().empty());
        }
        state->drainBackgroundWork();
        // Both rounds use the same application folder. Left in place, the file and its summary
        // would be there when the second round starts.
        std::filesystem::remove_all(appFolder());
    }
    unsetenv(ScriptedModel::kEnvironmentGate);
}

// The chosen method is stored together with two booleans that mirror it. Moving from icloud to
// folder must clear the one as it sets the other, or a reader of the booleans would see both on.
TEST_F(UpgradeStartAppTest, SyncSettingsAreRecordedWithTheirMirrors) {
    auto state = open();
    state->setSyncMethod("icloud");
    EXPECT_EQ(settings.boolValue(Settings::syncViaCloud.key), true);
    state->setSyncMethod("folder");
    EXPECT_EQ(settings.stringValue(Settings::syncMethod.key), "folder");
    EXPECT_EQ(settings.boolValue(Settings::syncViaCloud.key), false);
    EXPECT_EQ(settings.boolValue(Settings::syncViaFolder.key), true);
    state->setSyncFolder(root() / "Shared");
    EXPECT_EQ(settings.stringValue(Settings::syncFolderPath.key), (root() / "Shared").string());
}

}  // namespace
}  // namespace orvane
