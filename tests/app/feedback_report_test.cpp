// The diagnostic report: its text from a made-up state and a fixed clock, its
// log section, the report the running state gives, and the file it is written to.
#include "app/feedback_report.h"

#include "app_fixture.h"

#include "answer/ask_orvane.h"
#include "answer/local_model.h"
#include "answer/local_model_engine.h"
#include "app/system_memory.h"
#include "base/background_threads.h"
#include "base/settings_keys.h"

#include <sys/stat.h>

#include <fstream>
#include <sstream>

namespace orvane {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::system_clock;

// Formats without locale, time zone or rounding, so expected texts can be written out by hand.
// Memory is shifted down by 20 bits: 16 GiB reads as 16384 MiB.
FeedbackReport::Formats fixedFormats() {
    FeedbackReport::Formats formats;
    formats.dateTime = [](double when) { return "T" + std::to_string(static_cast<long long>(when)); };
    formats.fileSize = [](std::int64_t bytes) { return std::to_string(bytes) + " bytes"; };
    formats.memory = [](std::uint64_t bytes) { return std::to_string(bytes >> 20) + " MiB"; };
    formats.logTime = [](Clock::time_point when) {
        return std::to_string(std::chrono::duration_cast<std::chrono::seconds>(when.time_since_epoch()).count());
    };
    return formats;
}

Clock::time_point at(long long seconds) { return Clock::time_point(std::chrono::seconds(seconds)); }

// A file that cannot be opened gives an empty string, so the comparison fails without an
// exception.
std::string readFile(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
}

TEST(FeedbackReport, TheReportStatesTheFactsLineByLine) {
    // Facts not set here keep their defaults, and that is under test too: no full sweep is given,
    // so its line reads "never".
    FeedbackReport::Facts facts;
    facts.generatedAt = 1700000000;
    facts.versionLine = "0.1.0 (42)";
    facts.operatingSystem = "Debian GNU/Linux 12 (bookworm) \u00b7 Linux 6.1.0";
    facts.processorName = "Example CPU @ 3.0GHz";
    facts.physicalMemory = std::uint64_t{16} << 30;
    facts.memoryFootprint = std::uint64_t{300} << 20;
    facts.stats.folderCount = 2;
    facts.stats.noTextCount = 3;
    facts.stats.dbSizeBytes = 123456;
    facts.stats.lastIndexed = 1699999000;
    facts.health.totalCount = 40;
    facts.health.searchableCount = 37;
    // The bucket with a count of 0 must leave no line in the health section; the other two appear
    // in the order given.
    facts.health.buckets = {{HealthBucket::unavailable, 0, {}}, {HealthBucket::waiting, 2, {}},
                            {HealthBucket::noText, 3, {}}};
    facts.answeringEnabled = true;
    facts.useBigModel = true;
    facts.bigModelName = "Qwen3 14B";
    facts.onDeviceModelAvailable = true;
    facts.embedderId = "e5-small-v1";
    facts.summariesBuilt = 12;
    facts.summariesTotal = 37;
    facts.summariserRunning = true;
    // Lines are kept by how they begin. "Orvane Ask:" stays because the prefix is the bare name
    // without a colon, while "[Ask]" is dropped.
    facts.log = {{at(1699999990), "Orvane: indexed 3 files"}, {at(1699999991), "[Ask] not ours"},
                 {at(1699999992), "Orvane Ask: answered"}};
    // Compared as one string, so the order of sections, the blank lines between them and the
    // missing newline at the end are all fixed. A change of wording has to be made here as well.
    EXPECT_EQ(FeedbackReport::compose(facts, fixedFormats()),
              "Orvane Diagnostic Report\n"
              "Generated: T1700000000\n"
              "\n"
              "APP\n"
              "Orvane 0.1.0 (42)\n"
              "Debian GNU/Linux 12 (bookworm) \u00b7 Linux 6.1.0\n"
              "Example CPU @ 3.0GHz \u00b7 16384 MiB memory\n"
              "Orvane's memory use right now: 300 MiB\n"
              "\n"
              "LIBRARY (counts only \u2014 no names or contents)\n"
              "Files: 40 \u00b7 searchable by content: 37 \u00b7 name-only: 3\n"
              "Watched folders: 2\n"
              "Index size: 123456 bytes\n"
              "Last indexed: T1699999000\n"
              "Last full sweep: never\n"
              "\n"
              "LIBRARY HEALTH\n"
              "Waiting to be read: 2\n"
              "No searchable text: 3\n"
              "\n"
              "ASK ORVANE\n"
              "Ask Orvane: on \u00b7 answers with: local model (Qwen3 14B)\n"
              "On-device model: available\n"
              "Search embedder: upgraded search model (e5)\n"
              "Reading your library: 12 of 37 files summarised \u00b7 running now\n"
              "\n"
              "RECENT ORVANE LOG (last 30 minutes of this session \u2014 may mention names of files Orvane worked on)\n"
              "1699999990  Orvane: indexed 3 files\n"
              "1699999992  Orvane Ask: answered");
}

TEST(FeedbackReport, AnEmptyLibraryAndTheFallbacksReadPlainly) {
    FeedbackReport::Facts facts;
    facts.answeringEnabled = false;
    facts.useBigModel = true;  // answering off wins over the engine chosen
    facts.summariesTotal = 0;
    // Set although there is nothing to summarise: the line must then say so and not add that the
    // summariser is running.
    facts.summariserRunning = true;
    const std::string report = FeedbackReport::compose(facts, fixedFormats());
    // A newline at both ends of a text makes it match a whole line, so anything added to that line
    // is caught. The processor's entry has none in front, as other text may come before it.
    for (const char* line : {"\nFiles: 0 \u00b7 searchable by content: 0 \u00b7 name-only: 0\n", "\nLast indexed: never\n",
                             "\nLast full sweep: never\n", "\nLIBRARY HEALTH\nAll clear.\n",
                             "\nAsk Orvane: off \u00b7 answers with: off\n", "\nOn-device model: not available\n",
                             "\nSearch embedder: built-in (Orvane sentence embedder)\n",
                             "\nReading your library: nothing to summarise yet\n",
                             "unknown processor \u00b7 0 MiB memory\n", "\nOrvane's memory use right now: unknown\n"}) {
        EXPECT_NE(report.find(line), std::string::npos) << line;
    }
    // Checks the end of the report: an empty log still gets its heading and a line saying so, with
    // nothing after it.
    EXPECT_TRUE(report.ends_with("may mention names of files Orvane worked on)\n(nothing logged this session)"));
    // With answering on and the big model not chosen, the line names the standard model.
    facts.answeringEnabled = true;
    facts.useBigModel = false;
    EXPECT_NE(FeedbackReport::compose(facts, fixedFormats()).find("\nAsk Orvane: on \u00b7 answers with: standard model\n"),
              std::string::npos);
}

TEST(FeedbackReport, TheLogSectionKeepsTheLast120OrvaneLinesOldestFirst) {
    std::vector<LogEntry> entries;
    // Our lines and others alternate. The limit must apply after the others are dropped: the last
    // 120 of 200 are 80 to 199, whereas cutting the mixed list first would leave 60.
    for (int i = 0; i < 200; ++i) {
        entries.push_back({at(i), "Orvane: line " + std::to_string(i)});
        entries.push_back({at(i), "Other: line " + std::to_string(i)});
    }
    const std::string section = FeedbackReport::logSection(entries, fixedFormats());
    std::vector<std::string> lines;
    std::stringstream in(section);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    ASSERT_EQ(lines.size(), 120u);
    EXPECT_EQ(lines.front(), "80  Orvane: line 80");
    EXPECT_EQ(lines.back(), "199  Orvane: line 199");
    EXPECT_EQ(FeedbackReport::logSection({}, fixedFormats()), "(nothing logged this session)");
    // The prefix has to stand at the very start, so one leading space is enough to exclude a line.
    // A log with nothing of ours reads the same as an empty one.
    const std::vector<LogEntry> notOurs{{at(1), "Other: x"}, {at(2), " Orvane: indented"}};
    EXPECT_EQ(FeedbackReport::logSection(notOurs, fixedFormats()), "(nothing logged this session)");
    // The standard clock time is hours, minutes and seconds.
    const std::string stamp = FeedbackReport::Formats::standard().logTime(Clock::now());
    // Eight characters with a colon in third place fit 09:05:07, whatever the time of day or zone.
    EXPECT_EQ(stamp.size(), 8u);
    EXPECT_EQ(stamp[2], ':');
}

class FeedbackReportState : public AppFixture {};

TEST_F(FeedbackReportState, TheRunningStateGivesItsCountsAndItsOwnAnsweringValue) {
    auto state = open();
    // The report is put together on a background thread and delivered through the main executor,
    // so the thread has to end before the executor is pumped. If nothing arrives, the failure is
    // recorded and an empty text returned, so later searches fail without throwing.
    auto generate = [&]() -> std::string {
        std::optional<std::string> report;
        FeedbackReport::generate(*state, [&report](std::string text) { report = std::move(text); });
        EXPECT_TRUE(BackgroundThreads::waitUntilEnded(std::chrono::seconds(30)));
        main.runUntilIdle();
        EXPECT_TRUE(report.has_value());
        return report.value_or("");
    };
    // Logged before the report is made, so it has to turn up in the log section, after a time and
    // two spaces.
    log("Orvane feedback test: a line of this session");
    std::string report = generate();
    EXPECT_TRUE(report.starts_with("Orvane Diagnostic Report\nGenerated: "));
    EXPECT_NE(report.find("\nFiles: 0 \u00b7 searchable by content: 0 \u00b7 name-only: 0\n"), std::string::npos);
    EXPECT_NE(report.find("\nLIBRARY HEALTH\nAll clear.\n"), std::string::npos);
    // The environment gives no memory figure and no setting is stored, so the default may differ
    // between machines. The state is asked for its own value, and the report has to agree with it.
    const std::string expected = state->answeringEnabled() ? "\nAsk Orvane: on" : "\nAsk Orvane: off";
    EXPECT_NE(report.find(expected), std::string::npos);
    EXPECT_NE(report.find("  Orvane feedback test: a line of this session"), std::string::npos);

    // The big model with no model chosen names the one recommended for this memory.
    settings.setValue(Settings::answeringEnabled.key, true);
    settings.setValue(AskOrvane::kUseBigModelKey, true);
    // An identifier that matches no model. The report then falls back to the recommendation for
    // this machine's memory, so the expected name is worked out here and not written as a fixed
    // text.
    settings.setValue(LocalModelEngine::kModelKey, std::string("no/such-model"));
    report = generate();
    EXPECT_NE(report.find("\nAsk Orvane: on \u00b7 answers with: local model (" +
                          LocalModel::recommended(physicalMemory()).name + ")\n"),
              std::string::npos)
        << report;

    // Changed while the state is open: the next report must follow the setting, and off wins over
    // the big model still chosen above.
    settings.setValue(Settings::answeringEnabled.key, false);
    report = generate();
    EXPECT_NE(report.find("\nAsk Orvane: off \u00b7 answers with: off\n"), std::string::npos);
}

// The folder for the report file is found through environment variables, which belong to the whole
// process. SetUp notes their values and points the cache into a scratch folder; TearDown puts them
// back, also after an assertion has ended a test early.
class FeedbackReportFile : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* name : {"XDG_CACHE_HOME", "HOME", "XDG_RUNTIME_DIR"}) {
            const char* value = std::getenv(name);
            // The value is copied, since a later setenv may invalidate the pointer from getenv. An
            // empty optional marks a variable that was not set, which TearDown must remove and not
            // set to an empty text.
            saved.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
        }
        ::setenv("XDG_CACHE_HOME", (root() / "cache").c_str(), 1);
    }
    void TearDown() override {
        for (const auto& [name, value] : saved) {
            if (value) ::setenv(name, value->c_str(), 1);
            else ::unsetenv(name);
        }
    }
    fs::path root() const { return scratch.path(); }
    // The permission bits alone, without the file type. If stat fails the zeroed structure gives
    // 0, which matches none of the expected modes.
    static unsigned mode(const fs::path& path) {
        struct stat info {};
        ::stat(path.c_str(), &info);
        return info.st_mode & 0777;
    }

    PrivateFolder scratch{"orvane-report-"};
    // Holding the names as pointers is enough because SetUp takes them from string literals.
    std::vector<std::pair<const char*, std::optional<std::string>>> saved;
};

