// The extraction-torture set as it lands on disk, and the judge of each sample.

#include "base/temporary_files.h"
#include "base/text.h"
#include "selftest/qa_formats.h"
#include "store/file_rows.h"

#include <poppler-document.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace orvane {
namespace {

namespace fs = std::filesystem;
using QAFormats::Expectation;
using QAFormats::Sample;

// Writes a set of deliberately awkward files and checks it byte by byte, then checks the judge
// that compares what extraction recorded for a file with what was expected. The fixture's tests
// read one shared set on disk, made before the first of them and deleted after the last, so they
// must leave it unchanged. The test of missing tools writes a set of its own. The judge's tests
// touch no files: they pass in made-up extraction states and compare the verdict rows and counts.
std::string contents(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return std::move(out).str();
}

// One set written for the whole suite: it is large.
class TortureSetTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        folder = new PrivateFolder("orvane-torture-test-");
        std::error_code error;
        // Both pointers are filled before the assertion, so the teardown can delete them even when
        // writing failed.
        samples = new std::vector<Sample>(QAFormats::write(root(), error));
        ASSERT_FALSE(error) << error.message();
    }
    static void TearDownTestSuite() {
        delete samples;
        delete folder;
    }
    static fs::path root() { return fs::path(folder->path()) / "orvane-qa-formats"; }
    // Static, because GoogleTest makes a new fixture object for each test and the set has to
    // outlive them all.
    static inline PrivateFolder* folder = nullptr;
    static inline std::vector<Sample>* samples = nullptr;
};

TEST_F(TortureSetTest, EverySampleIsWrittenInOrderWithItsLinks) {
    // The samples and the entries in the root are counted apart because they don't pair off: the
    // root holds 34 files and five links, 39 entries against 38 samples.
    ASSERT_EQ(samples->size(), 38u);
    EXPECT_EQ(samples->front(), (Sample{"plain-utf8.txt", Expectation::text, "ordinary UTF-8"}));
    EXPECT_EQ((*samples)[11].name, "locked.pdf");
    EXPECT_EQ((*samples)[28].name, "balloon.epub");
    EXPECT_EQ(samples->back(), (Sample{"dangling.md", Expectation::notIndexed, "broken symlink — nothing to index"}));

    int regular = 0;
    std::set<std::string> links;
    for (const auto& entry : fs::directory_iterator(root())) {
        // The link test has to come first: is_regular_file follows links, so link-to-inside.txt
        // would otherwise count as a regular file.
        if (entry.is_symlink()) links.insert(entry.path().filename().string());
        else if (entry.is_regular_file()) ++regular;
    }
    EXPECT_EQ(regular, 34);
    EXPECT_EQ(links, (std::set<std::string>{"link-to-inside.txt", "link-to-outside.md", "linked-folder", "link-to-self",
                                            "dangling.md"}));
    // The path runs through the directory link, which shows that the link resolves to a real
    // folder with the nested file in it.
    EXPECT_TRUE(fs::exists(root() / "linked-folder" / "nested" / "via-folder-link.md"));
    EXPECT_TRUE(fs::is_regular_file(root() / "link-to-outside.md"));
    // exists follows the link to its missing target and gives false, although the link itself was
    // found in the listing above.
    EXPECT_FALSE(fs::exists(root() / "dangling.md"));
}

