// The long-run soak's judge, its footprint reading and one round on a real
// store: the trend rules at their edges, the figures it reads, and a round
// that leaves the library as it found it.

#include "selftest/qa_soak.h"
#include "base/key_value_store.h"
#include "search/nl_embedder.h"
#include "search/search_engine.h"
#include "search/vector_index.h"
#include "store/index_store_cairns.h"
#include "store/index_store_conversations.h"
#include "store/index_store_files.h"
#include "store/index_store_org_history.h"
#include "store/organization_snapshot.h"
#include "store/store_fixture.h"

#include <gtest/gtest.h>

namespace orvane {
namespace {

using Samples = std::vector<QASoak::Sample>;

// A sample every fifth round from round 5, at the footprints given.
Samples every5(std::vector<double> mbs) {
    // Index 0 becomes round 5, so six values end at round 30. The cast is needed because braces do
    // not allow an unsigned size to narrow to int.
    Samples samples;
    for (std::size_t i = 0; i < mbs.size(); ++i) samples.push_back({static_cast<int>(5 * (i + 1)), mbs[i]});
    return samples;
}

const std::string kShort = "the soak did not run long enough to judge anything";
// The figure is the rise between the two samples of the last third: 2 MB from round 25 to round 30
// is 0.40 MB per round.
const std::string kClimbing04 =
    "memory was still climbing at 0.40 MB per round in the last third of the run (208 → 210 MB) — long after every "
    "cache is warm, so this is not a cache filling up";

TEST(SoakJudge, HoldsTheTrendAgainstTheWarmFootprint) {
    struct Case {
        const char* what;
        // Growth is measured from this value, not from the first sample: the case ending at 201 MB
        // against a warm 100 reports 101 MB, although its first sample is 150.
        double warm;
        Samples samples;
        std::vector<std::string> findings;
    };
    // Most cases sit just on one side of a limit. Growth of exactly 400 MB passes and 400.5 is
    // reported, printed as 400 by rounding. In the last third 0.40 MB per round is reported and
    // 0.20 is not. A single step down, such as 150 to 149, is enough to silence the rule about
    // never falling.
    const Case cases[] = {
        {"25 rounds give 5 samples: too few, whatever they show", 100, every5({100, 600, 900, 1200, 1500}), {kShort}},
        {"30 rounds, flat", 200, every5({201, 200, 202, 201, 202, 202}), {}},
        {"exactly 400 MB above the warm value", 100, every5({480, 470, 490, 500, 500, 500}), {}},
        {"400.5 MB above it",
         100,
         every5({480, 470, 490, 500, 500, 500.5}),
         {"memory grew 400 MB over the run (100 → 500 MB)"}},
        {"2 MB every 5 rounds in the last third", 200, every5({205, 204, 206, 204, 208, 210}), {kClimbing04}},
        {"1 MB every 5 rounds in the last third", 200, every5({205, 204, 206, 204, 208, 209}), {}},
        {"never fell, 101 MB up (equal neighbours are no fall)",
         100,
         every5({150, 150, 190, 201, 201, 201}),
         {"memory rose at every single sample and never fell once, ending 101 MB above where it started"}},
        {"one fall anywhere suppresses the rise", 100, every5({150, 149, 190, 201, 201, 201}), {}},
        {"every rule at once",
         100,
         every5({200, 300, 400, 500, 508, 510}),
         {"memory grew 410 MB over the run (100 → 510 MB)",
          "memory was still climbing at 0.40 MB per round in the last third of the run (508 → 510 MB) — long after "
          "every cache is warm, so this is not a cache filling up",
          "memory rose at every single sample and never fell once, ending 410 MB above where it started"}},
    };
    // Whole lists are compared, so the order of the findings counts as well as their text.
    for (const auto& c : cases) EXPECT_EQ(QASoak::judge(c.warm, c.samples), c.findings) << c.what;

    // 120 rounds: 24 samples, and the last third is the 8 of rounds 85 to 120.
    Samples long_(24);
    // Indices 0 to 16 are 300 MB, 17 to 22 are 330 and the last is 335. Index 16 is round 85, so
    // the last third climbs 35 MB in 35 rounds, 1.00 per round. A window starting one sample later
    // would see only 5 MB in 30 rounds and report nothing like it.
    for (int i = 0; i < 24; ++i) long_[i] = {5 * (i + 1), i <= 16 ? 300.0 : i < 23 ? 330.0 : 335.0};
    EXPECT_EQ(QASoak::judge(300, long_),
              std::vector<std::string>{"memory was still climbing at 1.00 MB per round in the last third of the run "
                                       "(300 → 335 MB) — long after every cache is warm, so this is not a cache "
                                       "filling up"});
    // Footprints are rounded, not cut: 212.4 prints as 212 and 213.6 as 214.
    EXPECT_EQ(QASoak::samplesLine(every5({212.4, 213.6})), "footprint by round (MB): 5:212 10:214");
}

TEST(SoakFootprint, ReadsPrivateMemoryFromTheStatusFile) {
    const std::string status =
        "Name:\torvane\nVmRSS:\t  300000 kB\nRssAnon:\t  204800 kB\n"
        "RssFile:\t   95200 kB\nVmSwap:\t    1024 kB\n";
    // Anonymous and swapped memory are added: 204,800 + 1,024 = 205,824 kB, which is 201 MB at
    // 1,024 kB each. File-backed pages and the VmRSS total stay out.
    EXPECT_DOUBLE_EQ(*QASoak::footprintFromStatus(status), 201.0);
    // A status without a VmSwap line still gives a figure, with swap counted as nothing.
    EXPECT_DOUBLE_EQ(*QASoak::footprintFromStatus("RssAnon:\t2048 kB\n"), 2.0);
    // The key must match up to its colon, so a longer name that merely begins the same is not
    // taken for it, and no figure is returned.
    EXPECT_FALSE(QASoak::footprintFromStatus("VmRSS:\t300 kB\nRssAnonymous: 5 kB\n"));
    EXPECT_FALSE(QASoak::footprintFromStatus(""));
    // This process has private memory of its own.
    EXPECT_GT(QASoak::footprintMB(), 1.0);
}

// Adds nothing to the store fixture; it only gives these tests a suite name of their own.
class SoakRoundTest : public StoreTest {};

TEST_F(SoakRoundTest, ARoundLeavesTheOrganisationAndConversationsAsItFoundThem) {
    auto nl = std::make_shared<NLEmbedder>();
    ActiveEmbedder active{nl};
    // The engine is built from the store, this index, the embedder and the settings, so they are
    // declared before it and destroyed after it.
    VectorIndex index;
    MemoryKeyValueStore engineSettings;
    SearchEngine engine{*store, index, active, engineSettings};
    for (int i = 0; i < 25; ++i) {
        const std::string name = QASoak::fixtureName(i), text = QASoak::fixtureText(i);
        const auto vector = *nl->embedDocuments({text}).front();
        const auto stored = store->filesFacet().replaceFile(0, "/soak/" + name, name, 100, 10, 500, "Markdown", text,
                                               {ChunkInput{text, vector, std::nullopt}});
        ASSERT_TRUE(stored);
        // The index is filled by hand with the ids the store has just given out and the same
        // vector, so both describe the same chunk.
        index.append(stored->chunkIds.front(), stored->fileId, "/soak/" + name, vector);
    }
    // A Cairn with members is there before the rounds, so the signature covers something a round
    // could damage.
    const auto cairn = store->cairnsFacet().createCairn("kept", std::nullopt);
    ASSERT_TRUE(cairn);
    EXPECT_TRUE(store->cairnsFacet().addFiles({1, 2}, *cairn));
    const auto before = store->historyFacet().snapshotOrg().signature();
    // Compared as a difference, because the counter belongs to the class and may already hold
    // failures from elsewhere in the process.
    const auto failedBefore = IndexStore::failedStatements();

    QASoak soak(*store, engine, 25);
    for (int round = 0; round < 3; ++round) soak.oneRound(round);

    EXPECT_EQ(store->historyFacet().snapshotOrg().signature(), before);
    // The test itself creates no conversation, so an empty list means the rounds left none behind.
    EXPECT_TRUE(store->conversationsFacet().listConversations(200).empty());
    EXPECT_EQ(soak.fileCount(), 25u);
    EXPECT_EQ(IndexStore::failedStatements(), failedBefore) << IndexStore::lastFailure();
}

}  // namespace
}  // namespace orvane
