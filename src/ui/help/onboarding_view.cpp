/*
 * Shows a tour of fixed slides and lets a dialog around it record that it was gone through. One
 * index picks the slide: moving changes it, and showSlide() then rebuilds artwork, texts, buttons
 * and dots from it. Every way out leads to OnboardingView::finish(), which calls the action given
 * at construction. The sheet's action stores the setting, sets closing_ and closes the dialog, in
 * that order. The sheet's close and reject handlers turn any earlier attempt into finish(), and
 * let the dialog go only once closing_ is set.
 */
#include "ui/help/onboarding_view.h"

#include "base/key_value_store.h"
#include "base/settings_keys.h"
#include "ui/kit/theme.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QVBoxLayout>

namespace orvane {

namespace {

// Both the height of the artwork label and that of the gradient painted behind it; the two line up
// because the layout has no top margin.
constexpr int kArtworkBand = 220;
constexpr int kSymbolSize = 76;
constexpr int kMarkHeight = 120;
constexpr int kBodyWidth = 400;
constexpr int kDot = 7;
constexpr int kFadeMillis = 280;

// The page dots: the current slide's in honey and a little larger.
class PageDots : public QWidget {
public:
    // The index is held by reference to the view's own index_, so update() alone is enough to show
    // a move; the count is copied.
    PageDots(const int& index, int count, QWidget* parent) : QWidget(parent), index_(index), count_(count) {
        // Seven pixels lie between dots, here and in paintEvent() alike. Eight dots need 8 * 7 + 7
        // * 7 + 4 = 109 by 11 pixels; the extra 4 leave 2 on each side, room for the current dot,
        // which is 8.05 wide instead of 7.
        setFixedSize(count * kDot + (count - 1) * 7 + 4, kDot + 4);
        setAccessibleName("Tour progress");
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        // A faint form of the text colour, so idle dots follow a light or dark palette.
        QColor idle = palette().color(QPalette::WindowText);
        idle.setAlphaF(0.18f);
        for (int i = 0; i < count_; ++i) {
            const bool current = i == index_;
            const qreal side = current ? kDot * 1.15 : kDot;
            // The first centre is at 2 + 3.5 = 5.5 and each next one 14 further. Growing about the
            // centre keeps the spacing even when the current dot changes.
            const QPointF centre(2 + kDot / 2.0 + i * (kDot + 7), height() / 2.0);
            p.setBrush(current ? Theme::honey() : idle);
            p.drawEllipse(centre, side / 2, side / 2);
        }
    }

private:
    const int& index_;
    int count_;
};

}  // namespace

const std::vector<OnboardingSlide>& OnboardingView::slides() {
    // Built on the first call and kept, so references into it stay valid. It must not be empty,
    // since showSlide() reads index 0 from the constructor; the dots and the last-slide tests take
    // their count from its size.
    static const std::vector<OnboardingSlide> list{
        {"", true, "Welcome to Orvane",
         "A private librarian for the files you already have. Let's take a quick tour \u2014 it'll only take a moment."},
        {"security-high-symbolic", false, "Your files stay yours",
         "Orvane never moves, copies, or owns your files. It points to them where they already live, and everything "
         "happens on this computer. Nothing you add is uploaded \u2014 unless you turn on sync, which copies your "
         "library's text into the sync folder you choose."},
        {"edit-find-symbolic", false, "Find anything by what it says",
         "Type words from what you're looking for \u2014 \u201Cplumber invoice,\u201D \u201Cscanned receipt.\u201D "
         "Orvane reads inside your documents, PDFs, and even the text in images, and finds your words in any of "
         "their forms. To search by meaning in many languages, add the optional search model when Orvane offers "
         "it."},
        {"chat-message-new-symbolic", false, "Or just ask",
         "Go a step further and ask a question \u2014 \u201Cwhat did the lease say about breaking early?\u201D Orvane "
         "answers from your own documents and shows you which ones it read, so you can check. Press Ctrl+Shift+B any "
         "time. Still all on this computer."},
        {"insert-image-symbolic", false, "Your images, unlocked",
         "Select and copy text straight off any picture \u2014 screenshots, signs, receipts. Right-click an image to "
         "find others that look like it. All on this computer, of course."},
        {"view-app-grid-symbolic", false, "Organize with Cairns",
         "Group files into Cairns \u2014 collections that never move a thing. One file can live in as many Cairns as "
         "you like. Add Tags, Favorites, and a Note on anything to reach what matters even faster."},
        {"send-to-symbolic", false, "Add from anywhere",
         "Drag files onto the window, or press Ctrl+Alt+B for the drop shelf from any app. The Orvane icon in the "
         "panel is always ready, too. Files land in your Inbox; a folder arrives as a Cairn of its own."},
        {"object-select-symbolic", false, "You\u2019re all set",
         "Add a few files or folders to begin. Need a hand later? Choose Help \u25B8 Orvane Help, or press F1."},
    };
    return list;
}

OnboardingView::OnboardingView(std::function<void()> onFinish, QImage mark, QWidget* parent)
    : QWidget(parent), onFinish_(std::move(onFinish)), mark_(std::move(mark)) {
    setObjectName("onboarding");
    setFixedSize(kSize);
    setFocusPolicy(Qt::StrongFocus);
    setAccessibleName("Welcome tour");

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    art_ = new QLabel(this);
    art_->setObjectName("onboardingArt");
    art_->setFixedHeight(kArtworkBand);
    art_->setAlignment(Qt::AlignCenter);
    layout->addWidget(art_);

    auto* text = new QVBoxLayout;
    text->setContentsMargins(40, 0, 40, 0);
    text->setSpacing(14);
    text->addStretch(1);
    title_ = new QLabel(this);
    title_->setObjectName("onboardingTitle");
    title_->setAlignment(Qt::AlignCenter);
    QFont titleFont = title_->font();
    titleFont.setPixelSize(23);
    titleFont.setBold(true);
    title_->setFont(titleFont);
    title_->setWordWrap(true);
    text->addWidget(title_);
    body_ = new QLabel(this);
    body_->setObjectName("onboardingBody");
    body_->setAlignment(Qt::AlignCenter);
    body_->setWordWrap(true);
    // The fixed width makes the height that showSlide() asks for with kBodyWidth the right one;
    // the two must stay the same.
    body_->setFixedWidth(kBodyWidth);
    QFont bodyFont = body_->font();
    bodyFont.setPixelSize(14);
    body_->setFont(bodyFont);
    body_->setForegroundRole(QPalette::PlaceholderText);
    text->addWidget(body_, 0, Qt::AlignHCenter);
    text->addStretch(1);
    layout->addLayout(text, 1);

    dots_ = new PageDots(index_, static_cast<int>(slides().size()), this);
    layout->addWidget(dots_, 0, Qt::AlignHCenter);
    layout->addSpacing(18);

    auto* controls = new QHBoxLayout;
    controls->setContentsMargins(24, 0, 24, 22);
    controls->setSpacing(10);
    skip_ = new QPushButton("Skip", this);
    skip_->setObjectName("onboardingSkip");
    skip_->setFlat(true);
    // Buttons in a dialog are auto-default and would take over as the default when focused; with
    // this off for Skip and Back, Next keeps that role.
    skip_->setAutoDefault(false);
    connect(skip_, &QPushButton::clicked, this, &OnboardingView::finish);
    controls->addWidget(skip_);
    controls->addStretch(1);
    back_ = new QPushButton("Back", this);
    back_->setObjectName("onboardingBack");
    back_->setAutoDefault(false);
    back_->setMinimumHeight(32);
    connect(back_, &QPushButton::clicked, this, &OnboardingView::goBack);
    controls->addWidget(back_);
    next_ = new QPushButton("Next", this);
    next_->setObjectName("onboardingNext");
    next_->setDefault(true);
    next_->setMinimumHeight(32);
    next_->setMinimumWidth(110);
    // The prominent button, in honey.
    next_->setStyleSheet(QString("QPushButton { background-color: %1; color: white; border: none; border-radius: 6px; "
                                 "padding: 6px 18px; font-weight: 600; } QPushButton:pressed { background-color: %2; }")
                             .arg(Theme::honey().name(), Theme::honey().darker(115).name()));
    connect(next_, &QPushButton::clicked, this, &OnboardingView::advance);
    controls->addWidget(next_);
    layout->addLayout(controls);

    // Comes last because it writes to all the widgets made above.
    showSlide();
}

void OnboardingView::advance() {
    if (finished_) return;
    // With eight slides, index 7 gives 7 + 1 >= 8 and finishes; the index stays on the last slide.
    if (index_ + 1 >= static_cast<int>(slides().size())) {
        finish();
        return;
    }
    ++index_;
    showSlide();
}

void OnboardingView::goBack() {
    if (index_ == 0 || finished_) return;
    --index_;
    showSlide();
}

void OnboardingView::finish() {
    if (finished_) return;
    // Set before the action runs, so an action that leads back here does nothing the second time.
    // It also stops advance() and goBack() from then on.
    finished_ = true;
    if (onFinish_) onFinish_();
}

void OnboardingView::showSlide() {
    const OnboardingSlide& slide = slides()[static_cast<std::size_t>(index_)];
    const bool last = index_ + 1 == static_cast<int>(slides().size());
    if (slide.mark) {
        QPixmap picture;
        if (!mark_.isNull()) {
            const qreal scale = devicePixelRatioF();
            // Scaled in device pixels, then marked with the ratio: at a ratio of 2 the mark is 240
            // pixels high and still takes up 120 in the layout.
            picture = QPixmap::fromImage(mark_).scaledToHeight(static_cast<int>(kMarkHeight * scale), Qt::SmoothTransformation);
            picture.setDevicePixelRatio(scale);
        }
        // A null picture is set too, which clears the symbol left by the slide before when going
        // back to the first.
        art_->setPixmap(picture);
    } else {
        // The icon theme may hold the symbol smaller than the artwork: it is drawn up to size.
        const qreal scale = devicePixelRatioF();
        const int side = static_cast<int>(kSymbolSize * scale);
        QPixmap symbol = Theme::symbol(QString::fromStdString(slide.symbol), Theme::honey(), kSymbolSize).pixmap(side, side);
        // Compared in device pixels, before the ratio is set: at a ratio of 2 the side is 152, so
        // a symbol 48 wide is enlarged. A null pixmap has width 0 and would pass the size test,
        // hence the first check.
        if (!symbol.isNull() && symbol.width() < side) {
            symbol = symbol.scaled(side, side, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        }
        symbol.setDevicePixelRatio(scale);
        art_->setPixmap(symbol);
    }
    art_->setAccessibleName(QString::fromStdString(slide.title));
    title_->setText(QString::fromStdString(slide.title));
    body_->setText(QString::fromStdString(slide.body));
    // A wrapped label's height is not asked again when only its text changes,
    // so a longer slide would be cut at the previous slide's height.
    body_->setFixedHeight(body_->heightForWidth(kBodyWidth));
    skip_->setVisible(!last);
    back_->setVisible(index_ >= 1);
    next_->setText(last ? "Get Started" : "Next");
    dots_->update();
    // The new slide fades in.
    for (QWidget* part : {static_cast<QWidget*>(art_), static_cast<QWidget*>(title_), static_cast<QWidget*>(body_)}) {
        // The label owns its effect and the effect owns the fade. Moving on before a fade ends
        // replaces the effect, which deletes the old one with its animation, so an old fade cannot
        // remove the new slide's effect.
        auto* effect = new QGraphicsOpacityEffect(part);
        part->setGraphicsEffect(effect);
        auto* fade = new QPropertyAnimation(effect, "opacity", effect);
        fade->setDuration(kFadeMillis);
        fade->setStartValue(0.0);
        fade->setEndValue(1.0);
        fade->setEasingCurve(QEasingCurve::InOutQuad);
        connect(fade, &QPropertyAnimation::finished, part, [part] { part->setGraphicsEffect(nullptr); });
        fade->start();
    }
}

void OnboardingView::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
    case Qt::Key_Right: advance(); break;
    case Qt::Key_Left: goBack(); break;
    case Qt::Key_Escape: finish(); break;
    case Qt::Key_Return:
    case Qt::Key_Enter: advance(); break;
    // Returns without accepting, so that other keys travel on to the parent widget.
    default: QWidget::keyPressEvent(event); return;
    }
    event->accept();
}

