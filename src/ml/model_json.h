#pragma once
// The JSON files of a model (its configuration, pooling and weight index, its
// tokenizer, a weights file's header and the hub's list of files) come from a
// download, so each is read under caps: its size, its number of values (a
// parsed value costs tens of bytes, so a file of tiny values would take far
// more memory than its size) and its nesting. A refused file says why.

#include "base/capped_json.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace orvane::ModelJson {

// No model file nests nearly this deep.
inline constexpr std::size_t kMaxDepth = 32;
// A configuration file is read up to this size, and holds some dozens of values.
inline constexpr std::size_t kMaxConfigBytes = std::size_t{1} << 20;
inline constexpr std::size_t kMaxConfigValues = std::size_t{1} << 16;
// A weight index, a weights header and the hub's list name each tensor or file
// with a few values; the largest models have some thousands of tensors.
inline constexpr std::size_t kMaxIndexValues = std::size_t{1} << 21;
// A tokenizer holds its vocabulary and merges: some hundreds of thousands each.
inline constexpr std::size_t kMaxTokenizerValues = std::size_t{1} << 23;

// The document. Absent with why in `error` when a cap refused it; absent with
// `error` empty when it is no JSON at all (each reader has its own sentence for that).
inline std::optional<nlohmann::json> parse(std::string_view text, std::size_t maxBytes, std::size_t maxValues,
                                           std::string& error) {
    auto parsed = CappedJson::parse(text, {.maxBytes = maxBytes, .maxValues = maxValues, .maxDepth = kMaxDepth}, error);
    if (!parsed && CappedJson::isSyntaxError(error)) error.clear();
    return parsed;
}

}  // namespace orvane::ModelJson
