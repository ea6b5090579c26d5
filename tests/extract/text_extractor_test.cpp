// GCC 12 reads members of <regex>'s own states as maybe uninitialized when the
// code is built for AddressSanitizer (scripts/sanitize), a known false alarm.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include "extract/text_extractor.h"

#include <gtest/gtest.h>
#include <plist/plist.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <random>
#include <regex>

#include "base/text.h"
#include "extract/fixtures.h"
#include "extract/readers.h"
#include "extract/web_link.h"
#include "unprivileged.h"

namespace orvane {
namespace {

using Kind = TextExtractor::Outcome::Kind;
using test::TempFolder;

// Builds a binary property list with a single URL entry. The string node belongs to the dictionary
// once it is set, so freeing the dictionary frees both.
std::string binaryWebloc(const char* url) {
    plist_t dict = plist_new_dict();
    plist_dict_set_item(dict, "URL", plist_new_string(url));
    char* bin = nullptr;
    uint32_t length = 0;
    plist_to_bin(dict, &bin, &length);
    // Binary property lists contain NUL bytes, so the length must be passed; building from the
    // pointer alone would stop at the first NUL.
    std::string out(bin, length);
    // The buffer was allocated by the library and is separate from the dictionary, so it needs its
    // own free after the copy.
    std::free(bin);
    plist_free(dict);
    return out;
}

// The address goes in without XML escaping, so callers must not pass one holding an ampersand or a
// less-than sign.
std::string xmlWebloc(const char* url) {
    return std::string(R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0"><dict><key>URL</key><string>)") +
           url + "</string></dict></plist>";
}

// A space stands in a run of its own, a tab stop is defined in the paragraph properties, and one
// piece of text is marked deleted. The space must survive, while the tab stop and the deleted text
// must give no output.
const char* kDocx = R"(<?xml version="1.0"?>
<w:document xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main"><w:body>
<w:p><w:r><w:t>Hello</w:t></w:r><w:r><w:t xml:space="preserve"> </w:t></w:r><w:r><w:t>World</w:t><w:tab/><w:t>tabbed</w:t><w:br/><w:t>next</w:t></w:r></w:p>
<w:p><w:pPr><w:tabs><w:tab w:val="left" w:pos="720"/></w:tabs></w:pPr><w:r><w:delText>gone</w:delText><w:t>Second</w:t></w:r></w:p>
</w:body></w:document>)";

// Holds an explicit run of two spaces, which must be kept, and three literal spaces after "three",
// which must collapse to one. The annotation has a paragraph of its own that must not reach the
// text.
const char* kOdt = R"(<?xml version="1.0"?>
<office:document-content xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0">
<office:body><office:text>
<text:h>Title</text:h>
<text:p>One<text:s text:c="2"/>two<text:tab/>three   <text:span>four</text:span><text:line-break/>five</text:p>
<text:p><office:annotation><text:p>note</text:p></office:annotation>Last</text:p>
</office:text></office:body></office:document-content>)";

// One row of the format table. The bytes are a std::string because several rows hold NULs; such
// literals need an explicit length, or they would end at the first NUL.
struct FileCase {
    const char* label;
    const char* name;
    std::string bytes;
    Kind kind;
    // It stays null in rows that expect no text. A row with Kind::text must set it, since the loop
    // compares against it without a null check.
    const char* text = nullptr;  // expected text for Kind::text
};

// The generator has a fixed seed and its sequence is set by the C++ standard, so the noise is the
// same on each run. The cast keeps the low byte of each number.
std::string noiseBytes(std::size_t count) {
    std::mt19937 random(11);
    std::string bytes(count, '\0');
    for (char& byte : bytes) byte = static_cast<char>(random());
    return bytes;
}

