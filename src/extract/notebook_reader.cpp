// Jupyter notebooks (.ipynb): markdown cells, fenced code cells and their outputs.

#include <nlohmann/json.hpp>

#include "base/capped_json.h"
#include "base/log.h"
#include "base/text.h"
#include "extract/readers.h"
#include "extract/xml_document.h"

namespace orvane {
namespace {

using nlohmann::json;
using TextExtractor::detail::trimBlanksAndLineBreaks;
using TextExtractor::detail::trimLineBreaks;

// A notebook above this is not a notebook anyone reads as text; it would only
// cost memory to parse.
constexpr std::size_t kMaxNotebookBytes = 256u << 20;
// Each output adds at most this many characters after its cell.
constexpr std::size_t kMaxOutputCharacters = 2000;

// A text, or an array of texts joined with nothing between; empty otherwise.
std::string joinedText(const json* value) {
    // The null that `member` gives for a missing key is accepted here, so a lookup can be passed
    // straight in without a check in between.
    if (!value) return {};
    if (value->is_string()) return value->get<std::string>();
    std::string out;
    if (value->is_array()) {
        for (const json& part : *value) {
            // One element that is not a string voids the whole value: ["a", 1, "b"] gives an empty
            // text, not "ab".
            if (!part.is_string()) return {};
            out += part.get_ref<const std::string&>();
        }
    }
    return out;
}

// The pointer leads into the parsed tree itself, so it holds only while that tree lives unchanged.
// Null stands both for a missing key and for a value that is not an object.
const json* member(const json& object, const char* key) {
    if (!object.is_object()) return nullptr;
    const auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

// A value of another type reads as empty, because asking nlohmann's `get` for a string from a
// number or an array would throw.
std::string stringMember(const json& object, const char* key) {
    const json* value = member(object, key);
    return value && value->is_string() ? value->get<std::string>() : std::string();
}

}  // namespace

std::optional<std::string> DocumentReaders::notebookText(const std::string& path) {
    const auto bytes = TextExtractor::detail::readFilePrefix(path, kMaxNotebookBytes);
    // A file cut at the size limit is refused whole rather than read as half a notebook.
    if (!bytes || bytes->cut) return std::nullopt;
    // An output's string (an image, a long log) may be most of the file.
    const CappedJson::Caps caps{.maxBytes = kMaxNotebookBytes,
                                .maxStringBytes = kMaxNotebookBytes,
                                .maxValues = kMaxNotebookValues,
                                .maxDepth = kMaxNotebookDepth};
    std::string refused;
    const auto parsed = CappedJson::parse(bytes->data, caps, refused);
    if (!parsed) {
        log("Orvane: notebook ", path, " was not read: ", refused);
        return std::nullopt;
    }
    // `parsed` owns the tree; `cells` and every pointer taken below lead into it.
    const json& notebook = *parsed;
    if (!notebook.is_object()) return std::nullopt;
    const json* cells = member(notebook, "cells");
    if (!cells || !cells->is_array()) return std::nullopt;
    // All cells are checked before any text is built: a single one that is not an object refuses
    // the notebook, whereas an output that is not an object is merely skipped further down.
    for (const json& cell : *cells) {
        if (!cell.is_object()) return std::nullopt;
    }
    // Stays empty when the metadata names no language; the fence then opens with bare backticks.
    std::string language;
    if (const json* metadata = member(notebook, "metadata")) {
        if (const json* info = member(*metadata, "language_info")) language = stringMember(*info, "name");
    }

    std::vector<std::string> parts;
    for (const json& cell : *cells) {
        const std::string joinedSource = joinedText(member(cell, "source"));
        const std::string source(trimLineBreaks(joinedSource));
        const std::string type = stringMember(cell, "cell_type");
        if (type == "markdown") {
            parts.push_back(source);
        } else if (type == "code") {
            // With language "python" and source "x = 1" this is "```python\nx = 1\n```"; the
            // outputs are added after the closing fence, each starting on a new line.
            std::string part = "```" + language + "\n" + source + "\n```";
            const json* outputs = member(cell, "outputs");
            if (outputs && outputs->is_array()) {
                for (const json& output : *outputs) {
                    if (!output.is_object()) continue;
                    std::string text;
                    // Stream outputs hold their text directly, results and displays under a MIME
                    // type. An output with neither leaves `text` empty and is dropped below.
                    if (stringMember(output, "output_type") == "stream") {
                        text = joinedText(member(output, "text"));
                    } else if (const json* data = member(output, "data"); data && data->is_object()) {
                        text = joinedText(member(*data, "text/plain"));
                    }
                    // Trimmed before the cut, so leading blank lines do not use up the allowance.
                    // The view reads from `text`, which must stay untouched until the append.
                    const std::string_view trimmed = trimBlanksAndLineBreaks(text);
                    if (trimmed.empty()) continue;
                    part += '\n';
                    // The limit is per output, not per cell: three long outputs can add 6000
                    // characters.
                    part += graphemePrefix(trimmed, kMaxOutputCharacters);
                }
            }
            parts.push_back(std::move(part));
        } else if (!source.empty()) {
            parts.push_back(source);
        }
    }
    return TextExtractor::detail::joinedOrAbsent(parts, "\n\n");
}

}  // namespace orvane
