/*
 * Turns Markdown text into blocks, styled runs or plain text. parse walks the lines once with at
 * most one open block and leaves inline markup in the block text untouched; inlineText hands such
 * a text to InlineParser, which scans it into a list of nodes and then marks emphasis on them by
 * index. stripped is a simpler route that deletes markers by pattern, and plainText combines parse
 * with it. Text becomes valid UTF-8 before the inline scan or the stripping. The describe
 * functions render results for messages, such as those of selfCheck, which runs fixed samples
 * through the public functions.
 */
#include "extract/markdown_blocks.h"

#include "base/text.h"

#include <unicode/regex.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <memory>
#include <optional>
#include <ostream>

namespace orvane::MarkdownBlocks {
namespace {

constexpr std::string_view kFence = "```";

// Inline parsing is close to linear, but a block beyond this size is almost
// certainly not prose meant for reading; it is shown stripped instead.
constexpr std::size_t kMaxInlineBytes = std::size_t{1} << 20;
// Nesting of parentheses inside a link destination; deeper ones are not a link.
constexpr int kMaxLinkParenDepth = 32;
// Code points are at most this many bytes in UTF-8.
constexpr std::size_t kMaxUTF8Bytes = 4;

// The code point starting at byte `i` (negative when the bytes are ill-formed);
// `i` moves past it.
UChar32 nextCodePoint(std::string_view s, std::size_t& i) {
    // U8_NEXT reads a byte before it tests the length, so `i` must be below the size of `s`;
    // callers check for the end first. On ill-formed bytes it still moves forward, which keeps
    // loops over the text going.
    const auto* bytes = reinterpret_cast<const uint8_t*>(s.data());
    int32_t at = static_cast<int32_t>(i);
    const auto length = static_cast<int32_t>(s.size());
    UChar32 c = 0;
    U8_NEXT(bytes, at, length, c);
    i = static_cast<std::size_t>(at);
    return c;
}

// The code point that ends just before byte `i`, negative when ill-formed. `i` must be above zero,
// since there is nothing to step back over at the start; delimiterRun handles that edge itself.
UChar32 codePointBefore(std::string_view s, std::size_t i) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(s.data());
    auto at = static_cast<int32_t>(i);
    UChar32 c = 0;
    U8_PREV(bytes, 0, at, c);
    return c;
}

void appendCodePoint(std::string& out, UChar32 c) {
    // The append macro below checks nothing, so zero, surrogates and values past the Unicode range
    // are replaced first. "&#0;" therefore yields U+FFFD, three bytes long, and the output stays
    // valid UTF-8.
    if (c <= 0 || c > 0x10FFFF || U_IS_SURROGATE(c)) c = 0xFFFD;
    std::array<uint8_t, kMaxUTF8Bytes> buffer{};
    int32_t length = 0;
    U8_APPEND_UNSAFE(buffer.data(), length, c);
    out.append(reinterpret_cast<const char*>(buffer.data()), static_cast<std::size_t>(length));
}

// ---- line classifiers (each takes a line already trimmed of spaces and tabs) ----

constexpr std::size_t kMaxHeadingLevel = 6;
// Counted in code points, not bytes, so a digit of another script that takes several bytes still
// counts once.
constexpr int kMaxItemNumberDigits = 3;

// The title after one to six "#" and a space; the level itself is not kept. "#hashtag" fails for
// want of the space, and so does a line made of "#" alone, where the search finds no other
// character and the level is capped at the line's length.
std::optional<std::string> headingText(std::string_view line) {
    if (!line.starts_with('#')) return std::nullopt;
    const std::size_t level = std::min(line.find_first_not_of('#'), line.size());
    if (level > kMaxHeadingLevel) return std::nullopt;
    const std::string_view rest = line.substr(level);
    if (!rest.starts_with(' ')) return std::nullopt;
    const std::string_view title = trimmedSpacesAndTabs(rest);
    if (title.empty()) return std::nullopt;
    return std::string(title);
}

// The text after a bullet marker. The space is part of the marker, so "**bold**" and "---" are not
// items. A lone "-" is not one either, because trimming has already removed any space after it.
std::optional<std::string> bulletText(std::string_view line) {
    for (std::string_view marker : {"- ", "* ", "• ", "+ "}) {
        if (!line.starts_with(marker)) continue;
        const std::string_view item = trimmedSpacesAndTabs(line.substr(marker.size()));
        if (item.empty()) return std::nullopt;
        return std::string(item);
    }
    return std::nullopt;
}

std::optional<std::string> numberedText(std::string_view line) {
    std::size_t i = 0;
    int digits = 0;
    // The bound lets the loop count one digit too many, which is how an overlong number is
    // noticed: "1234. x" reaches four and is refused, where stopping at three would leave a count
    // that looks valid.
    while (i < line.size() && digits <= kMaxItemNumberDigits) {
        std::size_t next = i;
        const UChar32 c = nextCodePoint(line, next);
        // Anything with a Unicode numeric type counts, so numbers in other scripts can start an
        // item too. The value is dropped; plainText numbers the items afresh.
        if (c < 0 || u_getIntPropertyValue(c, UCHAR_NUMERIC_TYPE) == U_NT_NONE) break;
        i = next;
        ++digits;
    }
    if (digits == 0 || digits > kMaxItemNumberDigits) return std::nullopt;
    const std::string_view rest = line.substr(i);
    // The space after the dot or bracket is what keeps "3.5 percent" a paragraph: after the "3"
    // comes ".5", not ". ".
    if (rest.size() < 2 || (rest[0] != '.' && rest[0] != ')') || rest[1] != ' ') return std::nullopt;
    const std::string_view item = trimmedSpacesAndTabs(rest.substr(2));
    if (item.empty()) return std::nullopt;
    return std::string(item);
}

// Takes the line before trimming, since the indentation is what marks it as the continuation of a
// list item. An empty line or an ill-formed first byte counts as not indented.
bool startsWithWhitespace(std::string_view raw) {
    std::size_t i = 0;
    const UChar32 c = raw.empty() ? -1 : nextCodePoint(raw, i);
    return c >= 0 && u_isUWhiteSpace(c);
}

// ---- inline parsing ----

bool isAsciiPunctuation(char c) {
    return (c >= '!' && c <= '/') || (c >= ':' && c <= '@') || (c >= '[' && c <= '`') ||
           (c >= '{' && c <= '~');
}

// Whitespace and punctuation decide whether a run of stars, underscores or tildes
// may open or close emphasis; the text's edges count as whitespace.
bool isInlineWhitespace(UChar32 c) {
    return c < 0 || c == '\t' || c == '\n' || c == '\f' || c == '\r' ||
           u_charType(c) == U_SPACE_SEPARATOR;
}

// Symbols such as "$" or "€" count as punctuation here, along with the true punctuation classes.
// The negative value that stands for a text edge does not.
bool isInlinePunctuation(UChar32 c) {
    return c >= 0 && (U_GET_GC_MASK(c) & (U_GC_P_MASK | U_GC_S_MASK)) != 0;
}

struct NamedEntity {
    std::string_view name;
    UChar32 codePoint;
};

// The character references people and models actually write; others stay literal.
constexpr std::array<NamedEntity, 24> kNamedEntities{{
    {"amp", '&'},        {"lt", '<'},          {"gt", '>'},          {"quot", '"'},
    {"apos", '\''},      {"nbsp", 0x00A0},     {"copy", 0x00A9},     {"reg", 0x00AE},
    {"trade", 0x2122},   {"hellip", 0x2026},   {"mdash", 0x2014},    {"ndash", 0x2013},
    {"lsquo", 0x2018},   {"rsquo", 0x2019},    {"ldquo", 0x201C},    {"rdquo", 0x201D},
    {"euro", 0x20AC},    {"times", 0x00D7},    {"divide", 0x00F7},   {"deg", 0x00B0},
    {"middot", 0x00B7},  {"bull", 0x2022},     {"laquo", 0x00AB},    {"raquo", 0x00BB},
}};

constexpr std::size_t kMaxEntityNameLength = 8;
constexpr std::size_t kMaxDecimalReferenceDigits = 7;
constexpr std::size_t kMaxHexReferenceDigits = 6;
constexpr std::size_t kMaxSchemeLength = 32;
// The longest reference between "&" and ";" worth looking for ("#x10FFFF").
constexpr std::size_t kMaxReferenceLength = std::max(kMaxEntityNameLength, kMaxDecimalReferenceDigits + 2);

// One pass over a block's text that builds a flat list of nodes, then resolves
// emphasis with a delimiter stack (the usual Markdown rules: flanking runs, the
// rule of three, strong before emphasis). Links set an attribute on the nodes
// between their brackets. Nothing here can fail: markup without a partner stays
// as literal characters.
class InlineParser {
public:
    // Keeps a view, not a copy, so the string passed in must outlive the parser. A parser serves
    // one run, because run moves the text out of its nodes.
    explicit InlineParser(std::string_view text) : text_(text) {}

