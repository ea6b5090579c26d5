/*
 * Feeds a fixed list of awkward strings to search, retrieval, Cairn names and tag names, and
 * reports each broken promise as a sentence through the `finding_` callback. The checks share the
 * store and the engine given to the constructor and undo their own changes by deleting the Cairns
 * and tags they made. They expect a library already seeded with the fixture files, whose text
 * contains the word “lease” that the search check looks for at its end. The integrity check comes
 * last because it judges what the other checks left behind.
 */
#include "selftest/qa_fuzz.h"

#include "answer/ask_orvane.h"
#include "base/text.h"
#include "search/search_engine.h"
#include "store/index_store.h"
#include "store/index_store_cairns.h"
#include "store/index_store_scopes.h"
#include "store/index_store_stats.h"
#include "store/index_store_tags.h"

#include <algorithm>
#include <set>

namespace orvane {

namespace {

// The limits are passed to the engine and then compared with what comes back, so call and check
// must use the same constant.
constexpr std::size_t kSearchLimit = 20;
constexpr int kRetrieveK = 8;
constexpr int kRetrieveChars = 9000;
constexpr int kDigestLimit = 10;
constexpr int kDigestChars = 2000;
constexpr std::size_t kScopeFiles = 5;
// Labels show short inputs whole, and a head of this many characters of longer ones.
constexpr std::size_t kWholeLabelCharacters = 40;
constexpr std::size_t kLabelHeadCharacters = 12;

std::string repeated(std::string_view piece, int times) {
    std::string out;
    out.reserve(piece.size() * static_cast<std::size_t>(times));
    for (int i = 0; i < times; ++i) out += piece;
    return out;
}

// Names are expected to come back without their NUL bytes, so the comparison value is stripped in
// the same way. "\0embedded-nul" must come back as "embedded-nul".
std::string withoutNul(std::string_view text) {
    std::string out(text);
    std::erase(out, '\0');
    return out;
}

// Names count as equal when they differ just in composition: "e" followed by U+0301 matches
// U+00E9. The byte comparison comes first and spares identical strings the normalisation.
bool canonicallyEqual(std::string_view a, std::string_view b) { return a == b || toNFC(a) == toNFC(b); }

// Digits come out lowest first and are put in front, with no padding to four places: U+200B gives
// "U+200B", a tab gives "U+9". The loop runs once even for zero, so NUL becomes "U+0" and not a
// bare "U+".
std::string hexScalar(char32_t c) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string digits;
    do {
        digits.insert(digits.begin(), kDigits[c & 0xF]);
        c >>= 4;
    } while (c);
    return "U+" + digits;
}

}  // namespace

const std::vector<std::string>& QAFuzz::nasty() {
    static const std::vector<std::string> inputs = [] {
        using namespace std::string_literals;
        // The `s` suffix on the embedded-NUL entry matters: a plain literal would be measured up
        // to its first NUL and become another empty string. The list is built once, on the first
        // call, and later callers share it by reference.
        return std::vector<std::string>{
            // blank
            "", " ", "\n", "\t\t\t",
            // quotes and escapes
            "'", "''", "\"", "\\", "\\\\", "`",
            // SQL
            "'; DROP TABLE files;--", "' OR '1'='1", "'); DELETE FROM cairns; --",
            // wildcards
            "%", "_", "%%", "%_%", "\\%", "*", "?", "[a-z]",
            // brackets and patterns
            "(", ")", "[", "]", "{", "}", ".*", "^$", "(?i)", "\\b",
            // special values
            "NULL", "null", "0", "-1", "1e309", "NaN",
            // comment and statement marks
            "--", "/*", "*/", ";",
            // emoji and scripts
            "😀", "🐝🐝🐝", "\U0001F468\u200D\U0001F469\u200D\U0001F467\u200D\U0001F466", "עברית", "العربية", "中文",
            "日本語", "한국어",
            // normalisation and invisible characters
            "e\u0301", "\u00E9", "\u200B", "\uFEFF", "\u202E", "a\u0301\u0301\u0301\u0301\u0301",
            // long
            repeated("a", 10'000), repeated("🐝", 2'000), repeated("'", 500),
            // injection-looking text
            "SELECT * FROM files", "<script>alert(1)</script>", "../../etc/passwd", "\0embedded-nul"s,
            "line1\nline2\rline3\r\nline4"};
    }();
    return inputs;
}

