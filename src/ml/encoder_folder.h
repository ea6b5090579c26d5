#pragma once
// The files of a sentence-encoder folder: "config.json", the ".safetensors"
// weights (under any "roberta." or "bert." prefix) and the optional
// sentence-transformers pooling config.

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace orvane {

class XlmrEncoder;
struct XlmrConfig;
enum class Pooling;

namespace EncoderFolder {

// The encoder of the folder; `adjust`, when given, amends the config before
// the weights are read. Absent with `error` saying what is missing or wrong.
std::unique_ptr<XlmrEncoder> loadEncoder(const std::string& folder, const std::function<void(XlmrConfig&)>& adjust,
                                         std::string* error);
// "1_Pooling/config.json" when present, else `fallback`; absent when it cannot be read.
std::optional<Pooling> pooling(const std::string& folder, Pooling fallback, std::string* error);

}  // namespace EncoderFolder
}  // namespace orvane
