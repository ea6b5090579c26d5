/*
 * Checks the library's features on a seeded folder whose file names are picked to trip up pattern
 * matching, and reports each departure as a sentence. The tables and the comparisons against them
 * work on plain data and callbacks, while the checks use the application's store, search and
 * settings. The checks run one after another on the same library and change it as they go: Cairns
 * are added, a file's record is deleted, backups are restored. Their order therefore matters. The
 * re-import and the hostile backups finish in callbacks, so what follows them is passed along as a
 * continuation.
 */
#include "selftest/qa_features.h"

#include "answer/local_model.h"
#include "app/app_state.h"
#include "app/index_location.h"
#include "app/system_memory.h"
#include "app/watched_folders.h"
#include "base/atomic_file.h"
#include "base/settings_keys.h"
#include "base/text.h"
#include "search/search_engine.h"
#include "store/index_store.h"
#include "store/index_store_cairns.h"
#include "store/index_store_favorites.h"
#include "store/index_store_files.h"
#include "store/index_store_scopes.h"
#include "store/index_store_stats.h"
#include "store/index_store_tags.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>

namespace orvane {

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The leading dot is what makes the file hidden. Some finding sentences spell the name out, so a
// change here has to be made there as well.
constexpr const char* kHidden = ".hidden-ledger.md";
constexpr const char* kLater = "arrived-later.md";
constexpr const char* kHostileFile = "hostile.json";
constexpr std::size_t kSearchLimit = 30;
constexpr double kBytesPerMebibyte = 1048576.0;
// The re-added folder's one new file arrives within this.
constexpr double kReimportSeconds = 30;

using Field = SmartRule::Field;
using Op = SmartRule::Op;

// Starts from `SmartRule::make`, so whatever is not set here keeps the value a new rule gets.
SmartRule rule(Field field, Op op, std::string text) {
    SmartRule made = SmartRule::make();
    made.field = field;
    made.op = op;
    made.text = std::move(text);
    return made;
}

// Composing comes before case folding, so that an "é" typed as one character and one made of "e"
// plus a combining accent end up equal.
std::string folded(std::string_view text) { return caseFolded(toNFC(text)); }

// A plain substring comparison, in which "%" and "_" are ordinary characters and not the wildcards
// of an SQL LIKE: "_" is found in "a_b.md" but not in "axb.md". An operator that does not apply to
// text restricts nothing.
bool textMatches(Op op, const std::string& field, const std::string& text) {
    switch (op) {
    case Op::contains: return folded(field).find(folded(text)) != std::string::npos;
    case Op::notContains: return folded(field).find(folded(text)) == std::string::npos;
    case Op::equals: return folded(field) == folded(text);
    default: return true;
    }
}

// Text of nothing but white space becomes empty. For two spaces followed by "50%", the first and
// last kept positions are 2 and 4, so 4 - 2 + 1 = 3 characters are taken.
std::string trimmed(const std::string& text) {
    const auto first = text.find_first_not_of(" \t\n\r");
    if (first == std::string::npos) return "";
    return text.substr(first, text.find_last_not_of(" \t\n\r") - first + 1);
}

// A set forgets the order of the rows, so two answers compare equal whatever their sorting. Rows
// with a negative id are left out.
std::set<std::int64_t> idsOf(const std::vector<RecordItem>& rows) {
    std::set<std::int64_t> ids;
    for (const auto& row : rows) {
        if (row.id >= 0) ids.insert(row.id);
    }
    return ids;
}

}  // namespace

QAFeatures::QAFeatures(AppState& state, LibrarySuiteHooks hooks)
    : LibrarySuite(state, std::move(hooks), "Orvane QA features: ") {}

void QAFeatures::runIfRequested(AppState& state, LibrarySuiteHooks hooks) {
    start<QAFeatures>(state, "ORVANE_QA_FEATURES", std::move(hooks));
}

