#include "ui/preview/rich_text_pdf.h"

#include "library/paged_rules.h"

#include <QAbstractTextDocumentLayout>
#include <QBuffer>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QTextDocument>

namespace orvane::RichTextPdf {

namespace {

// The text is laid out in the writer's own units, at its fine default
// resolution. Laid out at a coarse one (or drawn through a scaled painter),
// the PDF library that reads the pages back takes repeated lines for
// overprinted duplicates and breaks their words apart, so they could not be
// searched or selected.
constexpr int kWriterResolution = 1200;

}  // namespace

QByteArray render(QTextDocument& document) {
    using namespace TextPageRules;
    QByteArray bytes;
    QBuffer buffer(&bytes);
    if (!buffer.open(QIODevice::WriteOnly)) return {};
    QPdfWriter writer(&buffer);
    writer.setCreator("Orvane");
    writer.setResolution(kWriterResolution);
    writer.setPageLayout(QPageLayout(QPageSize(QSizeF(kPageWidth, kPageHeight), QPageSize::Point),
                                     QPageLayout::Portrait, QMarginsF(0, 0, 0, 0), QPageLayout::Point));
    const double unitsPerPoint = kWriterResolution / 72.0;
    // Laid out for the writer: its fonts in the writer's units, and the
    // lengths of its blocks (given in the interface's pixels) scaled by the layout.
    document.documentLayout()->setPaintDevice(&writer);
    const QSizeF column(kColumnWidth * unitsPerPoint, kColumnHeight * unitsPerPoint);
    document.setDocumentMargin(0);
    document.setPageSize(column);
    const int pages = std::max(1, document.pageCount());

    QPainter painter;
    if (!painter.begin(&writer)) return {};
    QAbstractTextDocumentLayout::PaintContext context;
    // Paper is white and ink black in light and dark alike.
    context.palette.setColor(QPalette::Text, Qt::black);
    context.palette.setColor(QPalette::WindowText, Qt::black);
    for (int page = 0; page < pages; ++page) {
        if (page > 0 && !writer.newPage()) break;
        painter.save();
        painter.translate(kMargin * unitsPerPoint, kMargin * unitsPerPoint - page * column.height());
        const QRectF area(QPointF(0, page * column.height()), column);
        painter.setClipRect(area);
        // Only the lines of this page: the layout draws every line the clip
        // touches, and a clipped line would still be text on this page.
        context.clip = area.adjusted(0, 1, 0, -1);
        document.documentLayout()->draw(&painter, context);
        painter.restore();
    }
    const bool ended = painter.end();
    // The document outlives the writer: it lays itself out for the screen again.
    document.documentLayout()->setPaintDevice(nullptr);
    if (!ended) return {};
    buffer.close();
    return bytes;
}

}  // namespace orvane::RichTextPdf
