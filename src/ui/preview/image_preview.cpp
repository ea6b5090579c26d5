/*
 * Shows a picture that can be zoomed and scrolled, and lets its words be selected and its machine
 * codes used. The loader reads the file in the background and showImage passes the result to
 * LiveTextPicture, which shows it at once and queues a reading for words and codes on a
 * single-thread pool. The finished reading returns to the interface thread through install, whose
 * analysed signal makes ImagePreview build its chips. A shared cancel flag stops readings no
 * longer wanted, and a generation number rejects those that finish too late. Word positions are in
 * the pixels of the analysed copy and are converted whenever they meet the widget's.
 */
#include "ui/preview/image_preview.h"

#include "library/image_rules.h"
#include "ui/files/placeholder_card.h"
#include "ui/preview/preview_image.h"
#include "ui/preview/preview_loader.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QDesktopServices>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMenu>
#include <QPainter>
#include <QPointer>
#include <QProgressBar>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedLayout>
#include <QThreadPool>
#include <QTimer>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>

namespace orvane {

namespace {

// One picture is read at a time: a person looks at one, and the recogniser
// holds its language models (tens of megabytes) per thread. The thread and
// its models go once it has been idle this long.
constexpr int kAnalysisIdleMillis = 60'000;
// Out of 255, so the words stay readable through the highlight.
constexpr int kSelectionAlpha = 110;
constexpr int kChipMargin = 10;
constexpr int kBusyWidth = 120;
// The chips float over the picture: a rounded button in the window's own colours.
constexpr const char* kChipStyle =
    "QToolButton { background: palette(window); color: palette(window-text); border: 1px solid palette(mid);"
    " border-radius: 11px; padding: 3px 10px; }"
    "QToolButton:hover { background: palette(button); }"
    "QToolButton:pressed { background: palette(midlight); }";

// The pool belongs to the application object and is destroyed with it; the QPointer then turns
// null, so a later call makes a new pool instead of using a dead one.
QThreadPool& analysisPool() {
    static QPointer<QThreadPool> pool;
    if (!pool) {
        pool = new QThreadPool(QCoreApplication::instance());
        pool->setMaxThreadCount(1);
        pool->setExpiryTimeout(kAnalysisIdleMillis);
    }
    return *pool;
}

// Reads the picture for words and codes; null when cancelled meanwhile.
std::shared_ptr<LiveTextResult> analyse(const QImage& image, const std::atomic<bool>& cancelled) {
    // One recogniser for each pool thread, kept from picture to picture and freed when the thread
    // expires. It is made after the first cancel check, so a reading cancelled while still queued
    // loads no models.
    thread_local std::unique_ptr<Ocr> ocr;
    if (cancelled) return nullptr;
    if (!ocr) ocr = std::make_unique<Ocr>();
    QImage copy = image;
    // Only ever shrinks; a smaller picture is read at its own size.
    if (std::max(copy.width(), copy.height()) > ImagePreviewRules::kAnalysisLongSide) {
        copy = copy.scaled(ImagePreviewRules::kAnalysisLongSide, ImagePreviewRules::kAnalysisLongSide,
                           Qt::KeepAspectRatio, Qt::SmoothTransformation);
    }
    // Three bytes a pixel, as the view below declares. Rows are padded to a multiple of 4 bytes,
    // which is why the row length is passed too: 101 pixels take 303 bytes in a row of 304.
    copy = copy.convertToFormat(QImage::Format_RGB888);
    auto result = std::make_shared<LiveTextResult>();
    // The size after shrinking, since the positions of the words refer to this copy and not to the
    // picture shown.
    result->width = copy.width();
    result->height = copy.height();
    // Borrows the pixels of copy, which must stay alive and unchanged until both readers are done.
    const OcrImage view{copy.constBits(), copy.width(), copy.height(), 3, static_cast<int>(copy.bytesPerLine())};
    result->codes = MachineCodes::read(view);
    if (cancelled) return nullptr;
    // The recogniser is given the flag to ask about, so a long reading can stop partway; whatever
    // it returns after a cancel is dropped below.
    result->words = ocr->words(view, [&cancelled] { return cancelled.load(); });
    if (cancelled) return nullptr;
    return result;
}

}  // namespace

// ---- The picture with its words ----

LiveTextPicture::LiveTextPicture(QWidget* parent) : QWidget(parent) {
    setObjectName("livePicture");
    // A click gives the picture the keyboard, so that Copy and Select All reach keyPressEvent.
    setFocusPolicy(Qt::ClickFocus);
    // Moves are wanted with no button down as well, for the cursor to change over a word.
    setMouseTracking(true);
    setAttribute(Qt::WA_OpaquePaintEvent, false);
}

// Does not wait for a running reading: the task owns its image and its share of the flag, and
// finds the widget gone through its QPointer.
LiveTextPicture::~LiveTextPicture() { cancelAnalysis(); }

// Raises the flag shared with the task, then lets go of this side's share; the task keeps its own,
// so the flag outlives the widget if need be. Does nothing harmful when no reading runs.
void LiveTextPicture::cancelAnalysis() {
    if (cancelled_) *cancelled_ = true;
    cancelled_.reset();
    analysing_ = false;
}

void LiveTextPicture::setImage(const QImage& image) {
    // The same pixels set again keep their words and selection and are not read twice. A null
    // image always goes on, and clears the picture.
    if (!image.isNull() && image.cacheKey() == imageKey_) return;
    // The result shown belongs to the picture before: it goes first, and a
    // reading still running for that picture is told to stop.
    cancelAnalysis();
    image_ = image;
    imageKey_ = image.isNull() ? 0 : image.cacheKey();
    // The selection goes with the words, because anchor_ and focus_ are indexes into them.
    result_ = {};
    anchor_.reset();
    focus_.reset();
    setAccessibleDescription({});
    // Raised for a null image too. The flag alone is not enough: a reading may have finished
    // already, with its result waiting in the event queue, and then only the number tells it is
    // out of date.
    ++generation_;
    update();
    if (image.isNull()) return;

    analysing_ = true;
    cancelled_ = std::make_shared<std::atomic<bool>>(false);
    const std::uint64_t generation = generation_;
    QPointer<LiveTextPicture> self(this);
    analysisPool().start([image, generation, cancelled = cancelled_, self] {
        auto result = analyse(image, *cancelled);
        // Null comes only after cancelAnalysis, which has already cleared analysing_, so there is
        // nothing to report.
        if (!result) return;
        // Posted to the application object, which does not depend on this widget. The QPointer is
        // tested inside the posted call, on the thread where widgets are destroyed, so the widget
        // cannot vanish between the test and its use.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, generation, result] {
                if (self) self->install(generation, result);
            },
            Qt::QueuedConnection);
    });
}

