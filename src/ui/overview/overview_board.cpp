/*
 * Shows the overview's tiles as child widgets and lets the user remove and rearrange them while
 * editing. The stored layout is the source: reload() and each drag step read it into entries_,
 * place() turns entries_ and a width into frames, and applyPlacement() moves the widgets there.
 * The board paints the shadows and the tiles paint their cards, both from the board's appear,
 * hover and drag state. While editing, the board takes the mouse itself, stores each step of a
 * drag, and a lifted copy follows the pointer until it settles. The tray lists hidden tiles and
 * reports a click through showTile.
 */
#include "ui/overview/overview_board.h"

#include "base/key_value_store.h"
#include "base/display_text.h"
#include "base/relative_date.h"
#include "ui/kit/palette_tone.h"
#include "ui/sidebar/sidebar_view.h"
#include "ui/kit/theme.h"
#include "ui/kit/warm_card.h"

#include <QAbstractButton>
#include <QGridLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLocale>
#include <QMimeDatabase>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <algorithm>
#include <chrono>
#include <cmath>

namespace orvane {
namespace {

constexpr int kPadding = 16;
constexpr int kRecentRowHeight = 30;
constexpr int kRecentRowGap = 9;  // a divider with 4 points on each side
constexpr int kRecentHeaderHeight = 23;
// The seed tileAngle() uses for the recent tile, which does not take one from its place in the
// stored order.
constexpr int kRecentSeed = 6;
constexpr qreal kWiggleDegrees = 0.8;
constexpr qreal kHoverScale = 1.02;
constexpr qreal kLiftScale = 1.05;
constexpr qreal kLiftDegrees = 2;
// Used for the cards in paintCard() and for their shadows in the board's paintEvent(), so that
// both rise together.
constexpr qreal kAppearRise = 16;
constexpr int kAppearMillis = 550;
constexpr int kReflowMillis = 320;
constexpr int kSettleMillis = 300;
constexpr int kWiggleFrameMillis = 16;

QColor ink(const QPalette& palette, qreal opacity) {
    QColor c = palette.color(QPalette::WindowText);
    c.setAlphaF(static_cast<float>(opacity));
    return c;
}
QColor secondary(const QPalette& palette) { return ink(palette, 0.62); }
QColor tertiary(const QPalette& palette) { return ink(palette, 0.42); }

QFont sized(QFont font, qreal pixels, QFont::Weight weight = QFont::Normal) {
    // Pixel sizes are whole numbers and halves round up: 9.5 becomes 10 and 10.5 becomes 11. The
    // floor of 1 is needed because Qt rejects a pixel size of zero or less.
    font.setPixelSize(std::max(1, static_cast<int>(std::lround(pixels))));
    font.setWeight(weight);
    return font;
}

QColor alpha(QColor c, qreal opacity) {
    c.setAlphaF(static_cast<float>(opacity));
    return c;
}

// A small capsule with a label in its colour.
void paintChip(QPainter& p, QPointF leftCentre, const QString& label, const QColor& colour, const QFont& base) {
    const QFont font = sized(base, 9.5, QFont::DemiBold);
    const QFontMetricsF m(font);
    // `leftCentre` is the middle of the capsule's left edge. The label gets 6 points at each end
    // and 2 above and below; half the height as radius makes the ends round.
    const QRectF box(leftCentre.x(), leftCentre.y() - m.height() / 2 - 2, m.horizontalAdvance(label) + 12, m.height() + 4);
    p.setPen(Qt::NoPen);
    p.setBrush(alpha(colour, 0.22));
    p.drawRoundedRect(box, box.height() / 2, box.height() / 2);
    p.setPen(colour);
    p.setFont(font);
    p.drawText(box, Qt::AlignCenter, label);
}

// The tile glyphs: the sidebar's where it has them, the icon theme's otherwise.
void paintGlyph(QPainter& p, const std::string& name, const QRectF& box, const QColor& colour) {
    const char* themed = name == "internaldrive"          ? "drive-harddisk-symbolic"
                         : name == "checkmark.seal"       ? "emblem-ok-symbolic"
                         : name == "text.magnifyingglass" ? "system-search-symbolic"
                                                          : nullptr;
    if (themed) {
        Theme::symbol(themed, colour, static_cast<int>(box.width())).paint(&p, box.toRect());
    } else {
        paintSidebarSymbol(p, name, box, colour);
    }
}

// The width paintChip() will give this label: the same font and the same 12 points of room.
// RecentTile reserves space with it before drawing, so a change to one must be made to the other.
qreal chipWidth(const QString& label, const QFont& base) {
    return QFontMetricsF(sized(base, 9.5, QFont::DemiBold)).horizontalAdvance(label) + 12;
}

}  // namespace

// ---- One tile ----

// A tile on the board: a card it paints itself, so that the board's appear
// motion, the hover scale and the wiggle turn the whole card.
class BoardTile : public QAbstractButton {
public:
    BoardTile(OverviewBoard& board, OverviewTile tile) : QAbstractButton(&board), board_(board), tile_(tile) {
        setObjectName(QString("overviewTile_") + QString::fromUtf8(rawValue(tile).data(), rawValue(tile).size()));
        setAccessibleName(QString::fromUtf8(trayLabel(tile).data(), trayLabel(tile).size()));
        setCursor(Qt::PointingHandCursor);
        // Moves must arrive without a button held, since RecentTile lights the row under the
        // pointer.
        setMouseTracking(true);
        setFocusPolicy(Qt::StrongFocus);
        // clicked() covers both the mouse and Space. activate() is virtual and is called only when
        // the signal fires, so RecentTile's own version is reached although the connection is made
        // in the base constructor.
        connect(this, &QAbstractButton::clicked, this, [this] { activate(); });
    }
    OverviewTile tile() const { return tile_; }
    // The pointer may already be over a tile when editing begins, with hover_ still set; the
    // second test keeps such a tile from looking raised.
    bool isHovered() const { return hover_ && !board_.editing(); }

