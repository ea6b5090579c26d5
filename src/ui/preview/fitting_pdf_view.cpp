/*
 * Shows one page or a two-page spread of a PDF, with paging buttons, keys and a bar for stepping
 * through search matches. Geometry comes from current_, scale_ and the scroll bars: applyFit()
 * sets the scale and placedPages() turns all three into rectangles. Painting asks bitmap() for an
 * image; a miss is queued, rendered on the thread pool, cached back on the window's thread and
 * followed by a repaint. Page turns go through goToPage(), while match changes that move the
 * reader go through updateMatchAppearance(). The serial in documentSerial_ separates the bitmaps
 * of one document from those of the next.
 */
#include "ui/preview/fitting_pdf_view.h"

#include "base/key_value_store.h"
#include "base/settings_keys.h"
#include "library/sidebar_model.h"
#include "ui/sidebar/sidebar_view.h"
#include "ui/kit/theme.h"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPdfDocument>
#include <QPlainTextEdit>
#include <QThreadPool>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <QTextEdit>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace orvane {

namespace {

// Points around the spread inside the scrolled area.
constexpr double kContentMargin = 8;

QColor currentMatchColour() { return QColor(255, 149, 0, 150); }
QColor otherMatchColour() { return QColor(255, 214, 10, 120); }

// A text-editing widget has the keyboard: its keys are its own.
bool isEditing(const QWidget* focus) {
    if (!focus) return false;
    if (qobject_cast<const QLineEdit*>(focus) || qobject_cast<const QTextEdit*>(focus) ||
        qobject_cast<const QPlainTextEdit*>(focus))
        return true;
    // A read-only spin box or a combo box without a text field leaves the paging keys to the view.
    if (const auto* spin = qobject_cast<const QAbstractSpinBox*>(focus)) return !spin->isReadOnly();
    if (const auto* combo = qobject_cast<const QComboBox*>(focus)) return combo->isEditable();
    return false;
}

// Match lines are shown as rich text, so a "<" or "&" from the document has to be escaped or it
// would be read as markup.
QString esc(const std::string& text) { return QString::fromStdString(text).toHtmlEscaped(); }

// One row of the match list: a flat button whose text is the match's line.
class MatchRow : public QToolButton {
public:
    // The words sit in a child label, because a tool button cannot wrap text or make part of it
    // bold. The label lets the mouse through so that clicks reach the button, and the accessible
    // name carries the plain text since the button itself has none. The fixed height is two lines
    // plus the 5-pixel margins: with a line spacing of 14 that is 38.
    MatchRow(const PdfMatchRules::ContextLine& line, QWidget* parent) : QToolButton(parent) {
        setAutoRaise(true);
        setFocusPolicy(Qt::NoFocus);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        setCursor(Qt::PointingHandCursor);
        label_ = new QLabel(this);
        label_->setTextFormat(Qt::RichText);
        label_->setWordWrap(true);
        label_->setAttribute(Qt::WA_TransparentForMouseEvents);
        QFont small = font();
        small.setPointSizeF(8.5);
        label_->setFont(small);
        label_->setText(esc(line.before) + "<b>" + esc(line.match) + "</b>" + esc(line.after));
        setAccessibleName(QString::fromStdString(line.before + line.match + line.after));
        auto* layout = new QHBoxLayout(this);
        layout->setContentsMargins(8, 5, 8, 5);
        layout->addWidget(label_);
        // At most two lines of context.
        setFixedHeight(label_->fontMetrics().lineSpacing() * 2 + 10);
    }
    void setBackground(const QColor& colour) {
        background_ = colour;
        update();
    }

protected:
    // Replaces the tool button's own painting, so no frame or hover effect is drawn; the label
    // paints itself on top of this fill.
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        if (background_.alpha() > 0) painter.fillRect(rect(), background_);
    }

private:
    QLabel* label_ = nullptr;
    QColor background_ = Qt::transparent;
};

}  // namespace

