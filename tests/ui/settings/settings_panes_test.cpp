// The General, Appearance, Sidebar and About panes: what the shortcut recorder
// stores for a key press, the font list's order, the sizes stored clamped, the
// section moves, the Sidebar pane's preview, the About pane's library list.

#include "ui/settings/about_pane.h"
#include "ui/settings/appearance_pane.h"
#include "ui/settings/font_family_picker.h"
#include "ui/settings/general_pane.h"
#include "ui/settings/shortcut_recorder.h"
#include "ui/settings/sidebar_pane.h"

#include "base/key_value_store.h"
#include "base/settings_keys.h"
#include "platform/login_item.h"
#include "ui/shell/appearance.h"

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <fstream>

namespace orvane {
namespace {

// Drives the settings panes and their controls with clicks, key presses and edits, then checks
// what lands in a key-value store and what the widgets show. The store is the meeting point: a
// control writes to it, and a write from elsewhere has to come back out in the widgets. Rules that
// need no widget, such as the clamping of sizes, the section moves and the parsing of the library
// list, are tried through static functions. Some changes must show at once and are asserted
// directly, while the rebuilt parts of the Sidebar preview are waited for. The application palette
// is shared by the whole process, so the tests that replace it save it first.
TEST(ShortcutRecorder, StoresAShortcutWithCtrlAltOrSuperAndLeavesTheOldOneOtherwise) {
    struct Case {
        const char* what;
        std::vector<std::pair<Qt::Key, Qt::KeyboardModifiers>> presses;
        // What the store holds afterwards: the new choice, or `previous` where the presses are
        // cancelled or refused.
        HotKeyChoice stored;
        const char* shown;
    };
    // Stored before each case, so that a refused press can be told apart from one that wiped the
    // setting.
    const HotKeyChoice previous{45, HotKeyChoice::kControl | HotKeyChoice::kShift, "⌃⇧N"};
    // Escape is pressed with Ctrl held, which would be enough for a shortcut with another key, and
    // still cancels. Shift does not count as a modifier that makes a shortcut, so Shift+B is
    // refused like B alone. The title has its own order of modifiers: Alt+Super+Shift+P is shown
    // as Alt+Shift+Super+P.
    const Case cases[] = {
        {"Ctrl+Alt+B", {{Qt::Key_Control, Qt::ControlModifier}, {Qt::Key_B, Qt::ControlModifier | Qt::AltModifier}},
         {11, 6144, "⌃⌥B"}, "Ctrl+Alt+B"},
        {"Alt+Super+Shift+P", {{Qt::Key_P, Qt::AltModifier | Qt::MetaModifier | Qt::ShiftModifier}},
         {35, 2816, "⌥⇧⌘P"}, "Alt+Shift+Super+P"},
        {"Escape", {{Qt::Key_Escape, Qt::ControlModifier}}, previous, "Ctrl+Shift+N"},
        {"Shift+B", {{Qt::Key_Shift, Qt::ShiftModifier}, {Qt::Key_B, Qt::ShiftModifier}}, previous, "Ctrl+Shift+N"},
        {"B alone", {{Qt::Key_B, Qt::NoModifier}}, previous, "Ctrl+Shift+N"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MemoryKeyValueStore settings;
        previous.store(settings);
        int updates = 0;
        // The callback does the storing here, so `updates` counts how often the recorder reports a
        // choice.
        ShortcutRecorder recorder(settings, [&](const HotKeyChoice& choice) {
            ++updates;
            choice.store(settings);
        });
        recorder.show();
        EXPECT_EQ(recorder.text(), "Ctrl+Shift+N");
        QTest::mouseClick(&recorder, Qt::LeftButton);
        ASSERT_TRUE(recorder.recording());
        EXPECT_EQ(recorder.text(), ShortcutRecorder::kRecordingTitle);
        for (const auto& [key, held] : c.presses) {
            EXPECT_TRUE(recorder.recording());  // a modifier pressed first is waited past
            QTest::keyClick(&recorder, key, held);
        }
        EXPECT_FALSE(recorder.recording());
        EXPECT_EQ(HotKeyChoice::read(settings), c.stored);
        // A cancelled or refused press must not reach the callback at all; reporting the old
        // choice again would leave the same store but count 1.
        EXPECT_EQ(updates, c.stored == previous ? 0 : 1);
        EXPECT_EQ(recorder.text(), c.shown);
    }
}

TEST(ShortcutRecorder, ASecondClickOrLeavingTheScreenEndsTheRecordingAndTheTitleFollowsTheSettings) {
    MemoryKeyValueStore settings;
    ShortcutRecorder recorder(settings, {});
    recorder.show();
    EXPECT_EQ(recorder.text(), "Ctrl+Alt+B");  // the default
    QTest::mouseClick(&recorder, Qt::LeftButton);
    QTest::mouseClick(&recorder, Qt::LeftButton);
    EXPECT_FALSE(recorder.recording());
    QTest::mouseClick(&recorder, Qt::LeftButton);
    recorder.hide();
    EXPECT_FALSE(recorder.recording());
    // No event loop runs between this write and the check, so the title has to be right as soon as
    // the store has changed.
    HotKeyChoice{3, HotKeyChoice::kCommand, "⌘F"}.store(settings);  // changed elsewhere
    EXPECT_EQ(recorder.text(), "Super+F");
}

TEST(FontFamilyPicker, OffersTheSystemFontThenASeparatorThenFamiliesInCodePointOrder) {
    // The repeated "a" comes out once. Capitals sort before small letters and the accented letter
    // after both: B is 66, Z 90, a 97, b 98 and É 201.
    EXPECT_EQ(FontFamilyPicker::sortedFamilies({"b", "Z", "a", "\u00c9cole", "B", "a"}),
              (std::vector<std::string>{"B", "Z", "a", "b", "\u00c9cole"}));
    std::vector<std::string> chosen;
    FontFamilyPicker picker("", [&](const std::string& family) { chosen.push_back(family); }, 14, 184);
    const auto& families = FontFamilyPicker::families();
    // The two extra rows are "System Default" at 0 and the separator at 1, so family i sits at row
    // i + 2.
    ASSERT_EQ(picker.count(), int(families.size()) + 2);
    EXPECT_EQ(picker.currentIndex(), 0);
    EXPECT_EQ(picker.itemText(0), "System Default");
    EXPECT_EQ(picker.itemData(1, Qt::AccessibleDescriptionRole).toString(), "separator");
    for (std::size_t i = 0; i < families.size(); ++i) EXPECT_EQ(picker.itemText(int(i) + 2).toStdString(), families[i]);
    // Comparing the UTF-8 bytes of two strings gives the same order as comparing their code
    // points, so the plain string order is the right check.
    EXPECT_TRUE(std::is_sorted(families.begin(), families.end()));
    // A family that is not installed falls back to the system font's row instead of leaving the
    // picker without a choice.
    picker.selectFamily("No Such Family");
    EXPECT_EQ(picker.currentIndex(), 0);
    // On a machine without fonts the list is empty and back() would have nothing to return.
    if (families.empty()) return;
    picker.selectFamily(families.back());
    EXPECT_EQ(picker.currentIndex(), picker.count() - 1);
}

TEST(AppearancePane, TypedSizesAreStoredClamped) {
    struct Case {
        double typed;
        double icon;
        double font;
    };
    // Each typed number goes through both setters, whose limits differ: icons are held to 40 to
    // 128 and the preview font to 8 to 48. So 200 becomes 128 and 48, 10 becomes 40 and stays 10,
    // and 4 becomes 40 and 8.
    for (const Case& c : {Case{200, 128, 48}, Case{10, 40, 10}, Case{96, 96, 48}, Case{4, 40, 8}, Case{60, 60, 48}}) {
        MemoryKeyValueStore settings;
        AppearancePane::storeDefaultIconSize(settings, c.typed);
        AppearancePane::storePreviewFontSize(settings, c.typed);
        EXPECT_EQ(settings.doubleValue("defaultIconViewSize"), c.icon) << c.typed;
        // One call writes the icon size under two keys, and both must hold the clamped value.
        EXPECT_EQ(settings.doubleValue("iconViewSize"), c.icon) << c.typed;
        EXPECT_EQ(settings.doubleValue("previewFontSize"), c.font) << c.typed;
    }
}

TEST(AppearancePane, FieldsWriteTheirSettingsAndFollowChangesMadeElsewhere) {
    MemoryKeyValueStore settings;
    settings.setValue("defaultIconViewSize", 300.0);  // stored out of range: left until edited
    AppearancePane pane(settings);
    pane.show();
    auto* icon = pane.findChild<QLineEdit*>("defaultIconSize");
    auto* fontSize = pane.findChild<QLineEdit*>("previewFontSize");
    EXPECT_EQ(icon->text(), "300");
    EXPECT_FALSE(fontSize->isEnabled());  // previews use the system font
    icon->setText("200");
    // setText() does not emit editingFinished, which is where the typed size is stored, so the
    // signal is raised by hand.
    QMetaObject::invokeMethod(icon, "editingFinished");
    EXPECT_EQ(settings.doubleValue("iconViewSize"), 128.0);
    // The field is rewritten with the size that was stored, so it does not go on showing the typed
    // 200.
    EXPECT_EQ(icon->text(), "128");

    // Choosing a preview font elsewhere enables the size field at once, with no edit in the pane
    // itself.
    settings.setValue("previewFontName", std::string("DejaVu Sans"));
    EXPECT_TRUE(fontSize->isEnabled());
    fontSize->setText("4");
    QMetaObject::invokeMethod(fontSize, "editingFinished");
    EXPECT_EQ(settings.doubleValue("previewFontSize"), 8.0);

    EXPECT_TRUE(pane.findChild<QToolButton*>("appearance-system")->isChecked());
    pane.findChild<QToolButton*>("appearance-dark")->click();
    EXPECT_EQ(settings.stringValue("appearanceMode"), "dark");
    settings.setValue("appearanceMode", std::string("sepia"));  // unknown: follows the desktop
    EXPECT_TRUE(pane.findChild<QToolButton*>("appearance-system")->isChecked());
}

// In the dark as in the light, the chosen segment of a segmented choice
// stands apart from the others: its fill differs plainly from theirs.
TEST(SettingsSegments, TheChosenSegmentShowsInBothAppearances) {
    // The palette in force at the start, used as the light case and put back at the end.
    const QPalette light = QApplication::palette();
    for (const QPalette& palette : {light, darkPalette()}) {
        // Set before the panes are built, so that they are made under the palette being tried.
        QApplication::setPalette(palette);
        MemoryKeyValueStore settings;
        // Fixes which segment is checked in both rounds. The stored mode does not decide the
        // colours here; the palette set above does.
        settings.setValue("appearanceMode", std::string("dark"));
        settings.setValue("sidebarTextSize", std::string("medium"));
        AppearancePane appearance(settings);
        SidebarPane sidebar(settings);
        const std::pair<QWidget*, std::pair<const char*, const char*>> segments[] = {
            {&appearance, {"appearance-dark", "appearance-light"}},
            {&sidebar, {"sidebarTextSize-medium", "sidebarTextSize-small"}},
        };
        for (const auto& [pane, names] : segments) {
            pane->show();
            ASSERT_TRUE(QTest::qWaitForWindowExposed(pane));
            auto* chosen = pane->findChild<QToolButton*>(names.first);
            auto* other = pane->findChild<QToolButton*>(names.second);
            ASSERT_TRUE(chosen && other);
            // Without these two checks the colours could differ for the wrong reason, or the wrong
            // segment could be the one that stands out.
            ASSERT_TRUE(chosen->isChecked());
            ASSERT_FALSE(other->isChecked());
            // A point of each segment's fill, clear of its border and its words.
            const auto fill = [](QToolButton* button) { return button->grab().toImage().pixelColor(4, button->height() / 2); };
            const QColor a = fill(chosen), b = fill(other);
            // The sum of the differences in red, green and blue. A shift of 30 in each channel
            // gives 90 and fails, while 31 in each gives 93 and passes.
            const int distance = std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue());
            EXPECT_GT(distance, 90) << names.first << " " << a.name().toStdString() << " against " << b.name().toStdString()
                                    << (palette == light ? " in the light" : " in the dark");
        }
    }
    QApplication::setPalette(light);
}

TEST(SidebarPane, MovingASectionStoresTheWholeOrder) {
    struct Case {
        std::optional<std::string> stored;
        const char* id;
        int delta;
        std::optional<std::string> after;
    };
    // A stored order is first completed, then the section is moved. "tags" becomes
    // tags,favorites,cairns,search, and moving cairns up gives tags,cairns,favorites,search.
    // Unknown names are dropped: "search,recent,tags" becomes search,tags,favorites,cairns before
    // search moves down. An unknown id moves nothing.
    const Case cases[] = {
        {std::nullopt, "favorites", +1, "cairns,favorites,tags,search"},
        {std::nullopt, "favorites", -1, std::nullopt},  // first already
        {std::nullopt, "search", +1, std::nullopt},     // last already
        {"tags", "cairns", -1, "tags,cairns,favorites,search"},
        {"search,recent,tags", "search", +1, "tags,search,favorites,cairns"},
        {"favorites,cairns,tags,search", "inbox", +1, "favorites,cairns,tags,search"},
    };
    for (const Case& c : cases) {
        MemoryKeyValueStore settings;
        if (c.stored) settings.setValue("sidebarSectionOrder", *c.stored);
        SidebarPane::moveSection(settings, c.id, c.delta);
        // A move past either end writes nothing, so a store without an order stays without one,
        // and the default is not frozen into the settings.
        EXPECT_EQ(settings.stringValue("sidebarSectionOrder"), c.after) << c.id << " " << c.delta;
    }
}

TEST(SidebarPane, ThePreviewFollowsItsSwitchesAndTheOrderStoredAnywhere) {
    MemoryKeyValueStore settings;
    SidebarPane pane(settings);
    pane.show();
    // Looks the button up at each call instead of keeping a pointer, so the waits below read
    // whichever button carries the name at that moment.
    const auto arrow = [&](const char* name) { return pane.findChild<QToolButton*>(name); };
    EXPECT_FALSE(arrow("favorites-up")->isEnabled());
    EXPECT_FALSE(arrow("search-down")->isEnabled());
    EXPECT_TRUE(arrow("favorites-down")->isEnabled());
    arrow("favorites-down")->click();
    EXPECT_EQ(settings.stringValue("sidebarSectionOrder"), "cairns,favorites,tags,search");
    // The preview catches up with the new order through the event loop, hence the wait. The lookup
    // is tested for null first because the button may be missing while the rows change.
    EXPECT_TRUE(QTest::qWaitFor([&] { return arrow("cairns-up") && !arrow("cairns-up")->isEnabled(); }));

    auto* tags = pane.findChild<QCheckBox*>("sidebarShowTags");
    tags->click();
    EXPECT_EQ(settings.boolValue("sidebarShowTags"), false);
    EXPECT_EQ(pane.findChild<QCheckBox*>("sidebarShowTags"), tags);  // kept in place, unticked
    EXPECT_FALSE(tags->isChecked());

    const auto badges = [&] { return pane.findChildren<QLabel*>("badge").size(); };
    EXPECT_EQ(badges(), 7);  // three sections and four rows; Search has none
    pane.findChild<QCheckBox*>("showSidebarCounts")->click();
    // findChildren() also returns hidden labels, so a count of 0 means the badges are gone from
    // the pane and not merely out of sight.
    EXPECT_TRUE(QTest::qWaitFor([&] { return badges() == 0; }));
    settings.setValue("sidebarSectionOrder", std::string("tags"));  // the sidebar moved a section
    // A stored order naming one section puts it first and the others after it, so the up arrow of
    // Tags has nowhere to go.
    EXPECT_TRUE(QTest::qWaitFor([&] { return arrow("tags-up") && !arrow("tags-up")->isEnabled(); }));
}

// The sample counts stay readable in the dark: faint in the pane's own palette.
TEST(SidebarPane, ItsCountsAreReadableOnADarkWindow) {
    MemoryKeyValueStore settings;
    SidebarPane pane(settings);
    // The colours are set on the pane and not on the application, so a badge passes only if it
    // takes its colour from the pane's palette.
    QPalette dark = pane.palette();
    dark.setColor(QPalette::Window, QColor(0x1c, 0x19, 0x14));
    dark.setColor(QPalette::WindowText, QColor(0xee, 0xea, 0xe4));
    dark.setColor(QPalette::PlaceholderText, QColor(0x9a, 0x95, 0x8e));
    pane.setPalette(dark);
    pane.show();
    const auto badges = pane.findChildren<QLabel*>("badge");
    // An empty list would let the loop below pass without checking anything.
    ASSERT_FALSE(badges.isEmpty());
    for (const QLabel* badge : badges) {
        // The role the label draws its text with decides the colour. On the scale of 0 to 255 the
        // placeholder colour above has a lightness of about 148 and the window text 233, so either
        // passes, while the window's own 24 would not.
        EXPECT_GT(badge->palette().color(badge->foregroundRole()).lightness(), 128) << badge->text().toStdString();
    }
}

TEST(GeneralPane, SwitchesTheLoginEntryAndSaysWhereNoGlobalShortcutWorks) {
    QTemporaryDir dir;
    MemoryKeyValueStore settings;
    // The entry lives in a temporary folder, so the clicks below leave the real autostart folder
    // of the user alone.
    LoginItem login(dir.filePath("autostart/orvane.desktop").toStdString(), "/usr/bin/orvane");
    GeneralPane pane(settings, login, {}, "Global shortcuts do not work in a Wayland session.");
    auto* box = pane.findChild<QCheckBox*>("launchAtLogin");
    box->click();
    EXPECT_TRUE(login.isEnabled());
    box->click();
    EXPECT_FALSE(login.isEnabled());
    auto* note = pane.findChild<QLabel*>("hotKeyUnavailable");
    ASSERT_NE(note, nullptr);
    EXPECT_EQ(note->text(), "Global shortcuts do not work in a Wayland session.");
    // Without a reason the note is not created at all, so it is looked for as a missing child and
    // not as an empty label.
    GeneralPane working(settings, login, {}, std::nullopt);
    EXPECT_EQ(working.findChild<QLabel*>("hotKeyUnavailable"), nullptr);
}

TEST(AboutPane, ShowsTheVersionAndTheLibrariesTheBuildListed) {
    EXPECT_EQ(AboutPane::versionLine("1.4"), "Version 1.4 beta");
    EXPECT_EQ(AboutPane::versionLine(std::nullopt), "Version — beta");
    EXPECT_EQ(AboutPane::parseLibraries("libsqlite3-0\t3.40\tpublic-domain\t/usr/share/doc/libsqlite3-0/copyright\n"
                                        "short line\n"
                                        "libc6\t2.36\t\t/usr/share/doc/libc6/copyright\n"),
              (std::vector<AboutPane::Library>{
                  {"libsqlite3-0", "3.40", "public-domain", "/usr/share/doc/libsqlite3-0/copyright"},
                  {"libc6", "2.36", "", "/usr/share/doc/libc6/copyright"}}));
    QTemporaryDir dir;
    // A folder without the list gives no value, which differs from a list with no libraries in it.
    EXPECT_FALSE(AboutPane::readLibraries(dir.path().toStdString()));
    // The stream is a temporary, destroyed at the end of this statement, so the file is flushed
    // and closed before it is read back.
    std::ofstream(dir.filePath(AboutPane::kLicencesFileName).toStdString()) << "libz\t1.2\tZlib\t\n";
    const auto listed = AboutPane::readLibraries(dir.path().toStdString());
    ASSERT_TRUE(listed);
    AboutPane pane("1.4", "Made by a test.", listed);
    EXPECT_EQ(pane.findChild<QLabel*>("version")->text(), "Version 1.4 beta");
    EXPECT_TRUE(pane.findChild<QLabel*>("libraries")->text().contains("Zlib"));
    // The honeycomb mark, whatever icon the window has (none here).
    EXPECT_FALSE(pane.findChild<QLabel*>("mark")->pixmap().isNull());

    // In the dark a licence link is a light blue, not the palette's dark one.
    const QPalette saved = QApplication::palette();
    QPalette dark = saved;
    dark.setColor(QPalette::Window, QColor(0x1c, 0x19, 0x14));
    QApplication::setPalette(dark);
    // Built while the dark palette is in force; unlike the library read from the file above, this
    // one has a path for the licence link to lead to.
    AboutPane darkPane("1.4", "Made by a test.",
                       std::vector<AboutPane::Library>{{"libz", "1.2", "Zlib", "/usr/share/doc/zlib1g/copyright"}});
    QApplication::setPalette(saved);
    // Read after the saved palette is back, so the light blue must be the one written into the
    // text while the window was dark.
    const QString links = darkPane.findChild<QLabel*>("libraries")->text();
    EXPECT_TRUE(links.contains("color:#8ab4f8")) << links.toStdString();
}

}  // namespace
}  // namespace orvane
