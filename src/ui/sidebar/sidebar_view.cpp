/*
 * Shows the library as a list of sections and rows, and turns clicks, keys, drags, menu choices
 * and inline renames into calls on the library model. rebuild() copies the model into data_,
 * derives sections_ from it and fills items_ with items that carry just a section and a row
 * number; rowAt() turns those numbers back into a SidebarRow, which painting, menus and drops
 * read. The list and its delegate keep their shared state (drop target, insertion line, settings,
 * running rename) in the view and reach it through owner_. Selection flows both ways, so syncing_
 * stops a rebuild from writing it back. While a name is being edited, rebuilds wait until
 * endRename().
 */
#include "ui/sidebar/sidebar_view.h"

#include "base/key_value_store.h"
#include "base/settings_keys.h"
#include "base/unset_members.h"
#include "ui/kit/context_menu.h"
#include "ui/kit/key_hints.h"
#include "ui/kit/palette_tone.h"
#include "ui/sidebar/cairn_comb.h"
#include "ui/sidebar/inline_rename_field.h"

#include <QApplication>
#include <QColorDialog>
#include <QContextMenuEvent>
#include <QCursor>
#include <QDrag>
#include <QDragEnterEvent>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QPainterPath>
#include <QStandardItemModel>
#include <QStyledItemDelegate>
#include <QToolButton>
#include <QTreeView>
#include <QUrl>
#include <QVBoxLayout>

#include <cmath>
#include <numbers>

