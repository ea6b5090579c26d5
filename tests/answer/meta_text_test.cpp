// The file-metadata tool and the LIBRARY OVERVIEW over hand-made facts.

#include "answer/meta_text.h"

#include "base/display_text.h"
#include "locale_fixture.h"

#include <gtest/gtest.h>

using namespace orvane;
using Key = FileMetadataTool::SortKey;

namespace {

constexpr double kDay = 86400;
constexpr double kJan1 = 1704067200;  // 2024-01-01 00:00 UTC

// Every fact is modified on Jan 2, 2024, and `addedDay` counts from Jan 1, so 3 reads as "added
// Jan 4, 2024" in the expected texts.
FileFact fact(std::string name, std::string kind, std::int64_t size, int addedDay,
              std::vector<std::string> tags = {}) {
    return {std::move(name), std::move(kind), size, kJan1, kJan1 + kDay, kJan1 + addedDay * kDay, std::move(tags)};
}

// The entries are chosen to collide: two were added on the same day, two are PDF documents, and
// "work stuff" and "workshop" nearly match the tag "Work". The sizes add up to 1,257,079 bytes,
// shown as 1.3 MB.
std::vector<FileFact> library() {
    return {
        fact("Lease.pdf", "PDF document", 1234567, 3, {"Home", "Contracts"}),
        fact("beach.png", "PNG image", 2000, 9),
        fact("notes.txt", "Plain text", 512, 9, {"Work"}),
        fact("Budget.pdf", "PDF document", 20000, 1, {"work stuff", "workshop"}),
    };
}

// Builds a new tool for each call, so no test depends on an earlier one. An empty kind or tag
// means that filter is off.
std::string call(const std::vector<FileFact>& facts, Key key, int limit, std::string kind = "", std::string tag = "") {
    return FileMetadataTool(FileMetadataTool::kName, FileMetadataTool::kDescription, facts)
        .call({key, limit, std::move(kind), std::move(tag)});
}

}  // namespace

