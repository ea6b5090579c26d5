// Printing the selection: every printable file becomes one job, the user is
// asked once, and what cannot be printed is named in one alert. The jobs go to
// PDF files here, which are read back.
#include "ui/preview/record_printer.h"

#include "library/library_organise.h"
#include "library/print_rules.h"
#include "ui/preview/paged_preview.h"
#include "ui/shell/isolated_shell.h"
#include "ui/shell/menu_commands.h"

#include <QFile>
#include <QImage>
#include <QPainter>
#include <QPdfDocument>
#include <QPdfWriter>
#include <QPrintDialog>
#include <QPrinter>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

using namespace orvane;

namespace {

// Runs RecordPrinter::printRecords on real files in a temporary folder and checks both what it
// reports and what it wrote. The fixture's builders create a file and hand back a RecordItem for
// it; print() then supplies hooks that send the printer to a PDF and note each question, alert and
// beep. Tests reopen the resulting PDFs to count pages and read text. The notes pile up over a
// test, so one that prints several times must clear what it compares again. The last two tests
// stand apart from the fixture: one checks the naming and scaling rules by value, the other
// triggers the print command in a running shell.
class RecordPrinterTest : public ::testing::Test {
protected:
    std::string path(const QString& name) const { return folder.filePath(name).toStdString(); }
    // Touches no disk, so it can also describe a file that does not exist, as "gone.pdf" does
    // below. Ids count up from 1 within a test, which keeps records distinct.
    RecordItem record(const QString& name) const {
        RecordItem item;
        item.id = ++nextId;
        item.name = name.toStdString();
        item.path = path(name);
        return item;
    }
    // The local QFile closes on return, which flushes the bytes before the caller can hand the
    // record to the printer.
    RecordItem write(const QString& name, const QByteArray& bytes) const {
        QFile file(folder.filePath(name));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return record(name);
    }
    // The painter is declared after the writer and so is destroyed first; that order ends the
    // painting and completes the PDF before the caller reads it.
    RecordItem pdf(const QString& name, int pages) const {
        QPdfWriter writer(folder.filePath(name));
        QPainter painter(&writer);
        for (int page = 0; page < pages; ++page) {
            // Painting starts on a first page that is already there, so a break is needed only
            // before later ones: 3 pages take 2 calls.
            if (page) writer.newPage();
            painter.drawText(QPointF(200, 200), "Page " + QString::number(page + 1));
        }
        return record(name);
    }
    RecordItem image(const QString& name) const {
        QImage picture(120, 80, QImage::Format_RGB32);
        picture.fill(Qt::darkCyan);
        EXPECT_TRUE(picture.save(folder.filePath(name)));
        return record(name);
    }

    // Prints to "Out.pdf" in the folder, counting the questions and keeping the alert.
    RecordPrinter::Report print(const std::vector<RecordItem>& records, bool accept = true) {
        RecordPrinter::Hooks hooks;
        // The output format and name are set even when the answer is a refusal, so a missing file
        // after a cancel comes from the cancel and not from incomplete settings.
        hooks.askSettings = [&, accept](QPrinter& printer, std::size_t fileCount) {
            asked.push_back(fileCount);
            printer.setOutputFormat(QPrinter::PdfFormat);
            printer.setOutputFileName(folder.filePath("Out.pdf"));
            return accept;
        };
        hooks.presentAlert = [&](const LibraryAlert& shown) { alerts.push_back(shown); };
        hooks.beep = [&] { ++beeps; };
        return RecordPrinter::printRecords(records, hooks, nullptr);
    }
    // A file that cannot be loaded gives -1, which no real page count can equal, so a missing or
    // broken output fails the comparison.
    static int pagesIn(const std::string& file) {
        QPdfDocument document;
        return document.load(QString::fromStdString(file)) == QPdfDocument::Error::None ? document.pageCount() : -1;
    }

