// The Ask pane over the real application state and model engine: each
// catalog row read from the model folders, a download from a hub on the
// loopback interface that ends as the answering model, a hub that cannot be
// reached, deleting after the confirmation, and the answering switch.

#include "base/settings_keys.h"
#include "ui/settings/ask_pane.h"

#include "answer/engine_fixture.h"
#include "answer/local_model.h"
#include "answer/local_model_engine.h"
#include "answer/loopback_hub.h"
#include "app/app_fixture.h"
#include "ml/e5_loader.h"
#include "ml/hub_client.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace orvane {
namespace {

namespace fs = std::filesystem;
using ask_pane_text::RowState;

// Drives the pane through its named child widgets, with a real AppState and LocalModelEngine
// behind it and model files written to disk. The fixture clears the model folders and stores the
// chosen model before it builds the state; a test then prepares files or a hub address and calls
// makePane. Downloads and deletions finish after the click that starts them, so the tests wait in
// pumpUntil, which runs the state's queue and Qt's events in turn, until a row's text or the
// engine's state shows the result.
const LocalModel& model(int n) { return LocalModel::catalog()[static_cast<std::size_t>(n)]; }

TEST(AskPaneText, StatusLinesSizesAndPercentages) {
    // A running download outranks a finished model, and a finished model outranks leftover bytes.
    // Without either, a single byte is enough to read as paused.
    EXPECT_EQ(ask_pane_text::rowState(true, true, 5), RowState::downloading);
    EXPECT_EQ(ask_pane_text::rowState(false, true, 5), RowState::onThisComputer);
    EXPECT_EQ(ask_pane_text::rowState(false, false, 0), RowState::notDownloaded);
    EXPECT_EQ(ask_pane_text::rowState(false, false, 1), RowState::paused);
    struct Size {
        double gb;
        const char* text;
    };
    // From 1 GB up the size is rounded to whole gigabytes with halves going up (2.5 gives 3, 8.2
    // gives 8); below that it is cut to whole megabytes, so 0.4567 gives 456 and not 457.
    for (const Size& c : {Size{2.5, "3 GB"}, Size{8.2, "8 GB"}, Size{1, "1 GB"}, Size{0.4567, "456 MB"}}) {
        EXPECT_EQ(ask_pane_text::approxSize(c.gb), c.text) << c.gb;
    }
    EXPECT_EQ(ask_pane_text::statusLine(RowState::notDownloaded, 0, 2.1), "Not downloaded · ~2 GB");
    EXPECT_EQ(ask_pane_text::statusLine(RowState::paused, 1'200'000, 8.2), "Paused · 1.2 MB of ~8 GB so far");
    // A model on disk is told by its measured bytes, in decimal units, and the catalog's 2.1 is
    // left out.
    EXPECT_EQ(ask_pane_text::statusLine(RowState::onThisComputer, 3'450'000'000, 2.1), "On this computer · 3.45 GB");
    // Percentages are cut, not rounded: 43.7 reads as 43%.
    EXPECT_EQ(ask_pane_text::percent(0.437), "43%");
    EXPECT_EQ(ask_pane_text::percent(0), "0%");
}

class AskPaneTest : public AppFixture {
protected:
    void SetUp() override {
        // The model folders outlive the objects of a test, so files left in them would make a row
        // read as downloaded or paused here.
        fs::remove_all(models());
        AppEnvironment e = environment();
        // A fixed 16 GiB keeps the recommendations and refusals the same on every machine;
        // makePane gives the pane the same amount.
        e.memory = [] { return 16 * testing::kGiB; };
        settings.setValue(LocalModelEngine::kModelKey, model(0).id);
        state = std::make_unique<AppState>(settings, main, e);
    }
    void TearDown() override {
        // The pane holds a reference to the engine inside the state, so it has to go first. The
        // folders are removed once both are gone.
        pane.reset();
        state.reset();
        fs::remove_all(models());
    }
    static fs::path models() { return fs::path(modelDownloadBase()) / "models"; }
    LocalModelEngine& engine() { return state->localModels(); }

    void makePane(bool enabled = true) {
        AskPane::Hooks hooks;
        hooks.closeAskPanel = [this] { ++panelsClosed; };
        pane = std::make_unique<AskPane>(settings, engine(), state->standardModel(), [] { return 16 * testing::kGiB; },
                                         enabled, hooks);
        pane->resize(600, 700);
        pane->show();
    }
    QWidget* row(const LocalModel& m) {
        // The slash of a model id becomes a dash in the object name: "a/b" is looked up as
        // "model-a-b".
        QString name = QString::fromStdString(m.id);
        return pane->findChild<QWidget*>("model-" + name.replace('/', '-'));
    }
    // Looks the row up anew on each call, so a wait holds no pointer to a row that may be rebuilt.
    // A missing row or label gives the same empty text as an empty label.
    QString text(const LocalModel& m, const char* label) {
        QWidget* r = row(m);
        const auto* l = r ? r->findChild<QLabel*>(label) : nullptr;
        return l ? l->text() : QString();
    }
    QPushButton* button(const LocalModel& m, const char* name) {
        QWidget* r = row(m);
        return r ? r->findChild<QPushButton*>(name) : nullptr;
    }
    // The row must exist here. The names come in the order findChildren yields them, and the tests
    // compare that order too.
    QStringList buttons(const LocalModel& m) {
        QStringList names;
        for (auto* b : row(m)->findChildren<QPushButton*>()) names << b->objectName();
        return names;
    }
    // Runs the state's and the window system's queues until `done` holds.
    bool pumpUntil(const std::function<bool()>& done) {
        QElapsedTimer timer;
        timer.start();
        // The condition is tested before the clock, so a result that arrives late in a slow turn
        // still counts. Both queues need running: one delivers the state's work, the other the
        // widgets' events.
        while (!done()) {
            if (timer.elapsed() > 60'000) return false;
            main.runUntilIdle();
            QTest::qWait(5);
        }
        return true;
    }
    // Says yes on the question a Download opens, after checking what it names.
    void acceptDownloadSheet(const LocalModel& m) {
        QMessageBox* sheet = nullptr;
        // The question does not block the click that opened it, so it is looked for afterwards as
        // a child of the pane. A failed ASSERT leaves just this helper, and the calling test
        // carries on.
        ASSERT_TRUE(pumpUntil([&] { return (sheet = pane->findChild<QMessageBox*>("modelDownloadSheet")) != nullptr; }));
        EXPECT_EQ(sheet->text().toStdString(), "Download " + m.name + "?");
        EXPECT_TRUE(sheet->informativeText().contains(" free.")) << sheet->informativeText().toStdString();
        auto* yes = sheet->findChild<QPushButton*>("modelDownloadAccept");
        ASSERT_NE(yes, nullptr);
        yes->click();
    }
    // Presses `button` of the modal alert the next click opens.
    void answerAlert(const QString& button, QString* message) {
        // Must be called before the click: the alert blocks inside it, and this timer fires in the
        // alert's own event loop. The message is written through the pointer, so the string has to
        // live until the click returns.
        QTimer::singleShot(0, [button, message] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            ASSERT_NE(box, nullptr);
            *message = box->text() + "\n" + box->informativeText();
            for (QAbstractButton* b : box->buttons()) {
                if (b->text() == button) b->click();
            }
        });
    }

    std::unique_ptr<AppState> state;
    std::unique_ptr<AskPane> pane;
    int panelsClosed = 0;
};

TEST_F(AskPaneTest, EachRowReadsItsModelsStateFromTheDisk) {
    testing::writeTinySnapshot(engine().modelFolder(model(0)));
    // A folder alone would read as not downloaded; the 5000 bytes under the partial suffix are
    // what make this model paused.
    fs::create_directories(engine().modelFolder(model(1)));
    std::ofstream(engine().modelFolder(model(1)) + "/model-00001-of-00004.safetensors" + HubClient::kPartialSuffix)
        << std::string(5000, 'x');
    makePane();

    EXPECT_TRUE(text(model(0), "status").startsWith("On this computer · ")) << text(model(0), "status").toStdString();
    EXPECT_EQ(buttons(model(0)), QStringList{"delete"});
    EXPECT_TRUE(text(model(0), "detail").endsWith(" — recommended for this computer"));
    // Model 0 is in use because SetUp stored its id as the chosen one.
    EXPECT_NE(row(model(0))->findChild<QLabel*>("inUse"), nullptr);
    EXPECT_EQ(row(model(1))->findChild<QLabel*>("inUse"), nullptr);

    EXPECT_TRUE(text(model(1), "status").startsWith("Paused · ")) << text(model(1), "status").toStdString();
    EXPECT_TRUE(text(model(1), "status").endsWith(" KB of ~8 GB so far"));
    EXPECT_EQ(buttons(model(1)), (QStringList{"resume", "delete"}));
    EXPECT_TRUE(text(model(1), "detail").endsWith(" — needs more memory than this computer has"));
    EXPECT_EQ(text(model(2), "status"), "Not downloaded · ~17 GB");
    EXPECT_EQ(buttons(model(2)), QStringList{"download"});
    EXPECT_EQ(text(model(3), "status"), "Not downloaded · ~18 GB");
}

TEST_F(AskPaneTest, ADownloadShowsItsProgressInTheRowAndEndsAsTheAnsweringModel) {
    const fs::path source = root() / "source";
    testing::writeTinySnapshot(source.string());
    testing::LoopbackHub hub({{model(0).id, testing::snapshotFiles(source.string())}});
    const std::string shard = "model-00002-of-00002.safetensors";
    // Set before the download starts, so the transfer stops at the second shard and the row can be
    // examined midway without a race.
    hub.holdOnce(shard);
    settings.setValue(HubClient::kEndpointKey, hub.endpoint());
    makePane();
    EXPECT_EQ(text(model(0), "status"), "Not downloaded · ~2 GB");

    button(model(0), "download")->click();
    EXPECT_TRUE(engine().downloadProgress().empty()) << "nothing moves before the yes";
    acceptDownloadSheet(model(0));
    hub.waitUntilHolding();
    // Progress reaches the row through the queues, so the bar may lag behind the hub.
    ASSERT_TRUE(pumpUntil([&] {
        auto* bar = row(model(0))->findChild<QProgressBar*>("progress");
        return bar && bar->value() > 0;
    }));
    EXPECT_TRUE(text(model(0), "status").endsWith("%"));
    EXPECT_EQ(buttons(model(0)), QStringList{"pause"});

    // The hub cuts the held transfer: the row says so and offers to resume.
    hub.release();
    ASSERT_TRUE(pumpUntil([&] { return !text(model(0), "failure").isEmpty(); }));
    EXPECT_TRUE(text(model(0), "failure").startsWith("The download stopped: "));
    EXPECT_TRUE(text(model(0), "status").startsWith("Paused · "));

    // The hold was for one request, so the resumed download gets the shard it was refused.
    button(model(0), "resume")->click();
    ASSERT_TRUE(pumpUntil([&] { return engine().state().kind == LocalModelEngine::State::Kind::ready; }))
        << engine().state().message;
    EXPECT_NE(engine().container(), nullptr);
    // The engine being ready does not mean the row has been redrawn, so the text gets a wait of
    // its own.
    ASSERT_TRUE(pumpUntil([&] { return text(model(0), "status").startsWith("On this computer · "); }));
    EXPECT_TRUE(text(model(0), "failure").isEmpty());
}

TEST_F(AskPaneTest, AHubThatCannotBeReachedFailsWithASentenceInTheRow) {
    std::string endpoint;
    {
        // The hub lives just long enough to give a well-formed loopback address; it is gone before
        // the pane asks for anything.
        testing::LoopbackHub gone(testing::LoopbackHub::Repositories{});
        endpoint = gone.endpoint();
    }
    settings.setValue(HubClient::kEndpointKey, endpoint);
    makePane();
    button(model(0), "download")->click();
    acceptDownloadSheet(model(0));
    ASSERT_TRUE(pumpUntil([&] { return !text(model(0), "failure").isEmpty(); }));
    EXPECT_TRUE(text(model(0), "failure").contains("did not arrive")) << text(model(0), "failure").toStdString();
    EXPECT_TRUE(text(model(0), "failure").contains("once the model hub can be reached"));
    // No bytes arrived, so the row goes back to not downloaded instead of paused, and offers a
    // download instead of a resume.
    EXPECT_EQ(text(model(0), "status"), "Not downloaded · ~2 GB");
    EXPECT_EQ(buttons(model(0)), QStringList{"download"});
}

TEST_F(AskPaneTest, AModelLargerThanTheMemoryIsRefusedAndNothingDownloads) {
    makePane();
    button(model(3), "download")->click();
    QMessageBox* sheet = nullptr;
    ASSERT_TRUE(pumpUntil([&] { return (sheet = pane->findChild<QMessageBox*>("modelDownloadSheet")) != nullptr; }));
    // The sheet still opens for a model that does not fit in 16 GiB, but it has no button to
    // accept with.
    EXPECT_EQ(sheet->findChild<QPushButton*>("modelDownloadAccept"), nullptr);
    EXPECT_TRUE(sheet->informativeText().contains("Qwen3 32B needs more memory than this computer has"))
        << sheet->informativeText().toStdString();
    sheet->findChild<QPushButton*>("modelDownloadCancel")->click();
    // Runs whatever the click queued, so that a download started by mistake would show in the next
    // two checks.
    main.runUntilIdle();
    EXPECT_TRUE(engine().downloadProgress().empty());
    EXPECT_FALSE(fs::exists(engine().modelFolder(model(3))));
}

TEST_F(AskPaneTest, DeletingAsksFirstAndCancelKeepsTheModel) {
    testing::writeTinySnapshot(engine().modelFolder(model(0)));
    makePane();
    QString message;
    answerAlert("Cancel", &message);
    button(model(0), "delete")->click();
    // The click returns after the alert has been answered, so the message is already filled in.
    EXPECT_TRUE(message.startsWith("Delete Qwen3 4B from this computer?\nThis frees up ")) << message.toStdString();
    EXPECT_TRUE(engine().isDownloaded(model(0)));

    answerAlert("Delete", &message);
    button(model(0), "delete")->click();
    // The files are removed after the click returns; the row's text tells when that is done.
    ASSERT_TRUE(pumpUntil([&] { return text(model(0), "status") == "Not downloaded · ~2 GB"; }));
    EXPECT_FALSE(fs::exists(engine().modelFolder(model(0))));
}

TEST_F(AskPaneTest, TheSwitchTurnsAnsweringOffAndHidesTheModels) {
    makePane();
    auto* models = pane->findChild<QWidget*>("modelsCard");
    ASSERT_NE(models, nullptr);
    EXPECT_TRUE(models->isVisible());
    pane->findChild<QCheckBox*>("answeringEnabled")->click();
    EXPECT_EQ(settings.boolValue(Settings::answeringEnabled.key), false);
    EXPECT_FALSE(models->isVisible());
    EXPECT_EQ(panelsClosed, 1);
    pane->findChild<QCheckBox*>("answeringEnabled")->click();
    EXPECT_EQ(settings.boolValue(Settings::answeringEnabled.key), true);
    EXPECT_TRUE(models->isVisible());
    // Turning answering back on does not call the hook again, so the count stays at 1 from
    // switching it off.
    EXPECT_EQ(panelsClosed, 1);
}

}  // namespace
}  // namespace orvane
