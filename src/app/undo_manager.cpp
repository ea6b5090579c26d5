/*
 * Keeps undo and redo as two stacks of groups of callbacks and moves work between them. The first
 * step of a turn opens a group and posts a task to the main loop that closes it. Undo and redo pop
 * a group, run its steps and gather what these register into a group for the opposite stack. The
 * manager's notifications make UndoCenter read it again and tell its listeners when a menu value
 * differs.
 */
#include "app/undo_manager.h"

#include <utility>

namespace orvane {

UndoManager::UndoManager(MainExecutor& loop) : loop_(loop) {}

void UndoManager::registerUndo(std::function<void()> step) {
    if (!step) return;
    if (mode_ != Mode::normal) {
        // Observers hear of it once the undo or redo has finished.
        collecting_.steps.push_back(std::move(step));
        return;
    }
    if (!groupOpen_) {
        undoStack_.push_back(Group{});
        groupOpen_ = true;
        // Say this group gets 1. An undo in the same turn closes it and raises the count to 2, the
        // next group gets 3, and the first task, still holding 1, leaves that group open.
        const auto generation = ++groupGeneration_;
        // The group ends with this turn of the loop; a group closed early (by an
        // undo in the same turn) must not close the one opened after it.
        loop_.post([this, generation] {
            if (groupOpen_ && generation == groupGeneration_) closeGroup();
        });
    }
    undoStack_.back().steps.push_back(std::move(step));
    redoStack_.clear();
    notify(Change::checkpoint);
}

void UndoManager::setActionName(std::string name) {
    if (mode_ != Mode::normal) {
        collecting_.name = std::move(name);
    } else if (!undoStack_.empty()) {
        undoStack_.back().name = std::move(name);
    }
}

void UndoManager::closeGroup() {
    if (!groupOpen_) return;
    groupOpen_ = false;
    ++groupGeneration_;
    notify(Change::closedGroup);
}

bool UndoManager::canUndo() const { return !undoStack_.empty(); }
bool UndoManager::canRedo() const { return !redoStack_.empty(); }

std::string UndoManager::undoActionName() const { return undoStack_.empty() ? std::string() : undoStack_.back().name; }
std::string UndoManager::redoActionName() const { return redoStack_.empty() ? std::string() : redoStack_.back().name; }

namespace {
std::string menuTitle(const char* verb, const std::string& name) {
    return name.empty() ? std::string(verb) : std::string(verb) + " " + name;
}
}  // namespace

std::string UndoManager::undoMenuItemTitle() const { return menuTitle("Undo", undoActionName()); }
std::string UndoManager::redoMenuItemTitle() const { return menuTitle("Redo", redoActionName()); }

void UndoManager::undo() {
    if (mode_ != Mode::normal) return;
    // A group still marked open after it is popped would send the next step to an older group, or
    // to the back of an empty stack.
    closeGroup();
    run(undoStack_, redoStack_, Mode::undoing, Change::didUndo);
}

void UndoManager::redo() {
    if (mode_ != Mode::normal) return;
    closeGroup();
    run(redoStack_, undoStack_, Mode::redoing, Change::didRedo);
}

void UndoManager::run(std::vector<Group>& from, std::vector<Group>& to, Mode mode, Change change) {
    if (from.empty()) return;
    // Taken off the stack before running, so a step that calls removeAllActions() does not destroy
    // the steps being run.
    Group group = std::move(from.back());
    from.pop_back();
    mode_ = mode;
    // The opposite group keeps the name unless a step renames it.
    collecting_ = Group{group.name, {}};
    for (auto step = group.steps.rbegin(); step != group.steps.rend(); ++step) (*step)();
    mode_ = Mode::normal;
    // Steps that register nothing leave no opposite group, so that undo cannot be redone.
    if (!collecting_.steps.empty()) to.push_back(std::move(collecting_));
    collecting_ = Group{};
    notify(change);
}

void UndoManager::removeAllActions() {
    undoStack_.clear();
    redoStack_.clear();
    groupOpen_ = false;
    ++groupGeneration_;
    notify(Change::checkpoint);
}

void UndoManager::notify(Change change) {
    if (observer_) observer_(change);
}

UndoCenter::UndoCenter(MainExecutor& loop) : manager_(loop) {
    manager_.setObserver([this](UndoManager::Change) { refresh(); });
}

void UndoCenter::refresh() {
    bool changed = false;
    auto update = [&changed](auto& field, auto value) {
        if (field == value) return;
        field = std::move(value);
        changed = true;
    };
    // All four values are brought up to date before a listener runs, so listeners see a matching
    // set.
    update(canUndo_, manager_.canUndo());
    update(canRedo_, manager_.canRedo());
    update(undoTitle_, manager_.undoMenuItemTitle());
    update(redoTitle_, manager_.redoMenuItemTitle());
    if (!changed) return;
    for (const auto& listener : listeners_) listener();
}

}  // namespace orvane
