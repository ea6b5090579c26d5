#pragma once
// Paged documents made in the tests: PDFs of words placed on US Letter
// pages, and ZIP containers (EPUB books, comic books).

#include <QFont>
#include <QFile>
#include <QPainter>
#include <QPdfWriter>
#include <QString>

#include <archive.h>
#include <archive_entry.h>

#include <string>
#include <utility>
#include <vector>

namespace orvane::test {

// One page: each line's distance from the top in points and its text.
using PdfPage = std::vector<std::pair<double, QString>>;

inline QString writePdf(const QString& path, const std::vector<PdfPage>& pages) {
    QPdfWriter writer(path);
    writer.setResolution(72);
    writer.setPageSize(QPageSize(QPageSize::Letter));
    writer.setPageMargins(QMarginsF(0, 0, 0, 0));
    QPainter painter(&writer);
    QFont font("DejaVu Sans");
    font.setPointSize(12);
    painter.setFont(font);
    for (std::size_t i = 0; i < pages.size(); ++i) {
        if (i > 0) writer.newPage();
        for (const auto& [top, text] : pages[i]) painter.drawText(QPointF(72, top), text);
    }
    painter.end();
    return path;
}

// A ZIP of the members, in order, at `path`; false when it cannot be written.
inline bool writeZip(const QString& path, const std::vector<std::pair<std::string, std::string>>& members) {
    archive* zip = archive_write_new();
    archive_write_set_format_zip(zip);
    bool written = archive_write_open_filename(zip, QFile::encodeName(path).constData()) == ARCHIVE_OK;
    for (const auto& [name, bytes] : members) {
        if (!written) break;
        archive_entry* entry = archive_entry_new();
        archive_entry_set_pathname(entry, name.c_str());
        archive_entry_set_size(entry, static_cast<la_int64_t>(bytes.size()));
        archive_entry_set_filetype(entry, AE_IFREG);
        archive_entry_set_perm(entry, 0644);
        written = archive_write_header(zip, entry) == ARCHIVE_OK &&
                  archive_write_data(zip, bytes.data(), bytes.size()) == static_cast<la_ssize_t>(bytes.size());
        archive_entry_free(entry);
    }
    written = archive_write_close(zip) == ARCHIVE_OK && written;
    archive_write_free(zip);
    return written;
}

// A two-chapter EPUB book.
inline bool writeEpub(const QString& path, const std::string& chapterOne, const std::string& chapterTwo) {
    return writeZip(path, {{"mimetype", "application/epub+zip"},
                           {"META-INF/container.xml",
                            R"(<?xml version="1.0"?><container><rootfiles><rootfile full-path="OEBPS/content.opf"/>)"
                            R"(</rootfiles></container>)"},
                           {"OEBPS/content.opf",
                            R"(<package><manifest><item id="a" href="one.xhtml"/><item id="b" href="two.xhtml"/>)"
                            R"(</manifest><spine><itemref idref="a"/><itemref idref="b"/></spine></package>)"},
                           {"OEBPS/one.xhtml", "<html><body>" + chapterOne + "</body></html>"},
                           {"OEBPS/two.xhtml", "<html><body>" + chapterTwo + "</body></html>"}});
}

}  // namespace orvane::test
