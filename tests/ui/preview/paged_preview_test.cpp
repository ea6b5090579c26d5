// The paged previews over PDFs made here: finding and ordering matches off
// the main thread, the paged view's fit, buttons, keys and match stepping,
// and text documents laid out as US Letter pages.
#include "base/child_process.h"
#include "base/key_value_store.h"
#include "base/settings_keys.h"
#include "library/paged_rules.h"
#include "library/rich_document_html.h"
#include "ui/preview/fitting_pdf_view.h"
#include "ui/preview/generic_preview.h"
#include "ui/preview/paged_preview.h"
#include "ui/preview/pdf_finder.h"
#include "ui/files/placeholder_card.h"
#include "ui/preview/paged_fixtures.h"

#include <QApplication>
#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QFileInfo>
#include <QFontInfo>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPdfDocument>
#include <QPushButton>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

#include <gtest/gtest.h>

using namespace orvane;
using orvane::test::writePdf;
using orvane::test::writeZip;

namespace {

// The limit for one wait. qWaitFor returns as soon as its condition holds, so a generous value
// costs time only when a test is about to fail.
constexpr int kWaitMillis = 20000;

// The file is closed when the function returns, so its bytes are written out before the caller
// opens the path. A failed open marks the test as failed but does not stop it.
std::string writeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    return path.toStdString();
}

// Builds by hand the request a search result would lead to. The locator counts pages from zero: 1
// means the second page. Without terms, snippet and locator there is nothing to look for.
PreviewRequest requestFor(const std::string& path, std::vector<std::string> terms = {},
                          std::optional<std::string> snippet = std::nullopt, std::optional<int> locator = std::nullopt) {
    PreviewRequest request;
    request.record.id = 1;
    request.record.path = path;
    request.record.name = QFileInfo(QString::fromStdString(path)).fileName().toStdString();
    request.record.matchSnippet = std::move(snippet);
    request.record.matchLocator = locator;
    request.record.matchKind = MatchKind::words;
    request.searchTerms = std::move(terms);
    return request;
}

// Both conditions are checked in one go because the pages can be ready while their matches are
// still being looked for. The result is false when the time runs out, so callers assert on it.
bool settled(PagedPreview& preview) {
    return QTest::qWaitFor([&] { return !preview.isLoading() && !preview.searching(); }, kWaitMillis);
}

// An OpenDocument text as an office suite writes one, by hand: a heading, a
// table, a picture of its own (red) and one that names a file elsewhere on
// this computer by its path.
std::string writeOpenDocument(const QString& path, const QString& elsewhere) {
    // The picture is encoded to PNG in memory, so its bytes can go straight into the container
    // without a file of their own in the test's folder.
    QImage red(40, 40, QImage::Format_RGB32);
    red.fill(Qt::red);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    red.save(&buffer, "PNG");
    const std::string ns =
        R"(xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" )"
        R"(xmlns:style="urn:oasis:names:tc:opendocument:xmlns:style:1.0" )"
        R"(xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0" )"
        R"(xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0" )"
        R"(xmlns:draw="urn:oasis:names:tc:opendocument:xmlns:drawing:1.0" xmlns:xlink="http://www.w3.org/1999/xlink" )"
        R"(xmlns:svg="urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0" office:version="1.2")";
    // The same markup serves both pictures, so the one thing that sets them apart is whether the
    // reference names a member of the container or a path on the disk.
    const auto picture = [](const std::string& href) {
        return R"(<text:p><draw:frame svg:width="1in" svg:height="1in"><draw:image xlink:href=")" + href +
               R"("/></draw:frame></text:p>)";
    };
    const std::string content =
        R"(<?xml version="1.0" encoding="UTF-8"?><office:document-content )" + ns +
        R"(><office:body><office:text><text:h text:outline-level="1">Tide tables</text:h>)"
        R"(<text:p>The quay at low water.</text:p><table:table table:name="Fees">)"
        R"(<table:table-column table:number-columns-repeated="2"/><table:table-row>)"
        R"(<table:table-cell><text:p>North berth</text:p></table:table-cell>)"
        R"(<table:table-cell><text:p>Mooring fee</text:p></table:table-cell></table:table-row></table:table>)" +
        picture("Pictures/red.png") + picture(elsewhere.toStdString()) + "</office:text></office:body></office:document-content>";
    // Members are written in the order given, and the OpenDocument format wants the mimetype
    // first. The manifest lists the red picture but not the file elsewhere, which the content
    // alone refers to.
    EXPECT_TRUE(writeZip(
        path, {{"mimetype", "application/vnd.oasis.opendocument.text"},
               {"META-INF/manifest.xml",
                R"(<?xml version="1.0" encoding="UTF-8"?><manifest:manifest )"
                R"(xmlns:manifest="urn:oasis:names:tc:opendocument:xmlns:manifest:1.0" manifest:version="1.2">)"
                R"(<manifest:file-entry manifest:media-type="application/vnd.oasis.opendocument.text" manifest:full-path="/"/>)"
                R"(<manifest:file-entry manifest:media-type="text/xml" manifest:full-path="content.xml"/>)"
                R"(<manifest:file-entry manifest:media-type="image/png" manifest:full-path="Pictures/red.png"/>)"
                R"(</manifest:manifest>)"},
               {"content.xml", content},
               {"styles.xml", R"(<?xml version="1.0" encoding="UTF-8"?><office:document-styles )" + ns +
                                  "><office:styles/><office:automatic-styles/></office:document-styles>"},
               {"Pictures/red.png", png.toStdString()}}));
    return path.toStdString();
}