TEST_F(FeedbackReportFile, IsTheUsersAloneAndReplacedWhole) {
    const fs::path expected = root() / "cache" / "Orvane" / FeedbackReport::kFileName;
    // An older report left readable by everyone is narrowed.
    fs::create_directories(expected.parent_path());
    { std::ofstream(expected) << "an older and much longer report"; }
    ::chmod(expected.c_str(), 0644);
    // Writing over the older file must also tighten it from 0644 to 0600, and its folder to 0700,
    // since both were there beforehand.
    const auto first = FeedbackReport::writeReportFile("first");
    ASSERT_TRUE(first);
    EXPECT_EQ(*first, expected);
    EXPECT_EQ(mode(*first), 0600u);
    EXPECT_EQ(mode(first->parent_path()), 0700u);
    const auto second = FeedbackReport::writeReportFile("second");
    ASSERT_TRUE(second);
    // An exact match shows that no tail of a longer text remains after the write.
    EXPECT_EQ(readFile(*second), "second");
    // Exactly one entry in the folder: replacing the report leaves no temporary file beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator(expected.parent_path()), fs::directory_iterator()), 1);
}

TEST_F(FeedbackReportFile, GoesToTheRuntimeFolderWhenTheCacheCannotTakeIt) {
    { std::ofstream(root() / "not-a-folder") << "x"; }
    ::setenv("XDG_CACHE_HOME", (root() / "not-a-folder").c_str(), 1);
    ::setenv("HOME", (root() / "not-a-folder").c_str(), 1);
    // Cache and home both point at a regular file, so no folder can be made below either and the
    // runtime folder is the remaining choice. The report goes straight into it, without a
    // subfolder.
    fs::create_directories(root() / "runtime");
    ::chmod((root() / "runtime").c_str(), 0700);
    ::setenv("XDG_RUNTIME_DIR", (root() / "runtime").c_str(), 1);
    const auto file = FeedbackReport::writeReportFile("report");
    ASSERT_TRUE(file);
    EXPECT_EQ(file->parent_path(), root() / "runtime");
    EXPECT_EQ(mode(*file), 0600u);
    // Without either, nothing is written anywhere else (never a fixed name in /tmp).
    ::unsetenv("XDG_RUNTIME_DIR");
    // With every place ruled out the call returns nothing and explains itself through the optional
    // error argument.
    std::string error;
    EXPECT_FALSE(FeedbackReport::writeReportFile("report", &error));
    EXPECT_FALSE(error.empty());
}