FittingPdfView::FittingPdfView(KeyValueStore* settings, QWidget* parent)
    : QAbstractScrollArea(parent), settings_(settings) {
    setObjectName("fittingPdfView");
    setAccessibleName("Pages");
    setFrameShape(QFrame::NoFrame);
    setFocusPolicy(Qt::StrongFocus);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    viewport()->setMouseTracking(true);

    // The buttons and the match bar are children of the viewport and lie over the pages. No layout
    // holds them there: layoutButtons() and layoutMatchBar() place them by hand and must run after
    // the size changes.
    prevButton_ = makeButton("go-previous-symbolic", "Previous spread", viewport());
    nextButton_ = makeButton("go-next-symbolic", "Next spread", viewport());
    prevButton_->setObjectName("previousSpread");
    nextButton_->setObjectName("nextSpread");
    for (QToolButton* button : {prevButton_, nextButton_}) {
        button->setFixedSize(kButtonSide, kButtonSide);
        button->hide();
    }
    connect(prevButton_, &QToolButton::clicked, this, [this] { turnPage(false); });
    connect(nextButton_, &QToolButton::clicked, this, [this] { turnPage(true); });

    matchBar_ = new QFrame(viewport());
    matchBar_->setObjectName("matchBar");
    matchBar_->setAccessibleName("Search matches");
    auto* bar = new QHBoxLayout(matchBar_);
    bar->setContentsMargins(8, 4, 8, 4);
    bar->setSpacing(2);
    matchPrev_ = makeButton("go-up-symbolic", "Previous match (Shift+Ctrl+G) \u2014 Alt: previous page with matches",
                            matchBar_);
    matchNext_ =
        makeButton("go-down-symbolic", "Next match (Ctrl+G) \u2014 Alt: next page with matches", matchBar_);
    matchList_ = makeButton("view-list-symbolic", "Show all matches", matchBar_);
    matchPrev_->setObjectName("previousMatch");
    matchNext_->setObjectName("nextMatch");
    matchList_->setObjectName("matchList");
    matchLabel_ = new QLabel(matchBar_);
    matchLabel_->setObjectName("matchCount");
    matchLabel_->setAlignment(Qt::AlignCenter);
    QFont labelFont = matchLabel_->font();
    labelFont.setPointSizeF(8.5);
    labelFont.setWeight(QFont::Medium);
    matchLabel_->setFont(labelFont);
    bar->addWidget(matchPrev_);
    bar->addWidget(matchLabel_);
    bar->addWidget(matchNext_);
    bar->addWidget(matchList_);
    matchBar_->hide();
    // Alt is read at the moment of the click, so the same two buttons step by match or by page
    // with matches.
    const auto stepButton = [this](int delta) {
        if (QApplication::keyboardModifiers() & Qt::AltModifier) {
            stepPage(delta);
        } else {
            stepMatch(delta);
        }
    };
    connect(matchPrev_, &QToolButton::clicked, this, [stepButton] { stepButton(-1); });
    connect(matchNext_, &QToolButton::clicked, this, [stepButton] { stepButton(1); });
    connect(matchList_, &QToolButton::clicked, this, &FittingPdfView::toggleMatchList);

    // Neighbouring pages are rendered only after a pause, so quick paging does not fill the queue
    // with pages that are merely passed.
    prerender_ = new QTimer(this);
    prerender_->setSingleShot(true);
    prerender_->setInterval(kPrerenderMillis);
    connect(prerender_, &QTimer::timeout, this, [this] {
        if (!document_) return;
        // The spread is read when the timer fires, not when it was started, so the pages rendered
        // ahead are neighbours of what is shown now.
        const auto placed = placedPages();
        if (placed.empty()) return;
        // Each at its own proportions at the height the spread is shown at.
        const double height = placed.front().rect.height();
        for (const int page : PagedViewRules::prerenderPages(placed.front().page, placed.back().page, pageCount())) {
            // The size has to match what a later paint will ask for, or the cached bitmap is not
            // found by its key. A page of 600 by 800 points beside a spread shown 400 high is
            // rendered at 300 by 400.
            const QSizeF size = pageSize(page);
            if (size.height() > 0 && height > 0)
                bitmap(page, QSizeF(height * size.width() / std::max(size.height(), 1.0), height),
                       viewport()->devicePixelRatioF(), true);
        }
    });
    applyChromeColours();
}

FittingPdfView::~FittingPdfView() {
    removeKeyFilter();
    if (popup_) popup_->deleteLater();
}

// The symbol's name is kept as a property because the icon is drawn later by tintButtons(), and
// again whenever its colour changes. Without a focus policy a click leaves the keyboard where it
// was.
QToolButton* FittingPdfView::makeButton(const QString& icon, const QString& tip, QWidget* parent) {
    auto* button = new QToolButton(parent);
    button->setAutoRaise(true);
    button->setFocusPolicy(Qt::NoFocus);
    button->setToolTip(tip);
    // The accessible name is the tip up to the first " (", so the shortcut is left out: "Next
    // match (Ctrl+G) …" becomes "Next match".
    button->setAccessibleName(tip.section(" (", 0, 0));
    button->setProperty("symbol", icon);
    button->setIconSize(QSize(14, 14));
    return button;
}

// Runs at each show, each palette or style change and each new set of matches, so it must be cheap
// when nothing has changed.
void FittingPdfView::applyChromeColours() {
    const bool dark = Theme::isDark(palette());
    const ThemeColors colours = Theme::colors(dark);
    const QColor ink = palette().color(QPalette::WindowText);
    // Style sheets are costly to apply: only when the colours have changed.
    const QString applied = colours.well.name(QColor::HexArgb) + colours.hairline.name(QColor::HexArgb) +
                            ink.name(QColor::HexArgb) + colours.surface.name(QColor::HexArgb);
    if (applied == appliedChrome_) return;
    appliedChrome_ = applied;
    const QString chrome = QString("background: %1; border: 1px solid %2;")
                               .arg(colours.well.name(QColor::HexArgb), colours.hairline.name(QColor::HexArgb));
    for (QToolButton* button : {prevButton_, nextButton_}) {
        // A radius of half the side turns the square buttons into circles.
        button->setStyleSheet(QString("QToolButton { %1 border-radius: %2px; } QToolButton:disabled { color: gray; }")
                                  .arg(chrome)
                                  .arg(kButtonSide / 2));
    }
    tintButtons();
    matchBar_->setStyleSheet(QString("QFrame#matchBar { %1 border-radius: 13px; } QToolButton { border: none; }")
                                 .arg(chrome));
    QPalette labelPalette = matchLabel_->palette();
    QColor secondary = ink;
    secondary.setAlphaF(0.75);
    labelPalette.setColor(QPalette::WindowText, secondary);
    matchLabel_->setPalette(labelPalette);
    QPalette surface = viewport()->palette();
    surface.setColor(QPalette::Window, colours.surface);
    viewport()->setPalette(surface);
    // paintEvent() fills the whole viewport itself, so a background fill by Qt would be wasted
    // work.
    viewport()->setAutoFillBackground(false);
}

// The icons are images with the colour drawn in, so they do not follow a button's state by
// themselves. Call this after enabling or disabling a button, as refreshPagingButtons() does.
void FittingPdfView::tintButtons() {
    const QColor ink = palette().color(QPalette::WindowText);
    for (QToolButton* button : {prevButton_, nextButton_, matchPrev_, matchNext_, matchList_}) {
        // A button that cannot act now (the first or last spread) is drawn faint.
        QColor tint = ink;
        tint.setAlphaF(button->isEnabled() ? 0.7 : 0.22);
        button->setIcon(Theme::symbol(button->property("symbol").toString(), tint, 14));
    }
}

