/*
 * Holds the listed records in display order, with an id-to-row map beside them, and answers the
 * view's questions about cells from the two. A record with a negative id is a Cairn row: its size
 * is an item count, and it has no disk name, notes or dates to show. Each setter replaces one
 * input and signals the cells that depend on it. Sorting reorders the rows here and then reports
 * the keys, while a rename is only reported. The free functions build phrases, highlight ranges,
 * tag colours and drag data from what they are passed, without a model.
 */
#include "ui/files/record_table_model.h"

#include "library/preview_rules.h"

#include "base/display_text.h"
#include "base/text.h"
#include "ui/files/record_icon.h"

#include <QFile>
#include <QMimeData>
#include <QPoint>
#include <QUrl>

#include <algorithm>
#include <cmath>

namespace orvane {

namespace {

// Header titles but the first stand off the column edge by one EN SPACE.
constexpr char16_t kEnSpace = u'\u2002';
// Low enough that a tag's colour reads as a wash behind the row's text.
constexpr float kTagTintOpacity = 0.28f;

}  // namespace

// Indexed by the `Column` enum, so the order here must match it: `headerData`, `columnShown` and
// `sort` look a column up by its number alone.
const RecordTableModel::ColumnInfo RecordTableModel::kColumns[kColumnCount] = {
    {"title", "Title", 160, 320, 0, SortKey::Field::name},
    {"filename", "File Name", 120, 220, 0, SortKey::Field::diskName},
    {"notes", "Notes", 120, 200, 0, SortKey::Field::notes},
    {"filepath", "File Path", 160, 320, 0, SortKey::Field::path},
    {"size", "Size", 60, 76, 110, SortKey::Field::size},
    {"kind", "Kind", 80, 140, 0, SortKey::Field::kind},
    {"modified", "Date Modified", 120, 170, 0, SortKey::Field::modified},
    {"created", "Date Created", 120, 170, 0, SortKey::Field::created},
};

// Only the File Name column on automatic looks at the rows; any other column but the title goes by
// the customisation. One differing file is enough, so "Report" stored as "report-v2.pdf" brings
// the column in for the whole list. The answer depends on the current records and can change with
// `setRecords`.
bool RecordTableModel::columnShown(const ColumnCustomization& columns, int column) const {
    if (column == title) return true;
    const char* id = kColumns[column].id;
    if (column != filename || columns.visibility(id) != ColumnCustomization::Visibility::automatic)
        return columns.isShown(id);
    return std::any_of(records_.begin(), records_.end(), [](const RecordItem& record) {
        // Cairn rows are left out because their File Name cell is empty anyway.
        return record.id >= 0 && record.name != record.effectiveDiskName();
    });
}

std::vector<std::string> RecordTableModel::columnIds() {
    std::vector<std::string> ids;
    for (const ColumnInfo& column : kColumns) ids.emplace_back(column.id);
    return ids;
}

// Searches a lower-cased copy for each term in turn, so ranges come grouped by term and not sorted
// by position. "ab" and "b" over "Abb" give [0,2), then [1,2) and [2,3). No terms give no ranges.
std::vector<std::pair<int, int>> highlightRanges(const QString& text, const std::vector<std::string>& terms) {
    std::vector<std::pair<int, int>> ranges;
    if (terms.empty()) return ranges;
    // Full lower-casing may change lengths; a found range beyond the shown text
    // does not map onto it and is skipped.
    const QString lowered = QString::fromStdString(lowercased(text.toStdString()));
    for (const std::string& term : terms) {
        const QString needle = QString::fromStdString(term);
        // An empty needle is found at every position and would never move `at` forward, so the
        // loop below would not end.
        if (needle.isEmpty()) continue;
        for (qsizetype at = lowered.indexOf(needle, 0, Qt::CaseSensitive); at >= 0;
             at = lowered.indexOf(needle, at + needle.size(), Qt::CaseSensitive)) {
            // The search goes on from the end of a hit, so hits of one term never overlap: "aa" in
            // "aaaa" gives [0,2) and [2,4), not [1,3).
            const qsizetype end = at + needle.size();
            if (end <= text.size()) ranges.emplace_back(int(at), int(end));
        }
    }
    return ranges;
}

QString itemCountText(std::int64_t count) { return QString::fromStdString(PreviewPaneRules::itemCount(count)); }

QString recordFactsLine(const RecordItem& record, const QString& modified) {
    const QString kind = QString::fromStdString(record.kind);
    // For a Cairn row `size` counts items, so it must not go through the byte formatter, and
    // `modified` is not used.
    if (record.id < 0) return kind + " \u00B7 " + itemCountText(record.size);
    return kind + " \u00B7 " + QString::fromStdString(byteCountText(record.size)) + " \u00B7 Modified " + modified;
}

QString drivePhrase(const RecordItem& record) {
    return "On " + QString::fromStdString(record.volumeName.value_or("the drive")) +
           QString::fromUtf8(" \u2014 reconnect the drive to open");
}

QString remoteDevicePhrase(const RecordItem& record) {
    return "This file is on " + QString::fromStdString(record.remoteDevice.value_or("")) +
           ". Open it there, or copy it onto this computer.";
}

// The sign is dropped for a Cairn row: id -5 becomes "cairn-5", while file 5 is plain "5", so the
// two cannot be confused.
QString dragPayload(const RecordItem& record) {
    return record.id < 0 ? "cairn-" + QString::number(-record.id) : QString::number(record.id);
}

// Row font and date texts come from the options, so any change there makes every cell stale.
// `options` is held by reference and must outlive the model.
RecordTableModel::RecordTableModel(ViewOptions& options, QObject* parent) : QAbstractTableModel(parent), options_(options) {
    connect(&options_, &ViewOptions::changed, this, [this] {
        // With no rows the last index would be row -1, which is invalid, so an empty table signals
        // nothing. The setters below guard the same way.
        if (!records_.empty()) emit dataChanged(index(0, 0), index(int(records_.size()) - 1, kColumnCount - 1));
    });
}

// Replaces all rows as a model reset, which makes persistent indexes and `RecordRole` pointers
// invalid. The map is rebuilt inside the reset so that a view asking right after it finds ids and
// rows in step.
void RecordTableModel::setRecords(std::vector<RecordItem> records) {
    beginResetModel();
    records_ = std::move(records);
    rows_.clear();
    rows_.reserve(records_.size());
    // `emplace` keeps the first entry, so if an id came twice `rowOf` would answer its first row.
    for (std::size_t i = 0; i < records_.size(); ++i) rows_.emplace(records_[i].id, int(i));
    endResetModel();
}

void RecordTableModel::setSearchTerms(std::vector<std::string> terms) {
    searchTerms_ = std::move(terms);
    // Highlights, the meaning mark and the snippet tooltip belong to the title cell, so only that
    // column is refreshed.
    if (!records_.empty()) emit dataChanged(index(0, title), index(int(records_.size()) - 1, title));
}

void RecordTableModel::setMountedVolumeUUIDs(std::unordered_set<std::string> uuids) {
    mountedVolumeUUIDs_ = std::move(uuids);
    if (!records_.empty()) emit dataChanged(index(0, title), index(int(records_.size()) - 1, title));
}

void RecordTableModel::setTagColors(std::map<std::string, std::string> colors) {
    tagColors_ = std::move(colors);
    // The tint is answered for every column of a row, so the whole table is refreshed and not just
    // the title.
    if (!records_.empty()) emit dataChanged(index(0, 0), index(int(records_.size()) - 1, kColumnCount - 1));
}

// A stored value starting with "#" is read as hex, anything else as a preset identifier. When it
// cannot be read either way, the tag is treated as if it had no stored colour: its name picks a
// preset, and honey stands in if that finds none. A colour therefore always comes back.
QColor tagColorFrom(const std::map<std::string, std::string>& colors, const std::string& tag) {
    auto stored = colors.find(tag);
    if (stored != colors.end()) {
        const std::string& color = stored->second;
        if (!color.empty() && color.front() == '#') {
            if (auto parsed = colorFromHex(color)) return *parsed;
        } else if (auto preset = presetColor(color)) {
            return *preset;
        }
    }
    return presetColor(autoPresetId(tag)).value_or(honeyColor());
}

QColor RecordTableModel::tagColor(const std::string& tag) const { return tagColorFrom(tagColors_, tag); }

int RecordTableModel::rowOf(std::int64_t id) const {
    auto found = rows_.find(id);
    return found == rows_.end() ? -1 : found->second;
}

// The order of the tests is the priority. A file on an unplugged drive is offline even if it is
// also marked missing, since reconnecting the drive may bring it back. A removable record without
// a volume UUID cannot be matched against the mounted set and falls through to the later tests.
RecordTableModel::NameStyle RecordTableModel::nameStyle(const RecordItem& record) const {
    if (record.id >= 0 && record.volumeRemovable && record.volumeUUID &&
        !mountedVolumeUUIDs_.count(*record.volumeUUID))
        return NameStyle::offline;
    if (record.remoteDevice) return NameStyle::remote;
    if (record.missing) return NameStyle::missing;
    return NameStyle::normal;
}

// Gives the shown text, not a sortable value; sorting uses the record fields through `kColumns`.
// Cairn rows leave File Name and Notes empty and show a dash for both dates.
QString RecordTableModel::text(const RecordItem& record, int column) const {
    const bool cairn = record.id < 0;
    switch (column) {
    case title: return QString::fromStdString(record.name);
    case filename: return cairn ? QString() : QString::fromStdString(record.effectiveDiskName());
    case notes: return cairn ? QString() : QString::fromStdString(record.notes);
    case filepath: return QString::fromStdString(record.path);
    case size: return cairn ? itemCountText(record.size) : QString::fromStdString(byteCountText(record.size));
    case kind: return QString::fromStdString(record.kind);
    case modified: return cairn ? QStringLiteral("\u2014") : QString::fromStdString(options_.dateText(record.modified));
    case created: return cairn ? QStringLiteral("\u2014") : QString::fromStdString(options_.dateText(record.created));
    }
    return {};
}

QString RecordTableModel::tooltip(const RecordItem& record, int column) const {
    if (column == filepath) return QString::fromStdString(record.path);
    if (column != title) return {};
    // A name style that needs explaining wins over the search snippet, and the snippet wins over
    // the path.
    switch (nameStyle(record)) {
    case NameStyle::offline: return drivePhrase(record);
    case NameStyle::remote: return remoteDevicePhrase(record);
    case NameStyle::missing: return kMissingTooltip;
    case NameStyle::normal: break;
    }
    if (!searchTerms_.empty() && record.matchSnippet && !record.matchSnippet->empty())
        return QString::fromStdString(*record.matchSnippet);
    return QString::fromStdString(record.path);
}

int RecordTableModel::rowCount(const QModelIndex& parent) const {
    // A table has no children: a valid parent is a cell, and answering the row count for it would
    // make the model look like a tree.
    return parent.isValid() ? 0 : int(records_.size());
}

int RecordTableModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : kColumnCount; }

