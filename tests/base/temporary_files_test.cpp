#include "base/temporary_files.h"
#include "unprivileged.h"


#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

using namespace orvane;

namespace {

namespace fs = std::filesystem;

// Points TMPDIR at a folder of its own for the test's lifetime.
class OwnTemporaryFolder {
public:
    OwnTemporaryFolder() {
        if (const char* old = std::getenv("TMPDIR")) saved_ = old;
        char pattern[] = "/tmp/orvane-tmpdir-XXXXXX";
        path_ = ::mkdtemp(pattern);
        ::setenv("TMPDIR", path_.c_str(), 1);
    }
    ~OwnTemporaryFolder() {
        if (saved_) ::setenv("TMPDIR", saved_->c_str(), 1);
        else ::unsetenv("TMPDIR");
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    const std::string& path() const { return path_; }

private:
    std::optional<std::string> saved_;
    std::string path_;
};

mode_t permissions(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

TEST(TemporaryFiles, FilesAreFreshPrivateAndNamed) {
    const OwnTemporaryFolder temporary;
    const auto a = temporaryFile("orvane-audio-", ".m4a");
    const auto b = temporaryFile("orvane-audio-", ".m4a");
    EXPECT_NE(a, b);
    const auto name = fs::path(a).filename().string();
    EXPECT_TRUE(name.starts_with("orvane-audio-")) << name;
    EXPECT_TRUE(name.ends_with(".m4a")) << name;
    EXPECT_EQ(name.size(), std::string("orvane-audio-").size() + 36 + 4);

    EXPECT_EQ(fs::path(a).parent_path(), temporary.path());
    EXPECT_TRUE(fs::is_regular_file(a));
    EXPECT_EQ(fs::file_size(a), 0u);
    EXPECT_EQ(permissions(a), 0600u);
}

TEST(TemporaryFiles, PrivateFolderIsRemovedWithItsContents) {
    const OwnTemporaryFolder temporary;
    std::string path;
    {
        const PrivateFolder folder("orvane-frames-");
        path = folder.path();
        ASSERT_FALSE(path.empty());
        EXPECT_EQ(fs::path(path).parent_path(), temporary.path());
        EXPECT_EQ(permissions(path), 0700u);
        fs::create_directory(path + "/inner");
        std::ofstream(path + "/inner/frame.jpg") << "x";
    }
    EXPECT_FALSE(fs::exists(path));
}

TEST(TemporaryFiles, NothingIsCreatedWhereTheFolderCannotBeWritten) {
    runUnprivileged([] {
        const OwnTemporaryFolder temporary;
        fs::permissions(temporary.path(), fs::perms::owner_read | fs::perms::owner_exec);
        EXPECT_EQ(temporaryFile("orvane-audio-"), "");
        EXPECT_EQ(PrivateFolder("orvane-frames-").path(), "");
        fs::permissions(temporary.path(), fs::perms::owner_all);
    });
}

TEST(TemporaryFiles, UUIDsAreVersionFour) {
    const auto uuid = randomUUID();
    ASSERT_EQ(uuid.size(), 36u);
    EXPECT_EQ(uuid[14], '4');
    EXPECT_NE(std::string("89AB").find(uuid[19]), std::string::npos) << uuid;
    EXPECT_NE(randomUUID(), uuid);
}

}  // namespace