TEST(FeedbackReport, TheMailHoldsTheQuestionTheRuleAndTheReport) {
    const std::string body = FeedbackReport::emailBody("REPORT");
    std::string rule;
    // The rule between the question and the report is 32 box-drawing characters, each taking three
    // bytes in UTF-8.
    for (int i = 0; i < 32; ++i) rule += "\u2500";
    EXPECT_EQ(body, "What happened? (What you did, what you expected, and what you saw instead.)\n\n\n\n" + rule +
                        "\nBelow is Orvane's diagnostic report \u2014 versions and counts, not your files. Delete any "
                        "line before sending if you prefer.\n\nREPORT");
    EXPECT_EQ(FeedbackReport::emailSubject(), "Orvane feedback \u2014 " + FeedbackReport::versionLine());
    // The subject holds characters that have a meaning in a link. Left as they are, "&x=y" would
    // begin a second field; encoded, it stays part of the subject. Spaces become %20, and the dash
    // is written as its three UTF-8 bytes, E2 80 94.
    const std::string link = FeedbackReport::mailtoLink("Orvane feedback \u2014 0.1 (?)&x=y");
    EXPECT_EQ(link, "mailto:" + FeedbackReport::supportAddress() +
                        "?subject=Orvane%20feedback%20%E2%80%94%200.1%20%28%3F%29%26x%3Dy");
}

}  // namespace
}  // namespace orvane