// The pixels of a page nearest to `colour`.
int pixelsLike(const PagedDocument& document, int page, QColor colour) {
    // Half the size of a US Letter page of 612 by 792 points, so one pixel stands for two points
    // each way. That is enough to tell whether a picture is there and quick to walk through.
    const QImage image = document.pdf->render(page, QSize(306, 396)).convertToFormat(QImage::Format_RGB32);
    int count = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor pixel = image.pixelColor(x, y);
            // The three channel differences are added up. Against pure red, a pixel of (240, 20,
            // 10) differs by 15 + 20 + 10 = 45 and counts; white differs by 510 and does not. The
            // slack allows for small colour shifts in rendering.
            if (std::abs(pixel.red() - colour.red()) + std::abs(pixel.green() - colour.green()) +
                    std::abs(pixel.blue() - colour.blue()) < 60)
                ++count;
        }
    return count;
}

// The converter the previews use while it lives.
struct SharedConverter {
    // The shared pointer refers to the member, which is fully built by the time the body runs.
    // Previews made while this object lives therefore go through this cache folder and this
    // pandoc, or through none when the path is empty.
    SharedConverter(const QString& cache, std::optional<std::string> pandoc)
        : converter(cache.toStdString(), std::move(pandoc)) {
        RichDocumentHtml::setShared(&converter);
    }
    // The body of a destructor runs before the members are destroyed, so the shared pointer is
    // cleared while the converter still exists and is not left dangling.
    ~SharedConverter() { RichDocumentHtml::setShared(nullptr); }
    RichDocumentHtml converter;
};

// The test framework makes a new fixture for each test, so each one starts with an empty folder of
// its own. The folder outlives what a test body creates, which keeps the files in place while
// previews are still open on them.
class PagedPreviewTest : public ::testing::Test {
protected:
    QString path(const QString& name) const { return folder.path() + "/" + name; }
    // Two pages; "alpha" and "beta" on each, at different heights.
    QString twoPages() {
        // On the first page the lower line is drawn before the upper one. The order of the text in
        // the file thus differs from the order by position, and a search that simply followed the
        // file would fail the ordering test.
        return writePdf(path("terms.pdf"), {{{400, "alpha low on the first page"}, {100, "beta high on the first page"}},
                                            {{150, "alpha high on the second page"}, {500, "beta low on the second"}}});
    }
    QTemporaryDir folder;
};

TEST_F(PagedPreviewTest, TwoTermsOnTwoPagesAreFoundInPageThenPositionOrder) {
    PdfSource source{twoPages(), {}};
    const auto document = source.open();
    ASSERT_TRUE(document);
    std::atomic<bool> stop{false};
    // The second term is in capitals while the pages have it in small letters, so case must not
    // matter. The flag is what a caller would set to end a search early; here it stays false.
    const PdfFindResult found = PdfFinder::search(*document, {"alpha", "BETA"}, std::nullopt, stop);
    ASSERT_EQ(found.matches.size(), 4u);
    EXPECT_FALSE(found.passage);
    std::vector<std::pair<int, std::string>> order;
    for (const PdfMatch& match : found.matches) order.emplace_back(match.page, match.context.match);
    // Compared as pairs of page and word. The heights give the order: 100 before 400 on the first
    // page, then 150 before 500 on the second, whichever term each match belongs to.
    EXPECT_EQ(order, (std::vector<std::pair<int, std::string>>{{0, "beta"}, {0, "alpha"}, {1, "alpha"}, {1, "beta"}}));
    EXPECT_EQ(found.matches[0].context.after, " high on the first page");
    ASSERT_FALSE(found.matches[0].boxes.isEmpty());
    // The line was drawn with its baseline 100 points from the top. The tolerance of 8 takes in
    // the part of a box that reaches below the baseline. Measured from the bottom, as PDF itself
    // does, the value would be near 692.
    EXPECT_NEAR(found.matches[0].boxes.front().bottom(), 100, 8) << "boxes in points from the top of the page";
}

