#include "store/word_index.h"

#include "base/ascii_case.h"
#include "base/text.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <cstdint>
#include <unordered_set>
#include <vector>

namespace orvane {

namespace {

// The words already written out by wordIndexText: an open-addressing table of
// views into the text, as a chunk's text has a hundred or more distinct words
// and a node-based set allocated one node for each of them.
class SeenWords {
public:
    // True when `word` was not there, and it is now.
    bool insert(std::string_view word) {
        // FNV-1a: words are short, and a longer hash's set-up cost more than it spared.
        std::size_t hash = 14695981039346656037ull;
        for (const char c : word) hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ull;
        for (std::size_t at = hash & (slots_.size() - 1);; at = (at + 1) & (slots_.size() - 1)) {
            Slot& slot = slots_[at];
            if (!slot.data) {
                slot = {word.data(), static_cast<std::uint32_t>(word.size()), static_cast<std::uint32_t>(hash)};
                if (++count_ * 2 > slots_.size()) grow();
                return true;
            }
            if (slot.hash == static_cast<std::uint32_t>(hash) && std::string_view(slot.data, slot.size) == word) return false;
        }
    }

private:
    // A chunk's words are far shorter than 4 GiB.
    struct Slot {
        const char* data = nullptr;
        std::uint32_t size = 0;
        std::uint32_t hash = 0;
    };
    // Kept at most half full, so a probe ends soon at an empty slot.
    void grow() {
        std::vector<Slot> old(slots_.size() * 2);
        old.swap(slots_);
        for (const Slot& slot : old) {
            if (!slot.data) continue;
            std::size_t at = slot.hash & (slots_.size() - 1);
            while (slots_[at].data) at = (at + 1) & (slots_.size() - 1);
            slots_[at] = slot;
        }
    }
    std::vector<Slot> slots_ = std::vector<Slot>(256);
    std::size_t count_ = 0;
};

// What an ASCII byte is to wordRanges: no part of a word, a letter or a digit.
enum class AsciiKind : unsigned char { other, letter, digit };

AsciiKind asciiKind(unsigned char c) {
    if (c >= '0' && c <= '9') return AsciiKind::digit;
    const unsigned char lower = c | 0x20;
    return lower >= 'a' && lower <= 'z' ? AsciiKind::letter : AsciiKind::other;
}

}  // namespace

std::string wordIndexText(std::string_view text) {
    // ASCII letters lowered, so that spellings differing only in their case
    // are one word here as in the index, which folds every letter's case.
    // One pass lowers them and tells whether every byte is ASCII; written
    // without branches, the compiler does it many bytes at a time.
    std::string folded(text);
    unsigned char bytesOr = 0;
    for (char& c : folded) {
        const auto byte = static_cast<unsigned char>(c);
        bytesOr |= byte;
        c = static_cast<char>(byte + (static_cast<unsigned char>(byte - 'A') < 26 ? 'a' - 'A' : 0));
    }
    const std::string_view all(folded);
    std::string out;
    out.reserve(folded.size());
    SeenWords seen;
    const auto add = [&](std::size_t begin, std::size_t end) {
        const std::string_view word = all.substr(begin, end - begin);
        if (!seen.insert(word)) return;
        if (!out.empty()) out += ' ';
        out.append(word);
    };
    if (bytesOr >= 0x80) {
        for (const auto& [begin, end] : wordRanges(all)) add(begin, end);
        return out;
    }
    // Most texts are ASCII alone, whose words are runs of letters and runs of
    // digits, as wordRanges finds them, without decoding a code point.
    std::size_t start = 0;
    AsciiKind current = AsciiKind::other;
    for (std::size_t at = 0; at < all.size(); ++at) {
        const AsciiKind kind = asciiKind(static_cast<unsigned char>(all[at]));
        if (kind == current) continue;
        if (current != AsciiKind::other) add(start, at);
        start = at;
        current = kind;
    }
    if (current != AsciiKind::other) add(start, all.size());
    return out;
}

namespace {

// One quoted word of the expression; FTS5 reads "" inside quotes as one ".
std::string quoted(std::string_view word) {
    std::string out = "\"";
    for (char c : word) {
        if (c == '"') out += '"';
        out += c;
    }
    return out + "\"";
}

}  // namespace

std::string wordIndexQuery(const std::vector<std::string>& terms, const std::vector<std::string>& phrases) {
    std::string expression;
    auto add = [&](const std::string& piece) {
        const std::string words = wordIndexText(piece);
        if (words.empty()) return;
        if (!expression.empty()) expression += " OR ";
        // A piece of several words: the chunks that hold every one of them.
        const bool several = words.find(' ') != std::string::npos;
        if (several) expression += '(';
        for (std::size_t from = 0;;) {
            const std::size_t space = words.find(' ', from);
            if (from > 0) expression += " AND ";
            expression += quoted(std::string_view(words).substr(from, space - from));
            if (space == std::string::npos) break;
            from = space + 1;
        }
        if (several) expression += ')';
    };
    for (const auto& term : terms) add(term);
    for (const auto& phrase : phrases) add(phrase);
    return expression;
}

namespace {

bool hasUnspacedScript(std::string_view text) {
    for (std::size_t at = 0; at < text.size();) {
        char32_t c = 0;
        at = decodeCodePoint(text, at, c);
        if (isWrittenWithoutSpaces(c)) return true;
    }
    return false;
}

// A word's beginning this short matches too many words to be worth asking for.
constexpr std::size_t kShortestBeginning = 3;

}  // namespace

bool chunksHoldEveryWord(std::string_view text, const std::vector<std::string>& chunkWords) {
    std::unordered_set<std::string_view> held;
    for (const std::string& words : chunkWords) {
        for (std::size_t from = 0; from < words.size();) {
            const std::size_t space = std::min(words.find(' ', from), words.size());
            held.insert(std::string_view(words).substr(from, space - from));
            from = space + 1;
        }
    }
    const std::string folded = lowercasedASCII(text);
    for (const auto& [begin, end] : wordRanges(folded)) {
        const std::string_view word = std::string_view(folded).substr(begin, end - begin);
        if (held.count(word)) continue;
        char32_t first = 0;
        decodeCodePoint(word, 0, first);
        if (!isWrittenWithoutSpaces(first)) return false;
    }
    return true;
}

std::vector<std::string> wordIndexNarrowing(const std::vector<std::string>& caseForms) {
    std::vector<std::vector<std::string>> words;  // [position][form]
    bool lastIsOpen = false;
    for (std::size_t f = 0; f < caseForms.size(); ++f) {
        const std::string& form = caseForms[f];
        if (form.empty() || hasUnspacedScript(form)) return {};
        char32_t first = 0;
        decodeCodePoint(form, 0, first);
        if ((U_GET_GC_MASK(static_cast<UChar32>(first)) & U_GC_M_MASK) != 0) return {};
        const std::vector<ByteRange> ranges = wordRanges(form);
        if (ranges.empty()) return {};
        // A last word that reaches the term's end may go on in the text ("lease" in "leases").
        const bool open = ranges.back().second == form.size();
        if (f == 0) {
            words.resize(ranges.size());
            lastIsOpen = open;
        } else if (ranges.size() != words.size() || open != lastIsOpen) {
            return {};
        }
        for (std::size_t j = 0; j < ranges.size(); ++j) {
            std::string word = lowercasedASCII(std::string_view(form).substr(ranges[j].first, ranges[j].second - ranges[j].first));
            if (std::find(words[j].begin(), words[j].end(), word) == words[j].end()) words[j].push_back(std::move(word));
        }
    }
    std::vector<std::string> expressions;
    for (std::size_t j = 0; j < words.size(); ++j) {
        const bool beginning = lastIsOpen && j + 1 == words.size();
        std::string expression;
        for (const std::string& word : words[j]) {
            if (beginning && graphemeCount(word) < kShortestBeginning) {
                expression.clear();
                break;
            }
            if (!expression.empty()) expression += " OR ";
            expression += quoted(word);
            if (beginning) expression += '*';
        }
        if (!expression.empty()) expressions.push_back(words[j].size() > 1 ? "(" + expression + ")" : expression);
    }
    return expressions;
}

}  // namespace orvane