namespace orvane {

namespace {

// Index into sections_, set on headers and rows alike, so that menuAt() can find a header's
// section too.
constexpr int kSectionRole = Qt::UserRole + 1;
// Index into the section's rows. A negative value is how the delegate, rowAt() and menuAt() tell a
// header from a row.
constexpr int kRowRole = Qt::UserRole + 2;  // -1 on a header
constexpr int kHeaderHeight = 26;
// Shared by the painted rows, titleRect() and the insertion line, so that they keep the same side
// margins.
constexpr int kHorizontalPadding = 10;
const QColor kHoney = QColor::fromRgbF(1.0f, 0.72f, 0.15f);

// The preset colours, in a light and a dark variant as the desktop's own palette has them.
QColor presetColor(std::string_view id, bool dark) {
    // The values are 0xRRGGBB without alpha; QColor::fromRgb() ignores the alpha byte and gives an
    // opaque colour.
    struct Entry { std::string_view id; QRgb light; QRgb dark; };
    static constexpr Entry table[] = {
        {"red", 0xFF3B30, 0xFF453A},    {"orange", 0xFF9500, 0xFF9F0A}, {"yellow", 0xFFCC00, 0xFFD60A},
        {"green", 0x28CD41, 0x32D74B},  {"blue", 0x007AFF, 0x0A84FF},   {"purple", 0xAF52DE, 0xBF5AF2},
        {"pink", 0xFF2D55, 0xFF375F},   {"graphite", 0x8E8E93, 0x98989D}};
    for (const auto& e : table) {
        if (e.id == id) return QColor::fromRgb(dark ? e.dark : e.light);
    }
    // An unknown id gives an invalid colour, which toQColor() replaces with the palette's
    // highlight.
    return {};
}

// Resolves a stored colour against the palette in use: presets pick their light or dark variant
// and the accent is the palette's highlight, while rgb and honey stay the same in both. It has to
// be called at paint time for a switch of palette to show.
QColor toQColor(const SidebarColor& color, const QPalette& palette) {
    switch (color.kind) {
    case SidebarColor::Kind::preset: {
        const QColor c = presetColor(color.presetId, isDarkPalette(palette));
        return c.isValid() ? c : palette.color(QPalette::Highlight);
    }
    case SidebarColor::Kind::rgb: return QColor::fromRgb(color.rgb);
    case SidebarColor::Kind::accent: return palette.color(QPalette::Highlight);
    // Leaves the switch for the final return, which also catches a kind that has no case.
    case SidebarColor::Kind::honey: break;
    }
    return kHoney;
}

}  // namespace

// Draws a symbol from paths whose points are fractions of the side s, so that it scales to any
// box. A box that is not square gets the largest centred square. The painter's pen, brush and
// hints are saved and restored, so the branches may change them freely.
void paintSidebarSymbol(QPainter& p, const std::string& name, const QRectF& box, const QColor& color) {
    p.save();
    p.setRenderHint(QPainter::Antialiasing, true);
    const qreal s = std::min(box.width(), box.height());
    const QRectF r(box.center().x() - s / 2, box.center().y() - s / 2, s, s);
    // A tenth of the side, but never thinner than 1.2: a side of 20 gives 2, a side of 10 gives
    // 1.2 instead of 1.
    const qreal w = std::max<qreal>(1.2, s / 10);
    QPen pen(color, w, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    const QPointF c = r.center();
    if (name == "tray" || name == "tray.full") {
        QPainterPath tray;
        // The inner lip: it runs in from both sides at 55% of the height and dips to 68% in the
        // middle. The rounded box is drawn around it afterwards.
        tray.moveTo(r.left() + w, r.top() + s * 0.55);
        tray.lineTo(r.left() + s * 0.32, r.top() + s * 0.55);
        tray.lineTo(r.left() + s * 0.40, r.top() + s * 0.68);
        tray.lineTo(r.left() + s * 0.60, r.top() + s * 0.68);
        tray.lineTo(r.left() + s * 0.68, r.top() + s * 0.55);
        tray.lineTo(r.right() - w, r.top() + s * 0.55);
        p.drawPath(tray);
        p.drawRoundedRect(r.adjusted(w, s * 0.2, -w, -w), w, w);
        // The full tray differs from the plain one by two lines above the lip, at 30% and 42% of
        // the height.
        if (name == "tray.full") {
            p.drawLine(QPointF(r.left() + s * 0.3, r.top() + s * 0.3), QPointF(r.right() - s * 0.3, r.top() + s * 0.3));
            p.drawLine(QPointF(r.left() + s * 0.3, r.top() + s * 0.42),
                       QPointF(r.right() - s * 0.3, r.top() + s * 0.42));
        }
    } else if (name == "sparkles") {
        // A four-pointed star. Each quarter curves from one tip to the next with the centre as
        // control point, which pulls the sides inwards and leaves the tips sharp.
        auto star = [&](QPointF at, qreal radius) {
            QPainterPath path;
            path.moveTo(at.x(), at.y() - radius);
            path.quadTo(at, QPointF(at.x() + radius, at.y()));
            path.quadTo(at, QPointF(at.x(), at.y() + radius));
            path.quadTo(at, QPointF(at.x() - radius, at.y()));
            path.quadTo(at, QPointF(at.x(), at.y() - radius));
            p.fillPath(path, color);
        };
        star(QPointF(c.x() - s * 0.08, c.y() + s * 0.06), s * 0.38);
        star(QPointF(r.right() - s * 0.18, r.top() + s * 0.18), s * 0.18);
    } else if (name == "clock") {
        p.drawEllipse(r.adjusted(w, w, -w, -w));
        p.drawLine(c, QPointF(c.x(), r.top() + s * 0.25));
        p.drawLine(c, QPointF(c.x() + s * 0.2, c.y() + s * 0.08));
    } else if (name == "tag" || name == "tag.slash") {
        QPainterPath tag;
        tag.moveTo(r.left() + s * 0.12, r.top() + s * 0.12);
        tag.lineTo(r.left() + s * 0.52, r.top() + s * 0.12);
        tag.lineTo(r.right() - s * 0.06, r.top() + s * 0.56);
        tag.lineTo(r.left() + s * 0.56, r.bottom() - s * 0.06);
        tag.lineTo(r.left() + s * 0.12, r.top() + s * 0.52);
        tag.closeSubpath();
        p.setBrush(color);
        p.setPen(Qt::NoPen);
        QPainterPath hole;
        hole.addEllipse(QPointF(r.left() + s * 0.32, r.top() + s * 0.32), s * 0.08, s * 0.08);
        // The hole is cut out of the path, not painted over it, so whatever lies behind the symbol
        // shows through, be it the plain row or the selection.
        p.drawPath(tag.subtracted(hole));
        if (name == "tag.slash") {
            // The fill above switched the pen off, so the slash needs a new one.
            p.setPen(QPen(color, w, Qt::SolidLine, Qt::RoundCap));
            p.drawLine(QPointF(r.left(), r.top()), QPointF(r.right(), r.bottom()));
        }
    } else if (name == "gearshape") {
        // Eight teeth, 45 degrees apart, from 0.30 to 0.46 of the side. Flat caps keep their ends
        // square. With a pen of a tenth of the side, the ring drawn next at radius 0.28 spans 0.23
        // to 0.33 and so joins their inner ends.
        p.setPen(QPen(color, w * 1.8, Qt::SolidLine, Qt::FlatCap));
        for (int i = 0; i < 8; ++i) {
            const qreal a = std::numbers::pi / 4 * i;
            p.drawLine(QPointF(c.x() + s * 0.3 * std::cos(a), c.y() + s * 0.3 * std::sin(a)),
                       QPointF(c.x() + s * 0.46 * std::cos(a), c.y() + s * 0.46 * std::sin(a)));
        }
        // Back to the normal width for the ring and the hub, as the teeth used 1.8 times that.
        p.setPen(pen);
        p.drawEllipse(c, s * 0.28, s * 0.28);
        p.drawEllipse(c, s * 0.1, s * 0.1);
    } else if (name == "magnifyingglass") {
        p.drawEllipse(QPointF(c.x() - s * 0.08, c.y() - s * 0.08), s * 0.3, s * 0.3);
        p.setPen(QPen(color, w * 1.5, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(c.x() + s * 0.14, c.y() + s * 0.14), QPointF(r.right() - w, r.bottom() - w));
    } else if (name == "circle.hexagongrid.fill") {
        p.setBrush(color);
        p.setPen(Qt::NoPen);
        p.drawEllipse(r.adjusted(w / 2, w / 2, -w / 2, -w / 2));
        // The cells must stand out from a disc of any tint: above a lightness of 140 (of 255) they
        // are dark, otherwise light.
        const QColor back = color.lightness() > 140 ? QColor(0, 0, 0, 150) : QColor(255, 255, 255, 200);
        const qreal h = s * 0.13;
        // One cell in the middle and six around it, as fractions of the side: with a side of 20,
        // (0.22, -0.13) lies 4.4 right of the centre and 2.6 above it. The factor 0.85 on the
        // radius below leaves a gap between neighbours.
        for (const QPointF off : {QPointF(0, 0), QPointF(-0.22, -0.13), QPointF(0.22, -0.13), QPointF(-0.22, 0.13),
                                  QPointF(0.22, 0.13), QPointF(0, -0.26), QPointF(0, 0.26)}) {
            p.fillPath(hexagonPath(QPointF(c.x() + off.x() * s, c.y() + off.y() * s), h * 0.85), back);
        }
    } else if (name == "hexagon") {
        p.setBrush(color);
        p.setPen(Qt::NoPen);
        p.drawPath(hexagonPath(c, s * 0.46));
    } else if (name == "folder") {
        QPainterPath folder;
        folder.moveTo(r.left() + w, r.top() + s * 0.22);
        folder.lineTo(r.left() + s * 0.4, r.top() + s * 0.22);
        folder.lineTo(r.left() + s * 0.5, r.top() + s * 0.32);
        folder.lineTo(r.right() - w, r.top() + s * 0.32);
        folder.lineTo(r.right() - w, r.bottom() - s * 0.14);
        folder.lineTo(r.left() + w, r.bottom() - s * 0.14);
        folder.closeSubpath();
        p.setBrush(color);
        p.setPen(Qt::NoPen);
        p.drawPath(folder);
    } else if (name == "star") {
        QPainterPath star;
        for (int i = 0; i < 10; ++i) {
            // Ten corners, 36 degrees apart, starting at the top: y grows downwards, so minus 90
            // degrees points up. Even corners lie on the outer radius of 0.48 and odd ones on the
            // inner 0.2, so i = 1 is an inner corner at minus 54 degrees.
            const qreal a = std::numbers::pi / 5 * i - std::numbers::pi / 2;
            const qreal rad = i % 2 ? s * 0.2 : s * 0.48;
            const QPointF pt(c.x() + rad * std::cos(a), c.y() + rad * std::sin(a));
            if (i == 0) star.moveTo(pt);
            else star.lineTo(pt);
        }
        star.closeSubpath();
        p.fillPath(star, color);
    } else {  // "doc" and anything unknown: a page with a folded corner
        QPainterPath page;
        page.moveTo(r.left() + s * 0.2, r.top() + w);
        page.lineTo(r.left() + s * 0.58, r.top() + w);
        page.lineTo(r.right() - s * 0.2, r.top() + s * 0.3);
        page.lineTo(r.right() - s * 0.2, r.bottom() - w);
        page.lineTo(r.left() + s * 0.2, r.bottom() - w);
        page.closeSubpath();
        // Stroked only, since the brush is still empty here; the page stays hollow, unlike the
        // folder and the tag.
        p.drawPath(page);
    }
    p.restore();
}

namespace {

// A 16-pixel icon with a 12-pixel disc of the colour, set beside menu entries that have a swatch.
QIcon swatchIcon(const QColor& color) {
    QPixmap pixmap(16, 16);
    // A new pixmap starts with undefined pixels, so the corners around the disc must be cleared
    // first.
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    p.drawEllipse(QRectF(2, 2, 12, 12));
    return QIcon(pixmap);
}

// Splits a record payload into its tokens, one to a line, and drops empty lines. No payload, or
// one without the record format, gives an empty list. What a token means is left to SidebarDrop.
std::vector<std::string> recordTexts(const QMimeData* mime) {
    std::vector<std::string> texts;
    if (!mime || !mime->hasFormat(SidebarView::kRecordMimeType)) return texts;
    const QByteArray data = mime->data(SidebarView::kRecordMimeType);
    for (const QByteArray& line : data.split('\n')) {
        if (!line.isEmpty()) texts.emplace_back(line.constData(), static_cast<std::size_t>(line.size()));
    }
    return texts;
}

// Keeps the URLs that name local files and skips the rest, such as web links. An empty result
// therefore means that there is nothing to import, which is what the drag handlers test for.
std::vector<std::string> localPaths(const QMimeData* mime) {
    std::vector<std::string> paths;
    if (!mime || !mime->hasUrls()) return paths;
    for (const QUrl& url : mime->urls()) {
        if (url.isLocalFile()) paths.push_back(url.toLocalFile().toStdString());
    }
    return paths;
}

}  // namespace

namespace {

// The line above the bottom bar, in the text colour as the palette holds it
// when drawn, so that it follows a switch between light and dark.
class BarDivider : public QWidget {
public:
    explicit BarDivider(QWidget* parent) : QWidget(parent) { setFixedHeight(1); }

protected:
    void paintEvent(QPaintEvent*) override {
        QColor line = palette().color(QPalette::WindowText);
        line.setAlphaF(kDividerOpacity);
        QPainter(this).fillRect(rect(), line);
    }

private:
    static constexpr float kDividerOpacity = 0.15f;
};

}  // namespace

// ---- The list ----

class SidebarList : public QTreeView {
public:
    // Makes a tree look like a flat list: rows are children of their section's header, but there
    // is no indentation, no branch mark and no way to collapse a section.
    explicit SidebarList(SidebarView& owner) : QTreeView(&owner), owner_(owner) {
        setHeaderHidden(true);
        setRootIsDecorated(false);
        setIndentation(0);
        setItemsExpandable(false);
        // Headers have a fixed height while rows follow the metrics, so the view must ask the
        // delegate for each one.
        setUniformRowHeights(false);
        setFrameShape(QFrame::NoFrame);
        setSelectionMode(QAbstractItemView::SingleSelection);
        // Names are edited in an InlineRenameField that the view places itself; the item view's
        // own editor must not open.
        setEditTriggers(QAbstractItemView::NoEditTriggers);
        setAcceptDrops(true);
        // The insertion line and the tinted row, set in dragMoveEvent(), take the place of Qt's
        // indicator.
        setDropIndicatorShown(false);
        setDragEnabled(true);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        viewport()->setAcceptDrops(true);
        setMouseTracking(true);
        setAutoFillBackground(false);
        viewport()->setAutoFillBackground(false);
    }

protected:
    void mousePressEvent(QMouseEvent* event) override {
        const QModelIndex index = indexAt(event->position().toPoint());
        // Read before the base class handles the press. That call selects the clicked row, so
        // afterwards the test would hold for a first click as well.
        const bool wasCurrent = index.isValid() && selectionModel()->isSelected(index);
        QTreeView::mousePressEvent(event);
        // A click on the selected row assigns its selection again.
        if (wasCurrent && event->button() == Qt::LeftButton) owner_.applySelection(index, true);
    }
    // A Cairn row drags its token, so that it can be dropped on another Cairn to nest.
    void startDrag(Qt::DropActions) override {
        const SidebarRow* row = owner_.rowAt(currentIndex());
        // A Cairn's id is needed for the token, and no drag may start while a name is being
        // edited, as the rows must stay put under the field.
        if (!row || !row->cairn || owner_.isRenaming()) return;
        // The token is the Cairn prefix followed by the id in decimal, which dropEvent() reads
        // back through recordTexts(). The drag takes ownership of the mime data, and Qt deletes
        // the drag when it has ended, so neither is freed here.
        auto* mime = new QMimeData;
        mime->setData(SidebarView::kRecordMimeType,
                      QByteArray::fromStdString(std::string(SidebarDrop::kCairnPrefix) + std::to_string(row->cairn->id)));
        auto* drag = new QDrag(this);
        drag->setMimeData(mime);
        // Copy has to be among the allowed actions because dropEvent() reports an accepted drop as
        // a copy.
        drag->exec(Qt::MoveAction | Qt::CopyAction, Qt::MoveAction);
    }
    // Plain Right moves on to the file view, unless the model says that the selection expands.
    // With a modifier, during a rename or without a model, the key goes to the base class.
    void keyPressEvent(QKeyEvent* event) override {
        if (event->key() == Qt::Key_Right && event->modifiers() == Qt::NoModifier && !owner_.isRenaming() &&
            owner_.model_ && !owner_.model_->sidebarSelectionExpands()) {
            owner_.model_->requestFileViewFocus();
            return;
        }
        QTreeView::keyPressEvent(event);
    }
    // Headers and hint rows cannot be chosen: the arrows step over them to
    // the next row that can, and stay where they are when there is none.
    QModelIndex moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers) override {
        const QModelIndex moved = QTreeView::moveCursor(action, modifiers);
        if (!moved.isValid() || (moved.flags() & Qt::ItemIsSelectable)) return moved;
        // Actions not listed, such as Home and Up, count as moving upwards.
        const bool down = action == MoveDown || action == MoveNext || action == MovePageDown || action == MoveEnd;
        // Searches in the direction of travel first, then the other way. Home, for example, may
        // land on the first header: nothing lies above it, so the second pass walks down to the
        // first row that can be chosen.
        for (const bool forward : {down, !down}) {
            for (QModelIndex next = moved; next.isValid(); next = forward ? indexBelow(next) : indexAbove(next)) {
                if (next.flags() & Qt::ItemIsSelectable) return next;
            }
        }
        return currentIndex();
    }
    // Tab is caught here because QWidget::event() uses it to move the focus before keyPressEvent()
    // would see it.
    bool event(QEvent* event) override {
        if (event->type() == QEvent::KeyPress) {
            auto* key = static_cast<QKeyEvent*>(event);
            // focusFileViewAllowed() is false without a model, so model_ can be used below without
            // another check.
            if (key->key() == Qt::Key_Tab && key->modifiers() == Qt::NoModifier && owner_.focusFileViewAllowed()) {
                owner_.model_->requestFileViewFocus();
                return true;
            }
        }
        return QTreeView::event(event);
    }
    // Below the last row the index is invalid and menuAt() answers with the add menu. An empty
    // menu opens nothing.
    void contextMenuEvent(QContextMenuEvent* event) override {
        const SidebarMenu menu = owner_.menuAt(indexAt(event->pos()));
        if (menu.empty()) return;
        popUpContextMenu(SidebarView::buildMenu(menu, this), event->globalPos());
    }
    // Judges only the kind of payload. Whether the row under the pointer takes it is decided in
    // dragMoveEvent(), as the pointer moves.
    void dragEnterEvent(QDragEnterEvent* event) override {
        const QMimeData* mime = event->mimeData();
        if (mime->hasFormat(SidebarView::kRecordMimeType) || !localPaths(mime).empty()) {
            // Files dragged out of the library's own views carry their paths
            // too, but are filed, not imported: no import glow for them.
            if (!mime->hasFormat(SidebarView::kRecordMimeType)) emit owner_.importTargetedChanged(true);
            event->acceptProposedAction();
            return;
        }
        event->ignore();
    }
    // Looks for a place in a fixed order: a gap between Cairns, then a row that takes records,
    // then the list as a whole for files with paths. The target is cleared up front and the line
    // before a new target is set, so the two marks are not shown together.
    void dragMoveEvent(QDragMoveEvent* event) override {
        const QMimeData* mime = event->mimeData();
        const QPoint at = event->position().toPoint();
        const QModelIndex index = indexAt(at);
        setTarget(QModelIndex());
        const auto texts = recordTexts(mime);
        // The gap counts only if the payload names at least one Cairn, as nothing else can be
        // inserted there.
        if (const auto gap = owner_.cairnInsertionAt(index, at.y());
            gap && !SidebarDrop::cairnIds(texts).empty()) {
            const QRect rect = visualRect(index);
            // The line goes to the nearer edge of the row. For a row from y = 100 to 127, whose
            // centre is 113, a pointer at 102 puts it at 100 and one at 125 puts it at 128, the
            // first pixel below the row.
            setLine(at.y() < rect.center().y() ? rect.top() : rect.bottom() + 1);
            event->acceptProposedAction();
            return;
        }
        setLine(std::nullopt);
        if (mime->hasFormat(SidebarView::kRecordMimeType) && owner_.acceptsRecords(index)) {
            setTarget(index);
            event->acceptProposedAction();
        } else if (!localPaths(mime).empty()) {
            event->acceptProposedAction();
        } else {
            event->ignore();
        }
    }
    // A drag that leaves ends without a drop here, so the marks and the import state have to be
    // reset in this place as well as in dropEvent().
    void dragLeaveEvent(QDragLeaveEvent* event) override {
        setTarget(QModelIndex());
        setLine(std::nullopt);
        emit owner_.importTargetedChanged(false);
        QTreeView::dragLeaveEvent(event);
    }
    void dropEvent(QDropEvent* event) override {
        setTarget(QModelIndex());
        const QMimeData* mime = event->mimeData();
        setLine(std::nullopt);
        emit owner_.importTargetedChanged(false);
        if (mime->hasFormat(SidebarView::kRecordMimeType)) {
            const QPoint at = event->position().toPoint();
            const QModelIndex index = indexAt(at);
            // Worked out again from the drop position and not taken from the line, which must be
            // cleared above in any case.
            const auto gap = owner_.cairnInsertionAt(index, at.y());
            const bool accepted = gap ? owner_.insertCairns(*gap, recordTexts(mime))
                                      : owner_.dropRecords(index, recordTexts(mime));
            event->setAccepted(accepted);
            if (accepted) event->setDropAction(Qt::CopyAction);
            return;
        }
        const auto paths = localPaths(mime);
        if (paths.empty()) {
            event->ignore();
            return;
        }
        owner_.importPaths(paths);
        // A source that is told of a move may remove its originals. Reporting a copy keeps the
        // imported files where they were.
        event->setDropAction(Qt::CopyAction);
        event->accept();
    }

    // The line is painted after the base class, so that it lies on top of the rows.
    void paintEvent(QPaintEvent* event) override {
        QTreeView::paintEvent(event);
        if (!owner_.insertionLine_) return;
        // An item view draws its contents on the viewport, and the line's y is in the viewport's
        // coordinates.
        QPainter p(viewport());
        p.setRenderHint(QPainter::Antialiasing, true);
        p.setPen(QPen(kHoney, 2, Qt::SolidLine, Qt::RoundCap));
        const int y = *owner_.insertionLine_;
        p.drawLine(QPoint(kHorizontalPadding, y), QPoint(viewport()->width() - kHorizontalPadding, y));
        p.setBrush(kHoney);
        p.drawEllipse(QPointF(kHorizontalPadding, y), 3, 3);
    }

private:
    // Drag moves arrive in quick succession; the early return saves a repaint when the line has
    // not moved. An empty value removes it.
    void setLine(std::optional<int> y) {
        if (owner_.insertionLine_ == y) return;
        owner_.insertionLine_ = y;
        viewport()->update();
    }
    // The delegate reads the target from the view when it paints, so a change has to trigger a
    // repaint. An invalid index means no target.
    void setTarget(const QModelIndex& index) {
        if (owner_.dropTarget_ == index) return;
        owner_.dropTarget_ = index;
        viewport()->update();
    }

    SidebarView& owner_;
};

// ---- Painting ----

class SidebarDelegate : public QStyledItemDelegate {
public:
    explicit SidebarDelegate(SidebarView& owner) : QStyledItemDelegate(&owner), owner_(owner) {}

    // A row is as high as its title font plus 8 pixels, but at least the metrics' minimum: with a
    // font 17 high and a minimum of 24 it gets 25.
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        const SidebarMetrics m = owner_.settings_.metrics();
        if (index.data(kRowRole).toInt() < 0) return {option.rect.width(), kHeaderHeight};
        QFont f = option.font;
        f.setPointSizeF(m.titlePoints);
        return {option.rect.width(), std::max(m.minimumRowHeight, QFontMetrics(f).height() + 8)};
    }

    // Paints the whole row itself without calling the base class, so the style's own selection and
    // text do not appear. A header and a hint finish early; every return has to restore the
    // painter first, to match the save().
    void paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        const QPalette& pal = option.palette;
        const SidebarMetrics m = owner_.settings_.metrics();
        const QRect rect = option.rect;
        p->save();
        p->setRenderHint(QPainter::Antialiasing, true);
        if (index.data(kRowRole).toInt() < 0) {
            QFont f = option.font;
            f.setPointSizeF(m.titlePoints - 2);
            f.setWeight(QFont::DemiBold);
            p->setFont(f);
            QColor c = pal.color(QPalette::Text);
            c.setAlphaF(0.5f);
            p->setPen(c);
            p->drawText(rect.adjusted(kHorizontalPadding, 6, -kHorizontalPadding, 0), Qt::AlignLeft | Qt::AlignVCenter,
                        index.data(Qt::DisplayRole).toString());
            p->restore();
            return;
        }
        const SidebarRow* row = owner_.rowAt(index);
        if (!row) {
            p->restore();
            return;
        }
        // Selection wins over the drop target: a selected row under a drag keeps its solid fill
        // and gets no tint.
        const bool selected = option.state & QStyle::State_Selected;
        const QRectF back = QRectF(rect).adjusted(4, 1, -4, -1);
        if (selected) {
            QPainterPath path;
            path.addRoundedRect(back, 5, 5);
            p->fillPath(path, kHoney);
        } else if (owner_.dropTarget_ == index) {
            QPainterPath path;
            path.addRoundedRect(back, 5, 5);
            QColor target = kHoney;
            target.setAlphaF(0.3f);
            p->fillPath(path, target);
        }
        QColor text = selected ? QColor(Qt::black) : pal.color(QPalette::Text);
        QFont f = option.font;
        f.setPointSizeF(row->kind == SidebarRow::Kind::hint ? m.titlePoints - 2 : m.titlePoints);
        p->setFont(f);
        const QFontMetrics fm(f);
        if (row->kind == SidebarRow::Kind::hint) {
            text.setAlphaF(0.45f);
            p->setPen(text);
            p->drawText(rect.adjusted(kHorizontalPadding + 4, 0, -kHorizontalPadding, 0),
                        Qt::AlignLeft | Qt::AlignVCenter | Qt::TextWordWrap, QString::fromStdString(row->title));
            p->restore();
            return;
        }
        // Icon
        QFont iconFont = option.font;
        iconFont.setPointSizeF(m.iconPoints);
        // Symbols are sized by a font's ascent, so they grow with the icon setting. The slot is as
        // wide as the larger of symbol and file icon, so titles start at the same x whichever the
        // row has. With a symbol of 16 and a file icon of 20, the symbol is moved 2 pixels in to
        // sit centred.
        const int iconSide = QFontMetrics(iconFont).ascent() + 2;
        const int iconSlot = std::max(iconSide, m.favoriteFileIcon);
        const QRectF iconBox(rect.left() + kHorizontalPadding + 4 + (iconSlot - iconSide) / 2.0,
                             rect.center().y() - iconSide / 2.0 + 0.5, iconSide, iconSide);
        const QColor tint = selected ? QColor(Qt::black) : toQColor(row->tint, pal);
        if (row->kind == SidebarRow::Kind::cairn) {
            // Gets the row's own colour even when selected, unlike the symbols below, because
            // paintCairnComb() handles the contrast with the highlight itself.
            paintCairnComb(*p, iconBox, row->hasContent, toQColor(row->tint, pal), selected,
                           std::max<qreal>(1.2, iconSide / 9.0));
        } else if (row->filePath) {
            const QIcon icon = QFileIconProvider().icon(QFileInfo(QString::fromStdString(*row->filePath)));
            const QRectF box(rect.left() + kHorizontalPadding + 4, rect.center().y() - m.favoriteFileIcon / 2.0,
                             m.favoriteFileIcon, m.favoriteFileIcon);
            // An icon without any sizes would paint nothing, so the page symbol stands in for it.
            if (!icon.isNull() && !icon.availableSizes().isEmpty()) icon.paint(p, box.toRect());
            else paintSidebarSymbol(*p, "doc", box, selected ? QColor(Qt::black) : pal.color(QPalette::Text));
        } else {
            paintSidebarSymbol(*p, row->symbol, iconBox, tint);
        }
        // Badge, hidden while the row's name is edited
        const bool editing = owner_.isEditing(*row);
        // Right limit for the title. A badge moves it left by its width plus 8, so a badge 12 wide
        // costs the title 20 pixels, and a long title is shortened before it reaches the number. A
        // count of zero takes no room.
        int right = rect.right() - kHorizontalPadding - 4;
        if (row->badge > 0 && !editing) {
            QFont bf = option.font;
            bf.setPointSizeF(m.titlePoints - 2);
            p->setFont(bf);
            QColor badge = selected ? QColor(0, 0, 0, 204) : pal.color(QPalette::Text);
            if (!selected) badge.setAlphaF(0.45f);
            p->setPen(badge);
            const QString count = QString::number(row->badge);
            const int width = QFontMetrics(bf).horizontalAdvance(count);
            p->drawText(QRect(right - width, rect.top(), width, rect.height()), Qt::AlignRight | Qt::AlignVCenter, count);
            right -= width + 8;
            // The badge set a smaller font; the title has to be drawn in the font that fm
            // measures, or it would be cut in the wrong place.
            p->setFont(f);
        }
        // The rename field lies over this spot, so the old title must not show around or beneath
        // it.
        if (!editing) {
            const int left = rect.left() + kHorizontalPadding + 4 + iconSlot + 7;
            p->setPen(text);
            p->drawText(QRect(left, rect.top(), right - left, rect.height()), Qt::AlignLeft | Qt::AlignVCenter,
                        fm.elidedText(QString::fromStdString(row->title), Qt::ElideRight, right - left));
        }
        p->restore();
    }