void LiveTextPicture::install(std::uint64_t generation, std::shared_ptr<LiveTextResult> result) {
    if (generation != generation_) return;  // read for a picture no longer shown
    analysing_ = false;
    cancelled_.reset();
    result_ = std::move(*result);
    // The test also keeps size() - 1 from wrapping round when there are no words. The whole text
    // becomes the description read out by a screen reader.
    if (!result_.words.empty()) {
        setAccessibleDescription(QString::fromStdString(LiveText::selectedText(result_.words, 0, result_.words.size() - 1)));
    }
    update();
    emit analysed();
}

QString LiveTextPicture::selectedText() const {
    if (!anchor_ || !focus_) return {};
    return QString::fromStdString(LiveText::selectedText(result_.words, *anchor_, *focus_));
}

// Indexes past the end are pulled back to the last word: with 10 words, 3 and 99 select 3 to 9.
// Without words nothing is selected, as there is no last word to fall back on.
void LiveTextPicture::selectWords(std::size_t first, std::size_t last) {
    if (result_.words.empty()) return;
    anchor_ = std::min(first, result_.words.size() - 1);
    focus_ = std::min(last, result_.words.size() - 1);
    update();
}

void LiveTextPicture::selectAll() {
    if (!result_.words.empty()) selectWords(0, result_.words.size() - 1);
}

