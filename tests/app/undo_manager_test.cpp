#include "app/undo_manager.h"

#include "base/manual_executor.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace orvane;

namespace {

// A fixture with the application's undo centre on a loop the test turns.
struct UndoTest : ::testing::Test {
    ManualExecutor loop;
    UndoCenter center{loop};
    UndoManager& manager = center.manager();
    std::vector<std::string> log;

    // One undoable "add": its undo removes, and registers the add again as the redo.
    void add(const std::string& name) {
        log.push_back("+" + name);
        manager.registerUndo([this, name] { remove(name); });
    }
    void remove(const std::string& name) {
        log.push_back("-" + name);
        manager.registerUndo([this, name] { add(name); });
    }
};

}  // namespace

TEST_F(UndoTest, StartsWithPlainTitlesAndNothingToUndo) {
    EXPECT_FALSE(center.canUndo());
    EXPECT_FALSE(center.canRedo());
    EXPECT_EQ(center.undoTitle(), "Undo");
    EXPECT_EQ(center.redoTitle(), "Redo");
}

TEST_F(UndoTest, RegistrationsOfOneTurnUndoTogetherAndLaterTurnsApart) {
    add("a");
    add("b");
    manager.setActionName("New Tags");
    loop.runUntilIdle();  // the turn ends
    add("c");
    manager.setActionName("New Tag");
    loop.runUntilIdle();

    manager.undo();
    EXPECT_EQ(log.back(), "-c");
    EXPECT_EQ(center.undoTitle(), "Undo New Tags");
    manager.undo();
    // Both steps of the first turn, newest first.
    EXPECT_EQ(log, (std::vector<std::string>{"+a", "+b", "+c", "-c", "-b", "-a"}));
    EXPECT_FALSE(center.canUndo());
    EXPECT_EQ(center.redoTitle(), "Redo New Tags");
}

TEST_F(UndoTest, UndoThenRedoRestoresTitlesAndTheStepsRegisteredDuringUndoBecomeTheRedo) {
    add("t");
    manager.setActionName("New Tag");
    loop.runUntilIdle();
    EXPECT_EQ(center.undoTitle(), "Undo New Tag");

    manager.undo();
    EXPECT_FALSE(center.canUndo());
    EXPECT_TRUE(center.canRedo());
    EXPECT_EQ(center.undoTitle(), "Undo");
    EXPECT_EQ(center.redoTitle(), "Redo New Tag");

    manager.redo();
    EXPECT_TRUE(center.canUndo());
    EXPECT_FALSE(center.canRedo());
    EXPECT_EQ(center.undoTitle(), "Undo New Tag");
    EXPECT_EQ(center.redoTitle(), "Redo");
    EXPECT_EQ(log, (std::vector<std::string>{"+t", "-t", "+t"}));

    // Undo again still works: the redo registered the step anew.
    manager.undo();
    EXPECT_EQ(log.back(), "-t");
}

TEST_F(UndoTest, AnUndoInTheSameTurnClosesTheOpenGroupFirst) {
    add("x");
    manager.undo();
    EXPECT_EQ(log, (std::vector<std::string>{"+x", "-x"}));
    // The end-of-turn close posted for that group must not close a group opened after it.
    add("y");
    add("z");
    loop.runUntilIdle();
    manager.undo();
    EXPECT_EQ(log, (std::vector<std::string>{"+x", "-x", "+y", "+z", "-z", "-y"}));
}

TEST_F(UndoTest, ANewStepClearsTheRedoAndListenersHearOnlyRealChanges) {
    int changes = 0;
    center.onChange([&] { ++changes; });
    add("a");
    EXPECT_EQ(changes, 1);  // can undo now
    loop.runUntilIdle();    // closing the group changes nothing published
    EXPECT_EQ(changes, 1);
    manager.undo();
    EXPECT_EQ(changes, 2);
    add("b");
    EXPECT_FALSE(center.canRedo());
    EXPECT_EQ(changes, 3);
}

TEST_F(UndoTest, UndoFromInsideAStepAndUndoOfNothingDoNothing) {
    manager.undo();
    manager.redo();
    EXPECT_FALSE(center.canUndo());
    int runs = 0;
    manager.registerUndo([&] {
        ++runs;
        manager.undo();  // ignored: an undo is running
    });
    manager.registerUndo([&] { ++runs; });
    loop.runUntilIdle();
    manager.undo();
    EXPECT_EQ(runs, 2);
}