TEST_F(PagedPreviewTest, WithoutTheTermsThePassageIsFoundByItsFirstWords) {
    // The term "zebra" is on neither page, which makes the search fall back on the passage. The
    // first page holds unrelated text, so a match there would be wrong.
    PdfSource source{writePdf(path("passage.pdf"), {{{100, "nothing here"}},
                                                    {{200, "the quick brown fox jumps over the lazy dog by the"},
                                                     {220, "river bank"}}}),
                     {}};
    const auto document = source.open();
    ASSERT_TRUE(document);
    std::atomic<bool> stop{false};
    // Twelve words, the last two not on the page as written: the first ten are found.
    const auto found = PdfFinder::search(*document, {"zebra"},
                                         "the quick brown fox jumps over the lazy dog by \u2026 elsewhere entirely", stop);
    ASSERT_EQ(found.matches.size(), 1u);
    EXPECT_TRUE(found.passage);
    EXPECT_EQ(found.matches[0].page, 1);
    // Three words are never looked for.
    EXPECT_TRUE(PdfFinder::search(*document, {"zebra"}, "quick brown fox", stop).matches.empty());
}

TEST_F(PagedPreviewTest, ThePagedViewFitsTurnsAndKeepsItsKeysToItselfOnlyWhenItShould) {
    const auto document = PagedDocument::open(PdfSource{twoPages(), {}});
    ASSERT_TRUE(document);
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* field = new QLineEdit(&window);
    auto* elsewhere = new QPushButton("elsewhere", &window);
    auto* view = new FittingPdfView(nullptr, &window);
    layout->addWidget(field);
    layout->addWidget(elsewhere);
    layout->addWidget(view, 1);
    window.resize(800, 700);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    // The expected scales below are worked out for a view exactly 800 wide, so its size is set
    // here rather than left to the layout.
    view->resize(800, 600);
    view->setDocument(document);
    view->setFitZoom(150);
    // The zoom is a percentage of the scale that fits the page's width: 784 of the 800 pixels over
    // 612 points is about 1.281, and 150 percent of that is about 1.922.
    EXPECT_NEAR(view->scaleFactor(), 150 * (784.0 / 612) / 100, 1e-6);
    EXPECT_FALSE(view->autoScales());

    // The first spread: Previous is off, Next on.
    EXPECT_FALSE(view->previousButton()->isEnabled());
    EXPECT_TRUE(view->nextButton()->isEnabled());
    EXPECT_EQ(view->previousButton()->toolTip(), "Previous spread");

    // Calls the view's key handling directly and returns whether it took the key. False means the
    // key is left for the rest of the window, a difference that a key sent through the focus would
    // not show.
    const auto press = [&](int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        QKeyEvent event(QEvent::KeyPress, key, modifiers);
        return view->handleKey(&event);
    };
    // Pointer outside and the focus elsewhere: the keys pass through.
    window.activateWindow();
    // The button stands for any widget that is neither the pages nor a text field. The pointer's
    // place is set by hand, so the real pointer on the test machine has no say.
    elsewhere->setFocus();
    view->setPointerInside(false);
    EXPECT_FALSE(press(Qt::Key_Right));
    EXPECT_EQ(view->currentPage(), 0);
    // A text field being edited keeps its keys even with the pointer over the pages.
    field->setFocus();
    view->setPointerInside(true);
    // Focus is given once the window is active, which arrives through the event loop. Without the
    // wait, the next key could be judged while the field does not have the focus yet.
    ASSERT_TRUE(QTest::qWaitFor([&] { return QApplication::focusWidget() == field; }, kWaitMillis));
    EXPECT_FALSE(press(Qt::Key_Right));
    // With the pointer over the pages and the focus on a button: Right turns; Left on the first spread only refreshes.
    elsewhere->setFocus();
    EXPECT_TRUE(press(Qt::Key_Right));
    EXPECT_EQ(view->currentPage(), 1);
    EXPECT_FALSE(view->nextButton()->isEnabled());
    // The key counts as handled although the page stays the same; passed on, it would reach the
    // rest of the window as soon as the reader came to the end.
    EXPECT_TRUE(press(Qt::Key_Space)) << "taken on the last spread too";
    EXPECT_EQ(view->currentPage(), 1);
    // With the horizontal keys, Up is left to others, while Page Up still turns back from page 1
    // to page 0.
    view->setPageKeys(PageKeys::horizontal);
    EXPECT_FALSE(press(Qt::Key_Up));
    EXPECT_TRUE(press(Qt::Key_PageUp));
    EXPECT_EQ(view->currentPage(), 0);
    // Where the window walks the selection, only the page keys are the pages'.
    view->setPageKeys(PageKeys::pageKeysOnly);
    // The focus and the pointer are as they were when Right was taken above, so the refusal comes
    // from the key setting alone.
    for (const Qt::Key key : {Qt::Key_Right, Qt::Key_Left, Qt::Key_Down, Qt::Key_Space}) EXPECT_FALSE(press(key)) << key;
    EXPECT_EQ(view->currentPage(), 0);
    EXPECT_TRUE(press(Qt::Key_PageDown));
    EXPECT_EQ(view->currentPage(), 1);
    EXPECT_TRUE(press(Qt::Key_Home));
    view->setPageKeys(PageKeys::all);

    // Two pages side by side of a two-page document: one spread, both buttons off.
    view->setFitTwoUp(true);
    EXPECT_EQ(view->visiblePageCount(), 2);
    // Two pages side by side are 2 × 612 = 1224 points wide, so the same zoom gives 1.5 × 784 /
    // 1224, about 0.961, half the scale of a single page.
    EXPECT_NEAR(view->scaleFactor(), 150 * (784.0 / 1224) / 100, 1e-6);
    EXPECT_FALSE(view->previousButton()->isEnabled());
    EXPECT_FALSE(view->nextButton()->isEnabled());

    // Matches: Ctrl+G steps and wraps, Shift+Ctrl+G steps back, Alt+Ctrl+G is not ours.
    std::atomic<bool> stop{false};
    // Handed over page by page as the search reads them: the count grows, the current match stays.
    std::vector<std::vector<PdfMatch>> pages;
    // The callback gets the matches of one page at a time, two for each page here, while the
    // return value holds all four. Keeping both lets the steps below replay a search that is still
    // running.
    const auto all = PdfFinder::search(*document->pdf, {"alpha", "beta"}, std::nullopt, stop,
                                       [&](const std::vector<PdfMatch>& page) { pages.push_back(page); });
    ASSERT_EQ(pages.size(), 2u);
    EXPECT_EQ(all.matches.size(), 4u);
    // New matches start at the first one. Stepping on leads to the second of two, and the two
    // appended behind it change the total but not the place, so the label goes from "2 of 2" to "2
    // of 4".
    view->setMatches(pages[0], std::nullopt, std::nullopt);
    EXPECT_TRUE(view->matchBar()->isVisible());
    EXPECT_EQ(view->matchLabel()->text(), "1 of 2");
    view->stepMatch(1);
    view->appendMatches(pages[1]);
    EXPECT_EQ(view->matchLabel()->text(), "2 of 4");
    view->stepMatch(-1);
    EXPECT_EQ(view->matchLabel()->text(), "1 of 4");
    // Starting from the first match, a step back wraps round to the last. The next Ctrl+G wraps
    // forward again, where the index is 0 although the label counts from 1.
    EXPECT_TRUE(press(Qt::Key_G, Qt::ControlModifier | Qt::ShiftModifier));
    EXPECT_EQ(view->matchLabel()->text(), "4 of 4");
    EXPECT_TRUE(press(Qt::Key_G, Qt::ControlModifier));
    EXPECT_EQ(view->matchIndex(), 0u);
    EXPECT_FALSE(press(Qt::Key_G, Qt::ControlModifier | Qt::AltModifier));
    view->toggleMatchList();
    ASSERT_TRUE(view->matchListShown());
    // The height depends on the number of matches and on how many pages they are grouped under:
    // four matches on two pages here.
    EXPECT_EQ(view->matchListPopup()->height(), PdfMatchRules::listHeight(4, 2));
    // The argument is an index from zero, so 2 is the third match.
    view->chooseMatch(2);
    EXPECT_TRUE(view->matchListShown()) << "choosing a row keeps the list open";
    EXPECT_EQ(view->matchLabel()->text(), "3 of 4");

    // Closed here, so that the next toggle opens the list anew for the long set of matches instead
    // of closing it.
    view->toggleMatchList();

    // A long list is made as it is needed: the rows near the current match first.
    std::vector<PdfMatch> many;
    // Repeats the four matches a hundred times. Their pages run 0, 0, 1, 1, 0, 0 and so on, so the
    // page changes after every two matches. That makes 400 / 2 = 200 groups, the second number
    // given to listHeight() below.
    for (int i = 0; i < 400; ++i) many.push_back(all.matches[static_cast<std::size_t>(i % 4)]);
    view->setMatches(many, std::nullopt, std::nullopt);
    view->toggleMatchList();
    ASSERT_TRUE(view->matchListShown());
    // Counts the buttons that exist at the moment of the call. It is a lambda because the number
    // grows as rows are added, and it is asked for before and after.
    const auto rows = [&] { return view->matchListPopup()->findChildren<QToolButton*>().size(); };
    EXPECT_LT(rows(), 400);
    EXPECT_EQ(view->matchListPopup()->height(), PdfMatchRules::listHeight(400, 200)) << "sized for all of them";
    // Choosing the last match needs its row, so by then the rows up to it must have been made.
    // Until that happens the height already allows for all 400, which keeps the popup from growing
    // while rows are added.
    view->chooseMatch(399);
    EXPECT_EQ(rows(), 400);
    view->toggleMatchList();

    // A note in place of matches: its text in the bar and its sentence as the tip, no stepping buttons.
    view->setMatches({}, std::nullopt, EmptyMatchNote{"not in the page text", "Why nothing is highlighted."});
    EXPECT_EQ(view->matchLabel()->text(), "not in the page text");
    EXPECT_EQ(view->matchBar()->toolTip(), "Why nothing is highlighted.");
    // isVisibleTo() tells whether the button itself is hidden within the view, independent of
    // whether the window is on the screen.
    EXPECT_FALSE(view->matchNextButton()->isVisibleTo(view));
    EXPECT_FALSE(view->highlightsShown());
    view->setMatches({}, std::nullopt, std::nullopt);
    EXPECT_FALSE(view->matchBar()->isVisible());

    // More of the same pages (a text's rest laid out): the spread and the current match stay.
    view->setFitTwoUp(false);
    view->setMatches(pages[0], std::nullopt, std::nullopt);
    view->stepMatch(1);
    // The current match is on page 0, so going to page 1 separates the page shown from the match.
    // Each must then be kept for itself, without the view jumping back to the match.
    view->goToPage(1);
    // The true asks the view to keep its place for a document that is a new object with the same
    // pages. replaceMatches() then swaps in the longer list and keeps index 1, where setMatches()
    // would start again at the first.
    view->setDocument(PagedDocument::open(PdfSource{twoPages(), {}}), true);
    view->replaceMatches(all.matches);
    EXPECT_EQ(view->currentPage(), 1);
    EXPECT_EQ(view->matchLabel()->text(), "2 of 4");

    // A PDF shown with its first page's size read, then all of them: the same pages.
    const auto first = PagedDocument::open(PdfSource{twoPages(), {}}, 1);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->sizesRead, 1);
    EXPECT_EQ(first->pageCount(), 2);
    const auto whole = first->withAllSizes();
    EXPECT_EQ(whole->sizesRead, 2);
    EXPECT_EQ(whole->pdf, first->pdf);
    EXPECT_EQ(whole->pageSize(1), QSizeF(612, 792));
}