    void refreshText() {
        if (tile_ == OverviewTile::recent) {
            setAccessibleDescription(QString("%1 files").arg(board_.content().recentlyAdded.size()));
            return;
        }
        const TileContent c = content();
        // The card is painted, not built from labels, so the figure and its detail are given to
        // assistive tools here. setContent() calls this again for new figures.
        setAccessibleDescription(QString::fromStdString(c.value + " " + c.detail));
        setToolTip(QString());
    }

protected:
    TileContent content() const {
        // Built anew on each call, so a repaint shows the board's current figures, with numbers
        // grouped in the manner of the system's locale.
        return tileContent(tile_, board_.content().figures, [](std::int64_t n) {
            return QLocale::system().toString(static_cast<qlonglong>(n)).toStdString();
        });
    }

    virtual void activate() {
        // Editing keeps the mouse from the tile but not the keyboard, so a focused tile can still
        // get here by Return or Space and must be stopped.
        if (!board_.editing() && board_.openTile) board_.openTile(tile_);
    }

    // Return opens, as Space does.
    void keyPressEvent(QKeyEvent* event) override {
        // Repeats are left out so that holding the key down opens the tile once.
        if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && !event->isAutoRepeat()) {
            activate();
            return;
        }
        QAbstractButton::keyPressEvent(event);
    }

    void enterEvent(QEnterEvent* event) override {
        hover_ = true;
        // The board paints this tile's shadow, which depends on the hover, so it must repaint
        // along with the card.
        board_.update();
        update();
        QAbstractButton::enterEvent(event);
    }
    void leaveEvent(QEvent* event) override {
        hover_ = false;
        board_.update();
        update();
        QAbstractButton::leaveEvent(event);
    }

    // The card's rectangle inside the tile.
    QRectF cardRect() const {
        // The tile is larger than its card by the inset on every side. A widget cannot paint
        // outside itself, so this margin is the room for the hover scale and the wiggle.
        return QRectF(rect()).adjusted(OverviewBoard::kTileInset, OverviewBoard::kTileInset, -OverviewBoard::kTileInset,
                                       -OverviewBoard::kTileInset);
    }

    void paintEvent(QPaintEvent*) override {
        if (board_.draggingTile() == tile_) return;  // its slot shows the placeholder
        QPainter p(this);
        paintCard(p, true);
    }

public:
    // The card as it stands on the board, or as the lifted copy draws it (`onBoard` false).
    void paintCard(QPainter& p, bool onBoard) {
        p.setRenderHint(QPainter::Antialiasing, true);
        p.setRenderHint(QPainter::TextAntialiasing, true);
        const QRectF card = cardRect();
        // The lifted copy skips this block, because LiftedTile has already placed, tilted and
        // scaled the painter.
        if (onBoard) {
            const qreal appear = board_.appearProgress();
            p.setOpacity(appear);
            // At an appear value of 0.25 the card is a quarter opaque and 12 of the 16 points
            // below its place.
            p.translate(0, (1 - appear) * kAppearRise);
            const qreal angle = board_.tileAngle(tile_);
            const qreal scale = isHovered() && !board_.reduceMotion_ ? kHoverScale : 1.0;
            if (angle != 0 || scale != 1) {
                // Turning and scaling work about the painter's origin, so the origin goes to the
                // card's centre and back. Otherwise the card would swing about the tile's top left
                // corner.
                p.translate(card.center());
                p.rotate(angle);
                p.scale(scale, scale);
                p.translate(-card.center());
            }
        }
        WarmCard::paintSurface(p, card, OverviewBoard::kCornerRadius, isHovered(), isDarkPalette(palette()));
        if (hasFocus() && onBoard) {
            p.setPen(QPen(alpha(Theme::honey(), 0.9), 2));
            p.setBrush(Qt::NoBrush);
            // The pen is 2 points wide and straddles its path; the inset of 1 keeps the whole ring
            // on the card, and the radius shrinks by as much to follow the corner.
            p.drawRoundedRect(card.adjusted(1, 1, -1, -1), OverviewBoard::kCornerRadius - 1, OverviewBoard::kCornerRadius - 1);
        }
        paintContent(p, card.adjusted(kPadding, kPadding, -kPadding, -kPadding));
    }

protected:
    virtual void paintContent(QPainter& p, const QRectF& area) {
        const TileContent c = content();
        const QPalette& pal = palette();
        // The header: the icon and the title in capitals.
        paintGlyph(p, c.icon, QRectF(area.left(), area.top(), 14, 14), Theme::honey());
        QFont title = sized(font(), 10.5, QFont::DemiBold);
        title.setLetterSpacing(QFont::AbsoluteSpacing, 0.6);
        p.setFont(title);
        p.setPen(secondary(pal));
        // A string view need not end in a zero byte, so its length is passed along with its data.
        const std::string_view name = tileTitle(tile_);
        p.drawText(QRectF(area.left() + 20, area.top(), area.width() - 20, 14), Qt::AlignLeft | Qt::AlignVCenter,
                   QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size())).toUpper());

        // The figure on one line, shrinking to half its size before it is cut.
        const QString value = QString::fromStdString(c.value);
        QFont figure = Theme::brandFont(10);
        qreal size = 26;
        figure = sized(figure, size, QFont::Bold);
        // Goes down a point at a time from 26 and stops at 13 even if the text is still too wide;
        // the elision below then cuts what is left over.
        while (size > 13 && QFontMetricsF(figure).horizontalAdvance(value) > area.width()) {
            size -= 1;
            figure = sized(figure, size, QFont::Bold);
        }
        p.setFont(figure);
        p.setPen(pal.color(QPalette::WindowText));
        const QRectF valueBox(area.left(), area.top() + 20, area.width(), 34);
        p.drawText(valueBox, Qt::AlignLeft | Qt::AlignVCenter,
                   QFontMetricsF(figure).elidedText(value, Qt::ElideRight, area.width()));

        p.setFont(sized(font(), 11));
        p.setPen(tertiary(pal));
        const QRectF detailBox(area.left(), area.top() + 58, area.width(), 16);
        p.drawText(detailBox, Qt::AlignLeft | Qt::AlignVCenter,
                   QFontMetricsF(p.font()).elidedText(QString::fromStdString(c.detail), Qt::ElideRight, area.width()));
    }

    OverviewBoard& board_;
    OverviewTile tile_;
    bool hover_ = false;
};

