/*
 * Unicode text helpers over UTF-8, built on ICU: normalising, case mapping, collation, splitting
 * into characters, words and sentences, searching, trimming and checking encoding. Positions are
 * byte offsets into the caller's text, even where the counting is done in grapheme clusters. Two
 * paths carry most of the work: forEachBoundary() drives a per-thread break iterator for clusters,
 * sentences and dictionary words, while decodeCodePoint() steps through text for the scans that
 * classify one code point at a time. wordRanges(), cutsWord() and findAtWordStart() share
 * wordClass(), so a change to its classes alters all three. Where ICU cannot supply a service,
 * several functions fall back to plain bytes or code points.
 */
#include "base/text.h"

#include <unicode/brkiter.h>
#include <unicode/coll.h>
#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/uscript.h>
#include <unicode/utext.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>

namespace orvane {
namespace {

// Converts to UTF-16, with ill-formed bytes becoming U+FFFD. Offsets in the result are not byte
// offsets of `text`, so callers convert whole strings back instead of mapping positions.
icu::UnicodeString fromUTF8(std::string_view text) {
    return icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
}

std::string toUTF8(const icu::UnicodeString& text) {
    std::string out;
    text.toUTF8String(out);
    return out;
}

// `compose` picks NFC over NFD: "e" followed by U+0301 (3 bytes) composes to "é" (2 bytes), and
// decomposing goes the other way. When ICU fails, the input comes back unchanged, so a caller
// cannot tell that from text that was already normalised.
std::string normalized(std::string_view text, bool compose) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* norm =
        compose ? icu::Normalizer2::getNFCInstance(status) : icu::Normalizer2::getNFDInstance(status);
    if (U_FAILURE(status)) return std::string(text);
    const icu::UnicodeString result = norm->normalize(fromUTF8(text), status);
    return U_FAILURE(status) ? std::string(text) : toUTF8(result);
}

// Break iterators are costly to create and not thread-safe: one of each kind per thread.
enum class BreakKind { character, sentence, word };

// The thread's slot owns the iterator, so callers must not delete it or hand it to another thread.
// Null means ICU could not create it; the slot then stays empty and the next call tries again.
icu::BreakIterator* breakIterator(BreakKind kind) {
    thread_local std::unique_ptr<icu::BreakIterator> characters;
    thread_local std::unique_ptr<icu::BreakIterator> sentences;
    thread_local std::unique_ptr<icu::BreakIterator> words;
    auto& slot = kind == BreakKind::character ? characters : kind == BreakKind::sentence ? sentences : words;
    if (!slot) {
        UErrorCode status = U_ZERO_ERROR;
        switch (kind) {
        case BreakKind::character: slot.reset(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status)); break;
        // Sentences follow the user's locale, while characters and words use the root locale and
        // so split the same way on every machine with the same ICU data.
        case BreakKind::sentence: slot.reset(icu::BreakIterator::createSentenceInstance(icu::Locale::getDefault(), status)); break;
        case BreakKind::word: slot.reset(icu::BreakIterator::createWordInstance(icu::Locale::getRoot(), status)); break;
        }
        if (U_FAILURE(status)) slot.reset();
    }
    return slot.get();
}

