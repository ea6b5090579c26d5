/*
 * Holds the shared display options in memory and keeps them in step with a settings store. The
 * constructor loads the fields through read(), and each setter changes its field, writes the store
 * and then emits a signal, so slots find both already updated. In the other direction
 * settingChanged hands a key to the notices, which run readAgain(); it loads afresh and emits only
 * for what differs. The column layout goes through the store as JSON bytes, written by toJSON and
 * parsed by fromJSON. A store for the shared object has to be named with useStore before shared()
 * is first called.
 */
#include "ui/files/view_options.h"

#include "base/display_text.h"
#include "base/key_value_store.h"
#include "base/relative_date.h"
#include "base/settings_keys.h"

#include <QFontDatabase>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <chrono>

namespace orvane {

namespace {

// read() and setTextSizes both build their keys here, so a size is looked up under the key it was
// saved with.
std::string textSizeKey(LibraryDisplayMode mode) {
    return Settings::textSize.key(rawValue(mode));
}

// These words are the saved form, and fromJSON compares against the same three. Note that `shown`
// is saved as "visible"; renaming a word on one side alone would make fromJSON reject whole saved
// layouts.
std::string_view visibilityWord(ColumnCustomization::Visibility visibility) {
    switch (visibility) {
    case ColumnCustomization::Visibility::automatic: return "automatic";
    case ColumnCustomization::Visibility::shown: return "visible";
    case ColumnCustomization::Visibility::hidden: return "hidden";
    }
    return "automatic";
}

// Created on the first call; later calls return the same store.
KeyValueStore& memoryStore() {
    static MemoryKeyValueStore store;
    return store;
}

// Null until useStore is called. shared() looks at it once, while creating its object.
KeyValueStore* gSharedStore = nullptr;

}  // namespace

// An id that is not listed is automatic, which isShown counts as shown; only an explicit `hidden`
// removes a column.
ColumnCustomization::Visibility ColumnCustomization::visibility(std::string_view id) const {
    for (const Column& column : columns) {
        if (column.id == id) return column.visibility;
    }
    return Visibility::automatic;
}

// Changes a listed column in place, so its position and width survive. An unlisted id is appended
// and so takes the last place in the stored order.
void ColumnCustomization::setVisibility(std::string_view id, Visibility value) {
    for (Column& column : columns) {
        if (column.id == id) {
            column.visibility = value;
            return;
        }
    }
    columns.push_back({std::string(id), value, std::nullopt});
}

// Absent both for an unlisted column and for a listed one that was never given a width.
std::optional<int> ColumnCustomization::width(std::string_view id) const {
    for (const Column& column : columns) {
        if (column.id == id) return column.width;
    }
    return std::nullopt;
}

// Keeps the value as given; the limits of 1 to 10000 are applied when fromJSON loads it.
void ColumnCustomization::setWidth(std::string_view id, int value) {
    for (Column& column : columns) {
        if (column.id == id) {
            column.width = value;
            return;
        }
    }
    columns.push_back({std::string(id), Visibility::automatic, value});
}

// Places the stored ids first, then fits in the rest. With name, size, kind, date declared and
// size, name stored, the result starts as size, name; kind goes in after size and date after kind,
// giving size, kind, date, name.
std::vector<std::string> ColumnCustomization::order(const std::vector<std::string>& declared) const {
    std::vector<std::string> result;
    for (const Column& column : columns) {
        // Skips stored ids that are no longer declared, and repeats, so the result holds only
        // declared columns.
        if (std::find(declared.begin(), declared.end(), column.id) != declared.end() &&
            std::find(result.begin(), result.end(), column.id) == result.end()) {
            result.push_back(column.id);
        }
    }
    // Columns the customisation does not name keep their declared neighbours:
    // each goes in after the column declared just before it.
    for (std::size_t i = 0; i < declared.size(); ++i) {
        if (std::find(result.begin(), result.end(), declared[i]) != result.end()) continue;
        auto at = result.begin();
        // Every earlier declared id is in the result by now, so the search succeeds at j = i - 1.
        // For i = 0 the body does not run and the column goes to the front.
        for (std::size_t j = i; j-- > 0;) {
            auto found = std::find(result.begin(), result.end(), declared[j]);
            if (found != result.end()) {
                at = found + 1;
                break;
            }
        }
        result.insert(at, declared[i]);
    }
    return result;
}

// Listed ids keep their visibility and width, and new ones start as automatic. Columns missing
// from `ids` follow in their old relative order, so their settings are not lost.
void ColumnCustomization::setOrder(const std::vector<std::string>& ids) {
    std::vector<Column> reordered;
    for (const std::string& id : ids) {
        auto found = std::find_if(columns.begin(), columns.end(), [&](const Column& c) { return c.id == id; });
        reordered.push_back(found != columns.end() ? *found : Column{id, Visibility::automatic, std::nullopt});
    }
    for (const Column& column : columns) {
        if (std::find(ids.begin(), ids.end(), column.id) == ids.end()) reordered.push_back(column);
    }
    // Replaced only at the end, because the loops above still search and copy from the old list.
    columns = std::move(reordered);
}

// A hidden column "size" of width 80 gives
// {"columns":[{"id":"size","visibility":"hidden","width":80}]}. The array order is the user's
// column order.
std::string ColumnCustomization::toJSON() const {
    QJsonArray array;
    for (const Column& column : columns) {
        QJsonObject object;
        object["id"] = QString::fromStdString(column.id);
        object["visibility"] = QString::fromUtf8(visibilityWord(column.visibility).data(),
                                                 qsizetype(visibilityWord(column.visibility).size()));
        // Left out when unset, which fromJSON reads back as no width.
        if (column.width) object["width"] = *column.width;
        array.append(object);
    }
    QJsonObject root;
    root["columns"] = array;
    return QJsonDocument(root).toJson(QJsonDocument::Compact).toStdString();
}

// All or nothing: one malformed entry rejects the whole layout, and read() then falls back to the
// declared columns.
std::optional<ColumnCustomization> ColumnCustomization::fromJSON(std::string_view data) {
    QJsonParseError error;
    const QJsonDocument document =
        QJsonDocument::fromJson(QByteArray(data.data(), qsizetype(data.size())), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) return std::nullopt;
    const QJsonValue list = document.object().value("columns");
    if (!list.isArray()) return std::nullopt;
    ColumnCustomization result;
    for (const QJsonValue& entry : list.toArray()) {
        if (!entry.isObject()) return std::nullopt;
        const QJsonObject object = entry.toObject();
        if (!object.value("id").isString()) return std::nullopt;
        Column column;
        column.id = object.value("id").toString().toStdString();
        // A visibility that is missing or not a string counts as automatic, but an unknown word
        // rejects the data.
        const QString visibility = object.value("visibility").toString("automatic");
        if (visibility == "hidden") column.visibility = Visibility::hidden;
        else if (visibility == "visible") column.visibility = Visibility::shown;
        else if (visibility == "automatic") column.visibility = Visibility::automatic;
        else return std::nullopt;
        const QJsonValue width = object.value("width");
        // A stored 20000 becomes 10000 and 0 becomes 1. A missing width is fine, while null or a
        // string rejects the data.
        if (width.isDouble()) column.width = std::clamp(width.toInt(), 1, 10000);
        else if (!width.isUndefined()) return std::nullopt;
        result.columns.push_back(std::move(column));
    }
    return result;
}

// Loads before registering, so readAgain has real values to compare with. An option added to
// read() needs its key in this list too, or changes made to it elsewhere go unnoticed.
ViewOptions::ViewOptions(KeyValueStore& store, QObject* parent) : QObject(parent), store_(store) {
    read();
    namespace S = Settings;
    notices_.onFamily(S::textSize,
                      {S::smallListText.key, S::relativeDates.key, S::monospaceNames.key, S::iconPreviews.key,
                       S::iconItemInfo.key, S::listColumns.key, S::cairnsAboveFiles.key},
                      [this] { readAgain(); });
}

void ViewOptions::settingChanged(std::string_view key) { notices_.changed(key); }

// Compares the options before and after a fresh read. Setters update their field before the store,
// so a notice about such a write finds nothing different and emits no second signal.
void ViewOptions::readAgain() {
    const auto sizes = textSizes_;
    const bool flags[] = {cairnsAboveFiles_, relativeDates_, monospace_, iconPreviews_, iconItemInfo_};
    const ColumnCustomization columns = columns_;
    read();
    // Must list the same flags in the same order as the array above, since the two are compared
    // position by position.
    const bool flagsNow[] = {cairnsAboveFiles_, relativeDates_, monospace_, iconPreviews_, iconItemInfo_};
    if (columns != columns_) emit columnsChanged();
    if (sizes != textSizes_ || !std::equal(std::begin(flags), std::end(flags), std::begin(flagsNow))) emit changed();
}

// Emits nothing itself, so the constructor and readAgain can share it. A text size comes from the
// mode's own key, else for details and columns from the old switch, else from the default.
void ViewOptions::read() {
    for (LibraryDisplayMode mode : kAllDisplayModes) {
        const std::string key = textSizeKey(mode);
        int size = kDefaultTextSize;
        if (store_.contains(key)) {
            // The qualification is needed: the class's own rawValue, which takes a SortField,
            // hides the free function here.
            size = int(readSetting(store_, Settings::textSize, orvane::rawValue(mode)));
        } else if (mode == LibraryDisplayMode::details || mode == LibraryDisplayMode::columns) {
            // Older versions kept one switch for small list text. It is read on
            // every start until a text size is changed, and never removed.
            if (store_.contains(Settings::smallListText.key)) {
                // With the old switch stored as on, both list modes start at 11; stored as off, at
                // 13.
                size = readSetting(store_, Settings::smallListText) ? 11 : 13;
            }
        }
        textSizes_[mode] = size;
    }
    cairnsAboveFiles_ = readSetting(store_, Settings::cairnsAboveFiles);
    relativeDates_ = readSetting(store_, Settings::relativeDates);
    monospace_ = readSetting(store_, Settings::monospaceNames);
    iconItemInfo_ = readSetting(store_, Settings::iconItemInfo);
    // Only a stored Boolean turns previews off; any other value leaves them on.
    const std::optional<KeyValue> previews = store_.value(Settings::iconPreviews.key);
    iconPreviews_ = previews && std::holds_alternative<bool>(*previews) ? std::get<bool>(*previews) : true;
    // Cleared first, so that a layout removed from the store does not linger from the previous
    // read.
    columns_ = {};
    if (const std::optional<Bytes> data = readSetting(store_, Settings::listColumns)) {
        const std::string_view text(reinterpret_cast<const char*>(data->data()), data->size());
        columns_ = ColumnCustomization::fromJSON(text).value_or(ColumnCustomization{});
    }
}

// The object is never deleted, so the reference stays valid. Its store is fixed on the first call;
// a later useStore does not move it.
ViewOptions& ViewOptions::shared() {
    static ViewOptions* options = new ViewOptions(gSharedStore ? *gSharedStore : memoryStore());
    return *options;
}

void ViewOptions::useStore(KeyValueStore& store) { gSharedStore = &store; }

// Replaces the whole map but writes only the modes it contains, so callers pass all of them, as
// setTextSize does by starting from a copy.
void ViewOptions::setTextSizes(std::map<LibraryDisplayMode, int> sizes) {
    textSizes_ = std::move(sizes);
    for (const auto& [mode, size] : textSizes_) store_.setValue(textSizeKey(mode), std::int64_t(size));
    emit changed();
}

double ViewOptions::textSize(LibraryDisplayMode mode) const {
    auto found = textSizes_.find(mode);
    return found == textSizes_.end() ? double(kDefaultTextSize) : double(found->second);
}

// Saves every mode's size, not just this one. From then on each mode has its own key and read() no
// longer consults the old small-text switch.
void ViewOptions::setTextSize(int size, LibraryDisplayMode mode) {
    auto sizes = textSizes_;
    sizes[mode] = size;
    setTextSizes(std::move(sizes));
}

QFont ViewOptions::rowFont(LibraryDisplayMode mode, double delta, QFont::Weight weight) const {
    QFont font = monospace_ ? QFontDatabase::systemFont(QFontDatabase::FixedFont) : QFont();
    // Qt accepts only point sizes above zero, so a large negative `delta` stops at 1.
    font.setPointSizeF(std::max(1.0, textSize(mode) + delta));
    font.setWeight(weight);
    return font;
}

std::string ViewOptions::dateText(double seconds) const {
    using namespace std::chrono;
    const double now = duration<double>(system_clock::now().time_since_epoch()).count();
    return dateText(seconds, now);
}

std::string ViewOptions::abbreviatedDateText(double seconds) {
    return isKnownDate(seconds) ? mediumDateTimeText(seconds) : std::string(kUnknownDateText);
}

// The unknown date is caught first, so neither formatter is handed one.
std::string ViewOptions::dateText(double seconds, double now) const {
    if (!isKnownDate(seconds)) return std::string(kUnknownDateText);
    return relativeDates_ ? relativeDateText(seconds, now) : mediumDateTimeText(seconds);
}

// The relative branch leaves unknown dates to dateText; the other has to check for itself.
std::string ViewOptions::shortDateText(double seconds) const {
    if (relativeDates_) return dateText(seconds);
    return isKnownDate(seconds) ? mediumDateText(seconds) : std::string(kUnknownDateText);
}

// The order matters: field, store, signal. It also writes and emits when the value is unchanged.
void ViewOptions::setFlag(bool& field, bool on, std::string_view key) {
    field = on;
    store_.setValue(key, on);
    emit changed();
}

void ViewOptions::setCairnsAboveFiles(bool on) { setFlag(cairnsAboveFiles_, on, Settings::cairnsAboveFiles.key); }
void ViewOptions::setRelativeDates(bool on) { setFlag(relativeDates_, on, Settings::relativeDates.key); }
void ViewOptions::setMonospace(bool on) { setFlag(monospace_, on, Settings::monospaceNames.key); }
void ViewOptions::setIconPreviews(bool on) { setFlag(iconPreviews_, on, Settings::iconPreviews.key); }
void ViewOptions::setIconItemInfo(bool on) { setFlag(iconItemInfo_, on, Settings::iconItemInfo.key); }

// An empty layout is saved as an empty list; the key is not removed. Both signals go out, the
// column one first.
void ViewOptions::setColumns(ColumnCustomization columns) {
    columns_ = std::move(columns);
    const std::string json = columns_.toJSON();
    store_.setValue(Settings::listColumns.key, Bytes(json.begin(), json.end()));
    emit columnsChanged();
    emit changed();
}

// Works on a copy of the whole layout to keep order and widths. Ticking a column stores `shown`;
// it does not return to automatic.
void ViewOptions::setColumn(std::string_view id, bool visible) {
    ColumnCustomization columns = columns_;
    columns.setVisibility(id, visible ? ColumnCustomization::Visibility::shown : ColumnCustomization::Visibility::hidden);
    setColumns(std::move(columns));
}

}  // namespace orvane