// Some names come in pairs that differ where a wildcard would hide it: "report_final.md" with
// "reportXfinal.md", "a_b.md" with "axb.md". A query that treats "_" as "any character" returns
// both. The hidden file is left out, because the length of this list is also the count given to
// `seed`.
const std::vector<std::string>& QAFeatures::visibleNames() {
    static const std::vector<std::string> names = {
        "invoice-2024.md", "50% discount notice.md", "report_final.md", "reportXfinal.md",
        "notes.md",        "summary.md",             "a_b.md",          "axb.md",
        "quarterly review.md", "quarterly-review-draft.md"};
    return names;
}

// Each rule is evaluated on its own, so a finding names the one rule that went wrong. Several of
// them single out a few of the seeded names; a rule that matches everything, or nothing, would
// show little.
std::vector<SmartRule> QAFeatures::ruleTable() {
    return {
        rule(Field::title, Op::contains, "invoice"),       rule(Field::title, Op::contains, "quarterly"),
        rule(Field::title, Op::contains, "%"),             rule(Field::title, Op::contains, "_"),
        rule(Field::title, Op::contains, "50%"),           rule(Field::title, Op::contains, "report_final"),
        rule(Field::title, Op::notContains, "%"),          rule(Field::title, Op::notContains, "draft"),
        rule(Field::title, Op::equals, "notes.md"),        rule(Field::fileName, Op::contains, "a_b"),
        rule(Field::fileName, Op::contains, "review"),     rule(Field::fileExtension, Op::equals, "md"),
        rule(Field::fileExtension, Op::notContains, "pdf"), rule(Field::kind, Op::contains, "Markdown"),
        rule(Field::path, Op::contains, "features"),       rule(Field::size, Op::greaterThan, "0"),
        rule(Field::size, Op::lessThan, "1"),
    };
}

// A second, separate implementation of the rules, against which the store's answer is judged. When
// the meaning of a rule changes in the store it has to change here too, or every such rule turns
// into a finding. A rule whose text is blank matches everything.
bool QAFeatures::referenceMatches(const SmartRule& rule, const RecordItem& record) {
    std::string text = trimmed(rule.text);
    if (text.empty()) return true;
    switch (rule.field) {
    case Field::title:
    case Field::fileName: return textMatches(rule.op, record.name, text);
    case Field::path: return textMatches(rule.op, record.path, text);
    case Field::kind: return textMatches(rule.op, record.kind, text);
    // One leading dot is dropped, so ".md" and "md" mean the same, and the dot is then put back
    // for the comparison: "notes.md" ends with ".md", while a name such as "readmd" does not.
    // Operators other than `equals` are read as "does not have this extension".
    case Field::fileExtension: {
        if (text.starts_with('.')) text.erase(0, 1);
        const bool ends = lowercased(record.name).ends_with("." + lowercased(text));
        return rule.op == Op::equals ? ends : !ends;
    }
    // The text is a number of mebibytes and may have a fraction: "1" becomes 1,048,576 bytes. Both
    // comparisons are strict, so a file of exactly that size is neither larger nor smaller.
    case Field::size: {
        char* end = nullptr;
        const double mebibytes = std::strtod(text.c_str(), &end);
        // The whole text has to be a number. For "5 MB" the parse stops at the space, so the rule
        // counts as unfinished and matches everything.
        if (end == text.c_str() || *end != '\0') return true;
        const auto bytes = static_cast<std::int64_t>(mebibytes * kBytesPerMebibyte);
        return rule.op == Op::greaterThan ? record.size > bytes : record.size < bytes;
    }
    default: return true;
    }
}