TEST_F(TortureSetTest, SizesEncodingsAndNamesAreExact) {
    const std::pair<const char*, std::uintmax_t> sizes[] = {
        {"plain-utf16.txt", 500},         {"plain-latin1.txt", 72},       {"payload.json", 64},
        {"truncated.pdf", 34},            {"very-large.txt", 5'000'048},  {"huge.log", 62'914'601},
        {"huge-multibyte.txt", 54'525'993}, {"one-line.txt", 6'291'466},  {"oversized.docx", 209'715'200},
        {"oversized.epub", 314'572'800},  {"empty.txt", 0},              {"one-byte.txt", 1},
        {"binary.bin", 4096},             {"plain-utf8.txt", 251},
    };
    // Exact sizes show that no sample was cut short. The two oversized files are 200 and 300 times
    // 1,048,576 bytes.
    for (const auto& [name, bytes] : sizes) EXPECT_EQ(fs::file_size(root() / name), bytes) << name;

    EXPECT_EQ(QAFormats::sampleText().size(), 251u);
    // Two bytes fewer than the size: the em dash takes three bytes in UTF-8 and counts as one
    // character. In UTF-16 the 249 characters take two bytes each, and with the two-byte mark in
    // front that makes the 500 bytes listed above.
    EXPECT_EQ(graphemeCount(QAFormats::sampleText()), 249u);
    // FF FE is the byte order mark of little-endian UTF-16, in which the low byte of "#" comes
    // first.
    EXPECT_TRUE(contents(root() / "plain-utf16.txt").starts_with("\xFF\xFE#\0"));
    // Mac OS Roman writes the em dash as one byte.
    EXPECT_NE(contents(root() / "plain-macroman.txt").find("MARKER \xD1"), std::string::npos);
    EXPECT_EQ(contents(root() / "one-line.txt").find('\n'), std::string::npos);

    // The accented letter is the single composed code point, C3 A9 in UTF-8. The name must have
    // the same bytes on disk and in the sample list, or looking the sample up by name would miss
    // it.
    const std::string composed = "caf\xC3\xA9-nfc.txt";
    EXPECT_TRUE(fs::exists(root() / composed));
    EXPECT_NE(std::find_if(samples->begin(), samples->end(), [&](const Sample& s) { return s.name == composed; }),
              samples->end());
    // The doubled spaces, quotes and symbols must survive as they are.
    EXPECT_TRUE(fs::exists(root() / "spaces  and  'quotes' & symbols #1.txt"));
}

TEST_F(TortureSetTest, TheLockedPdfOpensOnlyWithItsPassword) {
    const std::string bytes = contents(root() / "locked.pdf");
    std::vector<char> data(bytes.begin(), bytes.end());
    std::unique_ptr<poppler::document> locked(poppler::document::load_from_data(&data));
    // A document that needs a password still loads as an object, so a null pointer here would mean
    // a broken PDF and not a locked one.
    ASSERT_TRUE(locked);
    EXPECT_TRUE(locked->is_locked());
    // load_from_data takes a pointer to a mutable vector, so the second load gets a fresh copy of
    // the bytes.
    std::vector<char> again(bytes.begin(), bytes.end());
    // The empty string is the owner password and the last argument the user password.
    std::unique_ptr<poppler::document> opened(poppler::document::load_from_data(&again, "", "fox-hamlets"));
    ASSERT_TRUE(opened);
    EXPECT_FALSE(opened->is_locked());

    const std::string typed = contents(root() / "typed.pdf");
    std::vector<char> plain(typed.begin(), typed.end());
    std::unique_ptr<poppler::document> open(poppler::document::load_from_data(&plain));
    ASSERT_TRUE(open);
    // The counterpart: an ordinary PDF from the same set reports no lock, so is_locked does tell
    // the two apart.
    EXPECT_FALSE(open->is_locked());
}

TEST(TortureSet, WithoutItsToolsTheSetLosesOnlyTheSamplesTheyMake) {
    PrivateFolder folder("orvane-torture-tools-");
    const fs::path root = fs::path(folder.path()) / "set";
    std::error_code error;
    // Paths that don't exist stand in for tools that aren't installed. That is no error: the set
    // shrinks from 38 samples to 36 and the rest is still written.
    const auto samples = QAFormats::write(root, error, {.zip = "/nonexistent/zip", .qpdf = "/nonexistent/qpdf"});
    ASSERT_FALSE(error);
    EXPECT_EQ(samples.size(), 36u);
    EXPECT_FALSE(fs::exists(root / "balloon.epub"));
    EXPECT_FALSE(fs::exists(root / "locked.pdf"));

    std::error_code refused;
    // A folder can't be made below a regular file, so here the error is set and the list is empty.
    EXPECT_TRUE(QAFormats::write(root / "plain-utf8.txt" / "below-a-file", refused).empty());
    EXPECT_TRUE(refused);
}