void OnboardingView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const ThemeColors colours = Theme::colors(Theme::isDark(palette()));
    // The canvas goes first because the honey band is translucent and takes its shade from what
    // lies under it.
    p.fillRect(rect(), colours.canvas);
    QLinearGradient band(0, 0, 0, kArtworkBand);
    QColor top = Theme::honey();
    top.setAlphaF(0.22f);
    QColor bottom = Theme::honey();
    bottom.setAlphaF(0.04f);
    band.setColorAt(0, top);
    band.setColorAt(1, bottom);
    p.fillRect(QRect(0, 0, width(), kArtworkBand), band);
}

void OnboardingView::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // The artwork is a finished pixmap and would not follow a new palette by itself. art_ is null
    // until the constructor makes it, so an earlier change is passed over.
    if (event->type() == QEvent::PaletteChange && art_) showSlide();
}

OnboardingSheet::OnboardingSheet(KeyValueStore& settings, QImage mark, QWidget* window)
    : QDialog(window), settings_(settings) {
    setObjectName("onboardingSheet");
    setWindowTitle("Welcome to Orvane");
    setWindowModality(Qt::WindowModal);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    tour_ = new OnboardingView(
        [this] {
            settings_.setValue(Settings::onboardingCompleted.key, true);
            // Must come before close(), which calls closeEvent() at once. With closing_ still
            // false, that would ask finish() again, which does nothing by then, and the close
            // would be ignored.
            closing_ = true;
            close();
        },
        std::move(mark), this);
    layout->addWidget(tour_);
    // Holds the sheet to the tour's fixed size, so the user cannot resize it.
    layout->setSizeConstraint(QLayout::SetFixedSize);
    setFocusProxy(tour_);
}

