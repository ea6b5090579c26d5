/*
 * Translates display modes and sort fields into text and sort keys, and back again. The reverse
 * lookups walk the kAll arrays and compare through the forward functions, so a new enumerator
 * needs a place in its array as well as in the switches. The returns after the switches serve only
 * values outside the enum.
 */
#include "library/record_order.h"

namespace orvane {

std::string_view rawValue(LibraryDisplayMode mode) {
    switch (mode) {
    case LibraryDisplayMode::icons: return "icons";
    case LibraryDisplayMode::details: return "details";
    case LibraryDisplayMode::columns: return "columns";
    case LibraryDisplayMode::gallery: return "gallery";
    }
    return "details";
}

std::optional<LibraryDisplayMode> parseDisplayMode(std::string_view raw) {
    for (LibraryDisplayMode mode : kAllDisplayModes) {
        if (rawValue(mode) == raw) return mode;
    }
    return std::nullopt;
}

std::string_view label(LibraryDisplayMode mode) {
    switch (mode) {
    case LibraryDisplayMode::icons: return "Icons";
    // The label differs from the raw value "details", so parseDisplayMode does not accept "List".
    case LibraryDisplayMode::details: return "List";
    case LibraryDisplayMode::columns: return "Columns";
    case LibraryDisplayMode::gallery: return "Gallery";
    }
    return "List";
}

std::string_view sortFieldRawValue(SortField field) {
    switch (field) {
    case SortField::name: return "name";
    case SortField::kind: return "kind";
    case SortField::modified: return "modified";
    case SortField::size: return "size";
    }
    return "name";
}

SortKey sortFieldKey(SortField field) {
    switch (field) {
    case SortField::name: return {SortKey::Field::name, true};
    case SortField::kind: return {SortKey::Field::kind, true};
    case SortField::modified: return {SortKey::Field::modified, false};
    case SortField::size: return {SortKey::Field::size, false};
    }
    return {SortKey::Field::name, true};
}

std::optional<SortField> matchingSortField(const SortKey& given) {
    for (SortField field : kAllSortFields) {
        // Size ascending still matches SortField::size. A key on a field the options do not offer
        // ends as absent.
        if (sortFieldKey(field).field == given.field) return field;
    }
    return std::nullopt;
}

}  // namespace orvane