// Compares `matching`, the implementation under test, with the reference above for every rule of
// the table, then checks how rules combine. An empty candidate list is a finding in itself: with
// nothing to match, both sides could agree on empty sets and the check would pass without testing
// anything.
std::vector<std::string> QAFeatures::smartFolderFindings(const std::vector<RecordItem>& candidates,
                                                         const Matching& matching) {
    if (candidates.empty()) return {"smart folders: no files to evaluate against"};
    std::vector<std::string> found;
    for (const auto& single : ruleTable()) {
        const auto got = matching(SmartCriteria{true, {single}});
        std::set<std::int64_t> expected;
        for (const auto& candidate : candidates) {
            if (referenceMatches(single, candidate)) expected.insert(candidate.id);
        }
        if (got == expected) continue;
        // Both directions are counted, since equal sizes can hide a difference. With {1, 2, 3}
        // returned and {2, 3, 4, 5} expected, one file is extra and two are missing.
        const auto extra = std::ranges::count_if(got, [&](std::int64_t id) { return !expected.contains(id); });
        const auto missing = std::ranges::count_if(expected, [&](std::int64_t id) { return !got.contains(id); });
        found.push_back("smart folder [" + std::string(SmartRule::rawValue(single.field)) + " " +
                        std::string(SmartRule::rawValue(single.op)) + " “" + single.text + "”] matched " +
                        std::to_string(got.size()) + ", expected " + std::to_string(expected.size()) + " (" +
                        std::to_string(extra) + " it shouldn't, " + std::to_string(missing) + " it should)");
    }
    // On the seeded names the first rule matches two files and the second only the draft, so ALL
    // gives one file and ANY gives two. The second query lists the rules in reverse, so a result
    // that depends on their order can show as well.
    const auto a = rule(Field::title, Op::contains, "quarterly");
    const auto b = rule(Field::title, Op::contains, "draft");
    const auto all = matching(SmartCriteria{true, {a, b}});
    const auto any = matching(SmartCriteria{false, {b, a}});
    // `includes` needs both ranges sorted, which a std::set guarantees.
    if (!std::ranges::includes(any, all)) found.push_back("smart folder: matching ALL rules returned files that matching ANY did not");
    if (any.size() < all.size()) found.push_back("smart folder: AND matched more files than OR");
    return found;
}

// The table pairs memory sizes with the exact model name expected, so a change to the catalogue
// has to be repeated here. The computer's own memory is passed in, which lets the check run for
// any size.
std::vector<std::string> QAFeatures::modelCatalogFindings(std::uint64_t physicalBytes) {
    const std::pair<std::uint64_t, const char*> table[] = {
        {8, "Qwen3 4B"}, {16, "Qwen3 4B"}, {24, "Qwen3 14B"}, {32, "Qwen3 30B"}, {64, "Qwen3 30B"}};
    std::vector<std::string> found;
    for (const auto& [gibibytes, expected] : table) {
        // Shifting by 30 turns gibibytes into bytes: 8 becomes 8,589,934,592.
        const auto& got = LocalModel::recommended(gibibytes << 30);
        if (got.name != expected) {
            found.push_back("model catalog: " + std::to_string(gibibytes) + "GB should recommend " + expected +
                            ", got " + got.name);
        }
    }
    const auto& mine = LocalModel::recommended(physicalBytes);
    const double memory = static_cast<double>(physicalBytes) / static_cast<double>(1ull << 30);
    // The model plus its headroom must fit in the real memory. The one recommended for the
    // smallest size in the table is exempt, because the table expects nothing smaller to fall back
    // on.
    if (mine.approxGB + LocalModel::kHeadroomGiB > memory && mine.name != "Qwen3 4B") {
        found.push_back("model catalog: defaultModel " + mine.name + " does not fit this computer");
    }
    return found;
}

