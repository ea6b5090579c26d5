// Draws the Overview as the application makes it and saves PNGs, for looking
// at under a real X server:
//   overview_screenshots OUTDIR
// writes the empty library, the board with the search-model offer, the board,
// customising, a drag under way and the empty-library placeholder, then
// Settings → Index over the same library once a file is gone from its folder
// and a folder was excluded (the pane's top, its library health and its end),
// in the light and the dark appearance.
#include "app/app_state.h"
#include "base/key_value_store.h"
#include "indexing/indexer.h"
#include "indexing/extraction_worker.h"
#include "library/library_view_model.h"
#include "store/index_store.h"
#include "store/index_store_cairns.h"
#include "store/index_store_folders.h"
#include "ui/overview/empty_library_view.h"
#include "ui/overview/overview_board.h"
#include "ui/overview/overview_view.h"
#include "ui/screenshot_support.h"
#include "ui/shell/application.h"
#include "ui/shell/settings_window.h"
#include "ui/shell/user_defaults.h"
#include "ui/window/main_window_view.h"

#include <QFile>
#include <QLabel>
#include <QMouseEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QToolButton>

#include <iostream>
#include <string>
#include <vector>

using namespace orvane;
using screenshots::shoot;

int main(int argc, char** argv) {
    // The launched shell's indexing passes start this program as their reader.
    if (auto code = runExtractionWorkerIfAsked(argc, argv)) return *code;
    // The shell writes below the user's folders: these runs get their own.
    QTemporaryDir home;
    for (const char* folder : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"}) {
        qputenv(folder, home.filePath(QString::fromLatin1(folder)).toUtf8());
    }
    QApplication app(argc, argv);
    const auto folderArgument = screenshots::begin(argc, argv, "overview_screenshots");
    if (!folderArgument) return 2;
    const QString out = *folderArgument;
    int failures = 0;
    for (const char* mode : {"light", "dark"}) {
        QTemporaryDir index, files;
        MemoryKeyValueStore stored;
        stored.setValue("appearanceMode", std::string(mode));
        stored.setValue("hasCompletedOnboarding", true);
        qputenv("ORVANE_QA_INDEX_DIR", index.path().toUtf8());
        {
            AppState* state = nullptr;
            ApplicationShell shell(stored, [&state](ApplicationShell&, AppState& launched) { state = &launched; });
            shell.launch();
            MainWindowView& window = *shell.libraryWindow();
            window.resize(1180, 760);
            auto& overview = *qobject_cast<OverviewView*>(window.overview());
            LibraryViewModel& model = window.model();
            failures += !shoot(window, out, "overview-empty", mode, [&] { return model.sidebarLoaded(); });

            std::vector<std::string> paths;
            const char* names[] = {"Harbour notes.txt", "Office budget 2026.csv", "Sourdough recipe.md",
                                   "Ferry timetable.txt", "Reading list.txt", "Garden plan.txt", "Tax letter.txt"};
            for (const char* name : names) {
                const QString path = files.filePath(name);
                QFile file(path);
                if (file.open(QIODevice::WriteOnly)) file.write(QByteArray("A few words about ") + name);
                paths.push_back(path.toStdString());
            }
            window.importItems(paths, std::nullopt);
            model.store().cairnsFacet().createCairn("Voyage", std::nullopt).status().ignoreFailure();
            model.store().cairnsFacet().createCairn("Kitchen", std::nullopt).status().ignoreFailure();
            model.refreshAll();
            failures += !shoot(window, out, "overview-offer", mode, [&] {
                return model.totalCount() == 7 && overview.board()->tileWidget(OverviewTile::recent)->isVisible() &&
                       overview.findChild<QWidget*>("searchUpgradeOffer")->isVisible();
            }, 20000);
            shell.settings().setValue("orvane.search.upgradeApproved", false);
            // Shown anew, the board reads the answer.
            model.setSelection(SidebarItem::all());
            model.setSelection(std::nullopt);
            failures += !shoot(window, out, "overview", mode, [&] {
                return !overview.findChild<QWidget*>("searchUpgradeOffer")->isVisible();
            });

            // The narrowest window still holds the hero and three tiles a row.
            window.resize(window.minimumSize());
            failures += !shoot(window, out, "overview-narrow", mode, [&] { return window.width() < 900; });
            window.resize(1180, 760);

            overview.setEditing(true);
            overview.board()->removeButton(OverviewTile::inbox)->click();
            failures += !shoot(window, out, "overview-customise", mode, [&] { return overview.editing(); });

            OverviewBoard& board = *overview.board();
            const QPoint from = board.tileWidget(OverviewTile::files)->geometry().center();
            const QPoint to = from + QPoint(board.width() / 3 + 20, 30);
            QTest::mousePress(&board, Qt::LeftButton, {}, from);
            for (int i = 1; i <= 6; ++i) {
                const QPoint at = from + (to - from) * i / 6;
                QMouseEvent move(QEvent::MouseMove, at, board.mapToGlobal(at), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
                QApplication::sendEvent(&board, &move);
            }
            failures += !shoot(window, out, "overview-drag", mode, [&] { return board.draggingTile().has_value(); });
            QTest::mouseRelease(&board, Qt::LeftButton, {}, to);
            overview.setEditing(false);

            // Settings → Index: a file gone from its folder, a folder the user took out, a file without text.
            QFile::remove(QString::fromStdString(paths[6]));
            QFile(QString::fromStdString(paths[5])).open(QIODevice::WriteOnly | QIODevice::Truncate);
            state->store().foldersFacet().addIgnoredPath(files.filePath("Old drafts").toStdString()).ignoreFailure();
            state->indexer().requestRun(false);
            failures += !screenshots::waitFor([&] { return state->health.get().buckets.size() == 3; }, 20000);
            shell.showSettingsWindowAt("index");
            SettingsWindow& settings = *shell.settingsWindow();
            failures += !shoot(settings, out, "settings-index", mode, [&] {
                return settings.isVisible() && settings.selectedPane() == SettingsWindow::Pane::index;
            });
            auto* health = settings.findChild<QWidget*>("libraryHealth");
            QScrollArea* area = nullptr;
            for (QWidget* w = health; w && !area; w = w->parentWidget()) area = qobject_cast<QScrollArea*>(w);
            if (area) area->verticalScrollBar()->setValue(health->mapTo(area->widget(), QPoint(0, 0)).y() - 8);
            failures += !shoot(settings, out, "settings-index-health", mode, [&] {
                auto* summary = settings.findChild<QLabel*>("healthSummary");
                return summary && summary->text() == "5 of 6 files fully searchable";
            });
            if (area) area->verticalScrollBar()->setValue(area->verticalScrollBar()->maximum());
            failures += !shoot(settings, out, "settings-index-end", mode, [] { return true; });
            settings.close();
        }
        qunsetenv("ORVANE_QA_INDEX_DIR");

        EmptyLibraryView empty;
        empty.resize(640, 420);
        empty.show();
        failures += !shoot(empty, out, "empty-library", mode, [&] { return empty.isVisible(); });
    }
    return failures == 0 ? 0 : 1;
}