    QTemporaryDir folder;
    // Mutable because the builders are const yet each record needs a fresh id.
    mutable std::int64_t nextId = 0;
    // One entry per question, holding the file count it was asked with; comparing with {2}
    // therefore checks both that there was a single question and that it named two files.
    std::vector<std::size_t> asked;
    std::vector<LibraryAlert> alerts;
    int beeps = 0;
};

TEST_F(RecordPrinterTest, TwoFilesAskOnceAndTheMediaFileIsNamedInTheAlert) {
    const auto report = print({write("notes.txt", "Call the harbour master at noon.\n"), write("song.mp3", "ID3 not music")});

    // The count covers the whole selection, the media file included, although only one of the two
    // gets printed.
    EXPECT_EQ(asked, std::vector<std::size_t>{2});
    EXPECT_EQ(report.printed, std::vector<std::string>{"notes.txt"});
    // The number in the name also follows the selection's size: with two files chosen the single
    // output is still Out-1.pdf, not Out.pdf.
    ASSERT_EQ(report.outputs, std::vector<std::string>{path("Out-1.pdf")});
    EXPECT_EQ(pagesIn(report.outputs[0]), 1);
    ASSERT_EQ(alerts.size(), 1u);
    // A single skipped file is named in the message itself; with several, the message gives their
    // number and the names appear only in the informative text.
    EXPECT_EQ(alerts[0].message, "\u201Csong.mp3\u201D couldn\u2019t be printed.");
    EXPECT_EQ(alerts[0].informative, "Only PDFs, images, and text documents can be printed directly. Skipped: song.mp3");
    EXPECT_EQ(beeps, 0);
}

TEST_F(RecordPrinterTest, EveryPrintableKindBecomesItsOwnJobInTheOrderGiven) {
    // Three printable files are followed by three that fail in different ways: no content, no file
    // on disk, and a .pdf name over bytes that are not a PDF. The last shows that the extension
    // alone does not make a file count as printed.
    const auto report = print({pdf("Report.pdf", 3), image("Photo.png"), write("readme.md", "# Title\n\nBody *text*\n"),
                               write("empty.txt", ""), record("gone.pdf"), write("fake.pdf", "not a PDF at all")});

    EXPECT_EQ(asked, std::vector<std::size_t>{6});
    EXPECT_EQ(report.printed, (std::vector<std::string>{"Report.pdf", "Photo.png", "readme.md"}));
    ASSERT_EQ(report.outputs.size(), 3u);
    EXPECT_EQ(pagesIn(path("Out-1.pdf")), 3);  // every page of the PDF
    EXPECT_EQ(pagesIn(path("Out-2.pdf")), 1);  // the picture on one page
    EXPECT_EQ(pagesIn(path("Out-3.pdf")), 1);
    QPdfDocument markdown;
    ASSERT_EQ(markdown.load(folder.filePath("Out-3.pdf")), QPdfDocument::Error::None);
    // The heading marker must survive in the page text; rendered Markdown would show "Title"
    // without it.
    EXPECT_TRUE(markdown.getAllText(0).text().contains("# Title")) << "Markdown prints as its source";
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0].message, "3 files couldn\u2019t be printed.");
    EXPECT_EQ(alerts[0].informative,
              "Only PDFs, images, and text documents can be printed directly. Skipped: empty.txt, gone.pdf, fake.pdf");
}

TEST_F(RecordPrinterTest, ATextPrintsOnThePagesItsPreviewShows) {
    std::string lines;
    // Each line carries its own number, so the number of a page's last line pins down exactly
    // where that page breaks.
    for (int i = 0; i < 150; ++i) lines += "Line " + std::to_string(i) + " of the harbour ledger\n";
    const RecordItem ledger = write("ledger.txt", QByteArray::fromStdString(lines));
    const auto report = print({ledger});
    ASSERT_EQ(report.outputs.size(), 1u);
    // Builds the preview's pages straight from the same file, giving the reference that the
    // printed pages are held against.
    const PagedPreview::Pages preview = PagedPreview::makePages(PreviewKind::richText, ledger.path, {});
    ASSERT_TRUE(preview.document);
    // With fewer than three pages there would be no middle page, one that has breaks on both
    // sides, to compare.
    ASSERT_GE(preview.document->pageCount(), 3);
    QPdfDocument printed;
    ASSERT_EQ(printed.load(QString::fromStdString(report.outputs[0])), QPdfDocument::Error::None);
    ASSERT_EQ(printed.pageCount(), preview.document->pageCount());
    // Each page ends on the line the preview's page ends on.
    const auto lastLine = [](QPdfDocument& document, int page) {
        const QString text = document.getAllText(page).text();
        QRegularExpressionMatchIterator lines = QRegularExpression("Line (\\d+)").globalMatch(text);
        QString last;
        while (lines.hasNext()) last = lines.next().captured(1);
        return last.toStdString();
    };
    for (int page = 0; page < printed.pageCount(); ++page)
        EXPECT_EQ(lastLine(printed, page), lastLine(*preview.document->pdf, page)) << "page " << page + 1;
}