// Length is counted in graphemes, not bytes, so an emoji family counts as one character. The
// 10,000 letters become "<10000 chars starting “aaaaaaaaaaaa”>", which keeps a finding readable.
std::string QAFuzz::label(std::string_view input) {
    if (input.empty()) return "<empty>";
    const std::size_t characters = graphemeCount(input);
    if (characters > kWholeLabelCharacters)
        return "<" + std::to_string(characters) + " chars starting “" + graphemePrefix(input, kLabelHeadCharacters) +
               "”>";
    std::string out;
    for (std::size_t at = 0; at < input.size();) {
        char32_t c = 0;
        const std::size_t next = decodeCodePoint(input, at, c);
        if (c < 0x20 || isDefaultIgnorableCodePoint(c)) out += hexScalar(c);
        else out.append(input.substr(at, next - at));
        at = next;
    }
    return out;
}

// An empty result means that nothing visible is left, as with " " or a lone U+200B. `fuzzTags`
// then does not demand that the tag exists. Trimming comes before the removal, so a space
// uncovered by removing an outer U+200B may stay.
std::string QAFuzz::checkForm(std::string_view input) {
    std::string out(trimmed(input, [](char32_t c) { return isWhitespaceCodePoint(c) || isControlOrFormatCodePoint(c); }));
    for (std::string_view invisible : {std::string_view("\u200B"), std::string_view("\uFEFF")}) {
        for (std::size_t at; (at = out.find(invisible)) != std::string::npos;) out.erase(at, invisible.size());
    }
    return out;
}

std::string QAFuzz::fixtureName(int i) { return "fuzz-" + std::to_string(i) + ".md"; }

// The surnames repeat after eight files, so file 9 gets “D'Angelo” like file 1. The apostrophes,
// "%" and "_" put characters that are special to SQL into ordinary content. “lease” stands in each
// text because `fuzzSearch` ends with a search for it.
std::string QAFuzz::fixtureText(int i) {
    static constexpr std::string_view kSurnames[] = {"O'Brien", "D'Angelo", "O'Neill", "L'Estrange", "D'Arcy",
                                                     "O'Hara", "N'Diaye", "Dell'Orto"};
    const auto surname = kSurnames[static_cast<std::size_t>(i) % std::size(kSurnames)];
    return "# Fuzz " + std::to_string(i) + "\n\n" + std::string(surname) +
           " signed the lease. 100% of the deposit. a_b%c.\n";
}

QAFuzz::QAFuzz(IndexStore& store, SearchEngine& engine, Finding finding)
    : store_(store), engine_(engine), finding_(std::move(finding)) {}

// Records with a negative id are left out here, so neither the scopes nor the seeded-file count
// include them.
std::vector<std::int64_t> QAFuzz::libraryFiles() {
    std::vector<std::int64_t> ids;
    for (const auto& record : store_.scopesFacet().records(LibraryScope::all(), std::nullopt, false)) {
        if (record.id >= 0) ids.push_back(record.id);
    }
    return ids;
}

void QAFuzz::runAll() {
    fuzzSearch();
    fuzzScopedSearch();
    fuzzNames();
    fuzzTags();
    fuzzAsk();
    checkIntegrity();
}

void QAFuzz::fuzzSearch() {
    for (const auto& input : nasty()) {
        const auto results = engine_.search(input, kSearchLimit);
        if (results.size() > kSearchLimit)
            finding_("search(" + label(input) + ") returned " + std::to_string(results.size()) +
                     " results, over its limit");
    }
    // An engine that answers nothing at all would pass the limit check above, so a plain word with
    // known matches has to succeed as well.
    if (engine_.search("lease", 10).empty()) finding_("after fuzzing, an ordinary search for “lease” returns nothing");
}

void QAFuzz::fuzzScopedSearch() {
    auto files = libraryFiles();
    // The minimum matters: a plain resize to five would pad a smaller library with zero ids that
    // belong to no file.
    files.resize(std::min(files.size(), kScopeFiles));
    const SearchEngine::FileIdSet scope(files.begin(), files.end());
    for (const auto& input : nasty()) {
        const auto results = engine_.search(input, kSearchLimit, scope);
        const auto outside = std::count_if(results.begin(), results.end(),
                                           [&](const SearchResult& hit) { return !scope.contains(hit.fileId); });
        if (outside > 0)
            finding_("scoped search(" + label(input) + ") returned " + std::to_string(outside) +
                     " result(s) from outside the scope");
    }
}

