// The Index pane: its texts as tables, the relocation target rule, the backup
// named from a fixed clock, a restore of a file that is no backup refused
// before any confirmation, the switches' follow-up work, and the library
// health section over the report the application state publishes.

#include "ui/settings/index_pane.h"
#include "ui/settings/index_health_section.h"

#include "app/app_fixture.h"
#include "extract/text_extractor.h"
#include "store/index_store.h"
#include "search/embedder_upgrade.h"
#include "store/index_store_files.h"
#include "store/index_store_reading.h"

#include <QApplication>
#include <QCheckBox>
#include <QEnterEvent>
#include <QLocale>
#include <QMessageBox>
#include <QTimer>
#include <QScrollArea>
#include <QTest>
#include <QLabel>
#include <QPushButton>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <set>

namespace orvane {
namespace {

namespace fs = std::filesystem;
using namespace index_pane_text;
using IndexPhase = IndexingProgress::Phase;

// Checks the pane at three levels: the functions that turn values into text, the health section
// fed with reports made by hand, and the whole pane over a real AppState. In the last, hooks stand
// in for file choosers and alerts, and the alerts' messages are logged so that a test sees which
// questions were asked and in what order. The hooks are handed over when the pane is built, so a
// test sets them before makePane. Results come from the chosen files, the store, the settings and
// the labels.
TEST(IndexPaneText, StatusPrefersIndexingThenTheDigestThenIdle) {
    const DigestProgress building{true, 50, 200};
    struct Case {
        std::optional<IndexingProgress> progress;
        DigestProgress digest;
        const char* text;
    };
    // The digest is told while it runs and has files left: 50 of 200 gives 25%. With {true, 0, 0}
    // there is no total to take a share of, {false, 50, 200} is not running, and {true, 200, 200}
    // is finished, so all three read as plain idle.
    const Case cases[] = {
        {IndexingProgress{IndexPhase::scanning, 0, 0, {}}, building, "Scanning…"},
        {IndexingProgress{IndexPhase::indexing, 12, 340, {}}, building, "Indexing 12/340"},
        {IndexingProgress{IndexPhase::transcribing, 1, 3, {}}, {}, "Transcribing media 1/3"},
        {IndexingProgress{IndexPhase::upgrading, 2000, 10000, {}}, {}, "Improving search 2000/10000"},
        {std::nullopt, building, "Idle — search is ready; building library answers, 25% (50 of 200 files)"},
        {std::nullopt, {true, 0, 0}, "Idle — watching for changes"},
        {std::nullopt, {false, 50, 200}, "Idle — watching for changes"},
        {std::nullopt, {true, 200, 200}, "Idle — watching for changes"},
    };
    for (const Case& c : cases) EXPECT_EQ(statusText(c.progress, c.digest), c.text);
    // Word search left incomplete is told while idle, before the digest; a pass still wins.
    const std::string why = "The disk is full. Free some space, then try again.";
    EXPECT_EQ(statusText(std::nullopt, building, why),
              "Idle — word search covers part of the library: The disk is full. Free some space, then try again.");
    EXPECT_EQ(statusText(IndexingProgress{IndexPhase::indexing, 12, 340, {}}, {}, why), "Indexing 12/340");
    // Folders left unwatched: "watching for changes" would be untrue.
    const std::string unwatched = "Orvane can't follow changes in 1 folder.";
    EXPECT_EQ(statusText(std::nullopt, {}, std::nullopt, unwatched), "Idle — Orvane can't follow changes in 1 folder.");
    // The digest outranks the unwatched folders, so while idle the order is incomplete word
    // search, digest, unwatched folders, then the plain text.
    EXPECT_EQ(statusText(std::nullopt, building, std::nullopt, unwatched),
              "Idle — search is ready; building library answers, 25% (50 of 200 files)");
}

TEST(IndexPaneText, SearchModelAndItsUpgradeOffer) {
    const std::string e5 = EmbedderUpgrade::kTargetEmbedderId;
    EXPECT_EQ(searchModelText(e5, false), "On-device · multilingual-e5");
    // An id other than the target's reads as standard, with the upgrade told in brackets while it
    // runs.
    EXPECT_EQ(searchModelText("nl", true), "On-device · standard (upgrading…)");
    EXPECT_EQ(searchModelText("nl", false), "On-device · standard");
    // The offer needs both flags off, an id that is not already the target, and no earlier yes. An
    // unanswered offer and a declined one both leave it open.
    EXPECT_TRUE(searchUpgradeAvailable(false, "nl", false, std::nullopt));
    EXPECT_TRUE(searchUpgradeAvailable(false, "nl", false, false));  // declined earlier
    EXPECT_FALSE(searchUpgradeAvailable(false, "nl", false, true));
    EXPECT_FALSE(searchUpgradeAvailable(true, "nl", false, std::nullopt));
    EXPECT_FALSE(searchUpgradeAvailable(false, e5, false, std::nullopt));
    EXPECT_FALSE(searchUpgradeAvailable(false, "nl", true, std::nullopt));
}

TEST(IndexPaneText, LastIndexedTargetAndPaths) {
    // A fixed present makes the ages exact: 30 hours back is more than one day and less than two,
    // so it reads as yesterday.
    const double now = 1'800'000'000;
    EXPECT_EQ(lastIndexedText(std::nullopt, now), "Never");
    EXPECT_EQ(lastIndexedText(now - 5 * 60, now), "5 minutes ago");
    EXPECT_EQ(lastIndexedText(now - 3600, now), "1 hour ago");
    EXPECT_EQ(lastIndexedText(now - 30 * 3600, now), "yesterday");
    EXPECT_EQ(lastIndexedText(now - 3 * 86400, now), "3 days ago");
    // A folder already named Orvane is taken as it is, with or without a trailing slash; for
    // others a subfolder of that name is added. The comparison minds case, so "/media/orvane" gets
    // one as well.
    EXPECT_EQ(relocationTarget("/media/disk/Orvane"), fs::path("/media/disk/Orvane"));
    EXPECT_EQ(relocationTarget("/media/disk/Orvane/"), fs::path("/media/disk/Orvane"));
    EXPECT_EQ(relocationTarget("/media/disk"), fs::path("/media/disk/Orvane"));
    EXPECT_EQ(relocationTarget("/media/orvane"), fs::path("/media/orvane/Orvane"));
    EXPECT_EQ(abbreviatedPath("/home/ann/Index", "/home/ann"), "~/Index");
    // The home folder must match up to a path separator: "/home/anne" begins with "/home/ann" but
    // is another folder.
    EXPECT_EQ(abbreviatedPath("/home/anne/Index", "/home/ann"), "/home/anne/Index");
}

TEST(IndexHealthText, SummaryHeaderAndShowingLine) {
    // The summaries group thousands by the default locale, so 1204 has its comma under this one.
    // The old default is put back for later tests, and a failed EXPECT does not skip that.
    const QLocale before;
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    using namespace index_health_text;
    EXPECT_EQ(searchableSummary(0, 0), "Nothing indexed yet");
    EXPECT_EQ(searchableSummary(1, 1), "All 1 files fully searchable");
    EXPECT_EQ(searchableSummary(1204, 1204), "All 1,204 files fully searchable");
    EXPECT_EQ(searchableSummary(980, 1204), "980 of 1,204 files fully searchable");
    QLocale::setDefault(before);

    EXPECT_EQ(bucketHeader({HealthBucket::unavailable, 1, {}}), "1 file · Unavailable");
    EXPECT_EQ(bucketHeader({HealthBucket::noText, 312, {}}), "312 files · No searchable text");
    // One file alone takes the singular; zero takes the plural.
    EXPECT_EQ(bucketHeader({HealthBucket::excluded, 0, {}}), "0 files · Excluded by you");
    // The line compares the bucket's count with the files actually listed, here 200 empty entries
    // for 312. Once the two agree there is nothing to explain and the text is empty.
    HealthBucketReport partly{HealthBucket::stale, 312, std::vector<HealthFile>(200)};
    EXPECT_EQ(showingLine(partly), "Showing 200 of 312.");
    partly.count = 200;
    EXPECT_EQ(showingLine(partly), "");
}

// Every file listed with its bucket's name, and the files a click would show.
class IndexHealthSectionTest : public ::testing::Test {
protected:
    IndexHealthSectionTest() {
        // Looks into the set when asked, so a test may fill it after the section has been built.
        hooks.exists = [this](const std::string& path) { return present.contains(path); };
        hooks.reveal = [this](const std::string& path) { revealed.push_back(path); };
        section = std::make_unique<IndexHealthSection>(hooks);
        section->resize(560, 900);
        section->show();
    }
    QStringList texts(const char* name) const {
        QStringList out;
        for (auto* label : section->findChildren<QLabel*>(name)) {
            // isHidden tells whether the label itself was hidden, whatever its parents' state, so
            // a label in a card not yet on screen still counts.
            if (!label->isHidden()) out << label->text();
        }
        return out;
    }
    QString text(const char* name) const { return section->findChild<QLabel*>(name)->text(); }
    std::vector<HealthFileRow*> rows() const {
        auto found = section->findChildren<HealthFileRow*>();
        return {found.begin(), found.end()};
    }

