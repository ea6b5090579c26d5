// Organise runs: the organiser's answer reaches only the run still shown, and
// applying the accepted proposals is one undo step.

#include "organising_fixture.h"
#include "store/index_store_cairns.h"
#include "store/index_store_tags.h"


using namespace orvane;

namespace {

class OrganizeRunTest : public OrganisingTest {
protected:
    void SetUp() override {
        OrganisingTest::SetUp();
        a = addFile("/d/a.txt");
        b = addFile("/d/b.txt");
    }
    // Each request gets one entry in `asked` and one in `pending`, so index 0 in both belongs to
    // the first run. The tests that need it call this before makeModel().
    void useOrganizer() {
        connections.organizer = [this](AutoOrganizer::Kind, const std::vector<std::int64_t>& ids,
                                       std::function<void(OrganizeResult)> done) {
            asked.push_back(ids);
            pending.push_back(std::move(done));
            // The run number is read after the push, so the first run is 1 and answers through
            // pending[0]. It is captured by value, so later runs leave it unchanged. The returned
            // function is what the model calls to stop the run.
            return [this, run = pending.size()] { stopped.push_back(run); };
        };
    }
    std::vector<std::vector<std::int64_t>> asked;
    std::vector<std::function<void(OrganizeResult)>> pending;
    std::vector<std::size_t> stopped;  // runs told to stop, by number from 1
    std::int64_t a = 0, b = 0;
};

}  // namespace

TEST_F(OrganizeRunTest, WithoutAnOrganizerTheRunFailsAsUnavailable) {
    makeModel();
    // Of the three ids only the positive one counts as a file, which is why the label below says
    // one file.
    model->suggestOrganize(AutoOrganizer::Kind::tags, {a, -3, -4});
    ASSERT_TRUE(model->organizeSession());
    EXPECT_EQ(model->organizeSession()->sourceLabel, "1 selected file");
    // The failure is not reported inside the call: the session shows as working first and turns to
    // failed once the queued work has settled.
    EXPECT_EQ(model->organizeSession()->phase, OrganizeSession::Phase::working);
    settle();
    EXPECT_EQ(model->organizeSession()->phase, OrganizeSession::Phase::failed);
    EXPECT_EQ(model->organizeSession()->failure, AutoOrganizer::Failure::kUnavailableText);
}

TEST_F(OrganizeRunTest, OnlyTheRunStillShownReceivesItsAnswer) {
    useOrganizer();
    // Trip holds a directly and b only through its child Inner, so a run over the tree and a run
    // over the direct files ask for different ids.
    const auto trip = *store->cairnsFacet().createCairn("Trip", std::nullopt);
    const auto inner = *store->cairnsFacet().createCairn("Inner", trip);
    EXPECT_TRUE(store->cairnsFacet().addFiles({a}, trip));
    EXPECT_TRUE(store->cairnsFacet().addFiles({b}, inner));
    makeModel();
    model->suggestOrganize(AutoOrganizer::Kind::tags, trip, "Trip");
    EXPECT_EQ(model->organizeSession()->sourceLabel, "the Cairn “Trip”");
    // Starting a second run while the first is unanswered replaces it. The kind also decides the
    // files: tags ask for two ids, cairns for one.
    model->suggestOrganize(AutoOrganizer::Kind::cairns, trip, "Trip");
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_EQ(asked[0].size(), 2u);  // the whole tree
    EXPECT_EQ(asked[1], std::vector<std::int64_t>{a});  // only the files directly in it
    EXPECT_EQ(stopped, std::vector<std::size_t>{1});  // the replaced run stops
    // The replaced run answers late with a proposal that would make the session ready if it were
    // taken. The phase must stay working.
    pending[0](AutoOrganizer::Outcome{{{a, "a.txt", {{"late", true, true}}, "", ""}}, {}, 0, 0});
    EXPECT_EQ(model->organizeSession()->phase, OrganizeSession::Phase::working);
    pending[1](AutoOrganizer::Outcome{{}, {{"Travel", {a}, {"a.txt"}, "", true}}, 0, 0});
    EXPECT_EQ(model->organizeSession()->phase, OrganizeSession::Phase::ready);
    model->setOrganizeSession(std::nullopt);  // Cancel
    EXPECT_EQ(stopped, std::vector<std::size_t>{1});  // a finished run has nothing to stop
    // The same callback fires again after the session was closed. It must not bring a session
    // back.
    pending[1](AutoOrganizer::Outcome{});
    EXPECT_FALSE(model->organizeSession());
}

