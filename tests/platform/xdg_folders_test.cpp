// The user's base folders under every shape of the environment: an absolute
// variable wins, and an unset, empty or relative one never yields a relative path.

#include "platform/xdg_folders.h"

#include <gtest/gtest.h>

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace orvane {
namespace {

namespace fs = std::filesystem;

constexpr const char* kVariables[] = {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR"};

class XdgFoldersTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* name : kVariables) {
            const char* value = std::getenv(name);
            saved.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
            ::unsetenv(name);
        }
    }
    void TearDown() override {
        for (const auto& [name, value] : saved) {
            if (value) ::setenv(name, value->c_str(), 1);
            else ::unsetenv(name);
        }
    }
    // What the password database says this user's home is.
    static std::optional<fs::path> accountHome() {
        const passwd* entry = ::getpwuid(::getuid());
        if (!entry || !entry->pw_dir || entry->pw_dir[0] != '/') return std::nullopt;
        return fs::path(entry->pw_dir);
    }

    std::vector<std::pair<const char*, std::optional<std::string>>> saved;
};

TEST_F(XdgFoldersTest, AnAbsoluteVariableWinsAndAnythingElseFallsBackToAnAbsoluteHome) {
    const auto account = accountHome();
    if (!account) GTEST_SKIP() << "this user has no home folder in the password database";
    struct Case {
        const char* home;  // null: unset
        const char* data;
        fs::path expected;
    } cases[] = {
        {"/h", "/x/data", "/x/data"},
        {"/h", "relative/data", "/h/.local/share"},
        {"/h", "", "/h/.local/share"},
        {"/h", nullptr, "/h/.local/share"},
        {nullptr, nullptr, *account / ".local/share"},
        {"", nullptr, *account / ".local/share"},
        {"relative-home", "relative/data", *account / ".local/share"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("HOME=") + (c.home ? c.home : "(unset)") +
                     " XDG_DATA_HOME=" + (c.data ? c.data : "(unset)"));
        c.home ? ::setenv("HOME", c.home, 1) : ::unsetenv("HOME");
        c.data ? ::setenv("XDG_DATA_HOME", c.data, 1) : ::unsetenv("XDG_DATA_HOME");
        EXPECT_EQ(XdgFolders::dataHome(), c.expected);
    }
    ::setenv("HOME", "/h", 1);
    ::setenv("XDG_CONFIG_HOME", "/x/config", 1);
    ::setenv("XDG_CACHE_HOME", "cache", 1);
    EXPECT_EQ(XdgFolders::home(), fs::path("/h"));
    EXPECT_EQ(XdgFolders::configHome(), fs::path("/x/config"));
    EXPECT_EQ(XdgFolders::cacheHome(), fs::path("/h/.cache"));
    // The runtime folder has no stand-in under the home folder.
    EXPECT_EQ(XdgFolders::runtimeDir(), std::nullopt);
    ::setenv("XDG_RUNTIME_DIR", "run/user", 1);
    EXPECT_EQ(XdgFolders::runtimeDir(), std::nullopt);
    ::setenv("XDG_RUNTIME_DIR", "/run/user/7", 1);
    EXPECT_EQ(XdgFolders::runtimeDir(), fs::path("/run/user/7"));
}

}  // namespace
}  // namespace orvane
