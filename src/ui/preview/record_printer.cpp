/*
 * Prints a list of records one after another on a single printer whose settings are asked for
 * once. Each file is first turned into a printable form (PDF, image or laid-out text), and one
 * that cannot be is skipped. PDFs are tried as vectors first and drawn as pictures if that fails;
 * images and text are painted directly. The painted routes share drawFitted, which turns, scales
 * and centres a page on the paper. The report collects the names printed and skipped and the
 * output files written, and an alert at the end can tell of the skipped ones.
 */
#include "ui/preview/record_printer.h"

#include "base/file_name.h"
#include "base/temporary_files.h"
#include "extract/text_extractor.h"
#include "library/library_organise.h"
#include "library/paged_rules.h"
#include "library/print_rules.h"
#include "ui/preview/paged_preview.h"
#include "ui/preview/pdf_print.h"
#include "ui/preview/preview_image.h"
#include "ui/preview/rich_text_pdf.h"

#include <QApplication>
#include <QMessageBox>
#include <QPainter>
#include <QPdfDocument>
#include <QPrintDialog>
#include <QPrinter>
#include <QProgressDialog>
#include <QTextDocument>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <variant>

namespace orvane {

namespace {

constexpr double kPointsPerInch = 72;
// Where a PDF's pages cannot go out as vectors, they are drawn as pictures at
// no more than this resolution: the printer's own when lower, and never so
// large that one page costs more memory than a photograph.
constexpr double kMaxRenderDpi = 300;
// Applies to each side. A4 at 300 dpi is about 2480 by 3508 pixels and stays below it; a page
// longer than about 26.7 inches reaches it. At 4 bytes a pixel the largest picture takes 256
// million bytes.
constexpr int kMaxRenderSide = 8000;
// Pictures are printed from a copy no longer than this on its longest side,
// plenty for a page at photo quality.
constexpr int kMaxPrintedImageSide = 6000;

using TextPages = std::unique_ptr<QTextDocument>;
using PdfPages = std::unique_ptr<QPdfDocument>;
using Printable = std::variant<std::monostate, PdfPages, QImage, TextPages>;

// A document without pages counts as a failure too. The page ranges below are clamped between 1
// and the page count, which needs a count of at least 1.
PdfPages openPdf(const std::string& path) {
    auto document = std::make_unique<QPdfDocument>();
    if (document->load(QString::fromStdString(path)) != QPdfDocument::Error::None || document->pageCount() < 1)
        return nullptr;
    return document;
}

// The empty alternative means the file cannot be printed, and the caller then skips it. A file
// that is only tried as a PDF takes the same path as a real one and fails the same way.
Printable printableDocument(const RecordItem& record, const KeyValueStore* settings) {
    switch (PrintRules::documentFor(record.path)) {
    case PrintRules::Document::pdf:
    case PrintRules::Document::tryAsPdf:
        if (auto pdf = openPdf(record.path)) return pdf;
        return {};
    case PrintRules::Document::image:
        if (QImage image = PreviewImage::load(record.path, kMaxPrintedImageSide); !image.isNull()) return image;
        return {};
    case PrintRules::Document::text: {
        const auto text = PagedPreview::documentText(record.path);
        if (!text) return {};
        // In the font its preview shows it in, on the pages the preview shows.
        auto document = std::make_unique<QTextDocument>();
        document->setDefaultFont(PagedPreview::textFont(record.path, settings));
        document->setPlainText(QString::fromStdString(*text));
        return document;
    }
    }
    return {};
}

// Draws a page of `pagePoints` on the paper, turned when its orientation
// differs from the paper's, reduced when larger, centred.
void drawFitted(QPainter& painter, const QPrinter& printer, QSizeF pagePoints,
                const std::function<void(QPainter&, const QRectF& target)>& draw) {
    // The paper is measured twice: in points to decide on turning and scale, in device pixels to
    // find the centre.
    const QSizeF paper = printer.pageRect(QPrinter::Point).size();
    const QSizeF area = printer.pageRect(QPrinter::DevicePixel).size();
    const bool turned = PrintRules::rotates(pagePoints.width(), pagePoints.height(), paper.width(), paper.height());
    const QSizeF upright = turned ? pagePoints.transposed() : pagePoints;
    const double scale = PrintRules::fitScale(upright.width(), upright.height(), paper.width(), paper.height());
    const double devicePerPoint = printer.resolution() / kPointsPerInch;
    // Uses the page's own width and height, not the turned ones, because the painter itself is
    // rotated. At 600 dpi a point is 600 / 72 = 8.33 device pixels, so an unscaled landscape page
    // of 842 by 595 points is drawn about 7017 by 4958.
    const QSizeF drawn = pagePoints * scale * devicePerPoint;
    painter.save();
    // With the origin at the centre, a quarter turn keeps the page centred and the target is
    // simply the rectangle around zero.
    painter.translate(area.width() / 2, area.height() / 2);
    if (turned) painter.rotate(90);
    draw(painter, QRectF(QPointF(-drawn.width() / 2, -drawn.height() / 2), drawn));
    painter.restore();
}

// The PDF's pages as vectors with their text: written as the file asked for,
// or as a job handed to the printer's queue. False when neither could be
// done, and the pages are printed as pictures instead.
bool printPdfAsVectors(const std::string& path, const QPdfDocument& document, QPrinter& printer) {
    const int count = document.pageCount();
    // The printer counts pages from 1 and uses 0 for no limit; the result counts from 0. Pages 2
    // to 9 of a five-page file become 1 to 4.
    const int first = printer.fromPage() > 0 ? std::clamp(printer.fromPage(), 1, count) - 1 : 0;
    const int last = printer.toPage() > 0 ? std::clamp(printer.toPage(), 1, count) - 1 : count - 1;
    const PdfPrint::Paper paper{printer.paperRect(QPrinter::Point).size(), printer.pageRect(QPrinter::Point)};
    const QString output = printer.outputFileName();
    if (printer.outputFormat() == QPrinter::PdfFormat && !output.isEmpty()) {
        return PdfPrint::writeFitted(path, first, last, paper, output.toStdString());
    }
    // Without a native printer to name as the queue there is nowhere to send a job, so the caller
    // falls back to pictures.
    if (printer.outputFormat() != QPrinter::NativeFormat || printer.printerName().isEmpty()) return false;
    const std::string spooled = temporaryFile("orvane-print-", ".pdf");
    if (spooled.empty()) return false;
    PdfPrint::Job job;
    // Nothing is painted on the QPrinter on this route, so choices such as copies and duplex take
    // effect only if they are carried over into the job. Any duplex mode other than long or short
    // edge prints one-sided.
    job.queue = printer.printerName().toStdString();
    job.title = printer.docName().toStdString();
    job.copies = printer.copyCount();
    job.collate = printer.collateCopies();
    job.sides = printer.duplex() == QPrinter::DuplexLongSide    ? PdfPrint::Job::Sides::longEdge
                : printer.duplex() == QPrinter::DuplexShortSide ? PdfPrint::Job::Sides::shortEdge
                                                                : PdfPrint::Job::Sides::one;
    // Nothing is queued unless the file was written completely. The temporary file is removed
    // either way, so sendToQueue must be done with it when it returns.
    const bool sent = PdfPrint::writeFitted(path, first, last, paper, spooled) && PdfPrint::sendToQueue(spooled, job);
    std::remove(spooled.c_str());
    return sent;
}

bool printPdf(QPdfDocument& document, QPrinter& printer) {
    QPainter painter;
    if (!painter.begin(&printer)) return false;
    const int count = document.pageCount();
    const int first = printer.fromPage() > 0 ? std::clamp(printer.fromPage(), 1, count) - 1 : 0;
    const int last = printer.toPage() > 0 ? std::clamp(printer.toPage(), 1, count) - 1 : count - 1;
    // A 1200 dpi printer is held to 300, which makes a quarter of a picture pixel per device
    // pixel; a 203 dpi printer keeps its own resolution.
    const double dpi = std::min<double>(printer.resolution(), kMaxRenderDpi);
    for (int page = first; page <= last; ++page) {
        // The painter starts on a page already, so a new one is asked for only from the second
        // page on; otherwise the job would begin with a blank sheet.
        if (page > first) printer.newPage();
        drawFitted(painter, printer, document.pagePointSize(page),
                   [&](QPainter& p, const QRectF& target) {
                       const double pixelsPerDevice = dpi / printer.resolution();
                       QSize pixels = (target.size() * pixelsPerDevice).toSize();
                       // A side is cut to the limit on its own, but the picture is still drawn
                       // into the full target, so this costs sharpness and not size on paper. The
                       // lower bound keeps a tiny page from asking for an empty picture.
                       pixels = pixels.boundedTo(QSize(kMaxRenderSide, kMaxRenderSide)).expandedTo(QSize(1, 1));
                       p.drawImage(target, document.render(page, pixels));
                   });
    }
    return painter.end();
}

bool printImage(const QImage& image, QPrinter& printer) {
    QPainter painter;
    if (!painter.begin(&printer)) return false;
    // Has to follow begin, which resets the painter's settings.
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    drawFitted(painter, printer, PreviewImage::pointSize(image),
               [&](QPainter& p, const QRectF& target) { p.drawImage(target, image); });
    return painter.end();
}

bool printText(QTextDocument& document, QPrinter& printer) {
    // The text is laid out before painting starts, since the page range can only be clamped once
    // the number of pages is known.
    const RichTextPdf::Layout layout(document);
    const int count = layout.pageCount();
    const int first = printer.fromPage() > 0 ? std::clamp(printer.fromPage(), 1, count) - 1 : 0;
    const int last = printer.toPage() > 0 ? std::clamp(printer.toPage(), 1, count) - 1 : count - 1;
    QPainter painter;
    if (!painter.begin(&printer)) return false;
    for (int page = first; page <= last; ++page) {
        if (page > first) printer.newPage();
        drawFitted(painter, printer, QSizeF(TextPageRules::kPageWidth, TextPageRules::kPageHeight),
                   [&](QPainter& p, const QRectF& target) {
                       p.save();
                       p.translate(target.topLeft());
                       // Maps the layout's units onto the target: a page is its width in points
                       // times kUnitsPerPoint units across, and that span has to fill the target's
                       // width, with the height treated likewise.
                       p.scale(target.width() / (TextPageRules::kPageWidth * RichTextPdf::Layout::kUnitsPerPoint),
                               target.height() / (TextPageRules::kPageHeight * RichTextPdf::Layout::kUnitsPerPoint));
                       layout.draw(p, page);
                       p.restore();
                   });
    }
    return painter.end();
}

bool askWithDialog(QPrinter& printer, std::size_t fileCount, QWidget* parent) {
    QPrintDialog dialog(&printer, parent);
    dialog.setWindowTitle(fileCount == 1 ? "Print" : "Print " + QString::number(fileCount) + " Files");
    // A range of pages means something for one file, not for a batch of them.
    dialog.setOption(QAbstractPrintDialog::PrintPageRange, fileCount == 1);
    dialog.setOption(QAbstractPrintDialog::PrintToFile, true);
    return dialog.exec() == QDialog::Accepted;
}

void alertWithBox(const LibraryAlert& alert, QWidget* parent) {
    QMessageBox box(QMessageBox::Warning, "Print", QString::fromStdString(alert.message), QMessageBox::Ok, parent);
    box.setInformativeText(QString::fromStdString(alert.informative));
    box.exec();
}

}  // namespace

RecordPrinter::Report RecordPrinter::printRecords(const std::vector<RecordItem>& records, const Hooks& hooks,
                                                  QWidget* parent) {
    Report report;
    if (records.empty()) {
        hooks.beep ? hooks.beep() : QApplication::beep();
        return report;
    }
    QPrinter printer(QPrinter::HighResolution);
    QString chosenOutput;
    // Counts files actually printed and serves as the index for output names, so a skipped file
    // does not use one up.
    std::size_t jobs = 0;

    QProgressDialog progress("Preparing to print\u2026", "Cancel", 0, static_cast<int>(records.size()), parent);
    progress.setWindowTitle("Printing");
    progress.setWindowModality(Qt::WindowModal);
    progress.setMinimumDuration(0);
    progress.setAutoClose(false);
    progress.setAutoReset(false);

    for (std::size_t i = 0; i < records.size() && !progress.wasCanceled(); ++i) {
        const RecordItem& record = records[i];
        const QString name = QString::fromStdString(record.name);
        progress.setLabelText("Printing \u201C" + name + "\u201D\u2026");
        progress.setValue(static_cast<int>(i));
        // The loop blocks the main thread, so this is where the progress dialog repaints and takes
        // a click on Cancel. The flag is read before the next file; the current one is still
        // finished.
        QCoreApplication::processEvents();
        Printable document = printableDocument(record, hooks.settings);
        if (std::holds_alternative<std::monostate>(document)) {
            report.skipped.push_back(record.name);
            continue;
        }
        printer.setDocName(name);
        // Asked only once a file has turned out printable, so a batch with none never brings up
        // the dialog.
        if (!report.asked) {
            report.asked = true;
            progress.hide();
            const bool go = hooks.askSettings ? hooks.askSettings(printer, records.size())
                                              : askWithDialog(printer, records.size(), parent);
            // Declining ends the whole run without an alert; the report still holds the names
            // skipped before the question.
            if (!go) return report;
            // Kept apart from the printer, whose output name is overwritten for each file, so that
            // each name derives from the user's choice and not from the previous file's.
            chosenOutput = printer.outputFileName();
            progress.show();
        }
        if (!chosenOutput.isEmpty()) {
            printer.setOutputFileName(QString::fromStdString(
                PrintRules::outputFileFor(chosenOutput.toStdString(), jobs, records.size())));
        }
        bool printed = false;
        if (auto* pdf = std::get_if<PdfPages>(&document)) {
            // The pictures are tried only when the vector route returns false.
            printed = printPdfAsVectors(record.path, **pdf, printer) || printPdf(**pdf, printer);
        }
        if (auto* image = std::get_if<QImage>(&document)) printed = printImage(*image, printer);
        if (auto* text = std::get_if<TextPages>(&document)) printed = printText(**text, printer);
        if (!printed) {
            // A file that opened but failed to print is reported just like one that could not be
            // opened.
            report.skipped.push_back(record.name);
            continue;
        }
        ++jobs;
        report.printed.push_back(record.name);
        if (!chosenOutput.isEmpty()) report.outputs.push_back(printer.outputFileName().toStdString());
    }
    progress.close();
    // Also reached after a cancel, and then covers the files skipped until that point; those not
    // yet started appear in neither list.
    if (const auto alert = PrintRules::skippedAlert(report.skipped)) {
        hooks.presentAlert ? hooks.presentAlert(*alert) : alertWithBox(*alert, parent);
    }
    return report;
}

}  // namespace orvane
