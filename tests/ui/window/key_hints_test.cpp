#include "ui/kit/key_hints.h"

#include <gtest/gtest.h>

using namespace orvane;

// A tooltip names the keys the command table gives the menu's command, as this
// desktop writes them, and names none for a command without keys.
TEST(KeyHints, ATooltipNamesTheKeysOfItsMenuCommand) {
    EXPECT_EQ(KeyHints::keys(CommandId::showPreviewPane), "Ctrl+Shift+P");
    EXPECT_EQ(KeyHints::withKeys("Show or hide the sidebar", CommandId::showSidebar), "Show or hide the sidebar (F9)");
    EXPECT_EQ(KeyHints::keys(CommandId::about), "");
}
