// The Feedback pane's two buttons: the report written for the viewer, and the
// mail composed, or the report kept on the clipboard when no mail program takes it.
#include "ui/settings/feedback_pane.h"

#include "app/feedback_report.h"

#include <QApplication>
#include <QClipboard>
#include <QPushButton>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <sstream>

using namespace orvane;

namespace {

// Builds hooks that answer at once, on the caller's stack, and record what the pane handed them in
// variables owned by the test. A click has therefore run from report to mail or file by the time
// it returns, and the tests check the results without waiting. The hooks keep references, so those
// variables must be declared before the pane and outlive it.
FeedbackPane::Hooks fakeHooks(std::vector<std::string>& opened, std::vector<std::string>& links, bool mailerTakesIt,
                              std::string& mailed) {
    FeedbackPane::Hooks hooks;
    hooks.generate = [](std::function<void(std::string)> done) { done("REPORT LINES"); };
    hooks.openFile = [&opened](const std::string& path, std::string&) {
        opened.push_back(path);
        return true;
    };
    hooks.composeMail = [&mailed, mailerTakesIt](const std::string&, const std::string&, const std::string& body,
                                                 std::function<void(bool)> done) {
        mailed = body;
        done(mailerTakesIt);
    };
    hooks.openLink = [&links](const std::string& link) {
        links.push_back(link);
        return true;
    };
    return hooks;
}

}  // namespace

TEST(FeedbackPane, PreviewWritesThePrivateReportAndOpensIt) {
    std::vector<std::string> opened, links;
    std::string mailed;
    FeedbackPane pane(fakeHooks(opened, links, true, mailed));
    pane.findChild<QPushButton*>("previewFeedbackReport")->click();
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_TRUE(opened[0].ends_with("/Orvane/Orvane Diagnostic Report.txt")) << opened[0];
    std::ifstream in(opened[0]);
    std::stringstream text;
    // The hook merely noted the path, so this reads the file the pane itself wrote.
    text << in.rdbuf();
    EXPECT_EQ(text.str(), "REPORT LINES");
    struct stat info {};
    ASSERT_EQ(::stat(opened[0].c_str(), &info), 0);
    // The mask drops the file type bits; what is left must be read and write for the owner and
    // nothing for others.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_TRUE(pane.status().isEmpty());
}

TEST(FeedbackPane, AMailTheComposerRefusesLeavesTheReportOnTheClipboard) {
    std::vector<std::string> opened, links;
    std::string mailed;
    {
        FeedbackPane pane(fakeHooks(opened, links, true, mailed));
        pane.findChild<QPushButton*>("provideFeedback")->click();
        EXPECT_EQ(mailed, FeedbackReport::emailBody("REPORT LINES"));
        EXPECT_TRUE(links.empty());
        EXPECT_TRUE(pane.status().isEmpty());
    }
    FeedbackPane pane(fakeHooks(opened, links, false, mailed));
    // Emptied first, so that text left from earlier cannot pass for the report.
    QApplication::clipboard()->clear();
    pane.findChild<QPushButton*>("provideFeedback")->click();
    EXPECT_EQ(QApplication::clipboard()->text().toStdString(), FeedbackReport::emailBody("REPORT LINES"));
    // The first pane added no link to this shared list, so the single entry comes from the refused
    // mail.
    ASSERT_EQ(links.size(), 1u);
    EXPECT_TRUE(links[0].starts_with("mailto:" + FeedbackReport::supportAddress() + "?subject=Orvane%20feedback"));
    EXPECT_TRUE(pane.status().contains("clipboard"));
    // The button has to be usable again after a refusal, so that the user can retry.
    EXPECT_TRUE(pane.findChild<QPushButton*>("provideFeedback")->isEnabled());
}
