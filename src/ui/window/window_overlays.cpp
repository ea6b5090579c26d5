/*
 * Builds and paints five widgets that sit over or inside the main window, each reading its colours
 * from Theme while it paints. State comes in through setters, which update fields or child labels
 * and then show, hide or repaint. Choices made on the banner and the cover go out through
 * std::function members that the owner fills in, tested at each click so that an unset one does
 * nothing. DropGlow keeps its progress in an opacity effect and a generation count, AskLauncher in
 * hover_, from which its painting blends size, shadow and outline.
 */
#include "ui/window/window_overlays.h"

#include "ui/kit/key_hints.h"
#include "ui/kit/theme.h"

#include <QEvent>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPropertyAnimation>
#include <QVariantAnimation>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

#include <cmath>

namespace orvane {

namespace {
// The colour comes in by value, so the caller's stays as it was. The alpha, from 0 to 1, replaces
// the one the colour had and does not multiply it.
QColor withAlpha(QColor colour, double alpha) {
    colour.setAlphaF(static_cast<float>(alpha));
    return colour;
}

// A flat-topped hexagon: the brand's cell, drawn small where the mark goes.
QPainterPath hexagon(QPointF centre, qreal radius) {
    QPainterPath path;
    for (int i = 0; i < 6; ++i) {
        // Corners start at angle 0 and step by 60 degrees, which puts points at the left and right
        // and flat edges at the top and bottom. A radius of 3.4 gives a cell 6.8 wide and about
        // 5.9 high.
        const qreal angle = M_PI / 3 * i;
        const QPointF corner(centre.x() + radius * std::cos(angle), centre.y() + radius * std::sin(angle));
        i == 0 ? path.moveTo(corner) : path.lineTo(corner);
    }
    path.closeSubpath();
    return path;
}
}  // namespace

// ---- DropGlow ----

DropGlow::DropGlow(QWidget* window) : QWidget(window) {
    setObjectName("dropGlow");
    // The glow covers the whole window, so without this it would take the clicks meant for the
    // widgets below it.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    opacity_ = new QGraphicsOpacityEffect(this);
    opacity_->setOpacity(1.0);
    setGraphicsEffect(opacity_);
    fade_ = new QPropertyAnimation(opacity_, "opacity", this);
    fade_->setDuration(kFadeMs);
    // A child widget gets no event when its parent is resized, so the glow watches the window for
    // it.
    window->installEventFilter(this);
    setGeometry(window->rect());
    hide();
}

// Returning false lets the window go on to handle its own events; the glow only copies the new
// size.
bool DropGlow::eventFilter(QObject* watched, QEvent* event) {
    if (watched == parentWidget() && event->type() == QEvent::Resize) setGeometry(parentWidget()->rect());
    return false;
}

void DropGlow::setActive(bool active) {
    active_ = active;
    // Taken on each call, repeated ones too. The fade-out below captures the number, so that its
    // end can be told from that of an older one.
    const int g = ++generation_;
    fade_->stop();
    // Drops the connection an earlier fade-out made. Otherwise the end of a fade-in would also
    // reach fadeOutFinished, and connections would pile up with each hide.
    disconnect(fade_, &QPropertyAnimation::finished, this, nullptr);
    if (active) {
        setGeometry(parentWidget()->rect());
        show();
        raise();
        // Starting from the present opacity avoids a jump when the direction turns: a fade-out
        // stopped at 0.4 climbs from 0.4 to 1.0, again over the full kFadeMs.
        fade_->setStartValue(opacity_->opacity());
        fade_->setEndValue(1.0);
        fade_->start();
        return;
    }
    // With nothing on screen there is nothing to fade; active_ and the generation are already up
    // to date by here.
    if (!isVisible()) return;
    fade_->setStartValue(opacity_->opacity());
    fade_->setEndValue(0.0);
    connect(fade_, &QPropertyAnimation::finished, this, [this, g] { fadeOutFinished(g); });
    fade_->start();
}

void DropGlow::fadeOutFinished(int generation) {
    // Show, hide and show again make generations 1, 2 and 3. A late end of fade-out 2 finds 3 here
    // and leaves the glow visible.
    if (generation != generation_) return;
    hide();
}

void DropGlow::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor honey = Theme::honey();
    // A stroke is centred on its path, so an inset of half the ring's 3 px keeps the whole ring
    // within the widget.
    const QRectF frame = QRectF(rect()).adjusted(1.5, 1.5, -1.5, -1.5);
    // The glow: a few widening, fading strokes outside the ring.
    for (int i = 4; i >= 1; --i) {
        // The widest is drawn first: i = 4 gives 15 px at alpha 0.09, i = 1 gives 6 px at 0.225.
        // All follow the same path, so they add up towards the ring, and the widget's edge clips
        // what falls outside.
        p.setPen(QPen(withAlpha(honey, 0.45 / (i + 1)), 3 + i * 3));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(frame, 12, 12);
    }
    QLinearGradient ring(frame.topLeft(), frame.bottomRight());
    ring.setColorAt(0, honey);
    ring.setColorAt(1, withAlpha(honey, 0.55));
    p.setPen(QPen(QBrush(ring), 3));
    p.setBrush(withAlpha(honey, 0.04));
    p.drawRoundedRect(frame, 12, 12);

