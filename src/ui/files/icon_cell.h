#pragma once
// One cell of the icon grid: the record's icon over a hover or selection tint,
// the name in at most two lines (or the rename field in its place), an optional
// line of item information and up to four tag dots. The grid lays cells out
// with these measures and paints each through `paintIconCell`; the texts are
// here so that they can be checked without painting.

#include "store/library_records.h"

#include <QColor>
#include <QFont>
#include <QRectF>
#include <QString>

#include <string>
#include <unordered_set>
#include <vector>

class QPainter;
class QPalette;

namespace orvane {

struct RecordItem;
class ThumbnailCache;
class ViewOptions;

// Grid measures (points).
inline constexpr double kIconGridPadding = 14;
inline constexpr double kIconGridColumnSpacing = 10;
inline constexpr double kIconGridRowSpacing = 14;
inline constexpr double kIconCellSpacing = 5;
inline constexpr double kIconBlockPadding = 4;
inline constexpr double kTagDotSide = 6;
inline constexpr double kTagDotSpacing = 3;
inline constexpr int kMaxTagDots = 4;

// The narrowest a cell may be: the icon plus 36, never below 90.
double iconCellMinWidth(double iconSize);
// Columns of a grid `width` wide (the whole area, padding included); 1 when
// fewer than two fit.
int iconGridColumnCount(double width, double iconSize);

// "1 item" or "12 items" for a Cairn row, "—" for a missing file, else the size.
QString iconItemInfo(const RecordItem& record);
// Never below 9 points.
double itemInfoFontSize(double labelSize);
// The name's font size: the mode's text size, capped at 10 below 56-point icons.
double iconLabelSize(double textSize, double iconSize);
// A file on a removable drive that is not mounted.
bool isOffline(const RecordItem& record, const std::unordered_set<std::string>& mountedVolumeUUIDs);
// The name, with the meaning-match note while a search with terms is shown.
QString iconCellTooltip(const RecordItem& record, bool searchHasTerms);

struct IconCellStyle {
    double iconSize = 64;
    double labelSize = 11;
    bool monospace = false;
    bool showItemInfo = false;

    QFont labelFont() const;
    QFont itemInfoFont() const;
    double labelHeight() const;
    double height() const;
};

// Where the parts of a cell lie inside its frame.
struct IconCellLayout {
    QRectF iconBlock;  // icon with its padding
    QRectF label;      // the fixed-height label area
    QRectF itemInfo;   // empty when not shown
    QRectF tags;
};
IconCellLayout iconCellLayout(const QRectF& cell, const IconCellStyle& style);

struct IconCellState {
    bool selected = false;
    bool hovering = false;
    bool reduceMotion = false;
    bool renaming = false;
    bool offline = false;
    bool meaningMark = false;          // "≈" after the name
    std::vector<std::pair<int, int>> highlights;  // UTF-16 ranges of the name
    std::vector<QColor> tagColors;     // of the first four tags
};

void paintIconCell(QPainter& painter, const QRectF& cell, const RecordItem& record, const IconCellStyle& style,
                   const IconCellState& state, ThumbnailCache& thumbnails, const ViewOptions& options,
                   const QPalette& palette);

}  // namespace orvane
