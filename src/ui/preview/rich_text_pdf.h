#pragma once
// Text laid out on US Letter pages (612 × 792 points, 40-point margins on
// every side, cut at line boundaries) as the bytes of a PDF, for the paged
// previews of text documents and for printing. Runs on any thread: it lays
// the text out itself and draws it with black ink on white paper, whatever
// the window's appearance.

#include "ui/preview/pdf_finder.h"

#include <QByteArray>
#include <QSizeF>

#include <functional>
#include <memory>

class QBuffer;
class QPainter;
class QPdfWriter;
class QTextDocument;

namespace orvane::RichTextPdf {

// A document laid out on the pages, for drawing them on any device (the
// printer): while it lives, the document is laid out for the pages.
class Layout {
public:
    // The layout's unit: 1/1200 inch.
    static constexpr double kUnitsPerPoint = 1200 / 72.0;
    explicit Layout(QTextDocument& document);
    ~Layout();
    Layout(const Layout&) = delete;
    Layout& operator=(const Layout&) = delete;
    int pageCount() const { return pages_; }
    // Draws `page` with the painter's origin at the page's top left corner, in the layout's units.
    void draw(QPainter& painter, int page) const;
    double columnHeight() const { return column_.height(); }
    // The writer the document is laid out for; what is drawn on it is the PDF of `pdf()`.
    QPdfWriter& writer() { return *device_; }
    QByteArray pdf();

private:
    QTextDocument& document_;
    QByteArray bytes_;
    std::unique_ptr<QBuffer> buffer_;
    std::unique_ptr<QPdfWriter> device_;
    QSizeF column_;
    int pages_ = 1;
};

// The document's pages as a PDF; empty when no page could be produced. The
// document's page size and margin are changed to the page's column. While the
// pages are laid out, `laidOut` (when given) may read their texts and where
// each character lies on them, without the PDF library.
QByteArray render(QTextDocument& document, const std::function<void(PageTexts&)>& laidOut = {});

}  // namespace orvane::RichTextPdf
