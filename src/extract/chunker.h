#pragma once
// Cuts one file's text into the pieces that are embedded and searched: whole
// sentences packed into pieces of about kPieceTargetCharacters, each piece opened
// by the last sentence of the one before when that sentence is short, and each
// carrying the page of its first located sentence. Pure and stateless.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "extract/text_extractor.h"

namespace orvane::Chunker {

struct Piece {
    std::string text;                     // sentences joined by one space
    std::optional<std::int64_t> locator;  // page of the governing mark
    bool operator==(const Piece&) const = default;
};

// A sentence joins a non-empty piece only while the piece stays this long.
inline constexpr std::size_t kPieceTargetCharacters = 900;
// Longer sentences are cut into slices of kHardSliceCharacters.
inline constexpr std::size_t kLongSentenceCharacters = 1500;
inline constexpr std::size_t kHardSliceCharacters = 900;
// A piece's last sentence opens the next piece when it is at most this long.
inline constexpr std::size_t kOverlapSentenceCharacters = 449;
// Splitting stops after this many pieces; the rest of the text is dropped.
inline constexpr std::size_t kPieceLimit = 1500;

// Pieces in text order; empty when the text holds only white space. Marks may come in any order.
std::vector<Piece> split(std::string_view text, const std::vector<TextExtractor::PageMark>& pages);

// The pieces of split(), and whether they hold every word of the text
// (wordRanges) in a script written with spaces, and every number: true unless
// a sentence or a slice ends inside such a word (cutsWord) or the piece limit
// left text out. What the store would find by splitting the whole text into
// words again, known from where the text was cut.
struct Cut {
    std::vector<Piece> pieces;
    bool holdEveryWord = true;
};
Cut cut(std::string_view text, const std::vector<TextExtractor::PageMark>& pages);
// The piece texts alone, as split(text, {}).
std::vector<std::string> split(std::string_view text);

}  // namespace orvane::Chunker