// With keepPlace the page and the matches survive, the page clamped to the new length: from page
// index 9 a document of 5 pages leads to index 4 before its spread is found. Without it, or with
// no document, everything starts over at the first page. Bitmaps are kept only if the caller says
// the pages are the same and both documents share one pdf object.
void FittingPdfView::setDocument(std::shared_ptr<const PagedDocument> document, bool keepPlace, bool samePages) {
    const bool sameBitmaps = samePages && keepPlace && document && document_ && document->pdf == document_->pdf;
    document_ = std::move(document);
    if (!sameBitmaps) {
        // The serial is part of each bitmap's key, so a new one makes the old document's bitmaps
        // unreachable. A render still running compares it when it finishes and drops its image.
        ++documentSerial_;
        renderQueue_.clear();
        spreadDrawn_ = false;
    }
    if (keepPlace && document_) {
        // The inner max keeps the upper bound at 0 for a document without pages; std::clamp is
        // undefined when the upper bound lies below the lower.
        current_ = PagedViewRules::spreadStart(std::clamp(current_, 0, std::max(0, pageCount() - 1)), twoUp_);
    } else {
        current_ = 0;
        matches_.clear();
        matchIndex_ = 0;
        passageLabel_.reset();
        highlighted_ = false;
        matchBar_->hide();
        if (popup_) popup_->hide();
    }
    applyFit();
    refreshPagingButtons();
    // Sent even if the page number is the same as before, since the document behind it may be
    // another.
    emit pageChanged(current_);
}

void FittingPdfView::setFitZoom(double percent) {
    fitZoom_ = percent;
    applyFit();
}

void FittingPdfView::setFitTwoUp(bool twoUp) {
    if (twoUp_ == twoUp) return;
    twoUp_ = twoUp;
    // current_ must stay the first page of a spread, and the pairing changes which pages those
    // are.
    current_ = PagedViewRules::spreadStart(current_, twoUp_);
    applyFit();
    refreshPagingButtons();
}

QSizeF FittingPdfView::pageSize(int page) const { return document_ ? document_->pageSize(page) : QSizeF(); }

// The last spread of an odd document holds one page: with 5 pages side by side and current_ at 4,
// there is no page 5, so the count is 1.
int FittingPdfView::visiblePageCount() const {
    if (pageCount() <= 0) return 0;
    return twoUp_ && current_ + 1 < pageCount() ? 2 : 1;
}

// Measured in the document's points, before scale_; the callers multiply by it. The height is that
// of the taller page, and placedPages() centres the shorter one beside it.
QSizeF FittingPdfView::spreadPoints() const {
    QSizeF size;
    for (int i = 0; i < visiblePageCount(); ++i) {
        const QSizeF page = pageSize(current_ + i);
        size.setWidth(size.width() + page.width() + (i > 0 ? kPageGap : 0));
        size.setHeight(std::max(size.height(), page.height()));
    }
    return size;
}

// Chooses the scale in one of three ways: text pages may be fitted so that they scroll, other
// pages are fitted whole, and a chosen zoom is worked out from the first page. widthFitted_ must
// be settled before updateScrollBars(), which reads it to decide whether scroll bars may appear.
void FittingPdfView::applyFit() {
    if (pageCount() <= 0) {
        updateScrollBars();
        viewport()->update();
        return;
    }
    const QSize view = viewport()->size();
    std::optional<double> scale;
    widthFitted_ = false;
    if (autoScales() && textPages_) {
        const QSizeF spread = spreadPoints();
        // The widget's own width, so that the scroll bar a width fit brings never changes the fit.
        const int scrollBar = style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, this);
        if (const auto fit = PagedViewRules::fitTextSpread(spread.width(), spread.height(), width(), view.height(),
                                                           scrollBar)) {
            scale = fit->scale;
            widthFitted_ = fit->scrolls;
        }
    } else if (autoScales()) {
        const QSizeF spread = spreadPoints();
        scale = PagedViewRules::fitSpreadScale(spread.width(), spread.height(), view.width(), view.height());
    } else {
        // Measured on page 0 whatever page is shown, so the scale does not jump between pages of
        // different widths.
        scale = PagedViewRules::fitScale(fitZoom_, pageSize(0).width(), width(), twoUp_);
    }
    // If the fit gave no scale, the last one stays in use.
    if (scale) scale_ = *scale;
    updateScrollBars();
    layoutButtons();
    viewport()->update();
}

void FittingPdfView::updateScrollBars() {
    // A spread fitted whole never scrolls: no scroll bars take room from it.
    const Qt::ScrollBarPolicy policy = autoScales() && !widthFitted_ ? Qt::ScrollBarAlwaysOff : Qt::ScrollBarAsNeeded;
    // Setting a policy can lay the area out again and resize the viewport, so it is done only when
    // the policy differs.
    if (horizontalScrollBarPolicy() != policy) {
        setHorizontalScrollBarPolicy(policy);
        setVerticalScrollBarPolicy(policy);
    }
    const QSizeF spread = spreadPoints() * scale_;
    // Read after the policies are set, because a scroll bar that comes or goes changes the
    // viewport's size.
    const QSize view = viewport()->size();
    // Rounding never makes a fitted spread scroll by a pixel.
    const int contentWidth = static_cast<int>(std::floor(spread.width() + 2 * kContentMargin));
    const int contentHeight = static_cast<int>(std::floor(spread.height() + 2 * kContentMargin));
    // Content 1000 wide in a view of 600 gives a range of 0 to 400, and at 400 its right edge
    // meets the view's. Content that fits gives 0 to 0.
    horizontalScrollBar()->setRange(0, std::max(0, contentWidth - view.width()));
    horizontalScrollBar()->setPageStep(view.width());
    verticalScrollBar()->setRange(0, std::max(0, contentHeight - view.height()));
    verticalScrollBar()->setPageStep(view.height());
    verticalScrollBar()->setSingleStep(40);
    horizontalScrollBar()->setSingleStep(40);
}

// A range of a single pixel does not count as scrolling, so the wheel and showMatch() treat such a
// spread as fitted.
bool FittingPdfView::overflows() const {
    return horizontalScrollBar()->maximum() > 1 || verticalScrollBar()->maximum() > 1;
}

