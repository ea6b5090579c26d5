/*
 * Renders pieces of the interface to PNG files without showing them on screen. Each writer builds
 * a temporary frame, gives it the dark palette, fills it with real or purpose-made widgets, and
 * passes it through layOut and then writePNG. That order is required, because writePNG takes the
 * picture's dimensions from the widget's current size. Outcomes are printed under a label, and the
 * single-picture writers also return them.
 */
#include "selftest/view_snapshots.h"

#include "base/atomic_file.h"
#include "library/record_order.h"
#include "selftest/verification_runs.h"
#include "ui/files/view_options.h"
#include "ui/organise/organize_sheet.h"
#include "ui/files/view_options_popover.h"
#include "ui/preview/markdown_document.h"
#include "ui/shell/appearance.h"
#include "ui/kit/honeycomb.h"
#include "ui/kit/theme.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QBuffer>
#include <QGraphicsBlurEffect>
#include <QGraphicsPixmapItem>
#include <QGraphicsScene>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QTextDocument>
#include <QVBoxLayout>

#include <cmath>
#include <memory>

namespace orvane {

namespace {

// kMarkdownWidth includes the padding on both sides, which leaves 420 - 2 * 16 = 388 for the text.
// kMarkPixelRatio equals the scale writeThinking passes to writePNG; a larger scale there would
// stretch the mark's pictures.
constexpr int kPadding = 16;
constexpr int kMarkdownWidth = 420;
constexpr int kMarkSize = 26;
constexpr qreal kBloomRadius = 3;
constexpr qreal kBloomOpacity = 0.7;
constexpr qreal kMarkPixelRatio = 4;

// The dark appearance, with `background` behind the whole view.
void paintDark(QWidget& view, const QColor& background) {
    QPalette palette = darkPalette();
    Theme::applyTo(palette, true);
    // Set after the theme has been applied, so that `background` wins over any window colour the
    // theme chooses.
    palette.setColor(QPalette::Window, background);
    view.setPalette(palette);
    view.setAutoFillBackground(true);
}

// Draws a Markdown document at the widget's width, in the palette's text colour.
class MarkdownView : public QWidget {
public:
    MarkdownView(std::string_view markdown, QWidget* parent) : QWidget(parent) {
        document_ = MarkdownDocument::attributedString(markdown);
        // The frame's layout supplies the padding; the document's own margin would add to it.
        document_->setDocumentMargin(0);
        // The height is fixed to what heightForWidth gives, so the layout neither stretches nor
        // squeezes the text.
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override {
        // Measuring changes the shared document's text width even though the method is const,
        // which is why paintEvent sets the width again before drawing.
        document_->setTextWidth(width);
        // Rounded up, since cutting off the fraction could clip the last line.
        return static_cast<int>(std::ceil(document_->size().height()));
    }
    QSize sizeHint() const override { return {kMarkdownWidth - 2 * kPadding, heightForWidth(kMarkdownWidth - 2 * kPadding)}; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        document_->setTextWidth(width());
        QAbstractTextDocumentLayout::PaintContext context;
        context.palette = palette();
        // The document layout draws plain text in the Text role, while labels use WindowText;
        // copying the colour over makes the two match.
        context.palette.setColor(QPalette::Text, palette().color(QPalette::WindowText));
        document_->documentLayout()->draw(&painter, context);
    }

private:
    std::unique_ptr<QTextDocument> document_;
};

// The brand mark the answer view shows while it reads the user's files, over
// a soft bloom of itself.
class ThinkingMark : public QWidget {
public:
    explicit ThinkingMark(QWidget* parent) : QWidget(parent) { setFixedSize(kMarkSize, kMarkSize); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        // Both pictures at the largest scale a snapshot asks for, drawn back at
        // the widget's size: the painter of an off-screen render does not
        // know the target's pixel ratio.
        const qreal scale = kMarkPixelRatio;
        // 26 * 4 gives pictures of 104 by 104 pixels.
        const QSize pixels = size() * scale;
        QImage mark(pixels, QImage::Format_ARGB32_Premultiplied);
        // A new QImage holds undefined pixels, so it has to be cleared before anything is painted
        // over it.
        mark.fill(Qt::transparent);
        {
            // The inner block ends this painter before the image is converted to a pixmap below.
            QPainter markPainter(&mark);
            markPainter.setRenderHint(QPainter::Antialiasing);
            markPainter.scale(scale, scale);
            // Inset by the bloom, which must stay inside the frame.
            paintHoneycombMark(markPainter, QRectF(rect()).center(), kMarkSize - 2 * kBloomRadius, 1.0);
        }
        // A QGraphicsEffect works on a scene item or a widget, not on a bare image, so a small
        // scene is built just to blur the mark. The scene owns the item, and the item owns the
        // effect.
        QGraphicsScene scene;
        auto* item = scene.addPixmap(QPixmap::fromImage(mark));
        auto* blur = new QGraphicsBlurEffect;
        // The radius is in picture pixels here: 3 * 4 = 12.
        blur->setBlurRadius(kBloomRadius * scale);
        blur->setBlurHints(QGraphicsBlurEffect::QualityHint);
        item->setGraphicsEffect(blur);
        QImage bloom(pixels, QImage::Format_ARGB32_Premultiplied);
        bloom.fill(Qt::transparent);
        {
            QPainter bloomPainter(&bloom);
            // Source and target are the same rectangle, so the bloom is neither scaled nor shifted
            // against the mark.
            scene.render(&bloomPainter, QRectF(QPointF(), QSizeF(pixels)), QRectF(QPointF(), QSizeF(pixels)));
        }
        // Set once both pictures are painted: 104 pixels at ratio 4 are then drawn as 26 units.
        // Setting it earlier would scale the painting a second time.
        bloom.setDevicePixelRatio(scale);
        mark.setDevicePixelRatio(scale);
        // The bloom goes down first at reduced opacity; full opacity is restored for the sharp
        // mark on top.
        painter.setOpacity(kBloomOpacity);
        painter.drawImage(QPointF(), bloom);
        painter.setOpacity(1);
        painter.drawImage(QPointF(), mark);
    }
};

// Lays `view` out at its preferred size, as it would be shown.
void layOut(QWidget& view) {
    // A widget that is never shown gets no polish or layout pass by itself, so both are forced
    // before its size is adjusted.
    view.setAttribute(Qt::WA_DontShowOnScreen);
    view.ensurePolished();
    if (auto* layout = view.layout()) layout->activate();
    view.adjustSize();
}

}  // namespace

bool writePNG(QWidget& view, double scale, const std::string& path, const std::string& label) {
    const QSize size = view.size();
    QImage image;
    // An empty view or a scale that is not positive leaves the image null, and the check below
    // reports it the same way as an image that could not be allocated.
    if (!size.isEmpty() && scale > 0) {
        image = QImage(size * scale, QImage::Format_ARGB32_Premultiplied);
    }
    if (image.isNull()) {
        VerificationRuns::print(label + " PNG: FAILED to render " + path);
        return false;
    }
    // Lets the view draw in its own units: at scale 2, a frame 420 wide fills 840 pixels. It must
    // be set before render().
    image.setDevicePixelRatio(scale);
    image.fill(Qt::transparent);
    view.render(&image, QPoint(), QRegion(), QWidget::DrawWindowBackground | QWidget::DrawChildren);

    // The picture is encoded in memory first, so a failed encoding never touches the file at
    // `path`.
    QByteArray encoded;
    QBuffer buffer(&encoded);
    buffer.open(QIODevice::WriteOnly);
    std::string error;
    if (!image.save(&buffer, "PNG")) {
        error = "the picture could not be encoded";
    } else if (!writeFileAtomically(path, std::string_view(encoded.constData(), static_cast<std::size_t>(encoded.size())),
                                    &error)) {
        if (error.empty()) error = "the file could not be written";
    } else {
        VerificationRuns::print(label + " PNG: " + path);
        return true;
    }
    VerificationRuns::print(label + " PNG: FAILED to write " + path + ": " + error);
    return false;
}

namespace ViewSnapshots {

// Covers bold, italic, a heading, a numbered and a bulleted list and inline code, so that one
// picture shows how each is drawn.
const char* const kAnswerMarkdownSample =
    "Your lease covers this under **early termination**.\n"
    "\n"
    "## What it says\n"
    "1. Give **sixty days' written notice** in writing.\n"
    "2. Pay a reletting fee equal to *one month's rent*.\n"
    "\n"
    "Points worth knowing:\n"
    "- The notice period starts on the **first of the month** after you send it, not the day you send it \u2014 so "
    "timing matters.\n"
    "- Deposits are handled separately (see clause `7.2`).\n"
    "\n"
    "So the practical answer: notify early, budget one month's rent, and read 7.2 for the deposit.";

bool writeAnswerMarkdown(const std::string& path) {
    QWidget frame;
    paintDark(frame, Theme::colors(true).canvas);
    // Just the width is fixed; the height follows from MarkdownView's heightForWidth during
    // layOut. The children belong to the frame and go with it on return.
    frame.setFixedWidth(kMarkdownWidth);
    auto* layout = new QVBoxLayout(&frame);
    layout->setContentsMargins(kPadding, kPadding, kPadding, kPadding);
    layout->addWidget(new MarkdownView(kAnswerMarkdownSample, &frame));
    layOut(frame);
    return writePNG(frame, 2.0, path, "MARKDOWN");
}

bool writeThinking(const std::string& path) {
    QWidget row;
    paintDark(row, Theme::colors(true).surface);
    auto* layout = new QHBoxLayout(&row);
    layout->setContentsMargins(kPadding, kPadding, kPadding, kPadding);
    layout->setSpacing(6);
    layout->addWidget(new ThinkingMark(&row), 0, Qt::AlignVCenter);
    auto* text = new QLabel(QString::fromUtf8("Reading your files\u2026"), &row);
    QFont font = QApplication::font();
    font.setPointSizeF(12);
    text->setFont(font);
    // The label is a child of `row`, which already has its dark palette, so the colour faded here
    // to 60 percent is the light text colour inherited from it.
    QPalette secondary = text->palette();
    QColor colour = secondary.color(QPalette::WindowText);
    colour.setAlphaF(0.6);
    secondary.setColor(QPalette::WindowText, colour);
    text->setPalette(secondary);
    layout->addWidget(text, 0, Qt::AlignVCenter);
    layOut(row);
    // At scale 4 the mark's pictures map pixel for pixel onto the PNG.
    return writePNG(row, 4.0, path, "THINKING");
}

bool writeOrganizeRows(const OrganizeSession& session, const std::string& path) {
    QWidget frame;
    paintDark(frame, Theme::colors(true).surface);
    frame.setFixedWidth(OrganizeSheet::kWidth);
    auto* layout = new QVBoxLayout(&frame);
    layout->setContentsMargins(0, 0, 0, 0);
    // The rows need a callback, but nobody can act on a picture, so it does nothing.
    layout->addWidget(new OrganizeRows(session, [](const auto&) {}, &frame));
    layOut(frame);
    return writePNG(frame, 2.0, path, "ORGANIZE");
}

// Puts the mode's raw value before each ".png" in the pattern: for a raw value of "x", "a.png"
// becomes "a-x.png". A pattern without ".png" comes back unchanged, so the modes would then share
// one path and the last picture would replace the others.
std::string viewOptionsPath(std::string_view pattern, LibraryDisplayMode mode) {
    const std::string replacement = "-" + std::string(rawValue(mode)) + ".png";
    std::string out;
    for (std::size_t at = 0; at < pattern.size();) {
        // Near the end substr returns fewer than four characters, which cannot match, so no
        // separate bounds check is needed.
        if (pattern.substr(at, 4) == ".png") {
            out += replacement;
            at += 4;
        } else {
            out += pattern[at++];
        }
    }
    return out;
}

void writeViewOptions(const std::string& pattern, KeyValueStore& settings) {
    for (const LibraryDisplayMode mode : kAllDisplayModes) {
        QWidget frame;
        paintDark(frame, Theme::colors(true).surface);
        auto* layout = new QVBoxLayout(&frame);
        layout->setContentsMargins(0, 0, 0, 0);
        // A picture only: its controls act on nothing.
        auto* popover = new ViewOptionsPopover(mode, ViewOptions::shared(), settings, {}, nullptr);
        // Turned into a plain child widget, so that it is laid out and rendered inside the frame
        // instead of being a window of its own.
        popover->setWindowFlags(Qt::Widget);
        popover->setParent(&frame);
        layout->addWidget(popover);
        layOut(frame);
        // The result is not used: a failure for one mode is printed by writePNG, and the remaining
        // modes are still written.
        writePNG(frame, 2.0, viewOptionsPath(pattern, mode), "VIEWOPTIONS");
    }
}

}  // namespace ViewSnapshots
}  // namespace orvane
