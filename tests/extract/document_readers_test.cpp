// The container and markup readers: office, OpenDocument, notebooks, subtitles,
// archive listings and EPUB, over fixtures built here.

#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>

#include "base/log.h"
#include "extract/fixtures.h"
#include "extract/text_extractor.h"
#include "logged_lines.h"

namespace orvane {
namespace {

using Kind = TextExtractor::Outcome::Kind;
using Members = std::vector<std::pair<std::string, std::string>>;
using test::TempFolder;

// Wraps the paragraphs in the smallest slide part. They go in unescaped, so they must be
// well-formed XML; the notes pages use the same wrapper.
std::string slide(const std::string& paragraphs) {
    return R"(<?xml version="1.0"?><p:sld xmlns:p="urn:p" xmlns:a="urn:a"><p:cSld><p:spTree><p:sp><p:txBody>)" +
           paragraphs + "</p:txBody></p:sp></p:spTree></p:cSld></p:sld>";
}

// Slide 10 is stored first, yet the expected text runs 1, 2, 10: order comes from the number,
// neither from the archive nor from string comparison. The runs "Hel" and "lo" join into one word,
// a paragraph of blanks goes while blanks around words stay, and slide 3 and notes page 2 hold no
// words and leave no gap.
const Members kPptx = {
    {"ppt/slides/slide10.xml", slide("<a:p><a:r><a:t>Tenth slide</a:t></a:r></a:p>")},
    {"ppt/slides/slide1.xml",
     slide("<a:p><a:r><a:t>Hel</a:t></a:r><a:r><a:t>lo</a:t></a:r></a:p><a:p><a:r><a:t>   </a:t></a:r></a:p>"
           "<a:p><a:r><a:t xml:space=\"preserve\"> kept spaces </a:t></a:r></a:p>")},
    {"ppt/slides/slide2.xml", slide("<a:p><a:r><a:t>Second slide</a:t></a:r></a:p>")},
    {"ppt/slides/slide3.xml", slide("<a:p><a:r><a:t> </a:t></a:r></a:p>")},
    {"ppt/slides/_rels/slide1.xml.rels", "<Relationships/>"},
    {"ppt/notesSlides/notesSlide1.xml", slide("<a:p><a:r><a:t>Note one</a:t></a:r></a:p>")},
    {"ppt/notesSlides/notesSlide2.xml", slide("")},
    {"ppt/notesSlides/notesSlide3.xml", slide("<a:p><a:r><a:t>Note three</a:t></a:r></a:p>")},
};

// Shared strings count from 0: Name, Budget (two runs joined), an empty one, x, z. The indexes 7
// and -1 point at no entry, so the raw numbers show in the expected row "42, 1, 7, -1". Sheet 2
// has an empty name and sheet 3 none, so both get a numbered heading; sheet 10 has no values and
// gets no heading at all.
const Members kXlsx = {
    {"xl/sharedStrings.xml",
     R"(<sst xmlns="urn:s"><si><t>Name</t></si><si><r><t>Bud</t></r><r><t>get</t></r></si><si><t/></si>)"
     R"(<si><t>x</t></si><si><t>z</t></si></sst>)"},
    {"xl/workbook.xml", R"(<workbook><sheets><sheet name="Budget"/><sheet name=""/></sheets></workbook>)"},
    // A1 string, B1 without value (no column kept), C1 string; a formula's cached
    // value, a boolean, an index past the table, a negative index.
    {"xl/worksheets/sheet1.xml",
     R"(<worksheet><sheetData><row><c t="s"><v>0</v></c><c r="B1"/><c t="s"><v>1</v></c></row>)"
     R"(<row><c><f>6*7</f><v>42</v></c><c t="b"><v>1</v></c><c t="s"><v>7</v></c><c t="s"><v>-1</v></c></row>)"
     R"(<row><c t="s"><v>2</v></c></row></sheetData></worksheet>)"},
    {"xl/worksheets/sheet2.xml",
     R"(<worksheet><sheetData><row><c t="inlineStr"><is><t>inline</t><r><t> text</t></r></is></c></row></sheetData></worksheet>)"},
    {"xl/worksheets/sheet10.xml", R"(<worksheet><sheetData><row><c/></row></sheetData></worksheet>)"},
    {"xl/worksheets/sheet3.xml",
     R"(<worksheet><sheetData><row><c t="s"><v>3</v></c><c t="s"><v>4</v></c></row></sheetData></worksheet>)"},
};

// The empty cell between a and c keeps its column, hence two tabs in "a\t\tc", and the blanks
// around c are trimmed. A row of empty cells gives no line, nor does a paragraph of blanks.
const char* kOdsContent = R"(<?xml version="1.0"?>
<office:document-content xmlns:office="urn:o" xmlns:table="urn:t" xmlns:text="urn:x"><office:body><office:spreadsheet>
<table:table><table:table-row><table:table-cell><text:p>a</text:p></table:table-cell><table:table-cell/>
<table:table-cell><text:p> c </text:p></table:table-cell><table:covered-table-cell><text:p>hidden</text:p></table:covered-table-cell></table:table-row>
<table:table-row><table:table-cell/><table:table-cell/></table:table-row></table:table>
<text:h>Heading</text:h><text:p>  </text:p><text:p>Slide box</text:p>
</office:spreadsheet></office:body></office:document-content>)";

// Source and text may be a string or a list of strings to be joined. The error output is left out,
// and the newlines around print(1) are trimmed. Four newlines follow 42 in the expected text:
// cells are parted by two, so just one of the two empty cells before the last code cell takes a
// place.
const char* kNotebook = R"({"metadata": {"language_info": {"name": "python"}}, "cells": [
 {"cell_type": "markdown", "source": ["# Title\n", "Intro"]},
 {"cell_type": "code", "source": "\nprint(1)\n", "outputs": [
   {"output_type": "stream", "text": ["1\n"]},
   {"output_type": "error", "ename": "E", "traceback": ["boom"]},
   {"output_type": "execute_result", "data": {"text/plain": "42"}}]},
 {"cell_type": "markdown", "source": ""},
 {"cell_type": "raw", "source": ""},
 {"cell_type": "code", "source": [], "outputs": []}]})";