// The contents go from text that cannot be parsed, through valid JSON of the wrong types, to
// well-formed backups whose references make no sense. The label is what a finding shows, so it has
// to tell the cases apart.
std::vector<QAFeatures::HostileBackup> QAFeatures::hostileBackups() {
    return {
        {"truncated JSON", R"({"version":1,"cairns":[{"guid":"a","nam)"},
        {"not JSON at all", "this is not a backup, it is a poem about bees"},
        {"empty file", ""},
        {"empty object", "{}"},
        {"wrong types", R"({"version":"one","cairns":"lots","memberships":42})"},
        {"null everywhere", R"({"version":null,"cairns":null,"tags":null})"},
        {"a Cairn that is its own parent",
         R"({"version":1,"cairns":[{"guid":"x","name":"loop","parentGuid":"x","position":0,"notes":""}]})"},
        {"two Cairns claiming the same guid",
         R"({"version":1,"cairns":[{"guid":"d","name":"one","position":0,"notes":""},{"guid":"d","name":"two","position":1,"notes":""}]})"},
        {"membership pointing at nothing", R"({"version":1,"memberships":[{"cairnGuid":"ghost","fileFingerprint":"nope"}]})"},
        {"negative position", R"({"version":1,"cairns":[{"guid":"n","name":"neg","position":-99999,"notes":""}]})"},
        {"enormous name", R"({"version":1,"cairns":[{"guid":"big","name":")" + std::string(200000, 'x') +
                              R"(","position":0,"notes":""}]})"},
    };
}

void QAFeatures::run() {
    if (!model()) {
        finding("no library window, so the features cannot be checked");
        return report();
    }
    // Of the files written by this suite only this one contains "zulu", so a search for that word
    // tells whether the hidden file can be found.
    Fixture fixture = {{kHidden, "# Hidden\n\nThe zulu ledger, which the file manager hides.\n"}};
    // The name and the running number make each body different, so no two files share their
    // content. The "100%" stands in every body on purpose: a title rule for "%" that looked into
    // the text would match all of them instead of the one name that has the sign.
    for (std::size_t at = 0; at < visibleNames().size(); ++at) {
        const auto& name = visibleNames()[at];
        fixture.emplace_back(name, "# " + name + "\n\nDeposit escrow reletting. Body number " + std::to_string(at) +
                                       ". Contains 100% coverage.\n");
    }
    auto suite = self<QAFeatures>();
    seed("features", fixture, visibleNames().size(), [suite] {
        // Searching needs every file read, the hidden one too.
        suite->whenIndexed([suite] {
            suite->checkModelCatalog();
            suite->checkSmartFolders();
            suite->checkHiddenFiles();
            // The later checks create Cairns of their own, and this one counts Cairns before and
            // after an import. They therefore wait in its continuation; started alongside, they
            // would be counted as duplicates made by the import.
            suite->checkReimport([suite] {
                suite->checkResetPlan();
                suite->checkFavourites();
                suite->checkInbox();
                // Last, because the restores act on the organisation the other checks depend on.
                suite->checkHostileBackups(0, [suite] { suite->report(); });
            });
        });
    });
}

void QAFeatures::checkModelCatalog() {
    for (auto& found : modelCatalogFindings(physicalMemory())) finding(std::move(found));
}

void QAFeatures::checkSmartFolders() {
    // The store's own query takes the place of `matching`, with its rows reduced to ids, while the
    // candidates come from the ordinary file list.
    const auto found = smartFolderFindings(files(), [this](const SmartCriteria& criteria) {
        return idsOf(store_.scopesFacet().records(LibraryScope::smart(0), criteria, false));
    });
    for (const auto& sentence : found) finding(sentence);
}

// The list is read afresh at each call, so the answer follows the setting as it is at that moment.
bool QAFeatures::listedHidden() {
    return std::ranges::any_of(files(), [](const RecordItem& row) { return row.name == kHidden; });
}

// A hit carries a full path, so only its last component is compared.
bool QAFeatures::foundHidden() {
    const auto results = state_.searchEngine().search("zulu", kSearchLimit, std::nullopt);
    return std::ranges::any_of(results, [](const SearchResult& hit) { return fs::path(hit.path).filename() == kHidden; });
}

