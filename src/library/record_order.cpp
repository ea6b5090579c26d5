#include "library/record_order.h"

#include "base/text.h"
#include "store/library_records.h"

#include <algorithm>

namespace orvane {

namespace {

template <typename T>
int threeWay(const T& a, const T& b) {
    return a < b ? -1 : (b < a ? 1 : 0);
}

}  // namespace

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
    case LibraryDisplayMode::details: return "List";
    case LibraryDisplayMode::columns: return "Columns";
    case LibraryDisplayMode::gallery: return "Gallery";
    }
    return "List";
}

int RecordComparator::compare(const RecordItem& a, const RecordItem& b) const {
    int result = 0;
    switch (field) {
    case RecordField::name: result = localizedStandardCompare(a.name, b.name); break;
    case RecordField::diskName:
        result = localizedStandardCompare(a.effectiveDiskName(), b.effectiveDiskName());
        break;
    case RecordField::notes: result = localizedStandardCompare(a.notes, b.notes); break;
    case RecordField::path: result = localizedStandardCompare(a.path, b.path); break;
    case RecordField::size: result = threeWay(a.size, b.size); break;
    case RecordField::kind: result = localizedStandardCompare(a.kind, b.kind); break;
    case RecordField::modified: result = threeWay(a.modified, b.modified); break;
    case RecordField::created: result = threeWay(a.created, b.created); break;
    }
    return ascending ? result : -result;
}

void sortRecords(std::vector<RecordItem>& records, const std::vector<RecordComparator>& order,
                 bool cairnsAboveFiles) {
    if (order.empty() && !cairnsAboveFiles) return;
    std::stable_sort(records.begin(), records.end(), [&](const RecordItem& a, const RecordItem& b) {
        if (cairnsAboveFiles && (a.id < 0) != (b.id < 0)) return a.id < 0;
        for (const RecordComparator& comparator : order) {
            const int c = comparator.compare(a, b);
            if (c != 0) return c < 0;
        }
        return false;
    });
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

RecordComparator sortFieldComparator(SortField field) {
    switch (field) {
    case SortField::name: return {RecordField::name, true};
    case SortField::kind: return {RecordField::kind, true};
    case SortField::modified: return {RecordField::modified, false};
    case SortField::size: return {RecordField::size, false};
    }
    return {RecordField::name, true};
}

std::optional<SortField> matchingSortField(const RecordComparator& given) {
    for (SortField field : kAllSortFields) {
        if (sortFieldComparator(field).field == given.field) return field;
    }
    return std::nullopt;
}

}  // namespace orvane
