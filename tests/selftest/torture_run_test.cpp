// The extraction-torture run through the application's real import and
// indexing, in a program whose extraction worker carries a deliberately
// broken reader: Markdown comes back as empty text with no reason. The run
// must name those files silently empty and nothing else.

#include "app/app_fixture.h"
#include "extract/text_extractor.h"
#include "indexing/extraction_worker.h"
#include "selftest/qa_harness.h"

#include <gmock/gmock.h>

#include <chrono>
#include <thread>

namespace orvane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Markdown read as nothing at all: the fault the torture run exists to catch.
TextExtractor::Outcome brokenReader(const std::string& path) {
    if (fs::path(path).extension() == ".md") {
        TextExtractor::Outcome silent;
        silent.kind = TextExtractor::Outcome::Kind::text;
        return silent;
    }
    return TextExtractor::extractDetailed(path);
}

class TortureRunTest : public AppFixture {};

TEST_F(TortureRunTest, ABrokenReaderShowsAsSilentlyEmptyFiles) {
    qaFolder = root() / "isolated";
    auto state = open();
    std::optional<QAFormats::Judgement> judgement;
    bool finished = false;
    QAFormats::RunOptions options;
    options.root = root() / "orvane-qa-formats";
    options.pause = 1s;
    auto harness = std::make_shared<QAHarness>(*state);
    harness->runFormats(options, [&](std::optional<QAFormats::Judgement> j) {
        judgement = std::move(j);
        finished = true;
    });
    // The run's polls are on the virtual clock, which moves only while nothing
    // is imported or indexed, however slowly the machine reads the files.
    auto busy = [&] { return state->indexer().isRunning() || state->indexing.importing.get().has_value(); };
    const auto limit = std::chrono::steady_clock::now() + 10min;
    while (!finished && std::chrono::steady_clock::now() < limit) {
        main.runUntilIdle();
        std::this_thread::sleep_for(20ms);
        if (!busy()) main.advance(1s);
    }
    ASSERT_TRUE(finished);
    ASSERT_TRUE(judgement);
    const std::string& report = judgement->report;
    for (const char* name : {"notes.md", "via-file-link.md", "via-folder-link.md"}) {
        EXPECT_THAT(report, ::testing::HasSubstr(QAFormats::row(name, "—", "—", "SILENTLY EMPTY — no text, no reason (")))
            << name;
    }
    EXPECT_EQ(judgement->silentlyEmpty, 3) << report;
    EXPECT_EQ(judgement->failures, 3) << report;
    EXPECT_THAT(report, ::testing::EndsWith("\n3 failure(s); 3 file(s) silently empty"));
}

}  // namespace
}  // namespace orvane

int main(int argc, char** argv) {
    if (auto code = orvane::runExtractionWorkerIfAsked(argc, argv, orvane::brokenReader)) return *code;
    ::testing::InitGoogleMock(&argc, argv);
    return RUN_ALL_TESTS();
}