// With the setting off the file must be missing from both list and search; with it on it must be
// in both. The second half gives the first its value, since a file that was never indexed would be
// missing too. The setting is left on, so later calls of `files` here can include the hidden file.
void QAFeatures::checkHiddenFiles() {
    setPreference(Settings::showHiddenFiles.key, false);
    // A control: an empty list would pass the "hidden" half without any hiding.
    if (std::ranges::none_of(files(), [](const RecordItem& row) { return row.name == "invoice-2024.md"; })) {
        return finding("hidden files: the corpus never indexed, so nothing can be judged");
    }
    if (listedHidden()) {
        finding("a hidden file appears in the file list even with “Show hidden files” off");
    } else if (foundHidden()) {
        finding("searching returns .hidden-ledger.md, a hidden file that no list will show — the setting says "
                "Orvane hides these, and search is the one place it doesn't");
    }
    setPreference(Settings::showHiddenFiles.key, true);
    if (!listedHidden()) {
        finding("hidden files: .hidden-ledger.md was never indexed at all, so nothing above was tested");
    } else if (!foundHidden()) {
        finding("with “Show hidden files” on, .hidden-ledger.md is listed but searching for text inside it does not "
                "find it — the filter is hiding it from search either way");
    }
}

// Counts filings, not files: a file in two Cairns adds 2. Files filed a second time thus show up
// even when the number of files stays the same.
std::int64_t QAFeatures::membershipTotal() {
    std::int64_t total = 0;
    for (const auto& file : files()) total += static_cast<std::int64_t>(store_.cairnsFacet().cairnIds(file.id).size());
    return total;
}

// Adds the folder a second time with one new file in it. That may bring one more filing, but no
// new Cairn. The counts before are taken ahead of both the new file and the import, so nothing
// from either can slip into them.
void QAFeatures::checkReimport(std::function<void()> then) {
    setPreference(Settings::linkedCairnsEnabled.key, false);
    const auto cairnsBefore = store_.cairnsFacet().cairns().size();
    const auto filingsBefore = membershipTotal();
    writeFileAtomically((root_ / kLater).string(), "# Later\n\nA document about the whiskey five ledger.\n");
    state_.watchedFolders().addFolder(root_);
    // The import runs in the background: the counts are taken once it has
    // brought in the new file (or given up), so they judge the whole import.
    auto suite = self<QAFeatures>();
    auto arrived = [suite] {
        return std::ranges::any_of(suite->files(), [](const RecordItem& row) { return row.name == kLater; });
    };
    // Goes on when the file has arrived or when the time is up, without telling the two apart
    // here; that is why `arrived` is asked once more below.
    settle(arrived, kReimportSeconds, [suite, arrived, cairnsBefore, filingsBefore, then = std::move(then)] {
        // A moment more for the filings that follow the file's row.
        SelfTest::after(suite->main(), 1s, [suite, arrived, cairnsBefore, filingsBefore, then] {
            const auto cairnsAfter = suite->store_.cairnsFacet().cairns().size();
            const auto filingsAfter = suite->membershipTotal();
            if (cairnsAfter > cairnsBefore) {
                suite->finding("re-importing the same folder created " + std::to_string(cairnsAfter - cairnsBefore) +
                               " extra Cairn(s) — a duplicate of the one already there, with the same name");
            }
            // One more filing is allowed, for the new file. From 11 filings before, 12 passes,
            // while 23 is reported as 12 more.
            if (filingsAfter > filingsBefore + 1) {
                suite->finding("re-importing the same folder filed " + std::to_string(filingsAfter - filingsBefore) +
                               " more files into Cairns when only 1 was new — the existing files were filed a second time");
            }
            if (!arrived()) {
                suite->finding("re-importing a folder did not pick up a file that had appeared since — with Linked "
                               "Cairns off there is then no way to refresh a Cairn at all");
            }
            then();
        });
    });
}

