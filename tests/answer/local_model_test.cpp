/*
 * Pins the list of offered models and the rules that pick among them from a computer's memory in
 * bytes: which model is recommended, what is said beside each one, and which model a stored id
 * stands for. A model fits when its approximate size plus 8 GiB is no more than the memory.
 * Recommendation and fit are separate answers, since the smallest model is recommended even where
 * it does not fit. The tests address models by their position in the catalog, so reordering it
 * changes what they check.
 */
#include "answer/local_model.h"

#include <gtest/gtest.h>

#include <cmath>
#include <unordered_set>

namespace orvane {
namespace {

// Whole bytes, rounded up: 16.2 GiB is not a whole number of bytes.
std::uint64_t GiB(double n) { return static_cast<std::uint64_t>(std::ceil(n * double(1ull << 30))); }

TEST(LocalModelTest, TheCatalogOffersFourModelsSmallestFirst) {
    const auto catalog = LocalModel::catalog();
    ASSERT_EQ(catalog.size(), 4u);
    const std::vector<std::pair<std::string, double>> expected = {{"mlx-community/Qwen3-4B-4bit", 2.3},
                                                                  {"mlx-community/Qwen3-14B-4bit", 8.2},
                                                                  {"mlx-community/Qwen3-30B-A3B-4bit", 17.0},
                                                                  {"mlx-community/Qwen3-32B-4bit", 18.0}};
    // Sizes are compared as doubles without a tolerance, so the catalog must hold the very same
    // decimal values.
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(catalog[i].id, expected[i].first);
        EXPECT_EQ(catalog[i].approxGB, expected[i].second);
    }
    // Four entries left in the set mean that no two models compare equal, and that the type can be
    // hashed.
    std::unordered_set<LocalModel> distinct(catalog.begin(), catalog.end());
    EXPECT_EQ(distinct.size(), 4u);
}

TEST(LocalModelTest, RecommendsTheLargestThatLeavesEightGiB) {
    // 8.2 + 8 makes 16.2 the first size for the 14B, and 17 + 8 makes 25 the first for the 30B. At
    // 64 the 32B would fit too, needing 26, yet the 30B stays the recommendation.
    const std::vector<std::pair<double, std::string>> cases = {
        {8, "Qwen3 4B"}, {16, "Qwen3 4B"}, {16.2, "Qwen3 14B"}, {24, "Qwen3 14B"},
        {25, "Qwen3 30B"}, {32, "Qwen3 30B"}, {64, "Qwen3 30B"}, {0, "Qwen3 4B"}};
    for (const auto& [gib, name] : cases) EXPECT_EQ(LocalModel::recommended(GiB(gib)).name, name) << gib << " GiB";
    // The bound belongs to the larger model: exactly 25 GiB takes the 30B.
    EXPECT_EQ(LocalModel::recommended(25ull << 30).name, "Qwen3 30B");
    EXPECT_EQ(LocalModel::recommended((25ull << 30) - 1).name, "Qwen3 14B");
}

TEST(LocalModelTest, DisplayDetailSaysWhatFitsThisComputer) {
    const auto catalog = LocalModel::catalog();
    const std::string recommended = " — recommended for this computer";
    const std::string tooLarge = " — needs more memory than this computer has";
    struct Case {
        double gib;
        std::size_t model;
        std::string suffix;
    };
    // An empty suffix means the model fits but another is recommended: at 24 GiB the 4B needs only
    // 10.3, while the 14B is the larger choice.
    const std::vector<Case> cases = {
        {16, 0, recommended}, {16, 1, tooLarge},  // 8.2 + 8 = 16.2 is more than 16
        {8, 0, tooLarge},     {8, 3, tooLarge},   // nothing fits, so nothing is recommended
        {24, 0, ""},          {24, 1, recommended}, {24, 2, tooLarge},
        {25, 2, recommended}, {25, 3, tooLarge},  // 18 + 8 = 26
        {64, 3, ""},          {64, 2, recommended},
    };
    for (const auto& c : cases) {
        const LocalModel& m = catalog[c.model];
        EXPECT_EQ(m.displayDetail(GiB(c.gib)), m.detail + c.suffix) << m.name << " at " << c.gib << " GiB";
    }
    // Below 10.3 GiB the 4B model is still the recommendation, though it does not fit.
    EXPECT_TRUE(catalog[0].isRecommendedFor(GiB(8)));
    EXPECT_FALSE(catalog[0].isRecommendedFor(GiB(24)));
    EXPECT_TRUE(catalog[2].isRecommendedFor(GiB(25)));
    EXPECT_EQ(catalog[0].displayDetail(GiB(24)), "Small and quick — fine for simple questions");
    EXPECT_EQ(catalog[3].displayDetail(GiB(8)),
              "The deepest thinker — takes its time — needs more memory than this computer has");
}

TEST(LocalModelTest, NamedFindsExactIdsAndOtherwiseRecommends) {
    // An exact id wins whatever the memory: the 32B comes back at 8 GiB although it needs 26.
    EXPECT_EQ(LocalModel::named("mlx-community/Qwen3-32B-4bit", GiB(8)).name, "Qwen3 32B");
    // Other letter case, an empty id and a trailing space all fail to match, as ids are neither
    // trimmed nor folded. The result then follows the memory, hence two sizes for each id.
    for (const std::string id : {"mlx-community/qwen3-32b-4bit", "", "mlx-community/Qwen3-32B-4bit "}) {
        EXPECT_EQ(LocalModel::named(id, GiB(24)).name, "Qwen3 14B") << '"' << id << '"';
        EXPECT_EQ(LocalModel::named(id, GiB(64)).name, "Qwen3 30B") << '"' << id << '"';
    }
}

}  // namespace
}  // namespace orvane