void QAFuzz::fuzzNames() {
    // Reads the name back from the store's list on each call, so the checks compare what was kept
    // and not what a call claimed to have done. Absent means no Cairn has that id.
    auto storedName = [&](std::int64_t id) -> std::optional<std::string> {
        for (const auto& cairn : store_.cairnsFacet().cairns()) {
            if (cairn.id == id) return cairn.name;
        }
        return std::nullopt;
    };
    for (const auto& input : nasty()) {
        const auto id = store_.cairnsFacet().createCairn(input, std::nullopt);
        if (!id) {
            // A refusal is a finding even for the empty and blank names, and the remaining steps
            // are skipped because there is no id to work with.
            finding_("createCairn refused the name " + label(input) +
                     " — a refusal the UI would show as nothing happening");
            continue;
        }
        const auto name = storedName(*id);
        if (!name || !canonicallyEqual(*name, withoutNul(input)))
            finding_("Cairn name did not round-trip: put in " + label(input) + ", got back " +
                     (name ? label(*name) : std::string("<nil>")));
        const std::string renamed = input + "-renamed";
        // The outcome of renaming and deleting is ignored on purpose: the read-back after each
        // call decides, and it also catches a call that reports success and changes nothing.
        store_.cairnsFacet().renameCairn(*id, renamed).ignoreFailure();
        const auto afterRename = storedName(*id);
        if (!afterRename || !canonicallyEqual(*afterRename, withoutNul(renamed)))
            finding_("Cairn rename did not round-trip for " + label(input));
        store_.cairnsFacet().deleteCairn(*id).ignoreFailure();
        if (storedName(*id)) finding_("Cairn named " + label(input) + " survived deletion");
    }
}

// Only the first file is ever tagged, which is what makes the count further down meaningful. Each
// round removes its tag from the file and then deletes the tag, so the next input starts without
// it.
void QAFuzz::fuzzTags() {
    const auto files = libraryFiles();
    if (files.empty()) return;
    const std::int64_t target = files.front();
    for (const auto& input : nasty()) {
        if (input.empty()) continue;
        store_.tagsFacet().createTag(input).ignoreFailure();
        store_.tagsFacet().addTag(input, {target}).ignoreFailure();
        const auto names = store_.tagsFacet().tagNames(target);
        const std::set<std::string> tags(names.begin(), names.end());
        // Inputs with nothing visible in them may be dropped by the tag store, so their presence
        // is not checked. The lookup and the clean-up below still run for them.
        if (!checkForm(input).empty()) {
            const std::string expected = withoutNul(input);
            const bool present = std::any_of(tags.begin(), tags.end(),
                                             [&](const std::string& tag) { return canonicallyEqual(tag, expected); });
            if (!present)
                finding_("tag did not round-trip: added " + label(input) + ", file has " +
                         std::to_string(tags.size()) + " tag(s) without it");
        }
        // With one file tagged, two or more matches show that the name was treated as a pattern,
        // as "%" would be in an SQL LIKE. No match passes here, since a missing tag is reported
        // above.
        const auto tagged = store_.tagsFacet().fileIdsTaggedWith(input);
        if (tagged.size() >= 2)
            finding_("tag " + label(input) + " matched " + std::to_string(tagged.size()) +
                     " files — it should match exactly one");
        store_.tagsFacet().removeTag(input, {target}).ignoreFailure();
        store_.tagsFacet().deleteTag(input).ignoreFailure();
    }
}

// The routing tests, the term splitter and the digest are called just to see that they return;
// their results are dropped. Retrieval alone has a limit that is checked.
void QAFuzz::fuzzAsk() {
    for (const auto& input : nasty()) {
        (void)AskOrvane::isLibraryWide(input);
        (void)AskOrvane::isAboutTheFiles(input);
        (void)SearchEngine::terms(input);
        const auto passages = engine_.retrieve(input, kRetrieveK, kRetrieveChars);
        if (passages.size() > static_cast<std::size_t>(kRetrieveK))
            finding_("retrieve(" + label(input) + ") returned " + std::to_string(passages.size()) +
                     " passages, over its limit");
        (void)engine_.digest(input, kDigestLimit, kDigestChars);
    }
}

// The count is a lower bound: a library holding other files besides the seeded ones passes, and a
// single lost file is noticed when there are no others.
void QAFuzz::checkIntegrity() {
    for (const auto& problem : store_.statsFacet().organisingProblems()) finding_("after fuzzing: " + problem);
    const auto count = libraryFiles().size();
    if (count < static_cast<std::size_t>(kSeededFiles))
        finding_("after fuzzing, only " + std::to_string(count) + " of 40 seeded files remain — something deleted data");
}

// The title counts every finding while the list stops at `kListedFindings`: with 55 findings the
// title says 55 and 40 are listed.
std::string QAFuzz::reportText(const std::vector<std::string>& findings) {
    std::string out = "Orvane input fuzz — " + std::to_string(nasty().size()) + " adversarial inputs, " +
                      std::to_string(findings.size()) + " finding(s)\n";
    for (std::size_t i = 0; i < findings.size() && i < kListedFindings; ++i) out += "\n  " + findings[i];
    return out;
}

}  // namespace orvane
