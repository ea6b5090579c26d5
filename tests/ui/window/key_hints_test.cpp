#include "ui/kit/key_hints.h"

#include "ui/shell/menu_commands.h"

#include <gtest/gtest.h>

#include <string_view>

using namespace orvane;

// A tooltip that names a key must name the one the menu sets for its command.
TEST(KeyHints, EveryHintIsTheMenusShortcutForItsCommand) {
    for (const KeyHints::Hint& hint : KeyHints::table()) {
        SCOPED_TRACE(std::string(hint.command));
        bool found = false;
        for (const MenuCommands::Entry& entry : MenuCommands::table()) {
            if (std::string_view(entry.title) != hint.command) continue;
            found = true;
            EXPECT_EQ(std::string_view(entry.shortcut), hint.keys);
        }
        EXPECT_TRUE(found) << "no menu command of that title";
    }
    EXPECT_EQ(KeyHints::keys("Show Preview Pane"), "Ctrl+Shift+P");
    EXPECT_EQ(KeyHints::keys("no such command"), "");
}