// The full-width card of the files added last, each row a way to the file.
class RecentTile : public BoardTile {
public:
    explicit RecentTile(OverviewBoard& board) : BoardTile(board, OverviewTile::recent) {
        setAccessibleName("Recently Added");
    }

    // The row under a point, by index.
    std::optional<std::size_t> rowAt(QPointF at) const {
        const auto& rows = board_.content().recentlyAdded;
        const QRectF area = rowsArea();
        for (std::size_t i = 0; i < rows.size(); ++i) {
            // The 6 points on each side match the lit background in paintContent(). Rows start 39
            // points apart and are 30 high, so row 0 covers 0 to 30 and row 1 covers 39 to 69; a
            // point at 34 is on no row.
            if (rowRect(area, i).adjusted(-6, 0, 6, 0).contains(at)) return i;
        }
        return std::nullopt;
    }

protected:
    QRectF rowsArea() const {
        // The first row starts 43 points below the card's top: 16 of padding, 23 of header and 4
        // of space. recentCardHeight() adds up the same parts and must agree with this.
        return cardRect().adjusted(kPadding, kPadding + kRecentHeaderHeight + 4, -kPadding, -kPadding);
    }
    static QRectF rowRect(const QRectF& area, std::size_t i) {
        return QRectF(area.left(), area.top() + static_cast<qreal>(i) * (kRecentRowHeight + kRecentRowGap), area.width(),
                      kRecentRowHeight);
    }

    void activate() override {
        if (board_.editing()) return;
        const auto& rows = board_.content().recentlyAdded;
        // The row was noted at the press and the list may have been replaced since, so the index
        // is checked again. Without a valid row, as on the header or between rows, the click opens
        // the whole tile.
        if (pressedRow_ && *pressedRow_ < rows.size()) {
            if (board_.openRecent) board_.openRecent(rows[*pressedRow_].id);
        } else if (board_.openTile) {
            board_.openTile(OverviewTile::recent);
        }
        pressedRow_.reset();
    }

    void mousePressEvent(QMouseEvent* event) override {
        // clicked() carries no position, so the row is kept here for activate() to use.
        pressedRow_ = rowAt(event->position());
        BoardTile::mousePressEvent(event);
    }
    void mouseMoveEvent(QMouseEvent* event) override {
        const auto row = rowAt(event->position());
        // Repaints only when the pointer crosses into another row or off the rows, not at every
        // move.
        if (row != hoveredRow_) {
            hoveredRow_ = row;
            update();
        }
        BoardTile::mouseMoveEvent(event);
    }
    void leaveEvent(QEvent* event) override {
        hoveredRow_.reset();
        BoardTile::leaveEvent(event);
    }
    void keyPressEvent(QKeyEvent* event) override {
        const auto count = board_.content().recentlyAdded.size();
        if ((event->key() == Qt::Key_Down || event->key() == Qt::Key_Up) && count > 0) {
            // The first arrow key picks row 0, whichever way it points. After that the choice
            // stops at the ends without wrapping: of three rows, Down from row 2 stays at 2 and Up
            // from row 0 stays at 0.
            std::size_t next = 0;
            if (focusRow_) {
                next = event->key() == Qt::Key_Down ? std::min(*focusRow_ + 1, count - 1)
                                                     : (*focusRow_ == 0 ? 0 : *focusRow_ - 1);
            }
            focusRow_ = next;
            update();
            return;
        }
        if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && !event->isAutoRepeat()) {
            // An empty focusRow_ is copied as well, so Return with no row chosen opens the whole
            // tile.
            pressedRow_ = focusRow_;
            activate();
            return;
        }
        BoardTile::keyPressEvent(event);
    }
    void focusOutEvent(QFocusEvent* event) override {
        // When focus comes back, the arrow keys start again from the first row.
        focusRow_.reset();
        BoardTile::focusOutEvent(event);
    }

    void paintContent(QPainter& p, const QRectF& area) override {
        const QPalette& pal = palette();
        const QColor honey = Theme::honey();
        // The header: the title with its sparkle, and "Show All" at the end.
        paintGlyph(p, "sparkles", QRectF(area.left(), area.top() + 1, 14, 14), honey);
        p.setFont(sized(font(), 13, QFont::DemiBold));
        p.setPen(pal.color(QPalette::WindowText));
        p.drawText(QRectF(area.left() + 20, area.top(), area.width() / 2, 17), Qt::AlignLeft | Qt::AlignVCenter,
                   "Recently Added");
        p.setFont(sized(font(), 12));
        p.setPen(honey);
        p.drawText(QRectF(area.left(), area.top(), area.width(), 17), Qt::AlignRight | Qt::AlignVCenter, "Show All");

        const auto& rows = board_.content().recentlyAdded;
        const QRectF list = rowsArea();
        // Seconds since the epoch, taken once per paint so that all rows are dated against the
        // same moment.
        const double now = static_cast<double>(
            std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count());
        for (std::size_t i = 0; i < rows.size(); ++i) {
            const RecordItem& record = rows[i];
            const QRectF row = rowRect(list, i);
            // An empty optional equals no index, so without a hovered or chosen row nothing
            // lights. The keyboard's row shows only while the tile has focus.
            const bool lit = !board_.editing() && (hoveredRow_ == i || (hasFocus() && focusRow_ == i));
            if (lit) {
                p.setPen(Qt::NoPen);
                p.setBrush(alpha(honey, 0.08));
                p.drawRoundedRect(row.adjusted(-6, 0, 6, 0), 6, 6);
            }
            if (i + 1 < rows.size()) {
                // The line lies 4 points under its row and is 1 high, which leaves 4 before the
                // next row. The last row has none.
                p.fillRect(QRectF(row.left(), row.bottom() + 4, row.width(), 1), Theme::colors(isDarkPalette(pal)).hairline);
            }
            const QRectF inner = row.adjusted(0, 5, 0, -5);
            icon(record).paint(&p, QRect(static_cast<int>(inner.left()), static_cast<int>(inner.top()), 20, 20));

            // From the right: the date, the kind; then the name and its chips in what remains.
            p.setFont(sized(font(), 11));
            p.setPen(secondary(pal));
            const QRectF dateBox(inner.right() - 96, inner.top(), 96, 20);
            p.drawText(dateBox, Qt::AlignRight | Qt::AlignVCenter,
                       QString::fromStdString(isKnownDate(record.added) ? relativeDateText(record.added, now)
                                                                        : std::string(kUnknownDateText)));
            const QFontMetricsF small(p.font());
            // Cut to a quarter of the row, so that a long kind cannot crowd out the name.
            const QString kind = small.elidedText(QString::fromStdString(record.kind), Qt::ElideRight, inner.width() * 0.25);
            const qreal kindWidth = small.horizontalAdvance(kind);
            p.setPen(tertiary(pal));
            p.drawText(QRectF(dateBox.left() - 10 - kindWidth, inner.top(), kindWidth, 20), Qt::AlignLeft | Qt::AlignVCenter,
                       kind);

            std::vector<std::pair<QString, QColor>> chips;
            // Both chips can stand on one row, since the two conditions are tested separately.
            if (record.isInTrash()) chips.emplace_back("In Trash", QColor(0xe5, 0x48, 0x3d));
            if (record.missing) chips.emplace_back("Missing", QColor(0xf0, 0x8c, 0x1e));
            qreal chipsWidth = 0;
            for (const auto& chip : chips) chipsWidth += chipWidth(chip.first, font()) + 6;
            const qreal nameLeft = inner.left() + 30;
            // What is left between the icon and the kind. In a row 600 wide with a kind of 40 and
            // no chips, the date starts at 504, the kind at 454 and the name at 30; the name gets
            // 504 - 20 - 40 - 30 = 414 and ends 10 points before the kind. The floor of 0 serves
            // narrow rows.
            const qreal nameRoom = std::max<qreal>(0, dateBox.left() - 20 - kindWidth - chipsWidth - nameLeft);
            const QFont nameFont = sized(font(), 12.5);
            p.setFont(nameFont);
            p.setPen(pal.color(QPalette::WindowText));
            const QString name = QFontMetricsF(nameFont).elidedText(QString::fromStdString(record.name), Qt::ElideMiddle,
                                                                   nameRoom);
            p.drawText(QRectF(nameLeft, inner.top(), nameRoom, 20), Qt::AlignLeft | Qt::AlignVCenter, name);
            // Chips follow the name as drawn, not the end of its room. Each was counted with 6
            // points of gap, so after a name that fills its room the last chip still ends 10
            // points before the kind.
            qreal x = nameLeft + QFontMetricsF(nameFont).horizontalAdvance(name) + 6;
            for (const auto& [label, colour] : chips) {
                paintChip(p, QPointF(x, inner.center().y()), label, colour, font());
                x += chipWidth(label, font()) + 6;
            }
        }
    }

