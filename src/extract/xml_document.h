#pragma once
// XML for the document readers: parsing that keeps whitespace-only text (it can
// be the space between two words), XPath 1.0 queries by local name, XPath string
// values, and the three trimming sets the readers use. Private to src/extract and
// included only by its .cpp files.

#include "base/temporary_string.h"

#include <pugixml.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::TextExtractor::detail {

// Parsed with standard entities only: a document type's own entities are never
// expanded, so an entity bomb parses to nothing large.
std::optional<pugi::xml_document> parseXML(std::string_view xml);

// The nodes the expression selects from `context`, in document order; empty when
// the expression fails.
std::vector<pugi::xml_node> select(const pugi::xml_node& context, const char* xpath);
// The first such node, or an empty node.
pugi::xml_node selectFirst(const pugi::xml_node& context, const char* xpath);

// All text the node holds, in document order, with nothing between the pieces
// (an attribute's value for an attribute node).
std::string stringValue(const pugi::xml_node& node);
std::string joinedStringValues(const pugi::xml_node& context, const char* xpath);

// The element name without its namespace prefix.
std::string_view localName(const pugi::xml_node& node);

// Trimming sets: blanks are the Unicode space separators and tab; line breaks are
// U+000A to U+000D, U+0085, U+2028 and U+2029.
std::string_view trimBlanks(std::string_view text);
template <TemporaryString T> std::string_view trimBlanks(T&&) = delete;
std::string_view trimLineBreaks(std::string_view text);
template <TemporaryString T> std::string_view trimLineBreaks(T&&) = delete;
std::string_view trimBlanksAndLineBreaks(std::string_view text);
template <TemporaryString T> std::string_view trimBlanksAndLineBreaks(T&&) = delete;

// The parts joined with `separator`; absent when that is empty.
std::optional<std::string> joinedOrAbsent(const std::vector<std::string>& parts, std::string_view separator);

}  // namespace orvane::TextExtractor::detail
