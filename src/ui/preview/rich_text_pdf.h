#pragma once
// Text laid out on US Letter pages (612 × 792 points, 40-point margins on
// every side, cut at line boundaries) as the bytes of a PDF, for the paged
// previews of text documents and for printing. Runs on any thread: it lays
// the text out itself and draws it with black ink on white paper, whatever
// the window's appearance.

#include <QByteArray>

class QTextDocument;

namespace orvane::RichTextPdf {

// The document's pages as a PDF; empty when no page could be produced. The
// document's page size and margin are changed to the page's column.
QByteArray render(QTextDocument& document);

}  // namespace orvane::RichTextPdf
