#pragma once
// The icon of one record drawn in a square: the Cairn glyph for a Cairn row, the
// file's thumbnail when previews are shown for it, else its type icon; files in
// the Trash carry a small badge. Also the few colours the file views draw with.

#include "store/library_records.h"

#include <QColor>
#include <QRectF>

#include <optional>
#include <string>
#include <string_view>

class QPainter;
class QPalette;

namespace orvane {

struct RecordItem;
class ThumbnailCache;
class ViewOptions;

// The colour at the opacity given (0 to 1).
QColor withAlpha(QColor colour, double alpha);
// The brand honey colour, the same in light and dark.
QColor honeyColor();
// The background of lists and their alternate stripe, by the palette's lightness.
QColor surfaceColor(const QPalette& palette);
QColor stripeColor(const QPalette& palette);
// "#" and six hexadecimal digits (more "#" at the ends are ignored); absent otherwise.
std::optional<QColor> colorFromHex(std::string_view text);
// A colour identifier ("red", "green", … "graphite"); absent for an unknown one.
std::optional<QColor> presetColor(std::string_view id);
// The colour an uncoloured tag takes from its name, stable across runs.
std::string_view autoPresetId(std::string_view tagName);
// A Cairn's tint: no colour or an unusable "#" value gives honey.
QColor cairnTint(const std::optional<std::string>& color);

// Whether a thumbnail is wanted: never for Cairn rows and missing files, always
// for comic books, otherwise when icon previews are on.
bool showsPreview(const RecordItem& record, const ViewOptions& options);
// The badge shows on files in the Trash drawn at 40 points or more.
bool showsTrashBadge(const RecordItem& record, double side);
double trashBadgeDiameter(double side);
inline constexpr const char* kTrashBadgeTooltip = "In the Trash \u2014 emptying the Trash will delete this file";

// Draws the record's icon fitted in `square` (points). `selected` draws the
// Cairn glyph in its selected form.
void paintRecordIcon(QPainter& painter, const QRectF& square, const RecordItem& record, ThumbnailCache& thumbnails,
                     const ViewOptions& options, bool selected = false);
// A white-ringed red disc with a trash can, filling `square`.
void paintTrashBadge(QPainter& painter, const QRectF& square);
// The hexagon of a Cairn: filled when it has content.
void paintCairnGlyph(QPainter& painter, const QRectF& square, bool hasContent, const QColor& tint, bool selected);

}  // namespace orvane