// Walks the boundaries of `text` (byte offsets, first 0, last text.size()).
template <class Visit>
void forEachBoundary(BreakKind kind, std::string_view text, Visit visit) {
    // This iterator is shared by all calls of the same kind on this thread, so `visit` must not
    // start another walk of that kind: it would replace the text under this loop.
    icu::BreakIterator* it = breakIterator(kind);
    UErrorCode status = U_ZERO_ERROR;
    // Opening the text as UTF-8 makes ICU report byte offsets, which can slice `text` directly.
    // The UText refers to the caller's bytes without copying them, so they must stay put until the
    // walk ends.
    UText* ut = it ? utext_openUTF8(nullptr, text.data(), static_cast<int64_t>(text.size()), &status)
                   : nullptr;
    if (!it || U_FAILURE(status) || !ut) {
        // Without ICU data, fall back to code points so callers still progress.
        visit(std::size_t{0});
        // Stops at each byte that does not continue a code point, and at the end. For "é" (2
        // bytes), offset 1 is a continuation byte and is passed over, so the visits are 0 and 2.
        for (std::size_t i = 1; i <= text.size(); ++i) {
            if (i == text.size() || (static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
                if (!visit(i)) break;
            }
        }
        if (ut) utext_close(ut);
        return;
    }
    it->setText(ut, status);
    for (int32_t b = it->first(); b != icu::BreakIterator::DONE; b = it->next()) {
        if (!visit(static_cast<std::size_t>(b))) break;
    }
    it->setText(icu::UnicodeString());  // drop the reference to `text`
    utext_close(ut);
}

// Built once, on first use, and shared by all threads; a later change of the default locale has no
// effect on it. Null when ICU has no collator to give, which both callers check.
const icu::Collator* standardCollator() {
    static std::unique_ptr<icu::Collator> collator = [] {
        UErrorCode status = U_ZERO_ERROR;
        // The C and POSIX locales map to en_US_POSIX, whose collation orders by
        // code point (upper case first); a file manager's order is the plain one.
        icu::Locale locale = icu::Locale::getDefault();
        if (std::string_view(locale.getVariant()) == "POSIX") locale = icu::Locale(locale.getLanguage(), locale.getCountry());
        std::unique_ptr<icu::Collator> c(icu::Collator::createInstance(locale, status));
        if (U_FAILURE(status) || !c) return std::unique_ptr<icu::Collator>();
        // Runs of digits compare by value, so "file2" sorts before "file10".
        c->setAttribute(UCOL_NUMERIC_COLLATION, UCOL_ON, status);
        c->setStrength(icu::Collator::SECONDARY);  // ignore case, keep accents
        return c;
    }();
    return collator.get();
}

}  // namespace

std::string toNFC(std::string_view text) { return normalized(text, true); }
std::string toNFD(std::string_view text) { return normalized(text, false); }

std::string lowercased(std::string_view text) {
    // ASCII text lower-cases letter by letter, as the root locale's rules do it:
    // the common case, without the round trip through UTF-16.
    if (std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
        std::string out(text);
        for (char& c : out) {
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        }
        return out;
    }
    // The mapping can change the length: "İ" takes 2 bytes and its lower case, "i" with a
    // combining dot, takes 3. The root locale keeps "I" becoming "i" even on a Turkish system.
    return toUTF8(fromUTF8(text).toLower(icu::Locale::getRoot()));
}
// The result may have more letters than the input: "ß" becomes "SS".
std::string uppercased(std::string_view text) { return toUTF8(fromUTF8(text).toUpper(icu::Locale::getRoot())); }
// Meant for comparing rather than showing: "Straße" and "STRASSE" both fold to "strasse", which
// lower-casing alone would not achieve.
std::string caseFolded(std::string_view text) { return toUTF8(fromUTF8(text).foldCase()); }

std::size_t graphemeCount(std::string_view text) {
    // Plain ASCII, most text by far, needs no break iterator: every character is
    // a cluster of its own except CR LF, which is one.
    std::size_t crlf = 0;
    bool ascii = true;
    // Ends at the first non-ASCII byte, after which the CR LF count is dropped and ICU counts
    // instead. "a\r\nb" has 4 bytes and one pair, so 3 clusters.
    for (std::size_t i = 0; i < text.size() && ascii; ++i) {
        ascii = static_cast<unsigned char>(text[i]) < 0x80;
        if (text[i] == '\n' && i > 0 && text[i - 1] == '\r') ++crlf;
    }
    if (ascii) return text.size() - crlf;
    std::size_t boundaries = 0;
    forEachBoundary(BreakKind::character, text, [&](std::size_t) {
        ++boundaries;
        return true;
    });
    // The walk reports both ends, so n clusters give n + 1 boundaries.
    return boundaries == 0 ? 0 : boundaries - 1;
}

// Boundary number `index` is where cluster `index` starts. In "e", U+0301, "x" the boundaries are
// 0, 3 and 4, so index 1 gives 3. An index past the last cluster gives text.size().
std::size_t graphemeOffset(std::string_view text, std::size_t index) {
    std::size_t seen = 0;
    std::size_t offset = text.size();
    forEachBoundary(BreakKind::character, text, [&](std::size_t b) {
        if (seen++ == index) {
            offset = b;
            return false;
        }
        return true;
    });
    return offset;
}