private:
    static QIcon icon(const RecordItem& record) {
        static QMimeDatabase mimes;
        // Matching by extension does not open the file, so painting waits on no disk and missing
        // files get an icon too.
        const QMimeType type = mimes.mimeTypeForFile(QString::fromStdString(record.path), QMimeDatabase::MatchExtension);
        QIcon found = QIcon::fromTheme(type.iconName());
        // An icon theme need not have every type, so the search goes from the exact icon to the
        // type's general one and then to plain text.
        if (found.isNull()) found = QIcon::fromTheme(type.genericIconName());
        if (found.isNull()) found = QIcon::fromTheme("text-x-generic");
        return found;
    }

    std::optional<std::size_t> hoveredRow_;
    std::optional<std::size_t> pressedRow_;
    std::optional<std::size_t> focusRow_;
};

// The copy of the dragged tile that follows the pointer, tilted and enlarged.
class LiftedTile : public QWidget {
public:
    explicit LiftedTile(OverviewBoard& board) : QWidget(&board), board_(board) {
        // The copy covers the whole board while shown, so the mouse must pass through it to the
        // board that runs the drag.
        setAttribute(Qt::WA_TransparentForMouseEvents);
        hide();
    }
    void lift(BoardTile* tile) {
        source_ = tile;
        // Filling the board gives both widgets the same coordinates, so dragLocation_ can be used
        // in painting as it is.
        setGeometry(board_.rect());
        raise();
        show();
        update();
    }
    void drop() {
        source_ = nullptr;
        hide();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        if (!source_ || !board_.dragging_) return;
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing, true);
        const QSizeF size = source_->size();
        // The tilt and the enlargement go as soon as settling starts, so that the copy lands as
        // the card it will become.
        const bool flat = board_.settling_ || board_.reduceMotion_;
        // The origin moves to the drag location and the card is laid out around it, so the card is
        // carried by its centre wherever it was gripped.
        p.translate(board_.dragLocation_);
        if (!flat) {
            p.rotate(kLiftDegrees);
            p.scale(kLiftScale, kLiftScale);
        }
        const QRectF card(-size.width() / 2 + OverviewBoard::kTileInset, -size.height() / 2 + OverviewBoard::kTileInset,
                          size.width() - 2 * OverviewBoard::kTileInset, size.height() - 2 * OverviewBoard::kTileInset);
        const bool settling = board_.settling_;
        // A carried card has a dark shadow 12 points below it, a settling one a fainter shadow at
        // 4, so it seems to come down onto the board.
        WarmCard::paintShadow(p, card.translated(0, settling ? 4 : 12), OverviewBoard::kCornerRadius,
                              QColor::fromRgbF(0, 0, 0, settling ? 0.2f : 0.5f), settling ? 10 : 22);
        // paintCard() draws in the tile's own coordinates, from its top left corner. For a tile of
        // 200 by 100 the origin therefore goes back by 100 and 50.
        p.translate(-size.width() / 2, -size.height() / 2);
        source_->paintCard(p, false);
    }

