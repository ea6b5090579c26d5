#include "ui/preview/rich_text_pdf.h"

#include "library/paged_rules.h"

#include <QAbstractTextDocumentLayout>
#include <QBuffer>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>

#include <algorithm>
#include <cmath>

namespace orvane::RichTextPdf {

namespace {

// The text is laid out in the writer's own units, at its fine default
// resolution. Laid out at a coarse one (or drawn through a scaled painter),
// the PDF library that reads the pages back takes repeated lines for
// overprinted duplicates and breaks their words apart, so they could not be
// searched or selected.
constexpr int kWriterResolution = 1200;
static_assert(Layout::kUnitsPerPoint == kWriterResolution / 72.0);

// The pages of a document laid out in the writer's units: each page's text is
// the run of the document's text whose lines lie on it.
class LaidOutPages : public PageTexts {
public:
    LaidOutPages(QTextDocument& document, double unitsPerPoint, double columnHeight, int pages)
        : document_(document), unitsPerPoint_(unitsPerPoint), columnHeight_(columnHeight) {
        text_ = document.toRawText();
        starts_.assign(static_cast<std::size_t>(pages) + 1, static_cast<int>(text_.size()));
        starts_[0] = 0;
        // Each line on the page its middle lies on (a line never straddles two).
        int page = 0;
        for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
            const QTextLayout* layout = block.layout();
            if (!layout) continue;
            const QPointF origin = document.documentLayout()->blockBoundingRect(block).topLeft();
            for (int i = 0; i < layout->lineCount(); ++i) {
                const QTextLine line = layout->lineAt(i);
                const int on = pageOf(origin.y() + line.y() + line.height() / 2);
                while (page < on && page < pages - 1) starts_[static_cast<std::size_t>(++page)] = block.position() + line.textStart();
            }
        }
    }
    int pageCount() const override { return static_cast<int>(starts_.size()) - 1; }
    QString text(int page) override {
        const int from = starts_[static_cast<std::size_t>(page)];
        return text_.mid(from, starts_[static_cast<std::size_t>(page) + 1] - from);
    }
    QList<QRectF> boxes(int page, int start, int length) override {
        QList<QRectF> boxes;
        const int from = starts_[static_cast<std::size_t>(page)] + start;
        const int to = from + length;
        for (QTextBlock block = document_.findBlock(from); block.isValid() && block.position() < to;
             block = block.next()) {
            const QTextLayout* layout = block.layout();
            if (!layout) continue;
            const QPointF origin = document_.documentLayout()->blockBoundingRect(block).topLeft();
            for (int i = 0; i < layout->lineCount(); ++i) {
                const QTextLine line = layout->lineAt(i);
                const int lineFrom = block.position() + line.textStart();
                const int a = std::max(from, lineFrom);
                const int b = std::min(to, lineFrom + line.textLength());
                if (a >= b) continue;
                const double top = origin.y() + line.y();
                if (pageOf(top + line.height() / 2) != page) continue;
                const double x0 = origin.x() + line.cursorToX(a - block.position());
                const double x1 = origin.x() + line.cursorToX(b - block.position());
                const double margin = TextPageRules::kMargin;
                boxes.append(QRectF(std::min(x0, x1) / unitsPerPoint_ + margin,
                                    (top - page * columnHeight_) / unitsPerPoint_ + margin,
                                    std::abs(x1 - x0) / unitsPerPoint_, line.height() / unitsPerPoint_));
            }
        }
        return boxes;
    }
    std::string label(int) override { return {}; }

private:
    int pageOf(double y) const { return static_cast<int>(std::floor(y / columnHeight_)); }

    QTextDocument& document_;
    double unitsPerPoint_;
    double columnHeight_;
    QString text_;
    std::vector<int> starts_;  // where each page's text starts, and the end
};

}  // namespace

Layout::Layout(QTextDocument& document) : document_(document) {
    using namespace TextPageRules;
    // Laid out for a writer at the pages' resolution: its fonts in the
    // writer's units, and the lengths of its blocks (given in the interface's
    // pixels) scaled by the layout. The same layout serves every device the
    // pages are drawn on, so they break where the preview's do.
    buffer_ = std::make_unique<QBuffer>(&bytes_);
    buffer_->open(QIODevice::WriteOnly);
    device_ = std::make_unique<QPdfWriter>(buffer_.get());
    device_->setCreator("Orvane");
    device_->setResolution(kWriterResolution);
    device_->setPageLayout(QPageLayout(QPageSize(QSizeF(kPageWidth, kPageHeight), QPageSize::Point),
                                       QPageLayout::Portrait, QMarginsF(0, 0, 0, 0), QPageLayout::Point));
    document.documentLayout()->setPaintDevice(device_.get());
    column_ = QSizeF(kColumnWidth * kUnitsPerPoint, kColumnHeight * kUnitsPerPoint);
    document.setDocumentMargin(0);
    document.setPageSize(column_);
    pages_ = std::max(1, document.pageCount());
}

Layout::~Layout() {
    // The document outlives the layout: it lays itself out for the screen again.
    document_.documentLayout()->setPaintDevice(nullptr);
}

void Layout::draw(QPainter& painter, int page) const {
    using namespace TextPageRules;
    QAbstractTextDocumentLayout::PaintContext context;
    // Paper is white and ink black in light and dark alike.
    context.palette.setColor(QPalette::Text, Qt::black);
    context.palette.setColor(QPalette::WindowText, Qt::black);
    painter.save();
    painter.translate(kMargin * kUnitsPerPoint, kMargin * kUnitsPerPoint - page * column_.height());
    const QRectF area(QPointF(0, page * column_.height()), column_);
    painter.setClipRect(area, Qt::IntersectClip);
    // Only the lines of this page: the layout draws every line the clip
    // touches, and a clipped line would still be text on this page.
    context.clip = area.adjusted(0, 1, 0, -1);
    document_.documentLayout()->draw(&painter, context);
    painter.restore();
}

QByteArray Layout::pdf() {
    buffer_->close();
    return bytes_;
}

QByteArray render(QTextDocument& document, const std::function<void(PageTexts&)>& laidOut) {
    Layout layout(document);
    // The writer of the layout draws the pages too, in its own units.
    QPdfWriter& writer = layout.writer();
    QPainter painter;
    if (!painter.begin(&writer)) return {};
    for (int page = 0; page < layout.pageCount(); ++page) {
        if (page > 0 && !writer.newPage()) break;
        layout.draw(painter, page);
    }
    if (!painter.end()) return {};
    if (laidOut) {
        LaidOutPages texts(document, Layout::kUnitsPerPoint, layout.columnHeight(), layout.pageCount());
        laidOut(texts);
    }
    return layout.pdf();
}

}  // namespace orvane::RichTextPdf
