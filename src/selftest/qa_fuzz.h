#pragma once
// The input fuzz: a fixed list of 63 hostile strings (blank, quotes, SQL,
// wildcards, patterns, special values, emoji and scripts, invisible and
// combining characters, very long text, injection-looking text, an embedded
// NUL, mixed line breaks) fed to every place where user text meets the
// library's engines: search, scoped search, retrieval, digests, question
// routing, Cairn names and tag names. The checks say whether limits and scopes
// held, names came back as they went in, nothing deleted files, and the
// organisation is still consistent.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace orvane {

class IndexStore;
class SearchEngine;

class QAFuzz {
public:
    static constexpr std::string_view kVariable = "ORVANE_QA_FUZZ";
    static constexpr std::string_view kFixtureWord = "fuzz";
    static constexpr int kSeededFiles = 40;
    // Findings listed in the report; the title counts them all.
    static constexpr std::size_t kListedFindings = 40;

    // The inputs, always in the same order.
    static const std::vector<std::string>& nasty();
    // A printable label of an input, used in every finding: "<empty>"; up to 40
    // characters, the text with control and default-ignorable code points
    // written "U+" and upper-case hex; longer, "<N chars starting “…”>" with
    // its first 12 characters.
    static std::string label(std::string_view input);
    // What a tag name is compared by: whitespace, line breaks and control and
    // format characters trimmed from both ends, every U+200B and U+FEFF removed.
    static std::string checkForm(std::string_view input);
    // The seeded file `i`: "fuzz-<i>.md" and its text.
    static std::string fixtureName(int i);
    static std::string fixtureText(int i);

    using Finding = std::function<void(std::string sentence)>;
    // The store and engine must outlive the checks.
    QAFuzz(IndexStore& store, SearchEngine& engine, Finding finding);

    // Every check below, in this order.
    void runAll();
    void fuzzSearch();
    void fuzzScopedSearch();
    void fuzzNames();
    void fuzzTags();
    void fuzzAsk();
    void checkIntegrity();

    // "Orvane input fuzz — 63 adversarial inputs, N finding(s)", an empty line
    // and at most 40 findings indented by two spaces.
    static std::string reportText(const std::vector<std::string>& findings);

private:
    std::vector<std::int64_t> libraryFiles();

    IndexStore& store_;
    SearchEngine& engine_;
    Finding finding_;
};

}  // namespace orvane
