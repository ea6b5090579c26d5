/*
 * Turns a tab-separated list of libraries into records and lays out a settings page that shows
 * them under the program's name, version and credit. The static functions touch no widgets, and
 * the constructor reads no files: it shows the list it is handed, in the form readLibraries
 * returns. An absent list stays apart from an empty one all the way through, the first giving a
 * message and the second a table without rows. The page is built once in the constructor, and
 * nothing here refreshes it afterwards.
 */
#include "ui/settings/about_pane.h"

#include "ui/settings/pane_parts.h"
#include "ui/kit/honeycomb.h"
#include "ui/kit/theme.h"

#include <QApplication>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QUrl>
#include <QVBoxLayout>

#include <fstream>
#include <sstream>

namespace orvane {

namespace {

// In logical pixels; the pixmap behind the mark holds more of them on a scaled screen.
constexpr int kMarkSide = 128;
constexpr qreal kNamePoints = 26;
// How much of the list the build wrote is read; it names a few dozen libraries.
constexpr std::streamsize kLicencesFileLimit = 256 * 1024;

std::vector<std::string> split(const std::string& line, char separator) {
    std::vector<std::string> fields;
    std::string field;
    std::istringstream in(line);
    while (std::getline(in, field, separator)) fields.push_back(field);
    if (!line.empty() && line.back() == separator) fields.emplace_back();
    return fields;
}

// A "<" or "&" in the list would otherwise be read as markup by the rich-text label.
QString escaped(const std::string& text) { return QString::fromStdString(text).toHtmlEscaped(); }

}  // namespace

// An empty version counts as unknown just as an absent one does: both give "Version — beta".
std::string AboutPane::versionLine(const std::optional<std::string>& version) {
    return "Version " + (version && !version->empty() ? *version : std::string("—")) + " beta";
}

std::vector<AboutPane::Library> AboutPane::parseLibraries(const std::string& text) {
    std::vector<Library> libraries;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        const auto fields = split(line, '\t');
        // Only the package name has to be filled; an empty version, licence or path is kept, and
        // fields after the fourth are ignored.
        if (fields.size() < 4 || fields[0].empty()) continue;
        libraries.push_back({fields[0], fields[1], fields[2], fields[3]});
    }
    return libraries;
}

std::optional<std::vector<AboutPane::Library>> AboutPane::readLibraries(const std::filesystem::path& programFolder) {
    // The first candidate that opens wins, even if it holds no usable line; the second is tried
    // only when the first cannot be opened.
    for (const auto& candidate : {programFolder / kLicencesFileName,
                                  programFolder / ".." / "share" / "orvane" / kLicencesFileName}) {
        std::ifstream file(candidate, std::ios::binary);
        if (!file) continue;
        std::string text(static_cast<std::size_t>(kLicencesFileLimit), '\0');
        file.read(text.data(), kLicencesFileLimit);
        // A file shorter than the limit puts the stream in a failed state, yet gcount still tells
        // how many bytes arrived. Cutting the buffer to that count keeps its unused zero bytes out
        // of the last line.
        text.resize(static_cast<std::size_t>(file.gcount()));
        return parseLibraries(text);
    }
    return std::nullopt;
}

