#pragma once
// QATrash (ORVANE_QA_TRASH): Move to Trash is safe and wholly undoable. Three
// of ten documents of "orvane-qa-trash" are filed into the Cairn "Taxes",
// tagged, given a note and a name of their own, and moved to the desktop's
// Trash through the library window; they must leave their folder, the library
// and the search index. One undo must bring each back to its place with its
// Cairn, tags, note and name, found again by searching for its text. After
// both steps the search index and the stored passages must agree.

#include "selftest/qa_library_suite.h"

#include <set>
#include <string>
#include <vector>

namespace orvane {

class QATrash : public LibrarySuite {
public:
    static constexpr int kFiles = 10;
    static constexpr int kTrashed = 3;

    // What a file must come back with.
    struct Expected {
        std::string name;  // "doc-" + position + ".md"
        std::string path;
        std::string cairn;
        std::set<std::string> tags;
        std::string fileNote;
        std::string displayName;
    };
    // How many of the trashed files failed each test after the undo.
    struct Comeback {
        int notBack = 0, cairn = 0, tags = 0, note = 0, name = 0, search = 0;
    };
    // The findings of those counts, in their order.
    static std::vector<std::string> comebackFindings(const Comeback& counts);

    QATrash(AppState& state, LibrarySuiteHooks hooks);
    static void runIfRequested(AppState& state, LibrarySuiteHooks hooks);
    void run();

private:
    void checkTrashAndUndo(std::function<void()> then);
    void checkGone();
    void checkBack();
    bool allGone();
    bool allBack();
    std::optional<RecordItem> listedAt(const std::string& path);
    void checkIndexParity(const std::string& label);
    void report();

    std::vector<Expected> expected_;
};

}  // namespace orvane
