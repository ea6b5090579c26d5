// The model contention suite's rules: its run time, its batches, where a
// generation is cut, and the median and worst of the waits it reports.

#include "selftest/qa_mlx.h"

#include <gtest/gtest.h>

namespace orvane {
namespace {

TEST(ContentionRules, RunTimeBatchesCutOffAndWaits) {
    const std::pair<std::optional<std::string_view>, double> times[] = {
        {std::nullopt, 120}, {"30.5", 30.5}, {"0", 0}, {"-2", -2}, {"soon", 120}, {"", 120}, {"12s", 120}, {"7", 7}};
    for (const auto& [value, seconds] : times)
        EXPECT_DOUBLE_EQ(QAMLX::seconds(value), seconds) << value.value_or("(absent)");

    const auto texts = QAMLX::batchTexts(3);
    ASSERT_EQ(texts.size(), 16u);
    EXPECT_EQ(texts[0],
              "Summary 3-0: a document about deposits held in escrow, renewal terms and the schedule of payments.");
    EXPECT_TRUE(texts[15].starts_with("Summary 3-15: "));

    // Characters, not bytes, count towards the cut-off.
    EXPECT_EQ(QAMLX::characters("déjà vu"), 7u);
    EXPECT_EQ(QAMLX::characters(""), 0u);

    const std::pair<std::vector<double>, std::pair<double, double>> waits[] = {
        {{4, 1, 3, 2}, {3, 4}}, {{1, 2, 3}, {2, 3}}, {{}, {0, 0}}, {{0.5}, {0.5, 0.5}}};
    for (const auto& [list, expected] : waits) EXPECT_EQ(QAMLX::medianAndWorst(list), expected);
    EXPECT_EQ(QAMLX::latencyLine({}),
              "embed batch while generating: median 0.00s, worst 0.00s — the worst case is how long a search waits if "
              "it is typed while an answer is streaming");
    EXPECT_TRUE(
        QAMLX::latencyLine({1, 2, 3, 4}).starts_with("embed batch while generating: median 3.00s, worst 4.00s"));
}

}  // namespace
}  // namespace orvane
