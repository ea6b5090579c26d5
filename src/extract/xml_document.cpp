// Shared XML helpers of the document readers, over pugixml.

#include "extract/xml_document.h"

#include "base/text.h"

namespace orvane::TextExtractor::detail {
namespace {

bool isLineBreak(char32_t c) { return (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029; }

// Children are pushed last to first, so the first is popped first and the text comes out in
// document order: "<a>x<b>y</b>z</a>" appends "xyz".
void appendText(const pugi::xml_node& node, std::string& out) {
    // Iterative: a hostile document may nest deeper than the stack allows.
    std::vector<pugi::xml_node> stack{node};
    while (!stack.empty()) {
        const pugi::xml_node current = stack.back();
        stack.pop_back();
        if (current.type() == pugi::node_pcdata || current.type() == pugi::node_cdata) {
            out += current.value();
            continue;
        }
        for (pugi::xml_node child = current.last_child(); child; child = child.previous_sibling()) {
            stack.push_back(child);
        }
    }
}

}  // namespace

std::optional<pugi::xml_document> parseXML(std::string_view xml) {
    pugi::xml_document doc;
    // Without parse_ws_pcdata, pugixml would drop text made only of white space, and words in
    // neighbouring elements could run together. The buffer is copied, so `xml` need not outlive
    // the document.
    const auto result = doc.load_buffer(xml.data(), xml.size(), pugi::parse_default | pugi::parse_ws_pcdata);
    if (!result) return std::nullopt;
    return doc;
}

std::vector<pugi::xml_node> select(const pugi::xml_node& context, const char* xpath) {
    std::vector<pugi::xml_node> nodes;
    try {
        // Compiling a malformed expression throws, as does evaluating one that does not yield
        // nodes; both end as an empty result.
        const pugi::xpath_query query(xpath);
        for (const pugi::xpath_node& hit : query.evaluate_node_set(context)) {
            // An attribute hit has no node of its own and is skipped.
            if (hit.node()) nodes.push_back(hit.node());
        }
    } catch (const std::exception&) {
        nodes.clear();
    }
    return nodes;
}

pugi::xml_node selectFirst(const pugi::xml_node& context, const char* xpath) {
    try {
        const pugi::xpath_query query(xpath);
        return query.evaluate_node(context).node();
    } catch (const std::exception&) {
        return {};
    }
}

std::string stringValue(const pugi::xml_node& node) {
    std::string out;
    appendText(node, out);
    return out;
}

std::string joinedStringValues(const pugi::xml_node& context, const char* xpath) {
    std::string out;
    // When the expression selects both an element and one of its descendants, the descendant's
    // text is appended twice.
    for (const pugi::xml_node& node : select(context, xpath)) appendText(node, out);
    return out;
}

std::string_view localName(const pugi::xml_node& node) {
    const std::string_view name = node.name();
    // "w:p" gives "p". The view points into the document's own storage, so it must not outlive the
    // document.
    const std::size_t colon = name.find(':');
    return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

std::string_view trimBlanks(std::string_view text) { return trimmed(text, isBlankCodePoint); }
std::string_view trimLineBreaks(std::string_view text) { return trimmed(text, isLineBreak); }
std::string_view trimBlanksAndLineBreaks(std::string_view text) {
    return trimmed(text, [](char32_t c) { return isBlankCodePoint(c) || isLineBreak(c); });
}

std::optional<std::string> joinedOrAbsent(const std::vector<std::string>& parts, std::string_view separator) {
    std::string out;
    // A flag rather than a test for empty output, so that an empty first part still gets its
    // separator: two empty parts joined by "," give ",", which is present, while a single empty
    // part is absent.
    bool first = true;
    for (const std::string& part : parts) {
        if (!first) out += separator;
        out += part;
        first = false;
    }
    if (out.empty()) return std::nullopt;
    return out;
}

}  // namespace orvane::TextExtractor::detail