// Has CRLF line ends and two kinds of styling, a tag and a brace code; cue numbers and time lines
// must vanish with them, leaving two lines.
const char* kSrt = "1\r\n00:00:01,000 --> 00:00:02,000\r\n<i>Hello</i>\r\n\r\n2\r\n00:00:03,000 --> 00:00:04,000\r\n"
                   "{\\an8}World\r\n";
// Pins where the line rules end. The NOTE line goes but the line after it stays, "42" goes as a
// cue number, a time line with three-digit hours stays as text, and WEBVTT is dropped as the
// header but kept when a cue's words begin with it.
const char* kVtt = "WEBVTT\n\nNOTE a comment\nsecond note line\n\n00:01.000 --> 00:02.000 align:start\n"
                   "<v Bob>Hi there\n\n42\n100:00:00.000 --> 100:00:02.000\nWEBVTT Title\n";
// The br becomes a line break, the paragraph of blanks gives no line, and the text of a span joins
// the text after it.
const char* kTtml = R"(<tt xmlns="http://www.w3.org/ns/ttml"><body><div><p>Hello<br/>world</p><p>   </p>)"
                    R"(<p><span>Styled</span> text</p></div></body></tt>)";

// Builds the file that points to the book's package. The path goes in as given, which lets the
// tests name a package that is absent or lies above the book.
std::string container(const std::string& packagePath) {
    return R"(<?xml version="1.0"?><container xmlns="urn:oasis:names:tc:opendocument:xmlns:container"><rootfiles>)"
           R"(<rootfile full-path=")" + packagePath + R"(" media-type="application/oebps-package+xml"/></rootfiles></container>)";
}

// The spine, not the manifest, sets the order, so c2 comes before c1. Paths count from the
// package's folder: "text/../ch2.xhtml" becomes OEBPS/ch2.xhtml, and %20 is decoded to find
// "Chapter 1.xhtml". The entry that climbs out, the one with a fragment and the id without an item
// add no document to the expected two.
const Members kEpub = {
    {"mimetype", "application/epub+zip"},
    {"META-INF/container.xml", container("OEBPS/content.opf")},
    {"OEBPS/content.opf",
     R"(<package xmlns="http://www.idpf.org/2007/opf"><manifest>)"
     R"(<item id="c1" href="Chapter%201.xhtml" media-type="application/xhtml+xml"/>)"
     R"(<item id="c2" href="text/../ch2.xhtml" media-type="application/xhtml+xml"/>)"
     R"(<item id="out" href="../../../etc/hostname"/><item id="frag" href="ch2.xhtml#part"/>)"
     R"(</manifest><spine><itemref idref="c2"/><itemref idref="out"/><itemref idref="frag"/>)"
     R"(<itemref idref="c1"/><itemref idref="missing"/></spine></package>)"},
    {"OEBPS/Chapter 1.xhtml", "<p>Chapter one</p>"},
    {"OEBPS/ch2.xhtml", "<p>Chapter two &amp; more</p>"},
};