    QFont titleFont = font();
    titleFont.setPointSizeF(9.5);
    titleFont.setWeight(QFont::DemiBold);
    QFont noteFont = font();
    noteFont.setPointSizeF(8);
    const QString title = "Drop files, folders or links";
    const QString note = "Files and links land in the Inbox,\nor the Cairn you have selected.\nFolders become Cairns.";
    const QFontMetricsF titleMetrics(titleFont), noteMetrics(noteFont);
    // Wraps the note at 260 px; the height of 1000 is only room to measure in. The card is sized
    // from the result, so it follows the widget's font.
    const QRectF noteBox = noteMetrics.boundingRect(QRectF(0, 0, 260, 1000), Qt::AlignHCenter | Qt::TextWordWrap, note);
    const qreal innerWidth = std::max(titleMetrics.horizontalAdvance(title), noteBox.width());
    const qreal innerHeight = titleMetrics.height() + 7 + noteBox.height();
    // 68 and 44 are twice the 34 and 22 px of padding that are taken off again for the inner box.
    // Change them together, or the text no longer fits its card.
    QRectF card(0, 0, innerWidth + 68, innerHeight + 44);
    card.moveCenter(QRectF(rect()).center());
    p.setPen(Qt::NoPen);
    p.setBrush(QColor::fromRgbF(0.11f, 0.11f, 0.12f, 0.96f));
    p.drawRoundedRect(card, 22, 22);
    const QRectF inner = card.adjusted(34, 22, -34, -22);
    p.setFont(titleFont);
    p.setPen(withAlpha(Qt::white, 0.92));
    p.drawText(QRectF(inner.left(), inner.top(), inner.width(), titleMetrics.height()), Qt::AlignCenter, title);
    p.setFont(noteFont);
    p.setPen(withAlpha(Qt::white, 0.45));
    // The same 7 px gap under the title is counted in innerHeight.
    p.drawText(QRectF(inner.left(), inner.top() + titleMetrics.height() + 7, inner.width(), noteBox.height()),
               Qt::AlignHCenter | Qt::TextWordWrap, note);
}

// ---- AskLauncher ----

AskLauncher::AskLauncher(QWidget* parent) : QAbstractButton(parent) {
    setObjectName("askLauncher");
    // The capsule's words are painted and never set as the button's text, so a screen reader needs
    // the name from here.
    setAccessibleName("Ask Orvane");
    setCursor(Qt::PointingHandCursor);
    hoverAnimation_ = new QVariantAnimation(this);
    hoverAnimation_->setDuration(kHoverMillis);
    hoverAnimation_->setEasingCurve(QEasingCurve::OutCubic);
    connect(hoverAnimation_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        // Each animation step only stores the blend and asks for a repaint; paintEvent does the
        // rest.
        hover_ = value.toDouble();
        update();
    });
    setOpen(false);
}