    // Where the rename field goes within a row, in the coordinates of `rect`. It repeats the icon
    // slot sum from paint(), so the two have to change together. It starts 3 pixels left of the
    // painted title (a gap of 4 instead of 7), which the field's text margin of 3 in beginRename()
    // makes up for.
    QRect titleRect(const QRect& rect) const {
        const SidebarMetrics m = owner_.settings_.metrics();
        QFont iconFont = owner_.font();
        iconFont.setPointSizeF(m.iconPoints);
        const int iconSlot = std::max(QFontMetrics(iconFont).ascent() + 2, m.favoriteFileIcon);
        const int left = rect.left() + kHorizontalPadding + 4 + iconSlot + 4;
        return QRect(left, rect.top() + 3, rect.right() - kHorizontalPadding - 4 - left, rect.height() - 6);
    }

private:
    SidebarView& owner_;
};

// ---- The view ----

namespace {

// The wordmark's comb: three small hexagons.
class Wordmark : public QWidget {
public:
    explicit Wordmark(QWidget* parent) : QWidget(parent) { setFixedHeight(40); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing, true);
        const qreal r = 5.4;
        const QPointF origin(14 + 11, height() / 2.0 + 1);
        // Two cells below and one above, as y grows downwards. The lower centres are 9.6 apart and
        // a hexagon of radius 5.4 is about 9.35 wide, which leaves a thin gap between them.
        const QPointF offsets[] = {{-4.8, 4.2}, {4.8, 4.2}, {0, -4.2}};
        for (const auto& o : offsets) p.fillPath(hexagonPath(origin + o, r), kHoney);
        QFont f = font();
        f.setPointSizeF(16 * 0.75 + 1);
        f.setBold(true);
        p.setFont(f);
        p.setPen(palette().color(QPalette::WindowText));
        p.drawText(QRect(14 + 22 + 8, 0, width(), height()), Qt::AlignLeft | Qt::AlignVCenter, "Orvane");
    }
};

}  // namespace

