// The library window as the application makes it: a launched shell on an
// isolated index in a temporary folder, with every hook the composition root sets.
#include "ui/shell/application.h"

#include "base/key_value_store.h"
#include "library/library_view_model.h"
#include "store/index_store.h"
#include "ui/shell/user_defaults.h"
#include "ui/files/column_browser_view.h"
#include "ui/files/icon_grid_view.h"
#include "ui/files/record_list_view.h"
#include "ui/window/file_views.h"
#include "ui/window/main_window_view.h"

#include <QAbstractButton>
#include <QApplication>
#include <QContextMenuEvent>
#include <QFile>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

using namespace orvane;

namespace {

// A launched shell whose index lives in its own temporary folder.
class IsolatedShell {
public:
    IsolatedShell() {
        qputenv("ORVANE_QA_INDEX_DIR", index_.path().toUtf8());
        shell_ = std::make_unique<ApplicationShell>(stored_);
        shell_->launch();
    }
    ~IsolatedShell() {
        shell_.reset();
        qunsetenv("ORVANE_QA_INDEX_DIR");
    }
    ApplicationShell& shell() { return *shell_; }
    MainWindowView& window() { return *shell_->libraryWindow(); }
    LibraryViewModel& model() { return window().model(); }
    // A small text file in the temporary folder.
    std::string writeFile(const QString& name, const QByteArray& text) {
        const QString path = files_.filePath(name);
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size()) ADD_FAILURE() << "cannot write " << path.toStdString();
        return path.toStdString();
    }

private:
    QTemporaryDir index_;
    QTemporaryDir files_;
    MemoryKeyValueStore stored_;
    std::unique_ptr<ApplicationShell> shell_;
};

// Runs `answer` on the first modal dialog that comes up, from the event loop
// that dialog runs; checks again on every turn of the loop until it has.
class WhenModal : public QObject {
public:
    explicit WhenModal(std::function<void(QWidget*)> answer) : answer_(std::move(answer)) {
        timer_.setInterval(0);
        connect(&timer_, &QTimer::timeout, this, [this] {
            if (QWidget* modal = QApplication::activeModalWidget()) {
                timer_.stop();
                answer_(modal);
            }
        });
        timer_.start();
    }

private:
    std::function<void(QWidget*)> answer_;
    QTimer timer_;
};

// Clicks the item titled `title` of the popup menu once it is open, as the
// pointer does (press and release on the item), so the menu itself hands out
// the action.
class WhenMenuOpens : public QObject {
public:
    explicit WhenMenuOpens(QString title) : title_(std::move(title)) {
        timer_.setInterval(0);
        connect(&timer_, &QTimer::timeout, this, [this] {
            auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            if (!menu || !menu->isVisible()) return;
            timer_.stop();
            for (QAction* action : menu->actions()) {
                if (action->text() != title_) continue;
                found = true;
                QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(action).center());
                return;
            }
            menu->close();
        });
        timer_.start();
    }
    bool found = false;

private:
    QString title_;
    QTimer timer_;
};

int openMenusWith(const QString& title) {
    int count = 0;
    for (QWidget* widget : QApplication::allWidgets()) {
        auto* menu = qobject_cast<QMenu*>(widget);
        if (!menu) continue;
        for (QAction* action : menu->actions()) count += action->text() == title;
    }
    return count;
}

void rightClick(QWidget* viewport, QPoint at) {
    QContextMenuEvent event(QContextMenuEvent::Mouse, at, viewport->mapToGlobal(at));
    QCoreApplication::sendEvent(viewport, &event);
}

}  // namespace

// A context-menu item whose action asks a question in a modal alert: the menu
// outlives the alert's event loop in every file view, and the answer is taken.
TEST(LibraryWindow, AContextMenuActionThatShowsAnAlertLeavesTheMenuSound) {
    IsolatedShell app;
    MainWindowView& window = app.window();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    IndexStore& store = app.model().store();
    const std::int64_t trips = *store.createCairn("Trips", std::nullopt);
    const std::int64_t paris = *store.createCairn("Paris", trips);
    window.importItems({app.writeFile("louvre.txt", "opening hours of the museum")}, paris);
    app.model().setSelection(SidebarItem::cairn(trips));
    QTRY_VERIFY(std::any_of(app.model().records().begin(), app.model().records().end(),
                            [&](const RecordItem& row) { return row.id == -paris; }));

    struct View {
        const char* mode;
        std::function<std::pair<QWidget*, QPoint>()> parisRow;  // the viewport and a point on the row
    };
    FileViews& views = *window.fileViews();
    const auto rowOf = [&](const std::vector<RecordItem>& rows) {
        for (std::size_t i = 0; i < rows.size(); ++i)
            if (rows[i].id == -paris) return int(i);
        return -1;
    };
    const View cases[] = {
        {"details",
         [&] {
             RecordListView* list = views.list();
             const int row = rowOf(app.model().records());
             return std::pair<QWidget*, QPoint>(list->viewport(), list->visualRect(list->model()->index(row, 0)).center());
         }},
        {"icons",
         [&] {
             RecordIconView* grid = views.grid();
             const int index = rowOf(grid->records());
             return std::pair<QWidget*, QPoint>(grid->viewport(), grid->cellFrame(index).center().toPoint());
         }},
        {"columns",
         [&] {
             BrowserColumn* column = views.columns()->column(0);
             const auto& entries = column->entries();
             int row = -1;
             for (std::size_t i = 0; i < entries.size(); ++i) {
                 const auto* container = entries[i].container();
                 if (container && container->node.cairnId() && *container->node.cairnId() == paris) row = int(i);
             }
             return std::pair<QWidget*, QPoint>(column->viewport(), column->rowRect(row).center());
         }},
    };
    for (const View& view : cases) {
        SCOPED_TRACE(view.mode);
        app.shell().settings().setValue("displayMode", std::string(view.mode));
        window.settingChanged("displayMode");
        QCoreApplication::processEvents();
        const auto [viewport, at] = view.parisRow();
        ASSERT_TRUE(viewport->isVisible());

        QString asked;
        WhenModal answer([&](QWidget* modal) {
            auto* box = qobject_cast<QMessageBox*>(modal);
            ASSERT_NE(box, nullptr);
            asked = box->text();
            for (QAbstractButton* button : box->buttons())
                if (button->text() == "Cancel") button->click();
        });
        WhenMenuOpens choose("Delete Cairn");
        rightClick(viewport, at);
        QTRY_VERIFY(!asked.isEmpty());
        EXPECT_TRUE(choose.found);
        EXPECT_EQ(asked, "Delete Cairn “Paris”?");
        // Cancelled: the Cairn stays, and the menu is gone once it has closed.
        EXPECT_TRUE(app.model().cairn(paris).has_value());
        QTRY_COMPARE(openMenusWith("Delete Cairn"), 0);
    }
}
