#pragma once
// The small Markdown dialect of answers and Markdown previews.
//
// The block parser is line-based and tolerant: it accepts any text, never fails,
// and gives a sensible result for text that is still arriving (an answer being
// streamed), in particular for a code fence whose closing line has not come yet.
// It keeps no state between calls, so a streamed answer is simply parsed again
// whenever it grows. Every function is pure and may run on any thread.

#include <iosfwd>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orvane::MarkdownBlocks {

// One block of the flat block list, in reading order.
struct Block {
    enum class Kind { paragraph, heading, bullets, numbered, code };

    Kind kind = Kind::paragraph;
    // paragraph: its lines joined by line feeds, kept unchanged (indentation too);
    // heading: the trimmed heading text (its level is not kept);
    // code: the lines of one fenced block joined by line feeds.
    std::string text;
    // bullets and numbered: one trimmed text per item (source numbers are not kept).
    std::vector<std::string> items;

    static Block paragraph(std::string text) { return {Kind::paragraph, std::move(text), {}}; }
    static Block heading(std::string text) { return {Kind::heading, std::move(text), {}}; }
    static Block bullets(std::vector<std::string> items) { return {Kind::bullets, {}, std::move(items)}; }
    static Block numbered(std::vector<std::string> items) { return {Kind::numbered, {}, std::move(items)}; }
    static Block code(std::string text) { return {Kind::code, std::move(text), {}}; }

    friend bool operator==(const Block&, const Block&) = default;
};

// The inline presentation of one run of rendered text.
struct Intent {
    bool emphasized = false;
    bool stronglyEmphasized = false;
    bool code = false;
    bool strikethrough = false;

    friend bool operator==(const Intent&, const Intent&) = default;
};

// A stretch of rendered text with one presentation; `link` is the destination of
// the link the run belongs to, empty outside links.
struct Run {
    std::string text;
    Intent intent;
    std::string link;

    friend bool operator==(const Run&, const Run&) = default;
};

// Rendered inline text: its runs in order, markup characters gone.
using AttributedText = std::vector<Run>;

// The text cut into blocks. The empty text, or one of blank lines only, gives none.
std::vector<Block> parse(std::string_view text);

// The inline markup of one block's text applied: emphasis, strong emphasis, code
// spans, strike-through, links and autolinks, backslash escapes and character
// references. Whitespace (line feeds, runs of spaces) stays exactly as written, and
// unmatched markup stays as literal characters. Text too large to parse comes
// back as `stripped(text)` without attributes.
AttributedText inlineText(std::string_view text);

// The characters of rendered text, without attributes.
std::string characters(const AttributedText& text);

// The text with inline markup characters removed: every "**", "__" and backtick,
// and the stars or underscores of a single emphasis that touch no word character
// on the outside ("at 5*" keeps its star, "snake_case" its underscore).
std::string stripped(std::string_view text);

// The whole text as plain text: headings and paragraphs stripped, bullet items as
// "• item", numbered items numbered from 1, code unchanged; blocks are separated
// by an empty line.
std::string plainText(std::string_view text);

// Runs the built-in checks of the dialect; one description per failing check,
// empty when all pass.
std::vector<std::string> selfCheck();

// Readable forms used in failure descriptions and test output.
std::string describe(const std::vector<Block>& blocks);
std::string describe(const AttributedText& text);
void PrintTo(const Block& block, std::ostream* out);
void PrintTo(const Run& run, std::ostream* out);

}  // namespace orvane::MarkdownBlocks