// Gives the rectangles of the visible pages in viewport coordinates. Painting, rendering ahead and
// scrolling to a match all use it, which keeps highlights and pages in step. It depends on the
// scroll bars, so their ranges and values must be up to date first.
std::vector<FittingPdfView::Placed> FittingPdfView::placedPages() const {
    std::vector<Placed> placed;
    const int count = visiblePageCount();
    if (count == 0) return placed;
    const QSizeF spread = spreadPoints() * scale_;
    const QSize view = viewport()->size();
    const double contentWidth = spread.width() + 2 * kContentMargin;
    const double contentHeight = spread.height() + 2 * kContentMargin;
    const double left = contentWidth < view.width() ? (view.width() - contentWidth) / 2 : -horizontalScrollBar()->value();
    // Content smaller than the view is centred, larger content is shifted by the scroll position:
    // 600 high in a view of 800 starts at 100, while 1000 high scrolled to 250 starts at -250.
    const double top = contentHeight < view.height() ? (view.height() - contentHeight) / 2 : -verticalScrollBar()->value();
    double x = left + kContentMargin;
    for (int i = 0; i < count; ++i) {
        const QSizeF size = pageSize(current_ + i) * scale_;
        const double y = top + kContentMargin + (spread.height() - size.height()) / 2;
        placed.push_back({current_ + i, QRectF(QPointF(x, y), size)});
        x += size.width() + kPageGap * scale_;
    }
    return placed;
}

// Returns the cached image, or null after seeing to it that the render is queued; it never waits
// for one. Callers must cope with null, and the repaint after the render asks again.
const QImage* FittingPdfView::bitmap(int page, QSizeF size, double scale, bool ahead) {
    if (!document_ || size.isEmpty()) return nullptr;
    // Joins serial and page into one number: serial 3 and page 12 give 3000012. The numbers stay
    // distinct while a document has fewer than a million pages.
    const std::uint64_t identity = documentSerial_ * 1'000'000ULL + static_cast<std::uint64_t>(page);
    std::string key = PagedViewRules::bitmapKey(identity, size.width(), size.height(), scale);
    if (const QImage* cached = bitmaps_.find(key)) return cached;
    const QSize pixels(static_cast<int>(size.width() * scale), static_cast<int>(size.height() * scale));
    // The same bitmap is already being rendered, or would have no pixels, so nothing is queued.
    if (pixels.isEmpty() || key == rendering_) return nullptr;
    const auto queued = std::find_if(renderQueue_.begin(), renderQueue_.end(),
                                     [&](const RenderJob& job) { return job.key == key; });
    if (queued != renderQueue_.end()) {
        // A page rendered ahead keeps its place in the queue. A visible page is taken out and put
        // back at the front, so that a bitmap first wanted ahead does not wait behind others once
        // its page is shown.
        if (ahead || queued == renderQueue_.begin()) return nullptr;
        renderQueue_.erase(queued);
    }
    // The pages shown first, the pages ahead after them.
    if (ahead) {
        renderQueue_.push_back({page, pixels, std::move(key)});
    } else {
        renderQueue_.push_front({page, pixels, std::move(key)});
    }
    startRender();
    return nullptr;
}

// Renders one job at a time. rendering_ holds the key of the job under way and blocks further
// starts until the result arrives on the window's thread, which clears it and calls this again for
// the next job.
void FittingPdfView::startRender() {
    if (!rendering_.empty() || renderQueue_.empty() || !document_) return;
    RenderJob job = std::move(renderQueue_.front());
    renderQueue_.pop_front();
    rendering_ = job.key;
    // The view may be destroyed while the worker is busy. The worker only carries this pointer
    // along; it is tested and used back on the window's thread.
    QPointer<FittingPdfView> self(this);
    const std::uint64_t serial = documentSerial_;
    // Counted up before the job is handed over, so the count covers the time it waits for a thread
    // as well as the rendering.
    ++*document_->drawing;
    // The job holds its own share of the document, so setDocument() can replace document_ in the
    // middle of a render.
    QThreadPool::globalInstance()->start([self, serial, job = std::move(job), document = document_]() mutable {
        // In the form the window draws without converting it.
        QImage image = document->pdf->render(job.page, job.pixels).convertToFormat(QImage::Format_ARGB32_Premultiplied);
        --*document->drawing;
        // Gives up the worker's share as soon as rendering is done, instead of holding it until
        // the job object is destroyed.
        document.reset();
        QCoreApplication* app = QCoreApplication::instance();
        if (!app || QCoreApplication::closingDown()) return;
        // Posted to the application, which outlives the view, so that the cache and the queue are
        // touched by the window's thread alone.
        QMetaObject::invokeMethod(
            app,
            [self, serial, job = std::move(job), image = std::move(image)]() mutable {
                if (!self) return;
                self->rendering_.clear();
                // An image of an earlier document or a failed render is dropped, but the queue
                // still moves on below.
                if (serial == self->documentSerial_ && !image.isNull()) {
                    // The size has to be read before the image is moved into the cache.
                    const auto bytes = static_cast<std::size_t>(image.sizeInBytes());
                    self->bitmaps_.insert(job.key, std::move(image), bytes);
                    self->viewport()->update();
                }
                self->startRender();
            },
            Qt::QueuedConnection);
    });
}