// Fills in the actions the caller left empty, builds the widgets, subscribes to the model and at
// last reads the settings and fills the list. rebuild() uses the list, its items and settings_, so
// it has to come last. The model may be null; the list is then built from an empty data_.
SidebarView::SidebarView(std::shared_ptr<LibraryViewModel> model, KeyValueStore& settings, SidebarActions actions,
                         QWidget* parent)
    : QWidget(parent), model_(std::move(model)), settingsStore_(settings), actions_(std::move(actions)) {
    setObjectName("sidebar");
    // A plain pointer into model_, which this view keeps alive. Without a model it can stay null,
    // so it is tested before each use.
    if (!actions_.library) actions_.library = model_.get();
    if (!actions_.renameCairn) actions_.renameCairn = [this](std::int64_t id) { beginRenameCairn(id); };
    if (!actions_.renameTag) actions_.renameTag = [this](const std::string& name) { beginRenameTag(name); };
    if (!actions_.select) {
        actions_.select = [this](const SidebarItem& item) {
            if (!model_) return;
            model_->setSelection(item);
            // Choosing through this action also turns the info sidebar on. A click in the list
            // goes through applySelection() instead and leaves that setting alone.
            settingsStore_.setValue(Settings::showInfoSidebar.key, KeyValue(true));
        };
    }
    if (!actions_.moveSection) {
        actions_.moveSection = [this](std::string_view id, int delta) {
            // If moved() returns no order, nothing is stored and the list stays as it is.
            // Otherwise the order is written to the store and read back, so settings_ keeps a
            // single source.
            if (const auto order = SidebarSectionOrder::moved(settings_.sectionOrder, id, delta)) {
                settingsStore_.setValue(SidebarSettings::kSectionOrder, KeyValue(*order));
                reloadSettings();
            }
        };
    }
    if (!actions_.deleteSavedSearch) {
        actions_.deleteSavedSearch = [this](const std::string& id) {
            if (model_) model_->deleteSavedSearch(id);
        };
    }
    if (!actions_.chooseColor) {
        actions_.chooseColor = [this](std::function<void(std::uint32_t)> handler) {
            chooseColor(window(), std::move(handler));
        };
    }

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(new Wordmark(this));

    list_ = new SidebarList(*this);
    items_ = new QStandardItemModel(this);
    list_->setModel(items_);
    list_->setItemDelegate(new SidebarDelegate(*this));
    layout->addWidget(list_, 1);

    layout->addWidget(new BarDivider(this));

    auto* bar = new QWidget(this);
    bar->setFixedHeight(25);
    auto* barLayout = new QHBoxLayout(bar);
    barLayout->setContentsMargins(10, 0, 10, 0);
    auto* add = new QToolButton(bar);
    add->setObjectName("sidebarAddButton");
    add->setAccessibleName("Add");
    add->setText("+");
    add->setAutoRaise(true);
    add->setToolTip("Add files, or create a Cairn, Tag, or Smart Folder");
    connect(add, &QToolButton::clicked, this, [this] {
        popUpContextMenu(buildMenu(SidebarMenus::addMenu(actions_), this), QCursor::pos());
    });
    barLayout->addWidget(add);
    barLayout->addStretch(1);
    layout->addWidget(bar);

    // Has to follow setModel(), which creates the selection model; setting another model later
    // would leave this connection on the old one. It covers both mouse and keyboard, and rebuild()
    // silences it through syncing_.
    connect(list_->selectionModel(), &QItemSelectionModel::currentChanged, this,
            [this](const QModelIndex& current) { applySelection(current, false); });

    if (model_) {
        std::weak_ptr<LibraryViewModel> weak = model_;
        // Turns null when the view is destroyed, so a late notification does not reach a dead
        // object.
        QPointer<SidebarView> self(this);
        observer_ = model_->observe([self](LibraryViewModel::Property property) {
            using P = LibraryViewModel::Property;
            switch (property) {
            case P::selection: case P::tags: case P::unfiledCount: case P::totalCount: case P::untaggedFileCount:
            case P::cairnCounts: case P::cairnsWithContent: case P::smartCounts: case P::smartFolders:
            case P::cairns: case P::favorites: case P::savedSearches: case P::everything:
                // Any change that the rows, counts or selection depend on refills the whole list.
                // Properties without a case do not touch it.
                if (self) self->rebuild();
                break;
            // A Cairn or tag just made asks for its name in place, on its row
            // once the list has it.
            case P::editingCairnID: case P::editingTagName:
                if (self) {
                    // Queued, so that the model can finish its change before a field opens and
                    // takes the focus. By the time the call arrives the view may be gone, hence
                    // the second test.
                    QMetaObject::invokeMethod(
                        self.data(), [self] { if (self) self->renameWhatTheModelEdits(); }, Qt::QueuedConnection);
                }
                break;
            default: break;
            }
        });
    }
    settings_ = SidebarSettings::read(settingsStore_);
    rebuild();
}

