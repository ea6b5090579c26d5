#pragma once
// The list view's table over the records of the shown scope or search: one row
// per record, eight fixed columns, with the texts, tooltips and name styles the
// delegate draws, and drags as file URLs plus our own record-id type. It holds
// copies of what it shows; the owner feeds it (records, search terms, mounted
// volumes) and hears of sorting through `sortRequested`.

#include "store/library_records.h"
#include "ui/files/view_options.h"

#include <QAbstractTableModel>
#include <QColor>

class QMimeData;

#include <map>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

namespace orvane {

// [begin, end) UTF-16 ranges of `text` where the lower-cased text holds one of
// the (already lower-case) terms; ranges of different terms may overlap.
std::vector<std::pair<int, int>> highlightRanges(const QString& text, const std::vector<std::string>& terms);

// "1 item", "0 items", "12 items".
QString itemCountText(std::int64_t count);
// "Kind · 12 KB · Modified DATE" for a file, "Kind · 3 items" for a Cairn row.
QString recordFactsLine(const RecordItem& record, const QString& modified);

// "On Backup — reconnect the drive to open" ("the drive" without a volume name).
QString drivePhrase(const RecordItem& record);
// "This file is on Studio. Open it there, or copy it onto this computer."
QString remoteDevicePhrase(const RecordItem& record);
inline constexpr const char* kMissingTooltip = "Original file is missing";

// The record drag payload: the id in decimal for a file, "cairn-" and the Cairn
// id for a Cairn row.
QString dragPayload(const RecordItem& record);
inline constexpr const char* kRecordIdsMimeType = "application/x-orvane-record-ids";
// What a drag of these records carries: their payloads as text and as our own
// type, one a line, and the files among them as URLs. The caller owns it.
QMimeData* recordMimeData(const std::vector<const RecordItem*>& records);
// A tag's colour from the stored colours (a "#" value or a colour identifier,
// by tag name), else the colour its name picks.
QColor tagColorFrom(const std::map<std::string, std::string>& colors, const std::string& tag);

class RecordTableModel : public QAbstractTableModel {
    Q_OBJECT
public:
    struct ColumnInfo {
        const char* id;
        const char* title;  // as the header menu lists it
        int minWidth;
        int idealWidth;
        int maxWidth;  // 0 for none
        SortKey::Field field;
    };
    enum Column { title, filename, notes, filepath, size, kind, modified, created };
    static constexpr int kColumnCount = 8;
    static const ColumnInfo kColumns[kColumnCount];
    static std::vector<std::string> columnIds();

    // How the title cell draws the name; the first that applies.
    enum class NameStyle { normal, offline, remote, missing };
    enum Role {
        RecordRole = Qt::UserRole + 1,  // const RecordItem* (valid until the next change)
        NameStyleRole,                  // int of NameStyle
        HighlightRole,                  // QVariantList of QPoint(begin, end)
        MeaningMatchRole,               // bool: draw "≈" after the name
        TintRole,                       // QColor of the first tag, or invalid
    };

    explicit RecordTableModel(ViewOptions& options, QObject* parent = nullptr);

    void setRecords(std::vector<RecordItem> records);
    const std::vector<RecordItem>& records() const { return records_; }
    void setSearchTerms(std::vector<std::string> terms);
    const std::vector<std::string>& searchTerms() const { return searchTerms_; }
    void setMountedVolumeUUIDs(std::unordered_set<std::string> uuids);
    // Stored tag colours (a "#" value or a colour identifier), by tag name.
    void setTagColors(std::map<std::string, std::string> colors);
    QColor tagColor(const std::string& tag) const;

    // Whether a column shows over the listed rows: the title always; the others
    // as customised, except that the File Name column, left automatic, shows
    // only while some row's title differs from its name on disk.
    bool columnShown(const ColumnCustomization& columns, int column) const;

    // The row of a record id, or -1.
    int rowOf(std::int64_t id) const;
    NameStyle nameStyle(const RecordItem& record) const;
    QString tooltip(const RecordItem& record, int column) const;
    QString text(const RecordItem& record, int column) const;

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;
    QStringList mimeTypes() const override;
    QMimeData* mimeData(const QModelIndexList& indexes) const override;
    Qt::DropActions supportedDragActions() const override { return Qt::CopyAction | Qt::LinkAction; }
    // Sorts the rows here and tells the owner the new order.
    void sort(int column, Qt::SortOrder order) override;

signals:
    void sortRequested(const orvane::SortOrder& order);
    // An inline rename ended with a name (Escape reports nothing through the view).
    void renameCommitted(std::int64_t id, const QString& name);

private:
    ViewOptions& options_;
    std::vector<RecordItem> records_;
    std::unordered_map<std::int64_t, int> rows_;
    std::vector<std::string> searchTerms_;
    std::unordered_set<std::string> mountedVolumeUUIDs_;
    std::map<std::string, std::string> tagColors_;
};

}  // namespace orvane