// Rows pair up to show what decides the outcome. The same Latin-1 bytes are text as latin.txt but
// unsupported under a name without an extension, and a .ts file is source code or a transport
// stream by its content. A recognised name without usable text gives noTextFound, while an unknown
// extension gives unsupportedType.
TEST(TextExtractor, ReadsEachFormatOrSaysWhyNot) {
    const std::vector<FileCase> cases = {
        {"UTF-8, extension in capitals", "Notes.TXT", "  Grüße aus Köln\n\n", Kind::text, "Grüße aus Köln"},
        {"UTF-16LE with BOM", "le.txt", "\xFF\xFE" + test::utf16(u"Hello w\u00F6rld \u20AC", true), Kind::text,
         "Hello wörld €"},
        {"UTF-16BE with BOM", "be.txt", "\xFE\xFF" + test::utf16(u"Big end", false), Kind::text, "Big end"},
        {"UTF-16LE by its zero bytes", "nobom.txt", test::utf16(u"plain caf\u00E9 text", true), Kind::text,
         "plain café text"},
        // Even-length 8-bit text would decode as UTF-16 if it were tried first.
        {"Latin-1", "latin.txt", "caf\xE9 cr\xE8me", Kind::text, "café crème"},
        {"Windows-1252 punctuation", "win.txt", "\x93quoted\x94 \x80 5", Kind::text, "“quoted” € 5"},
        {"Mac Roman letters", "mac.txt", "caf\x8E \x88 la", Kind::text, "café à la"},
        {"UTF-8 with BOM", "bom.md", "\xEF\xBB\xBF# Title", Kind::text, "# Title"},
        {"RTF with \\u escapes, code page and skipped groups", "letter.rtf",
         "{\\rtf1\\ansi\\ansicpg1252{\\fonttbl{\\f0 Arial;}}{\\*\\generator Writer;}\\f0 Caf\\'e9 \\u8364?5 "
         "and\\uc2\\u8212\\'97\\'97 done\\par\nNext\\tab line{\\info{\\title T}}}",
         Kind::text, "Café €5 and— done\nNext\tline"},
        {"RTF in Cyrillic code page", "ru.rtf", "{\\rtf1\\ansi\\ansicpg1251 \\'cf\\'f0\\'e8\\'e2\\'e5\\'f2}",
         Kind::text, "Привет"},
        {"RTF saved as .doc", "old.doc", "{\\rtf1 Plain {\\b bold} text}", Kind::text, "Plain bold text"},
        {"HTML with script and entities", "page.html",
         "<html><SCRIPT type=\"x\">var a='<p>';</script>b<p>Tom &amp; Jerry</p>&nbsp;x &amp;lt;</html>",
         Kind::text, "b Tom & Jerry  x &lt;"},
        {"SVG markup, never OCR", "label.svg", "<svg><text>Label</text><style>t{}</style></svg>", Kind::text,
         "Label"},
        {"binary webloc", "site.webloc", binaryWebloc("https://example.com/a?b=1"), Kind::text,
         "https://example.com/a?b=1"},
        {"XML webloc", "xml.webloc", xmlWebloc("http://example.org/"), Kind::text, "http://example.org/"},
        {"webloc to a file", "local.webloc", xmlWebloc("file:///etc/passwd"), Kind::noTextFound},
        {"internet shortcut", "link.url", "[InternetShortcut]\r\nURL= \thttps://example.org/x \r\n", Kind::text,
         "https://example.org/x"},
        {"internet shortcut to ftp", "ftp.url", "[InternetShortcut]\nURL=ftp://example.org/", Kind::noTextFound},
        {"source code by its type", "main.rs", "fn main() {}\n", Kind::text, "fn main() {}"},
        {"TypeScript", "app.ts", "let x = 1;", Kind::text, "let x = 1;"},
        {"transport stream", "clip.ts", std::string("G\0\x11\x10", 4) + std::string(200, '\xFF'),
         Kind::noTextFound},
        {"text-like name, binary bytes", "blob.py", std::string("import\0x", 8), Kind::noTextFound},
        {"unknown extension", "data.qqq", "hello", Kind::unsupportedType},
        // A name without an extension: its bytes decide.
        {"a Makefile", "Makefile", "all:\n\tcc main.c\n", Kind::text, "all:\n\tcc main.c"},
        {"a README", "README", "Read me first — then the rest.", Kind::text, "Read me first — then the rest."},
        {"a shell's settings", ".bashrc", "export PATH=~/bin:$PATH", Kind::text, "export PATH=~/bin:$PATH"},
        {"a file named --", "--", "dash dash", Kind::text, "dash dash"},
        {"no extension, a program", "tool", std::string("\x7F" "ELF\x02\x01\x01\0\0\0\0", 11) + std::string(40, 'x'),
         Kind::unsupportedType},
        {"no extension, NUL bytes", "blob", std::string("text\0more", 9), Kind::unsupportedType},
        {"no extension, not UTF-8", "latin", "caf\xE9 cr\xE8me", Kind::unsupportedType},
        {"damaged PDF", "paper.pdf", "%PDF-1.4", Kind::noTextFound},
        {"empty file", "empty.txt", "", Kind::noTextFound},
        {"only white space", "blank.txt", "  \n\t\n ", Kind::noTextFound},
        {"NUL characters removed", "nul.txt", std::string("a\0b\0c", 5), Kind::text, "abc"},
        {"only NULs", "nuls.log", std::string(4, '\0'), Kind::noTextFound},
        {"a log with a run of NULs where it was cut", "cut.log", "first\n" + std::string(300, '\0') + "second",
         Kind::text, "first\nsecond"},
        // Data under a text name is read as what it is, or not read as text.
        {"PDF under a text name", "paper.md", test::textPDF({{"Quarterly figures"}}), Kind::text, "Quarterly figures"},
        {"random data under a text name", "noise.txt", noiseBytes(20000), Kind::noTextFound},
        {"random data under a markup name", "noise.html", noiseBytes(3000), Kind::noTextFound},
        {"a program under a log name", "core.log", "\x7F" "ELF\x02\x01\x01" + std::string(40, 'x'), Kind::noTextFound},
        {"an archive under a CSV name", "table.csv", "PK\x03\x04 a,b,c", Kind::noTextFound},
        {"text that only mentions a box", "boxes.txt", "The ftyp box comes first.", Kind::text,
         "The ftyp box comes first."},
        {"OLE header but no Word document", "broken.doc", std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) +
                                                              std::string(600, 'x'),
         Kind::noTextFound},
        {"damaged ZIP as .docx", "broken.docx", "PK\x03\x04garbage", Kind::noTextFound},
    };
    TempFolder folder;
    for (const FileCase& c : cases) {
        // The label names the failing row, and the EXPECT checks let the remaining rows run after
        // a failure.
        SCOPED_TRACE(c.label);
        const auto outcome = TextExtractor::extractDetailed(folder.write(c.name, c.bytes));
        EXPECT_EQ(outcome.kind, c.kind);
        if (c.kind == Kind::text) {
            EXPECT_EQ(outcome.text, c.text);
            EXPECT_FALSE(outcome.truncated);
            // Text that was read in full carries no skip reason; one is present when the text was
            // cut, as the large file test shows.
            EXPECT_FALSE(outcome.skipReason().has_value());
        }
    }
}