TEST(DisplayText, SizesAndDatesInEnglish) {
    EXPECT_EQ(byteCountText(0), "0 bytes");
    EXPECT_EQ(byteCountText(1), "1 byte");
    EXPECT_EQ(byteCountText(999), "999 bytes");
    EXPECT_EQ(byteCountText(1000), "1 KB");
    // 999.6 KB would round to 1000, so the text has to move up a unit after rounding, not before.
    EXPECT_EQ(byteCountText(999'600), "1 MB");  // not "1,000 KB"
    // Units step by 1000, not 1024. Megabytes keep one decimal and gigabytes two, with trailing
    // zeros dropped, as in "2 GB".
    EXPECT_EQ(byteCountText(1'234'567), "1.2 MB");
    EXPECT_EQ(byteCountText(2'000'000'000), "2 GB");
    EXPECT_EQ(byteCountText(3'456'000'000), "3.46 GB");
    EXPECT_EQ(mediumDateText(kJan1 + 4 * kDay), "Jan 5, 2024");
}

TEST(MetaText, LineShowsTagsOnlyWhenThereAreSome) {
    EXPECT_EQ(MetaText::line(library()[0]),
              "• Lease.pdf — PDF document, 1.2 MB; added Jan 4, 2024, modified Jan 2, 2024, tags: Home, Contracts");
    EXPECT_EQ(MetaText::line(library()[1]), "• beach.png — PNG image, 2 KB; added Jan 10, 2024, modified Jan 2, 2024");
}

TEST(FileMetadataTool, NoFactsWhateverTheArguments) {
    // An empty library is answered first, before the filters, so there is no note about a kind or
    // tag that matched nothing.
    EXPECT_EQ(call({}, Key::largest, 5, "pdf", "work"), "The library has no files.");
}

TEST(FileMetadataTool, HeaderCountsAndLimitClamp) {
    struct Case {
        int limit;
        std::string header;
        std::size_t lines;
    };
    std::vector<FileFact> many;
    // Thirty files of 1000 bytes give the 30 KB in each header: the total counts all the files,
    // not just those listed.
    for (int i = 0; i < 30; ++i) many.push_back(fact("f" + std::to_string(i), "Plain text", 1000, i));
    // The limit is brought into the range 1 to 25, so zero and negative values still list one
    // file.
    for (const auto& c : std::vector<Case>{{0, "30 files (30 KB total). Top 1 by most recently added:", 1},
                                           {-4, "30 files (30 KB total). Top 1 by most recently added:", 1},
                                           {100, "30 files (30 KB total). Top 25 by most recently added:", 25},
                                           {7, "30 files (30 KB total). Top 7 by most recently added:", 7}}) {
        const auto text = call(many, Key::recentlyAdded, c.limit);
        EXPECT_EQ(text.substr(0, text.find('\n')), c.header) << c.limit;
        // The text has no newline at its end, so the header's newline and those between entries
        // add up to the number of entries.
        EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), static_cast<long>(c.lines)) << c.limit;
    }
    // Fewer files than the limit: the smaller number, and the singular word.
    EXPECT_EQ(call({library()[2]}, Key::largest, 10),
              "1 file (512 bytes total). Top 1 by largest:\n"
              "• notes.txt — Plain text, 512 bytes; added Jan 10, 2024, modified Jan 2, 2024, tags: Work");
}

TEST(FileMetadataTool, KindAndTagFilters) {
    // Trimmed and case-insensitive kind; the total covers the whole filtered list.
    EXPECT_EQ(call(library(), Key::largest, 1, "  pdf \n"),
              "2 files (1.3 MB total). Top 1 by largest:\n"
              "• Lease.pdf — PDF document, 1.2 MB; added Jan 4, 2024, modified Jan 2, 2024, tags: Home, Contracts");
    // A tag matches whole and case-insensitively: not "work stuff", not "workshop".
    const auto tagged = call(library(), Key::name, 25, "", "work");
    // Only notes.txt remains. Matching part of a tag would have let Budget.pdf in as well.
    EXPECT_EQ(tagged.substr(0, tagged.find('\n')), "1 file (512 bytes total). Top 1 by name:");
}

TEST(FileMetadataTool, NothingMatchedFallsBackToAllFilesWithANote) {
    // The kind matches two files, the tag none of them: both filters named, as given.
    const auto text = call(library(), Key::smallest, 2, " PDF ", "Work ");
    // The two filters must both match, and no PDF document carries the tag. The fallback still
    // obeys the sort and the limit, giving 512 bytes and then 2000. The note repeats the filters
    // untrimmed and names each kind once, though two files share one.
    EXPECT_EQ(text,
              "4 files (1.3 MB total) — nothing matched kind “ PDF ” tag “Work ”; the library's kinds are: "
              "PDF document, PNG image, Plain text. Showing all files instead:\n"
              "• notes.txt — Plain text, 512 bytes; added Jan 10, 2024, modified Jan 2, 2024, tags: Work\n"
              "• beach.png — PNG image, 2 KB; added Jan 10, 2024, modified Jan 2, 2024");
}

TEST(FileMetadataTool, SortsAreStable) {
    // beach.png and notes.txt were added the same day: list order holds.
    const auto recent = call(library(), Key::recentlyAdded, 2);
    // Both were added on day 9, later than the others, so a limit of 2 lists exactly this pair.
    EXPECT_LT(recent.find("beach.png"), recent.find("notes.txt"));
    auto swapped = library();
    // With the two swapped in the input the output swaps too, which shows that the tie is settled
    // by list order and not by name or size.
    std::swap(swapped[1], swapped[2]);
    const auto again = call(swapped, Key::recentlyAdded, 2);
    EXPECT_LT(again.find("notes.txt"), again.find("beach.png"));
    // Name order ignores case.
    const auto byName = call(library(), Key::name, 4);
    // Comparing bytes would put "Budget.pdf" first, since capital letters come before small ones.
    EXPECT_LT(byName.find("beach.png"), byName.find("Budget.pdf"));
    EXPECT_LT(byName.find("Budget.pdf"), byName.find("Lease.pdf"));
}

TEST(FileMetadataTool, ArgumentsParsedAndSortKeyChecked) {
    std::string error;
    const auto parsed = FileMetadataTool::parseArguments(R"({"sortBy":"largest","limit":3,"kindContains":"pdf"})");
    ASSERT_TRUE(parsed);
    // A tag filter that was left out arrives as an empty string, the same as no filter.
    EXPECT_EQ(*parsed, (FileMetadataTool::Arguments{Key::largest, 3, "pdf", ""}));
    // An unknown sort key is refused rather than replaced by a default, and the message names both
    // the bad value and the type it was meant for.
    EXPECT_FALSE(FileMetadataTool::parseArguments(R"({"sortBy":"biggest","limit":3})", &error));
    EXPECT_NE(error.find("biggest"), std::string::npos);
    EXPECT_NE(error.find("SortKey"), std::string::npos);
    // The limit is required, unlike the two filters.
    EXPECT_FALSE(FileMetadataTool::parseArguments(R"({"sortBy":"name"})", &error));
    EXPECT_FALSE(FileMetadataTool::parseArguments("not json", &error));
    EXPECT_NE(FileMetadataTool::parametersSchema().find("\"recentlyModified\""), std::string::npos);
}

TEST(MetaText, Overview) {
    // With no files there is no heading either, just an empty text.
    EXPECT_EQ(MetaText::digest({}), "");
    EXPECT_EQ(MetaText::digest({library()[1]}),
              "LIBRARY OVERVIEW (file metadata — use this for questions about the files themselves):\n"
              "1 files, 2 KB total. Kinds: 1 × PNG image.\n\n"
              "Most recently added:\n"
              "• beach.png — PNG image, 2 KB; added Jan 10, 2024, modified Jan 2, 2024\n\n"
              "Largest files:\n"
              "• beach.png — PNG image, 2 KB; added Jan 10, 2024, modified Jan 2, 2024");
    // Ten kinds: the eight most frequent; 20 recent and 10 largest lines.
    std::vector<FileFact> many;
    // Kinds 0 to 7 get four files each and kinds 8 and 9 one each. That makes 34 files, more than
    // either list shows, and leaves two kinds for the cut to eight.
    for (int kind = 0; kind < 10; ++kind)
        for (int copy = 0; copy <= (kind < 8 ? 3 : 0); ++copy)
            many.push_back(fact("k" + std::to_string(kind), "Kind" + std::to_string(kind), 10, kind));
    const auto text = MetaText::digest(many);
    EXPECT_NE(text.find("4 × Kind7."), std::string::npos);
    // The punctuation matters: k8 and k9 are the newest files, so their kinds do appear among the
    // recent lines, but followed by a comma. "Kind8." and "1 × Kind9" could only come from the
    // list of kinds.
    EXPECT_EQ(text.find("Kind8."), std::string::npos);
    EXPECT_EQ(text.find("1 × Kind9"), std::string::npos);
    // The second argument of substr is a length, so the start of this section is subtracted from
    // the start of the next.
    const auto recent = text.substr(text.find("Most recently added:"), text.find("Largest files:") - text.find("Most"));
    EXPECT_EQ(std::count(recent.begin(), recent.end(), '\n'), 22);  // heading, 20 lines, blank line
    const auto largest = text.substr(text.find("Largest files:"));
    // The heading and ten lines have ten newlines between them, as nothing follows the last line.
    EXPECT_EQ(std::count(largest.begin(), largest.end(), '\n'), 10);
}