void AskLauncher::setOpen(bool open) {
    open_ = open;
    // The tooltip says what the next click will do, so it is written anew with each change. The
    // constructor calls setOpen(false) to get the first one.
    setToolTip(KeyHints::withKeys(open ? "Close Ask Orvane" : "Ask a question about your files", CommandId::askOrvane));
    update();
}

namespace {
// Shared by sizeHint and paintEvent, so that the width measured is the width drawn. The brand
// font's 9.4 points must likewise agree in both.
QFont askFont(const QFont& base) {
    QFont font = base;
    font.setPointSizeF(9);
    font.setWeight(QFont::DemiBold);
    return font;
}
}  // namespace

QSize AskLauncher::sizeHint() const {
    const QFontMetrics ask(askFont(font())), brand(Theme::brandFont(9.4));
    const int textWidth = ask.horizontalAdvance("Ask ") + brand.horizontalAdvance("Orvane");
    // Across: padding 14, icon 16, gap 7, the text, padding 14, and 8 for the margins that
    // paintEvent leaves at the sides (4 + 4). Down: the taller of text and icon, 18 of padding,
    // and 8 for the margins (2 + 6). A text 15 px high gives 16 + 18 + 8 = 42.
    return {14 + 16 + 7 + textWidth + 14 + 8, std::max(ask.height(), 16) + 18 + 8};
}

void AskLauncher::enterEvent(QEnterEvent*) { setHovering(true); }

void AskLauncher::leaveEvent(QEvent*) { setHovering(false); }

void AskLauncher::setHovering(bool hovering) {
    const double target = hovering ? 1 : 0;
    // Stops a run still under way, which would otherwise go on writing hover_ after the
    // reduced-motion branch has set it.
    hoverAnimation_->stop();
    if (reduceMotion_) {
        hover_ = target;
        update();
        return;
    }
    // From wherever the look stands, so a quick leave turns it back smoothly.
    hoverAnimation_->setStartValue(hover_);
    hoverAnimation_->setEndValue(target);
    hoverAnimation_->start();
}

void AskLauncher::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Room around the capsule for its shadow and the hover growth.
    QRectF capsule = QRectF(rect()).adjusted(4, 2, -4, -6);
    // Blends linearly between the resting and the hovering value: at hover_ 0.5, between(0.3,
    // 0.42) is 0.36.
    const auto between = [this](double away, double hovering) { return away + (hovering - away) * hover_; };
    const QPointF centre = capsule.center();
    // setSize keeps the top left corner, so the centre saved above is put back afterwards and the
    // growth spreads evenly. A capsule 160 px wide reaches 164.8 px, 2.4 more on each side, within
    // the 4 px margin.
    capsule.setSize(capsule.size() * between(1, kHoverScale));
    capsule.moveCenter(centre);
    const qreal radius = capsule.height() / 2;
    for (int i = 3; i >= 1; --i) {
        p.setPen(Qt::NoPen);
        // Three stacked layers, the widest and faintest first: at rest the alphas are about 0.033,
        // 0.05 and 0.1. Their overlap darkens towards the capsule and gives a soft edge without a
        // blur.
        p.setBrush(withAlpha(Qt::black, between(0.3, 0.42) / (i * 3.0)));
        p.drawRoundedRect(capsule.translated(0, between(3, 4)).adjusted(-i, -i, i, i), radius + i, radius + i);
    }
    const bool dark = Theme::isDark(palette());
    p.setBrush(withAlpha(Theme::colors(dark).surface, 0.97));
    p.setPen(QPen(withAlpha(Theme::honey(), between(0.7, 0.95)), 1));
    p.drawRoundedRect(capsule.adjusted(0.5, 0.5, -0.5, -0.5), radius, radius);

    const QColor honey = Theme::honey();
    const qreal x = capsule.left() + 14;
    const QRectF iconBox(x, capsule.center().y() - 8, 16, 16);
    if (open_) {
        QPen chevron(honey, 2.2);
        chevron.setCapStyle(Qt::RoundCap);
        chevron.setJoinStyle(Qt::RoundJoin);
        p.setPen(chevron);
        p.setBrush(Qt::NoBrush);
        const QPointF c = iconBox.center();
        // y grows downwards, so the middle point at 2.5 makes the chevron point down, for closing.
        p.drawPolyline(QPolygonF({c + QPointF(-4.5, -2), c + QPointF(0, 2.5), c + QPointF(4.5, -2)}));
    } else {
        p.setPen(Qt::NoPen);
        p.setBrush(honey);
        p.drawPath(hexagon(iconBox.center() + QPointF(-2.6, -2.2), 3.4));
        p.setBrush(honey.darker(118));
        p.drawPath(hexagon(iconBox.center() + QPointF(2.9, 0.9), 3.4));
        p.setBrush(honey);
        p.drawPath(hexagon(iconBox.center() + QPointF(-2.6, 4.2), 3.0));
    }
    const QFont ask = askFont(font());
    const QFont brand = Theme::brandFont(9.4);
    qreal textX = iconBox.right() + 7;
    p.setPen(honey);
    p.setFont(ask);
    p.drawText(QRectF(textX, capsule.top(), 200, capsule.height()), Qt::AlignVCenter | Qt::AlignLeft, "Ask ");
    // Moves on by the width of "Ask " with its trailing space, which is the only gap between the
    // two words. The 200 px boxes are just room, as the text is aligned left.
    textX += QFontMetricsF(ask).horizontalAdvance("Ask ");
    p.setFont(brand);
    p.drawText(QRectF(textX, capsule.top(), 200, capsule.height()), Qt::AlignVCenter | Qt::AlignLeft, "Orvane");
}

