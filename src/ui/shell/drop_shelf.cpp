/*
 * A small frameless window that stays on top, takes dropped URLs, passes them to an import
 * callback and shows a short summary before hiding itself. showNearPointer begins each showing: it
 * settles translucency on first use, clears old state and advances showing_, the number that
 * import results and the closing timer are checked against. A drop runs through dropUrls to the
 * callback, whose outcome comes back to finish. Two animations from 0 to 1, one for a hovering
 * drag and one for a finished import, are read by paintEvent to blend between its looks.
 */
#include "ui/shell/drop_shelf.h"

#include "base/executor.h"
#include "ui/kit/honeycomb.h"

#include <QAbstractButton>
#include <QCursor>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLinearGradient>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QScreen>
#include <QUrl>
#include <QVariantAnimation>
#include <QWindow>
#include <QtGui/qguiapplication_platform.h>

#include <xcb/xcb.h>

#include <chrono>
#include <cmath>

namespace orvane {
namespace {

using namespace std::chrono_literals;

constexpr auto kCloseAfterDrop = 1100ms;
constexpr int kAnimationMs = 160;
constexpr qreal kCornerRadius = 18;
constexpr int kStackSpacing = 7;
constexpr int kMarkHeight = 46;
constexpr int kTextSideMargin = 20;
constexpr int kCloseSize = 18;
constexpr int kCloseMargin = 8;

const QColor kHoney = honeyColour();
const QColor kCardFill = QColor::fromRgbF(0.09f, 0.088f, 0.1f);

// Multiplies the alpha the colour already has instead of replacing it, so a colour at 0.5 asked
// for 0.5 ends at 0.25.
QColor withAlpha(QColor colour, qreal alpha) {
    colour.setAlphaF(static_cast<float>(colour.alphaF() * alpha));
    return colour;
}

QPainterPath roundedArea(const QRectF& area) {
    QPainterPath path;
    path.addRoundedRect(area, kCornerRadius, kCornerRadius);
    return path;
}

// A window may leave parts of itself see-through only where something blends
// windows: a Wayland compositor, an X compositing manager, an offscreen buffer.
bool windowsBlend() {
    // Platforms other than X11 are taken to blend. On X11 a compositing manager announces itself
    // by owning a selection, so the check is whether that selection has an owner.
    if (QGuiApplication::platformName() != QLatin1String("xcb")) return true;
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    if (!x11 || !x11->connection()) return false;
    xcb_connection_t* connection = x11->connection();
    static constexpr char kAtomName[] = "_NET_WM_CM_S0";
    // The 1 asks for the atom only if it already exists. A missing atom means no compositing
    // manager has claimed the name, and the owner query is skipped.
    xcb_intern_atom_reply_t* atom = xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, 1, sizeof kAtomName - 1, kAtomName), nullptr);
    if (!atom) return false;
    bool owned = false;
    if (atom->atom != XCB_ATOM_NONE) {
        if (xcb_get_selection_owner_reply_t* owner =
                xcb_get_selection_owner_reply(connection, xcb_get_selection_owner(connection, atom->atom), nullptr)) {
            owned = owner->owner != XCB_WINDOW_NONE;
            // xcb hands replies over as malloc'ed memory that the caller must release with free.
            free(owner);
        }
    }
    free(atom);
    return owned;
}

// Asks an X window manager to keep the window on every workspace. Set before the
// window is first mapped, when the manager reads it.
void showOnEveryDesktop(WId window) {
    if (QGuiApplication::platformName() != QLatin1String("xcb")) return;
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    if (!x11 || !x11->connection()) return;
    xcb_connection_t* connection = x11->connection();
    static constexpr char kAtomName[] = "_NET_WM_DESKTOP";
    // Here the 0 lets the server create the atom if it is new, unlike the lookup in windowsBlend,
    // because the property has to be written either way.
    xcb_intern_atom_reply_t* atom = xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, 0, sizeof kAtomName - 1, kAtomName), nullptr);
    if (!atom) return;
    const std::uint32_t everyDesktop = 0xffffffff;
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, static_cast<xcb_window_t>(window), atom->atom,
                        XCB_ATOM_CARDINAL, 32, 1, &everyDesktop);
    free(atom);
}

