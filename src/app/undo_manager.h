#pragma once
// UndoManager: the application's undo stack. Steps registered during one turn
// of the main loop form one group, undone and redone together; the group closes
// when the turn ends. A step registered while undoing becomes the redo of what
// was undone, and one registered while redoing becomes the undo again.
//
// UndoCenter owns the one manager of the application and publishes what the
// Edit menu shows: whether undo and redo are possible, and their titles.
// Both live on the main thread.

#include "base/executor.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace orvane {

class UndoManager {
public:
    // What changed, for observers.
    enum class Change { checkpoint, closedGroup, didUndo, didRedo };

    // `loop` is the main loop whose turns delimit groups.
    explicit UndoManager(MainExecutor& loop);
    UndoManager(const UndoManager&) = delete;
    UndoManager& operator=(const UndoManager&) = delete;

    // Adds one step to the open group (opening one for this turn when none is
    // open). Outside undo and redo it clears what could be redone.
    void registerUndo(std::function<void()> step);
    // Names the group being built (the redo or undo group during undo and redo),
    // else the group that would be undone next. The name makes the menu title.
    void setActionName(std::string name);

    // Closes the open group, if any, before the turn ends.
    void closeGroup();

    bool canUndo() const;
    bool canRedo() const;
    bool isUndoing() const { return mode_ == Mode::undoing; }
    bool isRedoing() const { return mode_ == Mode::redoing; }
    std::string undoActionName() const;
    std::string redoActionName() const;
    // "Undo" alone, or "Undo " followed by the action name; the same for "Redo".
    std::string undoMenuItemTitle() const;
    std::string redoMenuItemTitle() const;

    // Runs the steps of the newest group, newest step first. Nothing to undo, or
    // a call from inside a step: nothing happens.
    void undo();
    void redo();
    // Forgets every group.
    void removeAllActions();

    // Called on the main thread after each change.
    void setObserver(std::function<void(Change)> observer) { observer_ = std::move(observer); }

private:
    enum class Mode { normal, undoing, redoing };
    struct Group {
        std::string name;
        std::vector<std::function<void()>> steps;
    };
    void run(std::vector<Group>& from, std::vector<Group>& to, Mode mode, Change change);
    void notify(Change change);

    MainExecutor& loop_;
    std::vector<Group> undoStack_;
    std::vector<Group> redoStack_;
    bool groupOpen_ = false;          // the top of undoStack_ is this turn's group
    std::uint64_t groupGeneration_ = 0;
    Mode mode_ = Mode::normal;
    Group collecting_;                // steps registered during undo or redo
    std::function<void(Change)> observer_;
};

class UndoCenter {
public:
    explicit UndoCenter(MainExecutor& loop);
    UndoCenter(const UndoCenter&) = delete;
    UndoCenter& operator=(const UndoCenter&) = delete;

    // The manager every undoable operation registers its steps on.
    UndoManager& manager() { return manager_; }

    bool canUndo() const { return canUndo_; }
    bool canRedo() const { return canRedo_; }
    const std::string& undoTitle() const { return undoTitle_; }
    const std::string& redoTitle() const { return redoTitle_; }

    // Called after one of the four published values really changed.
    void onChange(std::function<void()> listener) { listeners_.push_back(std::move(listener)); }

private:
    void refresh();

    UndoManager manager_;
    bool canUndo_ = false;
    bool canRedo_ = false;
    std::string undoTitle_ = "Undo";
    std::string redoTitle_ = "Redo";
    std::vector<std::function<void()>> listeners_;
};

}  // namespace orvane