// `window` must not be null, and `settings` must outlive the sheet, which keeps a reference. The
// returned pointer is good only until the sheet closes, as it then deletes itself.
OnboardingSheet* OnboardingSheet::presentIfNeeded(KeyValueStore& settings, QImage mark, QWidget* window) {
    if (readSetting(settings, Settings::onboardingCompleted)) return nullptr;
    auto* sheet = new OnboardingSheet(settings, std::move(mark), window);
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    // A sheet stands over the middle of its window.
    sheet->adjustSize();
    // Needs the final size from adjustSize(). Over a window of 1200 by 800 at (100, 100), the 540
    // by 560 sheet goes to (430, 220).
    QRect frame = sheet->frameGeometry();
    frame.moveCenter(window->frameGeometry().center());
    sheet->move(frame.topLeft());
    // Returns at once rather than waiting for the tour to end; the outcome arrives through the
    // finish action.
    sheet->open();
    sheet->tour().setFocus();
    return sheet;
}

// Entered twice when called from outside: the first call finishes the tour, whose action closes
// the sheet, and QDialog's close handling calls reject() again, now with closing_ set, which hides
// it.
void OnboardingSheet::reject() {
    if (closing_) {
        QDialog::reject();
        return;
    }
    tour_->finish();
}

void OnboardingSheet::closeEvent(QCloseEvent* event) {
    // The window's close button ends the tour as Skip does.
    if (!closing_) tour_->finish();
    // Tested afresh, since finish() runs its action before returning and so may have set closing_
    // just now.
    if (closing_) {
        QDialog::closeEvent(event);
    } else {
        event->ignore();
    }
}

void OnboardingSheet::keyPressEvent(QKeyEvent* event) {
    // Keys the buttons leave (the arrows, Return, Escape) go to the tour.
    switch (event->key()) {
    case Qt::Key_Right:
    case Qt::Key_Left:
    case Qt::Key_Escape:
    case Qt::Key_Return:
    // Only keys that OnboardingView::keyPressEvent() accepts may be listed here. One that it left
    // alone would travel up to this sheet, be sent down again and recurse without end.
    case Qt::Key_Enter: QCoreApplication::sendEvent(tour_, event); return;
    default: QDialog::keyPressEvent(event);
    }
}

}  // namespace orvane