// Finds both ends in one walk. For "abcd" with start 1 and count 2, boundary 1 sets begin and
// boundary 3 sets end, giving "bc". Both begin at text.size(), so a start past the end yields an
// empty string and a count that runs over takes the rest.
std::string graphemeSlice(std::string_view text, std::size_t start, std::size_t count) {
    std::size_t seen = 0;
    std::size_t begin = text.size();
    std::size_t end = text.size();
    forEachBoundary(BreakKind::character, text, [&](std::size_t b) {
        if (seen == start) begin = b;
        if (seen == start + count) {
            end = b;
            return false;
        }
        ++seen;
        return true;
    });
    return std::string(text.substr(begin, end - begin));
}

std::string graphemePrefix(std::string_view text, std::size_t count) { return graphemeSlice(text, 0, count); }

// Zero means equal for sorting, not identical: "A" and "a" compare equal. A caller that needs a
// fixed order among such names must add its own tie-break. Without a collator the order is by
// bytes, and case then counts.
int localizedStandardCompare(std::string_view a, std::string_view b) {
    const icu::Collator* c = standardCollator();
    if (!c) return a.compare(b) < 0 ? -1 : (a == b ? 0 : 1);
    UErrorCode status = U_ZERO_ERROR;
    const UCollationResult r = c->compareUTF8(icu::StringPiece(a.data(), static_cast<int32_t>(a.size())),
                                              icu::StringPiece(b.data(), static_cast<int32_t>(b.size())), status);
    return r == UCOL_LESS ? -1 : (r == UCOL_EQUAL ? 0 : 1);
}

// Comparing two keys byte by byte gives the order of localizedStandardCompare(), so a long list
// can be collated once per item instead of once per comparison. Keys are only comparable when the
// same collator made them.
std::string localizedSortKey(std::string_view text) {
    const icu::Collator* c = standardCollator();
    if (!c) return std::string(text);
    const icu::UnicodeString wide = fromUTF8(text);
    // A first guess that suits short names. getSortKey() returns the full length needed even when
    // the buffer is too small, so a result of 90 grows the buffer to 90 and a second call fills
    // it.
    std::string key(64, '\0');
    // The length returned counts the terminating zero byte, which is left off.
    auto length = c->getSortKey(wide, reinterpret_cast<std::uint8_t*>(key.data()), static_cast<int32_t>(key.size()));
    if (length > static_cast<int32_t>(key.size())) {
        key.resize(static_cast<std::size_t>(length));
        length = c->getSortKey(wide, reinterpret_cast<std::uint8_t*>(key.data()), length);
    }
    // A length of 0 reports failure and leaves an empty key; the test also keeps the subtraction
    // from going below zero.
    key.resize(length > 0 ? static_cast<std::size_t>(length - 1) : 0);
    return key;
}

// The ranges touch and together cover the text, with the spaces after a sentence belonging to it:
// "Hi. Bye." has boundaries 0, 4 and 8, giving 0–4 and 4–8. The first boundary only opens a range,
// so empty text gives none.
std::vector<ByteRange> sentenceRanges(std::string_view text) {
    std::vector<ByteRange> ranges;
    std::size_t previous = 0;
    bool first = true;
    forEachBoundary(BreakKind::sentence, text, [&](std::size_t b) {
        if (!first && b > previous) ranges.emplace_back(previous, b);
        first = false;
        previous = b;
        return true;
    });
    return ranges;
}

// Returns the offset of the next code point. `offset` must be below text.size(). An ill-formed
// sequence reads as U+FFFD and still moves on by at least one byte, which is what lets the loops
// built on this end on any input.
std::size_t decodeCodePoint(std::string_view text, std::size_t offset, char32_t& out) {
    const auto* s = reinterpret_cast<const uint8_t*>(text.data());
    int32_t i = static_cast<int32_t>(offset);
    UChar32 c;
    U8_NEXT(s, i, static_cast<int32_t>(text.size()), c);
    out = c < 0 ? char32_t{0xFFFD} : static_cast<char32_t>(c);
    return static_cast<std::size_t>(i);
}