// Spreads an alpha mask by three box passes in each direction (close to a Gaussian
// of the given radius) and paints it in `colour`.
QImage blurredShadow(QSize logicalSize, qreal pixelRatio, const QRectF& area, QColor colour, qreal radius,
                     QPointF offset) {
    // The work is done in device pixels: a 100 by 50 window at ratio 2 gives a 200 by 100 mask.
    // Lengths given in logical units must therefore be scaled too, as the painter and the box size
    // below are.
    const QSize size = (QSizeF(logicalSize) * pixelRatio).toSize();
    const int w = size.width(), h = size.height();
    // Floats keep the fractions that six averaging passes over 8-bit values would round away.
    std::vector<float> alpha(static_cast<std::size_t>(w) * h, 0.0f);
    {
        QImage mask(size, QImage::Format_Alpha8);
        mask.fill(0);
        QPainter p(&mask);
        p.setRenderHint(QPainter::Antialiasing);
        p.scale(pixelRatio, pixelRatio);
        p.fillPath(roundedArea(area.translated(offset)), Qt::black);
        p.end();
        for (int y = 0; y < h; ++y) {
            const uchar* line = mask.constScanLine(y);
            for (int x = 0; x < w; ++x) alpha[static_cast<std::size_t>(y) * w + x] = line[x] / 255.0f;
        }
    }
    // Half the width of the averaging window, in device pixels and at least 1. A radius of 14 at
    // ratio 1 gives 7, so each pass averages 2 * 7 + 1 = 15 pixels; at ratio 2 it gives 14 and 29
    // pixels.
    const int box = std::max(1, static_cast<int>(std::lround(radius * pixelRatio / 2)));
    std::vector<float> line;
    // Blurs `lines` runs of `count` values in place. `stride` is the step between neighbours in a
    // run and `lineStride` the step between runs, so the same code serves rows and columns.
    auto pass = [&](int count, int stride, int lines, int lineStride) {
        line.resize(static_cast<std::size_t>(count));
        for (int l = 0; l < lines; ++l) {
            float* base = alpha.data() + static_cast<std::ptrdiff_t>(l) * lineStride;
            // The run is copied first because the loop below overwrites it while still needing the
            // original values that leave the window.
            for (int i = 0; i < count; ++i) line[static_cast<std::size_t>(i)] = base[i * stride];
            float sum = 0;
            // Values beyond either end count as 0 while the divisor stays 2 * box + 1, so the
            // shadow fades towards the image edge.
            for (int i = -box; i <= box; ++i) sum += (i >= 0 && i < count) ? line[static_cast<std::size_t>(i)] : 0;
            for (int i = 0; i < count; ++i) {
                base[i * stride] = sum / static_cast<float>(2 * box + 1);
                // Slides the window by one: the value at i - box leaves and the one at i + box + 1
                // enters. With a box of 7, moving from pixel 10 to 11 drops pixel 3 and adds pixel
                // 18, so the cost per pixel does not grow with the radius.
                const int out = i - box, in = i + box + 1;
                if (out >= 0) sum -= line[static_cast<std::size_t>(out)];
                if (in < count) sum += line[static_cast<std::size_t>(in)];
            }
        }
    };
    for (int round = 0; round < 3; ++round) {
        // Rows first: neighbours are 1 apart and runs w apart. The columns that follow swap the
        // two, with neighbours w apart and runs 1 apart.
        pass(w, 1, h, w);
        pass(h, w, w, 1);
    }
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < h; ++y) {
        auto* out = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < w; ++x) {
            const float a = std::clamp(alpha[static_cast<std::size_t>(y) * w + x], 0.0f, 1.0f) * colour.alphaF();
            // The image format stores colour already multiplied by alpha, so the plain colour must
            // be converted before it is written.
            out[x] = qPremultiply(qRgba(colour.red(), colour.green(), colour.blue(), static_cast<int>(a * 255)));
        }
    }
    // Set last, so that drawing the image at 0, 0 covers the logical window size and not the
    // larger pixel size.
    image.setDevicePixelRatio(pixelRatio);
    return image;
}

QFont shelfFont(const QFont& base, int pixelSize, QFont::Weight weight) {
    QFont font = base;
    font.setPixelSize(pixelSize);
    font.setWeight(weight);
    return font;
}

