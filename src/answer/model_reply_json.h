#pragma once
// JSON a model writes (a guided reply, a tool call and its arguments) is input
// from outside the program like a downloaded file: what the model read can
// steer it into writing anything. So it is read under caps. A reply is at most
// some 1,400 tokens, a few kilobytes of text even in a script whose letters
// take four bytes, nested a few levels: the caps lie far above any reply a
// model writes and far below what a document could cost in memory. A refused
// reply says why.

#include "base/capped_json.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace orvane::ModelReplyJson {

inline constexpr std::size_t kMaxBytes = std::size_t{1} << 20;
// A summary, a name or a note: no value of a reply's is nearly this long.
inline constexpr std::size_t kMaxStringBytes = std::size_t{256} << 10;
inline constexpr std::size_t kMaxValues = std::size_t{1} << 16;
inline constexpr std::size_t kMaxDepth = 32;

// The value. Absent with why in `error` ("the document nests deeper than 32")
// when a cap refused it; absent with `error` empty when it is no JSON at all,
// which each reader says in its own words.
inline std::optional<nlohmann::json> parse(std::string_view text, std::string& error) {
    auto parsed = CappedJson::parse(
        text, {.maxBytes = kMaxBytes, .maxStringBytes = kMaxStringBytes, .maxValues = kMaxValues, .maxDepth = kMaxDepth},
        error);
    if (!parsed && CappedJson::isSyntaxError(error)) error.clear();
    return parsed;
}

}  // namespace orvane::ModelReplyJson