QVariant RecordTableModel::data(const QModelIndex& index, int role) const {
    // An index may have been taken before the list shrank, so the row is checked against the
    // current records.
    if (!index.isValid() || index.row() >= int(records_.size())) return {};
    const RecordItem& record = records_[std::size_t(index.row())];
    switch (role) {
    case Qt::DisplayRole:
    case Qt::EditRole: return text(record, index.column());
    case Qt::ToolTipRole: return tooltip(record, index.column());
    case Qt::FontRole: {
        QFont font = options_.rowFont(LibraryDisplayMode::details);
        // Missing files are set in italics in the title only; the other cells keep the plain row
        // font.
        if (index.column() == title && nameStyle(record) == NameStyle::missing) font.setItalic(true);
        return font;
    }
    // Points into `records_`, so a view must not keep it across `setRecords` or `sort`.
    case RecordRole: return QVariant::fromValue(static_cast<const void*>(&record));
    case NameStyleRole: return int(nameStyle(record));
    case HighlightRole: {
        QVariantList list;
        // Only normal names get highlights; for the other styles the list stays empty even when a
        // term matches.
        if (nameStyle(record) == NameStyle::normal)
            for (auto [begin, end] : highlightRanges(QString::fromStdString(record.name), searchTerms_))
                list.append(QPoint(begin, end));
        return list;
    }
    case MeaningMatchRole:
        return nameStyle(record) == NameStyle::normal && !searchTerms_.empty() &&
               record.matchKind == MatchKind::meaning;
    case TintRole: {
        // An invalid colour tells the delegate that there is nothing to tint. With several tags
        // the first decides.
        if (record.tags.empty()) return QColor();
        QColor tint = tagColor(record.tags.front());
        tint.setAlphaF(kTagTintOpacity);
        return tint;
    }
    }
    return {};
}