SidebarView::~SidebarView() {
    // The model is shared and may outlive the view, so the observer has to be removed.
    if (model_ && observer_) model_->unobserve(observer_);
}

QTreeView* SidebarView::list() const { return list_; }

// settings_ is a copy, so a change in the store reaches the rows only through this call. During a
// rename the copy is renewed at once, while the rows wait for endRename().
void SidebarView::reloadSettings() {
    settings_ = SidebarSettings::read(settingsStore_);
    rebuild();
}

// Replaces every section and item instead of patching them. SidebarRow pointers and model indexes
// obtained earlier must not be used after it.
void SidebarView::rebuild() {
    if (isRenaming()) {
        // The field stays on its row; the list catches up when it ends.
        rebuildPending_ = true;
        return;
    }
    rebuildPending_ = false;
    if (model_) data_ = SidebarData::of(*model_);
    sections_ = buildSidebar(data_, settings_);
    // Clearing the items and setting the current index both emit currentChanged, which would write
    // a passing state back to the model as the user's choice. The flag has to stay set until the
    // selection is restored.
    syncing_ = true;
    items_->clear();
    for (std::size_t s = 0; s < sections_.size(); ++s) {
        QStandardItem* parent = items_->invisibleRootItem();
        // A section without an id gets no header and its rows sit directly under the root. Other
        // rows are children of their header, which is why indexOf() searches in depth.
        if (!sections_[s].id.empty()) {
            auto* header = new QStandardItem(QString::fromStdString(sections_[s].title));
            header->setData(static_cast<int>(s), kSectionRole);
            header->setData(-1, kRowRole);
            // Enabled but not selectable: moveCursor() steps over it, and a right-click still
            // finds its section menu.
            header->setFlags(Qt::ItemIsEnabled);
            header->setToolTip("Right-click to reorder sections");
            items_->appendRow(header);
            parent = header;
        }
        for (std::size_t r = 0; r < sections_[s].rows.size(); ++r) {
            const SidebarRow& row = sections_[s].rows[r];
            auto* item = new QStandardItem(QString::fromStdString(row.title));
            item->setData(static_cast<int>(s), kSectionRole);
            item->setData(static_cast<int>(r), kRowRole);
            Qt::ItemFlags flags = row.selectable ? Qt::ItemIsEnabled | Qt::ItemIsSelectable : Qt::ItemIsEnabled;
            // Matches startDrag(), which has a token to offer for Cairns only.
            if (row.kind == SidebarRow::Kind::cairn) flags |= Qt::ItemIsDragEnabled;
            item->setFlags(flags);
            if (!row.help.empty()) item->setToolTip(QString::fromStdString(row.help));
            parent->appendRow(item);
        }
    }
    // The user cannot open a section, as expanding is switched off, and new items start collapsed.
    // Without this call the rows under the headers would stay hidden after each refill.
    list_->expandAll();
    const QModelIndex selected = indexOf(data_.selection);
    if (selected.isValid()) list_->setCurrentIndex(selected);
    else list_->clearSelection();
    syncing_ = false;
    list_->viewport()->update();
    // A tag just made gets its row only with the list of tags that follows it.
    renameWhatTheModelEdits();
}