private:
    OverviewBoard& board_;
    BoardTile* source_ = nullptr;
};

// ---- The board ----

OverviewBoard::OverviewBoard(KeyValueStore& settings, QWidget* parent) : QWidget(parent), settings_(settings) {
    setObjectName("overviewTiles");
    setMouseTracking(true);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    // Every tile gets its widget and remove button here, shown or not, and applyPlacement() hides
    // those without a frame. The lookups with at() elsewhere depend on both maps being complete.
    for (OverviewTile tile : kAllOverviewTiles) {
        BoardTile* widget = tile == OverviewTile::recent ? new RecentTile(*this) : new BoardTile(*this, tile);
        widget->hide();
        tiles_[tile] = widget;
        // A child of the board and not of the tile: while editing, the tile lets the mouse
        // through, and its children would do so too.
        auto* remove = new QToolButton(this);
        remove->setObjectName(widget->objectName() + "_remove");
        remove->setToolTip("Remove this tile");
        remove->setAccessibleName(QString("Remove ") + widget->accessibleName());
        remove->setAutoRaise(true);
        remove->setCursor(Qt::PointingHandCursor);
        remove->setFixedSize(24, 24);
        remove->setIconSize(QSize(19, 19));
        remove->hide();
        connect(remove, &QToolButton::clicked, this, [this, tile] {
            // The store must change first, since reload() takes the new layout from there; the
            // callback comes last and finds the board up to date.
            OverviewLayout::hide(settings_, tile);
            reload();
            if (layoutChanged) layoutChanged();
        });
        removers_[tile] = remove;
    }
    lifted_ = new LiftedTile(*this);

    appearMotion_ = new QVariantAnimation(this);
    appearMotion_->setDuration(kAppearMillis);
    appearMotion_->setStartValue(0.0);
    appearMotion_->setEndValue(1.0);
    appearMotion_->setEasingCurve(QEasingCurve::OutCubic);
    connect(appearMotion_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        appear_ = value.toDouble();
        update();
        for (auto& [tile, widget] : tiles_) widget->update();
    });

    settle_ = new QVariantAnimation(this);
    settle_->setDuration(kSettleMillis);
    // This curve runs a little past the slot before it comes to rest.
    settle_->setEasingCurve(QEasingCurve::OutBack);
    connect(settle_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        dragLocation_ = value.toPointF();
        lifted_->update();
    });
    connect(settle_, &QVariantAnimation::finished, this, [this] {
        // dragging_ stays set until the copy has landed. Until then the slot keeps its outline,
        // the tile paints nothing and the wiggle waits; clearing it earlier would show the card
        // twice.
        dragging_.reset();
        settling_ = false;
        lifted_->drop();
        applyPlacement(false);
        updateWiggle();
    });

    wiggleFrames_ = new QTimer(this);
    wiggleFrames_->setInterval(kWiggleFrameMillis);
    connect(wiggleFrames_, &QTimer::timeout, this, [this] {
        for (auto& [tile, widget] : tiles_) {
            if (widget->isVisible()) widget->update();
        }
    });
    // Comes last because it places the tiles and updates the wiggle, which need the buttons, the
    // lifted copy and the timer made above.
    reload();
}

OverviewBoard::~OverviewBoard() = default;

void OverviewBoard::setContent(Content content) {
    // The number of recent files sets the card's height, so a new count calls for a new placement;
    // otherwise a repaint is enough. It must be compared before content_ is replaced.
    const bool recentChanged = content.recentlyAdded.size() != content_.recentlyAdded.size() ||
                               content.recentlyAdded.empty() != content_.recentlyAdded.empty();
    content_ = std::move(content);
    for (auto& [tile, widget] : tiles_) {
        widget->refreshText();
        widget->update();
    }
    if (recentChanged) {
        updateGeometry();
        applyPlacement(false);
    }
}

void OverviewBoard::setEditing(bool on) {
    if (editing_ == on) return;
    editing_ = on;
    // editing_ is already false here, which makes endDrag() finish at once instead of starting the
    // settling motion.
    if (!on && dragging_) endDrag();
    // Forgetting the press keeps a button held across the change of mode from starting a drag.
    pressAt_.reset();
    // While customising the board takes the presses: a tap opens nothing and a
    // drag moves the tile under it.
    for (auto& [tile, widget] : tiles_) {
        widget->setAttribute(Qt::WA_TransparentForMouseEvents, on);
        widget->setCursor(on ? Qt::OpenHandCursor : Qt::PointingHandCursor);
        widget->update();
    }
    applyPlacement(false);
    updateWiggle();
}

void OverviewBoard::setReduceMotion(bool on) {
    reduceMotion_ = on;
    updateWiggle();
}

void OverviewBoard::reload() {
    entries_ = OverviewLayout::read(settings_);
    updateGeometry();
    // Tiles slide only on a board that is on show; a hidden one is placed directly.
    applyPlacement(!reduceMotion_ && isVisible());
    updateWiggle();
}

void OverviewBoard::playAppear() {
    // A run still under way is stopped, or it would go on writing appear_ over the value set
    // below.
    appearMotion_->stop();
    if (reduceMotion_) {
        appear_ = 1;
        update();
        return;
    }
    appear_ = 0;
    update();
    // On the next turn, so that the first frame shows the cards below their places.
    QTimer::singleShot(0, this, [this] { appearMotion_->start(); });
}

int OverviewBoard::recentCardHeight() const {
    const int rows = static_cast<int>(content_.recentlyAdded.size());
    // The insets are included because this is the height of the tile, not of the card. Three rows
    // take 32 + 23 + 4 + 90 + 18 = 167 points plus the two insets. With no rows the count of gaps
    // is held at 0.
    return 2 * kTileInset + 2 * kPadding + kRecentHeaderHeight + 4 + rows * kRecentRowHeight +
           std::max(0, rows - 1) * kRecentRowGap;
}