// The round close button in the corner of the drop area.
class CloseButton final : public QAbstractButton {
public:
    explicit CloseButton(QWidget* parent) : QAbstractButton(parent) {
        setFixedSize(kCloseSize, kCloseSize);
        // Without this a click on the button could take the keyboard focus from the shelf, whose
        // keyPressEvent handles Escape.
        setFocusPolicy(Qt::NoFocus);
        setCursor(Qt::ArrowCursor);
        setToolTip(QStringLiteral("Close (Esc)"));
        setAccessibleName(QStringLiteral("Close"));
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(withAlpha(Qt::white, isDown() ? 0.18 : 0.09));
        p.drawEllipse(QRectF(rect()));
        p.setPen(QPen(withAlpha(Qt::white, 0.45), 1.6, Qt::SolidLine, Qt::RoundCap));
        const QPointF c = QRectF(rect()).center();
        constexpr qreal k = 3.0;
        p.drawLine(c + QPointF(-k, -k), c + QPointF(k, k));
        p.drawLine(c + QPointF(-k, k), c + QPointF(k, -k));
    }
};

// Orvane refers to files where they live: a drop is a link (or a copy, where the
// source offers no link), never a move, after which the source would delete them.
void acceptAsLink(QDropEvent* event) {
    // Uses accept and not acceptProposedAction, which would put the source's proposed action,
    // possibly a move, back in place of the one chosen here.
    event->setDropAction(event->possibleActions() & Qt::LinkAction ? Qt::LinkAction : Qt::CopyAction);
    event->accept();
}

}  // namespace

// The two blurred shadows with the window size and pixel ratio they were made for. paintEvent
// rebuilds both when either differs, since blurring on every animation frame would be costly.
struct DropShelf::Shadows {
    QSize size;
    qreal pixelRatio = 1;
    QImage resting;
    QImage targeted;
};

DropShelf::DropShelf(MainExecutor& main, DropImport import, QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::NoDropShadowWindowHint),
      main_(main),
      import_(std::move(import)),
      targetAnimation_(new QVariantAnimation(this)),
      addedAnimation_(new QVariantAnimation(this)),
      closeButton_(new CloseButton(this)) {
    setWindowTitle(QStringLiteral("Drop Shelf"));
    setAccessibleName(QStringLiteral("Drop Shelf"));
    setAccessibleDescription(QStringLiteral("Drop files, folders, or links"));
    // Showing the shelf must not take the focus from the application the user is dragging from;
    // mousePressEvent activates it on a click instead.
    setAttribute(Qt::WA_ShowWithoutActivating);
    setAcceptDrops(true);
    setFocusPolicy(Qt::ClickFocus);
    for (QVariantAnimation* animation : {targetAnimation_, addedAnimation_}) {
        animation->setDuration(kAnimationMs);
        animation->setEasingCurve(QEasingCurve::OutCubic);
        animation->setStartValue(0.0);
        animation->setEndValue(1.0);
        // Each animation step only asks for a repaint. The values themselves are read in
        // paintEvent, so there is no second copy to keep in step.
        connect(animation, &QVariantAnimation::valueChanged, this, qOverload<>(&QWidget::update));
    }
    connect(static_cast<QAbstractButton*>(closeButton_), &QAbstractButton::clicked, this, &QWidget::hide);
    resize(kAreaWidth, kAreaHeight);
}

// Defaulted here, where Shadows is a complete type, because the pointer that owns it must be able
// to delete it.
DropShelf::~DropShelf() = default;

// Runs once, before the first show. The margin it picks sets the window size, the button position
// and whether paintEvent draws a shadow, so these have to change together.
void DropShelf::chooseTranslucency() {
    if (translucencyChosen_) return;
    translucencyChosen_ = true;  // the choice needs a new native window to change
    const bool blend = windowsBlend();
    margin_ = blend ? kShadowMargin : 0;
    setAttribute(Qt::WA_TranslucentBackground, blend);
    setFixedSize(kAreaWidth + 2 * margin_, kAreaHeight + 2 * margin_);
    const QRect area = areaRect();
    // QRect::right() is the last pixel inside the rectangle, hence the + 1. The button's left edge
    // lands 8 + 18 = 26 pixels in from the area's right edge.
    closeButton_->move(area.right() + 1 - kCloseMargin - kCloseSize, area.top() + kCloseMargin);
    // With no blending the corners cannot be see-through, so the window is cut to the rounded
    // outline instead.
    if (!blend) setMask(QRegion(roundedArea(area).toFillPolygon().toPolygon()));
    // winId() creates the native window if there is none, so this must come after the translucency
    // attribute and before show().
    showOnEveryDesktop(winId());
}