TEST(TextExtractor, ReadsWordProcessingContainers) {
    TempFolder folder;
    const auto docx = folder.zip("report.docx", {{"[Content_Types].xml", "<Types/>"}, {"word/document.xml", kDocx}});
    const auto odt = folder.zip("essay.odt", {{"mimetype", "application/vnd.oasis.opendocument.text"},
                                              {"content.xml", kOdt}});
    const auto docxOutcome = TextExtractor::extractDetailed(docx);
    ASSERT_EQ(docxOutcome.kind, Kind::text);
    // Line breaks and paragraph ends both become one newline, and the white space between the XML
    // elements leaves no trace.
    EXPECT_EQ(docxOutcome.text, "Hello World\ttabbed\nnext\nSecond");
    const auto odtOutcome = TextExtractor::extractDetailed(odt);
    ASSERT_EQ(odtOutcome.kind, Kind::text);
    // The heading and each paragraph end a line, and the line break inside the first paragraph
    // does the same, so "five" stands on its own line.
    EXPECT_EQ(odtOutcome.text, "Title\nOne  two\tthree four\nfive\nLast");
    // Templates are the same packages under their own names.
    for (const char* name : {"letter.ott", "budget.ots", "talk.otp", "poster.otg"}) {
        // These packages have no mimetype member, so the name and content.xml must be enough to
        // have them read.
        const auto outcome = TextExtractor::extractDetailed(folder.zip(name, {{"content.xml", kOdt}}));
        ASSERT_EQ(outcome.kind, Kind::text) << name;
        EXPECT_NE(outcome.text.find("Last"), std::string::npos) << name << ": " << outcome.text;
    }

    // An RTFD bundle is a folder holding TXT.rtf.
    folder.write("Memo.rtfd/TXT.rtf", "{\\rtf1 Bundled text\\par}");
    // The bundle's folder is passed, not the file inside it. A folder with a plain text name, in
    // the next test, gives no text.
    const auto rtfd = TextExtractor::extractDetailed(folder.path() + "/Memo.rtfd");
    ASSERT_EQ(rtfd.kind, Kind::text);
    EXPECT_EQ(rtfd.text, "Bundled text");
}

