#pragma once
// The display options the four file views share: a text size per display mode,
// the Boolean options, and the list table's column layout. One object for the
// process; every change is written to the settings store at once, and a change
// made to the store elsewhere is read back through settingChanged. Main thread only.

#include "base/settings_keys.h"
#include "library/record_order.h"

#include <QFont>
#include <QObject>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvane {

// How the list table shows its columns: per column id a visibility, plus the
// order and widths the user gave. Empty means every column as declared.
struct ColumnCustomization {
    enum class Visibility { automatic, shown, hidden };
    struct Column {
        std::string id;
        Visibility visibility = Visibility::automatic;
        std::optional<int> width;  // points
        bool operator==(const Column&) const = default;
    };
    std::vector<Column> columns;  // in the user's order; ids not listed keep their declared place

    Visibility visibility(std::string_view id) const;
    bool isShown(std::string_view id) const { return visibility(id) != Visibility::hidden; }
    void setVisibility(std::string_view id, Visibility visibility);
    std::optional<int> width(std::string_view id) const;
    void setWidth(std::string_view id, int width);
    // `declared` reordered by the customisation: listed ids first in their stored order.
    std::vector<std::string> order(const std::vector<std::string>& declared) const;
    void setOrder(const std::vector<std::string>& ids);

    std::string toJSON() const;
    // Absent for data that is not the encoding above.
    static std::optional<ColumnCustomization> fromJSON(std::string_view data);
    bool operator==(const ColumnCustomization&) const = default;
};

class ViewOptions : public QObject {
    Q_OBJECT
public:
    // The settings keys.
    static constexpr std::string_view kTextSizePrefix = Settings::textSize.prefix;
    static constexpr std::string_view kLegacySmallListTextKey = Settings::smallListText.key;
    static constexpr std::string_view kRelativeDatesKey = Settings::relativeDates.key;
    static constexpr std::string_view kMonospaceKey = Settings::monospaceNames.key;
    static constexpr std::string_view kIconPreviewsKey = Settings::iconPreviews.key;
    static constexpr std::string_view kIconItemInfoKey = Settings::iconItemInfo.key;
    static constexpr std::string_view kColumnsKey = Settings::listColumns.key;
    static constexpr int kDefaultTextSize = int(Settings::textSize.fallback);

    using SortField = orvane::SortField;
    static constexpr const SortField* kAllSortFields = orvane::kAllSortFields;
    static std::string_view rawValue(SortField field) { return sortFieldRawValue(field); }
    static SortKey sortKey(SortField field) { return sortFieldKey(field); }
    static std::optional<SortField> matching(const SortKey& given) { return matchingSortField(given); }

    // Reads every option from `store`, which must outlive this object.
    explicit ViewOptions(KeyValueStore& store, QObject* parent = nullptr);

    // The process's options. `useStore` picks their store before the first use;
    // without it they live in memory only.
    static ViewOptions& shared();
    static void useStore(KeyValueStore& store);

    const std::map<LibraryDisplayMode, int>& textSizes() const { return textSizes_; }
    void setTextSizes(std::map<LibraryDisplayMode, int> sizes);
    double textSize(LibraryDisplayMode mode) const;
    void setTextSize(int size, LibraryDisplayMode mode);
    // The system font at the mode's size plus `delta`, monospaced when asked.
    QFont rowFont(LibraryDisplayMode mode, double delta = 0, QFont::Weight weight = QFont::Normal) const;
    // Relative ("3 hours ago") or an abbreviated date and time in the user's locale;
    // a date nobody knows reads "—".
    std::string dateText(double secondsSince1970) const;
    // The same with the moment taken as now given, for callers that hold a clock.
    std::string dateText(double secondsSince1970, double now) const;
    // Always the abbreviated date and time, whatever the relative-dates choice.
    static std::string abbreviatedDateText(double secondsSince1970);
    // What a column too narrow for dateText shows: the date without its time
    // ("Mar 5, 2024"); a relative date is short already and stays as it is.
    std::string shortDateText(double secondsSince1970) const;

    bool cairnsAboveFiles() const { return cairnsAboveFiles_; }
    bool relativeDates() const { return relativeDates_; }
    bool monospace() const { return monospace_; }
    bool iconPreviews() const { return iconPreviews_; }
    bool iconItemInfo() const { return iconItemInfo_; }
    void setCairnsAboveFiles(bool on);
    void setRelativeDates(bool on);
    void setMonospace(bool on);
    void setIconPreviews(bool on);
    void setIconItemInfo(bool on);

    const ColumnCustomization& columns() const { return columns_; }
    void setColumns(ColumnCustomization columns);
    void setColumn(std::string_view id, bool visible);

    // A setting changed in the store: one of the options' keys is read again,
    // and the views are told when that changed an option.
    void settingChanged(std::string_view key);

signals:
    // Any option changed; views redraw.
    void changed();
    void columnsChanged();

private:
    void setFlag(bool& field, bool on, std::string_view key);
    void read();
    void readAgain();

    KeyValueStore& store_;
    std::map<LibraryDisplayMode, int> textSizes_;
    bool cairnsAboveFiles_ = false;
    bool relativeDates_ = false;
    bool monospace_ = false;
    bool iconPreviews_ = true;
    bool iconItemInfo_ = false;
    ColumnCustomization columns_;
    SettingsNotices notices_{store_};
};

}  // namespace orvane