TEST_F(OrganizeRunTest, ApplyingTagsAndCairnsIsOneNamedStep) {
    makeModel();
    OrganizeSession tags;
    tags.kind = AutoOrganizer::Kind::tags;
    // The last flag of a tag is its tick: "work" is ticked for both files, "draft" is not ticked
    // and so must not even come into being as a tag.
    tags.tags = {{a, "a.txt", {{"work", true, true}, {"draft", true, false}}, "", ""},
                 {b, "b.txt", {{"work", true, true}}, "", ""}};
    model->applyOrganizeSession(tags);
    endTurn();
    EXPECT_EQ(undo.undoMenuItemTitle(), "Undo Suggested Tags");
    EXPECT_EQ(store->tagsFacet().fileIdsTaggedWith("work").size(), 2u);
    EXPECT_FALSE(store->tagsFacet().tagExists("draft"));

    OrganizeSession cairns;
    cairns.kind = AutoOrganizer::Kind::cairns;
    // The first two names differ only in case and surrounding white space, so they must end up as
    // one Cairn holding a and b. The others cover a blank name, a proposal without files and an
    // unticked one.
    cairns.cairns = {{"Travel", {a}, {}, "", true}, {" travel\t", {b}, {}, "", true}, {"  ", {a}, {}, "", true},
                     {"Empty", {}, {}, "", true}, {"Unticked", {a}, {}, "", false}};
    model->applyOrganizeSession(cairns);
    endTurn();
    EXPECT_EQ(undo.undoMenuItemTitle(), "Undo Suggested Cairns");
    std::int64_t travel = 0;
    int named = 0;
    for (const auto& c : store->cairnsFacet().cairns()) {
        // The comma keeps both the assignment and the count under the `if`. A separate "travel"
        // Cairn would not be counted here, but the file count of 2 below would then fail.
        if (c.name == "Travel") travel = c.id, ++named;
    }
    EXPECT_EQ(named, 1);
    EXPECT_EQ(store->cairnsFacet().directFileIds(travel).size(), 2u);
    // Applying also selects the new Cairn and closes the session.
    EXPECT_EQ(model->selection(), SidebarItem::cairn(travel));
    EXPECT_FALSE(model->organizeSession());
    undo.undo();
    settle();
    // One undo takes both files out again. The id is still asked for, and it must yield an empty
    // list.
    EXPECT_TRUE(store->cairnsFacet().directFileIds(travel).empty());
}

