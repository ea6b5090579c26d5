/*
 * Checks how the library treats text that looks alike but is stored differently, and how it orders
 * names. A fixture of small documents is seeded first; the checks then run one after another on
 * the same files: names, notes, a Smart Folder rule and the order of the list. Each check adds
 * findings in plain words, and the report comes last to gather them. The name and order judgements
 * are functions of their arguments alone, so they need neither a store nor a window.
 */
#include "selftest/qa_text.h"

#include "app/app_state.h"
#include "base/text.h"
#include "library/library_view_model.h"
#include "library/search_job.h"
#include "search/search_engine.h"
#include "store/canonical_forms.h"
#include "store/index_store.h"
#include "store/index_store_favorites.h"
#include "store/index_store_scopes.h"

#include <algorithm>
#include <cctype>

namespace orvane {

namespace {

// Must equal the number of entries fixture() builds: 2 accented, 7 numbered and 3 words.
constexpr std::size_t kFixtureFiles = 12;

// The first position of a name that starts with `prefix`, or none.
std::optional<std::size_t> firstStarting(const std::vector<std::string>& names, std::string_view prefix) {
    // A plain prefix match: "file 10" also matches "file 100.md", and whichever comes first in the
    // list counts.
    const auto at = std::ranges::find_if(names, [&](const std::string& name) { return name.starts_with(prefix); });
    if (at == names.end()) return std::nullopt;
    return static_cast<std::size_t>(at - names.begin());
}

}  // namespace

QAText::QAText(AppState& state, LibrarySuiteHooks hooks) : LibrarySuite(state, std::move(hooks), "Orvane QA text: ") {}

void QAText::runIfRequested(AppState& state, LibrarySuiteHooks hooks) {
    start<QAText>(state, "ORVANE_QA_TEXT", std::move(hooks));
}

// The two accented files have the same visible word in two spellings and differ otherwise only in
// their suffix, by which checkNameMatching finds them again. The numbered and the mixed-case names
// serve the order check.
LibrarySuite::Fixture QAText::fixture() {
    Fixture files = {{std::string(kComposed) + "-composed.md", "# Composed\n\nA note about the deposit.\n"},
                     {std::string(kDecomposed) + "-decomposed.md", "# Decomposed\n\nA note about the deposit.\n"}};
    // Chosen so that text order and number order disagree: as text 10 and 100 come before 2, as
    // numbers after it.
    for (const int n : {1, 2, 9, 10, 11, 20, 100}) {
        files.emplace_back("file " + std::to_string(n) + ".md", "# File " + std::to_string(n) + "\n\nEscrow.\n");
    }
    for (const char* word : {"Zebra", "apple", "Banana"}) {
        std::string title = word;
        // Only the heading is capitalised; the file keeps the word as given, so "apple.md" stays
        // lower case for the order check. toupper needs the value of an unsigned char, hence the
        // inner cast.
        title[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(title[0])));
        files.emplace_back(std::string(word) + ".md", "# " + title + "\n\nEscrow.\n");
    }
    return files;
}

// Uses the search's own splitting and matching, so the result is what a search would give. A query
// that yields no terms matches nothing.
bool QAText::nameMatches(const RecordItem& record, const std::string& query) {
    const auto terms = SearchEngine::terms(query);
    return !terms.empty() && SearchJob::textMatches(record.name, terms);
}

// Gives up to three findings: numbers ordered as text, capitals before small letters, and the
// count of positions that differ from localizedStandardLess. An empty list gives none.
std::vector<std::string> QAText::sortingFindings(const std::vector<std::string>& listNames) {
    if (listNames.empty()) return {};
    std::vector<std::string> found;
    const auto ten = firstStarting(listNames, "file 10"), two = firstStarting(listNames, "file 2");
    // Both names must be present. In the order 1, 10, 100, 11, 2 the positions are 1 and 4, which
    // is a finding; in 1, 2, 9, 10 they are 3 and 1, which is not.
    if (ten && two && *ten < *two) {
        found.push_back("\"file 10\" sorts before \"file 2\" — the list orders numbers as text, so a folder of numbered "
                        "files reads 1, 10, 100, 11, 2, 20, 9");
    }
    const auto zebra = firstStarting(listNames, "Zebra"), apple = firstStarting(listNames, "apple");
    if (zebra && apple && *zebra < *apple) {
        found.push_back("\"Zebra\" sorts before \"apple\" — the list orders by character code, so everything "
                        "capitalised comes first and the alphabet is split in two");
    }
    // Sorted from a copy of the list, and stably, so names that compare equal keep their places
    // and are not counted as differences.
    auto finderNames = listNames;
    std::ranges::stable_sort(finderNames, [](const std::string& a, const std::string& b) { return localizedStandardLess(a, b); });
    std::size_t differing = 0;
    // Counts positions, not moved names: one name moved from the end to the front of three changes
    // all three positions.
    for (std::size_t i = 0; i < listNames.size(); ++i) differing += listNames[i] != finderNames[i];
    if (differing > 0) {
        found.push_back("the list's order differs from the file manager's for " + std::to_string(differing) + " of " +
                        std::to_string(listNames.size()) + " names");
    }
    return found;
}

