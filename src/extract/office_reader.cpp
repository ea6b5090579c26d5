// Presentations (.pptx) and workbooks (.xlsx) from the members of their ZIP
// container. Every unreadable or malformed part simply contributes nothing.

#include <algorithm>
#include <charconv>

#include "base/file_name.h"
#include "base/text.h"
#include "extract/readers.h"
#include "extract/xml_document.h"

namespace orvane::TextExtractor::detail {
namespace {

// The XML parts directly inside `folder` whose file name starts with `prefix`,
// in file-manager order of that name (slide2.xml before slide10.xml).
std::vector<const std::string*> parts(const Members& members, std::string_view folder, std::string_view prefix) {
    std::vector<std::pair<std::string_view, const std::string*>> found;
    // The trailing slash keeps a sibling folder such as "ppt/slidesExtra" out. Members is ordered
    // by name, so the names that begin with this string sit together, and the loop can start at
    // lower_bound and stop at the first other name.
    const std::string start = std::string(folder) + "/";
    for (auto it = members.lower_bound(start); it != members.end() && it->first.starts_with(start); ++it) {
        const std::string_view name = std::string_view(it->first).substr(start.size());
        // Parts in deeper folders, such as "ppt/slides/_rels/slide1.xml.rels", also begin with
        // `start` but are not slides.
        if (name.find('/') != std::string_view::npos) continue;
        if (!name.starts_with(prefix) || fileExtension(name) != "xml") continue;
        // Both the name view and the pointer refer into `members`, so the result is usable only
        // while that map stays alive and unchanged.
        found.emplace_back(name, &it->second);
    }
    std::stable_sort(found.begin(), found.end(),
                     [](const auto& a, const auto& b) { return localizedStandardLess(a.first, b.first); });
    std::vector<const std::string*> out;
    for (const auto& [name, bytes] : found) out.push_back(bytes);
    return out;
}

// Null when the container has no member of exactly this name; otherwise a pointer into `members`,
// which keeps ownership.
const std::string* member(const Members& members, std::string_view name) {
    const auto it = members.find(name);
    return it == members.end() ? nullptr : &it->second;
}

// The paragraphs of one slide or notes part, each the joined text of its runs.
std::optional<std::string> drawingMLText(const std::string& bytes) {
    const auto doc = parseXML(bytes);
    if (!doc) return std::nullopt;
    std::vector<std::string> kept;
    // Matching on local-name() ignores the namespace prefix, so "a:p" is found without registering
    // namespaces.
    for (const pugi::xml_node& paragraph : select(*doc, "//*[local-name()='p']")) {
        std::string joined = joinedStringValues(paragraph, ".//*[local-name()='t']");
        if (!trimBlanks(joined).empty()) kept.push_back(std::move(joined));
    }
    std::string out;
    for (std::size_t i = 0; i < kept.size(); ++i) {
        if (i) out += '\n';
        out += kept[i];
    }
    return out;
}

// The whole string has to be a number: "12" gives 12, while "12a", "3.0", an empty string and a
// value beyond 64 bits give absent. The plus sign is stripped first because from_chars does not
// accept one.
std::optional<std::int64_t> wholeNumber(std::string_view text) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    std::int64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
    return value;
}

}  // namespace

// Slides come first, one block each; the notes of all slides follow together in a single last
// block, not beside their slides.
std::optional<std::string> pptxText(const Members& members) {
    std::vector<std::string> blocks;
    for (const std::string* slide : parts(members, "ppt/slides", "slide")) {
        auto text = drawingMLText(*slide);
        if (text && !text->empty()) blocks.push_back(std::move(*text));
    }
    std::vector<std::string> notes;
    for (const std::string* part : parts(members, "ppt/notesSlides", "notesSlide")) {
        auto text = drawingMLText(*part);
        if (text && !text->empty()) notes.push_back(std::move(*text));
    }
    // Joining is dereferenced unchecked, which relies on the test for empty `notes` and on only
    // non-empty texts having been added.
    if (!notes.empty()) blocks.push_back("Speaker notes:\n" + *joinedOrAbsent(notes, "\n\n"));
    return joinedOrAbsent(blocks, "\n\n");
}