    AttributedText run() {
        std::size_t i = 0;
        while (i < text_.size()) i = step(i);
        // Links have already settled the delimiters between their brackets, so this last pass
        // pairs what is left, from the bottom of the stack.
        processEmphasis(0);
        AttributedText out;
        for (Node& node : nodes_) {
            // Used-up delimiters and the opening brackets of finished links are left as empty
            // nodes. Skipping them lets the neighbours on either side merge when intent and link
            // agree, so that a reader of the result sees one run and not its pieces.
            if (node.text.empty()) continue;
            if (!out.empty() && out.back().intent == node.intent && out.back().link == node.link) {
                out.back().text += node.text;
            } else {
                out.push_back(Run{std::move(node.text), node.intent, std::move(node.link)});
            }
        }
        return out;
    }

private:
    // The end mark is the largest possible index and would pass a test for "at or above bottom",
    // so the loops over the delimiter list compare with it before they compare positions.
    static constexpr std::size_t kNone = static_cast<std::size_t>(-1);

    // A piece of output text with its style. Delimiters and brackets refer to nodes by their index
    // in nodes_, so nodes may be emptied but not removed or reordered before run builds its
    // result.
    struct Node {
        std::string text;
        Intent intent;
        std::string link;
        // Plain text that later literal characters may join; delimiter and bracket
        // nodes stay apart because emphasis and links edit them in place.
        bool joinable = true;
    };

    // A run of stars, underscores or tildes that may open or close emphasis. It is an entry in a
    // doubly linked list laid over delimiters_: entries are unlinked but never erased, so an index
    // stays valid and a higher index means later in the text.
    struct Delimiter {
        std::size_t node;
        char ch;
        // Equals the length of the node's text at any time between pairings; both shrink together.
        // The length below stays fixed because the rule of three looks at the run as it was
        // written.
        std::size_t count;   // characters still unused
        std::size_t length;  // characters of the whole run as written
        bool canOpen;
        bool canClose;
        std::size_t prev = kNone;
        std::size_t next = kNone;
    };

    // An opening "[" or "![" waiting for its "]".
    struct Bracket {
        std::size_t node;
        // The index the next delimiter will get when the bracket opens, so delimiters from here on
        // lie inside the brackets.
        std::size_t delimiterBottom;
        bool image;
        bool active = true;
    };

