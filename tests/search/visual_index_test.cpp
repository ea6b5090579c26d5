#include "search/visual_index.h"

#include <gtest/gtest.h>

namespace orvane {
namespace {

std::vector<std::int64_t> ids(const std::vector<VisualIndex::Hit>& hits) {
    std::vector<std::int64_t> out;
    for (const auto& h : hits) out.push_back(h.fileId);
    return out;
}

TEST(VisualIndex, FirstVectorFixesTheDimensionForGood) {
    VisualIndex index;
    index.append(1, "/a", {});
    EXPECT_EQ(index.dimension(), 0u);  // an empty first vector sets nothing
    index.append(1, "/a", std::vector<float>(768, 0.1f));
    index.append(2, "/b", std::vector<float>(512, 0.1f));
    EXPECT_EQ(index.rowCount(), 1u);
    index.removeAll();
    index.append(2, "/b", std::vector<float>(512, 0.1f));
    EXPECT_EQ(index.rowCount(), 0u);
    EXPECT_EQ(index.dimension(), 768u);
}

TEST(VisualIndex, FindsNearestLiveRowsWithinTheLimit) {
    VisualIndex index;
    index.append(1, "/q", {0, 0});
    index.append(2, "/far", {3, 4});        // distance 5
    index.append(3, "/near", {0.6f, 0.8f}); // distance 1
    index.append(4, "/tie", {1, 0});        // distance 1, added later
    index.append(5, "/same", {0, 0});       // distance 0

    EXPECT_EQ(ids(index.similar(1, 10, 10)), (std::vector<std::int64_t>{5, 3, 4, 2}));
    EXPECT_EQ(ids(index.similar(1, 2, 10)), (std::vector<std::int64_t>{5, 3}));
    EXPECT_EQ(ids(index.similar(1, 10, 0)), (std::vector<std::int64_t>{5}));
    EXPECT_EQ(index.similar(1, 10, 10)[1].path, "/near");
    EXPECT_NEAR(index.similar(1, 10, 10)[3].distance, 5.0f, 1e-5f);

    // Re-adding a file marks its old row dead; the dead row is never a hit.
    index.append(5, "/same-moved", {10, 10});
    EXPECT_EQ(index.tombstones(), 1);
    EXPECT_EQ(index.rowCount(), 6u);
    EXPECT_EQ(ids(index.similar(1, 10, 1)), (std::vector<std::int64_t>{3, 4}));
    EXPECT_TRUE(index.similar(99, 10, 10).empty());
    EXPECT_TRUE(index.similar(-1, 10, 10).empty());
}

TEST(VisualIndex, WrongLengthIsIgnoredAndRemoveAllEmpties) {
    VisualIndex index;
    index.append(1, "/a", {1, 0});
    index.append(2, "/b", {1, 0});
    index.append(2, "/b", {1, 0, 0});  // wrong length: ignored, the old row stays live
    EXPECT_EQ(ids(index.similar(1, 5, 1)), (std::vector<std::int64_t>{2}));
    index.removeAll();
    EXPECT_TRUE(index.similar(1, 5, 1).empty());
    EXPECT_EQ(index.tombstones(), 0);
}

}  // namespace
}  // namespace orvane
