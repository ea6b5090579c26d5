// Sentence packing for embedding. Positions are byte offsets into the text,
// which order exactly like character positions.

#include "extract/chunker.h"

#include <algorithm>

#include "base/text.h"
#include "extract/readers.h"

namespace orvane::Chunker {
namespace {

struct Anchor {
    std::size_t position;
    std::int64_t locator;
};

// A view into the text being split, which outlives the sentences.
struct Sentence {
    std::string_view text;
    std::size_t position;
    std::size_t length;  // characters
};

std::string_view trimmed(std::string_view s) {
    s = TextExtractor::detail::withoutLeadingWhiteSpace(s);
    return s.substr(0, TextExtractor::detail::trimmedTrailingLength(s));
}

// Whether a piece may start at `at` of `whole` without parting a word of it.
bool startsCleanly(std::string_view whole, const char* at) {
    return !cutsWord(whole, static_cast<std::size_t>(at - whole.data()));
}

// Consecutive slices of kHardSliceCharacters, the last one shorter, of
// `text`, a view into `whole`; `holdEveryWord` turns false when a slice parts a word.
void hardSplit(std::string_view whole, std::string_view text, std::size_t position, std::vector<Sentence>& out,
               bool& holdEveryWord) {
    while (!text.empty()) {
        const auto cut = TextExtractor::detail::characterOffset(text, kHardSliceCharacters);
        const std::size_t end = cut ? *cut : text.size();
        const std::string_view slice = text.substr(0, end);
        out.push_back({slice, position, cut ? kHardSliceCharacters : graphemeCount(slice)});
        text.remove_prefix(end);
        if (!text.empty() && !startsCleanly(whole, text.data())) holdEveryWord = false;
    }
}

std::vector<Anchor> anchorsFor(std::string_view text, std::vector<TextExtractor::PageMark> pages) {
    std::stable_sort(pages.begin(), pages.end(),
                     [](const auto& a, const auto& b) { return a.charOffset < b.charOffset; });
    std::vector<Anchor> anchors;
    std::size_t position = 0;   // byte offset of character `counter`
    std::int64_t counter = 0;
    for (const auto& mark : pages) {
        if (mark.charOffset > counter) {
            // One forward walk over the text, however many marks there are.
            const auto step = static_cast<std::size_t>(mark.charOffset - counter);
            const auto offset = TextExtractor::detail::characterOffset(text.substr(position), step);
            if (!offset) break;  // past the end: this mark and all later ones are dropped
            position += *offset;
            counter = mark.charOffset;
        }
        anchors.push_back({position, mark.locator});
    }
    return anchors;
}

std::vector<Sentence> sentencesOf(std::string_view text, bool& holdEveryWord) {
    const std::vector<ByteRange> ranges = sentenceRanges(text);
    std::vector<Sentence> sentences;
    sentences.reserve(ranges.size());
    for (const auto& [begin, end] : ranges) {
        const std::string_view sentence = trimmed(text.substr(begin, end - begin));
        if (sentence.empty()) continue;
        // A sentence that follows the one before with no space between may begin inside its word.
        if (!startsCleanly(text, sentence.data())) holdEveryWord = false;
        const std::size_t length = graphemeCount(sentence);
        if (length <= kLongSentenceCharacters) sentences.push_back({sentence, begin, length});
        else hardSplit(text, sentence, begin, sentences, holdEveryWord);
    }
    if (sentences.empty()) {
        const std::string_view whole = trimmed(text);
        hardSplit(text, whole, 0, sentences, holdEveryWord);
    }
    return sentences;
}

}  // namespace

Cut cut(std::string_view text, const std::vector<TextExtractor::PageMark>& pages) {
    const std::vector<Anchor> anchors = anchorsFor(text, pages);
    Cut out;
    const std::vector<Sentence> sentences = sentencesOf(text, out.holdEveryWord);

    std::vector<Piece>& pieces = out.pieces;
    Piece current;
    std::size_t currentLength = 0;
    const Sentence* last = nullptr;
    std::size_t nextAnchor = 0;  // anchors before this index lie at or before the sentence
    for (const Sentence& sentence : sentences) {
        while (nextAnchor < anchors.size() && anchors[nextAnchor].position <= sentence.position) ++nextAnchor;
        const std::optional<std::int64_t> locator =
            nextAnchor == 0 ? std::nullopt : std::optional<std::int64_t>(anchors[nextAnchor - 1].locator);
        if (!current.text.empty() && currentLength + sentence.length + 1 > kPieceTargetCharacters) {
            pieces.push_back(std::move(current));
            if (pieces.size() == kPieceLimit) {
                // This sentence and the ones after it are left out.
                out.holdEveryWord = false;
                return out;
            }
            current = Piece{};
            if (last && last->length <= kOverlapSentenceCharacters) {
                current.text = last->text;
                currentLength = last->length;
            } else {
                current.text.clear();
                currentLength = 0;
            }
            // Even when the overlap sentence came from the page before.
            current.locator = locator;
        } else if (!current.locator) {
            current.locator = locator;
        }
        if (!current.text.empty()) {
            current.text += ' ';
            ++currentLength;
        }
        current.text += sentence.text;
        currentLength += sentence.length;
        last = &sentence;
    }
    if (current.text.find_first_not_of(" \t") != std::string::npos) pieces.push_back(std::move(current));
    return out;
}

std::vector<Piece> split(std::string_view text, const std::vector<TextExtractor::PageMark>& pages) {
    return cut(text, pages).pieces;
}

std::vector<std::string> split(std::string_view text) {
    std::vector<std::string> texts;
    for (Piece& piece : split(text, {})) texts.push_back(std::move(piece.text));
    return texts;
}

}  // namespace orvane::Chunker
