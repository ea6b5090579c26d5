// Not a test: the help window showing an article, the same window with a
// search, and each slide of the first-run tour, in the light and the dark
// appearance (scripts/screenshots).

#include "base/key_value_store.h"
#include "ui/help/help_window.h"
#include "ui/help/onboarding_view.h"
#include "ui/screenshot_support.h"
#include "ui/shell/appearance.h"
#include "ui/kit/honeycomb.h"

#include <QPainter>

using namespace orvane;

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    // No folder to write to ends the run with 2, which keeps it apart from the 1 that stands for a
    // shot that failed.
    const auto folder = screenshots::begin(argc, argv, "help_screenshots");
    if (!folder) return 2;
    QImage mark(240, 240, QImage::Format_ARGB32_Premultiplied);
    mark.fill(Qt::transparent);
    {
        // The inner block ends the painter before the finished image is handed to the tour.
        QPainter p(&mark);
        p.setRenderHint(QPainter::Antialiasing);
        paintHoneycombMark(p, QPointF(120, 120), 216, 1.0);
    }
    MemoryKeyValueStore settings;
    int failures = 0;
    for (const char* mode : {"light", "dark"}) {
        settings.setValue("appearanceMode", std::string(mode));
        Appearance appearance(settings);
        appearance.apply();
        HelpWindow& help = HelpWindow::showShared();
        // The shared window comes back as the last pass left it, with a query that matches
        // nothing, so the search is cleared before the article is chosen.
        help.setQuery("");
        help.select("drop-shelf");
        if (!screenshots::shoot(help, *folder, "help-article", mode, [] { return true; })) ++failures;
        help.setQuery("smart folder");
        help.select("smart-folders");
        if (!screenshots::shoot(help, *folder, "help-search", mode, [] { return true; })) ++failures;
        // Matches no topic; the article chosen for the search above stays beside the empty result.
        help.setQuery("zzqx");
        if (!screenshots::shoot(help, *folder, "help-no-match", mode, [] { return true; })) ++failures;
        help.close();

        OnboardingView tour([] {}, mark);
        tour.show();
        for (int slide = 0; slide < static_cast<int>(OnboardingView::slides().size()); ++slide) {
            // File names count from one, so slide 0 is saved as tour-1.
            const QString what = QString("tour-%1").arg(slide + 1);
            if (!screenshots::shoot(tour, *folder, what.toUtf8().constData(), mode, [] { return true; }, 400)) ++failures;
            tour.advance();
        }
    }
    return failures == 0 ? 0 : 1;
}