// Maps an index to its row, or to null for an invalid index, a header, or numbers outside
// sections_. The pointer leads into sections_ and is good only until the next rebuild().
const SidebarRow* SidebarView::rowAt(const QModelIndex& index) const {
    if (!index.isValid()) return nullptr;
    const int s = index.data(kSectionRole).toInt();
    const int r = index.data(kRowRole).toInt();
    if (r < 0 || s < 0 || static_cast<std::size_t>(s) >= sections_.size()) return nullptr;
    const auto& rows = sections_[static_cast<std::size_t>(s)].rows;
    return static_cast<std::size_t>(r) < rows.size() ? &rows[static_cast<std::size_t>(r)] : nullptr;
}

// Finds the selectable row that stands for `item`, or returns an invalid index. An empty item
// matches a selectable row that has none, so a model without a selection highlights that row if
// the list has one.
QModelIndex SidebarView::indexOf(const std::optional<SidebarItem>& item) const {
    // A std::function, because the lambda calls itself for the children of each item.
    std::function<QModelIndex(const QModelIndex&)> search = [&](const QModelIndex& parent) -> QModelIndex {
        for (int i = 0; i < items_->rowCount(parent); ++i) {
            const QModelIndex index = items_->index(i, 0, parent);
            const SidebarRow* row = rowAt(index);
            if (row && row->selectable && row->item == item) return index;
            if (const QModelIndex inner = search(index); inner.isValid()) return inner;
        }
        return {};
    };
    return search(QModelIndex());
}