OverviewBoard::Placement OverviewBoard::place(int width) const {
    Placement placement;
    const auto segments = boardSegments(OverviewLayout::visibleTiles(entries_), !content_.recentlyAdded.empty());
    // y runs along the edges of the cards, and each frame is widened by the inset around them.
    // Without segments the height is just the two bleeds.
    int y = kTopBleed;
    bool first = true;
    // Frames hold the cards with their insets; the spacing stands between the cards.
    const int inner = width - 2 * kBleed;
    // Three columns with two gaps. The division drops the remainder, so up to 2 points can stay
    // free at the right, while the recent card takes the full inner width.
    const int cardWidth = (inner - 2 * kSpacing) / 3;
    for (const BoardSegment& segment : segments) {
        if (!first) y += kSpacing;
        first = false;
        if (std::holds_alternative<BoardSegment::Recent>(segment.kind)) {
            const int h = recentCardHeight();
            placement.frames[OverviewTile::recent] = QRect(kBleed - kTileInset, y - kTileInset, inner + 2 * kTileInset, h);
            // h includes both insets, which are taken off again so that y stands at the card's
            // lower edge.
            y += h - 2 * kTileInset;
            continue;
        }
        const auto& tiles = std::get<BoardSegment::Grid>(segment.kind).tiles;
        bool firstRow = true;
        for (const auto& row : rowChunks(tiles)) {
            // Spacing goes before each row but the first, so none is left over at the end, where
            // the next segment or the bottom bleed follows.
            if (!firstRow) y += kSpacing;
            firstRow = false;
            for (std::size_t i = 0; i < row.size(); ++i) {
                const int x = kBleed + static_cast<int>(i) * (cardWidth + kSpacing);
                placement.frames[row[i]] = QRect(x - kTileInset, y - kTileInset, cardWidth + 2 * kTileInset,
                                                 kStatHeight + 2 * kTileInset);
            }
            y += kStatHeight;
        }
    }
    placement.height = y + kBottomBleed;
    return placement;
}

int OverviewBoard::heightForWidth(int width) const { return place(width).height; }
// The height belongs to the width the board has now, not to the 600 suggested; the floor of 1
// covers a board not yet laid out.
QSize OverviewBoard::sizeHint() const { return QSize(600, heightForWidth(std::max(width(), 1))); }
QSize OverviewBoard::minimumSizeHint() const { return QSize(300, heightForWidth(std::max(width(), 1))); }

std::vector<TileFrame> OverviewBoard::tileFrames() const {
    std::vector<TileFrame> frames;
    // Taken from the computed placement and not from the widgets, so hit tests and drop targets
    // use the final slots even while tiles are still sliding.
    for (const auto& [tile, r] : place(width()).frames) {
        frames.push_back({tile, BoardRect{double(r.x()), double(r.y()), double(r.width()), double(r.height())}});
    }
    return frames;
}

QWidget* OverviewBoard::tileWidget(OverviewTile tile) const { return tiles_.at(tile); }
QToolButton* OverviewBoard::removeButton(OverviewTile tile) const { return removers_.at(tile); }

void OverviewBoard::applyPlacement(bool animated) {
    // setFixedHeight() can bring on resizeEvent(), which calls this method again. The heights
    // agree by then, so the test ends the round.
    const Placement placement = place(width());
    // The height follows the width and the tiles shown; the page scrolls around it.
    if (height() != placement.height || minimumHeight() != placement.height) setFixedHeight(placement.height);
    const QColor glyph = Qt::white;
    for (auto& [tile, widget] : tiles_) {
        const auto found = placement.frames.find(tile);
        QToolButton* remove = removers_.at(tile);
        if (found == placement.frames.end()) {
            widget->hide();
            remove->hide();
            continue;
        }
        const QRect target = found->second;
        auto* motion = widget->findChild<QVariantAnimation*>("reflow");
        // A slide from an earlier placement must stop first, or it would go on moving the tile
        // towards its old slot.
        if (motion) motion->stop();
        // A tile that was hidden or already stands in its slot has no way to go and is set in
        // place.
        if (animated && widget->isVisible() && widget->geometry() != target) {
            if (!motion) {
                motion = new QVariantAnimation(widget);
                motion->setObjectName("reflow");
                motion->setDuration(kReflowMillis);
                motion->setEasingCurve(QEasingCurve(QEasingCurve::OutBack));
                connect(motion, &QVariantAnimation::valueChanged, widget, [this, widget](const QVariant& v) {
                    widget->setGeometry(v.toRect());
                    // The shadows are painted from the tiles' geometry, so the board must repaint
                    // at each step for them to keep up.
                    update();
                });
            }
            // Starting from where the tile is now lets an interrupted slide turn to its new slot
            // without a jump.
            motion->setStartValue(widget->geometry());
            motion->setEndValue(target);
            motion->start();
        } else {
            widget->setGeometry(target);
        }
        widget->show();
        // The remove button sits on the card's top-trailing corner, 7 points out.
        const QRect card = target.adjusted(kTileInset, kTileInset, -kTileInset, -kTileInset);
        // Half of the button's 24 points is 12, so its left edge is 10 points left of the card's
        // right edge and its top 14 above the card's top. Its centre is then 2 points outside the
        // corner each way.
        remove->move(card.right() + 7 - remove->width() / 2 - 5, card.top() - 7 - remove->height() / 2 + 5);
        remove->setVisible(editing_);
        remove->raise();
        // The icon is drawn the first time its button is placed and kept from then on.
        if (remove->icon().isNull()) {
            // The pixmap is sized in device pixels, 38 by 38 at a ratio of 2, and told its ratio,
            // so the drawing below can count in 19 points and stay sharp.
            QPixmap disc(QSize(19, 19) * devicePixelRatioF());
            disc.setDevicePixelRatio(devicePixelRatioF());
            disc.fill(Qt::transparent);
            QPainter p(&disc);
            p.setRenderHint(QPainter::Antialiasing, true);
            p.setPen(Qt::NoPen);
            p.setBrush(QColor(0, 0, 0, 64));
            p.drawEllipse(QRectF(0, 0, 19, 19));
            p.setBrush(QColor(0xff, 0x3b, 0x30));
            p.drawEllipse(QRectF(1.5, 1.5, 16, 16));
            p.setPen(QPen(glyph, 2, Qt::SolidLine, Qt::RoundCap));
            p.drawLine(QPointF(6, 9.5), QPointF(13, 9.5));
            // The painter must let go of the pixmap before the icon is made from it.
            p.end();
            remove->setIcon(QIcon(disc));
        }
    }
    // The buttons were just raised, so the lifted copy has to go back on top of them.
    lifted_->raise();
    update();
}

