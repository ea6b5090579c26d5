#pragma once
// The Overview's tiles: stat cards three to a row and the full-width card of
// recently added files, in the order and with the visibility the user's layout
// string gives. While customising, tiles wiggle, carry a remove button and
// are dragged to a new place: a lifted copy follows the pointer, a dashed
// placeholder keeps the slot, and every step of the drag is stored at once.
// The tray below the board puts removed tiles back.

#include "library/overview_layout.h"
#include "store/library_records.h"

#include <QElapsedTimer>
#include <QWidget>

#include <functional>
#include <map>
#include <optional>
#include <vector>

class QLabel;
class QGridLayout;
class QToolButton;
class QTimer;
class QVariantAnimation;

namespace orvane {

class KeyValueStore;
class BoardTile;
class LiftedTile;

class OverviewBoard : public QWidget {
    Q_OBJECT
public:
    // Spacing between rows, tiles and segments; tile sizes.
    static constexpr int kSpacing = 14;
    static constexpr int kStatHeight = 104;
    static constexpr int kCornerRadius = 16;
    // Room around a card inside its tile for the hover scale and the wiggle.
    static constexpr int kTileInset = 4;
    // Room around the cards for their shadows and remove buttons.
    static constexpr int kBleed = 24;
    static constexpr int kTopBleed = 14;
    static constexpr int kBottomBleed = 28;

    struct Content {
        OverviewFigures figures;
        std::vector<RecordItem> recentlyAdded;  // newest first, at most six
    };

    explicit OverviewBoard(KeyValueStore& settings, QWidget* parent = nullptr);
    ~OverviewBoard() override;

    // A tap on a tile (or the recently added card's header), and on one of its rows.
    std::function<void(OverviewTile)> openTile;
    std::function<void(std::int64_t fileId)> openRecent;
    // The layout string changed here (a tile hidden or moved).
    std::function<void()> layoutChanged;

    void setContent(Content content);
    const Content& content() const { return content_; }
    void setEditing(bool on);
    bool editing() const { return editing_; }
    void setReduceMotion(bool on);
    // Reads the layout string again and moves the tiles to their places.
    void reload();
    // The segments rise into place, as when the board is shown anew.
    void playAppear();

    // Where each shown tile is, in the board's coordinates.
    std::vector<TileFrame> tileFrames() const;
    std::optional<OverviewTile> draggingTile() const { return dragging_; }
    QWidget* tileWidget(OverviewTile tile) const;
    QToolButton* removeButton(OverviewTile tile) const;
    // The current tilt of a customising tile, in degrees.
    qreal tileAngle(OverviewTile tile) const;

    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    friend class BoardTile;
    friend class LiftedTile;
    struct Placement {
        std::map<OverviewTile, QRect> frames;  // tile rectangles, insets included
        int height = 0;
    };
    Placement place(int width) const;
    int recentCardHeight() const;
    void applyPlacement(bool animated);
    void endDrag();
    void updateWiggle();
    void updateCursor(const QPoint& at);
    qreal appearProgress() const { return appear_; }
    bool hovered(OverviewTile tile) const;

    KeyValueStore& settings_;
    Content content_;
    OverviewLayout::Entries entries_;
    std::map<OverviewTile, BoardTile*> tiles_;
    std::map<OverviewTile, QToolButton*> removers_;
    bool editing_ = false;
    bool reduceMotion_ = false;
    qreal appear_ = 1;
    QVariantAnimation* appearMotion_ = nullptr;

    // Dragging.
    std::optional<QPoint> pressAt_;
    bool pressOnTile_ = false;
    std::optional<OverviewTile> dragging_;
    QPointF dragLocation_;
    bool settling_ = false;
    LiftedTile* lifted_ = nullptr;
    QVariantAnimation* settle_ = nullptr;

    // The wiggle's clock.
    QTimer* wiggleFrames_ = nullptr;
    QElapsedTimer wiggleClock_;
};

// The tray of removed tiles shown below the board while customising.
class OverviewTray : public QWidget {
    Q_OBJECT
public:
    explicit OverviewTray(QWidget* parent = nullptr);
    std::function<void(OverviewTile)> showTile;
    void setHidden(const std::vector<OverviewTile>& hidden);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void arrange();

    QLabel* heading_ = nullptr;
    QWidget* chips_ = nullptr;
    QGridLayout* grid_ = nullptr;
    std::vector<QWidget*> chipWidgets_;
    int columns_ = 0;
};

}  // namespace orvane
