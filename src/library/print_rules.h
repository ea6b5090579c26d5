#pragma once
// The decisions behind printing the selection, apart from the print system:
// how each file becomes pages, the one alert that names what could not be
// printed, and where each job of a batch goes when the user prints to a file.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvane {

struct LibraryAlert;

namespace PrintRules {

// How a file is laid out for the printer, by its lower-cased extension, the
// first that holds: a PDF as it is; an image on one page; a text document
// (ZoomablePreview::richTextExtensions) laid out as pages, Markdown as its
// source; anything else is tried as a PDF, which fails for a file that holds none.
enum class Document { pdf, image, text, tryAsPdf };
Document documentFor(std::string_view path);

// Absent when nothing was skipped. One name: "“NAME” couldn’t be printed.";
// several: "N files couldn’t be printed."; the informative text lists them all.
std::optional<LibraryAlert> skippedAlert(const std::vector<std::string>& names);

// Where job `index` (from 0) of `jobCount` printed to the file `chosen` goes:
// one job keeps the name; a batch numbers its files ("Out-1.pdf", "Out-2.pdf"),
// so no job overwrites the one before it.
std::string outputFileFor(const std::string& chosen, std::size_t index, std::size_t jobCount);

// Scale-down-to-fit: a page larger than the paper is reduced to fit it, a
// smaller one keeps its size. Sizes in points; 1 when either is empty.
double fitScale(double pageWidth, double pageHeight, double paperWidth, double paperHeight);
// Automatic rotation: a landscape page on portrait paper, or the reverse, is
// turned a quarter so it fills the paper.
bool rotates(double pageWidth, double pageHeight, double paperWidth, double paperHeight);

}  // namespace PrintRules

}  // namespace orvane
