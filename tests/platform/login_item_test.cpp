#include "platform/login_item.h"

#include "base/atomic_file.h"
#include "base/temporary_files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace orvane {
namespace {

namespace fs = std::filesystem;

TEST(LoginItem, WritesAndRemovesTheAutostartEntry) {
    // A folder of this test's own: a fixed name in the temporary folder is
    // shared with every other run of the suite at the same time.
    const PrivateFolder scratch("login-item-entry-");
    ASSERT_FALSE(scratch.path().empty());
    const fs::path dir = scratch.path();
    LoginItem login(dir / "autostart" / "orvane.desktop", "/opt/My Apps/orvane");
    EXPECT_FALSE(login.isEnabled());
    std::string error;
    ASSERT_TRUE(login.setEnabled(true, &error)) << error;
    EXPECT_TRUE(login.isEnabled());
    std::string text;
    ASSERT_TRUE(readWholeFile(login.entry().string(), text, 4096));
    EXPECT_NE(text.find("[Desktop Entry]\nType=Application\n"), std::string::npos);
    EXPECT_NE(text.find("\nExec=\"/opt/My Apps/orvane\"\n"), std::string::npos);
    ASSERT_TRUE(login.setEnabled(false, &error)) << error;
    EXPECT_FALSE(login.isEnabled());

    // A line break would end the Exec line and start a key of its own.
    LoginItem broken(dir / "autostart" / "orvane.desktop", "/tmp/a\nb");
    EXPECT_FALSE(broken.setEnabled(true, &error));
    EXPECT_FALSE(broken.isEnabled());
}

TEST(LoginItem, QuotesReservedCharactersOfTheExecKey) {
    EXPECT_EQ(LoginItem::execArgument("/usr/bin/orvane"), "\"/usr/bin/orvane\"");
    // Exec quoting escapes ", `, $ and \; the string value doubles the backslashes again.
    EXPECT_EQ(LoginItem::execArgument("/a\"b"), "\"/a\\\\\"b\"");
    EXPECT_EQ(LoginItem::execArgument("/a$b`c"), "\"/a\\\\$b\\\\`c\"");
    EXPECT_EQ(LoginItem::execArgument("/a\\b"), "\"/a\\\\\\\\b\"");
    EXPECT_EQ(LoginItem::execArgument("/100%"), "\"/100%%\"");
}

}  // namespace
}  // namespace orvane