// The bytes are used only for fixtures written as plain files; those packed as archives leave them
// empty and are built in the test by name.
struct Case {
    const char* name;
    std::string bytes;
    const char* text;
};

TEST(DocumentReaders, GiveTheTextOfEachFixture) {
    TempFolder folder;
    std::vector<std::string> manyNames;
    const std::vector<Case> cases = {
        {"deck.pptx", "", "Hello\n kept spaces \n\nSecond slide\n\nTenth slide\n\nSpeaker notes:\nNote one\n\nNote three"},
        {"book.xlsx", "",
         "Budget\nName\tBudget\n42\t1\t7\t-1\n\nSheet 2\ninline text\n\nSheet 3\nx\tz"},
        {"table.ods", "", "a\t\tc\nHeading\nSlide box"},
        {"notes.ipynb", kNotebook, "# Title\nIntro\n\n```python\nprint(1)\n```\n1\n42\n\n\n\n```python\n\n```"},
        {"film.srt", kSrt, "Hello\nWorld"},
        {"film.vtt", kVtt, "second note line\nHi there\n100:00:00.000 --> 100:00:02.000\nWEBVTT Title"},
        {"film.ttml", kTtml, "Hello\nworld\nStyled text"},
        {"bundle.zip", "", "Archive contents (2 items):\ndocs/a.txt\nb.png"},
        {"one.tar", "", "Archive contents (1 item):\nonly.txt"},
        {"book.epub", "", "Chapter two & more \n\n Chapter one"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string name = c.name;
        std::string path;
        // A new container fixture needs its own branch here, or the last one writes its empty
        // bytes as the file. The extra styles.xml holds the word "no", which would show up in the
        // result if more than content.xml were read.
        if (name == "deck.pptx") path = folder.zip(name, kPptx);
        else if (name == "book.xlsx") path = folder.zip(name, kXlsx);
        else if (name == "table.ods") path = folder.zip(name, {{"content.xml", kOdsContent}, {"styles.xml", "<x>no</x>"}});
        else if (name == "bundle.zip") path = folder.zip(name, {{"docs/a.txt", "never read"}, {"b.png", "x"}});
        else if (name == "one.tar") path = folder.archive(name, "ustar", {{"only.txt", "x"}});
        else if (name == "book.epub") path = folder.zip(name, kEpub);
        else path = folder.write(name, c.bytes);
        const auto outcome = TextExtractor::extractDetailed(path);
        // A wrong kind ends the whole test, so the cases after it do not run; a wrong text is
        // reported and the loop goes on.
        ASSERT_EQ(outcome.kind, Kind::text);
        EXPECT_EQ(outcome.text, c.text);
        // None of these formats reports page marks, not even the slides.
        EXPECT_TRUE(outcome.pages.empty());
    }
}

TEST(DocumentReaders, OdsCoveredCellsAreNotColumns) {
    // The covered cell of the first row above is a merged range's remainder: it
    // must not appear. (The fixture's expected row is "a\t\tc" plus nothing.)
    TempFolder folder;
    const auto outcome = TextExtractor::extractDetailed(folder.zip("t.ods", {{"content.xml", kOdsContent}}));
    // Must hold before the search below, which would also find nothing in an empty text.
    ASSERT_EQ(outcome.kind, Kind::text);
    EXPECT_EQ(outcome.text.find("hidden"), std::string::npos);
}

// A presentation's paragraphs come out whole whatever their length: short ones
// and those past any small-string size alike, trimmed of the blanks around them.
TEST(DocumentReaders, OdpParagraphsOfEveryLengthComeOutWhole) {
    TempFolder folder;
    std::string body;
    std::string expected;
    // Lengths 1 to 80 cross the size up to which a std::string keeps its characters inside the
    // object, so both ways of storing are met.
    for (std::size_t length = 1; length <= 80; ++length) {
        std::string words;
        // Every seventh character is a space, and the letters shift with the length, so paragraphs
        // differ and a mix-up between them would show.
        for (std::size_t i = 0; i < length; ++i) words += i % 7 == 6 ? ' ' : static_cast<char>('a' + (length + i) % 26);
        // The ends are set to letters because a blank there would be trimmed and break the
        // comparison: at length 7 the last character would be a space. At length 1 both lines
        // write the same character and "y" remains.
        words.back() = 'z';
        words.front() = 'y';
        // The two spaces before and the newline after the words must not come out.
        body += "<text:p>  " + words + "\n</text:p>";
        expected += (expected.empty() ? "" : "\n") + words;
    }
    // The last paragraph adds a character of more than one byte.
    body += "<text:p>zeppelin über den Wolken, ein langer Absatz</text:p>";
    expected += "\nzeppelin über den Wolken, ein langer Absatz";
    const std::string content =
        R"(<?xml version="1.0"?><office:document-content xmlns:office="urn:o" xmlns:draw="urn:d" xmlns:text="urn:x">)"
        R"(<office:body><office:presentation><draw:page><draw:frame><draw:text-box>)" +
        body + "</draw:text-box></draw:frame></draw:page></office:presentation></office:body></office:document-content>";
    const auto outcome = TextExtractor::extractDetailed(folder.zip("deck.odp", {{"content.xml", content}}));
    ASSERT_EQ(outcome.kind, Kind::text);
    EXPECT_EQ(outcome.text, expected);
}

TEST(DocumentReaders, NotebookOutputsAndShapes) {
    TempFolder folder;
    const std::string longOutput(5000, 'o');
    // Calls the notebook reader directly, because its nullopt tells a refused document from one
    // that was read.
    const auto text = DocumentReaders::notebookText(folder.write(
        "a.ipynb", R"({"cells": [{"cell_type": "code", "source": "x", "outputs": [{"output_type": "stream", "text": ")" +
                       longOutput + R"("}]}]})"));
    ASSERT_TRUE(text.has_value());
    // Of 5000 characters of output 2000 are kept, with no sign of the cut.
    EXPECT_EQ(*text, "```\nx\n```\n" + std::string(2000, 'o'));  // no language: nothing after the fence
    // In turn: cells that are no objects, a list at the top, cells that are no list, text that is
    // no JSON, and a notebook without cells. Each gives nullopt, not an empty text.
    for (const char* bad : {R"({"cells": [1, 2]})", R"([{"cells": []}])", R"({"cells": {}})", "not json",
                            R"({"cells": []})"}) {
        EXPECT_EQ(DocumentReaders::notebookText(folder.write("b.ipynb", bad)), std::nullopt) << bad;
    }
}