TEST_F(PagedPreviewTest, APdfOpensWithItsTermsHighlightedAndAZoomChangeDoesNotSearchAgain) {
    PagedPreview preview(requestFor(twoPages().toStdString(), {"alpha", "beta"}), PreviewServices{}, PreviewKind::pdf);
    preview.resize(700, 600);
    preview.show();
    ASSERT_TRUE(settled(preview));
    ASSERT_NE(preview.document(), nullptr);
    EXPECT_EQ(preview.document()->pageCount(), 2);
    EXPECT_EQ(preview.view()->matches().size(), 4u);
    // The counter makes a repeated search visible even if it finished at once. Zoom and two-up
    // change how the pages are placed but not their text, so it must stay at 1 after both.
    EXPECT_EQ(preview.searches(), 1);
    preview.setZoomPercent(160);
    preview.setTwoUp(true);
    EXPECT_EQ(preview.searches(), 1);
    EXPECT_FALSE(preview.searching());

    // Words it does not hold and a locator: that page, with the note why nothing is lit.
    PagedPreview located(requestFor(preview.document() ? twoPages().toStdString() : "", {"zebra"}, std::nullopt, 1),
                         PreviewServices{}, PreviewKind::pdf);
    ASSERT_TRUE(settled(located));
    EXPECT_EQ(located.view()->currentPage(), 1);
    EXPECT_EQ(located.view()->matchLabel()->text(), "\u2248 matched on page 2");
}

