#include "indexing/crash_sentinel.h"

#include "base/atomic_file.h"
#include "base/log.h"
#include "indexing/test_readers.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

namespace orvane {
namespace {

namespace fs = std::filesystem;
using testing::scratchFolder;
using testing::writeFile;

class CrashSentinelTest : public ::testing::Test {
protected:
    void SetUp() override {
        setLogToStderr(false);
        folder = scratchFolder();
    }
    void TearDown() override { fs::remove_all(folder); }

    nlohmann::json strikeFile() {
        std::string text;
        if (!readWholeFile((folder / CrashSentinel::kStrikesName).string(), text, 1 << 20)) return nullptr;
        return nlohmann::json::parse(text);
    }
    // The marker a process that has exited would have left behind.
    fs::path deadProcessMarker(const std::string& key) {
        const pid_t child = fork();
        if (child == 0) _exit(0);
        waitpid(child, nullptr, 0);
        const auto marker = folder / ("indexing-inflight-" + std::to_string(child) + "-1-0.txt");
        writeFile(marker, key);
        return marker;
    }

    fs::path folder;
};

TEST_F(CrashSentinelTest, MarkerOfAProcessThatDiedCountsOneStrikeAndIsConsumed) {
    const auto marker = deadProcessMarker("/docs/x.pdf");
    CrashSentinel sentinel(folder);
    EXPECT_EQ(sentinel.strikes("/docs/x.pdf"), 1);
    EXPECT_FALSE(fs::exists(marker));
    EXPECT_EQ(strikeFile(), (nlohmann::json{{"/docs/x.pdf", 1}}));
    const auto lines = recentLogLines(std::chrono::minutes(1), "Orvane: previous session died");
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "Orvane: previous session died while processing x.pdf (strike 1 of 2)");

    // The same crash again reaches the limit.
    deadProcessMarker("/docs/x.pdf");
    CrashSentinel again(folder);
    EXPECT_EQ(again.strikes("/docs/x.pdf"), CrashSentinel::strikeLimit);
}

TEST_F(CrashSentinelTest, MarkerWithoutProcessIdCountsAndWhitespaceMarkerStays) {
    writeFile(folder / CrashSentinel::kInflightName, "  /a/b.txt\n");
    {
        CrashSentinel sentinel(folder);
        EXPECT_EQ(sentinel.strikes("/a/b.txt"), 1);
        EXPECT_EQ(sentinel.strikes("  /a/b.txt\n"), 0);
    }
    writeFile(folder / CrashSentinel::kInflightName, " \n\t");
    CrashSentinel sentinel(folder);
    EXPECT_TRUE(fs::exists(folder / CrashSentinel::kInflightName));
    EXPECT_EQ(strikeFile().size(), 1u);
}

TEST_F(CrashSentinelTest, LiveWorkOfAnotherInstanceIsNoCrash) {
    CrashSentinel first(folder);
    first.begin("/busy/file.txt");
    ASSERT_TRUE(fs::exists(first.inflightPath()));
    CrashSentinel second(folder);
    EXPECT_EQ(second.strikes("/busy/file.txt"), 0);
    EXPECT_TRUE(fs::exists(first.inflightPath()));
    // Each instance's end removes only its own marker.
    second.begin("/other.txt");
    second.end("/other.txt");
    EXPECT_TRUE(fs::exists(first.inflightPath()));
    first.end("/busy/file.txt");
    EXPECT_FALSE(fs::exists(first.inflightPath()));
}

TEST_F(CrashSentinelTest, StrikesOfTwoInstancesAreMergedNotOverwritten) {
    CrashSentinel first(folder);
    CrashSentinel second(folder);
    first.addStrike("/one");
    second.addStrike("/two");
    EXPECT_EQ(strikeFile(), (nlohmann::json{{"/one", 1}, {"/two", 1}}));
    first.end("/two");  // unknown to `first` when it loaded, so nothing is rewritten
    EXPECT_EQ(strikeFile().size(), 2u);
}

TEST_F(CrashSentinelTest, CorruptStrikeFileReadsEmptyAndIsRewrittenAtTheNextChange) {
    for (const char* corrupt : {"{not json", "[1,2]", "{\"a\": \"text\"}"}) {
        writeFile(folder / CrashSentinel::kStrikesName, corrupt);
        CrashSentinel sentinel(folder);
        EXPECT_EQ(sentinel.strikes("a"), 0) << corrupt;
        sentinel.addStrike("/k");
        EXPECT_EQ(strikeFile(), (nlohmann::json{{"/k", 1}})) << corrupt;
    }
}

TEST_F(CrashSentinelTest, EndForgivesStrikesAndWithoutStrikesLeavesTheFileAlone) {
    CrashSentinel sentinel(folder);
    sentinel.addStrike("/a");
    sentinel.begin("/a");
    sentinel.end("/a");
    EXPECT_EQ(sentinel.strikes("/a"), 0);
    EXPECT_EQ(strikeFile(), nlohmann::json::object());
    fs::remove(folder / CrashSentinel::kStrikesName);
    sentinel.begin("/b");
    sentinel.end("/b");
    EXPECT_FALSE(fs::exists(folder / CrashSentinel::kStrikesName));
}

TEST_F(CrashSentinelTest, StrikeFileKeepsAtMost200KeysAndTheOneJustStruck) {
    nlohmann::json full = nlohmann::json::object();
    for (int i = 0; i < 200; ++i) full["/k" + std::to_string(1000 + i)] = 1;
    writeFile(folder / CrashSentinel::kStrikesName, full.dump());
    CrashSentinel sentinel(folder);
    sentinel.addStrike("/a-first-in-order");
    const auto written = strikeFile();
    EXPECT_EQ(written.size(), CrashSentinel::kMaxKeys);
    EXPECT_TRUE(written.contains("/a-first-in-order"));
}

}  // namespace
}  // namespace orvane