void QAText::run() {
    if (!model()) {
        finding("no library window, so nothing to search");
        return report();
    }
    auto suite = self<QAText>();
    // The checks run in the callback, which holds the suite, and report() must stay last so that
    // it sees their findings.
    seed("text", fixture(), kFixtureFiles, [suite] {
        suite->checkNameMatching();
        suite->checkNoteMatching();
        suite->checkSmartFolderMatching();
        suite->checkSorting();
        suite->report();
    });
}

void QAText::checkNameMatching() {
    const auto all = files();
    const auto named = [&](std::string_view part) -> std::optional<RecordItem> {
        const auto at = std::ranges::find_if(all, [&](const RecordItem& row) { return row.name.find(part) != std::string::npos; });
        if (at == all.end()) return std::nullopt;
        return *at;
    };
    const auto composed = named("-composed"), decomposed = named("-decomposed");
    if (!composed || !decomposed) return finding("the accented test files were not indexed, so name matching cannot be judged");
    struct Case {
        const RecordItem* record;
        const char* query;
        const char* label;
    };
    // All four pairings, since a match may work in one direction and fail in the other. The
    // pointers refer to the local optionals above, which outlive the array.
    const Case cases[] = {
        {&*composed, kComposed, "composed name, composed query"},
        {&*composed, kDecomposed, "composed name, decomposed query"},
        {&*decomposed, kComposed, "decomposed name, composed query"},
        {&*decomposed, kDecomposed, "decomposed name, decomposed query"},
    };
    std::string failing;
    for (const auto& [record, query, label] : cases) {
        if (!nameMatches(*record, query)) failing += (failing.empty() ? "" : "; ") + std::string(label);
    }
    if (!failing.empty()) {
        finding("searching by file name fails on accents — " + failing + ". The two spellings look identical on screen, "
                "so the file simply is not found and nothing explains why");
    }
}

void QAText::checkNoteMatching() {
    const auto all = files();
    if (all.empty()) return;
    const auto id = all.front().id;
    // The note holds one spelling and the query below uses the other, so a match needs the two to
    // be treated as the same word.
    store_.favoritesFacet().setFileNote(id, std::string("Renewal for the ") + kDecomposed + " property").ignoreFailure();
    // Read again from the store, because the row taken above dates from before the note was set.
    const auto record = store_.scopesFacet().record(id);
    if (!record) return;
    if (!SearchJob::textMatches(record->notes, SearchEngine::terms(kComposed))) {
        finding("a note written with one spelling of an accented word cannot be found by the other — notes are searched "
                "by the same byte comparison as names");
    }
    store_.favoritesFacet().setFileNote(id, "").ignoreFailure();
}

void QAText::checkSmartFolderMatching() {
    SmartRule rule = SmartRule::make();
    rule.field = SmartRule::Field::fileName;
    rule.op = SmartRule::Op::contains;
    rule.text = kComposed;
    auto got = store_.scopesFacet().records(LibraryScope::smart(0), SmartCriteria{true, {rule}}, false);
    // Rows with a negative id are dropped, so that they do not count as matched files.
    std::erase_if(got, [](const RecordItem& row) { return row.id < 0; });
    // Two entries are expected, one for each byte form of the word.
    if (canonicalForms(kComposed).size() != 2) {
        finding("the two spellings of an accented word are being treated as one — comparing them as text finds them "
                "equal, so only a comparison of their bytes can tell the two forms apart");
    }
    // The rule is written in one spelling and both files must match, so a single hit means the
    // other form was missed.
    if (got.size() <= 1) {
        finding("a Smart Folder rule for an accented name matched " + std::to_string(got.size()) +
                " of the 2 files that carry that name — the rule sees the spelling, not the word");
    }
}

void QAText::checkSorting() {
    LibraryViewModel* window = model();
    // The window was there when the run began, but this check comes after the seeding, so it is
    // looked up again.
    if (!window) return;
    std::vector<std::string> listNames;
    // Ordered by the window's own current sort order, so the names are judged as the list would
    // show them.
    for (const auto& row : RecordOrder::ordered(files(), window->sortOrder(), false)) listNames.push_back(row.name);
    for (auto& found : sortingFindings(listNames)) finding(std::move(found));
}

void QAText::report() {
    // Comes before finishReport, so that store failures appear among the findings.
    addStoreFailureFinding();
    SelfTest::ReportText text;
    text.title = "Orvane text handling — names, notes and order — ";
    finishReport(std::move(text));
}

}  // namespace orvane
