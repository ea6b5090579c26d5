/*
 * Answers printing questions from plain arguments, without opening a file or calling a print
 * system. The layout of a file follows the extension sets of TextExtractor and ZoomablePreview, so
 * a change to those sets changes printing too. The functions keep no state and need no order of
 * calls.
 */
#include "library/print_rules.h"

#include "base/file_name.h"
#include "extract/text_extractor.h"
#include "library/library_organise.h"
#include "library/preview_rules.h"

#include <algorithm>

namespace orvane {

namespace PrintRules {

Document documentFor(std::string_view path) {
    const std::string ext = lowercasedExtension(path);
    // The order decides for an extension found in more than one set: PDF wins over image, and
    // image over text.
    if (TextExtractor::pdfExtensions().count(ext)) return Document::pdf;
    if (TextExtractor::imageExtensions().count(ext)) return Document::image;
    if (ZoomablePreview::richTextExtensions().count(ext)) return Document::text;
    return Document::tryAsPdf;
}

std::optional<LibraryAlert> skippedAlert(const std::vector<std::string>& names) {
    if (names.empty()) return std::nullopt;
    LibraryAlert alert;
    alert.style = LibraryAlert::Style::warning;
    alert.message = names.size() == 1 ? "\u201C" + names.front() + "\u201D couldn\u2019t be printed."
                                      : std::to_string(names.size()) + " files couldn\u2019t be printed.";
    std::string listed;
    for (const auto& name : names) listed += (listed.empty() ? "" : ", ") + name;
    alert.informative = "Only PDFs, images, and text documents can be printed directly. Skipped: " + listed;
    return alert;
}

std::string outputFileFor(const std::string& chosen, std::size_t index, std::size_t jobCount) {
    if (jobCount <= 1 || chosen.empty()) return chosen;
    const std::size_t slash = chosen.rfind('/');
    const std::size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
    std::size_t dot = chosen.rfind('.');
    // A dot that only leads a hidden name, or sits in a folder's name, starts no extension.
    if (dot == std::string::npos || dot <= nameStart) dot = chosen.size();
    // For index 1 of several, "/tmp/Out.pdf" becomes "/tmp/Out-2.pdf". With no extension the
    // number goes at the end: "/a.b/Out" becomes "/a.b/Out-2".
    return chosen.substr(0, dot) + "-" + std::to_string(index + 1) + chosen.substr(dot);
}

double fitScale(double pageWidth, double pageHeight, double paperWidth, double paperHeight) {
    if (pageWidth <= 0 || pageHeight <= 0 || paperWidth <= 0 || paperHeight <= 0) return 1;
    // The smaller ratio wins so that both sides fit: 1000 by 500 on 500 by 500 gives 0.5. The 1.0
    // prevents enlarging.
    return std::min({1.0, paperWidth / pageWidth, paperHeight / pageHeight});
}

bool rotates(double pageWidth, double pageHeight, double paperWidth, double paperHeight) {
    // Both comparisons are strict, so a square page or square paper is never turned.
    return (pageWidth > pageHeight && paperWidth < paperHeight) || (pageWidth < pageHeight && paperWidth > paperHeight);
}

}  // namespace PrintRules

}  // namespace orvane
