#pragma once
// Markdown files as styled rich text, for the zoomed preview and for answers.
//
// Each kind of block gets its own font and paragraph format: body paragraphs,
// larger semibold headings, bullet and numbered lists with a hanging indent at a
// tab stop, and indented monospaced code. All sizes follow the base font's point
// size S; lengths in the document are in layout pixels (see pixelsPerPoint).

#include <memory>
#include <string_view>

class QFont;
class QTextDocument;

namespace orvane::MarkdownDocument {

// The Markdown text as a new document. `baseFont` is the body font; without one
// the system font at 13 points is used. The empty text gives an empty document.
// Text colour is left unset everywhere, so whoever draws the document paints it
// in its palette's text colour (and follows a change between light and dark).
std::unique_ptr<QTextDocument> attributedString(std::string_view markdown, const QFont* baseFont = nullptr);

// Layout pixels per typographic point, the factor every indent, spacing and tab
// stop is converted with: the document lays itself out at the default logical
// resolution, the same one that turns its fonts' point sizes into pixels.
double pixelsPerPoint();

}  // namespace orvane::MarkdownDocument
