/*
 * Opens the view options popover in several display modes, finds its widgets by their text or
 * object name, works them as a user would and checks what reaches the settings, the options and
 * the callbacks. The fixture owns that state and gives each popover lambdas that write into it, so
 * popovers opened one after another in a test see each other's changes.
 */
#include "ui/files/view_options_popover.h"

#include "base/key_value_store.h"

#include <QCheckBox>
#include <QComboBox>
#include <QSlider>
#include <QToolButton>

#include <gmock/gmock.h>

namespace orvane {
namespace {

using Mode = LibraryDisplayMode;

struct PopoverFixture : ::testing::Test {
    MemoryKeyValueStore settings;
    // Built on the settings, so it must stay declared after them.
    ViewOptions options{settings};
    SortOrder sortOrder;
    std::vector<Mode> modesSet;
    int refreshes = 0;
    std::vector<bool> indexRuns;

    // The lambdas capture the fixture, so a popover must not outlive it.
    std::unique_ptr<ViewOptionsPopover> open(Mode mode) {
        ViewOptionsPopoverActions actions;
        actions.setDisplayMode = [this](Mode m) { modesSet.push_back(m); };
        actions.sortOrder = [this] { return sortOrder; };
        // Writes back into the order that the sortOrder callback reads, so the next popover opens
        // with what was picked.
        actions.sortBy = [this](SortOrder order) { sortOrder = std::move(order); };
        actions.refreshRecords = [this] { ++refreshes; };
        actions.requestIndexRun = [this](bool force) { indexRuns.push_back(force); };
        return std::make_unique<ViewOptionsPopover>(mode, options, settings, actions);
    }

    static std::vector<std::string> checkboxes(const QWidget& popover) {
        std::vector<std::string> texts;
        for (auto* box : popover.findChildren<QCheckBox*>()) texts.push_back(box->text().toStdString());
        return texts;
    }
    // Matches the whole text and returns null when there is no such box, which the tests also use
    // to show that a mode lacks a row.
    static QCheckBox* checkbox(const QWidget& popover, const char* text) {
        for (auto* box : popover.findChildren<QCheckBox*>())
            if (box->text() == text) return box;
        return nullptr;
    }
};

TEST_F(PopoverFixture, EachModeShowsItsOwnRows) {
    auto list = open(Mode::details);
    // Compares the complete list in order, so an added, missing or moved row fails here.
    EXPECT_EQ(checkboxes(*list),
              (std::vector<std::string>{"File Name", "Location", "Notes", "Path", "Size", "Kind", "Date Modified",
                                        "Date Created", "Show row colors", "Show hidden files", "Cairns above files",
                                        "Use relative dates", "Use monospace font"}));
    EXPECT_EQ(list->findChild<QComboBox*>("sortBy"), nullptr);
    EXPECT_EQ(list->findChild<QSlider*>("iconSize"), nullptr);
    EXPECT_NE(list->findChild<QComboBox*>("textSize"), nullptr);

    auto columns = open(Mode::columns);
    EXPECT_EQ(checkbox(*columns, "Use relative dates"), nullptr);
    EXPECT_NE(columns->findChild<QComboBox*>("sortBy"), nullptr);
    auto icons = open(Mode::icons);
    EXPECT_EQ(checkbox(*icons, "Use relative dates"), nullptr);
    EXPECT_EQ(checkbox(*icons, "Notes"), nullptr);
    EXPECT_NE(checkbox(*icons, "Show item info"), nullptr);
    EXPECT_NE(icons->findChild<QSlider*>("iconSize"), nullptr);
}

TEST_F(PopoverFixture, IconPresetsCountWithinFourPoints) {
    // 66 still counts as the preset at index 1, while 68 is too far from any preset and leaves
    // none chosen.
    EXPECT_EQ(ViewOptionsPopover::chosenIconPreset(66), 1);
    EXPECT_EQ(ViewOptionsPopover::chosenIconPreset(68), std::nullopt);
    EXPECT_EQ(ViewOptionsPopover::chosenIconPreset(45), 0);
    auto icons = open(Mode::icons);
    auto* slider = icons->findChild<QSlider*>("iconSize");
    // 200 lies beyond the upper end of the range, so 128 is what gets stored.
    slider->setValue(200);
    EXPECT_EQ(settings.doubleValue("iconViewSize", 0), 128);
}

TEST_F(PopoverFixture, TheSortPopUpReadsTheFirstFieldAndPickingSortsAgain) {
    // Creation date is not among the pop-up's fields, so it shows Name although the order itself
    // says otherwise.
    sortOrder = {{SortKey::Field::created, false}};
    auto gallery = open(Mode::gallery);
    auto* popUp = gallery->findChild<QComboBox*>("sortBy");
    EXPECT_EQ(popUp->currentText(), "Name");
    sortOrder = {{SortKey::Field::size, true}};
    auto columns = open(Mode::columns);
    popUp = columns->findChild<QComboBox*>("sortBy");
    EXPECT_EQ(popUp->currentText(), "Size");
    // Qt emits activated only for a user's choice, not for setCurrentIndex, so the test emits it
    // itself. Picking Size again replaces the whole order with that field's own default, turning
    // true into false.
    emit popUp->activated(3);
    EXPECT_EQ(sortOrder, (SortOrder{{SortKey::Field::size, false}}));
}

TEST_F(PopoverFixture, TextSizesAreKeptPerModeAndSharedTogglesRefresh) {
    auto gallery = open(Mode::gallery);
    auto* sizes = gallery->findChild<QComboBox*>("textSize");
    EXPECT_EQ(sizes->currentText(), "11");
    emit sizes->activated(sizes->findText("20"));
    EXPECT_EQ(options.textSize(Mode::gallery), 20);
    EXPECT_EQ(options.textSize(Mode::details), 11);
    // The temporary popover lives until the end of the full expression, so the combo box is still
    // valid when its text is read.
    EXPECT_EQ(open(Mode::details)->findChild<QComboBox*>("textSize")->currentText(), "11");

    EXPECT_TRUE(indexRuns.empty()) << "opening asks for nothing";
    checkbox(*gallery, "Show hidden files")->setChecked(true);
    // Showing hidden files asks for one unforced index run as well as a refresh of the records.
    EXPECT_EQ(indexRuns, std::vector<bool>{false});
    EXPECT_EQ(refreshes, 1);
    EXPECT_TRUE(settings.boolValue("showHiddenFiles", false));
    checkbox(*gallery, "Cairns above files")->setChecked(true);
    EXPECT_EQ(refreshes, 2);
    EXPECT_TRUE(options.cairnsAboveFiles());
}

TEST_F(PopoverFixture, PickingAModeClosesThePopover) {
    auto popover = open(Mode::details);
    popover->show();
    auto buttons = popover->findChildren<QToolButton*>();
    // Guards the index below, which would otherwise read past the end of the list.
    ASSERT_GE(buttons.size(), 4);
    EXPECT_EQ(buttons[1]->toolTip(), "List");
    // Choosing the mode already in use still reports it and closes the popover.
    buttons[1]->click();  // the current mode
    EXPECT_FALSE(popover->isVisible());
    EXPECT_EQ(modesSet, std::vector<Mode>{Mode::details});
    // Closing only hides the popover. The test still owns it, so its boxes stay connected and go
    // on writing to the options.
    checkbox(*popover, "Location")->setChecked(false);
    EXPECT_FALSE(options.columns().isShown("location"));
}

}  // namespace
}  // namespace orvane