TEST(DocumentReaders, AHostileNotebookIsRefusedWithItsReasonBeforeItBecomesATree) {
    TempFolder folder;
    const std::string cell = R"({"cell_type": "markdown", "source": "kept"})";
    // `inner` goes into the notebook's metadata.
    const auto notebook = [&](const std::string& inner) {
        return R"({"metadata": {"x": )" + inner + R"(}, "cells": [)" + cell + "]}";
    };
    // Gives lists nested to the given depth and nothing in them: nested(2) is "[[]]".
    const auto nested = [](std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
    // The list alone holds as many zeros as the limit allows, one here and the rest from the loop;
    // the other values of the notebook take it past the limit.
    std::string manyValues = "[0";
    for (std::size_t i = 1; i < DocumentReaders::kMaxNotebookValues; ++i) manyValues += ",0";
    manyValues += "]";
    struct Case {
        const char* name;
        std::string document;
        const char* refusal;  // the start of the logged reason; null when it reads
    };
    // The notebook's own object, its metadata and the "x" member's array take three levels.
    const std::vector<Case> cases = {
        {"deep-enough.ipynb", notebook(nested(DocumentReaders::kMaxNotebookDepth - 2)), nullptr},
        {"too-deep.ipynb", notebook(nested(DocumentReaders::kMaxNotebookDepth - 1)), "the document nests deeper than 64"},
        {"too-many.ipynb", notebook(manyValues), "the document holds more than 4000000 values"},
        {"no-json.ipynb", "{\"cells\": [", "[json.exception.parse_error"},
    };
    setLogToStderr(false);
    for (const auto& c : cases) {
        const std::string path = folder.write(c.name, c.document);
        const auto text = DocumentReaders::notebookText(path);
        // The path in the prefix is different for each case, which ties the lines found to this
        // one.
        const auto logged = loggedLines("Orvane: notebook " + path + " was not read: ");
        if (!c.refusal) {
            EXPECT_EQ(text, "kept") << c.name;
            EXPECT_TRUE(logged.empty()) << c.name;
            continue;
        }
        EXPECT_EQ(text, std::nullopt) << c.name;
        // Exactly one line is wanted, and the next line reads logged[0], so a wrong count has to
        // stop the test here.
        ASSERT_EQ(logged.size(), 1u) << c.name;
        EXPECT_NE(logged[0].find(c.refusal), std::string::npos) << logged[0];
    }
}

TEST(DocumentReaders, ArchiveListingCountsWhatItLeavesOut) {
    TempFolder folder;
    Members members;
    // Three more than the 5000 names a listing shows. The heading counts all 5003, the names end
    // at f4999, and the last line gives the remaining 3.
    for (int i = 0; i < 5003; ++i) members.emplace_back("f" + std::to_string(i), "");
    const auto outcome = TextExtractor::extractDetailed(folder.zip("many.zip", members));
    ASSERT_EQ(outcome.kind, Kind::text);
    EXPECT_TRUE(outcome.text.starts_with("Archive contents (5003 items):\nf0\nf1\n"));
    EXPECT_TRUE(outcome.text.ends_with("\nf4999\n… and 3 more"));

    const auto sevenZip = TextExtractor::extractDetailed(folder.archive("pack.7z", "7zip", {{"inside.txt", "x"}}));
    EXPECT_EQ(sevenZip.text, "Archive contents (1 item):\ninside.txt");
    // The name and the first letters suggest an archive, but none can be opened; the outcome is
    // the ordinary "no text".
    EXPECT_EQ(TextExtractor::extractDetailed(folder.write("fake.rar", "Rar! not really")).kind, Kind::noTextFound);
}

TEST(Epub, ReadsTheSpineInOrderAndNeverLeavesTheBook) {
    TempFolder folder;
    const auto documents = TextExtractor::epubDocuments(folder.zip("b.epub", kEpub));
    // The documents come back as stored markup, with &amp; still escaped; it is turned into text
    // in a later step, as the book.epub fixture above shows.
    EXPECT_EQ(documents, (std::vector<std::string>{"<p>Chapter two &amp; more</p>", "<p>Chapter one</p>"}));
}

TEST(Epub, FallsBackToEveryMarkupFileByPath) {
    TempFolder folder;
    const auto documents = TextExtractor::epubDocuments(folder.zip(
        "b.epub", {{"META-INF/container.xml", container("missing.opf")},
                   {"chapter2.xhtml", "two"},
                   {"chapter10.xhtml", "ten"},
                   {"style.css", "css"},
                   {"a/intro.HTM", "intro"}}));
    // The order is that of plain strings, so chapter10 precedes chapter2, unlike the numbered
    // slides. The ending .HTM counts in capitals too, and the style sheet is left out.
    EXPECT_EQ(documents, (std::vector<std::string>{"intro", "ten", "two"}));

    // A package path that climbs out of the book is no package: the fallback applies.
    const auto escaped = TextExtractor::epubDocuments(
        folder.zip("c.epub", {{"META-INF/container.xml", container("../content.opf")}, {"x.html", "x"}}));
    EXPECT_EQ(escaped, std::vector<std::string>{"x"});
}

TEST(Epub, StoredLinksAreNeverFollowed) {
    TempFolder folder;
    // The target really exists and holds words, so following the link would give a visible result
    // instead of failing by chance.
    const std::string secret = folder.write("secret.xhtml", "secret words");
    const std::string path = folder.path() + "/linked.epub";
    // Written with libarchive directly, because the folder's own helper makes regular files only.
    archive* a = archive_write_new();
    archive_write_set_format_zip(a);
    archive_write_open_filename(a, path.c_str());
    archive_entry* link = archive_entry_new();
    archive_entry_set_pathname(link, "chapter.xhtml");
    archive_entry_set_filetype(link, AE_IFLNK);
    archive_entry_set_perm(link, 0777);
    archive_entry_set_symlink(link, secret.c_str());
    archive_write_header(a, link);
    archive_entry_free(link);
    // Closing writes the zip's directory at the end of the file, so it has to happen before the
    // book is read.
    archive_write_close(a);
    archive_write_free(a);
    EXPECT_TRUE(TextExtractor::epubDocuments(path).empty());
    EXPECT_EQ(TextExtractor::extractDetailed(path).kind, Kind::noTextFound);
}

TEST(Epub, ExpandingArchiveIsTooLarge) {
    TempFolder folder;
    // 65 MiB of one letter deflates to a few hundred KiB and passes the per-member cap.
    const std::string bomb(65u << 20, 'a');
    const auto path = folder.zip("bomb.epub", {{"chapter.xhtml", bomb}});
    // The outcome must differ from noTextFound, so that a book refused for its size is not taken
    // for an empty one.
    EXPECT_EQ(TextExtractor::extractDetailed(path).kind, Kind::tooLarge);
}

}  // namespace
}  // namespace orvane