// With nothing selected the clipboard keeps what it holds.
void LiveTextPicture::copy() {
    const QString text = selectedText();
    if (!text.isEmpty()) QApplication::clipboard()->setText(text);
}

// From widget points to the analysed copy: if that is 1000 wide and shown 500 wide, x = 120
// becomes 240.
QPointF LiveTextPicture::toAnalysed(const QPointF& point) const {
    if (width() <= 0 || height() <= 0) return {};
    return QPointF(point.x() * result_.width / width(), point.y() * result_.height / height());
}

// The way back from toAnalysed: in the same example a word at 240, 80 wide, is drawn at 120, 40
// wide.
QRectF LiveTextPicture::wordRect(const OcrWord& word) const {
    if (result_.width <= 0 || result_.height <= 0) return {};
    const double sx = static_cast<double>(width()) / result_.width;
    const double sy = static_cast<double>(height()) / result_.height;
    return QRectF(word.x * sx, word.y * sy, word.width * sx, word.height * sy);
}

void LiveTextPicture::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    // The image is stretched to the widget, so zooming is no more than a resize of the widget by
    // layoutPicture.
    if (!image_.isNull()) painter.drawImage(rect(), image_);
    if (!anchor_ || !focus_) return;
    QColor highlight = palette().color(QPalette::Highlight);
    highlight.setAlpha(kSelectionAlpha);
    // A drag backwards leaves the focus before the anchor: anchor 7 and focus 3 paint words 3 to
    // 7.
    const auto [first, last] = std::minmax(*anchor_, *focus_);
    for (std::size_t i = first; i <= last && i < result_.words.size(); ++i) {
        painter.fillRect(wordRect(result_.words[i]).adjusted(-1, -1, 1, 1), highlight);
    }
}

void LiveTextPicture::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
    const QPointF at = toAnalysed(event->position());
    const auto word = LiveText::wordContaining(result_.words, at.x(), at.y());
    // A press beside the words resets both ends, which clears the selection and keeps a drag begun
    // there from selecting.
    anchor_ = word;
    focus_ = word;
    update();
}

void LiveTextPicture::mouseMoveEvent(QMouseEvent* event) {
    const QPointF at = toAnalysed(event->position());
    if ((event->buttons() & Qt::LeftButton) && anchor_) {
        // The nearest word, not the one under the pointer, so the selection holds while the drag
        // crosses gaps between words.
        focus_ = LiveText::nearestWord(result_.words, at.x(), at.y());
        update();
        return;
    }
    setCursor(LiveText::wordContaining(result_.words, at.x(), at.y()) ? Qt::IBeamCursor : Qt::ArrowCursor);
}

void LiveTextPicture::mouseReleaseEvent(QMouseEvent* event) {
    // A selection made with the pointer is there for the middle button to paste, as on any X desktop.
    if (event->button() == Qt::LeftButton && QApplication::clipboard()->supportsSelection() && !selectedText().isEmpty())
        QApplication::clipboard()->setText(selectedText(), QClipboard::Selection);
    QWidget::mouseReleaseEvent(event);
}

void LiveTextPicture::mouseDoubleClickEvent(QMouseEvent* event) {
    const QPointF at = toAnalysed(event->position());
    // Takes the single word under the pointer; the release that follows offers it to the middle
    // button.
    if (const auto word = LiveText::wordContaining(result_.words, at.x(), at.y())) selectWords(*word, *word);
}

void LiveTextPicture::keyPressEvent(QKeyEvent* event) {
    // Taken even with nothing selected, whereas Select All goes on to the base class when the
    // picture has no words.
    if (event->matches(QKeySequence::Copy)) return copy();
    if (event->matches(QKeySequence::SelectAll) && !result_.words.empty()) return selectAll();
    QWidget::keyPressEvent(event);
}

