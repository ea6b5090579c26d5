#pragma once
// Unicode text helpers. All text is UTF-8; every function accepts invalid UTF-8
// and treats each bad byte as U+FFFD. ICU stays behind this header.

#include "base/temporary_string.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orvane {

// Canonical composition and decomposition.
std::string toNFC(std::string_view text);
std::string toNFD(std::string_view text);

// Full Unicode case mapping, locale-independent ("Straße" upper-cases to "STRASSE").
std::string lowercased(std::string_view text);
std::string uppercased(std::string_view text);
// Case folding for caseless matching.
std::string caseFolded(std::string_view text);

// User-perceived characters (extended grapheme clusters).
std::size_t graphemeCount(std::string_view text);
// The first `count` grapheme clusters (the whole text when it has fewer).
std::string graphemePrefix(std::string_view text, std::size_t count);
// `count` grapheme clusters starting at cluster `start`.
std::string graphemeSlice(std::string_view text, std::size_t start, std::size_t count);
// Byte offset where grapheme cluster `index` starts (text.size() past the end).
std::size_t graphemeOffset(std::string_view text, std::size_t index);

// The order a file manager shows names in: case-insensitive, numbers compared by
// value ("x2" before "x10"), in the user's locale. Returns <0, 0 or >0.
int localizedStandardCompare(std::string_view a, std::string_view b);
inline bool localizedStandardLess(std::string_view a, std::string_view b) {
    return localizedStandardCompare(a, b) < 0;
}
// Bytes whose order (as std::string compares them) is localizedStandardCompare's:
// for sorting many texts, each key made once instead of a comparison per pair.
std::string localizedSortKey(std::string_view text);

// Sentence boundaries as [begin, end) byte ranges covering the whole text.
using ByteRange = std::pair<std::size_t, std::size_t>;
std::vector<ByteRange> sentenceRanges(std::string_view text);

// Code points, for tokenisers that walk text themselves. decodeCodePoint reads
// the code point at byte `offset` (U+FFFD for an ill-formed byte) and returns
// the offset just past it; `offset` must be below text.size().
std::size_t decodeCodePoint(std::string_view text, std::size_t offset, char32_t& out);
// Unicode properties, independent of the locale.
bool isWhitespaceCodePoint(char32_t c);    // White_Space (spaces, tabs, newlines, ...)
bool isAlphanumericCodePoint(char32_t c);  // letters, marks and numbers of every script
bool isNumberCodePoint(char32_t c);        // general category Number (Nd, Nl, No)
// Of a script whose words are not set apart by spaces (Chinese, Japanese, Thai, ...).
bool isWrittenWithoutSpaces(char32_t c);
// The maximal runs of letters, marks and numbers, in text order (views into `text`).
std::vector<std::string_view> alphanumericRuns(std::string_view text);
// The words of a text as the word index keeps them, in text order: runs of
// letters (with their marks) of scripts written with spaces, runs of numbers
// ("abc123" is two words), and, in scripts written without spaces (Chinese,
// Japanese, Thai, ...), the words ICU's dictionaries find ("東京の会議" is
// 東京, の, 会議).
std::vector<ByteRange> wordRanges(std::string_view text);
// True when a cut of `text` at byte `at` (between two code points) may part a
// word of wordRanges in a script written with spaces, or a number: the text
// before the cut and the text after it, each split alone, might not hold that
// word. A cut inside a run of a script written without spaces never counts.
bool cutsWord(std::string_view text, std::size_t at);
// True when the text is not empty and every code point is a number.
bool isAllNumbers(std::string_view text);
// Where `term` occurs in `text` at the start of a word, at or after byte `from`
// (npos when nowhere): "lease" is found in "leases" and "re-lease", never in
// "please" or "release". A word begins after a code point that is no letter,
// mark or number, and where letters and numbers meet ("invoice2024"). Scripts
// written without spaces between words (Han, Kana, Thai, Lao, Khmer, ...) give
// no such clue, so there a term matches wherever it occurs, as does a term that
// does not begin with a letter or number. Bytes are compared as they are, but
// ASCII letters in either case when `foldASCIICase` is set.
std::size_t findAtWordStart(std::string_view text, std::string_view term, std::size_t from = 0,
                            bool foldASCIICase = false);
// The text without White_Space at either end.
std::string_view trimmedWhitespace(std::string_view text);
template <TemporaryString T> std::string_view trimmedWhitespace(T&&) = delete;
// General categories, for the callers that clean names the user typed.
bool isControlOrFormatCodePoint(char32_t c);  // Cc and Cf
bool isDefaultIgnorableCodePoint(char32_t c);  // Default_Ignorable_Code_Point: shown as nothing
bool isSeparatorCodePoint(char32_t c);        // Zs, Zl and Zp
bool isSpaceSeparatorCodePoint(char32_t c);   // Zs
bool isPunctuationCodePoint(char32_t c);      // P (Pc, Pd, Ps, Pe, Pi, Pf, Po)
// The text without the code points `trim` accepts at either end.
std::string_view trimmed(std::string_view text, bool (*trim)(char32_t));
template <TemporaryString T> std::string_view trimmed(T&&, bool (*)(char32_t)) = delete;
// Sets to trim by. Space and tab: the blanks of a line a person or a tool wrote.
constexpr bool isSpaceOrTab(char32_t c) { return c == U' ' || c == U'\t'; }
// What C's isspace() takes in the "C" locale: space, tab and the four ASCII line
// and page breaks.
constexpr bool isASCIIWhitespace(char32_t c) { return c == U' ' || (c >= U'\t' && c <= U'\r'); }
// Tab and the space separators (Zs): the blanks of typed text, no line breaks.
bool isBlankCodePoint(char32_t c);
inline std::string_view trimmedSpacesAndTabs(std::string_view text) { return trimmed(text, isSpaceOrTab); }
inline std::string_view trimmedASCIIWhitespace(std::string_view text) { return trimmed(text, isASCIIWhitespace); }
template <TemporaryString T> std::string_view trimmedSpacesAndTabs(T&&) = delete;
template <TemporaryString T> std::string_view trimmedASCIIWhitespace(T&&) = delete;

// The value of one hexadecimal digit of either case; -1 for any other character.
constexpr int hexDigitValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}
enum class HexCase { lower, upper };
// Appends the byte as two hexadecimal digits, high nibble first.
void appendHexByte(std::string& out, unsigned char byte, HexCase letters = HexCase::lower);

// True when the bytes are well-formed UTF-8.
bool isValidUTF8(std::string_view bytes);
// The text with every ill-formed sequence replaced by U+FFFD.
std::string validUTF8(std::string_view bytes);
// The text cut to at most `limit` bytes, never inside a UTF-8 sequence.
std::string_view cutAtCodePoint(std::string_view text, std::size_t limit);
template <TemporaryString T> std::string_view cutAtCodePoint(T&&, std::size_t) = delete;

}  // namespace orvane
