// The engine end to end: a tiny generated model served by a hub on the
// loopback interface, fetched by the real hub client, paused inside a file,
// resumed, loaded and asked.

#include "answer/engine_fixture.h"
#include "answer/local_model_engine.h"
#include "answer/loopback_hub.h"
#include "ml/hub_client.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

namespace orvane {
namespace {

namespace fs = std::filesystem;
using testing::EngineTest;
using testing::pumpUntil;
using State = LocalModelEngine::State;

// Each test starts from a newly written snapshot that is read into files_, so the hub serves it
// from memory. Tests can then work out expected sizes and offsets from the same map the hub was
// given.
class EngineHubTest : public EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        testing::writeTinySnapshot((root_ / "source").string());
        files_ = testing::snapshotFiles((root_ / "source").string());
        // The hub lists these two along with the model's files, so their absence from the model's
        // folder later shows that the client chose not to fetch them.
        files_["README.md"] = "not wanted";
        files_["modeling.py"] = "import os  # never fetched, never run";
    }

    std::map<std::string, std::string> files_;
    const std::string shard_ = "model-00002-of-00002.safetensors";
};

TEST_F(EngineHubTest, DownloadsPausesInsideAFileResumesLoadsAndAnswers) {
    testing::LoopbackHub hub({{small().id, files_}});
    hub.holdOnce(shard_);
    settings_.setValue(HubClient::kEndpointKey, hub.endpoint());
    engine_ = makeEngine();
    engine_->setModel(small());

    bool first = false;
    engine_->startDownload(small());
    // This load is asked for while the download is under way, so it waits for the download and the
    // state shows downloading instead of idle.
    engine_->ensureLoaded([&] { first = true; });
    EXPECT_EQ(engine_->state(), State::downloading(0));
    // Everything before the shard, and half of it, has arrived: the hub sits on the rest.
    std::uint64_t total = 0, before = 0;
    for (const auto& [path, content] : files_) {
        // Progress is a share of the wanted bytes only. Counting the two extra files in the total
        // would make the expected fraction too small.
        if (!path.ends_with(".safetensors") && !path.ends_with(".json")) continue;
        total += content.size();
        // Adding up the paths that sort before the shard gives the right figure only because files
        // are fetched one after another in path order.
        if (path < shard_) before += content.size();
    }
    // The hub keeps back size / 2 bytes, rounded down, so an odd size sends the larger part: of
    // 101 bytes, 50 are held and 51 arrive.
    const std::uint64_t half = files_[shard_].size() - files_[shard_].size() / 2;
    const double arrived = static_cast<double>(before + half) / static_cast<double>(total);
    hub.waitUntilHolding();
    pumpUntil(main_, [&] { return engine_->state().fraction >= arrived - 1e-12; });
    EXPECT_DOUBLE_EQ(engine_->downloadProgress().at(small().id), arrived);
    EXPECT_TRUE(engine_->stateMessage().starts_with("Downloading Qwen3 4B… "));

    // The pause must come before the release. Released first, the hub would close the connection
    // and the download could end as a failed transfer instead of a paused one.
    engine_->pauseDownload(small());
    hub.release();
    // Pausing also ends the waiting load: its callback runs although nothing was loaded, and the
    // state goes back to idle.
    pumpUntil(main_, [&] { return first; });
    EXPECT_EQ(engine_->state(), State::idle());
    EXPECT_FALSE(engine_->isDownloaded(small()));
    const fs::path folder = folderOf(small());
    EXPECT_TRUE(fs::exists(folder / (shard_ + HubClient::kPartialSuffix)));

    // The resumed snapshot waits for the paused one to let go of its files, then asks for the rest.
    bool second = false;
    engine_->startDownload(small());
    engine_->ensureLoaded([&] { second = true; });
    pumpUntil(main_, [&] { return second; });
    ASSERT_EQ(engine_->state(), State::ready()) << engine_->state().message;
    EXPECT_TRUE(engine_->downloadProgress().empty());
    EXPECT_TRUE(engine_->isDownloaded(small()));
    const auto requests = hub.requests();
    // A range that starts at exactly the bytes already received shows that the partial file was
    // continued, not fetched anew.
    EXPECT_NE(std::find(requests.begin(), requests.end(),
                        "/" + small().id + "/resolve/main/" + shard_ + " from " + std::to_string(half)),
              requests.end());
    EXPECT_FALSE(fs::exists(folder / "README.md"));
    EXPECT_FALSE(fs::exists(folder / "modeling.py"));
    EXPECT_FALSE(fs::exists(folder / (shard_ + HubClient::kPartialSuffix)));
    // Above total - 1 means at least total; the cast keeps both sides signed.
    EXPECT_GT(engine_->diskBytes(small()), static_cast<std::int64_t>(total) - 1);

    std::string reply;
    std::vector<LocalModelEngine::ReplyEnd> ends;
    auto stream = engine_->stream("hello", {[&](std::string_view piece) { reply += piece; },
                                            [&](const LocalModelEngine::ReplyEnd& end) { ends.push_back(end); }});
    pumpUntil(main_, [&] { return !ends.empty(); });
    ASSERT_EQ(ends.size(), 1u);
    EXPECT_EQ(ends[0].kind, LocalModelEngine::ReplyEnd::Kind::complete) << ends[0].error;
    EXPECT_FALSE(reply.empty());
    EXPECT_FALSE(gate_.isBusy());
}

TEST_F(EngineHubTest, ADownloadCutInsideAShardIsNotTakenForDownloaded) {
    testing::LoopbackHub hub({{small().id, files_}});
    hub.holdOnce(shard_);
    // A release lasts, so the transfer asked for later sends its half and ends without waiting.
    hub.release();  // the hub drops the connection halfway through the shard
    settings_.setValue(HubClient::kEndpointKey, hub.endpoint());
    engine_ = makeEngine();
    engine_->setModel(small());
    engine_->startDownload(small());
    // The progress map empties when a download ends, whether it failed or succeeded, so this wait
    // says nothing about the outcome.
    pumpUntil(main_, [&] { return engine_->downloadProgress().empty(); });
    EXPECT_FALSE(engine_->isDownloaded(small()));
    EXPECT_TRUE(fs::exists(fs::path(folderOf(small())) / "model-00001-of-00002.safetensors"));

    // The next start fetches what is missing.
    engine_->startDownload(small());
    pumpUntil(main_, [&] { return engine_->downloadProgress().empty(); });
    EXPECT_TRUE(engine_->isDownloaded(small()));
    // A finished download does not load the model by itself; nobody called ensureLoaded here, so
    // the state stays idle.
    EXPECT_EQ(engine_->state(), State::idle());
}

}  // namespace
}  // namespace orvane