TEST(TextExtractor, SpecialFilesAreNeverOpenedForReading) {
    TempFolder folder;
    const std::string fifo = folder.path() + "/pipe.txt";
    // If the extractor opened the pipe and waited, this test would hang instead of failing, as
    // nothing ever writes to it.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Reading a FIFO would block until a writer came; it holds no text.
    EXPECT_EQ(TextExtractor::extractDetailed(fifo).kind, Kind::noTextFound);
    std::filesystem::create_directory(folder.path() + "/folder.txt");
    EXPECT_EQ(TextExtractor::extractDetailed(folder.path() + "/folder.txt").kind, Kind::noTextFound);
    // A missing file gives the same kind as one that may not be read, so callers cannot tell the
    // two apart by the kind alone.
    EXPECT_EQ(TextExtractor::extractDetailed(folder.path() + "/missing.txt").kind, Kind::permissionDenied);
}

TEST(TextExtractor, WholeFileWatchSeesTheFirstWholeReadOfItsFileOnly) {
    TempFolder folder;
    const std::string bytes = "Caf\xC3\xA9 notes\n";
    const auto path = folder.write("note.txt", bytes);
    const auto other = folder.write("other.txt", "other text");
    std::vector<std::string> seen;
    {
        // The callback copies the view into a string, so the checks after the scope do not depend
        // on the reader's buffer. The vector is declared outside the scope and outlives the watch
        // that refers to it.
        TextExtractor::WholeFileWatch watch(path, [&](std::string_view read) { seen.emplace_back(read); });
        EXPECT_EQ(TextExtractor::extractDetailed(other).kind, Kind::text);
        // Reading a different file while the watch is active must not reach the callback.
        EXPECT_TRUE(seen.empty());
        // Sniffed and then read: seen once, as it is on disk.
        EXPECT_EQ(TextExtractor::extractDetailed(path).text, "Caf\xC3\xA9 notes");
    }
    // The callback gets the raw bytes with the final newline, although the extracted text above
    // has it trimmed. A second entry would mean that sniffing was reported as well.
    EXPECT_EQ(seen, std::vector<std::string>{bytes});
    // Without a watch nothing is called.
    EXPECT_EQ(TextExtractor::extractDetailed(path).kind, Kind::text);
    // The watch ended with its scope, so another read of the same path adds nothing.
    EXPECT_EQ(seen.size(), 1u);
}

TEST(TextExtractor, ReadsThroughAHeldFileStartAtItsBeginning) {
    TempFolder folder;
    const auto path = folder.write("held.txt", "0123456789");
    const auto other = folder.write("other.txt", "abc");
    // While this object lives, reads of the path can use its descriptor, whose file position would
    // be shared between them.
    const TextExtractor::detail::OpenFile held(path);
    ASSERT_TRUE(held.readable());
    EXPECT_GE(TextExtractor::detail::OpenFile::descriptorFor(path), 0);
    // A path that is not held has no descriptor to share, and −1 says so.
    EXPECT_EQ(TextExtractor::detail::OpenFile::descriptorFor(other), -1);
    const auto head = TextExtractor::detail::readFilePrefix(path, 4);
    // The earlier read took four bytes. If this one went on from there it would return "456789",
    // so each read has to start at offset zero.
    const auto whole = TextExtractor::detail::readFilePrefix(path, 100);
    ASSERT_TRUE(head && whole);
    EXPECT_EQ(head->data, "0123");
    // The flag tells whether the file went on past the limit: ten bytes against 4 are cut, ten
    // against 100 are not.
    EXPECT_TRUE(head->cut);
    EXPECT_EQ(whole->data, "0123456789");
    EXPECT_FALSE(whole->cut);
    // Holding one file does not get in the way of reading another by its path.
    EXPECT_EQ(TextExtractor::detail::readFilePrefix(other, 100)->data, "abc");
    EXPECT_FALSE(TextExtractor::detail::OpenFile(folder.path() + "/missing.txt").readable());
}

