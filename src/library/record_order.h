#pragma once
// The display modes of the file views and the order records are listed in: the
// record fields a list sorts by, sort orders over them, and the four sort fields
// the view options offer. Plain values without Qt, so that the library view
// model can sort by the same comparators the list's headers write.

#include <optional>
#include <string_view>
#include <vector>

namespace orvane {

struct RecordItem;

enum class LibraryDisplayMode { icons, details, columns, gallery };

// The four modes in declaration order.
inline constexpr LibraryDisplayMode kAllDisplayModes[] = {LibraryDisplayMode::icons, LibraryDisplayMode::details,
                                                          LibraryDisplayMode::columns, LibraryDisplayMode::gallery};
std::string_view rawValue(LibraryDisplayMode mode);
// Exactly the four raw values, case-sensitive; anything else is absent.
std::optional<LibraryDisplayMode> parseDisplayMode(std::string_view raw);
// "Icons", "List", "Columns", "Gallery".
std::string_view label(LibraryDisplayMode mode);

// The record fields a list can be sorted by.
enum class RecordField { name, diskName, notes, path, size, kind, modified, created };

// One entry of a sort order: the field and its direction. Texts compare in
// file-manager order (case-insensitive, digit runs by value, the user's locale).
struct RecordComparator {
    RecordField field = RecordField::name;
    bool ascending = true;
    // <0, 0 or >0 in this comparator's direction.
    int compare(const RecordItem& a, const RecordItem& b) const;
    bool operator==(const RecordComparator&) const = default;
};

// Sorts by the comparators in turn, the first being the primary; stable. With
// `cairnsAboveFiles` every Cairn row comes before every file.
void sortRecords(std::vector<RecordItem>& records, const std::vector<RecordComparator>& order,
                 bool cairnsAboveFiles = false);

// The sort fields the view options offer, in their order.
enum class SortField { name, kind, modified, size };
inline constexpr SortField kAllSortFields[] = {SortField::name, SortField::kind, SortField::modified, SortField::size};
std::string_view sortFieldRawValue(SortField field);
// Name and kind ascending, date modified and size descending.
RecordComparator sortFieldComparator(SortField field);
// The first sort field comparing the same record field; the direction is ignored.
std::optional<SortField> matchingSortField(const RecordComparator& comparator);

}  // namespace orvane