// Draws each page from the bottom up: white paper, bitmap, highlights, outline. A page without any
// bitmap yet is shown as blank paper, not left out.
void FittingPdfView::paintEvent(QPaintEvent*) {
    QPainter painter(viewport());
    const ThemeColors colours = Theme::colors(Theme::isDark(palette()));
    painter.fillRect(viewport()->rect(), colours.surface);
    if (!document_) return;
    const double dpr = viewport()->devicePixelRatioF();
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    bool drawn = true;
    for (const Placed& placed : placedPages()) {
        painter.fillRect(placed.rect, Qt::white);
        const QImage* image = bitmap(placed.page, placed.rect.size(), dpr, false);
        if (!image) {
            // Until it is rendered at this size, the page's bitmap of another size stands in for it.
            drawn = false;
            const std::uint64_t identity = documentSerial_ * 1'000'000ULL + static_cast<std::uint64_t>(placed.page);
            // The closing bar ends the number: without it 1000001 (serial 1, page 1) would also be
            // the beginning of 10000012 (serial 10, page 12).
            image = bitmaps_.findAny(std::to_string(identity) + "|");
        }
        if (image) {
            const QSize pixels = (placed.rect.size() * dpr).toSize();
            if (image->size() == pixels) {
                // Its own size: copied as it is, on whole pixels, not resampled.
                QImage exact = *image;
                exact.setDevicePixelRatio(dpr);
                painter.drawImage(placed.rect.topLeft().toPoint(), exact);
            } else {
                painter.drawImage(placed.rect, *image);
            }
        }
        if (highlighted_) {
            painter.save();
            // Multiplying tints the white paper but leaves black letters black, so the text stays
            // readable under the highlight. The saved state is restored before the outline is
            // drawn.
            painter.setCompositionMode(QPainter::CompositionMode_Multiply);
            for (std::size_t i = 0; i < matches_.size(); ++i) {
                if (matches_[i].page != placed.page) continue;
                const QColor colour = i == matchIndex_ ? currentMatchColour() : otherMatchColour();
                for (const QRectF& box : matches_[i].boxes) {
                    // Boxes are measured in points from the page's top left corner. With the page
                    // at (20, 10) and a scale of 1.5, a box at (100, 50) lands at (170, 85), and
                    // is then widened by a pixel on each side.
                    const QRectF onScreen(placed.rect.topLeft() + box.topLeft() * scale_, box.size() * scale_);
                    painter.fillRect(onScreen.adjusted(-1, -1, 1, 1), colour);
                }
            }
            painter.restore();
        }
        painter.setPen(QPen(QColor(0, 0, 0, 64), 1));
        painter.drawRect(placed.rect.adjusted(0.5, 0.5, -0.5, -0.5));
    }
    spreadDrawn_ = drawn;
}

void FittingPdfView::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    layoutButtons();
    const double width = event->size().width();
    // At a chosen zoom the rule decides from the old and new width whether to fit again. An
    // automatic fit is redone on every resize, since the height counts there too.
    if (!PagedViewRules::refitsOnResize(lastFitWidth_, width, autoScales()) && !autoScales()) {
        lastFitWidth_ = width;
        return;
    }
    lastFitWidth_ = width;
    // Never inside the frame change itself: on the next turn of the event loop.
    QTimer::singleShot(0, this, [this] { applyFit(); });
}

// Pages are placed from the scroll bars' values at each paint, so a repaint is enough. The buttons
// and the match bar stay where they are.
void FittingPdfView::scrollContentsBy(int, int) { viewport()->update(); }

void FittingPdfView::wheelEvent(QWheelEvent* event) {
    // A fitted spread never scrolls; a zoomed-in one pans.
    if (overflows()) {
        QAbstractScrollArea::wheelEvent(event);
    } else {
        // Accepted although nothing moves, so that the event does not travel on and scroll a
        // widget around this one.
        event->accept();
    }
}

// The key filter sits on the whole application, so it is held only while the view is shown;
// hideEvent() takes it off again.
void FittingPdfView::showEvent(QShowEvent* event) {
    QAbstractScrollArea::showEvent(event);
    installKeyFilter();
    refreshPagingButtons();
    applyChromeColours();
}

void FittingPdfView::hideEvent(QHideEvent* event) {
    QAbstractScrollArea::hideEvent(event);
    removeKeyFilter();
    if (popup_) popup_->hide();
}

void FittingPdfView::changeEvent(QEvent* event) {
    QAbstractScrollArea::changeEvent(event);
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange) applyChromeColours();
}

void FittingPdfView::enterEvent(QEnterEvent* event) {
    pointerInside_ = true;
    QAbstractScrollArea::enterEvent(event);
}

void FittingPdfView::leaveEvent(QEvent* event) {
    pointerInside_ = false;
    QAbstractScrollArea::leaveEvent(event);
}

void FittingPdfView::installKeyFilter() {
    // Qt runs the filter installed last first, so taking it off and putting it on again moves this
    // view ahead of filters installed earlier.
    if (filterInstalled_) removeKeyFilter();
    qApp->installEventFilter(this);
    filterInstalled_ = true;
}

void FittingPdfView::removeKeyFilter() {
    if (!filterInstalled_) return;
    qApp->removeEventFilter(this);
    filterInstalled_ = false;
}

// Being installed on the application, this sees the key presses of every widget. Returning true
// ends the key here, so the focused widget does not get it.
bool FittingPdfView::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::KeyPress && watched->isWidgetType()) {
        // Each key press once: as it reaches the widget that has the focus (or its window).
        auto* widget = static_cast<QWidget*>(watched);
        QWidget* focus = QApplication::focusWidget();
        if (widget == (focus ? focus : widget->window()) && handleKey(static_cast<QKeyEvent*>(event))) return true;
    }
    return QAbstractScrollArea::eventFilter(watched, event);
}

// Match stepping is tested first and needs only matches and the right window, so Ctrl+G works even
// while a text field has the keyboard. The paging keys need more: a visible document, the pointer
// or the focus inside the view, the focus in no other window and not in an editor. Returning false
// leaves the key to the focused widget.
bool FittingPdfView::handleKey(QKeyEvent* event) {
    const Qt::KeyboardModifiers modifiers = event->modifiers();
    QWidget* focus = QApplication::focusWidget();
    QWidget* eventWindow = focus ? focus->window() : QApplication::activeWindow();
    // Ctrl+G and Shift+Ctrl+G step through the matches of the window's view.
    if (!matches_.empty() && event->key() == Qt::Key_G && (modifiers & Qt::ControlModifier) &&
        !(modifiers & Qt::AltModifier) && eventWindow == window()) {
        stepMatch(modifiers & Qt::ShiftModifier ? -1 : 1);
        return true;
    }
    if (!document_ || !isVisible()) return false;
    const bool focusInside = focus && (focus == this || isAncestorOf(focus));
    if (!pointerInside_ && !focusInside) return false;
    if (focus && focus->window() != window()) return false;
    if (isEditing(focus)) return false;
    // Page Up, Page Down, Home and End work in every mode. Left, Right and Space are given up
    // under pageKeysOnly, and Up and Down work only under all.
    const bool arrowsAndSpace = pageKeys_ != PageKeys::pageKeysOnly;
    const bool verticalArrows = pageKeys_ == PageKeys::all;
    switch (event->key()) {
    case Qt::Key_PageUp: turnPage(false); return true;
    case Qt::Key_PageDown: turnPage(true); return true;
    case Qt::Key_Left:
    case Qt::Key_Right:
        if (!arrowsAndSpace) return false;
        turnPage(event->key() == Qt::Key_Right);
        return true;
    case Qt::Key_Up:
    case Qt::Key_Down:
        if (!verticalArrows) return false;
        turnPage(event->key() == Qt::Key_Down);
        return true;
    case Qt::Key_Space:
        if (!arrowsAndSpace) return false;
        turnPage(true);
        return true;
    case Qt::Key_Home: goToPage(0); return true;
    case Qt::Key_End: goToPage(pageCount() - 1); return true;
    default: return false;
    }
}