TEST_F(OrganizeRunTest, TheSessionsTextsFollowItsTicksAndNames) {
    OrganizeSession session;
    session.kind = AutoOrganizer::Kind::tags;
    session.fileIds = {a, b};
    session.sourceLabel = "2 selected files";
    EXPECT_EQ(session.subtitle(), "Reading what Orvane already knows about 2 files \u2014 the digest\u2019s summaries, "
                                  "on this computer. Nothing changes until you Apply.");
    EXPECT_FALSE(session.canApply());
    // The two trailing numbers feed the subtitle: 2 gives "2 files had nothing to suggest", and 1
    // brings in the sentence about files not read in time.
    session.receive({{{a, "a.txt", {{"work", true, true}, {"draft", true, true}}, "", ""},
                      {b, "b.txt", {{"work", true, true}}, "", ""}},
                     {}, 2, 1});
    // Ticks are counted per file, not per distinct name: work and draft on a plus work on b make
    // 3, although there are only two tag names.
    EXPECT_EQ(session.applyTitle(session.acceptedTagCount()), "Apply 3 Tags");
    EXPECT_EQ(session.subtitle(), "From 2 selected files. Untick anything you don\u2019t want; nothing changes until "
                                  "you Apply. 2 files had nothing to suggest. The on-device model couldn\u2019t read "
                                  "some of these files in time \u2014 those are left out.");
    EXPECT_EQ(session.footerNote(), "Applying adds tags; it never removes any.");
    // With each tick removed the proposals are still there to show, but nothing can be applied and
    // the title drops its number.
    for (auto& p : session.tags)
        for (auto& t : p.tags) t.accepted = false;
    EXPECT_TRUE(session.hasProposals());
    EXPECT_FALSE(session.canApply());
    EXPECT_EQ(session.applyTitle(session.acceptedCount()), "Apply");
    session.tags[1].tags[0].accepted = true;
    EXPECT_EQ(session.applyTitle(session.acceptedCount()), "Apply 1 Tag");

    OrganizeSession cairns;
    cairns.kind = AutoOrganizer::Kind::cairns;
    // The id 4 belongs to no Cairn made in this test. The texts take the name from sourceLabel,
    // and the footer depends on whether an id is set.
    cairns.sourceCairnId = 4;
    cairns.sourceLabel = "the Cairn \u201cWork\u201d";
    cairns.phase = OrganizeSession::Phase::failed;
    EXPECT_EQ(cairns.subtitle(), "From the Cairn \u201cWork\u201d.");
    // The second proposal is ticked but its name is only white space, so it does not count: A and
    // B make 2.
    cairns.receive({{}, {{"A", {a}, {}, "", true}, {" \t ", {b}, {}, "", true}, {"B", {b}, {}, "", true}}, 0, 0});
    EXPECT_EQ(cairns.applyTitle(cairns.acceptedCount()), "Create 2 Cairns");
    EXPECT_EQ(cairns.footerNote(), "New Cairns nest inside the Cairn \u201cWork\u201d; the files move into them.");
    // Without a source Cairn the same proposals are described as copies of membership: top level,
    // and files stay.
    cairns.sourceCairnId.reset();
    EXPECT_EQ(cairns.footerNote(), "New Cairns are created at the top level; files stay where they are.");
    cairns.cairns[2].accepted = false;
    EXPECT_EQ(cairns.applyTitle(cairns.acceptedCount()), "Create 1 Cairn");
}

TEST_F(OrganizeRunTest, AGroupingRunFromACairnMovesOnlyTheAppliedFilesIntoExistingOrNewChildren) {
    const auto work = *store->cairnsFacet().createCairn("Work", std::nullopt);
    // Its name matches the proposal "éTÉ" only if case is folded for accented letters too, not
    // just for ASCII.
    const auto ete = *store->cairnsFacet().createCairn("Été", work);
    const auto c = addFile("/d/c.txt");
    EXPECT_TRUE(store->cairnsFacet().addFiles({a, b, c}, work));
    // Taken after Work and Été exist, so the difference at the end counts just what applying
    // created.
    const auto cairnsBefore = store->cairnsFacet().cairns().size();
    makeModel();
    OrganizeSession session;
    session.kind = AutoOrganizer::Kind::cairns;
    session.sourceCairnId = work;
    session.cairns = {{"éTÉ", {a}, {}, "", true}, {"Leases", {b}, {}, "", true}, {"Kept", {c}, {}, "", false}};
    model->applyOrganizeSession(session);
    endTurn();
    EXPECT_EQ(undo.undoMenuItemTitle(), "Undo Suggested Cairns");
    EXPECT_EQ(store->cairnsFacet().directFileIds(ete), std::vector<std::int64_t>{a});
    // a and b have left Work for its children. c stays because its proposal "Kept" is unticked.
    EXPECT_EQ(store->cairnsFacet().directFileIds(work), std::vector<std::int64_t>{c});
    EXPECT_EQ(store->cairnsFacet().cairns().size(), cairnsBefore + 1);  // Leases; éTÉ went into Été
}
