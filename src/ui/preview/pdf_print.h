#pragma once
// PDFs printed as they are: each page drawn by the PDF library onto a page of
// the chosen paper as vectors, so its text stays text (a printed file can be
// searched and copied from) and its pictures keep their own resolution. The
// pages are written as a PDF, which is either the file asked for or the job
// handed to the print system.

#include <QRectF>
#include <QSizeF>

#include <string>

namespace orvane::PdfPrint {

// The paper a page is drawn on: its size and the area that may be drawn in,
// both in points from the paper's top left corner.
struct Paper {
    QSizeF size;
    QRectF printable;
};

// Writes pages `first` to `last` (0-based, clamped to the document) of the PDF
// at `source` to a new PDF at `output`, one paper each: the page turned when
// its orientation differs from the paper's, reduced when larger than the
// printable area, centred in it. False when the source cannot be read (a
// damaged or locked PDF) or the output cannot be written; nothing is left at
// `output` then.
bool writeFitted(const std::string& source, int first, int last, const Paper& paper, const std::string& output);

// How a job goes to a print queue.
struct Job {
    std::string queue;  // the print system's name of the printer
    std::string title;  // the job's name, as the queue lists it
    int copies = 1;
    bool collate = true;
    enum class Sides { one, longEdge, shortEdge };
    Sides sides = Sides::one;
};
// Hands the PDF at `file` to the print system as `job`. False when the print
// system refused it.
bool sendToQueue(const std::string& file, const Job& job);

}  // namespace orvane::PdfPrint