    // Consumes one construct, or a stretch of plain text, and returns the index after it. That
    // index is always beyond `i`, which is what ends the loop in run.
    std::size_t step(std::size_t i) {
        switch (text_[i]) {
        case '`': return codeSpan(i);
        case '\\':
            // The escaped character goes straight into the text without passing through this
            // switch, so "\*" cannot start emphasis. Before anything but ASCII punctuation the
            // backslash is kept, as in "C:\dir".
            if (i + 1 < text_.size() && isAsciiPunctuation(text_[i + 1])) {
                appendLiteral(text_.substr(i + 1, 1));
                return i + 2;
            }
            appendLiteral("\\");
            return i + 1;
        case '*':
        case '_':
        case '~': return delimiterRun(i);
        case '[': return openBracket(i, false);
        case '!':
            if (i + 1 < text_.size() && text_[i + 1] == '[') return openBracket(i, true);
            appendLiteral("!");
            return i + 1;
        case ']': return closeBracket(i);
        case '<': return autolink(i);
        case '&': return characterReference(i);
        default: {
            // This set must match the cases above. A character listed here without a case would be
            // found at `i` itself and the scan would stand still; a case missing from the set
            // would be swallowed as plain text whenever it follows other plain characters.
            const std::size_t end = std::min(text_.find_first_of("`\\*_~[!]<&", i), text_.size());
            appendLiteral(text_.substr(i, end - i));
            return end;
        }
        }
    }

    void appendLiteral(std::string_view s) {
        if (!nodes_.empty() && nodes_.back().joinable) {
            nodes_.back().text += s;
        } else {
            nodes_.push_back(Node{std::string(s), {}, {}, true});
        }
    }

    // Clears `joinable` whatever the caller set, so later literal text starts a node of its own
    // and does not pick up this one's style or link.
    void appendNode(Node node) {
        node.joinable = false;
        nodes_.push_back(std::move(node));
    }

    std::size_t runLength(std::size_t i, char c) const {
        const std::size_t end = text_.find_first_not_of(c, i);
        return (end == std::string_view::npos ? text_.size() : end) - i;
    }

    // Code runs up to the next backtick run of exactly the same length, and shorter or longer runs
    // on the way are content: "``a`b``" gives "a`b". The content is taken as written, so stars and
    // escapes inside it mean nothing. Without a closer the opening run is literal and parsing goes
    // on right after it.
    std::size_t codeSpan(std::size_t i) {
        const std::size_t length = runLength(i, '`');
        const std::size_t contentStart = i + length;
        if (std::find(missingCloser_.begin(), missingCloser_.end(), length) == missingCloser_.end()) {
            for (std::size_t j = text_.find('`', contentStart); j != std::string_view::npos;) {
                const std::size_t closer = runLength(j, '`');
                if (closer == length) {
                    Node node{std::string(text_.substr(contentStart, j - contentStart)), {}, {}, false};
                    node.intent.code = true;
                    appendNode(std::move(node));
                    return j + closer;
                }
                j = text_.find('`', j + closer);
            }
            // No later run of this length exists, so no later opener of it can close.
            missingCloser_.push_back(length);
        }
        appendLiteral(text_.substr(i, length));
        return contentStart;
    }

    std::size_t delimiterRun(std::size_t i) {
        const char c = text_[i];
        const std::size_t length = runLength(i, c);
        const std::size_t end = i + length;
        // Tildes strike through in runs of one or two; longer runs are text.
        if (c == '~' && length > 2) {
            appendLiteral(text_.substr(i, length));
            return end;
        }
        // The characters on both sides decide the role of the run. In "5 * 3" the star has a space
        // on each side and can neither open nor close; in "a*b*c" both stars can do either, so the
        // "b" is emphasised.
        const UChar32 before = i == 0 ? -1 : codePointBefore(text_, i);
        std::size_t at = end;
        const UChar32 after = end >= text_.size() ? -1 : nextCodePoint(text_, at);
        const bool leftFlanking = !isInlineWhitespace(after) &&
                                  (!isInlinePunctuation(after) || isInlineWhitespace(before) ||
                                   isInlinePunctuation(before));
        const bool rightFlanking = !isInlineWhitespace(before) &&
                                   (!isInlinePunctuation(before) || isInlineWhitespace(after) ||
                                    isInlinePunctuation(after));
        bool canOpen = leftFlanking;
        bool canClose = rightFlanking;
        if (c == '_') {
            // An underscore inside a word (snake_case) is never emphasis.
            canOpen = leftFlanking && (!rightFlanking || isInlinePunctuation(before));
            canClose = rightFlanking && (!leftFlanking || isInlinePunctuation(after));
        }
        // The node is added even if the run gets no delimiter entry, since its characters are then
        // shown as they are.
        appendNode(Node{std::string(text_.substr(i, length)), {}, {}, false});
        if (canOpen || canClose) {
            // The delimiter points at the node just added, so the two appends must stay in this
            // order.
            Delimiter d{nodes_.size() - 1, c, length, length, canOpen, canClose};
            d.prev = lastDelimiter_;
            delimiters_.push_back(d);
            const std::size_t index = delimiters_.size() - 1;
            if (lastDelimiter_ != kNone) delimiters_[lastDelimiter_].next = index;
            lastDelimiter_ = index;
        }
        return end;
    }

    // Unlinks the entry and clears its own links, so a caller that wants to go on from here must
    // read `next` before the call.
    void removeDelimiter(std::size_t d) {
        Delimiter& del = delimiters_[d];
        if (del.prev != kNone) delimiters_[del.prev].next = del.next;
        if (del.next != kNone) delimiters_[del.next].prev = del.prev;
        if (lastDelimiter_ == d) lastDelimiter_ = del.prev;
        del.prev = del.next = kNone;
    }