// No reset is carried out; only the plans are compared. A library in the application's own folder
// may be moved as a whole, whereas in a folder the user chose only the index files may be, as
// other documents can lie beside them.
void QAFeatures::checkResetPlan() {
    using Plan = IndexLocation::ResetPlan;
    const fs::path application = IndexLocation::defaultApplicationFolder();
    if (IndexLocation::resetPlan(application, application) != Plan{Plan::Kind::moveDirectory, application}) {
        finding("a reset of a library in its normal place would not move that folder aside");
    }
    const fs::path documents = "/home/someone/Documents";
    const auto plan = IndexLocation::resetPlan(documents, application);
    if (plan == Plan{Plan::Kind::moveDirectory, documents}) {
        finding("a reset would move the user's whole chosen folder aside — if they pointed the index at Documents, "
                "their documents would go with it");
    }
    // Any other departure is caught here, a wrong folder as well as a wrong kind. A plan to move
    // the whole Documents folder therefore gives two findings, the first naming the worse outcome.
    if (plan != Plan{Plan::Kind::moveIndexFilesOnly, documents}) {
        finding("a reset of a relocated library does not put THAT library aside — the real one is left where the app "
                "is about to forget it, and the backup is made somewhere else");
    }
}

// Makes favourites of a Cairn, a tag and a file, then deletes or renames what they point at and
// looks for leftovers. Results of the single calls are passed over, since the list read afterwards
// is what gets judged.
void QAFeatures::checkFavourites() {
    const auto cairn = store_.cairnsFacet().createCairn("favourite-cairn", std::nullopt);
    if (!cairn) return;
    const auto has = [this](const FavoriteRef& ref) { return std::ranges::count(store_.favoritesFacet().favorites(), ref) > 0; };
    store_.tagsFacet().createTag("favourite-tag").ignoreFailure();
    store_.favoritesFacet().addFavorite(FavoriteRef::cairn(*cairn)).ignoreFailure();
    store_.favoritesFacet().addFavorite(FavoriteRef::tag("favourite-tag")).ignoreFailure();
    // Taken while both favourites should be in the list, so that a clean-up has to make it
    // shorter.
    const auto before = store_.favoritesFacet().favorites().size();
    store_.cairnsFacet().deleteCairn(*cairn).ignoreFailure();
    store_.tagsFacet().deleteTag("favourite-tag").ignoreFailure();
    const bool cairnLeft = has(FavoriteRef::cairn(*cairn));
    const bool tagLeft = has(FavoriteRef::tag("favourite-tag"));
    if (cairnLeft) finding("a favourite still points at a deleted Cairn — a sidebar row that goes nowhere");
    if (tagLeft) finding("a favourite still points at a deleted tag — a sidebar row that goes nowhere");
    // Guards against an empty success. If the favourites had not been added at all, nothing would
    // dangle either, but the count would also stay the same.
    if (!cairnLeft && !tagLeft && store_.favoritesFacet().favorites().size() == before) {
        finding("favourites: nothing was cleaned up and nothing was dangling — check the test");
    }
    store_.tagsFacet().createTag("renamed-tag").ignoreFailure();
    store_.favoritesFacet().addFavorite(FavoriteRef::tag("renamed-tag")).ignoreFailure();
    // A rename can go wrong in two ways: the favourite keeps the old name, or it disappears. The
    // favourite has to follow to the new name.
    store_.tagsFacet().renameTag("renamed-tag", "renamed-tag-2").ignoreFailure();
    if (has(FavoriteRef::tag("renamed-tag"))) {
        finding("a favourite still points at a tag's old name after it was renamed");
    } else if (!has(FavoriteRef::tag("renamed-tag-2"))) {
        finding("renaming a tag silently dropped it from favourites");
    }
    const auto all = files();
    if (all.empty()) return;
    // The id is copied before the record is deleted and is still needed for the lookup afterwards.
    // The checks that follow must read the list again, as this file is no longer meant to be in
    // it.
    const auto id = all.front().id;
    store_.favoritesFacet().addFavorite(FavoriteRef::file(id)).ignoreFailure();
    store_.filesFacet().deleteFile(id).ignoreFailure();
    if (has(FavoriteRef::file(id))) finding("a favourite still points at a file that was removed from Orvane");
}

