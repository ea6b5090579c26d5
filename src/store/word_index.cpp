#include "store/word_index.h"

#include "base/ascii_case.h"
#include "base/text.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <unordered_set>
#include <vector>

namespace orvane {

namespace {

// A hash of a short word, read eight bytes at a time: FNV-1a's multiply for
// every byte made hashing a good part of splitting a text into its words.
std::uint32_t wordHash(std::string_view word) {
    std::uint64_t hash = word.size() * 0x9E3779B97F4A7C15ull;
    std::size_t at = 0;
    for (; at + 8 <= word.size(); at += 8) {
        std::uint64_t block;
        std::memcpy(&block, word.data() + at, 8);
        hash = (hash ^ block) * 0xFF51AFD7ED558CCDull;
        hash ^= hash >> 29;
    }
    if (at < word.size()) {
        std::uint64_t block = 0;
        for (std::size_t shift = 0; at < word.size(); ++at, shift += 8) {
            block |= static_cast<std::uint64_t>(static_cast<unsigned char>(word[at])) << shift;
        }
        hash = (hash ^ block) * 0xC4CEB9FE1A85EC53ull;
    }
    return static_cast<std::uint32_t>(hash ^ (hash >> 32));
}

// The words already written out by wordIndexText: an open-addressing table of
// views, as a chunk's text has a hundred or more distinct words and a
// node-based set allocated one node for each of them.
class SeenWords {
public:
    // True when `word` was not there, and it is now. The view must stay valid
    // as long as the table.
    bool insert(std::string_view word) {
        const std::uint32_t hash = wordHash(word);
        for (std::size_t at = hash & (slots_.size() - 1);; at = (at + 1) & (slots_.size() - 1)) {
            Slot& slot = slots_[at];
            if (!slot.data) {
                slot = {word.data(), static_cast<std::uint32_t>(word.size()), hash};
                if (++count_ * 2 > slots_.size()) grow();
                return true;
            }
            if (slot.hash == hash && slot.size == word.size() && std::memcmp(slot.data, word.data(), word.size()) == 0) {
                return false;
            }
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

// What a byte is to wordRanges, as far as it alone tells: an ASCII byte that
// is no part of a word, an ASCII letter or digit, or part of a code point
// beyond ASCII.
enum class ByteKind : unsigned char { other, letter, digit, beyond };

constexpr std::array<ByteKind, 256> kByteKinds = [] {
    std::array<ByteKind, 256> kinds{};
    for (int c = '0'; c <= '9'; ++c) kinds[static_cast<std::size_t>(c)] = ByteKind::digit;
    for (int c = 'a'; c <= 'z'; ++c) {
        kinds[static_cast<std::size_t>(c)] = ByteKind::letter;
        kinds[static_cast<std::size_t>(c - 'a' + 'A')] = ByteKind::letter;
    }
    for (std::size_t c = 0x80; c < kinds.size(); ++c) kinds[c] = ByteKind::beyond;
    return kinds;
}();

char asciiLowered(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c | 0x20) : c; }

}  // namespace

std::string wordIndexText(std::string_view text) {
    // Each word is written out where it would go, its ASCII letters lowered
    // (so that spellings differing only in their case are one word here as in
    // the index, which folds every letter's case), and kept there when it is
    // new. The words and a space after each are at most twice the text
    // ("a1b2"), so the output is never moved and the table's views into it stay.
    std::string out(2 * text.size(), '\0');
    char* const written = out.data();
    std::size_t length = 0;
    SeenWords seen;
    const auto place = [&] { return written + length + (length > 0 ? 1 : 0); };
    const auto keep = [&](char* word, std::size_t count) {
        if (!seen.insert(std::string_view(word, count))) return;
        if (length > 0) written[length] = ' ';
        length = static_cast<std::size_t>(word - written) + count;
    };
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t size = text.size();
    for (std::size_t at = 0; at < size;) {
        if (kByteKinds[bytes[at]] == ByteKind::other) {
            ++at;
            continue;
        }
        // A stretch between ASCII bytes that are no part of a word ends every
        // word of wordRanges within it, so it is split alone.
        const std::size_t begin = at;
        bool beyond = false;
        for (; at < size && kByteKinds[bytes[at]] != ByteKind::other; ++at) beyond |= kByteKinds[bytes[at]] == ByteKind::beyond;
        if (beyond) {
            const std::string_view stretch = text.substr(begin, at - begin);
            for (const auto& [first, end] : wordRanges(stretch)) {
                char* const word = place();
                for (std::size_t i = first; i < end; ++i) word[i - first] = asciiLowered(stretch[i]);
                keep(word, end - first);
            }
            continue;
        }
        // ASCII alone: its words are the runs of letters and the runs of
        // digits, found without decoding a code point.
        for (std::size_t from = begin; from < at;) {
            const ByteKind kind = kByteKinds[bytes[from]];
            std::size_t to = from + 1;
            while (to < at && kByteKinds[bytes[to]] == kind) ++to;
            char* const word = place();
            // A run of letters is lowered by setting each one's lower-case bit.
            const unsigned char lower = kind == ByteKind::letter ? 0x20 : 0;
            for (std::size_t i = from; i < to; ++i) word[i - from] = static_cast<char>(bytes[i] | lower);
            keep(word, to - from);
            from = to;
        }
    }
    out.resize(length);
    out.shrink_to_fit();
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
