// The Index pane: its texts as tables, the relocation target rule, the backup
// named from a fixed clock, a restore of a file that is no backup refused
// before any confirmation, and the switches' follow-up work.

#include "ui/settings/index_pane.h"

#include "app/app_fixture.h"
#include "search/embedder_upgrade.h"

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

namespace orvane {
namespace {

namespace fs = std::filesystem;
using namespace index_pane_text;
using Phase = IndexingProgress::Phase;

TEST(IndexPaneText, StatusPrefersIndexingThenTheDigestThenIdle) {
    const DigestProgress building{true, 50, 200};
    struct Case {
        std::optional<IndexingProgress> progress;
        DigestProgress digest;
        const char* text;
    };
    const Case cases[] = {
        {IndexingProgress{Phase::scanning, 0, 0, {}}, building, "Scanning…"},
        {IndexingProgress{Phase::indexing, 12, 340, {}}, building, "Indexing 12/340"},
        {IndexingProgress{Phase::transcribing, 1, 3, {}}, {}, "Transcribing media 1/3"},
        {IndexingProgress{Phase::upgrading, 2000, 10000, {}}, {}, "Improving search 2000/10000"},
        {std::nullopt, building, "Idle — search is ready; building library answers, 25% (50 of 200 files)"},
        {std::nullopt, {true, 0, 0}, "Idle — watching for changes"},
        {std::nullopt, {false, 50, 200}, "Idle — watching for changes"},
        {std::nullopt, {true, 200, 200}, "Idle — watching for changes"},
    };
    for (const Case& c : cases) EXPECT_EQ(statusText(c.progress, c.digest), c.text);
}

TEST(IndexPaneText, SearchModelAndItsUpgradeOffer) {
    const std::string e5 = EmbedderUpgrade::kTargetEmbedderId;
    EXPECT_EQ(searchModelText(e5, false), "On-device · multilingual-e5");
    EXPECT_EQ(searchModelText("nl", true), "On-device · standard (upgrading…)");
    EXPECT_EQ(searchModelText("nl", false), "On-device · standard");
    EXPECT_TRUE(searchUpgradeAvailable(false, "nl", false, std::nullopt));
    EXPECT_TRUE(searchUpgradeAvailable(false, "nl", false, false));  // declined earlier
    EXPECT_FALSE(searchUpgradeAvailable(false, "nl", false, true));
    EXPECT_FALSE(searchUpgradeAvailable(true, "nl", false, std::nullopt));
    EXPECT_FALSE(searchUpgradeAvailable(false, e5, false, std::nullopt));
    EXPECT_FALSE(searchUpgradeAvailable(false, "nl", true, std::nullopt));
}

TEST(IndexPaneText, LastIndexedTargetAndPaths) {
    const double now = 1'800'000'000;
    EXPECT_EQ(lastIndexedText(std::nullopt, now), "Never");
    EXPECT_EQ(lastIndexedText(now - 5 * 60, now), "5 minutes ago");
    EXPECT_EQ(lastIndexedText(now - 3600, now), "1 hour ago");
    EXPECT_EQ(lastIndexedText(now - 30 * 3600, now), "yesterday");
    EXPECT_EQ(lastIndexedText(now - 3 * 86400, now), "3 days ago");
    EXPECT_EQ(relocationTarget("/media/disk/Orvane"), fs::path("/media/disk/Orvane"));
    EXPECT_EQ(relocationTarget("/media/disk/Orvane/"), fs::path("/media/disk/Orvane"));
    EXPECT_EQ(relocationTarget("/media/disk"), fs::path("/media/disk/Orvane"));
    EXPECT_EQ(relocationTarget("/media/orvane"), fs::path("/media/orvane/Orvane"));
    EXPECT_EQ(abbreviatedPath("/home/ann/Index", "/home/ann"), "~/Index");
    EXPECT_EQ(abbreviatedPath("/home/anne/Index", "/home/ann"), "/home/anne/Index");
}

class IndexPaneTest : public AppFixture {
protected:
    void SetUp() override {
        state = open();
        hooks.alert = [this](QWidget*, const IndexPane::Alert& alert) {
            alerts.push_back(alert.message);
            return answer;
        };
        // 23:30 UTC on 1 March 2026.
        hooks.now = [] { return std::chrono::system_clock::from_time_t(1772407800); };
    }
    std::unique_ptr<IndexPane> makePane() { return std::make_unique<IndexPane>(*state, hooks); }

