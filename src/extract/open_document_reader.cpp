// OpenDocument presentations and spreadsheets (.odp, .ods) from their content part.

#include "extract/readers.h"
#include "extract/xml_document.h"

namespace orvane::TextExtractor::detail {

std::optional<std::string> openDocumentText(const Members& members) {
    const auto content = members.find(std::string_view("content.xml"));
    if (content == members.end()) return std::nullopt;
    const auto doc = parseXML(content->second);
    if (!doc) return std::nullopt;

    std::vector<std::string> taken;
    // Rows first: every direct cell counts, an empty one too, so columns stay in
    // place; covered cells of merged ranges carry another name and are not taken.
    for (const pugi::xml_node& row : select(*doc, "//*[local-name()='table-row']")) {
        std::string text;
        bool first = true;
        for (const pugi::xml_node& cell : select(row, "./*[local-name()='table-cell']")) {
            if (!first) text += '\t';
            const std::string value = stringValue(cell);
            text += trimBlanksAndLineBreaks(value);
            first = false;
        }
        if (!trimBlanks(text).empty()) taken.push_back(std::move(text));
    }
    // Then paragraphs and headings outside tables, slide text boxes among them.
    for (const pugi::xml_node& paragraph :
         select(*doc, "//*[local-name()='p' or local-name()='h'][not(ancestor::*[local-name()='table-row'])]")) {
        const std::string value = stringValue(paragraph);
        const std::string_view text = trimBlanksAndLineBreaks(value);
        if (!text.empty()) taken.emplace_back(text);
    }
    return joinedOrAbsent(taken, "\n");
}

}  // namespace orvane::TextExtractor::detail
