// Conversation history, document summaries, devices and presence.

#include "store_fixture.h"

#include "store/index_store_chunks.h"
#include "store/index_store_conversations.h"
#include "store/index_store_devices.h"
#include "store/index_store_files.h"
#include "store/index_store_fingerprints.h"
#include "store/index_store_summaries.h"
#include "store/vector_blob.h"

namespace orvane {
namespace {

using HistoryTest = StoreTest;

// Source names are free text, so a comma, a tab or an empty name must not shift or split the list:
// ids 12, 7 and 3 have to come back in that order, each beside its own name.
TEST_F(HistoryTest, TurnsRoundTripWithNamesThatHoldCommas) {
    const auto id = store->conversationsFacet().createConversation("Taxes", std::nullopt, {});
    ASSERT_TRUE(id);
    // In SQL a NULL operand turns the whole concatenation into NULL. The result "|null" therefore
    // proves that an empty scope set is stored as empty text, while an absent label is stored as a
    // real NULL.
    EXPECT_EQ(run("SELECT scope_ids || '|' || typeof(scope_label) FROM conversations"), "|null");
    const TurnRow turn{"Which receipts?", "These two.", {{12, "Receipts, 2024.pdf"}, {7, ""}, {3, "a\tb"}}, 5, 2, 40};
    EXPECT_TRUE(store->conversationsFacet().appendTurn(*id, 0, turn));
    EXPECT_EQ(store->conversationsFacet().loadTurns(*id), std::vector<TurnRow>{turn});

    const auto listed = store->conversationsFacet().listConversations(200);
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].title, "Taxes");
    EXPECT_EQ(listed[0].scopeLabel, std::nullopt);
    EXPECT_TRUE(listed[0].scopeIds.empty());
    EXPECT_EQ(listed[0].turnCount, 1);
}

TEST_F(HistoryTest, MalformedListsReadAsWhatParses) {
    const auto id = *store->conversationsFacet().createConversation("x", "Cairn", {4, 9});
    // Raw SQL plants list text of a kind appendTurn has no reason to write. The empty piece, the x
    // and the number too large for 64 bits are dropped, which leaves 5 and 6. With a single stored
    // name, 5 gets "only one" and 6 gets an empty name, so a damaged row still yields a usable
    // turn.
    run("INSERT INTO conversation_turns(conversation_id, seq, question, source_ids, source_names, created_at) "
        "VALUES(" + std::to_string(id) + ", 0, 'q', '5,,x,6,99999999999999999999', 'only one', 1)");
    const auto turns = store->conversationsFacet().loadTurns(id);
    ASSERT_EQ(turns.size(), 1u);
    EXPECT_EQ(turns[0].sources, (std::vector<TurnRow::Source>{{5, "only one"}, {6, ""}}));
    EXPECT_EQ(store->conversationsFacet().listConversations(10)[0].scopeIds, (std::set<std::int64_t>{4, 9}));
}