// Hands the chosen row to the model. With `again`, set for a click on the row already selected, an
// equal selection is assigned once more; otherwise it is skipped. A row without an item clears the
// model's selection. Headers, hints that cannot be selected and changes made by rebuild() are
// ignored.
void SidebarView::applySelection(const QModelIndex& index, bool again) {
    if (syncing_ || !model_) return;
    const SidebarRow* row = rowAt(index);
    if (!row || !row->selectable) return;
    if (row->item) {
        if (again || model_->selection() != row->item) model_->setSelection(row->item);
    } else if (model_->selection()) {
        model_->setSelection(std::nullopt);
    }
}

// Looks only at the kind of row, for the highlight during a drag. The payload itself is examined
// by dropRecords() when it lands.
bool SidebarView::acceptsRecords(const QModelIndex& index) const {
    const SidebarRow* row = rowAt(index);
    return row && (row->kind == SidebarRow::Kind::cairn || row->kind == SidebarRow::Kind::tag);
}

// Carries out a drop on the middle of a row and returns whether it was taken, which dropEvent()
// passes on to the drag's source. A Cairn can take another Cairn, which is nested, or files, which
// are added; a tag is put on the files.
bool SidebarView::dropRecords(const QModelIndex& index, const std::vector<std::string>& texts) {
    const SidebarRow* row = rowAt(index);
    if (!row) return false;
    if (row->kind == SidebarRow::Kind::cairn && row->cairn) {
        const std::int64_t target = row->cairn->id;
        const auto action = SidebarDrop::onCairn(texts);
        if (const auto* nest = std::get_if<SidebarDrop::Nest>(&action)) {
            return actions_.library && actions_.library->nestCairn(nest->cairnId, target);
        }
        if (const auto* add = std::get_if<SidebarDrop::AddFiles>(&action)) {
            if (actions_.library) actions_.library->addFiles(add->fileIds, target);
            return true;
        }
        // The payload held neither a Cairn to nest nor files to add.
        return false;
    }
    if (row->kind == SidebarRow::Kind::tag) {
        const auto ids = SidebarDrop::fileIds(texts);
        if (ids.empty()) return false;
        if (actions_.library) actions_.library->addTag(row->title, ids);
        return true;
    }
    return false;
}

// Tells which position among the Cairns a drop at height `y` means, or nothing if it is not over a
// Cairn row or falls on the row's middle. dragMoveEvent() and dropEvent() both ask it, so the line
// shown and the place used agree.
std::optional<int> SidebarView::cairnInsertionAt(const QModelIndex& index, int y) const {
    const SidebarRow* row = rowAt(index);
    if (!row || row->kind != SidebarRow::Kind::cairn) return std::nullopt;
    const QRect rect = list_->visualRect(index);
    // The outer quarters of a row are the gaps above and below it; its middle nests.
    const int gap = std::max(3, rect.height() / 4);
    int position = 0;
    for (const auto& section : sections_) {
        if (section.id != "cairns") continue;
        for (const auto& other : section.rows) {
            // Compares addresses, which works because rowAt() returns a pointer into these same
            // sections. Only Cairn rows are counted, so a hint does not shift the position: the
            // lower edge of the third Cairn gives 3.
            if (&other == row) break;
            if (other.kind == SidebarRow::Kind::cairn) ++position;
        }
    }
    if (y < rect.top() + gap) return position;
    if (y > rect.bottom() - gap) return position + 1;
    return std::nullopt;
}

// Returns false when the payload names no Cairn, so that dropEvent() refuses the drop.
bool SidebarView::insertCairns(int at, const std::vector<std::string>& texts) {
    const auto ids = SidebarDrop::cairnIds(texts);
    if (ids.empty()) return false;
    for (const auto id : ids) {
        if (actions_.library) actions_.library->insertCairn(id, std::nullopt, at);
    }
    return true;
}

// Files from outside go to the Cairn selected in the model, not to the row they were dropped on.
// With something else selected, or nothing, the handler gets no Cairn.
void SidebarView::importPaths(const std::vector<std::string>& paths) {
    std::optional<std::int64_t> cairn;
    if (model_ && model_->selection()) {
        if (const auto* c = std::get_if<SidebarItem::Cairn>(&model_->selection()->value)) cairn = c->id;
    }
    if (actions_.importPaths) actions_.importPaths(paths, cairn);
}

// Lets Tab go to the file view when there is a selection to show, no name is being edited and no
// records are selected yet. In the other cases Tab keeps its usual meaning.
bool SidebarView::focusFileViewAllowed() const {
    return model_ && model_->selection() && !isRenaming() && model_->selectedRecordIDs().empty();
}

// Blank space gives the add menu, a header the menu of its section, a row its own menu. An index
// that leads to no row gives an empty menu.
SidebarMenu SidebarView::menuAt(const QModelIndex& index) const {
    if (!index.isValid()) return SidebarMenus::addMenu(actions_);
    if (index.data(kRowRole).toInt() < 0) {
        const int s = index.data(kSectionRole).toInt();
        // at() throws on a number out of range; rebuild() sets the header's number together with
        // sections_, so the two match.
        return SidebarMenus::sectionMenu(sections_.at(static_cast<std::size_t>(s)).id, settings_, actions_);
    }
    const SidebarRow* row = rowAt(index);
    return row ? SidebarMenus::forRow(*row, data_, settings_, actions_) : SidebarMenu{};
}

