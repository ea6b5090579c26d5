#pragma once
// QACommands (ORVANE_QA_COMMANDS): the library window's menu commands and file
// selection used the way a careless person would. With 25 documents of
// "orvane-qa-commands" in the library it checks that the commands acting on
// selected files are offered only with a selection, that organising commands
// given empty, blank or non-existent arguments leave the library as it was,
// that a display name cannot be stored with characters that break its row or
// disguise its extension, and that the selection never keeps files the list
// no longer shows.

#include "selftest/qa_library_suite.h"

#include <set>
#include <string>
#include <vector>

namespace orvane {

class QACommands : public LibrarySuite {
public:
    static constexpr int kFiles = 25;
    static constexpr std::int64_t kPhantomId = 999999;
    // A display name longer than this was stored unchecked.
    static constexpr std::size_t kLongestDisplayName = 300;

    QACommands(AppState& state, LibrarySuiteHooks hooks);
    static void runIfRequested(AppState& state, LibrarySuiteHooks hooks);
    void run();

    // The titles of the commands that act on the selected files.
    static const std::set<std::string>& needsSelection();
    // The finding for commands offered with nothing selected, if any were.
    static std::optional<std::string> offeredWithoutSelection(const std::vector<std::string>& enabledTitles);
    // The seven hostile display names, each with the label its findings use.
    struct NameCase {
        std::string label;
        std::string name;
    };
    static const std::vector<NameCase>& nameCases();
    // The findings for a display name as the store kept it.
    static std::vector<std::string> storedNameFindings(const std::string& label, const std::string& stored);
    // "25/1/0/0/0/0": rows of All Files, then Cairns, tags, filings, taggings and display names.
    std::string census() const;
    // The file that exists in no store.
    static RecordItem phantom();

private:
    void checkMenuValidation(std::function<void()> then);
    void checkAdversarialArguments(std::function<void()> then);
    void checkDisplayNames();
    void checkSelectionCoherence(std::function<void()> then);
    void report();
};

}  // namespace orvane