TEST_F(HistoryTest, ListOrderUpdatesAndDeletion) {
    // Stays without turns, and listings leave such a conversation out: titles(10) below returns
    // four titles although five conversations exist.
    const auto empty = *store->conversationsFacet().createConversation("never answered", std::nullopt, {});
    std::vector<std::int64_t> ids;
    for (int i = 0; i < 4; ++i) {
        ids.push_back(*store->conversationsFacet().createConversation("c" + std::to_string(i), std::nullopt, {}));
        EXPECT_TRUE(store->conversationsFacet().appendTurn(ids.back(), 0, {"q", "a", {}, 0, 0, 0}));
        // Plants times 100 to 103, because conversations made within the same moment could
        // otherwise tie and leave the order to chance.
        run("UPDATE conversations SET updated_at = " + std::to_string(100 + i) + " WHERE id = " + std::to_string(ids.back()));
    }
    auto titles = [&](int limit) {
        std::vector<std::string> out;
        for (const auto& row : store->conversationsFacet().listConversations(limit)) out.push_back(row.title);
        return out;
    };
    // Newest first, and the limit cuts from the old end, so c0 with time 100 drops out.
    EXPECT_EQ(titles(3), (std::vector<std::string>{"c3", "c2", "c1"}));

    // Renaming and re-scoping leave the order; a new turn moves it to the top.
    EXPECT_TRUE(store->conversationsFacet().updateConversation(ids[1], "renamed", std::optional<std::string>("Scope"), std::set<std::int64_t>{8}));
    EXPECT_EQ(titles(10), (std::vector<std::string>{"c3", "c2", "renamed", "c0"}));
    auto row = store->conversationsFacet().listConversations(10)[2];
    EXPECT_EQ(row.scopeLabel, "Scope");
    EXPECT_EQ(row.scopeIds, std::set<std::int64_t>{8});
    // The two kinds of absence differ here: nullopt for the title leaves it as "renamed", while
    // the empty std::optional<std::string> in the label's place clears the label.
    EXPECT_TRUE(store->conversationsFacet().updateConversation(ids[1], std::nullopt, std::optional<std::string>(), std::nullopt));
    EXPECT_EQ(store->conversationsFacet().listConversations(10)[2].scopeLabel, std::nullopt);
    EXPECT_EQ(store->conversationsFacet().listConversations(10)[2].title, "renamed");

    // The turn's own time is far above the planted 100 to 103, so c0 goes from last place to
    // first. The sequence number 1 follows the turn stored at 0 above.
    EXPECT_TRUE(store->conversationsFacet().appendTurn(ids[0], 1, {"q2", "a2", {}, 0, 0, 0}));
    EXPECT_EQ(titles(1), std::vector<std::string>{"c0"});
    EXPECT_EQ(store->conversationsFacet().listConversations(1)[0].turnCount, 2);

    // Deleting has to take the turns along. The count afterwards is 1 because the unanswered
    // conversation, though unlisted, still has its row.
    EXPECT_TRUE(store->conversationsFacet().deleteConversation(ids[0]));
    EXPECT_TRUE(store->conversationsFacet().loadTurns(ids[0]).empty());
    EXPECT_EQ(run("SELECT COUNT(*) FROM conversations WHERE id IN (" + std::to_string(ids[0]) + "," + std::to_string(empty) + ")"), "1");
}

class SummaryTest : public StoreTest {
protected:
    // Stores a file in folder 0 without chunks and returns its row id. The content matters to the
    // callers: a file with empty text gets no summary job and no excerpt.
    std::int64_t textFile(const std::string& path, const std::string& content = "some words") {
        return store->filesFacet().replaceFile(0, path, std::filesystem::path(path).filename().string(), 1, 1, 1, "Text", content, {})->fileId;
    }
    // Keeps the order in which the store hands out jobs, since the tests compare it. The limit of
    // 50 is well above the number of files here, and the 4 cuts each job's text, so "some words"
    // arrives as "some".
    std::vector<std::int64_t> jobIds(bool upgrade, const std::set<std::int64_t>& excluding = {}) {
        std::vector<std::int64_t> ids;
        for (const auto& job : store->summariesFacet().filesNeedingSummary(50, 4, upgrade, excluding)) ids.push_back(job.fileId);
        return ids;
    }
    // Both numbers are exact in binary floating point, so a vector read back from its blob can be
    // compared with ==.
    const std::vector<float> vec{0.5f, 1.0f};
};

