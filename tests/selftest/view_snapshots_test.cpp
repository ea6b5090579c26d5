/*
 * Renders widgets to PNG files, then checks both the pictures, read back from disk, and the lines
 * the writers print about them. Printed text is caught by pointing the process's standard output
 * at a temporary file, so each test starts the capture before the calls and ends it before looking
 * at the text. The pictures go to a temporary folder that lasts as long as its test. The last test
 * needs none of this, since it only compares the paths built for each display mode.
 */
#include "selftest/view_snapshots.h"

#include "base/key_value_store.h"
#include "library/record_order.h"

#include <QImage>
#include <QLabel>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include <unistd.h>

namespace orvane {
namespace {

// What a call printed on standard output.
class PrintedLines {
public:
    PrintedLines() {
        // Text still buffered from before belongs to the real output; without this flush it would
        // land in the temporary file.
        std::fflush(stdout);
        saved_ = dup(STDOUT_FILENO);
        file_ = std::tmpfile();
        dup2(fileno(file_), STDOUT_FILENO);
    }
    // Ends the capture and returns its text. Call it once for each object: it closes both the
    // saved descriptor and the file, and until then everything written to standard output goes to
    // the file.
    std::string take() {
        // The buffer must be emptied while the descriptor still points at the file, or the last
        // lines would reach the real output and be missing from the result.
        std::fflush(stdout);
        dup2(saved_, STDOUT_FILENO);
        close(saved_);
        std::string text;
        std::rewind(file_);
        // The character is held in an int so that EOF stays distinct from a byte of value 255.
        for (int c; (c = std::fgetc(file_)) != EOF;) text += static_cast<char>(c);
        std::fclose(file_);
        return text;
    }

private:
    int saved_ = -1;
    std::FILE* file_ = nullptr;
};

TEST(ViewSnapshots, WritesThePictureAtItsScaleOrSaysWhyNot) {
    QTemporaryDir folder;
    QLabel view("Reading");
    view.resize(50, 20);
    // The space and the percent sign show that the path is printed as it stands and not read as a
    // format.
    const std::string path = folder.filePath("a 100%.png").toStdString();
    PrintedLines printed;
    EXPECT_TRUE(writePNG(view, 2.0, path, "LABEL"));
    // The folder "none" is not created, so the picture can be rendered but not saved, which prints
    // a different message from a failed render.
    const std::string missing = folder.filePath("none/b.png").toStdString();
    EXPECT_FALSE(writePNG(view, 2.0, missing, "LABEL"));
    QLabel empty;
    empty.resize(0, 0);
    EXPECT_FALSE(writePNG(empty, 2.0, path, "EMPTY"));
    const std::string text = printed.take();
    EXPECT_NE(text.find("LABEL PNG: " + path + "\n"), std::string::npos) << text;
    EXPECT_NE(text.find("LABEL PNG: FAILED to write " + missing + ": "), std::string::npos) << text;
    EXPECT_NE(text.find("EMPTY PNG: FAILED to render " + path + "\n"), std::string::npos) << text;
    const QImage written(QString::fromStdString(path));
    EXPECT_EQ(written.size(), QSize(100, 40));  // the failed render left the first picture in place
}

TEST(ViewSnapshots, TheSampleViewsAreDrawnDark) {
    QTemporaryDir folder;
    const std::string markdown = folder.filePath("md.png").toStdString();
    const std::string thinking = folder.filePath("thinking.png").toStdString();
    const std::string pattern = folder.filePath("vo.png").toStdString();
    MemoryKeyValueStore settings;
    PrintedLines printed;
    EXPECT_TRUE(ViewSnapshots::writeAnswerMarkdown(markdown));
    EXPECT_TRUE(ViewSnapshots::writeThinking(thinking));
    ViewSnapshots::writeViewOptions(pattern, settings);
    const std::string text = printed.take();
    EXPECT_NE(text.find("MARKDOWN PNG: " + markdown + "\n"), std::string::npos) << text;
    EXPECT_NE(text.find("THINKING PNG: " + thinking + "\n"), std::string::npos) << text;

    const QImage answer(QString::fromStdString(markdown));
    EXPECT_EQ(answer.width(), 840);
    EXPECT_GT(answer.height(), 200);  // every line of the sample is laid out
    // A pixel near the corner stands for the background; qGray runs from 0 for black to 255 for
    // white, so below 80 is dark.
    EXPECT_LT(qGray(answer.pixel(4, 4)), 80);
    const QImage row(QString::fromStdString(thinking));
    EXPECT_GT(row.width(), row.height());
    EXPECT_LT(qGray(row.pixel(4, 4)), 80);

    std::size_t last = 0;
    for (const auto mode : kAllDisplayModes) {
        const auto path = ViewSnapshots::viewOptionsPath(pattern, mode);
        const auto at = text.find("VIEWOPTIONS PNG: " + path + "\n");
        ASSERT_NE(at, std::string::npos) << text;
        EXPECT_GE(at, last);  // in the order of the modes
        last = at;
        EXPECT_LT(qGray(QImage(QString::fromStdString(path)).pixel(4, 4)), 80);
    }
}

TEST(ViewSnapshots, ViewOptionsPathsNameTheMode) {
    EXPECT_EQ(ViewSnapshots::viewOptionsPath("/tmp/vo.png", LibraryDisplayMode::icons), "/tmp/vo-icons.png");
    // Each ".png" in the pattern is replaced, even one inside a folder's name.
    EXPECT_EQ(ViewSnapshots::viewOptionsPath("/a.png/b.png", LibraryDisplayMode::gallery),
              "/a-gallery.png/b-gallery.png");
    // With no ".png" there is nothing to replace, so the pattern comes back unchanged.
    EXPECT_EQ(ViewSnapshots::viewOptionsPath("/tmp/vo", LibraryDisplayMode::columns), "/tmp/vo");
}

}  // namespace
}  // namespace orvane
