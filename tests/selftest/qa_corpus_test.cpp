// GCC 12 reads members of <regex>'s own states as maybe uninitialized when the
// code is built for AddressSanitizer (scripts/sanitize), a known false alarm.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include "selftest/qa_corpus.h"

#include "base/temporary_files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>

namespace orvane {
namespace {

// Checks the generated document corpus from the bottom up: the number generator's steps, the
// documents built from a count and a seed, and the tree written to disk. A build depends on
// nothing but its two arguments, so the tests can compare whole documents and exact text. Each
// test makes its own corpus and shares nothing with the others. The written tree is read back and
// compared with the bodies in memory, and a blocked path shows how a failed write is reported.
TEST(QACorpus, SeededStepsAreXorshift13_7_17) {
    // 987654321 through x ^= x << 13, x ^= x >> 7, x ^= x << 17, worked by hand.
    QACorpus::Seeded seeded{987654321};
    EXPECT_EQ(seeded.next(), 0x0EAA871AF067D820ull);
    EXPECT_EQ(seeded.state, 0x0EAA871AF067D820ull);
    // The upper bound is exclusive: the draw is taken modulo 12 - 0 here and modulo 103 - 100
    // below, so intIn(100, 103) can give 100, 101 or 102. Each call also moves the state on, which
    // is why the two constants are the second and third steps from the seed; reordering these
    // lines changes every expected value.
    EXPECT_EQ(seeded.intIn(0, 12), static_cast<std::int64_t>(0xCBBD044E18551F90ull % 12));
    EXPECT_EQ(seeded.intIn(100, 103), 100 + static_cast<std::int64_t>(0x3676CB6A918E51AFull % 3));
    QACorpus::Seeded zero{0};
    // Zero is a fixed point: shifting and xoring it gives zero again, so a generator started there
    // would never leave it.
    EXPECT_EQ(zero.next(), 0u);
}

TEST(QACorpus, DocumentZeroAndItsFirstRevision) {
    const auto docs = QACorpus::build(80, 20260721);
    ASSERT_EQ(docs.size(), 80u);
    const auto& first = docs[0];
    EXPECT_EQ(first.category, "Tenancy");
    EXPECT_EQ(first.folder, "Property");
    EXPECT_EQ(first.name, "property-0000.md");
    EXPECT_EQ(first.subject, "the Maple Street lease (original)");
    EXPECT_EQ(first.tags, (std::vector<std::string>{"legal", "housing"}));
    EXPECT_TRUE(first.body.starts_with("# Tenancy — The Maple Street lease (original)\n\n")) << first.body;
    EXPECT_EQ(docs[13].name, "insurance-0013.md");
    EXPECT_EQ(docs[13].subject, "the travel cover renewal (original)");

    // Document 72 returns to document 0's subject, folder and tags, so a corpus of 80 is large
    // enough to hold a repeated subject.
    const auto& revision = docs[72];
    EXPECT_EQ(revision.subject, "the Maple Street lease (revision 2)");
    EXPECT_EQ(revision.name, "property-0072.md");
    EXPECT_EQ(revision.tags, first.tags);
    // The code has to differ between revisions, as it is what tells two otherwise alike documents
    // apart.
    EXPECT_NE(revision.token, first.token);
}

// The suite's corpus, computed independently of this code from the building rules.
TEST(QACorpus, GoldenOfTheSuiteSeed) {
    const auto docs = QACorpus::build(2, 20260721);
    ASSERT_EQ(docs.size(), 2u);
    EXPECT_EQ(docs[0].token, "ZP-2723");
    EXPECT_EQ(docs[1].token, "FN-9719");
    // The body has three phrases before the reference heading and four after it. A phrase may
    // occur twice, as the one on wear and tear does, so phrases can't serve to identify a place in
    // the text; the code can.
    EXPECT_EQ(docs[0].body,
              "# Tenancy — The Maple Street lease (original)\n\n"
              "Ending the tenancy early requires written notice and a reletting fee equal to one month's rent.\n\n"
              "Ordinary wear and tear is excluded from deductions; documented damage is not.\n\n"
              "The fixed term runs twelve months from the date of signature, with rent due on the first.\n\n"
              "## Reference\n\n"
              "The reference code for the Maple Street lease (original) is ZP-2723.\n\n"
              "The deposit is held in a separate escrow account and returned within thirty days of move-out.\n\n"
              "Ordinary wear and tear is excluded from deductions; documented damage is not.\n\n"
              "Ending the tenancy early requires written notice and a reletting fee equal to one month's rent.\n\n"
              "The landlord must make reasonable efforts to re-let rather than hold the tenant liable.\n");
}

TEST(QACorpus, CodesAreUniqueWellFormedAndStatedOnceAfterTheReferenceHeading) {
    const auto docs = QACorpus::build(1500, 7);
    std::set<std::string> codes;
    const std::regex form("[A-HJ-NP-Z]{2}-[0-9]{4}");
    for (const auto& doc : docs) {
        EXPECT_TRUE(codes.insert(doc.token).second) << doc.token;
        ASSERT_TRUE(std::regex_match(doc.token, form)) << doc.token;
        // Skips the two letters and the hyphen: "ZP-2723" gives 2723. The lower bound of 1000
        // means that no number needs a leading zero.
        const int number = std::stoi(doc.token.substr(3));
        EXPECT_GE(number, 1000);
        EXPECT_LE(number, 9998);
        const auto at = doc.body.find(doc.token);
        ASSERT_NE(at, std::string::npos);
        // Searching again from one past the first hit finds any second mention, so the answer
        // stands in exactly one place.
        EXPECT_EQ(doc.body.find(doc.token, at + 1), std::string::npos) << doc.name;
        // The blank line closing the statement requires at least one more paragraph after it,
        // because the body itself ends in a single newline.
        const std::string statement = "## Reference\n\nThe reference code for " + doc.subject + " is " + doc.token + ".\n\n";
        EXPECT_NE(doc.body.find(statement), std::string::npos) << doc.body;
        // Paragraphs: the heading, the reference heading and line, and 5 to 9 phrases.
        int paragraphs = 1;
        // Counts separators, stepping over both newlines of each. The suite seed's first document
        // has nine separators, so ten paragraphs, and less the three fixed ones that leaves seven
        // phrases.
        for (std::size_t i = doc.body.find("\n\n"); i != std::string::npos; i = doc.body.find("\n\n", i + 2)) ++paragraphs;
        EXPECT_GE(paragraphs - 3, 5) << doc.body;
        EXPECT_LE(paragraphs - 3, 9) << doc.body;
        EXPECT_TRUE(doc.body.ends_with(".\n") && !doc.body.ends_with("\n\n")) << doc.name;
    }
}

TEST(QACorpus, BuildsAreDeterministicPrefixesAndSeedZeroIsTheGoldenRatio) {
    const auto small = QACorpus::build(30, 99);
    const auto large = QACorpus::build(200, 99);
    EXPECT_EQ(small, QACorpus::build(30, 99));
    // A larger count must not disturb the earlier documents, so the count may not enter into the
    // random draws.
    EXPECT_TRUE(std::equal(small.begin(), small.end(), large.begin()));
    // Seed zero would leave the generator stuck at zero, so it stands for the golden seed instead.
    EXPECT_EQ(QACorpus::build(40, 0), QACorpus::build(40, QACorpus::kGoldenSeed));
    EXPECT_NE(QACorpus::build(40, 1), QACorpus::build(40, 2));
    EXPECT_TRUE(QACorpus::build(0, 1).empty());
    EXPECT_TRUE(QACorpus::build(-1, 1).empty());
    // One document more than there are distinct codes can't be given a unique one, and the result
    // is empty, not a shortened corpus.
    EXPECT_TRUE(QACorpus::build(QACorpus::kDistinctCodes + 1, 1).empty());
}

TEST(QACorpus, WriteReplacesTheRootAndStopsAtTheFirstError) {
    PrivateFolder scratch("orvane-corpus-");
    const auto root = std::filesystem::path(scratch.path()) / "corpus";
    // A leftover folder that no document uses, to show that writing clears the old tree and
    // doesn't merge into it.
    std::filesystem::create_directories(root / "Stale");
    const auto docs = QACorpus::build(14, 20260721);
    const auto written = QACorpus::write(docs, root);
    ASSERT_EQ(written.root, root) << written.error;
    EXPECT_FALSE(std::filesystem::exists(root / "Stale"));
    std::ifstream in(root / "Property" / "property-0012.md");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), docs[12].body);
    EXPECT_TRUE(std::filesystem::exists(root / "Archive" / "archive-0011.md"));

    // A file where a category's folder must go.
    std::filesystem::remove_all(root);
    std::filesystem::create_directories(root.parent_path());
    std::ofstream(root.parent_path() / "blocked") << "x";
    // Its parent is a regular file, so no folder can be made below it. The root stays unset and
    // the error says why.
    const auto blocked = QACorpus::write(docs, root.parent_path() / "blocked" / "corpus");
    EXPECT_FALSE(blocked.root);
    EXPECT_FALSE(blocked.error.empty());
}

}  // namespace
}  // namespace orvane