bool FittingPdfView::canGoToPreviousPage() const { return document_ && current_ > 0; }

// With 6 pages side by side, current_ at 2 gives 4 < 6 and there is a next spread; at 4 it gives 6
// < 6 and there is none.
bool FittingPdfView::canGoToNextPage() const {
    return document_ && current_ + visiblePageCount() < pageCount();
}

void FittingPdfView::turnPage(bool forward) {
    if (!document_) {
        refreshPagingButtons();
        return;
    }
    if (forward ? !canGoToNextPage() : !canGoToPreviousPage()) {
        refreshPagingButtons();
        return;
    }
    // Going back steps by the spread's full width, not by the pages visible now. With 5 pages side
    // by side the last spread shows page index 4 alone, and one step back must reach 2, not 3.
    goToPage(forward ? current_ + visiblePageCount() : current_ - (twoUp_ ? 2 : 1));
}

// Accepts any page number: it is clamped to the document and then moved to the start of its
// spread. If that spread is already shown nothing happens, so the scroll position stays and no
// signal is sent.
void FittingPdfView::goToPage(int page) {
    if (pageCount() <= 0) return;
    page = std::clamp(page, 0, pageCount() - 1);
    const int start = PagedViewRules::spreadStart(page, twoUp_);
    if (start == current_) return;
    current_ = start;
    spreadDrawn_ = false;
    // The pages asked for the spread left behind are no longer wanted first.
    renderQueue_.clear();
    // The spread's pages in their spread's own fit; a zoomed-in spread starts at its top.
    if (autoScales()) applyFit();
    // At a chosen zoom applyFit() is skipped, yet the new spread may differ in size, so the ranges
    // are set here before scrolling to the top.
    updateScrollBars();
    verticalScrollBar()->setValue(0);
    refreshPagingButtons();
    viewport()->update();
    emit pageChanged(current_);
}

// Call this after the page, the pairing or the document changes. The tint comes after setEnabled()
// because it depends on it, and the call also starts the timer for rendering the neighbours.
void FittingPdfView::refreshPagingButtons() {
    const bool paged = pageCount() > 0;
    prevButton_->setVisible(paged);
    nextButton_->setVisible(paged);
    if (!paged) return;
    prevButton_->raise();
    nextButton_->raise();
    prevButton_->setEnabled(canGoToPreviousPage());
    nextButton_->setEnabled(canGoToNextPage());
    tintButtons();
    layoutButtons();
    schedulePrerender();
}

void FittingPdfView::layoutButtons() {
    const QSize view = viewport()->size();
    const int y = (view.height() - kButtonSide) / 2;
    prevButton_->move(kButtonInset, y);
    nextButton_->move(view.width() - kButtonSide - kButtonInset, y);
    layoutMatchBar();
}

void FittingPdfView::layoutMatchBar() {
    // isHidden() tells whether the bar itself was hidden. isVisible() would also be false while
    // the view is not yet shown, and the bar would then miss being placed.
    if (matchBar_->isHidden()) return;
    matchBar_->adjustSize();
    const QSize size = matchBar_->sizeHint();
    matchBar_->setGeometry(viewport()->width() - size.width() - kBarInset, kBarInset, size.width(), size.height());
    matchBar_->raise();
}

// Starting a running timer begins its interval anew, so a run of page turns ends in a single round
// of rendering ahead.
void FittingPdfView::schedulePrerender() { prerender_->start(); }

// Has three outcomes: with matches the bar appears and the view jumps to the first one; with none
// but a note, the bar shows the note's text without buttons; with neither, the bar is hidden. Any
// earlier matches, position and open list are given up in each case.
void FittingPdfView::setMatches(std::vector<PdfMatch> matches, std::optional<std::string> passageLabel,
                                std::optional<EmptyMatchNote> note) {
    passageLabel_ = std::move(passageLabel);
    matches_ = std::move(matches);
    matchIndex_ = 0;
    if (popup_) popup_->hide();
    applyChromeColours();
    // With a passage label the matches are presented as one passage, so stepping and the list are
    // not offered.
    const bool stepping = !matches_.empty() && !passageLabel_;
    matchPrev_->setVisible(stepping);
    matchNext_->setVisible(stepping);
    matchList_->setVisible(stepping);
    if (!matches_.empty()) {
        matchBar_->show();
        // Clears the tip that an earlier note may have left on the bar.
        matchBar_->setToolTip({});
        highlighted_ = true;
        updateMatchAppearance(true);
        return;
    }
    if (!note) {
        matchBar_->hide();
        return;
    }
    clearHighlights();
    matchLabel_->setText(QString::fromStdString(note->text));
    matchBar_->setToolTip(QString::fromStdString(note->tip));
    matchBar_->setAccessibleDescription(QString::fromStdString(note->tip));
    matchBar_->show();
    layoutMatchBar();
}