// Being in the Inbox is judged here as being in no Cairn, so the checks look at the file's Cairn
// ids and not at a list on screen.
void QAFeatures::checkInbox() {
    const auto all = files();
    if (all.empty()) return;
    const auto file = all.front().id;
    const auto cairn = store_.cairnsFacet().createCairn("inbox-test", std::nullopt);
    if (!cairn) return;
    // Read before the test files anything. If the import has already put the file in a Cairn,
    // taking it out of the test's Cairn does not leave it without one, so the two "back to the
    // Inbox" checks are skipped.
    const bool wasFiled = !store_.cairnsFacet().cairnIds(file).empty();
    store_.cairnsFacet().addFiles({file}, *cairn).ignoreFailure();
    if (store_.cairnsFacet().cairnIds(file).empty()) finding("a file filed into a Cairn is still shown in the Inbox");
    store_.cairnsFacet().removeFiles({file}, *cairn).ignoreFailure();
    if (!wasFiled && !store_.cairnsFacet().cairnIds(file).empty()) {
        finding("a file removed from its only Cairn did not return to the Inbox");
    }
    // Filed again so that deleting the Cairn, and not removing the file, is what empties its list.
    // The deletion also clears away the test's own Cairn.
    store_.cairnsFacet().addFiles({file}, *cairn).ignoreFailure();
    store_.cairnsFacet().deleteCairn(*cairn).ignoreFailure();
    if (!wasFiled && !store_.cairnsFacet().cairnIds(file).empty()) {
        finding("a file whose only Cairn was deleted is in no Cairn and NOT in the Inbox — it has fallen out of every "
                "scope in the sidebar");
    }
}

// Restores one backup per call and moves on from the callback, so that two restores do not
// overlap; they also share one file name. Nothing is reset in between: each case meets the library
// as the one before left it. After the last, the library must still have files.
void QAFeatures::checkHostileBackups(std::size_t next, std::function<void()> then) {
    const auto backups = hostileBackups();
    if (next >= backups.size()) {
        if (files().empty()) finding("after the hostile backups, the library is empty");
        return then();
    }
    // Beside the watched folder, so that the backup is not taken in as one more document.
    const fs::path file = root_.parent_path() / kHostileFile;
    writeFileAtomically(file.string(), backups[next].contents);
    auto suite = self<QAFeatures>();
    // The label is copied into the callback because `backups` is local to this call. The outcome
    // of the restore is ignored: refusing a backup and accepting it are both allowed, and only the
    // state of the database afterwards counts.
    state_.restoreOrganizing(file, nullptr, [suite, next, label = backups[next].label,
                                             then = std::move(then)](AppState::OrganizingRestore) {
        if (const auto integrity = suite->store_.integrityCheck(); integrity != "ok") {
            suite->finding("a hostile backup (" + label + ") corrupted the database");
        }
        // A database can be intact as a file and still hold an organisation that contradicts
        // itself, such as a Cairn that is its own parent, so this is asked separately.
        for (const auto& problem : suite->store_.statsFacet().organisingProblems()) {
            suite->finding("a hostile backup (" + label + ") left the organising broken: " + problem);
        }
        suite->checkHostileBackups(next + 1, then);
    });
}

// The one way out, also used when there is no library window. Store failures go in first so that
// the finished report includes them.
void QAFeatures::report() {
    addStoreFailureFinding();
    SelfTest::ReportText text;
    text.title = "Orvane features (smart folders, sidebar, hostile backups) — ";
    finishReport(std::move(text));
}

}  // namespace orvane