    // Tildes pair only when both runs have the same count, so "~~a~" stays literal. For the rule
    // of three take "*a**b*": the middle run can both open and close, and 1 + 2 is divisible by 3,
    // so it pairs with neither neighbour. The outer stars, 1 + 1, do pair, and the emphasised text
    // is "a**b".
    static bool canPair(const Delimiter& opener, const Delimiter& closer) {
        if (opener.ch != closer.ch || !opener.canOpen) return false;
        if (closer.ch == '~') return opener.count == closer.count;
        // The rule of three: "*a**b*" is not "<em>a</em><em>b</em>" in disguise.
        if ((opener.canClose || closer.canOpen) && (opener.length + closer.length) % 3 == 0 &&
            !(opener.length % 3 == 0 && closer.length % 3 == 0)) {
            return false;
        }
        return true;
    }

    // Numbers the closers by what canPair looks at: three characters, three remainders of the
    // length and whether the run can also open, 18 slots in total. An underscore run of length 4
    // that can also open gets 6 + 2 + 1 = 9. The array in processEmphasis must have a slot for
    // each key.
    static std::size_t bottomKey(const Delimiter& closer) {
        const std::size_t kind = closer.ch == '*' ? 0 : closer.ch == '_' ? 1 : 2;
        return kind * 6 + (closer.length % 3) * 2 + (closer.canOpen ? 1 : 0);
    }

    // Pairs every delimiter above `bottom` (an index into delimiters_) and removes
    // them all from the stack.
    void processEmphasis(std::size_t bottom) {
        std::size_t current = lastDelimiter_;
        if (current == kNone || current < bottom) return;
        // Walks back to the earliest delimiter at or above `bottom`; closers are then taken from
        // left to right, so inner pairs are settled before the ones around them.
        while (delimiters_[current].prev != kNone && delimiters_[current].prev >= bottom) {
            current = delimiters_[current].prev;
        }
        // Where the search for an opener may stop, per kind of closer: once a search
        // failed, later closers of the same kind need not look below that point.
        std::array<std::size_t, 18> openersBottom{};
        openersBottom.fill(bottom);
        while (current != kNone) {
            // The reference stays valid through the loop because nothing is added to delimiters_
            // here.
            Delimiter& closer = delimiters_[current];
            if (!closer.canClose) {
                current = closer.next;
                continue;
            }
            const std::size_t key = bottomKey(closer);
            std::size_t opener = closer.prev;
            while (opener != kNone && opener >= openersBottom[key] && !canPair(delimiters_[opener], closer)) {
                opener = delimiters_[opener].prev;
            }
            if (opener == kNone || opener < openersBottom[key]) {
                // This run itself stays in reach, as it may open for a later closer. If it cannot
                // open either, it is dropped from the list and its characters remain as text.
                openersBottom[key] = current;
                const std::size_t next = closer.next;
                if (!closer.canOpen) removeDelimiter(current);
                current = next;
                continue;
            }
            Delimiter& open = delimiters_[opener];
            // Two characters make strong text and one makes plain emphasis. "***a***" first uses
            // two on each side, then comes round again with one left on each, so the "a" ends up
            // both strong and emphasised.
            const std::size_t used =
                closer.ch == '~' ? closer.count : (open.count >= 2 && closer.count >= 2 ? 2 : 1);
            // Flags are added to whatever the nodes already carry, which is how nested styles
            // combine. The two delimiter nodes themselves are outside the range, so leftover
            // markers do not take on the style.
            for (std::size_t n = open.node + 1; n < closer.node; ++n) {
                Intent& intent = nodes_[n].intent;
                if (closer.ch == '~') {
                    intent.strikethrough = true;
                } else if (used == 2) {
                    intent.stronglyEmphasized = true;
                } else {
                    intent.emphasized = true;
                }
            }
            // The characters next to the emphasised text are the ones used up.
            nodes_[open.node].text.resize(open.count - used);
            nodes_[closer.node].text.erase(0, used);
            open.count -= used;
            closer.count -= used;
            // Runs caught between the two ends can no longer pair, or styles would overlap instead
            // of nest. In "*a _b* c_" the first underscore is dropped here, so the last one finds
            // no opener and both are shown.
            for (std::size_t between = open.next; between != current;) {
                const std::size_t next = delimiters_[between].next;
                removeDelimiter(between);
                between = next;
            }
            if (open.count == 0) removeDelimiter(opener);
            // A closer with characters left stays current and looks for another opener on the next
            // turn.
            if (closer.count == 0) {
                const std::size_t next = closer.next;
                removeDelimiter(current);
                current = next;
            }
        }
        while (lastDelimiter_ != kNone && lastDelimiter_ >= bottom) removeDelimiter(lastDelimiter_);
    }

    // Writes the bracket as ordinary text at first; closeBracket empties that node if a link comes
    // of it. An unclosed "[" thus needs no further handling.
    std::size_t openBracket(std::size_t i, bool image) {
        const std::size_t length = image ? 2 : 1;
        appendNode(Node{std::string(text_.substr(i, length)), {}, {}, false});
        brackets_.push_back(Bracket{nodes_.size() - 1, delimiters_.size(), image});
        return i + length;
    }