// Adds to the end, so matchIndex_ still points at the same match and the reader is not moved. With
// nothing to add to, or while a passage is shown, it starts over like a new search and jumps to
// the first match.
void FittingPdfView::appendMatches(std::vector<PdfMatch> more) {
    if (matches_.empty() || passageLabel_) {
        setMatches(std::move(more), std::nullopt, std::nullopt);
        return;
    }
    for (PdfMatch& match : more) matches_.push_back(std::move(match));
    matchesGrew();
}

void FittingPdfView::replaceMatches(std::vector<PdfMatch> all) {
    if (matches_.empty() || passageLabel_ || all.empty()) {
        setMatches(std::move(all), std::nullopt, std::nullopt);
        return;
    }
    matches_ = std::move(all);
    // The position is kept by number, not by content: at index 7 a new list of 5 leads to index 4.
    // The list is not empty here, so the subtraction cannot wrap around.
    matchIndex_ = std::min(matchIndex_, matches_.size() - 1);
    matchesGrew();
}

// Updates the count and the highlights without scrolling, unlike updateMatchAppearance(true), so
// matches that arrive late do not pull the reader away.
void FittingPdfView::matchesGrew() {
    // An open list shows the matches it was opened on; the count follows at once.
    if (popup_) popup_->hide();
    matchLabel_->setText(QString::fromStdString(PdfMatchRules::countText(matchIndex_, matches_.size(), passageLabel_)));
    layoutMatchBar();
    viewport()->update();
}

// Only the drawing is switched off; the matches and the position in them stay.
void FittingPdfView::clearHighlights() {
    highlighted_ = false;
    viewport()->update();
}

// Brings the label, the open list and the pages into line with matchIndex_. With jump the view
// also goes to the match.
void FittingPdfView::updateMatchAppearance(bool jump) {
    matchLabel_->setText(QString::fromStdString(PdfMatchRules::countText(matchIndex_, matches_.size(), passageLabel_)));
    layoutMatchBar();
    refreshMatchList();
    if (jump && matchIndex_ < matches_.size()) showMatch(matchIndex_);
    viewport()->update();
}

void FittingPdfView::showMatch(std::size_t index) {
    const PdfMatch& match = matches_[index];
    // A negative page means that the match has no place in the document, so the view stays where
    // it is.
    if (match.page < 0) return;
    // Must come first: the rectangles and scroll ranges used below belong to the spread on show.
    goToPage(match.page);
    if (!overflows() || match.boxes.isEmpty()) return;
    // A zoomed-in spread scrolls the match into the middle of the view.
    for (const Placed& placed : placedPages()) {
        if (placed.page != match.page) continue;
        const QRectF box(placed.rect.topLeft() + match.boxes.front().topLeft() * scale_,
                         match.boxes.front().size() * scale_);
        const QPointF centre = box.center();
        horizontalScrollBar()->setValue(horizontalScrollBar()->value() +
                                        static_cast<int>(centre.x() - viewport()->width() / 2.0));
        // Moves by the distance between the match and the middle: in a view 600 high, a match
        // centred at 500 scrolls down by 200. The scroll bar clamps the value near the ends.
        verticalScrollBar()->setValue(verticalScrollBar()->value() +
                                      static_cast<int>(centre.y() - viewport()->height() / 2.0));
    }
}

void FittingPdfView::stepMatch(int delta) {
    if (matches_.empty()) return;
    matchIndex_ = PdfMatchRules::stepMatch(matchIndex_, delta, matches_.size());
    updateMatchAppearance(true);
}

void FittingPdfView::stepPage(int delta) {
    if (!document_ || matches_.empty()) return;
    std::vector<int> pages;
    pages.reserve(matches_.size());
    // One entry is kept per match, negative pages as 0, so that an index into this list is also an
    // index into matches_.
    for (const PdfMatch& match : matches_) pages.push_back(std::max(match.page, 0));
    matchIndex_ = PdfMatchRules::stepPage(pages, matchIndex_, delta);
    updateMatchAppearance(true);
}

void FittingPdfView::chooseMatch(std::size_t index) {
    // The index comes from a row made earlier, so it is checked against the matches held now.
    if (index >= matches_.size()) return;
    matchIndex_ = index;
    updateMatchAppearance(true);
}

bool FittingPdfView::matchListShown() const { return popup_ && popup_->isVisible(); }

// Closes an open list, otherwise builds a new one; a closed list is not used again, since the
// matches and colours may have changed. Only the first rows are made here, through
// refreshMatchList(), and the rest follow as the reader scrolls.
void FittingPdfView::toggleMatchList() {
    if (matchListShown()) {
        popup_->hide();
        return;
    }
    if (!document_ || matches_.empty()) return;
    if (popup_) popup_->deleteLater();
    popup_ = new QFrame(this, Qt::Popup);
    popup_->setObjectName("matchListPopup");
    popup_->setAccessibleName("All matches");
    popup_->setFrameShape(QFrame::StyledPanel);
    const bool dark = Theme::isDark(palette());
    const ThemeColors colours = Theme::colors(dark);
    QPalette canvas = palette();
    canvas.setColor(QPalette::Window, colours.canvas);
    popup_->setPalette(canvas);
    popup_->setAutoFillBackground(true);
    auto* outer = new QVBoxLayout(popup_);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea(popup_);
    scroll->setObjectName("matchListScroll");
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* content = new QWidget(scroll);
    content->setPalette(canvas);
    content->setAutoFillBackground(true);
    popupRows_ = new QVBoxLayout(content);
    popupRows_->setContentsMargins(12, 12, 12, 12);
    popupRows_->setSpacing(14);
    // One slot per match, null until its row is made. Matches without a page keep a null slot, so
    // readers of this list must test for it.
    popupRowWidgets_.assign(matches_.size(), nullptr);

    popupHeading_ = Theme::honey();
    if (settings_) {
        const std::string id(readSetting(*settings_, Settings::sidebarIconColor));
        if (id != "automatic")
            popupHeading_ = sidebarColor(
                SidebarIconColor::resolve(id, std::string(readSetting(*settings_, Settings::sidebarIconColorCustom))),
                palette());
    }
    popupCardColour_ = colours.surface;
    popupContent_ = content;
    popupBuilt_ = 0;
    // Matches with negative pages are skipped, so -2 equals no page that is compared with it and
    // the first row opens a group.
    popupLastPage_ = -2;
    popupCard_ = nullptr;
    popupRowInGroup_ = 0;
    popupRows_->addStretch(1);
    scroll->setWidget(content);
    outer->addWidget(scroll);
    // Its height counts every group; the rows themselves are made as they come into view.
    std::size_t groups = 0;
    int lastPage = -2;
    // Counts groups the way buildMatchRows() forms them, by runs of the same page: pages 3, 3, 5,
    // 3 make three groups, not two.
    for (const PdfMatch& match : matches_) {
        if (match.page < 0 || match.page == lastPage) continue;
        ++groups;
        lastPage = match.page;
    }
    // Makes more rows once the reader is within one view's height of the end: with a maximum of
    // 1000 and a view 300 high, from 700 on. The popup is the context, so the connection ends with
    // it.
    connect(scroll->verticalScrollBar(), &QScrollBar::valueChanged, popup_, [this, scroll](int value) {
        if (value >= scroll->verticalScrollBar()->maximum() - scroll->viewport()->height())
            buildMatchRows(popupBuilt_ + kMatchRowBatch);
    });
    popup_->resize(PdfMatchRules::kListWidth, PdfMatchRules::listHeight(matches_.size(), groups));
    // Below the bar, its right edge under the bar's, kept on the screen.
    const QPoint anchor = matchBar_->mapToGlobal(QPoint(matchBar_->width(), matchBar_->height() + 4));
    popup_->move(anchor.x() - popup_->width(), anchor.y());
    refreshMatchList();
    popup_->show();
}

