#pragma once
// QAText (ORVANE_QA_TEXT): accented words are one word whichever Unicode form
// they are stored in, and the file list is in the file manager's order. On
// twelve files of "orvane-qa-text" (café composed and decomposed, "file 1" to
// "file 100", "Zebra", "apple", "Banana") it checks that a name search, a note
// search and a smart-folder rule find both spellings with either spelling of
// the query, that the two forms of an accented name stay apart, and that the
// list puts "file 2" before "file 10" and "apple" before "Zebra".

#include "selftest/qa_library_suite.h"

#include <string>
#include <vector>

namespace orvane {

class QAText : public LibrarySuite {
public:
    static constexpr const char* kComposed = "caf\u00E9";
    static constexpr const char* kDecomposed = "cafe\u0301";

    QAText(AppState& state, LibrarySuiteHooks hooks);
    static void runIfRequested(AppState& state, LibrarySuiteHooks hooks);
    void run();

    // The twelve fixture files in the order they are written.
    static Fixture fixture();
    // Whether a search for `query` finds a file by its name, as the window's search decides.
    static bool nameMatches(const RecordItem& record, const std::string& query);
    // The findings on the order the list shows (`listNames`) against the file manager's.
    static std::vector<std::string> sortingFindings(const std::vector<std::string>& listNames);

private:
    void checkNameMatching();
    void checkNoteMatching();
    void checkSmartFolderMatching();
    void checkSorting();
    void report();
};

}  // namespace orvane