void OverviewBoard::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    applyPlacement(false);
    lifted_->setGeometry(rect());
}

bool OverviewBoard::hovered(OverviewTile tile) const { return tiles_.at(tile)->isHovered(); }

void OverviewBoard::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setOpacity(appear_);
    // The cards' shadows fall on the board, under the cards.
    for (const auto& [tile, widget] : tiles_) {
        // The dragged tile leaves no shadow in its slot; LiftedTile paints one under the copy.
        if (!widget->isVisible() || dragging_ == tile) continue;
        const QRectF card = QRectF(widget->geometry()).adjusted(kTileInset, kTileInset, -kTileInset, -kTileInset);
        WarmCard::paintShadowOf(p, card.translated(0, (1 - appear_) * kAppearRise), kCornerRadius, hovered(tile));
    }
    // The dragged tile's slot: a dashed outline on a faint honey wash.
    if (dragging_) {
        // Follows the widget and not the computed frame, so the outline slides along when the slot
        // moves.
        const QRectF slot = QRectF(tiles_.at(*dragging_)->geometry()).adjusted(kTileInset, kTileInset, -kTileInset, -kTileInset);
        QPen dash(alpha(Theme::honey(), 0.4), 1.5);
        // Dash lengths count in pen widths, so dividing by 1.5 gives dashes of 7 points and gaps
        // of 5.
        dash.setDashPattern({7 / 1.5, 5 / 1.5});
        p.setPen(dash);
        p.setBrush(alpha(Theme::honey(), 0.06));
        // Moving in by half the pen's width keeps the whole line inside the slot.
        p.drawRoundedRect(slot.adjusted(0.75, 0.75, -0.75, -0.75), kCornerRadius, kCornerRadius);
    }
}

void OverviewBoard::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange) update();
}

// ---- Dragging ----

void OverviewBoard::mousePressEvent(QMouseEvent* event) {
    if (!editing_ || event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
    pressAt_ = event->position().toPoint();
    // A drag that starts between the cards moves nothing, wherever it goes.
    const auto start = tileAt(tileFrames(), pressAt_->x(), pressAt_->y());
    pressOnTile_ = start.has_value();
}

void OverviewBoard::mouseMoveEvent(QMouseEvent* event) {
    const QPoint at = event->position().toPoint();
    if (!editing_ || !pressAt_ || !(event->buttons() & Qt::LeftButton)) {
        updateCursor(at);
        return QWidget::mouseMoveEvent(event);
    }
    if (!dragging_) {
        if (!pressOnTile_ || settling_) return;
        // Until the pointer is this far from the press, in any direction, the press is no drag and
        // nothing moves.
        if (std::hypot(at.x() - pressAt_->x(), at.y() - pressAt_->y()) < kBoardDragThreshold) return;
        // The tile is sought where the press was, since the pointer may have left it by the time
        // the threshold is passed.
        const auto start = tileAt(tileFrames(), pressAt_->x(), pressAt_->y());
        if (!start) return;
        // Must be set before the calls that follow: the lifted copy and the tile both check it
        // when painting, and updateWiggle() stops the swing because of it.
        dragging_ = start;
        lifted_->lift(tiles_.at(*start));
        tiles_.at(*start)->update();
        updateWiggle();
        setCursor(Qt::ClosedHandCursor);
    }
    dragLocation_ = event->position();
    if (const auto target = dropTarget(tileFrames(), *dragging_, at.x(), at.y())) {
        // The layout is stored at each step and compared before and after. Only a real change
        // moves tiles and calls back, so resting over the same target does not start the slides
        // again.
        const auto before = OverviewLayout::read(settings_);
        OverviewLayout::moveTile(settings_, *dragging_, target->target, target->after);
        entries_ = OverviewLayout::read(settings_);
        if (entries_ != before) {
            applyPlacement(!reduceMotion_);
            if (layoutChanged) layoutChanged();
        }
    }
    lifted_->update();
    update();
}

void OverviewBoard::mouseReleaseEvent(QMouseEvent* event) {
    pressAt_.reset();
    if (dragging_) endDrag();
    updateCursor(event->position().toPoint());
    QWidget::mouseReleaseEvent(event);
}

// Either settles the copy into its slot or, without motion, without a slot or once editing is
// over, finishes at once.
void OverviewBoard::endDrag() {
    // Nothing is stored here: every step of the drag was.
    const auto frames = place(width()).frames;
    const auto slot = frames.find(*dragging_);
    if (reduceMotion_ || slot == frames.end() || !editing_) {
        // Stopping an animation before its end does not emit finished(), so the steps of that
        // handler are done here.
        settle_->stop();
        dragging_.reset();
        settling_ = false;
        lifted_->drop();
        applyPlacement(false);
        updateWiggle();
        return;
    }
    settling_ = true;
    settle_->stop();
    settle_->setStartValue(dragLocation_);
    // center() gives whole points and leans to the top left: a slot 101 wide from 0 gives 50,
    // while its middle is 50.5.
    settle_->setEndValue(QPointF(slot->second.center()) + QPointF(0.5, 0.5));
    settle_->start();
}

void OverviewBoard::updateCursor(const QPoint& at) {
    if (!editing_) {
        unsetCursor();
        return;
    }
    // The drag is tested first, so the hand stays closed even while the pointer crosses the gaps
    // between cards.
    setCursor(dragging_ ? Qt::ClosedHandCursor : tileAt(tileFrames(), at.x(), at.y()) ? Qt::OpenHandCursor : Qt::ArrowCursor);
}

// ---- Wiggle ----

void OverviewBoard::updateWiggle() {
    const bool active = editing_ && !dragging_ && !reduceMotion_;
    // The clock starts only when the wiggle does, so repeated calls while it runs do not throw the
    // cards back to the start of their swing.
    if (active && !wiggleFrames_->isActive()) {
        wiggleClock_.start();
        wiggleFrames_->start();
    } else if (!active && wiggleFrames_->isActive()) {
        wiggleFrames_->stop();
    }
    // After a stop no more frames come, so this repaint is what sets the cards straight again.
    for (auto& [tile, widget] : tiles_) widget->update();
}

qreal OverviewBoard::tileAngle(OverviewTile tile) const {
    // The timer decides: while it stands still every card is at rest.
    if (!wiggleFrames_->isActive() || !wiggleClock_.isValid()) return 0;
    const int seed = tile == OverviewTile::recent ? kRecentSeed : OverviewLayout::appearIndex(entries_, tile);
    const double period = wigglePeriod(seed);
    // An ease-in-out swing from −0.8° to +0.8° and back, each leg one period.
    const double t = static_cast<double>(wiggleClock_.elapsed()) / 1000.0;
    const double legs = t / period;
    // Counts the legs swung so far and keeps the fraction; odd legs run backwards, so the swing
    // joins up without a jump. At 1.25 legs the fraction 0.25 becomes 0.75, which eases to about
    // 0.85 and gives an angle of about +0.57°.
    double phase = legs - std::floor(legs);
    if (static_cast<long long>(std::floor(legs)) % 2 == 1) phase = 1 - phase;
    const double eased = (1 - std::cos(M_PI * phase)) / 2;
    return -kWiggleDegrees + 2 * kWiggleDegrees * eased;
}

// ---- The tray ----

OverviewTray::OverviewTray(QWidget* parent) : QWidget(parent) {
    setObjectName("overviewTray");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);
    auto* rule = new QFrame(this);
    rule->setFrameShape(QFrame::HLine);
    rule->setFixedHeight(1);
    rule->setObjectName("overviewTrayRule");
    layout->addWidget(rule);
    heading_ = new QLabel(this);
    heading_->setObjectName("overviewTrayHeading");
    QFont font = sized(heading_->font(), 10.5, QFont::DemiBold);
    font.setLetterSpacing(QFont::AbsoluteSpacing, 0.6);
    heading_->setFont(font);
    heading_->setForegroundRole(QPalette::PlaceholderText);
    layout->addWidget(heading_);
    // The chips have a widget of their own so that it can be hidden while the heading stays.
    chips_ = new QWidget(this);
    grid_ = new QGridLayout(chips_);
    grid_->setContentsMargins(0, 0, 0, 0);
    grid_->setSpacing(10);
    layout->addWidget(chips_);
}