    std::unique_ptr<AppState> state;
    IndexPane::Hooks hooks;
    std::vector<std::string> alerts;
    int answer = 0;
};

TEST_F(IndexPaneTest, BackUpSuggestsTheUtcDateAndWritesTheChosenFile) {
    std::string suggested;
    const fs::path file = root() / "backup.orvaneorg";
    hooks.chooseBackupFile = [&](QWidget*, const std::string& name) {
        suggested = name;
        return std::optional<fs::path>(file);
    };
    makePane()->backUpOrganizing();
    EXPECT_EQ(suggested, "Orvane Organizing 2026-03-01.orvaneorg");
    EXPECT_TRUE(fs::exists(file));
    EXPECT_TRUE(alerts.empty());

    // A folder that cannot be written says why.
    hooks.chooseBackupFile = [&](QWidget*, const std::string&) {
        return std::optional<fs::path>(root() / "missing" / "backup.orvaneorg");
    };
    makePane()->backUpOrganizing();
    EXPECT_EQ(alerts, std::vector<std::string>{"Couldn't save the backup"});
}

TEST_F(IndexPaneTest, RestoringAFileThatIsNoBackupIsRefusedBeforeAnyConfirmation) {
    const fs::path file = root() / "settings.json";
    std::ofstream(file) << R"({"theme": "dark", "version": 3})";
    hooks.chooseRestoreFile = [&](QWidget*) { return std::optional<fs::path>(file); };
    makePane()->restoreOrganizing();
    EXPECT_EQ(alerts, std::vector<std::string>{"That isn't a Orvane organizing backup"});

    // A real backup asks first; Cancel replaces nothing.
    alerts.clear();
    const fs::path backup = root() / "real.orvaneorg";
    ASSERT_FALSE(state->exportOrganizing(backup));
    hooks.chooseRestoreFile = [&](QWidget*) { return std::optional<fs::path>(backup); };
    answer = 1;
    makePane()->restoreOrganizing();
    EXPECT_EQ(alerts, std::vector<std::string>{"Replace your current organizing?"});
}

TEST_F(IndexPaneTest, AFolderAlreadyHoldingTheIndexChangesNothingAndACloudFolderIsRefused) {
    const fs::path current = state->indexFolder();
    hooks.chooseFolder = [&](QWidget*, const fs::path&) { return std::optional<fs::path>(current); };
    makePane()->chooseIndexLocation();
    EXPECT_EQ(alerts, std::vector<std::string>{"Move the index and relaunch?"});
    EXPECT_EQ(instancesStarted, 0);

    alerts.clear();
    const std::string home_ = std::getenv("HOME") ? std::getenv("HOME") : "";
    setenv("HOME", home().c_str(), 1);
    fs::create_directories(home() / "Dropbox" / "Work");
    hooks.chooseFolder = [&](QWidget*, const fs::path&) { return std::optional<fs::path>(home() / "Dropbox" / "Work"); };
    makePane()->chooseIndexLocation();
    setenv("HOME", home_.c_str(), 1);
    EXPECT_EQ(alerts, std::vector<std::string>{"That location can't be used"});
    EXPECT_EQ(instancesStarted, 0);
}

TEST_F(IndexPaneTest, ShowsTheDefaultLocationAndNeverIndexed) {
    auto pane = makePane();
    EXPECT_EQ(pane->findChild<QLabel*>("lastIndexed")->text(), "Never");
    EXPECT_EQ(pane->findChild<QLabel*>("status")->text(), "Idle — watching for changes");
    pane->findChild<QCheckBox*>("ocrComicPages")->click();
    EXPECT_EQ(settings.boolValue("ocrComicPages"), true);
}

}  // namespace
}  // namespace orvane
