// The drop shelf, the tray item and the hot key that open it.
#include "base/key_value_store.h"
#include "base/manual_executor.h"
#include "ui/settings/shortcut_recorder.h"
#include "ui/shell/drop_shelf.h"
#include "ui/shell/dropzone.h"
#include "ui/shell/global_hot_key.h"
#include "ui/shell/tray_item.h"
#include "xvfb_server.h"

#include <QAction>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QGuiApplication>
#include <QImage>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QUrl>

#include <gtest/gtest.h>

#include <optional>

using namespace orvane;
using namespace std::chrono_literals;

namespace {

// An import that keeps what it was handed and answers when the test says so.
struct FakeImport {
    // One entry for each drop, holding its addresses in the order the shelf passed them.
    std::vector<std::vector<std::string>> drops;
    // Completions wait here in drop order. Holding them lets a test close or reopen the shelf
    // before an import answers.
    std::vector<std::function<void(DropOutcome)>> pending;
    // When set, the answer arrives inside the import call itself, so the result can be checked
    // right after the drop.
    std::optional<DropOutcome> answerAtOnce;

    DropImport function() {
        // The callback keeps a pointer to this object, so the fake must outlive the shelf or
        // dropzone it is given to. The tests declare it first for that reason.
        return [this](std::vector<std::string> urls, std::function<void(DropOutcome)> completion) {
            drops.push_back(std::move(urls));
            if (answerAtOnce)
                completion(*answerAtOnce);
            else
                pending.push_back(std::move(completion));
        };
    }
};

// Builds an outcome from the ids of added files and a number of Cairns; both may be empty or zero,
// which means nothing was added.
DropOutcome files(std::initializer_list<std::int64_t> ids, int cairns = 0) { return DropOutcome{ids, cairns}; }

// Drags `mime` onto the widget and drops it there, as a window system would;
// the action the target chose, absent when it refused the drop.
std::optional<Qt::DropAction> dragAndDrop(QWidget& target, const QMimeData& mime,
                                          Qt::DropActions offered = Qt::CopyAction) {
    const QPointF centre = QRectF(target.rect()).center();
    QDragEnterEvent enter(centre.toPoint(), offered, &mime, Qt::LeftButton, Qt::NoModifier);
    // Delivery is synchronous, so the target's answer can be read from the event on the next line.
    QCoreApplication::sendEvent(&target, &enter);
    // A refused enter ends the drag here, and the target never gets a drop event.
    if (!enter.isAccepted()) return std::nullopt;
    QDropEvent drop(centre, offered, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&target, &drop);
    if (!drop.isAccepted()) return std::nullopt;
    return drop.dropAction();
}

void pressEscape(QWidget& target) {
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    // Sent straight to the widget, so the test does not depend on which window has the keyboard
    // focus.
    QCoreApplication::sendEvent(&target, &press);
}

}  // namespace

TEST(DropShelf, AFileAndALinkDroppedAreSummarisedAndTheShelfClosesAfterASecond) {
    ManualExecutor main;
    FakeImport import;
    import.answerAtOnce = files({41, 42});
    DropShelf shelf(main, import.function());
    shelf.showNearPointer();
    ASSERT_TRUE(shelf.isVisible());
    EXPECT_EQ(shelf.summary(), "");

    QMimeData mime;
    mime.setUrls({QUrl::fromLocalFile("/tmp/notes one.txt"), QUrl("https://example.org/page?q=1")});
    ASSERT_TRUE(dragAndDrop(shelf, mime));
    ASSERT_EQ(import.drops.size(), 1u);
    // Addresses reach the import in encoded form: the local path becomes a file URL with its space
    // as %20, and the link keeps its query.
    EXPECT_EQ(import.drops[0], (std::vector<std::string>{"file:///tmp/notes%20one.txt", "https://example.org/page?q=1"}));
    EXPECT_EQ(shelf.summary(), "Added 2 items to the Inbox");
    // No leave event follows a drop, so the drop itself has to clear the highlight.
    EXPECT_FALSE(shelf.targeted());

    // The close comes 1100 ms after the answer: at 1099 the shelf is still up, and one more
    // millisecond hides it.
    main.advance(1099ms);
    EXPECT_TRUE(shelf.isVisible());
    main.advance(1ms);
    EXPECT_FALSE(shelf.isVisible());
    // Closing clears the summary, so the next showing starts from the prompt.
    EXPECT_EQ(shelf.summary(), "");
}

