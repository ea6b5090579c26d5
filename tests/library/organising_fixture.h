#pragma once
// A library model with the application's undo manager and a scripted alert
// presenter: each alert is recorded and answered with `answer` and `typed`.

#include "app/undo_manager.h"
#include "library_fixture.h"

namespace orvane {

class OrganisingTest : public LibraryTest {
protected:
    void SetUp() override {
        LibraryTest::SetUp();
        connections.undoManager = &undo;
        connections.vectorIndex = &index;
        connections.presentAlert = [this](const LibraryAlert& alert) {
            alerts.push_back(alert);
            return LibraryAlertAnswer{answer, typed};
        };
    }
    // Ends the main loop's turn, so the next step is a group of its own.
    void endTurn() {
        undo.closeGroup();
        settle();
    }

    UndoManager undo{main};
    std::vector<LibraryAlert> alerts;
    std::size_t answer = 0;
    std::string typed;
};

}  // namespace orvane