// A PDF prints as it is: its pages keep their text (the printed file can be
// searched) and carry no picture of themselves; a landscape page is turned
// onto the portrait paper, and a range prints only its pages.
TEST_F(RecordPrinterTest, APdfPrintsAsVectorPagesThatKeepTheirText) {
    QPdfWriter writer(folder.filePath("Harbour.pdf"));
    writer.setPageSize(QPageSize(QPageSize::A4));
    QPainter painter(&writer);
    painter.drawText(QPointF(400, 800), "The harbour ledger opens at dawn");
    // The new orientation takes effect with the page begun next, so it has to come before
    // newPage(); the first page stays portrait.
    writer.setPageOrientation(QPageLayout::Landscape);
    writer.newPage();
    painter.drawText(QPointF(400, 800), "Tides of the second week");
    // Writer and painter stay in scope for the rest of the test, so the PDF must be finished by
    // hand before it is printed.
    painter.end();
    const RecordItem harbour = record("Harbour.pdf");

    const auto report = print({harbour});
    ASSERT_EQ(report.outputs.size(), 1u);
    QPdfDocument printed;
    ASSERT_EQ(printed.load(QString::fromStdString(report.outputs[0])), QPdfDocument::Error::None);
    ASSERT_EQ(printed.pageCount(), 2);
    EXPECT_TRUE(printed.getAllText(0).text().contains("harbour ledger opens")) << printed.getAllText(0).text().toStdString();
    EXPECT_TRUE(printed.getAllText(1).text().contains("second week")) << printed.getAllText(1).text().toStdString();
    for (int page = 0; page < 2; ++page) {
        const QSizeF size = printed.pagePointSize(page);
        EXPECT_LT(size.width(), size.height()) << "page " << page + 1 << " is on the portrait paper";
    }
    QFile bytes(QString::fromStdString(report.outputs[0]));
    ASSERT_TRUE(bytes.open(QIODevice::ReadOnly));
    // An image embedded in a PDF carries this entry in its dictionary, outside the compressed
    // stream data, so searching the raw bytes finds it.
    EXPECT_FALSE(bytes.readAll().contains("/Subtype /Image")) << "the pages were printed as pictures";

    // Only the second page.
    RecordPrinter::Hooks hooks;
    // Own hooks are needed here because the fixture's print() sets no page range and writes to
    // Out.pdf.
    hooks.askSettings = [&](QPrinter& printer, std::size_t) {
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setOutputFileName(folder.filePath("Second.pdf"));
        // Pages count from 1 and both ends are included, so 2 to 2 is exactly one page.
        printer.setFromTo(2, 2);
        return true;
    };
    RecordPrinter::printRecords({harbour}, hooks, nullptr);
    QPdfDocument second;
    ASSERT_EQ(second.load(folder.filePath("Second.pdf")), QPdfDocument::Error::None);
    ASSERT_EQ(second.pageCount(), 1);
    // The page count alone would also fit if page 1 had been printed; the text tells the two
    // apart.
    EXPECT_TRUE(second.getAllText(0).text().contains("second week"));
}

TEST_F(RecordPrinterTest, NothingToPrintBeepsAndACancelPrintsNothingFurther) {
    auto report = print({});
    EXPECT_EQ(beeps, 1);
    EXPECT_TRUE(asked.empty());
    EXPECT_TRUE(alerts.empty());

    // Only unprintable files: nothing to ask about, only the alert.
    report = print({write("a.mp3", "x"), write("b.mkv", "y")});
    // Nothing has been cleared since the first call, so this covers both the empty selection and
    // the unprintable one.
    EXPECT_TRUE(asked.empty());
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0].message, "2 files couldn\u2019t be printed.");

    // The alert from the unprintable files is still stored and would hide whether the cancel
    // raised one of its own.
    alerts.clear();
    report = print({write("one.txt", "one"), write("two.txt", "two")}, false);
    EXPECT_EQ(asked, std::vector<std::size_t>{2});
    EXPECT_TRUE(report.printed.empty());
    EXPECT_TRUE(alerts.empty());
    // Out-1.pdf is the name to look for, since a batch of two numbers its outputs and would not
    // write Out.pdf.
    EXPECT_FALSE(QFile::exists(folder.filePath("Out-1.pdf")));

    // One file keeps the name chosen for it.
    asked.clear();
    report = print({write("solo.txt", "alone")});
    EXPECT_EQ(asked, std::vector<std::size_t>{1});
    EXPECT_EQ(report.outputs, std::vector<std::string>{path("Out.pdf")});
}