// Uses the Unicode White_Space property, which includes the no-break space U+00A0 but not the
// zero-width space U+200B.
bool isWhitespaceCodePoint(char32_t c) { return u_isUWhiteSpace(static_cast<UChar32>(c)); }

bool isAlphanumericCodePoint(char32_t c) {
    // Marks count along with letters and numbers, so a decomposed accent does not split the word
    // it sits in.
    constexpr uint32_t mask = U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK;
    return (U_GET_GC_MASK(static_cast<UChar32>(c)) & mask) != 0;
}

// Takes in every kind of number, such as "½" and "Ⅳ", not just decimal digits.
bool isNumberCodePoint(char32_t c) { return (U_GET_GC_MASK(static_cast<UChar32>(c)) & U_GC_N_MASK) != 0; }
bool isPunctuationCodePoint(char32_t c) { return (U_GET_GC_MASK(static_cast<UChar32>(c)) & U_GC_P_MASK) != 0; }

// Letters and digits stay together here, unlike in wordRanges(): "mp3" is one run, and
// "IMG_2041.jpg" gives "IMG", "2041" and "jpg". The runs are views into `text`, which must outlive
// them.
std::vector<std::string_view> alphanumericRuns(std::string_view text) {
    std::vector<std::string_view> runs;
    std::size_t start = std::string_view::npos;
    for (std::size_t at = 0; at < text.size();) {
        char32_t c = 0;
        const std::size_t next = decodeCodePoint(text, at, c);
        if (isAlphanumericCodePoint(c)) {
            if (start == std::string_view::npos) start = at;
        } else if (start != std::string_view::npos) {
            runs.push_back(text.substr(start, at - start));
            start = std::string_view::npos;
        }
        at = next;
    }
    // A run that reaches the end meets no separator to close it.
    if (start != std::string_view::npos) runs.push_back(text.substr(start));
    return runs;
}

// "12½" passes, but "1.5" does not, because the point is punctuation; signs and spaces fail too.
bool isAllNumbers(std::string_view text) {
    if (text.empty()) return false;
    for (std::size_t at = 0; at < text.size();) {
        char32_t c = 0;
        at = decodeCodePoint(text, at, c);
        if (!isNumberCodePoint(c)) return false;
    }
    return true;
}

namespace {

}  // namespace

// True for scripts such as Han and Thai, where a word's end has to be found by dictionary. A
// failed script lookup counts as a script with spaces.
bool isWrittenWithoutSpaces(char32_t c) {
    if (c < 0x80) return false;
    UErrorCode status = U_ZERO_ERROR;
    const UScriptCode script = uscript_getScript(static_cast<UChar32>(c), &status);
    return U_SUCCESS(status) && uscript_breaksBetweenLetters(script);
}

namespace {

// Letters and numbers are separate classes so that a change between them ends a word; `unspaced`
// marks runs that need a dictionary to split.
enum class WordClass { other, letter, number, unspaced };

WordClass wordClass(char32_t c) {
    if (c < 0x80) {
        if (c >= '0' && c <= '9') return WordClass::number;
        // Setting bit 0x20 folds capitals onto small letters, so one range test serves both. The
        // neighbours stay outside it: "@" (0x40) becomes 0x60, just below "a", and "[" (0x5B)
        // becomes 0x7B, just above "z".
        const char32_t lower = c | 0x20;
        return lower >= 'a' && lower <= 'z' ? WordClass::letter : WordClass::other;
    }
    if (!isAlphanumericCodePoint(c)) return WordClass::other;
    // Tested before the number class, so the Han zero "〇", which Unicode files under numbers,
    // stays in the run of Han characters around it.
    if (isWrittenWithoutSpaces(c)) return WordClass::unspaced;
    return isNumberCodePoint(c) ? WordClass::number : WordClass::letter;
}

// The dictionary words of a run of a script written without spaces, as byte
// ranges of the whole text; the whole run when ICU cannot break it.
void appendUnspacedWords(std::string_view text, std::size_t begin, std::size_t end, std::vector<ByteRange>& out) {
    const std::string_view run = text.substr(begin, end - begin);
    std::size_t previous = 0;
    bool first = true;
    // The iterator sees only the run, so its offsets start at 0 and need `begin` added: in a run
    // that starts at byte 3, a piece from 0 to 6 is reported as 3 to 9.
    forEachBoundary(BreakKind::word, run, [&](std::size_t b) {
        if (!first && b > previous) {
            // A piece without a letter or number (a mark on its own) is no word.
            bool wordLike = false;
            for (std::size_t at = previous; at < b && !wordLike;) {
                char32_t c = 0;
                at = decodeCodePoint(run, at, c);
                wordLike = isAlphanumericCodePoint(c);
            }
            if (wordLike) out.emplace_back(begin + previous, begin + b);
        }
        first = false;
        previous = b;
        return true;
    });
}

// The code point that ends just before byte `at` (which starts a code point).
char32_t codePointBefore(std::string_view text, std::size_t at) {
    // `at` must be above 0. The walk back passes continuation bytes and goes no further than four
    // bytes, the longest UTF-8 sequence.
    std::size_t start = at - 1;
    while (start > 0 && at - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    char32_t c = 0;
    decodeCodePoint(text, start, c);
    return c;
}

// Bytes from 0x80 up pass through unchanged, so "É" and "é" remain different.
unsigned char foldedASCII(unsigned char c) { return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c | 0x20) : c; }

}  // namespace