void LiveTextPicture::contextMenuEvent(QContextMenuEvent* event) {
    QMenu menu(this);
    QAction* copyText = menu.addAction("Copy Text", this, &LiveTextPicture::copy);
    copyText->setEnabled(!selectedText().isEmpty());
    QAction* all = menu.addAction("Select All Text", this, &LiveTextPicture::selectAll);
    all->setEnabled(!result_.words.empty());
    menu.exec(event->globalPos());
}

// ---- The preview ----

ImagePreview::ImagePreview(const PreviewRequest& request, const PreviewServices&, QWidget* parent)
    : PreviewWidget(parent), record_(request.record), zoom_(request.zoomPercent) {
    setObjectName("imagePreview");
    stack_ = new QStackedLayout(this);
    stack_->setContentsMargins(0, 0, 0, 0);

    auto* busyPage = new QWidget(this);
    auto* busyLayout = new QVBoxLayout(busyPage);
    auto* busy = new QProgressBar(busyPage);
    // An empty range makes the bar run without showing a share done.
    busy->setRange(0, 0);
    busy->setTextVisible(false);
    busy->setFixedWidth(kBusyWidth);
    busy->setAccessibleName("Loading the picture");
    busyLayout->addWidget(busy, 0, Qt::AlignCenter);
    // The first page added is the current one, so the bar shows until showImage picks another.
    stack_->addWidget(busyPage);

    card_ = new PlaceholderCard(this);
    stack_->addWidget(card_);

    scroll_ = new QScrollArea(this);
    scroll_->setObjectName("imageScroll");
    scroll_->setFrameShape(QFrame::NoFrame);
    // The scroll area must not resize the picture, whose size is set by layoutPicture from the
    // zoom.
    scroll_->setWidgetResizable(false);
    scroll_->setAlignment(Qt::AlignCenter);
    scroll_->setBackgroundRole(QPalette::Base);
    scroll_->viewport()->setAutoFillBackground(false);
    picture_ = new LiveTextPicture;
    picture_->setAccessibleName("Picture of " + QString::fromStdString(record_.name));
    scroll_->setWidget(picture_);
    stack_->addWidget(scroll_);

    // A child of the preview and not of the scrolled picture, so the chips keep their place while
    // it scrolls.
    chips_ = new QWidget(this);
    chips_->setObjectName("liveTextChips");
    chipRow_ = new QHBoxLayout(chips_);
    chipRow_->setContentsMargins(0, 0, 0, 0);
    chipRow_->setSpacing(6);
    chips_->hide();
    connect(picture_, &LiveTextPicture::analysed, this, &ImagePreview::showChips);

    loader_ = new PreviewLoader(this);
    const std::string path = record_.path;
    loader_->load<QImage>([path] { return PreviewImage::load(path, ImagePreviewRules::kShownLongSide); },
                          [this](QImage image) { showImage(std::move(image)); });
}

QWidget* ImagePreview::keyTarget() { return picture_; }

std::vector<QToolButton*> ImagePreview::codeChips() const {
    std::vector<QToolButton*> chips;
    for (auto* chip : chips_->findChildren<QToolButton*>(QString(), Qt::FindDirectChildrenOnly)) {
        // Only chips made for a code carry this property, which leaves out "Copy Text".
        if (chip->property("code").isValid()) chips.push_back(chip);
    }
    return chips;
}

void ImagePreview::showImage(QImage image) {
    // A picture that could not be loaded ends at the card; it never reaches picture_, so no
    // reading starts.
    if (image.isNull()) {
        failed_ = true;
        card_->setContent("Cannot Preview", "image-x-generic", QString());
        stack_->setCurrentWidget(card_);
        return;
    }
    stack_->setCurrentWidget(scroll_);
    // Comes before layoutPicture, which takes the picture's size from the image set here.
    picture_->setImage(image);
    layoutPicture();
}