AboutPane::AboutPane(std::optional<std::string> version, std::string credit,
                     std::optional<std::vector<Library>> libraries, QWidget* parent)
    : QWidget(parent) {
    setObjectName("aboutPane");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);

    auto* card = new settings_parts::Card;
    QVBoxLayout* column = card->addColumn(10);
    column->setContentsMargins(14, 24, 14, 24);
    column->setAlignment(Qt::AlignHCenter);

    auto* mark = new QLabel;
    mark->setObjectName("mark");
    mark->setAlignment(Qt::AlignCenter);
    mark->setAccessibleName("Orvane");
    // The honeycomb mark, drawn at the screen's own scale.
    const qreal ratio = qApp->devicePixelRatio();
    // At a ratio of 1.5 this is 192 by 192 device pixels. With the ratio set on the pixmap, the
    // painter below still works in logical units, so the centre stays at 64, 64.
    QPixmap icon(QSize(kMarkSide, kMarkSide) * ratio);
    icon.setDevicePixelRatio(ratio);
    icon.fill(Qt::transparent);
    {
        // The inner scope ends the painter before the pixmap is handed to the label.
        QPainter p(&icon);
        p.setRenderHint(QPainter::Antialiasing);
        paintHoneycombMark(p, QPointF(kMarkSide / 2.0, kMarkSide / 2.0), kMarkSide * 0.9, 1.0);
    }
    mark->setPixmap(icon);
    mark->setFixedHeight(kMarkSide);
    column->addWidget(mark, 0, Qt::AlignHCenter);

    auto* name = new QLabel("Orvane");
    name->setFont(Theme::brandFont(kNamePoints));
    name->setAlignment(Qt::AlignCenter);
    column->addWidget(name);

    auto* versionLabel = new QLabel(QString::fromStdString(versionLine(version)));
    versionLabel->setObjectName("version");
    QFont caption = versionLabel->font();
    // Derived from the label's own font, so it follows the application's text size; the credit
    // line reuses it.
    caption.setPointSizeF(caption.pointSizeF() * 0.85);
    versionLabel->setFont(caption);
    versionLabel->setForegroundRole(QPalette::PlaceholderText);
    versionLabel->setAlignment(Qt::AlignCenter);
    column->addWidget(versionLabel);

    auto* description = new QLabel(kDescription);
    description->setAlignment(Qt::AlignCenter);
    description->setForegroundRole(QPalette::PlaceholderText);
    column->addWidget(description);

    // A build without a credit line gets no label at all, so no empty gap is left in the column.
    if (!credit.empty()) {
        auto* creditLabel = new QLabel(QString::fromStdString(credit));
        creditLabel->setObjectName("credit");
        creditLabel->setFont(caption);
        creditLabel->setForegroundRole(QPalette::PlaceholderText);
        creditLabel->setAlignment(Qt::AlignCenter);
        creditLabel->setWordWrap(true);
        column->addWidget(creditLabel);
    }
    layout->addWidget(card);

    // The libraries and their licences.
    auto* list = new settings_parts::Card;
    QVBoxLayout* rows = list->addColumn(4);
    auto* heading = new QLabel("Libraries");
    QFont bold = heading->font();
    bold.setWeight(QFont::DemiBold);
    heading->setFont(bold);
    rows->addWidget(heading);
    auto* table = new QLabel;
    table->setObjectName("libraries");
    table->setWordWrap(true);
    table->setTextFormat(Qt::RichText);
    table->setTextInteractionFlags(Qt::TextBrowserInteraction);
    table->setOpenExternalLinks(true);
    // The palette's link blue is dark on a dark window: a lighter one there.
    QColor linkColour = table->palette().color(QPalette::Link);
    // Lightness runs from 0 to 255, so a window of #202020, at 32, gets the lighter blue. The
    // colour is written into each link's style below and stays as chosen here.
    if (table->palette().color(QPalette::Window).lightness() < 128) linkColour = QColor(0x8a, 0xb4, 0xf8);
    if (!libraries) {
        table->setText("The list of libraries was not installed with this copy of Orvane.");
    } else {
        QString html = "<table cellspacing='0' cellpadding='2'>";
        for (const Library& library : *libraries) {
            const QString licence = library.licence.empty() ? QString("see its licence") : escaped(library.licence);
            // All three values go into one arg call, which fills the markers in a single pass. A
            // space in the path is encoded as "%20", and with chained calls a later one could take
            // that for a marker.
            const QString shownLicence =
                library.copyrightFile.empty()
                    ? licence
                    : QString("<a href='%1' style='color:%3'>%2</a>")
                          .arg(QUrl::fromLocalFile(QString::fromStdString(library.copyrightFile)).toString(QUrl::FullyEncoded),
                               licence, linkColour.name());
            html += QString("<tr><td>%1&nbsp;&nbsp;</td><td>%2&nbsp;&nbsp;</td><td>%3</td></tr>")
                        .arg(escaped(library.package), escaped(library.version), shownLicence);
        }
        html += "</table>";
        table->setText(html);
    }
    table->setAccessibleName("Libraries and their licences");
    rows->addWidget(table);
    layout->addWidget(list);
    layout->addWidget(settings_parts::footer(
        "Each licence opens the full copyright and licence text its package installed."));
    // Takes up the spare height, so the cards keep to the top.
    layout->addStretch(1);
}

}  // namespace orvane