// Gives each file one state and checks which states lead to a job. Four files count as candidates:
// fresh, extractive, edited and current. The empty, hidden and missing ones, and the one in a
// removed folder, must appear neither in the jobs nor in the total.
TEST_F(SummaryTest, WhichFilesNeedASummary) {
    const auto fresh = textFile("/s/fresh");
    const auto extractive = textFile("/s/extractive");
    const auto edited = textFile("/s/edited");
    const auto current = textFile("/s/current");
    // The id is not kept because no expectation below may contain it; a job for this file would
    // show up as an extra entry in the lists.
    textFile("/s/empty", "");
    const auto hidden = textFile("/s/hidden");
    store->filesFacet().setFileHidden(hidden, true);
    const auto missing = textFile("/s/missing");
    store->filesFacet().setFileMissing(missing, true);
    // The folder row is written already removed, so the file stored next is itself neither hidden
    // nor missing and can be left out only on account of its folder.
    run("INSERT INTO folders(id, path, added_at, removed) VALUES(4, '/gone', 1, 1)");
    store->filesFacet().replaceFile(4, "/gone/f", "f", 1, 1, 1, "Text", "words", {});

    // The file now carries "2-new" while its summary is saved below under "2-old". This mismatch
    // is what makes the summary outdated, whatever method produced it.
    EXPECT_TRUE(store->fingerprintsFacet().setFileFingerprint(edited, "2-new"));
    // Saved with an empty fingerprint for a file that has none, which counts as a match. The
    // summary is thus current, and only a request for upgrades picks it up.
    EXPECT_TRUE(store->summariesFacet().saveSummary(extractive, "short", vec, "", "extractive"));
    EXPECT_TRUE(store->summariesFacet().saveSummary(edited, "old", vec, "2-old", "extractive"));
    EXPECT_TRUE(store->summariesFacet().saveSummary(current, "good", vec, "", "apple"));  // no fingerprint on either side: current

    EXPECT_EQ(jobIds(false), (std::vector<std::int64_t>{fresh, edited}));
    // Upgrades come after the files that lack a current summary: extractive is last although its
    // row is older than that of edited.
    EXPECT_EQ(jobIds(true), (std::vector<std::int64_t>{fresh, edited, extractive}));
    // The exclusion set holds back upgrades alone. Extractive drops out, while edited stays
    // because its summary no longer fits its content.
    EXPECT_EQ(jobIds(true, {extractive, edited}), (std::vector<std::int64_t>{fresh, edited}))
        << "an edited file is chosen even when its upgrade was given up";
    const auto jobs = store->summariesFacet().filesNeedingSummary(50, 4, true, {});
    EXPECT_EQ(jobs.back(), (SummaryJob{extractive, "extractive", "some", "", true}));
    EXPECT_EQ(jobs[1].fingerprint, "2-new");
    // The outdated summary is also extractive, yet the job is no upgrade: the fingerprint mismatch
    // decides first.
    EXPECT_FALSE(jobs[1].isUpgrade);

    EXPECT_EQ(store->summariesFacet().summaryProgress().total, 4);
    // Built are extractive and current. The summary of edited exists but belongs to older content,
    // so it does not count.
    EXPECT_EQ(store->summariesFacet().summaryProgress().built, 2);
}