TEST(TextExtractor, UnreadableFileIsPermissionDenied) {
    // Root can read a file whatever its mode bits say, so the check means something just for an
    // ordinary user. The folder is made inside the callback so that it is created under the same
    // rights.
    runUnprivileged([] {
        TempFolder folder;
        const auto path = folder.write("secret.txt", "hidden");
        ::chmod(path.c_str(), 0);
        EXPECT_EQ(TextExtractor::extractDetailed(path).kind, Kind::permissionDenied);
    });
}

TEST(TextExtractor, RichTextAboveItsCapIsTooLarge) {
    TempFolder folder;
    const auto path = folder.write("huge.rtf", "{\\rtf1 x}");
    // The size is 150 MiB plus one byte, as 150 × 1,048,576 = 157,286,400. The RTF at the start is
    // complete, so size alone must cause the refusal.
    std::filesystem::resize_file(path, 157'286'401);  // sparse: nothing is written
    const auto outcome = TextExtractor::extractDetailed(path);
    EXPECT_EQ(outcome.kind, Kind::tooLarge);
    EXPECT_EQ(outcome.skipReason(), "tooLarge");
}

TEST(TextExtractor, LargePlainTextIsReadUpToItsByteLimitAndCut) {
    // This is 48 MiB, and the file is made one MiB longer so that the reader has to cut it.
    constexpr std::size_t kLimit = 50'331'648;
    TempFolder folder;
    // 49 MiB of ASCII with a three-byte character starting two bytes before the limit.
    std::string bytes(kLimit - 2, 'a');
    // Puts a newline at every eightieth byte, so the file has ordinary lines.
    for (std::size_t i = 79; i < bytes.size(); i += 80) bytes[i] = '\n';
    // The character takes bytes kLimit − 2, kLimit − 1 and kLimit. The first two are within the
    // limit and the third is past it, so a cut by bytes alone would leave an ill-formed ending.
    bytes += "\xE2\x82\xAC";
    bytes.resize(49u << 20, 'b');
    const auto path = folder.write("big.txt", bytes);

    bool seen = false;
    std::optional<std::string> plain;
    {
        // Not read whole: nothing to watch.
        TextExtractor::WholeFileWatch watch(path, [&](std::string_view) { seen = true; });
        plain = TextExtractor::plainText(path);
    }
    // The callback is for whole reads. A file that is cut at the limit must not be passed off as
    // complete.
    EXPECT_FALSE(seen);
    ASSERT_TRUE(plain.has_value());
    EXPECT_EQ(plain->size(), kLimit - 2);  // the cut character's two bytes are dropped

    const auto outcome = TextExtractor::extractDetailed(path);
    ASSERT_EQ(outcome.kind, Kind::text);
    EXPECT_TRUE(outcome.truncated);
    EXPECT_EQ(outcome.skipReason(), "truncated");
    // The kept text is ASCII with bare newlines, so bytes and characters agree. With the cap at
    // 2,000,000, as in the next test, the last kept index is 1,999,999 = 79 + 80 × 24,999, a
    // newline, so the cut text is not trimmed at its end.
    EXPECT_EQ(outcome.text.size(), TextExtractor::kMaxTextCharacters);
}

TEST(TextExtractor, CharacterCapAndTruncationBoundaries) {
    struct Case {
        std::size_t characters;
        bool truncated;
        std::size_t kept;
    };
    TempFolder folder;
    // "é" as e + combining acute is one character of three bytes.
    const std::string accented = "e\xCC\x81";
    // Reaching the cap counts as truncated: a text of exactly 2,000,000 characters is kept in full
    // and still flagged. One character fewer is not flagged, and one more loses its last
    // character.
    for (const Case c : {Case{1'999'999, false, 1'999'999}, Case{2'000'000, true, 2'000'000},
                         Case{2'000'001, true, 2'000'000}}) {
        SCOPED_TRACE(c.characters);
        std::string text;
        text.reserve(c.characters + 4);
        text.append(c.characters - 1, 'x');
        // The accented letter comes last, so it lies right at the cap. A count by code points
        // would take it for two characters and a count by bytes for three.
        text += accented;
        const auto outcome = TextExtractor::extractDetailed(folder.write("t.txt", text));
        ASSERT_EQ(outcome.kind, Kind::text);
        EXPECT_EQ(outcome.truncated, c.truncated);
        // The size in bytes would not do here: 2,000,000 characters with the accent at the end
        // take 2,000,002 bytes.
        EXPECT_EQ(graphemeCount(outcome.text), c.kept);
    }
}