// Groups neighbouring code points of one class and closes the group when the class changes. "iOS17
// beta" gives 0–3, 3–5 and 6–10: the digits form a word of their own and the space belongs to
// none.
std::vector<ByteRange> wordRanges(std::string_view text) {
    std::vector<ByteRange> words;
    std::size_t start = 0;
    WordClass current = WordClass::other;
    const auto close = [&](std::size_t end) {
        if (current == WordClass::unspaced) appendUnspacedWords(text, start, end, words);
        else if (current != WordClass::other) words.emplace_back(start, end);
    };
    for (std::size_t at = 0; at < text.size();) {
        // Most text is ASCII, whose byte is its code point and holds no mark.
        const auto byte = static_cast<unsigned char>(text[at]);
        char32_t c = byte;
        const std::size_t next = byte < 0x80 ? at + 1 : decodeCodePoint(text, at, c);
        WordClass kind = wordClass(c);
        // A mark belongs to the word it follows, whatever its script.
        if (kind != WordClass::other && current != WordClass::other && c >= 0x80 &&
            (U_GET_GC_MASK(static_cast<UChar32>(c)) & U_GC_M_MASK) != 0) {
            // A mark's own class would usually be `letter`, which would part it from a digit or a
            // Han character before it. A mark with no word before it keeps its own class and
            // starts one.
            kind = current;
        }
        if (kind != current) {
            close(at);
            start = at;
            current = kind;
        }
        at = next;
    }
    // Ends the last group. For empty text the class is still `other`, so nothing is added.
    close(text.size());
    return words;
}

// Tells whether splitting at `at` would part a word: true for "abc" at 1, false for "mp3" at 2,
// where the class changes. Either end of the text is never inside a word. `at` must be the start
// of a code point.
bool cutsWord(std::string_view text, std::size_t at) {
    if (at == 0 || at >= text.size()) return false;
    const char32_t before = codePointBefore(text, at);
    char32_t after = 0;
    decodeCodePoint(text, at, after);
    const WordClass left = wordClass(before);
    const WordClass right = wordClass(after);
    // A split in front of a character from an unspaced script is always allowed, even inside a
    // dictionary word.
    if (left == WordClass::other || right == WordClass::other || right == WordClass::unspaced) return false;
    const auto isMark = [](char32_t c) { return c >= 0x80 && (U_GET_GC_MASK(static_cast<UChar32>(c)) & U_GC_M_MASK) != 0; };
    // A mark goes on with the word it follows; one before the cut may have
    // taken the class of a letter or number further back.
    if (isMark(after)) return left != WordClass::unspaced;
    if (isMark(before)) return true;
    return left == right;
}