    std::size_t closeBracket(std::size_t i) {
        if (brackets_.empty()) {
            appendLiteral("]");
            return i + 1;
        }
        // Copied and popped before the outcome is known, so each "]" uses up one opening bracket
        // even when no link follows.
        const Bracket bracket = brackets_.back();
        brackets_.pop_back();
        std::string destination;
        std::size_t end = 0;
        // On failure the destination may be partly filled, which does no harm because it is not
        // used. Scanning resumes right after the "]", and a "(" there is plain text.
        if (!bracket.active || !linkTail(i + 1, destination, end)) {
            appendLiteral("]");
            return i + 1;
        }
        // Settles emphasis inside the brackets first, so a marker inside cannot pair with one
        // outside: in "*a [b*](u)" both stars stay literal.
        processEmphasis(bracket.delimiterBottom);
        for (std::size_t n = bracket.node + 1; n < nodes_.size(); ++n) {
            // Text that already has a link, from an autolink or an image inside the brackets,
            // keeps it. An empty destination as in "[a]()" leaves the field empty, and the text
            // then shows without brackets and without a link.
            if (nodes_[n].link.empty()) nodes_[n].link = destination;
        }
        // For an image this removes "![" and leaves its alternative text, linked to the image's
        // address.
        nodes_[bracket.node].text.clear();
        // Links do not nest: an earlier "[" can no longer open one.
        if (!bracket.image) {
            for (Bracket& earlier : brackets_) earlier.active = false;
        }
        // Text after the link must not join its last node and inherit the link.
        appendNode(Node{});
        return end;
    }

    void skipWhitespace(std::size_t& j) const {
        while (j < text_.size() && (isSpaceOrTab(text_[j]) || text_[j] == '\n')) ++j;
    }

    // "(destination "optional title")" right after "]"; the title is not kept.
    bool linkTail(std::size_t j, std::string& destination, std::size_t& end) const {
        const std::size_t n = text_.size();
        if (j >= n || text_[j] != '(') return false;
        ++j;
        skipWhitespace(j);
        // The angle form may hold spaces: "(<my file.md>)" gives "my file.md". A line break or
        // another "<" inside means this is not a link.
        if (j < n && text_[j] == '<') {
            for (++j; j < n && text_[j] != '>'; ++j) {
                if (text_[j] == '\n' || text_[j] == '<') return false;
                if (text_[j] == '\\' && j + 1 < n && isAsciiPunctuation(text_[j + 1])) ++j;
                destination += text_[j];
            }
            if (j >= n) return false;
            ++j;
        } else {
            int depth = 0;
            for (; j < n; ++j) {
                // Unsigned, so that bytes of multi-byte characters do not look like control
                // characters and end the destination early.
                const auto c = static_cast<unsigned char>(text_[j]);
                if (c == '\\' && j + 1 < n && isAsciiPunctuation(text_[j + 1])) {
                    destination += text_[++j];
                    continue;
                }
                if (c == '(') {
                    if (++depth > kMaxLinkParenDepth) return false;
                } else if (c == ')') {
                    // A bracket that closes nothing inside the destination ends it: "(a(b)c)"
                    // gives "a(b)c". If the text or a space cuts it off at a depth above zero, the
                    // whole is not a link.
                    if (depth == 0) break;
                    --depth;
                } else if (c <= 0x20 || c == 0x7F) {
                    break;
                }
                destination += static_cast<char>(c);
            }
            if (depth != 0) return false;
        }
        const std::size_t beforeTitle = j;
        skipWhitespace(j);
        // A title needs whitespace before it. Without that the quote is part of the destination in
        // the bare form, and a failed link after the angle form.
        if (j < n && j > beforeTitle && (text_[j] == '"' || text_[j] == '\'' || text_[j] == '(')) {
            const char close = text_[j] == '(' ? ')' : text_[j];
            for (++j; j < n && text_[j] != close; ++j) {
                if (text_[j] == '\\' && j + 1 < n) {
                    // Steps over the escaped character too, so an escaped quote does not end the
                    // title.
                    ++j;
                } else if (close == ')' && text_[j] == '(') {
                    return false;
                }
            }
            if (j >= n) return false;
            ++j;
            skipWhitespace(j);
        }
        if (j >= n || text_[j] != ')') return false;
        end = j + 1;
        return true;
    }

    // "<scheme:anything>" or "<name@domain>".
    std::size_t autolink(std::size_t i) {
        // An autolink holds no space or angle bracket, so the search stops at the
        // first of those instead of running to the end of the text each time.
        const std::size_t close = text_.find_first_of("<> \t\n", i + 1);
        if (close != std::string_view::npos && text_[close] == '>') {
            const std::string_view inside = text_.substr(i + 1, close - i - 1);
            std::string link;
            // The address test comes first; only what fails it is tried as an email address, which
            // gets "mailto:" in its link but not in the text shown. "<tel:123>" links to
            // "tel:123".
            if (isURIAutolink(inside)) {
                link = std::string(inside);
            } else if (isEmailAutolink(inside)) {
                link = "mailto:" + std::string(inside);
            }
            if (!link.empty()) {
                appendNode(Node{std::string(inside), {}, std::move(link), false});
                return close + 1;
            }
        }
        appendLiteral("<");
        return i + 1;
    }

    // The scheme needs 2 to 32 characters and must start with a letter, so "<C:x>" stays text. The
    // casts matter because isalpha and isalnum are undefined for negative values, which bytes
    // above 0x7F can be where char is signed.
    static bool isURIAutolink(std::string_view s) {
        const std::size_t colon = s.find(':');
        if (colon == std::string_view::npos || colon < 2 || colon > kMaxSchemeLength) return false;
        if (!std::isalpha(static_cast<unsigned char>(s[0]))) return false;
        for (std::size_t k = 1; k < colon; ++k) {
            const char c = s[k];
            if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '.' && c != '-') return false;
        }
        return std::none_of(s.begin(), s.end(), [](char c) {
            return static_cast<unsigned char>(c) <= 0x20 || c == '<' || c == '>';
        });
    }

