/*
 * Draws PDF pages with Poppler onto a cairo PDF surface and hands finished files to CUPS.
 * writeFitted opens the source, draws each page of the range through drawFitted and finishes the
 * surface before it judges success. sendToQueue takes the path of a file already on disk, so a
 * caller that wants fitted pages writes them first. The two share no state.
 */
#include "ui/preview/pdf_print.h"

#include "library/print_rules.h"

// GLib's headers name a member "signals", which Qt's keyword macro would replace.
#undef signals
#include <cairo-pdf.h>
#include <cairo.h>
#include <cups/cups.h>
#include <glib.h>
#include <poppler.h>

#include <algorithm>
#include <cstdio>
#include <memory>

namespace orvane::PdfPrint {

namespace {

// The freeing function is a template argument, so the deleter holds no state. GObject types go
// through the void version because g_object_unref takes an untyped pointer.
template <class T, void (*Free)(T*)>
struct Freer {
    void operator()(T* p) const {
        if (p) Free(p);
    }
};
void unrefObject(void* object) { g_object_unref(object); }
using Document = std::unique_ptr<PopplerDocument, Freer<void, unrefObject>>;
using Page = std::unique_ptr<PopplerPage, Freer<void, unrefObject>>;
using Surface = std::unique_ptr<cairo_surface_t, Freer<cairo_surface_t, cairo_surface_destroy>>;
using Context = std::unique_ptr<cairo_t, Freer<cairo_t, cairo_destroy>>;

Document open(const std::string& source) {
    GError* error = nullptr;
    // Poppler opens URIs, not paths, and the conversion fails for a relative path, which ends here
    // as an absent document.
    gchar* uri = g_filename_to_uri(source.c_str(), nullptr, &error);
    if (!uri) {
        g_clear_error(&error);
        return nullptr;
    }
    PopplerDocument* document = poppler_document_new_from_file(uri, nullptr, &error);
    g_free(uri);
    g_clear_error(&error);
    return Document(document);
}

// Draws the page on the paper as every printed page is placed: turned to the
// paper's orientation, reduced to the printable area, centred in it.
void drawFitted(cairo_t* cr, PopplerPage* page, const Paper& paper) {
    double width = 0, height = 0;
    poppler_page_get_size(page, &width, &height);
    const QSizeF area = paper.printable.size();
    // A landscape page of 842 by 595 points that is to be turned is measured as 595 by 842 for the
    // scale.
    const bool turned = PrintRules::rotates(width, height, area.width(), area.height());
    const double uprightWidth = turned ? height : width;
    const double uprightHeight = turned ? width : height;
    const double scale = PrintRules::fitScale(uprightWidth, uprightHeight, area.width(), area.height());
    cairo_save(cr);
    // Cairo applies the last transformation to the drawing first: the page's centre moves to the
    // origin, then the page is scaled, turned and moved to the centre of the printable area. The
    // last shift therefore uses the unturned width and height.
    cairo_translate(cr, paper.printable.center().x(), paper.printable.center().y());
    if (turned) cairo_rotate(cr, G_PI / 2);
    cairo_scale(cr, scale, scale);
    cairo_translate(cr, -width / 2, -height / 2);
    // Nothing drawn outside the page's own box.
    cairo_rectangle(cr, 0, 0, width, height);
    cairo_clip(cr);
    poppler_page_render_for_printing(page, cr);
    cairo_restore(cr);
}

}  // namespace

bool writeFitted(const std::string& source, int first, int last, const Paper& paper, const std::string& output) {
    const Document document = open(source);
    if (!document || paper.size.isEmpty() || paper.printable.isEmpty()) return false;
    const int count = poppler_document_get_n_pages(document.get());
    if (count < 1) return false;
    first = std::clamp(first, 0, count - 1);
    // Clamped against the adjusted first page, so the range holds at least one page: in five
    // pages, 3 to 1 becomes 3 to 3.
    last = std::clamp(last, first, count - 1);
    bool written = false;
    {
        // Cairo returns an error object rather than null, so a failed create shows up in the
        // status checks below.
        Surface surface(cairo_pdf_surface_create(output.c_str(), paper.size.width(), paper.size.height()));
        Context cr(cairo_create(surface.get()));
        for (int index = first; index <= last; ++index) {
            const Page page(poppler_document_get_page(document.get(), index));
            if (!page) break;
            drawFitted(cr.get(), page.get(), paper);
            cairo_show_page(cr.get());
        }
        // Finishing writes out the rest of the file, so the status is read only afterwards.
        cairo_surface_finish(surface.get());
        written = cairo_status(cr.get()) == CAIRO_STATUS_SUCCESS &&
                  cairo_surface_status(surface.get()) == CAIRO_STATUS_SUCCESS;
    }
    if (!written) std::remove(output.c_str());
    return written;
}

bool sendToQueue(const std::string& file, const Job& job) {
    cups_option_t* options = nullptr;
    int count = 0;
    const std::string copies = std::to_string(std::max(1, job.copies));
    // Each call may move the option array and returns its new length, so both are carried into the
    // next call.
    count = cupsAddOption("copies", copies.c_str(), count, &options);
    count = cupsAddOption("collate", job.collate ? "true" : "false", count, &options);
    const char* sides = job.sides == Job::Sides::longEdge    ? "two-sided-long-edge"
                        : job.sides == Job::Sides::shortEdge ? "two-sided-short-edge"
                                                             : "one-sided";
    count = cupsAddOption("sides", sides, count, &options);
    // The pages are already fitted to the paper; the queue prints them as they are.
    count = cupsAddOption("fit-to-page", "false", count, &options);
    const int id = cupsPrintFile(job.queue.c_str(), file.c_str(), job.title.c_str(), count, options);
    cupsFreeOptions(count, options);
    // CUPS gives 0 for a refused job; a positive id means it was queued, not that it has printed.
    return id > 0;
}

}  // namespace orvane::PdfPrint
