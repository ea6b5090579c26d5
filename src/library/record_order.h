#pragma once
// The display modes of the file views and the four sort fields the view options
// offer, as the sort keys the list's headers and the view model sort by.
// Plain values without Qt.

#include "library/library_values.h"

#include <optional>
#include <string_view>

namespace orvane {

enum class LibraryDisplayMode { icons, details, columns, gallery };

// The four modes in declaration order.
inline constexpr LibraryDisplayMode kAllDisplayModes[] = {LibraryDisplayMode::icons, LibraryDisplayMode::details,
                                                          LibraryDisplayMode::columns, LibraryDisplayMode::gallery};
std::string_view rawValue(LibraryDisplayMode mode);
// Exactly the four raw values, case-sensitive; anything else is absent.
std::optional<LibraryDisplayMode> parseDisplayMode(std::string_view raw);
// "Icons", "List", "Columns", "Gallery".
std::string_view label(LibraryDisplayMode mode);

// The sort fields the view options offer, in their order.
enum class SortField { name, kind, modified, size };
inline constexpr SortField kAllSortFields[] = {SortField::name, SortField::kind, SortField::modified, SortField::size};
std::string_view sortFieldRawValue(SortField field);
// Name and kind ascending, date modified and size descending.
SortKey sortFieldKey(SortField field);
// The first sort field sorting by the same record field; the direction is ignored.
std::optional<SortField> matchingSortField(const SortKey& key);

}  // namespace orvane