// The character walk steps over ASCII words and plain code points by itself and
// hands only the stretches around marks, joiners and the like to the full
// segmentation rules; it must agree with those rules at every index, wherever
// the hard stretch falls relative to an eight-byte word.
TEST(TextExtractor, CharacterWalkAgreesWithFullSegmentation) {
    const char* fragments[] = {
        "e\xCC\x81",                                  // e + combining acute
        "\xC3\xA9\xCC\x81\xCC\xA7",                   // precomposed é with two more marks
        "\r\n", "\r\r\n\n", "\r\xCC\x81", "\n\xCC\x81",  // CR LF, and marks after line breaks
        "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7",  // family: ZWJ sequence
        "a\xE2\x80\x8D\xF0\x9F\x98\x80",              // ZWJ after a letter, then an emoji
        "\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD",           // thumbs up + skin tone
        "\xF0\x9F\x87\xAB\xF0\x9F\x87\xB7\xF0\x9F\x87\xA9",  // three regional indicators
        "\xE1\x84\x80\xE1\x85\xA1\xE1\x86\xA8\xEA\xB0\x80",  // Hangul jamo L V T, then a syllable
        "\xE0\xA4\x95\xE0\xA5\x8D\xE0\xA4\xB7\xE0\xA4\xBF",  // Devanagari conjunct with a vowel sign
        "\xD8\x80" "12",                              // an Arabic number sign prepended to digits
        "\xE0\xB5\x8E\xE0\xB4\x95",                   // a Malayalam prepended letter
        "\xC3", "\xE2\x82", "\x80\x80", "\xED\xA0\x80", "\xC3\xCC\x81",  // ill-formed UTF-8
        "\xE4\xB8\xAD\xE6\x96\x87",                   // CJK, plain but not ASCII
        "\xEF\xBB\xBF\xE2\x80\x8B\xC2\x85",           // BOM, zero-width space, NEL: controls
    };
    std::vector<std::string> texts;
    for (const char* f : fragments) {
        // Ten paddings move the fragment through all eight offsets within an eight-byte word, and
        // on into the next one.
        for (std::size_t pad = 0; pad <= 9; ++pad) {
            // The ten letters between the two copies let the walk return to its quick steps before
            // it meets the fragment again.
            texts.push_back(std::string(pad, 'x') + f + "abcdefghij" + f);
            // With no gap, characters can form across the seam. Three regional indicators make a
            // pair and a single one, but six in a row make three pairs, so the seam must not
            // restart the count.
            texts.push_back(std::string(pad, 'x') + f + f);
        }
    }
    for (const char* a : fragments) {
        // Tries each ordered pair of fragments. The seven digits between them are one byte short
        // of a word, so a full ASCII word cannot fit in the gap.
        for (const char* b : fragments) texts.push_back(std::string(a) + "0123456" + b + "z" + a);
    }
    for (const std::string& text : texts) {
        const std::size_t characters = graphemeCount(text);
        // The bound is inclusive, because an index equal to the count is valid and stands for the
        // end of the text.
        for (std::size_t k = 0; k <= characters; ++k) {
            ASSERT_EQ(TextExtractor::detail::characterOffset(text, k), graphemeOffset(text, k))
                << "index " << k << " of " << testing::PrintToString(text);
        }
        // One index past the end must give nothing, not the end of the text again.
        ASSERT_EQ(TextExtractor::detail::characterOffset(text, characters + 1), std::nullopt)
            << testing::PrintToString(text);
    }
}

// The markup patterns applied one after another, as regular expressions: script
// blocks, then style blocks, then tags. Entities are left to stripHTML itself.
std::string blocksAndTagsByPatterns(const std::string& markup) {
    // Matching ignores case for the block patterns; the tag pattern has no letters and does not
    // need it.
    const auto icase = std::regex::ECMAScript | std::regex::icase;
    // The lazy repeat stops at the first closing tag. [\s\S] is used because a dot does not match
    // line breaks in this syntax.
    std::string text = std::regex_replace(markup, std::regex(R"(<script[^>]*>[\s\S]*?</script>)", icase), " ");
    text = std::regex_replace(text, std::regex(R"(<style[^>]*>[\s\S]*?</style>)", icase), " ");
    // At least one character is needed between the brackets, so an empty pair stays in the text.
    return std::regex_replace(text, std::regex("<[^>]+>"), " ");
}