TEST_F(PagedPreviewTest, TextIsLaidOutOnUsLetterPagesAndAnEmptyFileGetsTheGenericPreview) {
    const std::string note = writeFile(path("note.txt"), "Tomatoes along the south fence, beans by the shed.");
    PagedPreview text(requestFor(note), PreviewServices{}, PreviewKind::richText);
    // The preview has not been shown or resized yet: laying out the text and searching it do not
    // wait for a visible window.
    ASSERT_TRUE(settled(text));
    ASSERT_NE(text.document(), nullptr) << "the short text was laid out";
    EXPECT_EQ(text.document()->pageCount(), 1);
    // 612 by 792 points is 8.5 by 11 inches at 72 points to the inch.
    EXPECT_EQ(text.document()->pagePointSize(0), QSizeF(612, 792));
    const QString laidOut = text.document()->getAllText(0).text();
    EXPECT_TRUE(laidOut.contains("south fence")) << laidOut.toStdString();

    PagedPreview empty(requestFor(writeFile(path("empty.txt"), "")), PreviewServices{}, PreviewKind::richText);
    ASSERT_TRUE(settled(empty));
    // Failing here means that there are no pages to show. The preview still offers something, and
    // the kind of its fallback tells an empty text from the comic that cannot be read further
    // down.
    EXPECT_TRUE(empty.failed());
    EXPECT_NE(qobject_cast<GenericPreview*>(empty.fallback()), nullptr);

    // A long text runs over several pages, every one of them US Letter.
    std::string lines;
    // Each line has the searched word exactly once, so 200 lines must give 200 matches. More would
    // mean that a line at a page break was counted on both pages.
    for (int i = 0; i < 200; ++i) lines += "Line " + std::to_string(i) + " of the ledger\n";
    PagedPreview ledger(requestFor(writeFile(path("ledger.log"), QByteArray::fromStdString(lines)), {"ledger"}),
                        PreviewServices{}, PreviewKind::richText);
    ASSERT_TRUE(settled(ledger));
    ASSERT_NE(ledger.document(), nullptr);
    EXPECT_GE(ledger.document()->pageCount(), 3);
    EXPECT_EQ(ledger.document()->pagePointSize(ledger.document()->pageCount() - 1), QSizeF(612, 792));
    EXPECT_EQ(ledger.view()->matches().size(), 200u) << "each line on one page only";
    // Found in the layout, the boxes lie where the PDF library finds the same words on the pages.
    std::atomic<bool> stop{false};
    // A second, independent search reads the finished PDF, while the preview took its matches from
    // the text layout. Highlights are drawn from the layout's boxes, so a drift between the two
    // would put them beside the words.
    const PdfFindResult read = PdfFinder::search(*ledger.document(), {"ledger"}, std::nullopt, stop);
    ASSERT_EQ(read.matches.size(), 200u);
    // The first, one from the middle and the last: an error that builds up from line to line or
    // from page to page would show most clearly at the end.
    for (const std::size_t i : {std::size_t{0}, std::size_t{57}, std::size_t{199}}) {
        const PdfMatch& laidOut = ledger.view()->matches()[i];
        EXPECT_EQ(laidOut.page, read.matches[i].page) << i;
        ASSERT_FALSE(laidOut.boxes.isEmpty());
        ASSERT_FALSE(read.matches[i].boxes.isEmpty());
        // (The library's box of the word is narrower than the word; where it starts is where the word starts.)
        const QRectF a = laidOut.boxes.front();
        const QRectF b = read.matches[i].boxes.front();
        EXPECT_NEAR(a.left(), b.left(), 2) << i;
        EXPECT_NEAR(a.center().y(), b.center().y(), 3) << i;
        EXPECT_GT(a.width(), 30) << "the whole word, at 12 points";
    }
    // Shown only now, because drawing is the one thing here that needs a visible view of a known
    // size.
    ledger.resize(700, 600);
    ledger.show();
    EXPECT_TRUE(QTest::qWaitFor([&] { return ledger.view()->spreadDrawn(); }, kWaitMillis))
        << "the page, rendered on a worker, is drawn";
}