// ---- AskPanelFrame ----

AskPanelFrame::AskPanelFrame(QWidget* parent) : QWidget(parent) {
    setObjectName("askPanel");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 16, 16, 16);
    auto* empty = new QLabel("Ask a question about your files.\nAnswers come only from what is in your library.", this);
    empty->setObjectName("askPanelEmpty");
    empty->setAlignment(Qt::AlignCenter);
    empty->setWordWrap(true);
    layout->addWidget(empty);
    // The placeholder is kept as ordinary content, so setContent needs no special case for the
    // first replacement.
    content_ = empty;
}

// The content must be non-null and not the widget already shown, since the present one is always
// deleted. Adding it to the layout makes the frame its parent, and so its owner.
void AskPanelFrame::setContent(QWidget* content) {
    layout()->removeWidget(content_);
    // Deletion waits for the event loop, so the old content may itself be the one that asked to be
    // replaced.
    content_->deleteLater();
    content_ = content;
    layout()->addWidget(content);
}

void AskPanelFrame::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF shape = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    p.setBrush(Theme::colors(Theme::isDark(palette())).surface);
    p.setPen(QPen(withAlpha(Theme::honey(), 0.28), 1));
    p.drawRoundedRect(shape, 14, 14);
}

// ---- SimilarImagesBanner ----

SimilarImagesBanner::SimilarImagesBanner(QWidget* parent) : QWidget(parent) {
    setObjectName("similarImagesBanner");
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(12, 7, 12, 7);
    row->setSpacing(8);
    auto* symbol = new QLabel(this);
    symbol->setPixmap(Theme::symbol("image-x-generic-symbolic", QColor(255, 149, 0)).pixmap(16, 16));
    row->addWidget(symbol);
    text_ = new QLabel(this);
    text_->setTextFormat(Qt::RichText);
    row->addWidget(text_);
    row->addStretch(1);
    auto* done = new QPushButton(Theme::symbol("window-close-symbolic", palette().color(QPalette::PlaceholderText)), "Done", this);
    done->setObjectName("similarImagesDone");
    done->setFlat(true);
    connect(done, &QPushButton::clicked, this, [this] { if (onClear) onClear(); });
    row->addWidget(done);
}

void SimilarImagesBanner::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // The line's colours come from the palette: a switch of appearance writes it again.
    if (event->type() == QEvent::PaletteChange && !name_.empty()) setName(name_);
}