    static bool isEmailAutolink(std::string_view s) {
        const std::size_t at = s.find('@');
        // Also guarantees a domain of at least one character, which front() and back() below
        // depend on. A second "@" fails the domain test.
        if (at == std::string_view::npos || at == 0 || at + 1 >= s.size()) return false;
        constexpr std::string_view kLocalExtras = ".!#$%&'*+/=?^_`{|}~-";
        for (std::size_t k = 0; k < at; ++k) {
            const char c = s[k];
            if (!std::isalnum(static_cast<unsigned char>(c)) && kLocalExtras.find(c) == std::string_view::npos) {
                return false;
            }
        }
        const std::string_view domain = s.substr(at + 1);
        if (domain.front() == '.' || domain.back() == '.' || domain.find("..") != std::string_view::npos) {
            return false;
        }
        return std::all_of(domain.begin(), domain.end(), [](char c) {
            return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.';
        });
    }

    std::size_t characterReference(std::size_t i) {
        // The cut limits the search to a few bytes, so a text full of "&" is not scanned to its
        // end for each one. A semicolon further away cannot close a reference the parser knows.
        const std::size_t semicolon = text_.substr(0, i + 2 + kMaxReferenceLength).find(';', i + 1);
        if (semicolon != std::string_view::npos) {
            const std::string_view body = text_.substr(i + 1, semicolon - i - 1);
            if (const std::optional<UChar32> c = referencedCodePoint(body)) {
                std::string decoded;
                appendCodePoint(decoded, *c);
                // The decoded character is added as text and not scanned again, so "&#42;" shows a
                // star that cannot start emphasis.
                appendLiteral(decoded);
                return semicolon + 1;
            }
        }
        appendLiteral("&");
        return i + 1;
    }

    static std::optional<UChar32> referencedCodePoint(std::string_view body) {
        if (body.starts_with('#')) {
            const bool hex = body.size() > 1 && (body[1] == 'x' || body[1] == 'X');
            const std::string_view digits = body.substr(hex ? 2 : 1);
            const std::size_t maxDigits = hex ? kMaxHexReferenceDigits : kMaxDecimalReferenceDigits;
            // The digit limits also rule out overflow: the largest values, 9999999 in decimal and
            // FFFFFF in hex, fit easily in 32 bits. A reference without digits, "&#;", stays
            // literal.
            if (digits.empty() || digits.size() > maxDigits) return std::nullopt;
            UChar32 value = 0;
            for (const char c : digits) {
                const int digit = hex ? hexDigitValue(c) : c >= '0' && c <= '9' ? c - '0' : -1;
                if (digit < 0) return std::nullopt;
                value = value * (hex ? 16 : 10) + digit;
            }
            return value;  // out-of-range values become U+FFFD when appended
        }
        if (body.empty() || body.size() > kMaxEntityNameLength) return std::nullopt;
        for (const NamedEntity& entity : kNamedEntities) {
            // The match is exact, capitals included, so "&AMP;" is shown as written.
            if (entity.name == body) return entity.codePoint;
        }
        return std::nullopt;
    }

    std::string_view text_;
    std::vector<Node> nodes_;
    std::vector<Delimiter> delimiters_;
    std::size_t lastDelimiter_ = kNone;
    std::vector<Bracket> brackets_;
    // Lengths of backtick runs known to have no closing run further on.
    std::vector<std::size_t> missingCloser_;
};

// ---- stripping ----

icu::UnicodeString unicode(std::string_view text) {
    return icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
}

// A single-star (or single-underscore) emphasis whose markers touch no word
// character on the outside: "*due*" loses its stars, "5*" and "a*b*c" keep theirs.
const icu::RegexPattern* singleEmphasisPattern(char marker) {
    static const auto compile = [](const char* source) {
        // Runs once per pattern, on first use, and the compiled patterns are kept for the life of
        // the program. A failed compile gives null, and unwrapSingleEmphasis then leaves the text
        // as it is.
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::RegexPattern> pattern(icu::RegexPattern::compile(unicode(source), 0, status));
        return U_SUCCESS(status) ? std::move(pattern) : nullptr;
    };
    static const std::unique_ptr<icu::RegexPattern> stars = compile(R"((?<![\w])\*([^\*\n]+?)\*(?![\w]))");
    static const std::unique_ptr<icu::RegexPattern> underscores = compile(R"((?<![\w])\_([^\_\n]+?)\_(?![\w]))");
    return marker == '*' ? stars.get() : underscores.get();
}

// One pass from left to right; the result is not searched again, so removing "**" from "***"
// leaves "*". `what` must not be empty, since an empty match would never move `i` forward.
void removeAll(std::string& s, std::string_view what) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) {
        if (s.compare(i, what.size(), what) == 0) {
            i += what.size();
        } else {
            out += s[i++];
        }
    }
    s = std::move(out);
}

void unwrapSingleEmphasis(icu::UnicodeString& text, char marker) {
    const icu::RegexPattern* pattern = singleEmphasisPattern(marker);
    if (!pattern) return;
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexMatcher> matcher(pattern->matcher(text, status));
    if (U_FAILURE(status)) return;
    // The matcher refers to `text` without copying it, so the result is built separately and
    // assigned only once matching is over. After an error the text is unchanged.
    icu::UnicodeString result = matcher->replaceAll(icu::UnicodeString(u"$1"), status);
    if (U_SUCCESS(status)) text = result;
}

// ---- readable forms ----

