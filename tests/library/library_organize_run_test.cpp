// Organise runs: the organiser's answer reaches only the run still shown, and
// applying the accepted proposals is one undo step.

#include "organising_fixture.h"


using namespace orvane;

namespace {

class OrganizeRunTest : public OrganisingTest {
protected:
    void SetUp() override {
        OrganisingTest::SetUp();
        a = addFile("/d/a.txt");
        b = addFile("/d/b.txt");
    }
    void useOrganizer() {
        connections.organizer = [this](OrganizeKind, const std::vector<std::int64_t>& ids,
                                       std::function<void(OrganizeResult)> done) {
            asked.push_back(ids);
            pending.push_back(std::move(done));
        };
    }
    std::vector<std::vector<std::int64_t>> asked;
    std::vector<std::function<void(OrganizeResult)>> pending;
    std::int64_t a = 0, b = 0;
};

}  // namespace

TEST_F(OrganizeRunTest, WithoutAnOrganizerTheRunFailsAsUnavailable) {
    makeModel();
    model->suggestOrganize(OrganizeKind::tags, {a, -3, -4});
    ASSERT_TRUE(model->organizeSession());
    EXPECT_EQ(model->organizeSession()->sourceLabel, "1 selected file");
    EXPECT_EQ(model->organizeSession()->phase, OrganizeSession::Phase::working);
    settle();
    EXPECT_EQ(model->organizeSession()->phase, OrganizeSession::Phase::failed);
    EXPECT_EQ(model->organizeSession()->failure, kOrganizerUnavailable);
}

TEST_F(OrganizeRunTest, OnlyTheRunStillShownReceivesItsAnswer) {
    useOrganizer();
    const auto trip = *store->createCairn("Trip", std::nullopt);
    const auto inner = *store->createCairn("Inner", trip);
    store->addFiles({a}, trip);
    store->addFiles({b}, inner);
    makeModel();
    model->suggestOrganize(OrganizeKind::tags, trip, "Trip");
    EXPECT_EQ(model->organizeSession()->sourceLabel, "the Cairn “Trip”");
    model->suggestOrganize(OrganizeKind::cairns, trip, "Trip");
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_EQ(asked[0].size(), 2u);  // the whole tree
    EXPECT_EQ(asked[1], std::vector<std::int64_t>{a});  // only the files directly in it
    pending[0](OrganizeOutcome{{{a, {{"late", true}}}}, {}, 0, 0});
    EXPECT_EQ(model->organizeSession()->phase, OrganizeSession::Phase::working);
    pending[1](OrganizeOutcome{{}, {{"Travel", {a}, true}}, 0, 0});
    EXPECT_EQ(model->organizeSession()->phase, OrganizeSession::Phase::ready);
    model->setOrganizeSession(std::nullopt);  // Cancel
    pending[1](OrganizeOutcome{});
    EXPECT_FALSE(model->organizeSession());
}

TEST_F(OrganizeRunTest, ApplyingTagsAndCairnsIsOneNamedStep) {
    makeModel();
    OrganizeSession tags;
    tags.kind = OrganizeKind::tags;
    tags.tags = {{a, {{"work", true}, {"draft", false}}}, {b, {{"work", true}}}};
    model->applyOrganizeSession(tags);
    endTurn();
    EXPECT_EQ(undo.undoMenuItemTitle(), "Undo Suggested Tags");
    EXPECT_EQ(store->fileIdsTaggedWith("work").size(), 2u);
    EXPECT_FALSE(store->tagExists("draft"));

    OrganizeSession cairns;
    cairns.kind = OrganizeKind::cairns;
    cairns.cairns = {{"Travel", {a}, true}, {" travel ", {b}, true}, {"  ", {a}, true}, {"Empty", {}, true}};
    model->applyOrganizeSession(cairns);
    endTurn();
    EXPECT_EQ(undo.undoMenuItemTitle(), "Undo Suggested Cairns");
    std::int64_t travel = 0;
    int named = 0;
    for (const auto& c : store->cairns()) {
        if (c.name == "Travel") travel = c.id, ++named;
    }
    EXPECT_EQ(named, 1);
    EXPECT_EQ(store->directFileIds(travel).size(), 2u);
    EXPECT_EQ(model->selection(), SidebarItem::cairn(travel));
    EXPECT_FALSE(model->organizeSession());
    undo.undo();
    settle();
    EXPECT_TRUE(store->directFileIds(travel).empty());
}
