// The first-run tour: its slides and keys, and the sheet that shows it over the
// library window until it has been finished once.
#include "ui/help/onboarding_view.h"

#include "base/key_value_store.h"

#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>
#include <vector>

using namespace orvane;

TEST(OnboardingView, EightSlidesThatTellTheTruthOnThisDesktop) {
    const auto& slides = OnboardingView::slides();
    ASSERT_EQ(slides.size(), 8u);
    EXPECT_TRUE(slides[0].mark);
    EXPECT_EQ(slides[0].title, "Welcome to Orvane");
    EXPECT_EQ(slides[7].title, "You\u2019re all set");
    EXPECT_NE(slides[1].body.find("sync"), std::string::npos) << "the no-upload slide must name sync";
    for (const auto& slide : slides) {
        for (const char* word : {"Mac", "\u2318", "\u21E7", "\u2325", "\u2303"}) {
            EXPECT_EQ(slide.body.find(word), std::string::npos) << slide.title;
        }
    }
    EXPECT_NE(slides[3].body.find("Ctrl+Shift+B"), std::string::npos);
    EXPECT_NE(slides[6].body.find("Ctrl+Alt+B"), std::string::npos);
    EXPECT_NE(slides[7].body.find("Help \u25B8 Orvane Help, or press F1."), std::string::npos);
}

// Each way out of the tour, from the slide it is pressed on: how many times the
// tour finished and where it stands.
TEST(OnboardingView, KeysAndButtonsMoveAndFinishExactlyOnce) {
    struct Case {
        const char* what;
        int startAt;  // slides advanced first
        std::function<void(OnboardingView&)> press;
        int finishes;
        int indexAfter;
    };
    const std::vector<Case> cases{
        {"Left on the first slide", 0, [](OnboardingView& v) { QTest::keyClick(&v, Qt::Key_Left); }, 0, 0},
        {"Right moves on", 0, [](OnboardingView& v) { QTest::keyClick(&v, Qt::Key_Right); }, 0, 1},
        {"Left goes back", 3, [](OnboardingView& v) { QTest::keyClick(&v, Qt::Key_Left); }, 0, 2},
        {"Return moves on", 2, [](OnboardingView& v) { QTest::keyClick(&v, Qt::Key_Return); }, 0, 3},
        {"Escape on a middle slide", 4, [](OnboardingView& v) { QTest::keyClick(&v, Qt::Key_Escape); }, 1, 4},
        {"Skip", 1, [](OnboardingView& v) { v.skipButton()->click(); }, 1, 1},
        {"Right on the last slide, twice", 7,
         [](OnboardingView& v) {
             QTest::keyClick(&v, Qt::Key_Right);
             QTest::keyClick(&v, Qt::Key_Right);
         },
         1, 7},
        {"Return on the last slide", 7, [](OnboardingView& v) { QTest::keyClick(&v, Qt::Key_Return); }, 1, 7},
        {"Get Started", 7, [](OnboardingView& v) { v.mainButton()->click(); }, 1, 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        int finished = 0;
        OnboardingView view([&finished] { ++finished; });
        for (int i = 0; i < c.startAt; ++i) view.advance();
        ASSERT_EQ(view.index(), c.startAt);
        c.press(view);
        EXPECT_EQ(finished, c.finishes);
        EXPECT_EQ(view.index(), c.indexAfter);
        // Once finished, nothing more finishes it.
        view.finish();
        EXPECT_EQ(finished, 1);
    }
}

TEST(OnboardingView, TheButtonsFollowTheSlide) {
    OnboardingView view([] {});
    view.show();
    EXPECT_TRUE(view.skipButton()->isVisible());
    EXPECT_FALSE(view.backButton()->isVisible());
    EXPECT_EQ(view.mainButton()->text(), "Next");
    view.advance();
    EXPECT_TRUE(view.backButton()->isVisible());
    for (int i = 0; i < 6; ++i) view.advance();
    EXPECT_EQ(view.index(), 7);
    EXPECT_FALSE(view.skipButton()->isVisible());
    EXPECT_EQ(view.mainButton()->text(), "Get Started");
}

// Each slide's words are shown whole, whichever slide came before it: walked
// forwards and back, the text is never cut at an earlier slide's height, and
// it stays clear of the page dots.
TEST(OnboardingView, EverySlidesWordsFitWhicheverSlideCameBefore) {
    OnboardingView view([] {});
    view.show();
    auto* body = view.findChild<QLabel*>("onboardingBody");
    ASSERT_NE(body, nullptr);
    const auto checkSlide = [&] {
        SCOPED_TRACE(OnboardingView::slides()[static_cast<std::size_t>(view.index())].title);
        QCoreApplication::processEvents();
        EXPECT_GE(body->height(), body->heightForWidth(body->width()));
        const QRect onPage(body->mapTo(&view, QPoint(0, 0)), body->size());
        EXPECT_TRUE(view.rect().contains(onPage));
        EXPECT_LT(onPage.bottom(), view.mainButton()->mapTo(&view, QPoint(0, 0)).y());
    };
    const int last = static_cast<int>(OnboardingView::slides().size()) - 1;
    for (int i = 0; i < last; ++i) {
        checkSlide();
        view.advance();
    }
    for (int i = last; i > 0; --i) {
        checkSlide();
        view.goBack();
    }
}

TEST(OnboardingSheet, ShowsUntilFinishedAndNeverAgain) {
    MemoryKeyValueStore settings;
    QWidget window;
    window.show();
    OnboardingSheet* sheet = OnboardingSheet::presentIfNeeded(settings, {}, &window);
    ASSERT_NE(sheet, nullptr);
    QPointer<OnboardingSheet> alive(sheet);
    EXPECT_TRUE(sheet->isVisible());
    EXPECT_TRUE(sheet->isModal() || sheet->windowModality() == Qt::WindowModal);
    // The window's close button does not leave it unfinished.
    sheet->close();
    EXPECT_TRUE(settings.boolValue("hasCompletedOnboarding", false));
    EXPECT_TRUE(QTest::qWaitFor([&] { return alive.isNull(); }));
    EXPECT_EQ(OnboardingSheet::presentIfNeeded(settings, {}, &window), nullptr);
}