// Follows three files through the loss of their vectors. A skipped file counts as done without
// having a vector, so clearing vectors must not bring it back as work, whereas the two real
// summaries have to be given new vectors.
TEST_F(SummaryTest, SkippedVectorsAndLoading) {
    const auto a = textFile("/s/a");
    const auto b = textFile("/s/b");
    const auto skipped = textFile("/s/skipped");
    EXPECT_TRUE(store->summariesFacet().saveSummary(a, "sum a", vec, "", "apple"));
    EXPECT_TRUE(store->summariesFacet().saveSummary(b, "sum b", vec, "", "apple"));
    EXPECT_TRUE(store->summariesFacet().markSummarySkipped(skipped, ""));
    EXPECT_EQ(jobIds(false), std::vector<std::int64_t>{});
    // A skipped file is present with empty text, while the unknown id 999 has no entry at all, so
    // callers can tell the two apart.
    EXPECT_EQ(store->summariesFacet().summaries({a, skipped, 999}), (std::map<std::int64_t, std::string>{{a, "sum a"}, {skipped, ""}}));
    EXPECT_EQ(store->summariesFacet().summaryProgress().built, 3);

    EXPECT_TRUE(store->summariesFacet().clearSummaryVectors());
    EXPECT_EQ(store->summariesFacet().summaryProgress().built, 1) << "only the skipped file stays built";
    // Two rows, not three: the skipped file has no vector either, but there is no text to make one
    // from.
    const auto needing = store->summariesFacet().summariesNeedingVector(10);
    ASSERT_EQ(needing.size(), 2u);
    // Saves the row's own summary and fingerprint back unchanged with a new vector. A different
    // fingerprint here would make the summary outdated, and the built count would not rise from 1
    // to 2.
    EXPECT_TRUE(store->summariesFacet().saveSummary(needing[0].fileId, needing[0].summary, vec, needing[0].fingerprint, "revector"));
    EXPECT_EQ(store->summariesFacet().summaryProgress().built, 2);

    std::vector<std::int64_t> loaded;
    // Rows without a vector are not passed to the callback. Just one summary has its vector back,
    // so it alone is loaded, although nullopt sets no limit on the files.
    store->summariesFacet().loadSummaries(std::nullopt, [&](const SummaryRow& row) {
        loaded.push_back(row.fileId);
        EXPECT_EQ(floatsFromBlob(row.vector), vec);
        EXPECT_EQ(row.summary, row.fileId == a ? "sum a" : "sum b");
    });
    EXPECT_EQ(loaded, std::vector<std::int64_t>{needing[0].fileId});
    loaded.clear();
    // An empty set means no files, unlike nullopt, which means no restriction. Mixing them up
    // would turn a search in an empty scope into a search of everything.
    store->summariesFacet().loadSummaries(std::set<std::int64_t>{}, [&](const SummaryRow& row) { loaded.push_back(row.fileId); });
    EXPECT_TRUE(loaded.empty());

    // The braces evaluate from left to right, so the long file is created last and has the highest
    // id, which makes it the last map entry. The blank file gets no entry, leaving two, and the
    // 500 characters are cut to 320.
    const auto excerpts = store->summariesFacet().contentExcerpts({a, textFile("/s/blank", ""), textFile("/s/long", std::string(500, 'w'))}, 320);
    EXPECT_EQ(excerpts.size(), 2u);
    EXPECT_EQ(excerpts.rbegin()->second.size(), 320u);
}

TEST_F(SummaryTest, DeletingAFileDeletesItsSummaryAndImageFeature) {
    const auto a = textFile("/s/a");
    EXPECT_TRUE(store->summariesFacet().saveSummary(a, "sum", vec, "", "apple"));
    EXPECT_TRUE(store->chunksFacet().setImageFeature(a, vec));
    const auto b = textFile("/s/b");
    // The summary and the image feature belong to the row that gives way, and b has neither, so
    // both tables must end up empty. A leftover row would describe a file that no longer exists.
    store->filesFacet().moveFile(b, 0, "/s/a", "a");  // replaces the row at the destination
    EXPECT_EQ(run("SELECT COUNT(*) FROM file_summaries"), "0");
    EXPECT_EQ(run("SELECT COUNT(*) FROM image_features"), "0");
}

using DeviceTest = StoreTest;