QVariant RecordTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || section < 0 || section >= kColumnCount) return {};
    if (role == Qt::DisplayRole) {
        const QString name = kColumns[section].title;
        // The title column goes without the space that the others start with.
        return section == title ? name : QString(QChar(kEnSpace)) + name;
    }
    return {};
}

Qt::ItemFlags RecordTableModel::flags(const QModelIndex& index) const {
    if (!index.isValid()) return Qt::NoItemFlags;
    Qt::ItemFlags flags = Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDragEnabled;
    if (index.column() == title) flags |= Qt::ItemIsEditable;
    return flags;
}

// Nothing is stored here: true means the name was passed on, and the cell keeps its old text until
// the owner sets new records. The text goes out as typed, an empty one too.
bool RecordTableModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    if (role != Qt::EditRole || !index.isValid() || index.column() != title || index.row() >= int(records_.size()))
        return false;
    // The name changes through the owner, which feeds the renamed record back.
    emit renameCommitted(records_[std::size_t(index.row())].id, value.toString());
    return true;
}

QStringList RecordTableModel::mimeTypes() const { return {"text/plain", "text/uri-list", kRecordIdsMimeType}; }

// The view passes one index per selected cell, so a row selected across eight columns comes eight
// times and is taken once. Sorting makes the drag follow the list from top to bottom, whatever
// order the rows were clicked in: rows 4 and 2 go out as 2, 4.
QMimeData* RecordTableModel::mimeData(const QModelIndexList& indexes) const {
    std::vector<int> rows;
    for (const QModelIndex& index : indexes) {
        if (index.isValid() && index.row() < int(records_.size()) &&
            std::find(rows.begin(), rows.end(), index.row()) == rows.end())
            rows.push_back(index.row());
    }
    std::sort(rows.begin(), rows.end());
    std::vector<const RecordItem*> records;
    for (int row : rows) records.push_back(&records_[std::size_t(row)]);
    return recordMimeData(records);
}