TEST(PrintRules, BatchOutputsAreNumberedAndPagesScaleDownOnly) {
    struct Case {
        std::string chosen;
        std::size_t index, count;
        std::string expected;
    };
    // The index counts from 0 and the name from 1, so index 1 of 3 gives Out-2; a count of 1
    // leaves the name alone. The number goes before the extension, but a dot in a folder name
    // (a.b) or at the start of the file name (.pdf) does not begin one, so there it goes at the
    // end.
    for (const Case& c : std::vector<Case>{{"/tmp/Out.pdf", 0, 1, "/tmp/Out.pdf"},
                                           {"/tmp/Out.pdf", 1, 3, "/tmp/Out-2.pdf"},
                                           {"/tmp/a.b/Out", 0, 2, "/tmp/a.b/Out-1"},
                                           {"/tmp/.pdf", 0, 2, "/tmp/.pdf-1"}}) {
        EXPECT_EQ(PrintRules::outputFileFor(c.chosen, c.index, c.count), c.expected) << c.chosen;
    }
    // The ratios are 612/100 = 6.12 and 792/50 = 15.84; both would enlarge the page, so the result
    // is held at 1.
    EXPECT_DOUBLE_EQ(PrintRules::fitScale(100, 50, 612, 792), 1);       // smaller: its own size
    // The smaller ratio decides: 612/1224 = 0.5 for the width against 792/792 = 1 for the height.
    EXPECT_DOUBLE_EQ(PrintRules::fitScale(1224, 792, 612, 792), 0.5);  // larger: reduced to fit
    // An empty page has no ratio to compute and keeps the neutral scale of 1.
    EXPECT_DOUBLE_EQ(PrintRules::fitScale(0, 0, 612, 792), 1);
    // A page is turned when it is wider than tall and the paper is taller than wide; a square page
    // gains nothing from turning and stays as it is.
    EXPECT_TRUE(PrintRules::rotates(800, 600, 612, 792));
    EXPECT_FALSE(PrintRules::rotates(600, 800, 612, 792));
    EXPECT_FALSE(PrintRules::rotates(500, 500, 612, 792));
}

// The application as wired: Print on a selected file opens the print dialog.
TEST(PrintCommand, PrintOnASelectedFileOpensThePrintDialog) {
    IsolatedShell app;
    ASSERT_TRUE(QTest::qWaitForWindowActive(&app.window()));
    const std::string file = app.writeFile("letter.txt", "Dear harbour master,\n");
    app.window().importItems({file}, std::nullopt);
    app.model().setSelection(SidebarItem::all());
    // The imported file may not be listed at once, and its id is needed for the selection that
    // follows.
    ASSERT_TRUE(settles([&] { return app.model().records().size() == 1u; }));
    app.model().setSelectedRecordIDs({app.model().records().front().id});

    QString title;
    QTimer watch;
    // The dialog is modal and holds up trigger() until it closes, so the timer must already be
    // running: it fires inside the dialog's own event loop, notes the title and dismisses it.
    watch.setInterval(10);
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (auto* dialog = qobject_cast<QPrintDialog*>(QApplication::activeModalWidget())) {
            title = dialog->windowTitle();
            dialog->reject();
        }
    });
    watch.start();
    QAction* command = app.shell().commands().action(MenuCommands::Command::print);
    // Triggering a disabled action does nothing, which would leave the title empty, so the test
    // first waits for the selection to enable the command.
    ASSERT_TRUE(settles([&] { return command->isEnabled(); }));
    command->trigger();
    EXPECT_EQ(title, "Print");
}

}  // namespace