// Registering or upserting the same id again updates its row. The second name and the later time
// win, but an empty last argument keeps the stored word: B still shows "macstudio" after the
// upsert at time 6.
TEST_F(DeviceTest, RegistrationAndRemoteDevices) {
    EXPECT_TRUE(store->devicesFacet().registerSelfDevice("SELF", "First name", "macbook", 10));
    EXPECT_TRUE(store->devicesFacet().registerSelfDevice("SELF", "Laptop", "macbook", 20));
    EXPECT_TRUE(store->devicesFacet().upsertRemoteDevice("B", "Studio", 5, "macstudio"));
    EXPECT_TRUE(store->devicesFacet().upsertRemoteDevice("B", "Studio", 6, ""));
    EXPECT_TRUE(store->devicesFacet().upsertRemoteDevice("A", "Mini", 7, "macmini"));
    EXPECT_TRUE(store->devicesFacet().upsertRemoteDevice("SELF", "Laptop", 30, ""));  // never clears is_self
    // Raw SQL adds a second row marked as self, as a copied database might hold, and leaves out
    // the remaining column, which is then read as an empty string.
    run("INSERT INTO devices(id, name, is_self, last_seen) VALUES('OLD', 'Copied', 1, 1)");
    // Rows marked as self come first, whatever their times: OLD with time 1 stands before A with
    // time 7.
    const std::vector<DeviceRow> expected = {
        {"OLD", "Copied", true, 1, ""},
        {"SELF", "Laptop", true, 30, "macbook"},
        {"A", "Mini", false, 7, "macmini"},
        {"B", "Studio", false, 6, "macstudio"},
    };
    EXPECT_EQ(store->devicesFacet().devices(), expected);
}

// Presence rows are kept per fingerprint, not per file. The files a and twin share "1-aa" and must
// give one row; lost is missing and the last file has no fingerprint, so neither of them gives
// any.
TEST_F(DeviceTest, PresenceWaitsForRegistrationAndFollowsFingerprints) {
    const auto a = addFile("/p/a");
    const auto twin = addFile("/p/twin");
    const auto lost = addFile("/p/lost");
    addFile("/p/unhashed");
    EXPECT_TRUE(store->fingerprintsFacet().setFileFingerprint(a, "1-aa"));
    EXPECT_TRUE(store->fingerprintsFacet().setFileFingerprint(twin, "1-aa"));
    EXPECT_TRUE(store->fingerprintsFacet().setFileFingerprint(lost, "1-ll"));
    store->filesFacet().setFileMissing(lost, true);
    EXPECT_TRUE(store->filesFacet().setFileVolume(a, "VOL", "Disk", true));

    // A presence row belongs to a device, so without a registered self device both calls must
    // answer refused and leave the table empty.
    EXPECT_EQ(store->devicesFacet().recordSelfPresence("1-aa", "VOL", "Disk", true, 5).code(), StoreStatus::Code::refused);
    EXPECT_EQ(store->devicesFacet().syncSelfPresence(5).code(), StoreStatus::Code::refused);
    EXPECT_EQ(run("SELECT COUNT(*) FROM file_presence"), "0");

    EXPECT_TRUE(store->devicesFacet().registerSelfDevice("ME", "Here", "desktopcomputer", 1));
    EXPECT_TRUE(store->devicesFacet().recordSelfPresence("1-zz", std::nullopt, std::nullopt, false, 5));
    // The same fingerprint again replaces the volume and the time of the first record instead of
    // adding a row.
    EXPECT_TRUE(store->devicesFacet().recordSelfPresence("1-zz", "V2", "Stick", true, 6));
    // Reads as V2, Stick, 1 for removable and 6.0 for the time. Any column left NULL would turn
    // the whole text NULL, so the check also shows that the volume was filled in.
    EXPECT_EQ(run("SELECT volume_uuid || volume_name || volume_removable || updated_at FROM file_presence"), "V2Stick16.0");
    // Adds "1-aa" at time 9 with the volume of a. It leaves "1-zz" in place, although no file here
    // has that fingerprint.
    EXPECT_TRUE(store->devicesFacet().syncSelfPresence(9));
    EXPECT_TRUE(store->devicesFacet().syncSelfPresence(12));  // keeps existing rows as they are
    // Neither row shows 12, the time of the second sync: "1-aa" keeps 9 and the directly recorded
    // "1-zz" keeps 6.
    EXPECT_EQ(run("SELECT group_concat(fingerprint || '@' || COALESCE(volume_uuid, '-') || '@' || updated_at) FROM "
                  "(SELECT * FROM file_presence ORDER BY fingerprint)"),
              "1-aa@VOL@9.0,1-zz@V2@6.0");
}

}  // namespace
}  // namespace orvane