TEST(DropShelf, NothingAddedLeavesThePromptAndEscapeHidesAFreshShelfNextTime) {
    ManualExecutor main;
    FakeImport import;
    DropShelf shelf(main, import.function());
    shelf.showNearPointer();

    QMimeData mime;
    mime.setUrls({QUrl::fromLocalFile("/tmp/gone")});
    ASSERT_TRUE(dragAndDrop(shelf, mime));
    import.pending.at(0)(DropOutcome{});  // everything was missing
    EXPECT_EQ(shelf.summary(), "");
    EXPECT_EQ(main.pending(), 0u);  // no close is scheduled
    EXPECT_TRUE(shelf.isVisible());

    // A second drop whose import finishes only after the shelf was closed and reopened.
    ASSERT_TRUE(dragAndDrop(shelf, mime));
    // The second completion is still held at this point. Escape ends the showing it belongs to and
    // the toggle starts another, so its answer arrives for a showing that is over.
    pressEscape(shelf);
    EXPECT_FALSE(shelf.isVisible());
    shelf.toggle();
    ASSERT_TRUE(shelf.isVisible());
    import.pending.at(1)(files({5}));
    EXPECT_EQ(shelf.summary(), "") << "a drop of an earlier showing never fills a fresh shelf";
    // Five seconds is far beyond the 1100 ms delay, so a close scheduled by the late answer would
    // have happened by now.
    main.advance(5s);
    EXPECT_TRUE(shelf.isVisible()) << "nor closes it";

    shelf.toggle();
    EXPECT_FALSE(shelf.isVisible());
}

TEST(DropShelf, TakesOnlyDragsThatCarryLinks) {
    ManualExecutor main;
    FakeImport import;
    DropShelf shelf(main, import.function());
    shelf.showNearPointer();
    QMimeData text;
    text.setText("just words");
    EXPECT_FALSE(dragAndDrop(shelf, text));
    EXPECT_FALSE(shelf.targeted());

    QMimeData link;
    link.setUrls({QUrl("https://example.org/")});
    // The enter event is sent by hand, without a drop, so that the highlight can be seen while the
    // drag hovers.
    QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &link, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&shelf, &enter);
    EXPECT_TRUE(enter.isAccepted());
    EXPECT_TRUE(shelf.targeted());
    QDragLeaveEvent leave;
    QCoreApplication::sendEvent(&shelf, &leave);
    EXPECT_FALSE(shelf.targeted());
    // Hovering and leaving must not import anything; only a drop does.
    EXPECT_TRUE(import.drops.empty());

    // A drag that proposes a move is taken as a link: the source must never delete what it dragged.
    EXPECT_EQ(dragAndDrop(shelf, link, Qt::MoveAction | Qt::CopyAction | Qt::LinkAction), Qt::LinkAction);
    // With no link action on offer the shelf falls back to a copy, and still does not choose the
    // move.
    EXPECT_EQ(dragAndDrop(shelf, link, Qt::MoveAction | Qt::CopyAction), Qt::CopyAction);
    EXPECT_EQ(import.drops.size(), 2u);
}

