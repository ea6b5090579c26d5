/*
 * Checks how snapshots of the library's organisation from several machines merge into one. Each
 * test but the last fills PortableOrg values by hand, pairs them with the times they were
 * published, passes them with the deletion times to FolderSync::mergeOrg and looks at the result.
 * The snapshot listed first is this machine's, which decides ties. A time in changedAt belongs to
 * one field or relation and replaces the snapshot's time for it. The last test calls
 * groupsByWinner directly.
 */
#include "sync/folder_sync.h"

#include <gtest/gtest.h>

namespace orvane {
namespace {

using namespace sync_files;
using Tombstones = FolderSync::Tombstones;

// A relation deleted at 100 against snapshots that assert it at 50, 100 and 150.
TEST(OrgMerge, ARelationSurvivesOnlyWhenAssertedAtOrAfterItsDeletion) {
    PortableOrg org;
    org.cairns = {{"c", "C", std::nullopt, 1, std::nullopt, ""}};
    org.tags = {{"t", "T", std::nullopt}};
    org.memberships = {{"c", "fp", std::nullopt}};
    org.fileTags = {{"fp", "t", std::nullopt}};
    org.favorites = {{"file", "fp"}};
    org.displayNames = {{"fp", "Shown", std::nullopt}};
    // The parts of a key follow the order of the relation's own fields: "c" then "fp" for the
    // membership, but "fp" then "t" for the file tag. The display name is keyed by "fp" alone.
    const Tombstones deleted{{tombstoneKey(kMembership, relationKey("c", "fp")), 100},
                             {tombstoneKey(kFileTag, relationKey("fp", "t")), 100},
                             {tombstoneKey(kFavorite, relationKey("file", "fp")), 100},
                             {tombstoneKey(kDisplayName, "fp"), 100}};
    // No changedAt is set, so each relation takes its snapshot's time. At 50 the deletion at 100
    // wins; at exactly 100 the assertion wins the tie.
    for (const auto& [at, survives] : {std::pair{50.0, false}, {100.0, true}, {150.0, true}}) {
        const auto merged = FolderSync::mergeOrg({{org, at}}, deleted);
        EXPECT_EQ(merged.memberships.size(), survives ? 1u : 0u) << at;
        EXPECT_EQ(merged.fileTags.size(), survives ? 1u : 0u) << at;
        EXPECT_EQ(merged.favorites.size(), survives ? 1u : 0u) << at;
        EXPECT_EQ(merged.displayNames.size(), survives ? 1u : 0u) << at;
    }
    // The newest assertion among several snapshots decides.
    EXPECT_EQ(FolderSync::mergeOrg({{org, 50}, {org, 150}}, deleted).memberships.size(), 1u);
}

TEST(OrgMerge, DeletedCairnsAndTagsTakeTheirRelationsButNotFavourites) {
    PortableOrg org;
    org.cairns = {{"c", "C", std::nullopt, 1, std::nullopt, ""}};
    org.tags = {{"t", "T", std::nullopt}};
    org.memberships = {{"c", "fp", std::nullopt}};
    org.fileTags = {{"fp", "t", std::nullopt}};
    org.favorites = {{"cairn", "c"}};
    // Unlike a relation, a deleted cairn or tag does not return with a newer snapshot: the
    // deletion at 1 beats 9999. The membership and file tag have no deletion of their own and go
    // because one end is gone, while the favourite keeps pointing at the deleted cairn.
    const auto merged =
        FolderSync::mergeOrg({{org, 9999}}, {{tombstoneKey(kCairn, "c"), 1}, {tombstoneKey(kTag, "t"), 1}});
    EXPECT_TRUE(merged.cairns.empty());
    EXPECT_TRUE(merged.tags.empty());
    EXPECT_TRUE(merged.memberships.empty());
    EXPECT_TRUE(merged.fileTags.empty());
    EXPECT_EQ(merged.favorites.size(), 1u);
}

TEST(OrgMerge, TiesGoToThisMachineAndNewerSnapshotsWin) {
    PortableOrg mine;
    mine.cairns = {{"c", "Mine", std::nullopt, 1, "#111111", ""}};
    PortableOrg theirs;
    theirs.cairns = {{"c", "Theirs", std::nullopt, 2, "#222222", ""}};
    EXPECT_EQ(FolderSync::mergeOrg({{mine, 10}, {theirs, 10}}, {}).cairns[0].name, "Mine");
    EXPECT_EQ(FolderSync::mergeOrg({{mine, 10}, {theirs, 11}}, {}).cairns[0].name, "Theirs");
}

TEST(OrgMerge, EachFieldAndRelationComesFromWhoeverChangedItLast) {
    PortableOrg mine;
    mine.cairns = {{"c", "Library", std::nullopt, 1, std::nullopt, "my note"}};
    // The colour has no time here, so it counts as changed at the snapshot's 150 and loses to the
    // 260 below. The name's 200 beats 50, and the note's 100 loses to 250.
    mine.changedAt = {{fieldKey(kCairn, "c", "name"), 200}, {fieldKey(kCairn, "c", "notes"), 100}};
    PortableOrg theirs;  // published later, but only its note and colour are newer
    theirs.cairns = {{"c", "Old name", std::nullopt, 1, "#222222", "their note"}};
    theirs.memberships = {{"c", "fp", std::nullopt}};
    theirs.changedAt = {{fieldKey(kCairn, "c", "name"), 50},
                        {fieldKey(kCairn, "c", "notes"), 250},
                        {fieldKey(kCairn, "c", "color"), 260},
                        {tombstoneKey(kMembership, relationKey("c", "fp")), 50}};
    const Tombstones deleted{{tombstoneKey(kMembership, relationKey("c", "fp")), 100}};
    const auto merged = FolderSync::mergeOrg({{mine, 150}, {theirs, 300}}, deleted);
    ASSERT_EQ(merged.cairns.size(), 1u);
    EXPECT_EQ(merged.cairns[0].name, "Library");
    EXPECT_EQ(merged.cairns[0].notes, "their note");
    EXPECT_EQ(merged.cairns[0].color, "#222222");
    // Added at 50 and deleted at 100: a snapshot published at 300 that still
    // holds it does not bring it back.
    EXPECT_TRUE(merged.memberships.empty());
    // The result carries the winning times; a field without its own time took the snapshot's.
    EXPECT_EQ(merged.changedAt.at(fieldKey(kCairn, "c", "name")), 200);
    EXPECT_EQ(merged.changedAt.at(fieldKey(kCairn, "c", "notes")), 250);
    EXPECT_EQ(merged.changedAt.at(fieldKey(kCairn, "c", "position")), 300);
}

TEST(OrgMerge, SameNamesJoinUnderTheSmallestGuidWithFavouritesFollowing) {
    PortableOrg org;
    org.cairns = {{"b", "Work", std::nullopt, 1, std::nullopt, ""},
                  {"a", "work", std::nullopt, 2, std::nullopt, ""},
                  {"p", "Parent", std::nullopt, 3, std::nullopt, ""},
                  {"d", "Work", "p", 1, std::nullopt, ""}};  // another parent: stays
    org.favorites = {{"cairn", "a"}, {"cairn", "b"}};
    org.smartFolders = {{"s2", "PDFs", "{\"k\":1}"}, {"s1", "pdfs", "{\"k\":1}"}, {"s3", "PDFs", "{\"k\":2}"}};
    org.tags = {{"t2", "Urgent", std::nullopt}, {"t1", "URGENT", "#f00"}};
    org.fileTags = {{"fp", "t2", std::nullopt}, {"fp", "t1", std::nullopt}};
    // Joining works within a single snapshot too. Names match without regard to case, but cairns
    // must share a parent and smart folders must hold the same text. References to a loser move to
    // the winner and then collapse, so two favourites and two file tags each become one.
    const auto merged = FolderSync::mergeOrg({{org, 1}}, {});
    std::vector<std::string> guids;
    for (const auto& c : merged.cairns) guids.push_back(c.guid);
    EXPECT_EQ(guids, (std::vector<std::string>{"a", "d", "p"}));
    ASSERT_EQ(merged.favorites.size(), 1u);
    EXPECT_EQ(merged.favorites[0].ref, "a");
    std::vector<std::string> smart;
    for (const auto& s : merged.smartFolders) smart.push_back(s.guid);
    EXPECT_EQ(smart, (std::vector<std::string>{"s1", "s3"}));
    ASSERT_EQ(merged.tags.size(), 1u);
    EXPECT_EQ(merged.tags[0].guid, "t1");
    EXPECT_EQ(merged.fileTags.size(), 1u);
}

TEST(OrgMerge, FileNotesAndNameHintsNeverTravelAndParentLoopsAreCut) {
    PortableOrg org;
    org.cairns = {{"x", "X", "y", 1, std::nullopt, ""}, {"y", "Y", "x", 1, std::nullopt, ""}};
    org.memberships = {{"x", "fp", "file.txt"}};
    org.fileNotes = {{"fp", "private", std::nullopt}};
    const auto merged = FolderSync::mergeOrg({{org, 1}}, {});
    EXPECT_TRUE(merged.fileNotes.empty());
    EXPECT_FALSE(merged.memberships[0].fileName);
    // The loop is cut at exactly one link: 0 would mean x and y still hold each other, 2 that both
    // had lost their parent.
    int topLevel = 0;
    for (const auto& c : merged.cairns) topLevel += c.parentGuid ? 0 : 1;
    EXPECT_EQ(topLevel, 1);
}

TEST(OrgMerge, GroupsByWinnerListsMembersInGuidOrder) {
    // The map leads from loser to winner, here c and b to a. An id without an entry forms its own
    // group, as d does, and the winner is listed among its members.
    const auto groups = FolderSync::groupsByWinner({"c", "a", "b", "d"}, {{"c", "a"}, {"b", "a"}});
    ASSERT_EQ(groups.size(), 2u);
    EXPECT_EQ(groups[0].first, "a");
    EXPECT_EQ(groups[0].second, (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(groups[1].second, (std::vector<std::string>{"d"}));
}

}  // namespace
}  // namespace orvane
