/*
 * Drives a whole application state through its launch and checks what each step leaves in the
 * store, the settings and the status values. The stored-library and word-index tests first build a
 * library with a state that is never started, close it, then open a second state on the same data
 * and start it. Loading and indexing go on after start() returns, so those results are awaited by
 * pumping the main loop, while the results of start() itself are checked at once. The last test
 * checks on its own how a device name is chosen.
 */
#include "app_fixture.h"

#include "indexing/folder_watcher.h"
#include "search/vector_index.h"
#include "search/visual_index.h"
#include "store/index_store_cairns.h"
#include "store/index_store_chunks.h"
#include "store/index_store_devices.h"
#include "store/index_store_files.h"
#include "store/index_store_folders.h"
#include "store/index_store_words.h"

#include <sqlite3.h>

#include <fstream>
#include <thread>

namespace orvane {
namespace {

namespace fs = std::filesystem;

// Tests that call openWith() more than once share one settings object and one main loop, so a
// later state finds what an earlier one stored.
class LaunchSequenceTest : public AppFixture {
protected:
    // Runs the main loop until `done` holds; a generous cap turns a hang into a failure.
    bool runUntil(AppState& state, const std::function<bool()>& done) {
        // A steady clock keeps the 60 second cap right even if the system time is changed during
        // the run.
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        // The condition is tested before any work is pumped, so one that already holds returns
        // true without running anything.
        while (!done()) {
            if (std::chrono::steady_clock::now() > giveUp) return false;
            state.drainBackgroundWork();
            main.runUntilIdle();
            // Tested again so that a round which reached the goal does not sleep; otherwise the 5
            // ms give other threads time to produce work.
            if (!done()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return true;
    }
    // Replaces only the media tool probe of the environment. The state comes back unstarted: the
    // caller decides when start() runs.
    std::unique_ptr<AppState> openWith(bool mediaTool) {
        auto e = environment();
        e.mediaToolPresent = [mediaTool] { return mediaTool; };
        return std::make_unique<AppState>(settings, main, e);
    }
};

TEST_F(LaunchSequenceTest, LaunchOnAStoredLibrary) {
    // A library left by an earlier run: two files with vectors, one image
    // feature, a watched folder of an earlier version and a removed one.
    const auto notes = root() / "Notes";
    fs::create_directories(notes);
    std::ofstream(notes / "a.txt") << "alpha";
    {
        // This state is never started, so the launch steps cannot touch the rows while they are
        // being laid down. The block ends its life before the next state opens the same library.
        auto state = openWith(false);
        auto& store = state->store();
        // Two pieces with a vector each give the two rows expected of the vector index later; the
        // other files are stored without pieces and add none.
        store.filesFacet().replaceFile(0, (root() / "one.txt").string(), "one.txt", 1, 1, 1, "Text", "one",
                          {{"one", {1, 0, 0}, std::nullopt}, {"two", {0, 1, 0}, std::nullopt}});
        const auto picture = store.filesFacet().replaceFile(0, (root() / "p.png").string(), "p.png", 1, 1, 1, "PNG", "", {});
        EXPECT_TRUE(store.chunksFacet().setImageFeature(picture->fileId, std::vector<float>{1, 2}));
        sqlite3* db = nullptr;
        sqlite3_open(store.dbURL().c_str(), &db);
        // The store still has the database open, so this second connection waits up to 5 seconds
        // for a lock instead of failing at once.
        sqlite3_busy_timeout(db, 5000);
        const std::string sql = "INSERT INTO folders(id, path, added_at) VALUES(3, '" + notes.string() +
                                "', 0); INSERT INTO folders(id, path, added_at, removed) VALUES(4, '/gone', 0, 1);";
        sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
        sqlite3_close(db);
        // The first argument repeats the folder ids inserted above: a.txt belongs to the live
        // folder 3, b.txt to the removed folder 4, which is why purging that folder must take
        // b.txt with it.
        store.filesFacet().replaceFile(3, (notes / "a.txt").string(), "a.txt", 1, 1, 1, "Text", "alpha", {});
        store.filesFacet().replaceFile(4, "/gone/b.txt", "b.txt", 1, 1, 1, "Text", "beta", {});
    }
    // Two settings that launch is expected to delete.
    settings.setValue("sidebarIconColor", std::string("red"));
    settings.setValue("sidebarIconColorCustom", std::string("#fff"));

    auto state = openWith(false);
    // The verification runs see this machine registered, but nothing purged or watched yet.
    int dispatched = 0;
    // The callback fixes a point inside start(): after the device is registered, before the
    // removed folder is purged and the watcher is connected. The count checked right after the
    // call shows that it ran exactly once, before start() returned.
    state->start([&] {
        ++dispatched;
        EXPECT_FALSE(state->store().devicesFacet().devices().empty());
        EXPECT_TRUE(state->store().filesFacet().fileId("/gone/b.txt"));
        EXPECT_TRUE(state->folders.get().empty());
        EXPECT_FALSE(state->watcher().onChange);
    });
    EXPECT_EQ(dispatched, 1);
    EXPECT_FALSE(settings.contains("sidebarIconColor"));
    EXPECT_FALSE(settings.contains("sidebarIconColorCustom"));
    const auto devices = state->store().devicesFacet().devices();
    ASSERT_FALSE(devices.empty());
    EXPECT_TRUE(devices.front().isSelf);
    EXPECT_EQ(devices.front().id, settings.stringValue("deviceIdentityUUID"));
    EXPECT_TRUE(state->store().foldersFacet().folders().empty());  // converted into a linked Cairn, the removed one purged
    EXPECT_TRUE(state->folders.get().empty());
    EXPECT_FALSE(state->store().filesFacet().fileId("/gone/b.txt"));
    bool linked = false;
    // Looks through all Cairns, so the test does not depend on their order.
    for (const auto& cairn : state->store().cairnsFacet().cairns()) linked = linked || cairn.linkedPath == notes.string();
    EXPECT_TRUE(linked);

    // The indexes are filled after start() has returned; row counts read before this flag is set
    // could still be too low.
    ASSERT_TRUE(runUntil(*state, [&] { return state->indexLoaded.get(); }));
    EXPECT_EQ(state->vectorIndex().rowCount(), 2u);
    EXPECT_EQ(state->visualIndex().rowCount(), 1u);
    // A watch limit the kernel imposes is told in the status.
    state->watcher().onWatchLimit(3);
    ASSERT_TRUE(state->indexing.watchProblem.get());
    EXPECT_NE(state->indexing.watchProblem.get()->find("3 folders"), std::string::npos);
    EXPECT_NE(state->indexing.watchProblem.get()->find("fs.inotify.max_user_watches"), std::string::npos);
    // The first pass was asked for once the vectors were in.
    ASSERT_TRUE(runUntil(*state, [&] { return state->indexing.passClock.passes.get() >= 1; }));
}

// Leaves one piece of text waiting for the word index and makes the database refuse to record
// progress, then checks that the launch reports the failure and still counts the piece as waiting.
TEST_F(LaunchSequenceTest, AWordIndexThatCannotBeBuiltIsToldInTheStatus) {
    {
        auto state = openWith(false);
        auto& store = state->store();
        ASSERT_TRUE(store.filesFacet().replaceFile(0, (root() / "one.txt").string(), "one.txt", 1, 1, 1, "Text", "",
                                                   {{"An okapi.", {1, 0, 0}, std::nullopt}}));
        // As one a build had not reached yet, whose pages cannot be written.
        sqlite3* db = nullptr;
        sqlite3_open(store.dbURL().c_str(), &db);
        sqlite3_busy_timeout(db, 5000);
        // 'delete-all' empties the full-text index but leaves the rows of chunks. With progress at
        // 0 and the target at the highest chunk id, the single piece counts as unbuilt. The
        // trigger is stored in the database file, so it still refuses the write when the next
        // state opens it.
        ASSERT_EQ(sqlite3_exec(db,
                               "INSERT INTO chunks_fts(chunks_fts) VALUES('delete-all');"
                               "UPDATE meta SET value = '0' WHERE key = 'wordIndexBuiltThrough';"
                               "UPDATE meta SET value = (SELECT MAX(id) FROM chunks) WHERE key = 'wordIndexTarget';"
                               "CREATE TRIGGER refuse_build BEFORE INSERT ON meta WHEN NEW.key = 'wordIndexBuiltThrough' "
                               "BEGIN SELECT RAISE(ABORT, 'refused'); END;",
                               nullptr, nullptr, nullptr),
                  SQLITE_OK);
        sqlite3_close(db);
    }
    auto state = openWith(false);
    // Opening alone reports nothing; the problem may appear only once start() has set the build
    // going.
    EXPECT_FALSE(state->indexing.wordIndexProblem.get());
    state->start();
    ASSERT_TRUE(runUntil(*state, [&] { return state->indexing.wordIndexProblem.get().has_value(); }));
    EXPECT_EQ(*state->indexing.wordIndexProblem.get(), StoreStatus::failed().sentence());
    // The refused build must not count as progress: the one piece is still waiting.
    EXPECT_EQ(state->store().wordIndexFacet().wordIndexBuild().remaining, 1);
}

// With no rows to load, the loaded flag must still be set and the first pass must still run;
// neither may wait for a first vector.
TEST_F(LaunchSequenceTest, AnEmptyLibraryStillLoadsAndIndexes) {
    auto state = openWith(false);
    state->start();
    ASSERT_TRUE(runUntil(*state, [&] { return state->indexLoaded.get(); }));
    EXPECT_EQ(state->vectorIndex().rowCount(), 0u);
    EXPECT_TRUE(runUntil(*state, [&] { return state->indexing.passClock.passes.get() >= 1; }));
}

// The settings outlive each round: the second finds the mark already set and must keep it, the
// third finds it set and must clear it.
TEST_F(LaunchSequenceTest, MediaToolSeenOnceThenForgottenWhenRemoved) {
    // Each launch has a main loop of its own: work the indexer of one launch
    // queued is never run by the next.
    for (const bool present : {true, true, false}) {
        // Declared before the state, so it is destroyed after it and the state never holds a dead
        // loop.
        ManualExecutor loop;
        auto e = environment();
        e.mediaToolPresent = [present] { return present; };
        AppState state(settings, loop, e);
        state.start();
        // Read without running the loop: start() records the answer before it returns.
        EXPECT_EQ(settings.boolValue("externalTools.ffmpegSeen"), present);
    }
}

// An empty pretty name counts as none and falls back to the host name. Each ".local" is taken out
// wherever it stands, not just at the end: "a.localb.local" becomes "ab".
TEST(DeviceName, PrettyNameOrHostNameWithoutLocal) {
    EXPECT_EQ(LaunchSequence::deviceName("Ann's Laptop", "ann-laptop"), "Ann's Laptop");
    EXPECT_EQ(LaunchSequence::deviceName(std::nullopt, "ann-laptop.local"), "ann-laptop");
    EXPECT_EQ(LaunchSequence::deviceName(std::nullopt, "a.localb.local"), "ab");
    EXPECT_EQ(LaunchSequence::deviceName("", "desk"), "desk");
}

}  // namespace
}  // namespace orvane