// In a pane as low as a small screen leaves it, a short text is shown at a
// size to read, to the pane's width, and scrolls; a PDF keeps its whole page.
TEST_F(PagedPreviewTest, AShortTextInALowPaneIsShownReadableToItsWidth) {
    const std::string note = writeFile(path("note.txt"), "Tomatoes along the south fence, beans by the shed.");
    PagedPreview text(requestFor(note), PreviewServices{}, PreviewKind::richText);
    PagedPreview pdf(requestFor(twoPages().toStdString()), PreviewServices{}, PreviewKind::pdf);
    // Both previews get the same low pane, so the different scales come from the kind of document
    // alone. Waiting for the spread to be drawn makes sure that the scale and the scroll range are
    // settled.
    for (PagedPreview* preview : {&text, &pdf}) {
        preview->resize(700, 250);
        preview->show();
        ASSERT_TRUE(settled(*preview));
        ASSERT_TRUE(QTest::qWaitFor([&] { return preview->view()->spreadDrawn(); }, kWaitMillis));
    }
    EXPECT_GE(text.view()->scaleFactor(), PagedViewRules::kReadableTextScale);
    // A maximum above zero means that part of the page lies outside the pane. For the PDF below,
    // zero means that the whole page fits.
    EXPECT_GT(text.view()->verticalScrollBar()->maximum(), 0) << "the rest of the page is scrolled to";
    EXPECT_LT(pdf.view()->scaleFactor(), PagedViewRules::kReadableTextScale);
    EXPECT_EQ(pdf.view()->verticalScrollBar()->maximum(), 0);
}

