// Pictures in the preview: text found in them can be selected and copied, a
// QR code becomes a chip, and a result read for a picture no longer shown is
// never drawn over the next one.
#include "ui/preview/image_preview.h"

#include "extract/ocr.h"
#include "ui/files/placeholder_card.h"
#include "ui/preview/preview_pane.h"
#include "ui/shell/isolated_shell.h"

#include <QApplication>
#include <QClipboard>
#include <QFont>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QToolButton>

// The macro stands ahead of the ZXing headers because a definition reaches only the headers
// included after it. qrCode() hands its text to the writer as a std::string.
#define ZX_USE_UTF8 1
#include <ZXing/BitMatrix.h>
#include <ZXing/MultiFormatWriter.h>

#include <gtest/gtest.h>

using namespace orvane;

namespace {

// The longest one picture takes to be read here, beside other test programs.
constexpr int kAnalysisMillis = 60000;

// Draws large, bold, black letters on white, so that the reading has clear shapes to work with.
// The 900 by 260 size is also the size the tests give the widget, which lets them use a word's box
// directly as a mouse position; change both together. A new QImage holds undefined pixels, hence
// the fill before painting.
QImage lettering(const QString& text) {
    QImage image(900, 260, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    QFont font("DejaVu Sans");
    font.setPixelSize(110);
    font.setBold(true);
    painter.setFont(font);
    painter.setPen(Qt::black);
    painter.drawText(image.rect(), Qt::AlignCenter, text);
    return image;
}

// The margin of 4 keeps the light border a reader needs around a code. The image takes its size
// from the matrix rather than from the 400 asked for, so the loop stays within both whatever size
// the writer returns. A set bit becomes a black pixel.
QImage qrCode(const std::string& text) {
    const ZXing::BitMatrix matrix = ZXing::MultiFormatWriter(ZXing::BarcodeFormat::QRCode).setMargin(4).encode(text, 400, 400);
    QImage image(matrix.width(), matrix.height(), QImage::Format_RGB32);
    for (int y = 0; y < matrix.height(); ++y)
        for (int x = 0; x < matrix.width(); ++x) image.setPixel(x, y, matrix.get(x, y) ? qRgb(0, 0, 0) : qRgb(255, 255, 255));
    return image;
}

// Tests that need words read call this first and skip on a machine without language data, where
// they could not pass. The QR code test does without it.
bool ocrAvailable() { return Ocr().isAvailable(); }

TEST(LiveTextPicture, TheWordsOfAPictureAreSelectedByDraggingAndCopied) {
    if (!ocrAvailable()) GTEST_SKIP() << "no tesseract language data installed";
    LiveTextPicture picture;
    picture.resize(900, 260);
    picture.show();
    picture.setImage(lettering("HELLO 42"));
    // qWaitFor runs the event loop while it waits, so the reading can be delivered to this thread.
    // result() is looked at only after that.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !picture.analysing(); }, kAnalysisMillis));
    // An ASSERT, because the lines below index both words and would read past the end if one were
    // missing.
    ASSERT_EQ(picture.result().words.size(), 2u);
    EXPECT_EQ(picture.result().words[0].text, "HELLO");
    EXPECT_EQ(picture.result().words[1].text, "42");

    // From inside the first word to past the end of the second, as a pointer drags.
    const OcrWord& first = picture.result().words[0];
    // Five pixels in from the word's left edge and halfway down it. A word at x 100, y 80 with
    // height 100 is pressed at (105, 130).
    const QPoint start(first.x + 5, first.y + first.height / 2);
    QTest::mousePress(&picture, Qt::LeftButton, {}, start);
    // For a move, the button that caused the event is none, while the held buttons must include
    // the left one, or it would be a plain hover instead of a drag. x 890 is still inside the 900
    // pixel wide widget.
    QMouseEvent move(QEvent::MouseMove, QPointF(890, start.y()), picture.mapToGlobal(QPointF(890, start.y())),
                     Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&picture, &move);
    QTest::mouseRelease(&picture, Qt::LeftButton, {}, QPoint(890, start.y()));
    EXPECT_EQ(picture.selectedText(), "HELLO 42");
    // Emptied first, so that the text found afterwards can only come from the key press.
    QApplication::clipboard()->clear();
    QTest::keyClick(&picture, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QApplication::clipboard()->text(), "HELLO 42");

    // A click away from the words clears the selection; a double click takes one word.
    QTest::mouseClick(&picture, Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_TRUE(picture.selectedText().isEmpty());
    const OcrWord& second = picture.result().words[1];
    QTest::mouseDClick(&picture, Qt::LeftButton, {}, QPoint(second.x + second.width / 2, second.y + second.height / 2));
    EXPECT_EQ(picture.selectedText(), "42");
}

TEST(LiveTextPicture, AResultForThePictureBeforeIsNeverShownOnTheNextOne) {
    if (!ocrAvailable()) GTEST_SKIP() << "no tesseract language data installed";
    LiveTextPicture picture;
    picture.resize(900, 260);
    std::vector<std::string> shown;
    // Connected before the first picture is set, so each result that is announced adds its words
    // to the list, including one that should have been dropped.
    QObject::connect(&picture, &LiveTextPicture::analysed, [&] {
        for (const auto& word : picture.result().words) shown.push_back(word.text);
    });
    // No event loop runs between these two calls, so the second picture replaces the first before
    // any result of it can be delivered here.
    picture.setImage(lettering("HARBOUR"));
    picture.setImage(lettering("KETTLE"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !picture.analysing(); }, kAnalysisMillis));
    // A late result of the first reading would arrive after the second's.
    QTest::qWait(200);
    // The whole list is compared: if the first result were let through as well, it would hold
    // HARBOUR beside KETTLE.
    EXPECT_EQ(shown, std::vector<std::string>{"KETTLE"});

    // The same picture again (a redraw, a zoom) is not read again.
    const QImage same = picture.image();
    picture.setImage(same);
    EXPECT_FALSE(picture.analysing());
}

TEST(LiveTextPicture, AQrCodeInThePictureIsOneChip) {
    QTemporaryDir folder;
    const QString path = folder.filePath("menu.png");
    ASSERT_TRUE(qrCode("https://example.com/menu").save(path));
    RecordItem record;
    record.id = 1;
    record.name = "menu.png";
    record.path = path.toStdString();
    ImagePreview preview(PreviewRequest{record}, PreviewServices{});
    preview.resize(500, 500);
    preview.show();
    // loaded() is asked first, since a preview that has not loaded its file may have no reading
    // under way yet and would look finished.
    ASSERT_TRUE(QTest::qWaitFor([&] { return preview.loaded() && !preview.picture()->analysing(); }, kAnalysisMillis));
    const auto chips = preview.codeChips();
    ASSERT_EQ(chips.size(), 1u);
    EXPECT_EQ(chips[0]->text(), "QR code: https://example.com/menu");
    EXPECT_EQ(chips[0]->toolTip(), "Open https://example.com/menu in the web browser");
    EXPECT_TRUE(chips[0]->isVisible());
}

// In the window's preview, Ctrl+A and Ctrl+C copy the words of the picture,
// and the keys that have nothing to do there do nothing.
TEST(ImagePreview, TheEditingKeysCopyThePicturesWordsInTheWindow) {
    if (!ocrAvailable()) GTEST_SKIP() << "no tesseract language data installed";
    IsolatedShell app;
    ASSERT_TRUE(QTest::qWaitForWindowActive(&app.window()));
    // The empty file is written to get a path inside the shell's folder; the picture is then saved
    // over it.
    const std::string sign = app.writeFile("sign.png", QByteArray());
    ASSERT_TRUE(lettering("HELLO 42").save(QString::fromStdString(sign)));
    app.window().importItems({sign}, std::nullopt);
    app.model().setSelection(SidebarItem::all());
    // The import shows up in the model some time later, and front() below needs a record to be
    // there.
    ASSERT_TRUE(settles([&] { return app.model().records().size() == 1u; }));
    app.model().setSelectedRecordIDs({app.model().records().front().id});
    ImagePreview* preview = nullptr;
    // The pane may still hold nothing or another kind of preview, for which the cast gives null.
    // The lambda therefore fetches the pointer again on each try.
    ASSERT_TRUE(settles([&] {
        preview = qobject_cast<ImagePreview*>(app.window().previewPane()->preview());
        return preview && preview->loaded();
    }));
    LiveTextPicture* picture = preview->picture();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !picture->analysing(); }, kAnalysisMillis));
    ASSERT_EQ(picture->result().words.size(), 2u);

    // A click in the corner, off the words, gives the picture the keyboard focus without selecting
    // anything.
    QTest::mouseClick(picture, Qt::LeftButton, {}, QPoint(2, 2));
    ASSERT_TRUE(settles([&] { return picture->hasFocus(); }));
    QClipboard* clipboard = QApplication::clipboard();
    // A marker text: a copy with no selection must leave it alone, not replace it with an empty
    // string.
    clipboard->setText("untouched");
    QTest::keyClick(picture, Qt::Key_C, Qt::ControlModifier);  // nothing selected yet
    EXPECT_EQ(clipboard->text(), "untouched");
    QTest::keyClick(picture, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(picture, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(clipboard->text(), "HELLO 42");
    QTest::keyClick(picture, Qt::Key_X, Qt::ControlModifier);
    QTest::keyClick(picture, Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(clipboard->text(), "HELLO 42");
    EXPECT_EQ(picture->selectedText(), "HELLO 42");
    EXPECT_EQ(app.window().previewPane()->preview(), preview);
}

TEST(ImagePreview, ThePaneShowsAPictureFittedAndZoomsAroundItsCentreOrSaysItCannot) {
    IsolatedShell app;
    ASSERT_TRUE(QTest::qWaitForWindowActive(&app.window()));
    QImage wide(2000, 1000, QImage::Format_RGB32);
    wide.fill(Qt::darkCyan);
    const std::string good = app.writeFile("wide.png", QByteArray());
    ASSERT_TRUE(wide.save(QString::fromStdString(good)));
    // The name says PNG but the bytes do not, so the file gets as far as the image preview and
    // fails there.
    const std::string bad = app.writeFile("broken.png", "this is no picture");
    app.window().importItems({good, bad}, std::nullopt);
    app.model().setSelection(SidebarItem::all());
    ASSERT_TRUE(settles([&] { return app.model().records().size() == 2u; }));
    // Looked up by name, so the test does not depend on the order in which the two records are
    // listed.
    std::map<std::string, std::int64_t> ids;
    for (const RecordItem& row : app.model().records()) ids[row.name] = row.id;

    PreviewPane& pane = *app.window().previewPane();
    app.model().setSelectedRecordIDs({ids["wide.png"]});
    ImagePreview* preview = nullptr;
    ASSERT_TRUE(settles([&] {
        preview = qobject_cast<ImagePreview*>(pane.preview());
        return preview && preview->loaded();
    }));
    // maximumViewportSize() is the room there would be without scroll bars. The picture is twice
    // as wide as high, so a room 600 wide gives a picture 600 by 300, give or take a pixel of
    // rounding.
    const QSize room = preview->scrollArea()->maximumViewportSize();
    EXPECT_EQ(preview->picture()->width(), room.width());
    EXPECT_NEAR(preview->picture()->height(), room.width() / 2.0, 1);

    // A zoom redraws and scrolls the picture's centre into the middle; it reads nothing again.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !preview->picture()->analysing(); }, kAnalysisMillis));
    preview->setZoomPercent(200);
    QScrollBar* across = preview->scrollArea()->horizontalScrollBar();
    // The scroll range is set once the enlarged picture is laid out. With a maximum of 600, the
    // value has to be within 1 of 300.
    ASSERT_TRUE(settles([&] { return across->maximum() > 0; }));
    EXPECT_NEAR(across->value(), across->maximum() / 2.0, 1);
    EXPECT_FALSE(preview->picture()->analysing());

    app.model().setSelectedRecordIDs({ids["broken.png"]});
    // Another selection can bring another preview object, so the old pointer is not used again
    // before the pane has been asked for its current one.
    ASSERT_TRUE(settles([&] {
        preview = qobject_cast<ImagePreview*>(pane.preview());
        return preview && preview->failed();
    }));
    auto* card = preview->findChild<PlaceholderCard*>();
    ASSERT_TRUE(card);
    EXPECT_EQ(card->title(), "Cannot Preview");
}

}  // namespace