// Script and style blocks are found in one scan of the markup; nested, crossed and
// unclosed blocks must still come out as the patterns applied in turn give them.
TEST(TextExtractor, StripHTMLMatchesItsPatternsAppliedInTurn) {
    // In the first entry the script goes first, along with the </style> inside it. The style block
    // then runs to the second </style>, and a space and "w" remain. A scan that closed the style
    // at the first </style> would let "y" and "z" through. No entry has a document type, since the
    // patterns do not treat those specially.
    std::vector<std::string> markups = {
        "<style>a<script>x</style>y</script>z</style>w",
        "<script>a<style>b</script>c</style>d",
        "<style <script>></script>x>y</style>z",
        "<a title='<script>'>t</a></script>u",
        "<script>1</script><script>2",
        "<style>never closed <script>s</script> tail",
        "<STYLE>x</style ><style>y</STYLE>",
        "<scripts>x</script>",
        "&amp;lt;<p>&nbsp;</p>&",
    };
    // Some tokens are halves of a tag, such as "<scr" and "ipt>", so tags can also arise where two
    // tokens meet.
    const char* tokens[] = {"<script>", "<SCRIPT a=1>", "</script>", "</Script>", "<style>", "<style x>",
                            "</STYLE>", "</style>", "<p>", "</p>", "<", ">", "<>", "x", " ", "&amp;", "<scr",
                            "ipt>", "</sty", "le>", "\n"};
    // The fixed seed gives the same 3000 markups on each run, so a failure can be repeated.
    std::mt19937 random(7);
    for (int k = 0; k < 3000; ++k) {
        std::string markup;
        // The length runs from 0 to 13 tokens, so empty markup is tried too.
        const int length = static_cast<int>(random() % 14);
        for (int t = 0; t < length; ++t) markup += tokens[random() % std::size(tokens)];
        markups.push_back(markup);
    }
    for (const std::string& markup : markups) {
        // The patterns leave entities alone, so their result goes through stripHTML as well. Both
        // sides then have entities decoded once and can be compared directly.
        ASSERT_EQ(TextExtractor::stripHTML(markup), TextExtractor::stripHTML(blocksAndTagsByPatterns(markup)))
            << markup;
    }
}

TEST(TextExtractor, ExtensionSetsAndTypes) {
    // The exact count makes a change to the set show up here, so adding or removing an extension
    // means updating this number.
    EXPECT_EQ(TextExtractor::supportedExtensions().size(), 114u);  // the four OpenDocument templates among them
    EXPECT_EQ(TextExtractor::imageExtensions().size(), 67u);
    // Web links are read by extractDetailed, as the format table shows, but their extension is not
    // part of this set.
    EXPECT_FALSE(TextExtractor::supportedExtensions().contains("webloc"));
    EXPECT_TRUE(DocumentReaders::isTextLike("py"));
    // The extension is matched without regard to case.
    EXPECT_TRUE(DocumentReaders::isTextLike("CPP"));
    EXPECT_FALSE(DocumentReaders::isTextLike(""));
    EXPECT_FALSE(DocumentReaders::isTextLike("qqq"));
}