void ImagePreview::layoutPicture() {
    const QImage& image = picture_->image();
    // The room as it would be without scroll bars, so a bar that appears does not change the size
    // that made it appear.
    const QSize room = scroll_->maximumViewportSize();
    const QSize picture = image.isNull() ? QSize() : image.size();
    const auto size = ImagePreviewRules::pictureSize({double(picture.width()), double(picture.height())},
                                                     {double(room.width()), double(room.height())}, zoom_);
    // At least one point each way, since toAnalysed divides by the widget's size.
    picture_->resize(std::max(1, qRound(size.width)), std::max(1, qRound(size.height)));
}

void ImagePreview::centrePicture() {
    for (QScrollBar* bar : {scroll_->horizontalScrollBar(), scroll_->verticalScrollBar()}) {
        bar->setValue((bar->minimum() + bar->maximum()) / 2);
    }
}

void ImagePreview::setZoomPercent(double percent) {
    // The same zoom again leaves the scroll position where the user put it.
    if (percent == zoom_) return;
    zoom_ = percent;
    layoutPicture();
    centrePicture();
    // The scroll bars take their new ranges once the scroll area has laid out.
    QTimer::singleShot(0, this, [this] { centrePicture(); });
}

void ImagePreview::resizeEvent(QResizeEvent* event) {
    PreviewWidget::resizeEvent(event);
    if (!picture_->image().isNull()) layoutPicture();
    chips_->adjustSize();
    // Ten points in from the lower left corner: in a height of 400, chips 26 high start at 364.
    chips_->move(kChipMargin, height() - chips_->height() - kChipMargin);
}

void ImagePreview::showChips() {
    // Deleted at once, not later, so that the row and codeChips hold only the new picture's chips.
    for (auto* old : chips_->findChildren<QToolButton*>(QString(), Qt::FindDirectChildrenOnly)) delete old;
    auto addChip = [this](const QString& title, const QString& tip) {
        auto* chip = new QToolButton(chips_);
        chip->setText(title);
        chip->setToolTip(tip);
        chip->setAccessibleName(title);
        chip->setAccessibleDescription(tip);
        chip->setAutoRaise(false);
        chip->setCursor(Qt::PointingHandCursor);
        chip->setStyleSheet(kChipStyle);
        chipRow_->addWidget(chip);
        return chip;
    };
    const LiveTextResult& found = picture_->result();
    if (!found.words.empty()) {
        auto* copy = addChip("Copy Text", "Copy the text Orvane found in the picture, or the words you selected");
        connect(copy, &QToolButton::clicked, this, [this] {
            // With no words selected the whole text is selected first, and so also shows as
            // highlighted.
            if (picture_->selectedText().isEmpty()) picture_->selectAll();
            picture_->copy();
        });
    }
    for (const MachineCode& code : found.codes) {
        const LiveText::CodeOffer offer = LiveText::offer(code);
        auto* chip = addChip(QString::fromStdString(offer.title), QString::fromStdString(offer.tip));
        chip->setProperty("code", QString::fromStdString(code.text));
        // The offer is captured by copy, as the result it came from is replaced when another image
        // is set.
        connect(chip, &QToolButton::clicked, this, [offer] {
            // Only a click opens, and only a web address: a code is outside input.
            if (offer.link) {
                QDesktopServices::openUrl(QUrl(QString::fromStdString(*offer.link), QUrl::StrictMode));
            } else {
                QApplication::clipboard()->setText(QString::fromStdString(offer.copied));
            }
        });
    }
    chips_->setVisible(!chipRow_->isEmpty());
    // Sized before the move, which needs the new height, and raised so the picture's page does not
    // cover the chips.
    chips_->adjustSize();
    chips_->move(kChipMargin, height() - chips_->height() - kChipMargin);
    chips_->raise();
}

}  // namespace orvane
