// The organising backup suite's census: what it counts of a real store and
// the finding a restore with other counts gives.

#include "selftest/qa_backup.h"
#include "store/index_store_cairns.h"
#include "store/index_store_favorites.h"
#include "store/index_store_tags.h"
#include "store/store_fixture.h"

#include <gtest/gtest.h>

namespace orvane {
namespace {

class BackupCensusTest : public StoreTest {};

TEST_F(BackupCensusTest, CountsEachTableOfTheOrganisation) {
    // The fixture's store may hold Cairns of its own already.
    const std::string cairns = std::to_string(QABackup::Census::of(*store).cairns + 2);
    const auto a = addFile("/lib/bak-0.md"), b = addFile("/lib/bak-1.md");
    const auto cairn = *store->cairnsFacet().createCairn("backup-cairn-0", std::nullopt);
    EXPECT_TRUE(store->cairnsFacet().createCairn("inner", cairn));
    EXPECT_TRUE(store->cairnsFacet().addFiles({a, b}, cairn));
    EXPECT_TRUE(store->tagsFacet().addTag("backup-tag-0", {a, b}));
    EXPECT_TRUE(store->tagsFacet().addTag("backup-tag-1", {a}));
    EXPECT_TRUE(store->favoritesFacet().setFileNote(b, "note on file 1"));
    EXPECT_TRUE(store->favoritesFacet().setDisplayName(a, "Shown name"));
    const auto census = QABackup::Census::of(*store);
    EXPECT_EQ(census.description(), cairns + " Cairns, 2 tags, 2 filings, 3 taggings, 1 notes, 1 renamed");

    EXPECT_EQ(QABackup::mismatch("restoring twice is idempotent", census, census), std::nullopt);
    auto fewer = census;
    fewer.notes = 0;
    EXPECT_EQ(QABackup::mismatch("restore into the same library", fewer, census),
              "restore into the same library: expected " + cairns + " Cairns, 2 tags, 2 filings, 3 taggings, 1 notes, " +
                  "1 renamed, got " + cairns + " Cairns, 2 tags, 2 filings, 3 taggings, 0 notes, 1 renamed");
}

}  // namespace
}  // namespace orvane