// Makes rows until upTo matches in all are dealt with, and does nothing if that many already are.
// The last page, the open card and the row count are members, so a group cut off by one batch goes
// on in the next.
void FittingPdfView::buildMatchRows(std::size_t upTo) {
    upTo = std::min(upTo, matches_.size());
    for (; popupBuilt_ < upTo; ++popupBuilt_) {
        const std::size_t i = popupBuilt_;
        const PdfMatch& match = matches_[i];
        if (match.page < 0) continue;
        if (match.page != popupLastPage_) {
            // Matches of one page that are not next to each other form separate groups.
            popupLastPage_ = match.page;
            popupRowInGroup_ = 0;
            auto* group = new QWidget(popupContent_);
            auto* groupLayout = new QVBoxLayout(group);
            groupLayout->setContentsMargins(0, 0, 0, 0);
            groupLayout->setSpacing(5);
            auto* title =
                new QLabel(QString::fromStdString(PdfMatchRules::pageHeading(match.page, match.pageLabel)), group);
            QFont titleFont = title->font();
            titleFont.setPointSizeF(8.5);
            titleFont.setWeight(QFont::DemiBold);
            title->setFont(titleFont);
            QPalette titlePalette = title->palette();
            titlePalette.setColor(QPalette::WindowText, popupHeading_);
            title->setPalette(titlePalette);
            groupLayout->addWidget(title);
            auto* cardWidget = new QFrame(group);
            cardWidget->setObjectName("matchCard");
            cardWidget->setStyleSheet(
                QString("QFrame#matchCard { background: %1; border-radius: 7px; }").arg(popupCardColour_.name()));
            popupCard_ = new QVBoxLayout(cardWidget);
            popupCard_->setContentsMargins(0, 0, 0, 0);
            popupCard_->setSpacing(0);
            groupLayout->addWidget(cardWidget);
            // Above the closing stretch.
            popupRows_->insertWidget(popupRows_->count() - 1, group);
            // A child added to a widget already on the screen must be shown explicitly. Before
            // that, the popup's own show() brings it up.
            if (popup_->isVisible()) group->show();
        }
        auto* row = new MatchRow(match.context, popupCard_->parentWidget());
        // Striping begins afresh in each group. It is stored on the row because refreshMatchList()
        // needs it again whenever the current match moves on.
        row->setProperty("oddRow", popupRowInGroup_ % 2 == 1);
        ++popupRowInGroup_;
        connect(row, &QToolButton::clicked, this, [this, i] { chooseMatch(i); });
        popupCard_->addWidget(row);
        if (popup_->isVisible()) row->show();
        popupRowWidgets_[i] = row;
    }
}

void FittingPdfView::refreshMatchList() {
    // A different size means that the list was built for other matches, so its rows must not be
    // paired with these.
    if (!popup_ || popupRowWidgets_.size() != matches_.size()) return;
    // The current match's row and a batch after it are made.
    buildMatchRows(std::max(popupBuilt_, matchIndex_ + kMatchRowBatch));
    QColor current = Theme::honey();
    current.setAlphaF(0.28);
    QColor odd = palette().color(QPalette::WindowText);
    odd.setAlphaF(0.035);
    for (std::size_t i = 0; i < popupRowWidgets_.size(); ++i) {
        // Only buildMatchRows() fills these slots, and with nothing but MatchRow, so the static
        // cast holds. qobject_cast is no option, as the class does not declare Q_OBJECT.
        auto* row = static_cast<MatchRow*>(popupRowWidgets_[i]);
        if (!row) continue;
        row->setBackground(i == matchIndex_ ? current : row->property("oddRow").toBool() ? odd : QColor(Qt::transparent));
    }
    if (auto* scroll = popup_->findChild<QScrollArea*>("matchListScroll")) {
        if (matchIndex_ < popupRowWidgets_.size() && popupRowWidgets_[matchIndex_]) {
            QWidget* row = popupRowWidgets_[matchIndex_];
            // Rows made just now have no position yet; this lays the content out so that mapTo()
            // below gives the real place.
            scroll->widget()->adjustSize();
            const QPoint at = row->mapTo(scroll->widget(), QPoint(0, row->height() / 2));
            // Puts the row's middle at the middle of the view: a row centred at 900 in a view 400
            // high scrolls to 700.
            scroll->verticalScrollBar()->setValue(at.y() - scroll->viewport()->height() / 2);
        }
    }
}

}  // namespace orvane