QRect DropShelf::areaRect() const { return QRect(margin_, margin_, kAreaWidth, kAreaHeight); }

void DropShelf::showNearPointer() {
    chooseTranslucency();
    // Makes results and timers from an earlier showing stale: finish and its delayed hide compare
    // the number they captured with this one.
    ++showing_;
    added_.reset();
    targeted_ = false;
    // Puts both animations back at 0 without playing them, so a shelf reopened after a drop starts
    // with the prompt and not with a fading summary.
    for (QVariantAnimation* animation : {targetAnimation_, addedAnimation_}) {
        animation->stop();
        animation->setDirection(QAbstractAnimation::Backward);
        animation->setCurrentTime(0);
    }
    const QPoint pointer = QCursor::pos();
    QScreen* screen = QGuiApplication::screenAt(pointer);
    // The pointer may lie on no known screen, for example in a gap between monitors. If there is
    // no primary screen either, `available` stays empty and shelfPosition has to place the window
    // without bounds.
    if (!screen) screen = QGuiApplication::primaryScreen();
    std::optional<ShelfRect> available;
    if (screen) {
        const QRect v = screen->availableGeometry();
        available = ShelfRect{v.x(), v.y(), v.width(), v.height()};
    }
    const ShelfPoint at = shelfPosition({pointer.x(), pointer.y()}, width(), height(), available);
    move(at.x, at.y);
    show();
    raise();
    update();
}

void DropShelf::toggle() {
    if (isVisible())
        hide();
    else
        showNearPointer();
}

std::string DropShelf::summary() const { return added_ ? dropSummary(*added_) : std::string(); }

// Returns true once the import has been handed at least one usable URL, which says nothing yet
// about whether anything was added. Empty and invalid URLs are skipped; if none remain, or there
// is no import callback, it returns false and the drop is refused.
bool DropShelf::dropUrls(const QList<QUrl>& urls) {
    std::vector<std::string> encoded;
    for (const QUrl& url : urls)
        if (url.isValid() && !url.isEmpty()) encoded.push_back(url.toEncoded().toStdString());
    if (encoded.empty() || !import_) return false;
    // The outcome may arrive after the shelf is destroyed or shown again. The guarded pointer
    // covers the first case and the captured number the second.
    QPointer<DropShelf> self(this);
    const std::uint64_t showing = showing_;
    import_(std::move(encoded), [self, showing](DropOutcome outcome) {
        if (self) self->finish(showing, outcome);
    });
    return true;
}

void DropShelf::finish(std::uint64_t showing, const DropOutcome& outcome) {
    // An outcome that added nothing leaves the prompt up and starts no timer, so the user can try
    // another drop.
    if (showing != showing_ || !outcome.addedSomething()) return;
    added_ = outcome;
    addedAnimation_->setDirection(QAbstractAnimation::Forward);
    addedAnimation_->start();
    update();
    QPointer<DropShelf> self(this);
    main_.postAfter(kCloseAfterDrop, [self, showing] {
        // If the shelf was reopened within the 1.1 seconds, the number has moved on and this timer
        // must not hide the new showing.
        if (!self || self->showing_ != showing) return;
        self->hide();
        self->added_.reset();
    });
}

void DropShelf::setTargeted(bool targeted) {
    if (targeted == targeted_) return;
    targeted_ = targeted;
    // A running animation turns round from its current value, so a drag that leaves halfway fades
    // back from there without a jump. Only a stopped one needs start(), which plays from the end
    // matching the direction.
    targetAnimation_->setDirection(targeted ? QAbstractAnimation::Forward : QAbstractAnimation::Backward);
    if (targetAnimation_->state() != QAbstractAnimation::Running) targetAnimation_->start();
    update();
}

void DropShelf::dragEnterEvent(QDragEnterEvent* event) {
    // Drags without URLs are ignored here and in dragMoveEvent, so the source sees that the shelf
    // will not take them and the highlight stays off.
    if (!event->mimeData()->hasUrls()) return event->ignore();
    acceptAsLink(event);
    setTargeted(true);
}

