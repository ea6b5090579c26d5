#include "base/log.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

using namespace orvane;

TEST(Log, PartsAreConcatenatedNeverInterpretedAndReadBack) {
    setLogToStderr(false);
    const std::string hostile = "100% %s %n {} \\";
    log("Orvane test: ", hostile, " ", 42, " ", 2.5, " ", std::size_t{7}, " ", true);
    log("Other: not ours");
    const auto lines = recentLogLines(std::chrono::minutes(30), "Orvane test: ");
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "Orvane test: 100% %s %n {} \\ 42 2.5 7 true");
    for (const auto& l : lines) EXPECT_TRUE(l.starts_with("Orvane test: "));
    setLogToStderr(true);
}

TEST(Log, WritesTheLogFileWhenSet) {
    setLogToStderr(false);
    char pattern[] = "/tmp/orvane-log-XXXXXX";
    const std::string folder = ::mkdtemp(pattern);
    const std::string path = folder + "/orvane.log";
    ASSERT_TRUE(setLogFile(path));
    log("Orvane: into the file");
    ASSERT_TRUE(setLogFile(""));
    log("Orvane: not in the file");
    std::ifstream in(path);
    std::stringstream all;
    all << in.rdbuf();
    EXPECT_NE(all.str().find("Orvane: into the file\n"), std::string::npos);
    EXPECT_EQ(all.str().find("not in the file"), std::string::npos);
    EXPECT_FALSE(setLogFile(folder + "/missing/x.log"));
    std::system(("rm -rf " + folder).c_str());
    setLogToStderr(true);
}

TEST(Log, TheRingBufferGivesLinesBackOldestFirstWithTheirTimes) {
    setLogToStderr(false);
    const auto before = std::chrono::system_clock::now();
    log("Orvane ring: first");
    log("Orvane ring: second");
    const auto after = std::chrono::system_clock::now();
    const auto entries = recentLogEntries(std::chrono::minutes(1), "Orvane ring: ");
    ASSERT_GE(entries.size(), 2u);
    const auto& first = entries[entries.size() - 2];
    const auto& second = entries.back();
    EXPECT_EQ(first.line, "Orvane ring: first");
    EXPECT_EQ(second.line, "Orvane ring: second");
    EXPECT_LE(before, first.time);
    EXPECT_LE(first.time, second.time);
    EXPECT_LE(second.time, after);
    setLogToStderr(true);
}