TEST(DropShelf, SitsInsideTheScreenAndDrawsItsDarkArea) {
    ManualExecutor main;
    FakeImport import;
    DropShelf shelf(main, import.function());
    shelf.showNearPointer();
    // The shadow margin exists only when the window can be translucent. Later sizes and pixel
    // positions add it, so the test holds on displays of both kinds.
    const int margin = shelf.translucent() ? DropShelf::kShadowMargin : 0;
    EXPECT_EQ(shelf.size(), QSize(DropShelf::kAreaWidth + 2 * margin, DropShelf::kAreaHeight + 2 * margin));
    const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
    // Shrinking the available area by 8 on each side checks that the whole frame keeps that
    // distance from the screen edges.
    EXPECT_TRUE(available.adjusted(8, 8, -8, -8).contains(shelf.frameGeometry()));

    const QImage image = shelf.grab().toImage();
    // Below the close button, right of the text: the area's own colour.
    const QColor fill = image.pixelColor(margin + DropShelf::kAreaWidth - 12, margin + 40);
    EXPECT_NEAR(fill.redF(), 0.09, 0.01);
    EXPECT_NEAR(fill.blueF(), 0.1, 0.01);
    if (shelf.translucent()) {
        // The corner lies in the shadow margin and must be fully transparent.
        EXPECT_EQ(image.pixelColor(0, 0).alpha(), 0);
    }
    // Setting this variable saves the picture for viewing; it has no effect on the test's result.
    if (const QByteArray path = qgetenv("ORVANE_SHELF_PNG"); !path.isEmpty()) image.save(QString::fromLocal8Bit(path));
}

TEST(TrayItem, MenuTogglesTheShelfAndTheCheckMarkLastsAFewMoments) {
    ManualExecutor main;
    int toggles = 0, opens = 0;
    std::string label = "⌃⌥B";
    // The callbacks capture by reference, so a later change to the label is what the tray reads
    // the next time it asks.
    TrayItem tray(main, {[&] { ++toggles; }, [&] { ++opens; }, [&] { return label; }});

    auto titles = [&] {
        std::vector<std::string> out;
        for (QAction* action : tray.menu().actions()) out.push_back(action->text().toStdString());
        return out;
    };
    // The stored symbols are spelled out as key names for the menu: ⌃⌥B becomes Ctrl+Alt+B.
    EXPECT_EQ(titles(), (std::vector<std::string>{"Open Orvane", "Show Drop Shelf   Ctrl+Alt+B"}));
    tray.menu().actions().at(1)->trigger();
    tray.menu().actions().at(0)->trigger();
    EXPECT_EQ(toggles, 1);
    EXPECT_EQ(opens, 1);
    emit tray.icon().activated(QSystemTrayIcon::Trigger);
    emit tray.icon().activated(QSystemTrayIcon::Context);
    // Only the plain click toggles the shelf. The context click adds nothing, so the count goes
    // from 1 to 2 and not to 3.
    EXPECT_EQ(toggles, 2);

    label = "⇧⌘N";
    // The label is read again when the menu is about to show. Emitting the signal tests that
    // without opening a popup.
    emit tray.menu().aboutToShow();
    EXPECT_EQ(titles().at(1), "Show Drop Shelf   Shift+Super+N");
    // The tooltip has no such moment of its own and is brought up to date by this call.
    tray.refreshToolTip();
    EXPECT_TRUE(tray.icon().toolTip().contains("Shift+Super+N"));

    tray.flashAdded();
    EXPECT_TRUE(tray.flashing());
    main.advance(600ms);
    tray.flashAdded();  // a second import restarts the time
    // This reaches 600 + 1199 = 1799 ms after the first flash, well past its own 1200 ms, so the
    // mark is still there only because the second flash restarted the time.
    main.advance(1199ms);
    EXPECT_TRUE(tray.flashing());
    main.advance(1ms);
    EXPECT_FALSE(tray.flashing());
}