TEST_F(PagedPreviewTest, ALongTextShowsItsFirstPagesWhileTheRestIsLaidOut) {
    std::string lines;
    // Four times the number of characters laid out first, so that a good part is left over for the
    // second step. The limit is on characters, so the number of lines follows from their length.
    for (int i = 0; lines.size() < TextPageRules::kFirstPagesCharacters * 4; ++i)
        lines += "Line " + std::to_string(i) + " of the harbour ledger, with the tide tables beside it\n";
    // The local variable has the same name as the fixture's method and hides it from here on, even
    // in its own initialiser; hence the this-> here and further down.
    const std::string path = writeFile(this->path("long.txt"), QByteArray::fromStdString(lines));
    std::vector<PagedPreview::Pages> first;
    // Called directly on the test's thread, without a preview. The callback gets the first pages
    // before the call returns, and the return value holds the whole text.
    const PagedPreview::Pages whole =
        PagedPreview::makePages(PreviewKind::richText, path, {}, {{"harbour"}, std::nullopt},
                                [&](PagedPreview::Pages pages) { first.push_back(std::move(pages)); });
    ASSERT_EQ(first.size(), 1u);
    ASSERT_TRUE(first[0].document && whole.document);
    EXPECT_TRUE(first[0].partial);
    EXPECT_FALSE(whole.partial);
    EXPECT_LT(first[0].document->pageCount(), whole.document->pageCount());
    ASSERT_TRUE(first[0].found && whole.found);
    const std::size_t early = first[0].found->matches.size();
    ASSERT_GT(early, 0u);
    ASSERT_GT(whole.found->matches.size(), early);
    // The two ends of the early list. If the same index names the same match in both lists, a
    // preview can put the full list in place of the early one and keep the reader's current match
    // by its number alone.
    for (const std::size_t i : {std::size_t{0}, early - 1}) {
        EXPECT_EQ(whole.found->matches[i].page, first[0].found->matches[i].page) << "the first pages' matches are the first of all";
        EXPECT_EQ(whole.found->matches[i].context.before, first[0].found->matches[i].context.before);
    }

    // A short text comes in one piece.
    first.clear();
    // The callback is for pages worth showing early. A text that is laid out in one go comes back
    // as the return value alone.
    PagedPreview::makePages(PreviewKind::richText, writeFile(this->path("short.txt"), "A line."), {}, {},
                            [&](PagedPreview::Pages pages) { first.push_back(std::move(pages)); });
    EXPECT_TRUE(first.empty());

    // Shown: the rest arrives and the place stays.
    PagedPreview preview(requestFor(path, {"harbour"}), PreviewServices{}, PreviewKind::richText);
    preview.resize(700, 600);
    preview.show();
    // Settling covers the later pages as well, so the totals below are those of the whole text and
    // not of the first part.
    ASSERT_TRUE(settled(preview));
    EXPECT_EQ(preview.document()->pageCount(), whole.document->pageCount());
    EXPECT_EQ(preview.view()->matches().size(), whole.found->matches.size());
}

TEST_F(PagedPreviewTest, ARichDocumentShowsItsPlainTextThenItsFormattingWithItsOwnPicturesOnly) {
    const auto pandoc = findExecutable("pandoc");
    if (!pandoc) GTEST_SKIP() << "pandoc is not installed here (scripts/install-deps installs it)";
    // The cache lies in the test's own folder and starts out empty, so the first call below has to
    // convert the document and the second can find the result.
    SharedConverter shared(path("cache"), pandoc);
    QImage blue(40, 40, QImage::Format_RGB32);
    blue.fill(Qt::blue);
    // A real, readable picture outside the document. If it did not exist, the absence of blue on
    // the page would prove nothing.
    const QString elsewhere = path("private.png");
    ASSERT_TRUE(blue.save(elsewhere));
    const std::string odt = writeOpenDocument(path("tides.odt"), elsewhere);
    const PagedPreview::Search search{{"mooring"}, std::nullopt};

    // First the plain text at once, then the formatted pages.
    std::vector<PagedPreview::Pages> early;
    const auto collect = [&](PagedPreview::Pages pages) { early.push_back(std::move(pages)); };
    // The callback gets the plain text while pandoc has yet to run, marked as partial and not
    // formatted. The return value is the laid-out conversion.
    const PagedPreview::Pages first = PagedPreview::makePages(PreviewKind::richText, odt, {}, search, collect);
    ASSERT_EQ(early.size(), 1u);
    EXPECT_TRUE(early[0].partial);
    EXPECT_FALSE(early[0].formatted);
    ASSERT_TRUE(first.document);
    EXPECT_TRUE(first.formatted);
    EXPECT_FALSE(first.partial);
    ASSERT_TRUE(first.found);
    EXPECT_EQ(first.found->matches.size(), 1u) << "a table cell's words are found";
    // Drawn at its one inch, the picture would cover 36 by 36 pixels of the half-size page, 1296
    // in all. A limit of 100 leaves room for another size but not for a few stray pixels.
    EXPECT_GT(pixelsLike(*first.document, 0, Qt::red), 100) << "the document's own picture";
    EXPECT_EQ(pixelsLike(*first.document, 0, Qt::blue), 0) << "a file the document names elsewhere is not read";
    // The plain text carries no pictures, which confirms that the early pages were made without
    // the conversion.
    EXPECT_EQ(pixelsLike(*early[0].document, 0, Qt::red), 0);

    // Cached: formatted at once.
    early.clear();
    // The same file once more: its conversion is in the cache, so there is nothing to bridge and
    // the callback stays silent.
    const PagedPreview::Pages again = PagedPreview::makePages(PreviewKind::richText, odt, {}, search, collect);
    EXPECT_TRUE(early.empty());
    EXPECT_TRUE(again.formatted);

    // The window's preview ends formatted.
    PagedPreview preview(requestFor(odt, {"mooring"}), PreviewServices{}, PreviewKind::richText);
    preview.resize(700, 600);
    preview.show();
    ASSERT_TRUE(settled(preview));
    EXPECT_TRUE(preview.formatted());
    EXPECT_EQ(preview.view()->matches().size(), 1u);
}