void DropShelf::dragMoveEvent(QDragMoveEvent* event) {
    if (!event->mimeData()->hasUrls()) return event->ignore();
    acceptAsLink(event);
}

void DropShelf::dragLeaveEvent(QDragLeaveEvent* event) {
    setTargeted(false);
    event->accept();
}

void DropShelf::dropEvent(QDropEvent* event) {
    // A drop ends the drag without a leave event, so the highlight has to be cleared here as well.
    setTargeted(false);
    if (dropUrls(event->mimeData()->urls()))
        acceptAsLink(event);
    else
        event->ignore();
}

void DropShelf::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        hide();
        return;
    }
    QWidget::keyPressEvent(event);
}

void DropShelf::mousePressEvent(QMouseEvent* event) {
    // Shown without the focus; a click makes it the active window so Escape reaches it.
    activateWindow();
    setFocus(Qt::MouseFocusReason);
    if (event->button() != Qt::LeftButton) return;
    // The window system is asked to do the move first. pressed_ is set only when it declines or
    // there is no window handle, so mouseMoveEvent does not move the window a second time.
    pressed_ = !(windowHandle() && windowHandle()->startSystemMove());
    // With the window at 100, 100 and a press at 130, 110 the offset is 30, 10. Moving the pointer
    // to 150, 140 then puts the window at 120, 130, keeping the same spot under the pointer.
    pressOffset_ = event->globalPosition().toPoint() - pos();
}

void DropShelf::mouseMoveEvent(QMouseEvent* event) {
    if (pressed_ && (event->buttons() & Qt::LeftButton)) move(event->globalPosition().toPoint() - pressOffset_);
    // Any move without the left button held ends the manual drag, which is how pressed_ is cleared
    // here.
    if (!(event->buttons() & Qt::LeftButton)) pressed_ = false;
}