// Only the start of the match is checked, not its end: "cat" is found in "catalog" but not in
// "bobcat". Returns the first such byte offset at or after `from`, or npos.
std::size_t findAtWordStart(std::string_view text, std::string_view term, std::size_t from, bool foldASCIICase) {
    // The order matters: `from` is known to lie within the text before it is subtracted, so the
    // unsigned difference cannot wrap.
    if (term.empty() || from > text.size() || term.size() > text.size() - from) return std::string_view::npos;
    char32_t first = 0;
    decodeCodePoint(term, 0, first);
    const WordClass termClass = wordClass(first);
    // A term that opens with a symbol or an unspaced script has no word start to look for, so
    // ".jpg" matches inside "a.jpg".
    const bool anywhere = termClass == WordClass::other || termClass == WordClass::unspaced;
    // A term that begins with a letter begins a word after anything but a
    // letter of a spaced script, one that begins with a number after anything
    // but a number.
    const auto beginsWord = [&](std::size_t at) {
        return anywhere || at == 0 || wordClass(codePointBefore(text, at)) != termClass;
    };
    if (!foldASCIICase) {
        // Moves on by one byte after a rejected match, so an overlapping one is still seen.
        for (std::size_t at = text.find(term, from); at != std::string_view::npos; at = text.find(term, at + 1)) {
            if (beginsWord(at)) return at;
        }
        return std::string_view::npos;
    }
    const auto lead = foldedASCII(static_cast<unsigned char>(term[0]));
    // For a term starting with "B", lead is "b" and capital is "B". When the first byte is no
    // ASCII letter the two are equal, and a single scan is enough.
    const auto capital = lead >= 'a' && lead <= 'z' ? static_cast<unsigned char>(lead & ~0x20) : lead;
    // The last offset where the whole term still fits. Scans stop there, which keeps bytes[at + k]
    // inside the text.
    const std::size_t last = text.size() - term.size();
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    // The next place of the first byte in each case, by memchr's fast scan.
    const auto next = [&](unsigned char c, std::size_t at) {
        if (at > last) return std::string_view::npos;
        const void* hit = std::memchr(bytes + at, c, last - at + 1);
        return hit ? static_cast<std::size_t>(static_cast<const unsigned char*>(hit) - bytes) : std::string_view::npos;
    };
    // Each cursor holds the next hit for its case, and only the one just used moves on, so neither
    // case is scanned twice. For "b" in "Bob" they start at 2 and 0, and offset 0 is tried first.
    std::size_t nextLower = next(lead, from);
    std::size_t nextCapital = capital == lead ? std::string_view::npos : next(capital, from);
    for (;;) {
        // npos is the largest value of its type, so the minimum is npos only when both cases have
        // run out.
        const std::size_t at = std::min(nextLower, nextCapital);
        if (at == std::string_view::npos) break;
        // Starts at 1 because the scan has already matched the first byte.
        std::size_t k = 1;
        while (k < term.size() && foldedASCII(bytes[at + k]) == foldedASCII(static_cast<unsigned char>(term[k]))) ++k;
        if (k == term.size() && beginsWord(at)) return at;
        if (at == nextLower) nextLower = next(lead, at + 1);
        else nextCapital = next(capital, at + 1);
    }
    return std::string_view::npos;
}

// Returns a view into `text` without the leading and trailing code points that `trim` accepts. If
// it accepts them all, the first loop reaches the end, the second does not run and the view is
// empty.
std::string_view trimmed(std::string_view text, bool (*trim)(char32_t)) {
    std::size_t begin = 0;
    while (begin < text.size()) {
        char32_t c = 0;
        const std::size_t next = decodeCodePoint(text, begin, c);
        if (!trim(c)) break;
        begin = next;
    }
    std::size_t end = text.size();
    while (end > begin) {
        // Steps back from the last byte to the first byte of its code point, never past `begin`,
        // so that the predicate is given a whole character.
        std::size_t start = end - 1;
        while (start > begin && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
        char32_t c = 0;
        decodeCodePoint(text, start, c);
        if (!trim(c)) break;
        end = start;
    }
    return text.substr(begin, end - begin);
}

std::string_view trimmedWhitespace(std::string_view text) { return trimmed(text, isWhitespaceCodePoint); }

// Covers control characters, tab and line feed among them, and invisible format characters such as
// the zero-width joiner U+200D.
bool isControlOrFormatCodePoint(char32_t c) {
    return (U_GET_GC_MASK(static_cast<UChar32>(c)) & (U_GC_CC_MASK | U_GC_CF_MASK)) != 0;
}

// Not the same set as the control and format characters: the variation selector U+FE0F is
// ignorable but is classed as a mark.
bool isDefaultIgnorableCodePoint(char32_t c) {
    return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_DEFAULT_IGNORABLE_CODE_POINT) != 0;
}