void OverviewTray::setHidden(const std::vector<OverviewTile>& hidden) {
    heading_->setText(hidden.empty() ? "EVERYTHING'S ON THE BOARD" : "TAP TO ADD");
    // showTile runs inside a chip's own click and may lead back here, so the chip must live until
    // that click has been handled.
    for (QWidget* chip : chipWidgets_) chip->deleteLater();
    chipWidgets_.clear();
    const QColor honey = Theme::honey();
    const QColor well = Theme::colors(isDarkPalette(palette())).well;
    for (OverviewTile tile : hidden) {
        const std::string_view label = trayLabel(tile);
        auto* chip = new QPushButton(Theme::symbol("list-add-symbolic", honey, 14),
                                     QString::fromUtf8(label.data(), static_cast<qsizetype>(label.size())), chips_);
        chip->setObjectName(QString("overviewTrayChip_") + QString::fromUtf8(rawValue(tile).data(), rawValue(tile).size()));
        chip->setAccessibleName(QString("Add ") + chip->text());
        chip->setCursor(Qt::PointingHandCursor);
        chip->setMinimumWidth(140);
        // The well and the border are written with their alpha, which the plain form of a colour
        // name would drop.
        chip->setStyleSheet(QString("QPushButton { text-align: left; padding: 9px 12px; border-radius: 11px;"
                                    " background: %1; border: 1px solid %2; color: %3; font-size: 12px; font-weight: 500; }"
                                    " QPushButton:focus { border: 2px solid %3; }")
                                .arg(well.name(QColor::HexArgb), alpha(honey, 0.3).name(QColor::HexArgb),
                                     honey.name(QColor::HexRgb)));
        connect(chip, &QPushButton::clicked, this, [this, tile] {
            // Tested at the click, so the callback can be set after the chips are made.
            if (showTile) showTile(tile);
        });
        chipWidgets_.push_back(chip);
    }
    chips_->setVisible(!hidden.empty());
    // arrange() never arrives at 0 columns, so this makes it fill the grid again even when the new
    // chips match the old in number and columns.
    columns_ = 0;
    arrange();
}

void OverviewTray::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    arrange();
}

void OverviewTray::arrange() {
    // As many columns of at least 140 points as the width holds.
    const int columns = std::max(1, (width() + 10) / (140 + 10));
    // A resize that keeps the number of columns is left to the grid, which stretches them.
    if (columns == columns_ && grid_->count() == static_cast<int>(chipWidgets_.size())) return;
    // The grid is emptied next. Deleting a layout item does not delete its widget, so the chips
    // survive to be added again.
    columns_ = columns;
    while (grid_->count() > 0) delete grid_->takeAt(0);
    for (std::size_t i = 0; i < chipWidgets_.size(); ++i) {
        // Fills row by row: with 3 columns, chip 5 goes to row 1, column 2.
        grid_->addWidget(chipWidgets_[i], static_cast<int>(i) / columns, static_cast<int>(i) % columns);
    }
    // Columns no longer used keep their stretch in a grid and would go on taking width, so theirs
    // is set back to 0.
    for (int c = 0; c < 8; ++c) grid_->setColumnStretch(c, c < columns ? 1 : 0);
}

}  // namespace orvane