TEST(TextExtractor, StripHTMLFollowsItsPatterns) {
    struct Case {
        const char* markup;
        const char* text;
    };
    // In "1 < 2 and <> stays" the first bracket opens a tag that runs to the next ">", swallowing
    // "2 and <"; its space joins the two around it to make three. In "a <> b < c" nothing matches:
    // one pair is empty and the last bracket has no end. An unclosed document type falls back to
    // ending at its first ">".
    for (const Case c : {
             Case{"<SCRIPT src=x>alert(1)</script>b", " b"},
             Case{"<p>Tom &amp; Jerry</p>", " Tom & Jerry "},
             Case{"a&nbsp;b", "a b"},
             Case{"<style>p{}</style><style>q{}</STYLE>z", "  z"},
             Case{"<script>never closed <b>x</b>", " never closed  x "},
             Case{"1 < 2 and <> stays", "1   stays"},
             Case{"a <> b < c", "a <> b < c"},
             Case{"&quot;&#39;&lt;&gt;&copy;", "\"'<>&copy;"},
             Case{"\n  spaced  \n", "\n  spaced  \n"},
             // A document type's internal subset holds ">" of its own.
             Case{"<!DOCTYPE svg [ <!ENTITY logo \"x\"> <!ENTITY b \"y\"> ]><svg>Kite</svg>", "  Kite "},
             Case{"<!doctype html><p>Kite</p>", "  Kite "},
             Case{"<!DOCTYPE x [ <!ENTITY a \"b\"> never closed", "  never closed"},
         }) {
        EXPECT_EQ(TextExtractor::stripHTML(c.markup), c.text) << c.markup;
    }
    // The trailing trim also removes a no-break space, while the leading spaces stay.
    EXPECT_EQ(TextExtractor::trimmedTrailing("  a \t\n\u00A0"), "  a");
}

TEST(WebLink, AcceptsOnlyWebTargets) {
    TempFolder folder;
    // The header is added to some rows and left out of others that are still accepted, so a
    // shortcut does not need it.
    const char* header = "[InternetShortcut]";
    struct Case {
        const char* name;
        std::string bytes;
        std::optional<std::string> target;
    };
    // The key is right but its value is a number, which must give no target instead of being
    // turned into text.
    const std::string numberValue = R"(<?xml version="1.0"?><plist version="1.0"><dict><key>URL</key><integer>42</integer></dict></plist>)";
    // A usable address stands in an array at the top level, where there is no URL key to find it
    // by.
    const std::string topArray = R"(<?xml version="1.0"?><plist version="1.0"><array><string>https://example.com/</string></array></plist>)";
    // The key must be in capitals at the start of its line, while the scheme may have any case and
    // is returned as written. The first URL line decides, so a bad one is not made up for by a
    // good one after it. The oversized row has a good first line and 71,680 bytes of filler, so
    // its size alone rules it out.
    const std::vector<Case> cases{
        {"xml.webloc", xmlWebloc("https://example.com/x"), "https://example.com/x"},
        {"binary.webloc", binaryWebloc("http://example.org/"), "http://example.org/"},
        {"number.webloc", numberValue, std::nullopt},
        {"array.webloc", topArray, std::nullopt},
        {"notplist.webloc", "not a plist", std::nullopt},
        {"lf.url", std::string(header) + "\nURL=http://example.net/a\n", "http://example.net/a"},
        {"cr.url", std::string(header) + "\rURL=http://example.net/a\r", "http://example.net/a"},
        {"nel.url", std::string(header) + "\u0085URL=http://example.net/a\u2028", "http://example.net/a"},
        {"padded.url", "URL=\t  https://example.net/b \t\n", "https://example.net/b"},
        {"leading-space.url", std::string(header) + "\n URL=https://example.net/\n", std::nullopt},
        {"lower-key.url", std::string(header) + "\nurl=https://example.net/\n", std::nullopt},
        {"ftp.url", "URL=ftp://example.net/pub\n", std::nullopt},
        {"capitals.url", "URL=HTTPS://Example.com/", "HTTPS://Example.com/"},
        {"space-inside.url", "URL=https://exa mple.com/", std::nullopt},
        {"script.url", "URL=javascript:alert(1)", std::nullopt},
        {"mailto.url", "URL=mailto:someone@example.com", std::nullopt},
        {"file.url", "URL=file:///etc/passwd", std::nullopt},
        {"no-scheme.url", "URL=example.com", std::nullopt},
        {"first-bad-wins.url", "URL=not a url\nURL=https://example.com/\n", std::nullopt},
        {"other.txt", "URL=https://example.com/", std::nullopt},
        {"oversized.url", "URL=https://example.com/\n" + std::string(70 * 1024, '#'), std::nullopt},
    };
    // The file name matters as well as the bytes: a good URL line under a .txt name gives no
    // target.
    for (const Case& c : cases) EXPECT_EQ(WebLink::target(folder.write(c.name, c.bytes)), c.target) << c.name;
}

}  // namespace
}  // namespace orvane