TEST(Dropzone, ShelfDropsFlashTheTrayAndTheShortcutIsStored) {
    ManualExecutor main;
    MemoryKeyValueStore settings;
    FakeImport import;
    import.answerAtOnce = files({}, 1);
    // A display that does not exist makes the registration fail predictably and keeps the test
    // away from the desktop's own keys.
    Dropzone dropzone(settings, main, {import.function(), {}, std::string(":987654")});
    dropzone.installStatusItem();
    EXPECT_FALSE(dropzone.registerHotKey());  // no such display
    EXPECT_TRUE(dropzone.hotKeyUnavailableReason());

    // The shelf is created by the first toggle, so callers must expect null before it.
    EXPECT_EQ(dropzone.panel(), nullptr);
    dropzone.toggleShelf();
    ASSERT_NE(dropzone.panel(), nullptr);
    EXPECT_TRUE(dropzone.panel()->dropUrls({QUrl::fromLocalFile("/tmp/folder")}));
    // The outcome holds no files and one Cairn, which is enough to count as something added.
    EXPECT_EQ(dropzone.panel()->summary(), "Added a Cairn");
    EXPECT_TRUE(dropzone.statusItem()->flashing());

    dropzone.updateHotKey(45, HotKeyChoice::kControl | HotKeyChoice::kShift, "⌃⇧N");
    // The choice is stored and shown in the tooltip even though no hot key could be registered.
    // The modifiers are a sum of flags: 4096 for Control and 512 for Shift.
    EXPECT_EQ(HotKeyChoice::read(settings), (HotKeyChoice{45, 4096 + 512, "⌃⇧N"}));
    EXPECT_TRUE(dropzone.statusItem()->icon().toolTip().contains("Ctrl+Shift+N"));
}

TEST(GlobalHotKey, ARecordedKeyBecomesAStoredChoice) {
    const QKeyEvent ctrlAltB(QEvent::KeyPress, Qt::Key_B, Qt::ControlModifier | Qt::AltModifier, "b");
    // Control and Alt add up to 4096 + 2048 = 6144, and the label lists the modifier symbols
    // before the key.
    EXPECT_EQ(hotKeyChoice(ctrlAltB), (HotKeyChoice{11, 6144, "⌃⌥B"}));
    const QKeyEvent superF5(QEvent::KeyPress, Qt::Key_F5, Qt::MetaModifier | Qt::ShiftModifier);
    EXPECT_EQ(hotKeyChoice(superF5), (HotKeyChoice{96, HotKeyChoice::kCommand | HotKeyChoice::kShift, "⇧⌘F5"}));
    const QKeyEvent media(QEvent::KeyPress, Qt::Key_VolumeUp, Qt::ControlModifier);
    // A key that has no stored code gives no choice, even with a modifier held.
    EXPECT_FALSE(hotKeyChoice(media));
}

TEST(Dropzone, TheHotKeyTogglesTheShelfAndAChangedOneReplacesIt) {
    if (!haveXdotool()) GTEST_SKIP() << "xdotool is not installed";
    // A separate X server receives the typed keys, so the test neither disturbs the desktop nor
    // competes with its shortcuts.
    std::unique_ptr<XvfbServer> server = XvfbServer::start();
    if (!server) GTEST_SKIP() << "Xvfb could not start";
    ManualExecutor main;
    MemoryKeyValueStore settings;
    FakeImport import;
    Dropzone dropzone(settings, main, {import.function(), {}, server->display()});
    ASSERT_TRUE(dropzone.registerHotKey());
    GlobalHotKey& hotKey = *dropzone.globalHotKey();
    EXPECT_TRUE(hotKey.active());

    auto press = [&](const std::string& keys) {
        EXPECT_TRUE(server->typeKeys(keys));
        // The key press has to be handled before the shelf's visibility is read.
        hotKey.sync();
        // The panel may still be null if no press has toggled the shelf yet.
        return dropzone.panel() && dropzone.panel()->isVisible();
    };
    EXPECT_TRUE(press("ctrl+alt+b"));
    EXPECT_FALSE(press("ctrl+alt+b"));

    ASSERT_TRUE(dropzone.updateHotKey(45, HotKeyChoice::kControl | HotKeyChoice::kOption, "⌃⌥N"));
    // The shelf is hidden before this press, so an old combination that still worked would show
    // it.
    EXPECT_FALSE(press("ctrl+alt+b")) << "the old combination does nothing";
    EXPECT_TRUE(press("ctrl+alt+n"));
    EXPECT_FALSE(press("ctrl+alt+n"));
}