TEST_F(PagedPreviewTest, ARichDocumentPandocCannotConvertKeepsItsPlainText) {
    const std::string odt = writeOpenDocument(path("tides.odt"), path("none.png"));
    // Two ways to be without a conversion: a program that starts and reports failure, and no
    // program at all.
    for (const std::optional<std::string>& pandoc : {std::optional<std::string>("/bin/false"), std::optional<std::string>()}) {
        // Made inside the loop, so the first converter has been taken down and the shared pointer
        // cleared before the second one is set.
        SharedConverter shared(path("cache"), pandoc);
        std::vector<PagedPreview::Pages> early;
        const PagedPreview::Pages pages = PagedPreview::makePages(
            PreviewKind::richText, odt, {}, {}, [&](PagedPreview::Pages shown) { early.push_back(std::move(shown)); });
        ASSERT_TRUE(pages.document) << pandoc.value_or("no pandoc");
        EXPECT_FALSE(pages.formatted);
        if (pandoc) {
            ASSERT_EQ(early.size(), 1u);
            // The same document object and not an equal one: after the failure the plain pages are
            // not laid out again, so what the reader already sees can stay as it is.
            EXPECT_EQ(early[0].document, pages.document) << "the plain pages shown stay";
        }
        PagedPreview preview(requestFor(odt), PreviewServices{}, PreviewKind::richText);
        preview.show();
        ASSERT_TRUE(settled(preview));
        // A failed conversion is not a failed preview. The pages are there, just without
        // formatting.
        EXPECT_FALSE(preview.failed());
        EXPECT_FALSE(preview.formatted());
        ASSERT_TRUE(preview.document());
    }
}

TEST_F(PagedPreviewTest, AnEpubJoinsItsChaptersAndAComicWithoutPagesSaysSo) {
    const QString book = path("voyage.epub");
    // The order of the chapters comes from the book's spine. Both are short enough to share the
    // first page, which is why page 0 alone is searched for the two headings.
    ASSERT_TRUE(test::writeEpub(book, "<h1>Chapter One</h1><p>The ship left at dawn.</p>",
                                "<h1>Chapter Two</h1><p>Land was sighted.</p>"));
    PagedPreview epub(requestFor(book.toStdString(), {"sighted"}), PreviewServices{}, PreviewKind::epub);
    ASSERT_TRUE(settled(epub));
    ASSERT_NE(epub.document(), nullptr);
    const QString text = epub.document()->getAllText(0).text();
    EXPECT_LT(text.indexOf("Chapter One"), text.indexOf("Chapter Two")) << text.toStdString();
    EXPECT_TRUE(text.contains("dawn"));
    EXPECT_EQ(epub.view()->matches().size(), 1u);

    // A sound container without a single picture: it opens without trouble, so the card is about
    // missing pages and not about a damaged file.
    ASSERT_TRUE(writeZip(path("issue.cbz"), {{"notes.txt", "no pictures"}}));
    PagedPreview comic(requestFor(path("issue.cbz").toStdString()), PreviewServices{}, PreviewKind::comic);
    ASSERT_TRUE(settled(comic));
    EXPECT_TRUE(comic.failed());
    auto* card = qobject_cast<PlaceholderCard*>(comic.fallback());
    ASSERT_NE(card, nullptr);
    EXPECT_EQ(card->title(), "Cannot Preview");
    EXPECT_EQ(card->description(), "No pages could be read from this comic.");
}

TEST_F(PagedPreviewTest, TheFontOfTextFollowsItsKindAndTheSettings) {
    MemoryKeyValueStore settings;
    // An empty font means that the choice is left to the code that lays out the text. Code is the
    // exception: with nothing set, it gets a fixed-pitch font of 12 points, so that columns line
    // up.
    EXPECT_FALSE(PagedPreview::chooseFont(PreviewKind::richText, "a.txt", &settings).font) << "the reader's font";
    EXPECT_FALSE(PagedPreview::chooseFont(PreviewKind::richText, "a.rtf", &settings).font);
    const auto code = PagedPreview::chooseFont(PreviewKind::richText, "a.py", &settings).font;
    ASSERT_TRUE(code);
    EXPECT_EQ(code->pointSizeF(), 12);
    EXPECT_TRUE(QFontInfo(*code).fixedPitch());
    // The name is stored as a string and the size as a floating-point number. From here on the
    // settings decide for plain text, while the .rtf file below still gets no font forced on it.
    settings.setValue(Settings::previewFontName.key, std::string("DejaVu Serif"));
    settings.setValue(Settings::previewFontSize.key, 17.0);
    const auto chosen = PagedPreview::chooseFont(PreviewKind::richText, "a.txt", &settings).font;
    ASSERT_TRUE(chosen);
    EXPECT_EQ(chosen->family(), "DejaVu Serif");
    EXPECT_EQ(chosen->pointSizeF(), 17);
    EXPECT_FALSE(PagedPreview::chooseFont(PreviewKind::richText, "a.rtf", &settings).font) << "rich text keeps its own";
}

}  // namespace