    IndexHealthSection::Hooks hooks;
    std::set<std::string> present;
    std::vector<std::string> revealed;
    // Declared after the set and the list its hooks use, so it is destroyed before them.
    std::unique_ptr<IndexHealthSection> section;
};

TEST_F(IndexHealthSectionTest, AHealthyLibrarySaysSoAndListsNoBuckets) {
    IndexHealth health;
    health.totalCount = health.searchableCount = 3;
    section->setHealth(health, 1'800'000'000);
    EXPECT_EQ(text("healthSummary"), "All 3 files fully searchable");
    EXPECT_EQ(text("healthState"), "Everything in your library is fully searchable.");
    EXPECT_TRUE(section->findChild<QLabel*>("healthLastChecked")->isHidden());  // no pass completed yet
    EXPECT_TRUE(texts("bucketHeader").isEmpty());

    health.lastSweepAt = 1'800'000'000 - 5 * 60;
    // The same section takes a second report and updates in place.
    section->setHealth(health, 1'800'000'000);
    EXPECT_EQ(text("healthLastChecked"), "Last checked over your whole library 5 minutes ago.");
}

TEST_F(IndexHealthSectionTest, BucketsKeepTheReportsOrderAndSayHowManyAreShown) {
    IndexHealth health;
    // Zero files in total, although the buckets below hold some: the summary follows the totals
    // and does not add up the buckets.
    health.totalCount = 0;
    HealthBucketReport stale{HealthBucket::stale, 312, {}};
    for (int i = 0; i < 200; ++i) stale.files.push_back({"f" + std::to_string(i), "/x/f" + std::to_string(i), "d"});
    health.buckets = {{HealthBucket::unavailable, 1, {{"Away.pdf", "/media/usb/Away.pdf", "On “USB”, not connected"}}},
                      stale,
                      {HealthBucket::excluded, 2, {{"a", "/a", "Excluded"}, {"b", "/b", "Excluded"}}}};
    section->setHealth(health, 1'800'000'000);
    EXPECT_EQ(text("healthSummary"), "Nothing indexed yet");
    EXPECT_EQ(text("healthState"), "Everything below is still findable by name.");
    EXPECT_EQ(texts("bucketHeader"),
              (QStringList{"1 file · Unavailable", "312 files · Not confirmed recently", "2 files · Excluded by you"}));
    EXPECT_EQ(texts("bucketShowing"), QStringList{"Showing 200 of 312."});
    // One row for the unavailable file, 200 for the stale ones listed and 2 for the excluded: rows
    // follow the listed files, not the count of 312.
    EXPECT_EQ(rows().size(), 203u);
    // A long bucket scrolls inside a list of bounded height instead of stretching the section by
    // 200 rows.
    for (auto* list : section->findChildren<QScrollArea*>("bucketFiles")) EXPECT_LE(list->height(), 170);

    // A report without a bucket takes its card away.
    health.buckets.erase(health.buckets.begin() + 1);
    section->setHealth(health, 1'800'000'000);
    // Gives a deferred deletion of the old card its turn; until then findChildren would still
    // count its rows.
    QTest::qWait(0);
    EXPECT_EQ(texts("bucketHeader"), (QStringList{"1 file · Unavailable", "2 files · Excluded by you"}));
    EXPECT_EQ(rows().size(), 3u);
}

TEST_F(IndexHealthSectionTest, ARowShowsItsFileOnlyWhenTheFileIsThere) {
    IndexHealth health;
    health.totalCount = 2;
    health.buckets = {{HealthBucket::noText, 2,
                       {{"Here.png", "/pics/Here.png", "No text found"}, {"Gone.pdf", "/usb/Gone.pdf", "Not connected"}}}};
    present = {"/pics/Here.png"};
    section->setHealth(health, 0);
    ASSERT_EQ(rows().size(), 2u);
    // Matches the row by its path, since the order findChildren gives is not what is being tested.
    HealthFileRow* here = rows()[0]->file().path == "/pics/Here.png" ? rows()[0] : rows()[1];
    HealthFileRow* gone = here == rows()[0] ? rows()[1] : rows()[0];

    // Sent by hand, as no pointer moves in a headless run; sendEvent delivers at once, so the row
    // can be checked on the next line.
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    QApplication::sendEvent(gone, &enter);
    EXPECT_FALSE(gone->revealShown());
    QTest::mouseClick(gone, Qt::LeftButton);
    EXPECT_TRUE(revealed.empty());

    QApplication::sendEvent(here, &enter);
    EXPECT_TRUE(here->revealShown());
    // Anywhere on the row, its detail line too.
    QTest::mouseClick(here->findChild<QLabel*>("fileDetail"), Qt::LeftButton);
    EXPECT_EQ(revealed, std::vector<std::string>{"/pics/Here.png"});
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(here, &leave);
    EXPECT_FALSE(here->revealShown());
    // From the keyboard as well.
    QTest::keyClick(here, Qt::Key_Return);
    // One from the click before and one from the key.
    EXPECT_EQ(revealed.size(), 2u);
}

class IndexPaneTest : public AppFixture {
protected:
    void SetUp() override {
        state = open();
        // Logs the message and returns the answer as it stands at that moment, so a test can
        // change it after SetUp. The default of 0 picks the confirming button, and the restore
        // test uses 1 to cancel.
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
    // The temporary pane is destroyed at the end of this statement, so the backup has to be
    // written before the call returns.
    makePane()->backUpOrganizing();
    // At 23:30 UTC the local date east of Greenwich is already 2 March, so a name made from local
    // time would differ there.
    EXPECT_EQ(suggested, "Orvane Organizing 2026-03-01.orvaneorg");
    EXPECT_TRUE(fs::exists(file));
    EXPECT_TRUE(alerts.empty());

    // A folder that cannot be written says why.
    hooks.chooseBackupFile = [&](QWidget*, const std::string&) {
        // The parent folder does not exist, and the backup does not create it.
        return std::optional<fs::path>(root() / "missing" / "backup.orvaneorg");
    };
    makePane()->backUpOrganizing();
    EXPECT_EQ(alerts, std::vector<std::string>{"Couldn't save the backup"});
}

TEST_F(IndexPaneTest, RestoringAFileThatIsNoBackupIsRefusedBeforeAnyConfirmation) {
    const fs::path file = root() / "settings.json";
    // Well-formed JSON with a version number, so the refusal has to come from what the file holds
    // and not from a parse error.
    std::ofstream(file) << R"({"theme": "dark", "version": 3})";
    hooks.chooseRestoreFile = [&](QWidget*) { return std::optional<fs::path>(file); };
    makePane()->restoreOrganizing();
    EXPECT_EQ(alerts, std::vector<std::string>{"That isn't a Orvane organizing backup"});

    // A real backup asks first; Cancel replaces nothing.
    alerts.clear();
    const fs::path backup = root() / "real.orvaneorg";
    // The export returns an error when it fails, so a false value means the backup was written.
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
    // The move is asked about and confirmed, since the answer is 0, yet no new instance starts
    // because the index is already there.
    EXPECT_EQ(alerts, std::vector<std::string>{"Move the index and relaunch?"});
    EXPECT_EQ(instancesStarted, 0);

    alerts.clear();
    const std::string home_ = std::getenv("HOME") ? std::getenv("HOME") : "";
    // The cloud folder is recognised below the home folder, so HOME points into the test's own
    // tree for this one call. The environment belongs to the whole process, which is why it is put
    // back before the checks.
    setenv("HOME", home().c_str(), 1);
    fs::create_directories(home() / "Dropbox" / "Work");
    hooks.chooseFolder = [&](QWidget*, const fs::path&) { return std::optional<fs::path>(home() / "Dropbox" / "Work"); };
    makePane()->chooseIndexLocation();
    setenv("HOME", home_.c_str(), 1);
    // One alert means the refusal came before the question about moving. The chosen folder lies
    // one level inside the cloud folder, so subfolders are refused too.
    EXPECT_EQ(alerts, std::vector<std::string>{"That location can't be used"});
    EXPECT_EQ(instancesStarted, 0);
}

TEST_F(IndexPaneTest, TheHealthSectionFollowsTheStatesReport) {
    // One file is stored with text and one without, which gives 1 of 2 searchable and a single
    // bucket for the image.
    ASSERT_TRUE(state->store().filesFacet().replaceFile(0, (root() / "notes.txt").string(), "notes.txt", 1, 10, 1, "text",
                                           "lighthouse", {}));
    ASSERT_TRUE(state->store().filesFacet().replaceFile(0, (root() / "scan.png").string(), "scan.png", 1, 10, 1, "image", "", {}));
    state->refreshStats();
    // The statistics are gathered after a delay on the fixture's clock: advance passes it, and
    // settle lets the work it starts finish before the pane is built.
    main.advance(AppState::kStatsDelay);
    settle(*state);
    auto pane = makePane();
    pane->show();
    auto header = [&] {
        QStringList out;
        for (auto* label : pane->findChildren<QLabel*>("bucketHeader")) out << label->text();
        return out;
    };
    EXPECT_EQ(pane->findChild<QLabel*>("healthSummary")->text(), "1 of 2 files fully searchable");
    EXPECT_EQ(header(), QStringList{"1 file · No searchable text"});

    // A later report redraws the open pane.
    IndexHealth healthy;
    healthy.totalCount = healthy.searchableCount = 2;
    state->health = healthy;
    // Read without running the event loop: assigning the report reaches the open pane directly.
    // The old bucket card needs the turn below before it is gone.
    EXPECT_EQ(pane->findChild<QLabel*>("healthSummary")->text(), "All 2 files fully searchable");
    QTest::qWait(0);
    EXPECT_TRUE(header().isEmpty());
}

TEST_F(IndexPaneTest, ShowsTheDefaultLocationAndNeverIndexed) {
    auto pane = makePane();
    EXPECT_EQ(pane->findChild<QLabel*>("lastIndexed")->text(), "Never");
    EXPECT_EQ(pane->findChild<QLabel*>("status")->text(), "Idle — watching for changes");
    // Where the index lives is read in full in a pane of the settings window's width.
    pane->resize(680, 1400);
    pane->show();
    QApplication::processEvents();
    const auto* location = pane->findChild<QLabel*>("location");
    EXPECT_EQ(location->text(), "Default");
    // A label narrower than its text would cut it, so the width is held against the font's own
    // measure.
    EXPECT_GE(location->width(), location->fontMetrics().horizontalAdvance("Default"));
}

TEST_F(IndexPaneTest, MoveAndRelaunchReadsWithItsAmpersand) {
    // Without the hook the pane opens its real message box, whose button texts are what this test
    // is about.
    hooks.alert = nullptr;
    hooks.chooseFolder = [&](QWidget*, const fs::path&) { return std::optional<fs::path>(root() / "elsewhere"); };
    auto pane = makePane();
    QStringList seen;
    // Queued before the call, because the box blocks until it is closed; the timer fires inside
    // its loop. Rejecting the box closes it without moving the index.
    QTimer::singleShot(0, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        ASSERT_NE(box, nullptr);
        for (auto* button : box->buttons()) seen << button->text();
        box->reject();
    });
    pane->chooseIndexLocation();
    // "&&" shows one ampersand; a single one would underline the R and hide the ampersand.
    EXPECT_TRUE(seen.contains("Move && Relaunch")) << seen.join("|").toStdString();
}

TEST_F(IndexPaneTest, TheComicSwitchQueuesOnlyComicBooksEitherWay) {
    // The pass the switch asks for would take the queued files (gone from disk) off the
    // queue this test reads, at whatever moment it gets to them: none runs.
    state->indexer().pauseAndCancel();
    auto pane = makePane();
    auto* comics = pane->findChild<QCheckBox*>("ocrComicPages");
    comics->click();  // with no comic books nothing is queued
    EXPECT_EQ(settings.boolValue("ocrComicPages"), true);
    EXPECT_TRUE(TextExtractor::comicPageOCR()) << "the readers hear the switch";
    EXPECT_TRUE(state->store().readingFacet().pendingRereadIds().empty());

    const auto add = [&](const char* name) {
        auto stored = state->store().filesFacet().replaceFile(0, (root() / name).string(), name, 1, 10, 1, "x", "words", {});
        // Stores a record without creating a file. A failed store gives 0, which would not match
        // an id in the queue.
        return stored ? stored->fileId : 0;
    };
    // Added after the first click, so the queue seen later comes from switching off. The
    // upper-case extension must count as a comic book, and the text file below must stay out.
    const auto cbz = add("Moon.cbz"), cbr = add("Sun.CBR");
    add("notes.txt");
    comics->click();  // off re-reads them too
    EXPECT_EQ(settings.boolValue("ocrComicPages"), false);
    EXPECT_FALSE(TextExtractor::comicPageOCR());
    auto pending = state->store().readingFacet().pendingRereadIds();
    // The queue's order is not part of the check. Sorted ids match the expected list because the
    // cbz was stored first and has the lower id.
    std::sort(pending.begin(), pending.end());
    EXPECT_EQ(pending, (std::vector<std::int64_t>{cbz, cbr}));
    const auto groups = state->store().readingFacet().pendingRereadBreakdown();
    // A single group shows that both comic books were queued for the same reason.
    ASSERT_EQ(groups.size(), 1u);
    EXPECT_EQ(groups[0].reason, RereadReason::comicOCR);
}

}  // namespace
}  // namespace orvane