TEST(TortureJudge, EachRecordAndExpectationGivesItsVerdict) {
    using enum Expectation;
    struct Case {
        Expectation expect;
        // No state at all means that the index has no record of the file, which differs from a
        // record with zero characters.
        std::optional<ExtractionState> state;
        const char* text;
        const char* reason;
        const char* verdict;
        bool failure, silent;
    };
    const ExtractionState textual{120, std::nullopt};
    const ExtractionState skipped{0, "tooLarge"};
    const ExtractionState silent{0, std::nullopt};
    // An empty reason explains nothing, so it is judged the same as having none.
    const ExtractionState emptyReason{0, ""};
    // Being indexed is decided first, then silent emptiness, and only then the expectation: a file
    // with neither text nor reason fails even under eitherHonest. Text outweighs a reason, so
    // seven characters marked "truncated" still pass as text.
    const Case cases[] = {
        {notIndexed, std::nullopt, "—", "—", "not indexed, as expected — the note", false, false},
        {text, std::nullopt, "—", "—", "NOT INDEXED — the note", true, false},
        {notIndexed, textual, "?", "—", "expected to be left alone but was indexed", true, false},
        {eitherHonest, silent, "—", "—", "SILENTLY EMPTY — no text, no reason (the note)", true, true},
        {text, emptyReason, "—", "—", "SILENTLY EMPTY — no text, no reason (the note)", true, true},
        {text, textual, "120", "—", "text (120 chars)", false, false},
        {text, skipped, "—", "tooLarge", "expected text, got a skip (tooLarge)", true, false},
        {reasonGiven, skipped, "—", "tooLarge", "skipped: tooLarge", false, false},
        {reasonGiven, textual, "120", "—", "expected a skip, got 120 chars", true, false},
        {eitherHonest, ExtractionState{7, "truncated"}, "7", "truncated", "text (7 chars)", false, false},
        {eitherHonest, skipped, "—", "tooLarge", "skipped: tooLarge", false, false},
    };
    for (const auto& c : cases) {
        const auto verdict = QAFormats::judge({"f.txt", c.expect, "the note"}, c.state);
        // The expected row goes through the same formatter, so this compares only the columns'
        // contents; the layout is pinned once, after the loop.
        EXPECT_EQ(verdict.row, QAFormats::row("f.txt", c.text, c.reason, c.verdict));
        EXPECT_EQ(verdict.failure, c.failure) << c.verdict;
        EXPECT_EQ(verdict.silentlyEmpty, c.silent) << c.verdict;
    }
    // The name is padded to 34 characters, and the reason begins 44 characters into the row.
    EXPECT_EQ(QAFormats::row("a", "12", "noTextFound", "v"),
              "a" + std::string(33, ' ') + " 12       noTextFound v");
}

TEST(TortureJudge, TheReportSortsByNameAndCountsFailures) {
    const std::vector<Sample> samples = {{"b.txt", Expectation::text, "b"},
                                         {"a.md", Expectation::text, "a"},
                                         {"c.pdf", Expectation::reasonGiven, "c"}};
    // Stands in for the index lookup. The samples are given as b, a, c, so the report has to sort
    // them.
    const auto judgement = QAFormats::judgeAll(samples, [](const Sample& s) -> std::optional<ExtractionState> {
        if (s.name == "a.md") return ExtractionState{0, std::nullopt};
        if (s.name == "b.txt") return ExtractionState{249, std::nullopt};
        return ExtractionState{0, "noTextFound"};
    });
    // The one silently empty file, a.md, raises both counts: silence is a kind of failure and not
    // a separate outcome.
    EXPECT_EQ(judgement.failures, 1);
    EXPECT_EQ(judgement.silentlyEmpty, 1);
    EXPECT_EQ(judgement.report, "Orvane extraction torture — 3 files\n\n" +
                                    QAFormats::row("FILE", "TEXT", "REASON", "VERDICT") + "\n" +
                                    QAFormats::row("a.md", "—", "—", "SILENTLY EMPTY — no text, no reason (a)") + "\n" +
                                    QAFormats::row("b.txt", "249", "—", "text (249 chars)") + "\n" +
                                    QAFormats::row("c.pdf", "—", "noTextFound", "skipped: noTextFound") +
                                    "\n\n1 failure(s); 1 file(s) silently empty");
}

}  // namespace
}  // namespace orvane