// Opens one colour panel shared by all callers. Closing deletes it, which sets the pointer to
// null, and the next call makes a new one. While it is open, another call only changes who
// receives the colours, and `window` is not used.
void SidebarView::chooseColor(QWidget* window, std::function<void(std::uint32_t rgb)> handler) {
    static QPointer<QColorDialog> panel;
    if (!panel) {
        panel = new QColorDialog(window);
        panel->setAttribute(Qt::WA_DeleteOnClose);
        // There is no OK to wait for: every change in the panel goes straight to the handler.
        panel->setOption(QColorDialog::NoButtons, true);
    }
    // Removes the previous caller's handler, which would otherwise go on receiving colours along
    // with the new one.
    panel->disconnect(SIGNAL(currentColorChanged(QColor)));
    // The mask drops the alpha byte, so the handler gets 0xRRGGBB: 0xFFFF3B30 arrives as 0xFF3B30.
    QObject::connect(panel, &QColorDialog::currentColorChanged, panel,
                     [handler](const QColor& c) { handler(c.rgb() & 0xFFFFFF); });
    panel->show();
    panel->raise();
    panel->activateWindow();
}

// Turns a menu description into a QMenu and calls itself for submenus. Each submenu is a child of
// the menu around it, so deleting the outermost one frees them all.
QMenu* SidebarView::buildMenu(const SidebarMenu& items, QWidget* parent) {
    auto* menu = new QMenu(parent);
    for (const auto& entry : items) {
        if (entry.separator) {
            menu->addSeparator();
            continue;
        }
        if (!entry.submenu.empty()) {
            QMenu* sub = buildMenu(entry.submenu, menu);
            sub->setTitle(QString::fromStdString(entry.title));
            menu->addMenu(sub);
            continue;
        }
        QAction* action = menu->addAction(QString::fromStdString(entry.title));
        action->setEnabled(entry.enabled);
        // Only a checked entry is made checkable; an unchecked one is an ordinary item.
        if (entry.checked) {
            action->setCheckable(true);
            action->setChecked(true);
        }
        if (entry.swatch) action->setIcon(swatchIcon(toQColor(*entry.swatch, menu->palette())));
        if (entry.command) {
            // The menu bar's keys for the same command, shown beside the item; bound to
            // the menu alone, so they are never a second shortcut beside the window's.
            action->setShortcut(KeyHints::sequence(*entry.command));
            action->setShortcutContext(Qt::WidgetShortcut);
            action->setShortcutVisibleInContextMenu(true);
        }
        // An entry without an action is shown but does nothing. The menu is the context, so the
        // connection ends with it.
        if (entry.action) QObject::connect(action, &QAction::triggered, menu, entry.action);
    }
    return menu;
}

// ---- Renaming in place ----

bool SidebarView::isRenaming() const { return renameField_ != nullptr; }

// Cairns are recognised by id and tags by name. The delegate asks this to leave out the title and
// badge beneath the field.
bool SidebarView::isEditing(const SidebarRow& row) const {
    if (row.kind == SidebarRow::Kind::cairn) return row.cairn && editingCairn_ == row.cairn->id;
    if (row.kind == SidebarRow::Kind::tag) return editingTag_ == row.title;
    return false;
}

// Called when the model names something to edit and again after each full rebuild, since the
// request may come before its row exists. Too early a call finds no row and does nothing, and with
// a field already open it has no effect. A Cairn goes before a tag.
void SidebarView::renameWhatTheModelEdits() {
    if (!model_) return;
    if (const auto cairn = model_->editingCairnID()) beginRenameCairn(*cairn);
    else if (const auto& tag = model_->editingTagName()) beginRenameTag(*tag);
}

void SidebarView::beginRenameCairn(std::int64_t id) {
    if (isRenaming()) return;
    const QModelIndex index = indexOf(SidebarItem::cairn(id));
    if (!index.isValid()) return;
    // Set before the field opens: the delegate needs it to hide the title, and endRename() to know
    // what to commit.
    editingCairn_ = id;
    beginRename(index);
}

void SidebarView::beginRenameTag(const std::string& name) {
    if (isRenaming()) return;
    const QModelIndex index = indexOf(SidebarItem::tag(name));
    if (!index.isValid()) return;
    editingTag_ = name;
    beginRename(index);
}

void SidebarView::beginRename(const QModelIndex& index) {
    const SidebarRow* row = rowAt(index);
    if (!row) return;
    // Scrolls first, because the row's rectangle is read below and has to be the one after
    // scrolling.
    list_->scrollTo(index);
    // The constructor installs a SidebarDelegate, which this cast depends on.
    auto* delegate = static_cast<SidebarDelegate*>(list_->itemDelegate());
    // A child of the viewport, so that visualRect() gives its position directly.
    renameField_ = new InlineRenameField(QString::fromStdString(row->title), settings_.metrics().titlePoints,
                                         [this](std::optional<QString> text) { endRename(std::move(text)); },
                                         list_->viewport());
    renameField_->setTextMargins(3, 0, 3, 0);
    renameField_->setGeometry(delegate->titleRect(list_->visualRect(index)));
    renameField_->show();
    // Repaints the row so that its title and badge disappear under the field.
    list_->viewport()->update();
    // Comes after show(), as begin() returns without taking the focus when the field is not
    // visible.
    renameField_->begin();
}

// Receives the field's one report: the typed text, or nothing on cancel. The three members are
// emptied before anything is committed, because a commit can make the model notify this view, and
// the rebuild() that follows must no longer see a rename in progress.
void SidebarView::endRename(std::optional<QString> text) {
    const auto cairnId = std::exchange(editingCairn_, std::nullopt);
    const auto tag = std::exchange(editingTag_, std::nullopt);
    InlineRenameField* field = std::exchange(renameField_, nullptr);
    std::optional<std::string> name;
    if (text) name = text->toStdString();
    if (cairnId && actions_.library) {
        // Looked up in data_, the copy the rows were built from. A Cairn that is not found there
        // is left alone.
        const auto* found = SidebarTrees::findCairn(data_.cairns, *cairnId);
        // Also called on cancel, with an empty name, so the library learns that the editing is
        // over.
        if (found) actions_.library->commitCairnName(*found, name);
    }
    if (tag && actions_.library) actions_.library->commitTagName(*tag, name);
    if (field) {
        // This runs inside the field's own finish(), so the field cannot be deleted on the spot.
        // Hiding it may cost it the focus and call finish() again, which its finished flag turns
        // into nothing.
        field->hide();
        field->deleteLater();
    }
    // Catches up on a rebuild that was put off during the rename. If none is waiting, a repaint is
    // enough to bring the title and badge back.
    if (rebuildPending_) rebuild();
    else list_->viewport()->update();
}

// Makes toQColor(), which is local to these sources, available to other code.
QColor sidebarColor(const SidebarColor& color, const QPalette& palette) { return toQColor(color, palette); }

}  // namespace orvane