std::string quoted(std::string_view s) {
    std::string out = "\"";
    for (const char c : s) {
        if (c == '\n') {
            out += "\\n";
        } else if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

std::string describe(const Block& block) {
    auto list = [](const std::vector<std::string>& items) {
        std::string out = "[";
        for (std::size_t i = 0; i < items.size(); ++i) out += (i ? ", " : "") + quoted(items[i]);
        return out + "]";
    };
    switch (block.kind) {
    case Block::Kind::paragraph: return "paragraph " + quoted(block.text);
    case Block::Kind::heading: return "heading " + quoted(block.text);
    case Block::Kind::bullets: return "bullets " + list(block.items);
    case Block::Kind::numbered: return "numbered " + list(block.items);
    case Block::Kind::code: return "code " + quoted(block.text);
    }
    return "?";
}

// Plain runs show only their quoted text; others add their marks in braces, as in "Rent"{strong}
// or "a"{strong link=u}.
std::string describe(const Run& run) {
    std::string out = quoted(run.text);
    std::vector<std::string_view> marks;
    if (run.intent.emphasized) marks.push_back("emphasized");
    if (run.intent.stronglyEmphasized) marks.push_back("strong");
    if (run.intent.code) marks.push_back("code");
    if (run.intent.strikethrough) marks.push_back("strikethrough");
    if (marks.empty() && run.link.empty()) return out;
    out += "{";
    for (std::size_t i = 0; i < marks.size(); ++i) out += std::string(i ? " " : "") + std::string(marks[i]);
    if (!run.link.empty()) out += std::string(marks.empty() ? "" : " ") + "link=" + run.link;
    return out + "}";
}

}  // namespace

// Handles one line per turn, and the order of the tests is the grammar: an open fence takes a line
// before anything else can, and paragraphs get what is left. Empty input is one blank line and
// gives no blocks. Inline markup is left in place for inlineText or stripped.
std::vector<Block> parse(std::string_view text) {
    std::vector<Block> result;
    // The one open block; `open` is meaningless while `isOpen` is false.
    Block open;
    bool isOpen = false;
    // Does nothing when no block is open, so callers need not check. It also closes a fence that
    // never ended, which keeps text that is still arriving readable.
    const auto close = [&] {
        if (isOpen) result.push_back(std::move(open));
        isOpen = false;
    };
    // The old block must be stored before `open` is overwritten, otherwise it would be lost and
    // the order of the result would break.
    const auto start = [&](Block block) {
        close();
        open = std::move(block);
        isOpen = true;
    };
    const auto openIs = [&](Block::Kind kind) { return isOpen && open.kind == kind; };
    for (std::size_t begin = 0;;) {
        const std::size_t end = text.find('\n', begin);
        std::string_view raw = text.substr(begin, end == std::string_view::npos ? std::string_view::npos : end - begin);
        // Files written with CRLF line ends read like any other; a lone carriage
        // return left in place would stop blank lines, headings and fences from
        // being recognised.
        if (raw.ends_with('\r')) raw.remove_suffix(1);
        const std::string_view trimmed = trimmedSpacesAndTabs(raw);

        // Tested first, so "# x" or "- x" inside a fence stays code. Lines are kept untrimmed to
        // preserve their indentation.
        if (openIs(Block::Kind::code)) {
            if (trimmed.starts_with(kFence)) {
                close();
            } else if (open.text.empty()) {
                open.text = raw;
            } else {
                open.text += '\n';
                open.text += raw;
            }
        } else if (trimmed.starts_with(kFence)) {
            // Whatever follows the backticks on this line, such as a language name, is dropped.
            start(Block::code({}));
        } else if (trimmed.empty()) {
            // A blank line ends lists as well as paragraphs, so "- a", a blank line and "- b" make
            // two lists.
            close();
        } else if (std::optional<std::string> heading = headingText(trimmed)) {
            close();
            // A heading is complete on its own line and goes straight into the result, so the line
            // after it cannot join it.
            result.push_back(Block::heading(std::move(*heading)));
        } else if (std::optional<std::string> bullet = bulletText(trimmed)) {
            // An item joins only an open list of its own kind; a numbered line after bullets
            // starts a new block. Indentation is not looked at here, so an indented "- b" becomes
            // another item of the same list.
            if (openIs(Block::Kind::bullets)) {
                open.items.push_back(std::move(*bullet));
            } else {
                start(Block::bullets({std::move(*bullet)}));
            }
        } else if (std::optional<std::string> item = numberedText(trimmed)) {
            if (openIs(Block::Kind::numbered)) {
                open.items.push_back(std::move(*item));
            } else {
                start(Block::numbered({std::move(*item)}));
            }
        } else if ((openIs(Block::Kind::bullets) || openIs(Block::Kind::numbered)) && startsWithWhitespace(raw)) {
            // There is always an item to extend, because a list is only ever started with its
            // first one. The line break and the indentation become a single space.
            open.items.back() += ' ';
            open.items.back() += trimmed;
        } else if (openIs(Block::Kind::paragraph)) {
            open.text += '\n';
            open.text += raw;
        } else {
            start(Block::paragraph(std::string(raw)));
        }

        // The test comes after the line is handled, so a last line without a newline is not lost.
        if (end == std::string_view::npos) break;
        begin = end + 1;
    }
    close();
    return result;
}

// Meant for the text of one block or list item. Past the size limit the result is a single
// unstyled run, and links and character references in it stay as typed.
AttributedText inlineText(std::string_view text) {
    if (text.size() > kMaxInlineBytes) return {Run{stripped(text), {}, {}}};
    // Held in a named variable because the parser only views it. The repair also means byte
    // positions from the scan fall on whole characters.
    const std::string valid = validUTF8(text);
    return InlineParser(valid).run();
}

std::string characters(const AttributedText& text) {
    std::string out;
    for (const Run& run : text) out += run.text;
    return out;
}

// The double markers go first and wherever they stand, paired or not, so the single-marker
// patterns see only what is left: "***a***" becomes "*a*" and then "a". Links, escapes and
// character references are not touched.
std::string stripped(std::string_view text) {
    std::string s = validUTF8(text);
    removeAll(s, "**");
    removeAll(s, "__");
    removeAll(s, "`");
    icu::UnicodeString u = unicode(s);
    unwrapSingleEmphasis(u, '*');
    unwrapSingleEmphasis(u, '_');
    std::string out;
    u.toUTF8String(out);
    return out;
}

// Separates blocks with a blank line and drops the markup except in code, which is copied as it
// is.
std::string plainText(std::string_view text) {
    std::string out;
    for (const Block& block : parse(text)) {
        if (!out.empty()) out += "\n\n";
        switch (block.kind) {
        case Block::Kind::paragraph:
        case Block::Kind::heading: out += stripped(block.text); break;
        case Block::Kind::bullets:
        case Block::Kind::numbered:
            for (std::size_t i = 0; i < block.items.size(); ++i) {
                if (i) out += '\n';
                // Numbers count from 1 in each list, whatever the source said: "3. a" and "4. b"
                // come out as "1. a" and "2. b".
                out += block.kind == Block::Kind::bullets ? std::string("• ") : std::to_string(i + 1) + ". ";
                out += stripped(block.items[i]);
            }
            break;
        case Block::Kind::code: out += block.text; break;
        }
    }
    return out;
}

std::string describe(const std::vector<Block>& blocks) {
    std::string out = "[";
    for (std::size_t i = 0; i < blocks.size(); ++i) out += (i ? ", " : "") + describe(blocks[i]);
    return out + "]";
}

std::string describe(const AttributedText& text) {
    std::string out;
    for (const Run& run : text) out += (out.empty() ? "" : " ") + describe(run);
    return out;
}

// The name and signature are the ones GoogleTest looks for when it prints a value, so failed
// comparisons there show the readable form.
void PrintTo(const Block& block, std::ostream* out) { *out << describe(block); }
void PrintTo(const Run& run, std::ostream* out) { *out << describe(run); }

// Runs the samples and returns one message per failed check; an empty result means success. A
// failure does not stop the later checks.
std::vector<std::string> selfCheck() {
    struct BlockCheck {
        std::string_view name;
        std::string_view input;
        std::vector<Block> expected;
    };
    const std::vector<BlockCheck> blockChecks = {
        {"plain paragraph", "Hello there.", {Block::paragraph("Hello there.")}},
        {"two paragraphs", "One.\n\nTwo.", {Block::paragraph("One."), Block::paragraph("Two.")}},
        {"soft-wrapped paragraph keeps its newline", "Line a\nLine b", {Block::paragraph("Line a\nLine b")}},
        {"bullets", "Intro:\n- a\n- b\n* c", {Block::paragraph("Intro:"), Block::bullets({"a", "b", "c"})}},
        {"numbered", "1. first\n2. second\n3) third", {Block::numbered({"first", "second", "third"})}},
        {"wrapped list item continues", "- a long item\n  that wraps", {Block::bullets({"a long item that wraps"})}},
        {"unindented line after a list is a paragraph",
         "- Rent is due.\n- Late fee after 5 days.\nOverall you have a grace period.",
         {Block::bullets({"Rent is due.", "Late fee after 5 days."}),
          Block::paragraph("Overall you have a grace period.")}},
        {"bullets then numbered are separate lists", "- a\n1. b", {Block::bullets({"a"}), Block::numbered({"b"})}},
        {"heading", "## Themes\nText", {Block::heading("Themes"), Block::paragraph("Text")}},
        {"hashtag is not a heading", "#hashtag stays", {Block::paragraph("#hashtag stays")}},
        {"code fence", "```\nlet x = 1\n```\nafter", {Block::code("let x = 1"), Block::paragraph("after")}},
        {"unclosed fence mid-stream", "```\nlet x", {Block::code("let x")}},
        {"decimal amount is not a numbered item", "3.5 percent", {Block::paragraph("3.5 percent")}},
    };

    std::vector<std::string> failures;
    for (const BlockCheck& check : blockChecks) {
        const std::vector<Block> got = parse(check.input);
        if (got != check.expected) {
            failures.push_back(std::string(check.name) + ": got " + describe(got) + " want " + describe(check.expected));
        }
    }

    const AttributedText bold = inlineText("**Rent** is due");
    // Looks for a strong run anywhere, since the sample yields two runs, "Rent" and " is due". The
    // text is compared separately, so a lost style and a lost character give different messages.
    if (std::none_of(bold.begin(), bold.end(), [](const Run& r) { return r.intent.stronglyEmphasized; })) {
        failures.push_back("inline bold: no strong run in " + describe(bold));
    }
    if (characters(bold) != "Rent is due") failures.push_back("inline bold text: " + characters(bold));

    // "**" goes first, then the pair around "due"; the star after "5" has no partner left and must
    // survive.
    if (const std::string s = stripped("**Rent** is *due* at 5*"); s != "Rent is due at 5*") {
        failures.push_back("stripped: " + s);
    }
    if (const std::string p = plainText("## T\n- **a**\n- b"); p != "T\n\n• a\n• b") {
        failures.push_back("plainText: " + p);
    }
    return failures;
}

}  // namespace orvane::MarkdownBlocks