// Includes the line and paragraph separators U+2028 and U+2029. Tab and line feed do not count,
// because Unicode classes them as controls.
bool isSeparatorCodePoint(char32_t c) { return (U_GET_GC_MASK(static_cast<UChar32>(c)) & U_GC_Z_MASK) != 0; }

bool isSpaceSeparatorCodePoint(char32_t c) { return (U_GET_GC_MASK(static_cast<UChar32>(c)) & U_GC_ZS_MASK) != 0; }
// Tab has to be named because it is a control character; line breaks are left out.
bool isBlankCodePoint(char32_t c) { return c == U'\t' || isSpaceSeparatorCodePoint(c); }

void appendHexByte(std::string& out, unsigned char byte, HexCase letters) {
    const char* digits = letters == HexCase::upper ? "0123456789ABCDEF" : "0123456789abcdef";
    // High half first: 0xAF is added as "AF" or "af", always two digits.
    out += digits[byte >> 4];
    out += digits[byte & 0x0F];
}

bool isValidUTF8(std::string_view bytes) {
    const auto* s = reinterpret_cast<const uint8_t*>(bytes.data());
    const std::size_t length = bytes.size();
    std::size_t i = 0;
    while (i < length) {
        // Text is mostly ASCII: step over it eight bytes at a time.
        std::uint64_t word;
        // The mask tests the top bit of all eight bytes at once, as any non-ASCII byte has it set.
        // memcpy reads the word because s + i need not be aligned.
        while (i + sizeof word <= length && (std::memcpy(&word, s + i, sizeof word), (word & 0x8080808080808080u) == 0)) {
            i += sizeof word;
        }
        if (i >= length) break;
        // The eight bytes held something non-ASCII, or fewer than eight remain: take one ASCII
        // byte and try the fast step again.
        if (s[i] < 0x80) {
            ++i;
            continue;
        }
        // U8_NEXT takes 32-bit offsets: hand it a window that always fits.
        const std::size_t windowEnd = std::min(length, i + 4);
        int32_t k = 0;
        UChar32 c;
        // No sequence is longer than four bytes, so the window never cuts a complete one; a
        // sequence broken off by the end of the text fails.
        U8_NEXT(s + i, k, static_cast<int32_t>(windowEnd - i), c);
        // Only a decoding error is negative, so a genuine U+FFFD in the input is accepted.
        if (c < 0) return false;
        i += static_cast<std::size_t>(k);
    }
    return true;
}

// Well-formed input is copied as it is. Otherwise each ill-formed sequence is replaced by U+FFFD,
// which takes 3 bytes, so the result can be longer than the input: "a", 0xFF, "b" grows from 3
// bytes to 5.
std::string validUTF8(std::string_view bytes) {
    if (isValidUTF8(bytes)) return std::string(bytes);
    std::string out;
    out.reserve(bytes.size());
    const auto* s = reinterpret_cast<const uint8_t*>(bytes.data());
    const int32_t length = static_cast<int32_t>(bytes.size());
    int32_t i = 0;
    while (i < length) {
        const int32_t start = i;
        UChar32 c;
        U8_NEXT(s, i, length, c);
        if (c < 0) out += "\xEF\xBF\xBD";
        else out.append(bytes.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)));
    }
    return out;
}


std::string_view cutAtCodePoint(std::string_view text, std::size_t limit) {
    if (text.size() <= limit) return text;
    // text[end] is the first byte to be dropped; if it continues a code point, the cut moves back
    // to where that one starts. "aé" with limit 2 would split "é", so the result is "a". Code
    // points stay whole, but a cluster of several may still be divided.
    std::size_t end = limit;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    return text.substr(0, end);
}

}  // namespace orvane