// Every record adds a payload line, but only files with a path add a URL. Dragging file 12 and
// Cairn row -3 gives "12" and "cairn-3" on two lines and a single URL. With no URLs at all that
// type is left out, so a drop target is not offered an empty list.
QMimeData* recordMimeData(const std::vector<const RecordItem*>& records) {
    QStringList payloads;
    QList<QUrl> urls;
    for (const RecordItem* record : records) {
        payloads << dragPayload(*record);
        // Paths are kept as bytes; `decodeName` turns them into Qt's text the same way Qt's file
        // classes do.
        if (record->id >= 0 && !record->path.empty())
            urls << QUrl::fromLocalFile(QFile::decodeName(QByteArray::fromStdString(record->path)));
    }
    auto* data = new QMimeData;
    data->setText(payloads.join('\n'));
    data->setData(kRecordIdsMimeType, payloads.join('\n').toUtf8());
    if (!urls.isEmpty()) data->setUrls(urls);
    return data;
}

// Reorders in place between the two layout signals, so selection and current cell stay with their
// records. Unlike a reset, this needs every persistent index moved by hand.
void RecordTableModel::sort(int column, Qt::SortOrder order) {
    if (column < 0 || column >= kColumnCount) return;
    const SortOrder keys{{kColumns[column].field, order == Qt::AscendingOrder}};
    emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    const QModelIndexList before = persistentIndexList();
    // The ids are noted before the records move, because afterwards the old row numbers point at
    // other records.
    std::vector<std::int64_t> ids;
    for (const QModelIndex& index : before) ids.push_back(records_[std::size_t(index.row())].id);
    records_ = RecordOrder::ordered(std::move(records_), keys, false);
    // Must come before the index remapping, which finds the new rows through `rowOf`.
    rows_.clear();
    for (std::size_t i = 0; i < records_.size(); ++i) rows_.emplace(records_[i].id, int(i));
    QModelIndexList after;
    // `after` has to match `before` entry by entry. A cell of record 7 in row 2, column 4, goes to
    // row 0, column 4, if 7 now comes first.
    for (std::size_t i = 0; i < ids.size(); ++i) after << index(rowOf(ids[i]), before[int(i)].column());
    changePersistentIndexList(before, after);
    emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
    // Sent last, so that an owner reading the model in response finds the new order already in
    // place.
    emit sortRequested(keys);
}

}  // namespace orvane