void SimilarImagesBanner::setName(const std::string& name) {
    name_ = name;
    const QString secondary = palette().color(QPalette::PlaceholderText).name();
    // The label reads rich text, so the name is escaped: "a&b" goes in as "a&amp;b", and a "<" in
    // a file name stays a character instead of opening a tag.
    text_->setText(QString("<span style=\"color:%1\">Images similar to </span><span style=\"font-weight:500\">"
                           "\u201C%2\u201D</span>")
                       .arg(secondary, QString::fromStdString(name).toHtmlEscaped()));
}

void SimilarImagesBanner::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const ThemeColors c = Theme::colors(Theme::isDark(palette()));
    p.fillRect(rect(), c.well);
    // Drawn after the background, which would otherwise cover this bottom row.
    p.fillRect(QRect(0, height() - 1, width(), 1), c.hairline);
}

// ---- IndexReconnectCover ----

std::string IndexReconnectCover::title(const std::string& drive) {
    return "Connect \u201C" + drive + "\u201D to open your index";
}

std::string IndexReconnectCover::explanation(const std::string& drive) {
    return "Orvane's search index is stored on " + drive +
           ", which isn't connected. Reconnect the drive and click Retry. Until then you're viewing a separate, "
           "temporary index on this computer.";
}

IndexReconnectCover::IndexReconnectCover(QWidget* parent) : QWidget(parent) {
    setObjectName("indexReconnectCover");
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(40, 40, 40, 40);
    outer->setSpacing(14);
    outer->addStretch(1);
    auto* symbol = new QLabel(this);
    symbol->setAlignment(Qt::AlignCenter);
    symbol->setPixmap(Theme::symbol("drive-harddisk-symbolic", QColor(255, 149, 0), 46).pixmap(46, 46));
    outer->addWidget(symbol);
    title_ = new QLabel(this);
    QFont big = font();
    big.setPointSizeF(15);
    big.setWeight(QFont::DemiBold);
    title_->setFont(big);
    title_->setAlignment(Qt::AlignCenter);
    title_->setWordWrap(true);
    outer->addWidget(title_);
    explanation_ = new QLabel(this);
    explanation_->setAlignment(Qt::AlignCenter);
    explanation_->setWordWrap(true);
    explanation_->setFixedWidth(430);
    // Keeps room for four lines of wrapped text at the fixed width, so a shorter drive name does
    // not pull the buttons up.
    explanation_->setMinimumHeight(explanation_->fontMetrics().lineSpacing() * 4);
    outer->addWidget(explanation_, 0, Qt::AlignHCenter);
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(12);
    buttons->addStretch(1);
    retry_ = new QPushButton("Retry", this);
    retry_->setDefault(true);
    retry_->setAutoDefault(true);
    auto* local = new QPushButton("Use a New Local Index", this);
    buttons->addWidget(retry_);
    buttons->addWidget(local);
    buttons->addStretch(1);
    outer->addSpacing(4);
    outer->addLayout(buttons);
    outer->addStretch(1);
    connect(retry_, &QPushButton::clicked, this, [this] { if (retry) retry(); });
    connect(local, &QPushButton::clicked, this, [this] { if (useLocalIndex) useLocalIndex(); });
    hide();
}

void IndexReconnectCover::setBlockedDrive(const std::optional<std::string>& drive) {
    // No drive means nothing is blocked: the cover goes away and its labels keep their last text.
    if (!drive) {
        hide();
        return;
    }
    title_->setText(QString::fromStdString(title(*drive)));
    explanation_->setText(QString::fromStdString(explanation(*drive)));
    if (parentWidget()) setGeometry(parentWidget()->rect());
    show();
    raise();
    // Moves the keyboard to the cover, so that keys no longer go to a control hidden beneath it.
    retry_->setFocus();
}

void IndexReconnectCover::paintEvent(QPaintEvent*) {
    QPainter p(this);
    // A plain child widget paints no background of its own by default, and the window would show
    // through between the labels.
    p.fillRect(rect(), Theme::colors(Theme::isDark(palette())).canvas);
}

}  // namespace orvane