void DropShelf::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    // `t` is how far the drag highlight has come and `a` how far the summary has replaced the
    // prompt, both from 0 to 1. Everything below blends by these two numbers.
    const qreal t = targetAnimation_->currentValue().toReal();
    const qreal a = addedAnimation_->currentValue().toReal();
    const QRectF area = areaRect();

    if (margin_ > 0) {
        const qreal ratio = devicePixelRatioF();
        if (!shadows_ || shadows_->size != size() || shadows_->pixelRatio != ratio) {
            shadows_ = std::make_unique<Shadows>();
            shadows_->size = size();
            shadows_->pixelRatio = ratio;
            shadows_->resting = blurredShadow(size(), ratio, area, withAlpha(Qt::black, 0.45), 14, QPointF(0, 5));
            shadows_->targeted = blurredShadow(size(), ratio, area, withAlpha(kHoney, 0.5), 16, QPointF(0, 0));
        }
        // The resting shadow fades out as the honey-coloured one fades in, with weights that add
        // up to 1.
        p.setOpacity(1 - t);
        p.drawImage(0, 0, shadows_->resting);
        p.setOpacity(t);
        p.drawImage(0, 0, shadows_->targeted);
        p.setOpacity(1);
    } else {
        // The window is opaque here, so its whole rectangle needs a colour. Using the card's own
        // keeps the smoothed corner pixels from showing a different one along the mask.
        p.fillRect(rect(), kCardFill);
    }

    p.save();
    // Growing needs the see-through margin; a window cut to the area's shape keeps its size.
    const qreal scale = margin_ > 0 ? 1 + 0.02 * t : 1.0;
    // Moves the centre to the origin, scales and moves back, so the card grows evenly on all
    // sides, up to 2 percent at full highlight, and stays centred in its window.
    p.translate(area.center());
    p.scale(scale, scale);
    p.translate(-area.center());

    p.fillPath(roundedArea(area), kCardFill);
    // Border, drawn inside the edge.
    if (t < 1) {
        p.setOpacity(1 - t);
        // A stroke is centred on its path, so the path is inset by half the pen: 0.5 for this 1
        // wide line and 1.25 for the 2.5 wide one below.
        p.strokePath(roundedArea(area.adjusted(0.5, 0.5, -0.5, -0.5)), QPen(withAlpha(Qt::white, 0.13), 1));
    }
    if (t > 0) {
        p.setOpacity(t);
        QLinearGradient gradient(area.topLeft(), area.bottomRight());
        gradient.setColorAt(0, kHoney);
        gradient.setColorAt(1, withAlpha(kHoney, 0.55));
        const qreal w = 2.5;
        p.strokePath(roundedArea(area.adjusted(w / 2, w / 2, -w / 2, -w / 2)), QPen(QBrush(gradient), w));
    }
    p.setOpacity(1);

    // Content: the mark, then the prompt or the summary, centred as one stack.
    const QFont titleFont = shelfFont(font(), 13, QFont::DemiBold);
    const QFont noteFont = shelfFont(font(), 11, QFont::Normal);
    const QFont summaryFont = shelfFont(font(), 12, QFont::DemiBold);
    const QString title = QStringLiteral("Drop files, folders, or links");
    const QString note = QStringLiteral("Files and links land in the Inbox.\nFolders become Cairns.");
    // The height of 1000 is only generous room for measuring. boundingRect wraps the note to this
    // width and returns the height it really needs, which the layout then uses.
    const QRectF noteBox(area.left() + kTextSideMargin, 0, area.width() - 2 * kTextSideMargin, 1000);
    const QRectF noteSize =
        QFontMetricsF(noteFont).boundingRect(noteBox, Qt::AlignHCenter | Qt::TextWordWrap, note);
    const qreal titleHeight = QFontMetricsF(titleFont).height();
    const qreal summaryHeight = QFontMetricsF(summaryFont).height();

    // Top of a stack made of the mark, a gap and the content, centred in the area. In an area 200
    // high, content of 47 makes a stack of 46 + 7 + 47 = 100, which starts 50 below the area's
    // top.
    auto stackTop = [&](qreal contentHeight) {
        return area.top() + (area.height() - (kMarkHeight + kStackSpacing + contentHeight)) / 2;
    };
    const qreal promptTop = stackTop(titleHeight + kStackSpacing + noteSize.height());
    const qreal summaryTop = stackTop(summaryHeight);
    // The summary is shorter than the prompt, so its stack starts lower. Blending the two tops by
    // `a` slides the mark down smoothly while the texts cross-fade.
    const qreal top = promptTop + (summaryTop - promptTop) * a;
    paintHoneycombMark(p, QPointF(area.center().x(), top + kMarkHeight / 2.0), kMarkHeight, 0.85 + 0.15 * std::max(t, a));

    const qreal contentTop = top + kMarkHeight + kStackSpacing;
    if (a < 1) {
        p.setOpacity(1 - a);
        p.setFont(titleFont);
        p.setPen(withAlpha(Qt::white, 0.92));
        p.drawText(QRectF(area.left(), contentTop, area.width(), titleHeight), Qt::AlignCenter, title);
        p.setFont(noteFont);
        p.setPen(withAlpha(Qt::white, 0.45));
        p.drawText(QRectF(noteBox.left(), contentTop + titleHeight + kStackSpacing, noteBox.width(), noteSize.height()),
                   Qt::AlignHCenter | Qt::TextWordWrap, note);
    }
    // Both tests are needed: the delayed hide clears added_ while the animation still stands at 1,
    // and reading an empty added_ would be invalid.
    if (added_ && a > 0) {
        p.setOpacity(a);
        const QString text = QString::fromStdString(dropSummary(*added_));
        const QFontMetricsF metrics(summaryFont);
        const qreal icon = std::round(metrics.ascent());
        const qreal gap = 5;
        // The text may use the area's width less both side margins, the icon and the gap. Longer
        // text is elided to that width, so icon and text stay centred as one group.
        const qreal textWidth = std::min(metrics.horizontalAdvance(text), area.width() - 2 * kTextSideMargin - icon - gap);
        const qreal left = area.center().x() - (icon + gap + textWidth) / 2;
        paintCheckmarkCircle(p, QRectF(left, contentTop + (summaryHeight - icon) / 2, icon, icon), kHoney, kCardFill);
        p.setFont(summaryFont);
        p.setPen(kHoney);
        p.drawText(QRectF(left + icon + gap, contentTop, textWidth, summaryHeight), Qt::AlignLeft | Qt::AlignVCenter,
                   metrics.elidedText(text, Qt::ElideRight, textWidth));
    }
    // Undoes the scaling and also the opacity left by the last text drawn.
    p.restore();
}

}  // namespace orvane