std::optional<std::string> xlsxText(const Members& members) {
    std::vector<std::string> shared;
    if (const std::string* bytes = member(members, "xl/sharedStrings.xml")) {
        if (const auto doc = parseXML(*bytes)) {
            for (const pugi::xml_node& item : select(*doc, "/*[local-name()='sst']/*[local-name()='si']")) {
                // Cells refer to these strings by position, so an item without text must still be
                // added; skipping it would shift every later index. An item split into several
                // formatted runs becomes one string.
                shared.push_back(joinedStringValues(item, ".//*[local-name()='t']"));
            }
        }
    }
    std::vector<std::string> sheetNames;
    if (const std::string* bytes = member(members, "xl/workbook.xml")) {
        if (const auto doc = parseXML(*bytes)) {
            for (const pugi::xml_node& sheet : select(*doc, "//*[local-name()='sheet']")) {
                // A sheet without a name attribute adds an empty string, which keeps the later
                // names in position.
                sheetNames.emplace_back(sheet.attribute("name").value());
            }
        }
    }

    std::vector<std::string> blocks;
    const auto sheets = parts(members, "xl/worksheets", "sheet");
    // `position` also counts sheets that are skipped as malformed or empty, so the sheets after
    // them still get their own entry in `sheetNames`.
    for (std::size_t position = 0; position < sheets.size(); ++position) {
        const auto doc = parseXML(*sheets[position]);
        if (!doc) continue;
        std::vector<std::string> rows;
        for (const pugi::xml_node& row : select(*doc, "//*[local-name()='row']")) {
            std::vector<std::string> cells;
            for (const pugi::xml_node& cell : select(row, "./*[local-name()='c']")) {
                const pugi::xml_attribute typeAttr = cell.attribute("t");
                const std::string_view type = typeAttr ? typeAttr.value() : "";
                const pugi::xml_node valueNode = selectFirst(cell, "./*[local-name()='v']");
                const std::optional<std::string> value =
                    valueNode ? std::optional(stringValue(valueNode)) : std::nullopt;
                // Type "s" means the value is an index into `shared`. With three shared strings,
                // "2" yields the last one; "3" is out of range and falls through, so the cell
                // contributes the text "3" itself.
                if (typeAttr && type == "s" && value) {
                    const auto index = wholeNumber(*value);
                    if (index && *index >= 0 && static_cast<std::uint64_t>(*index) < shared.size()) {
                        cells.push_back(shared[static_cast<std::size_t>(*index)]);
                        continue;
                    }
                }
                // Inline strings carry their text in the cell's own t elements, not in a v
                // element. A cell with neither adds nothing, so tabs separate the values present:
                // A1 and C1 without B1 give two fields, not three.
                if (typeAttr && type == "inlineStr") {
                    cells.push_back(joinedStringValues(cell, ".//*[local-name()='t']"));
                } else if (value) {
                    cells.push_back(*value);
                }
            }
            std::string text;
            for (std::size_t i = 0; i < cells.size(); ++i) {
                if (i) text += '\t';
                text += cells[i];
            }
            if (!trimBlanks(text).empty()) rows.push_back(std::move(text));
        }
        if (rows.empty()) continue;
        const bool named = position < sheetNames.size() && !sheetNames[position].empty();
        // A third sheet without a usable name is headed "Sheet 3", even if the second was skipped.
        const std::string header = named ? sheetNames[position] : "Sheet " + std::to_string(position + 1);
        blocks.push_back(header + "\n" + *joinedOrAbsent(rows, "\n"));
    }
    return joinedOrAbsent(blocks, "\n\n");
}

}  // namespace orvane::TextExtractor::detail
