/*
 * Checks the files computers leave for one another in the shared folder: the exact bytes written,
 * and what a reader accepts back. Reading works on two levels, where a document with a broken
 * outer form is refused whole, while a single bad entry is dropped and the rest kept. The same
 * care applies to folder names and to an organisation that comes from another computer. Tests that
 * touch the disk each use a temporary folder of their own, so they share only the two constants
 * below.
 */
#include "sync/sync_files.h"

#include "base/atomic_file.h"
#include "base/temporary_files.h"
#include "store/fingerprint.h"
#include "sync/folder_sync.h"
#include "sync/sync_status_model.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace orvane {
namespace {

using namespace sync_files;
namespace fs = std::filesystem;

// A well-formed identifier of 32 lower-case hex digits. The readers drop entries whose identifiers
// lack their form, so tests that expect an entry to stay need this one and a real fingerprint.
const std::string kGuid = "0123456789abcdef0123456789abcdef";
const std::string kFingerprint = *Fingerprint::ofBytes("hello");

// Other computers read these bytes, so a change here is a change of format. Members are in
// alphabetical order, and a whole number held as a double keeps its fraction: 200 is written as
// 200.0.
TEST(SyncFiles, GoldenBytesOfTheFilesThisEngineWrites) {
    EXPECT_EQ((SyncMeta{1, 1700000000.5, "macbook"}.toJSON()),
              R"({"deviceIcon":"macbook","orgPublishedAt":1700000000.5,"version":1})");
    TombstoneFile file;
    file.items[tombstoneKey(kCairn, kGuid)] = 100.25;
    EXPECT_EQ(file.toJSON(), "{\"items\":{\"cairn\\u0001" + kGuid + "\":100.25},\"version\":1}");
    // The "revived" member is written only once it holds something; the text above, made before
    // this line, lacks it.
    file.revived[tombstoneKey(kCairn, kGuid)] = 200;
    EXPECT_EQ(file.toJSON(), "{\"items\":{\"cairn\\u0001" + kGuid + "\":100.25},\"revived\":{\"cairn\\u0001" + kGuid +
                                 "\":200.0},\"version\":1}");
    EXPECT_EQ(TombstoneFile::fromJSON(file.toJSON()), file);
    // Two separators keep the levels apart: \x01 after the kind and \x02 between the halves of a
    // relation. The "F" is a literal of its own because a hex escape takes in every hex digit that
    // follows, so "\x02F" would be one character.
    EXPECT_EQ(tombstoneKey(kMembership, relationKey("G", "F")), std::string("mem\x01G\x02") + "F");
    EXPECT_EQ(tombstoneKey(kFavorite, relationKey("cairn", "G")), std::string("fav\x01" "cairn\x02G"));
}

// A hostile list of deletions is refused, with the reason, by the capped reader
// every outside document goes through: nested too deep, or larger than allowed.
TEST(SyncFiles, AHostileListOfDeletionsIsRefusedWithItsReason) {
    std::string error;
    // The required members are present and valid, so the 40 nested arrays are the only ground for
    // refusal.
    const std::string deep = R"({"version":1,"items":{},"x":)" + std::string(40, '[') + std::string(40, ']') + "}";
    EXPECT_FALSE(TombstoneFile::fromJSON(deep, &error));
    EXPECT_EQ(error, "the document nests deeper than 16");
    const std::string large =
        R"({"version":1,"items":{},"x":")" + std::string(TombstoneFile::kMaxJSONBytes, 'a') + "\"}";
    EXPECT_FALSE(TombstoneFile::fromJSON(large, &error));
    EXPECT_EQ(error, "the document is larger than " + std::to_string(TombstoneFile::kMaxJSONBytes) + " bytes");
    // The same string is passed each time, and a new failure replaces the reason left by the one
    // before.
    EXPECT_FALSE(TombstoneFile::fromJSON(R"({"version":1})", &error));
    EXPECT_EQ(error, "not a list of deletions");
}

TEST(SyncFiles, ReadersTakeOnlyWhatHasItsForm) {
    struct Case {
        std::string json;
        bool readable;
        std::size_t items;
    };
    // The separator is written as a JSON escape, because a raw control character is not allowed
    // inside a JSON string.
    const std::string good = "\"cairn\\u0001" + kGuid + "\"";
    // A false second field means the whole document is refused. True with 0 items means it was
    // read but nothing in it was kept: in the long case a path as identifier, a key without
    // separator, a negative time and a time given as text all go. An unknown member such as "x"
    // does no harm while its nesting stays under the cap.
    const Case cases[] = {
        {"{\"version\":1,\"items\":{" + good + ":5}}", true, 1},
        {"{\"version\":1,\"items\":{}}", true, 0},
        {"{\"items\":{}}", false, 0},                      // version required
        {"{\"version\":1}", false, 0},                     // items required
        {"{\"version\":1.5,\"items\":{}}", false, 0},      // not an integer
        {"{\"version\":1,\"items\":[]}", false, 0},        // wrong type
        {"[1,2]", false, 0},
        {"{\"version\":1,\"items\":{" + good + ":5", false, 0},  // cut short
        // Keys without their form, and times that are no deletion time, are dropped.
        {"{\"version\":1,\"items\":{\"cairn\\u0001../../etc\":5,\"nope\":5,\"tag\\u0001" + kGuid + "\":-1," + good +
             ":\"5\"}}",
         true, 0},
        {"{\"version\":1,\"items\":{\"mem\\u0001" + kGuid + "\\u0002" + kFingerprint + "\":5},\"x\":[[[[]]]]}", true, 1},
    };
    for (const auto& c : cases) {
        const auto read = TombstoneFile::fromJSON(c.json);
        EXPECT_EQ(read.has_value(), c.readable) << c.json;
        if (read) {
            EXPECT_EQ(read->items.size(), c.items) << c.json;
        }
    }
    EXPECT_FALSE(TombstoneFile::fromJSON(std::string(TombstoneFile::kMaxJSONBytes + 1, ' ')));
    // The icon is required but may be empty, as the next line shows. A version above the 1 written
    // here is still read and kept as it is.
    EXPECT_FALSE(SyncMeta::fromJSON(R"({"version":1,"orgPublishedAt":5})"));
    EXPECT_EQ(SyncMeta::fromJSON(R"({"version":7,"orgPublishedAt":5,"deviceIcon":""})"), (SyncMeta{7, 5, ""}));
}

TEST(SyncFiles, TombstonesAreBoundedKeepingTheNewestAndRevivalsLiftThem) {
    TombstoneFile file;
    // Ten more than the limit, with times rising from 1, so the lowest numbers are the oldest
    // deletions.
    for (std::size_t i = 0; i < TombstoneFile::kMaxItems + 10; ++i) {
        // Room for 32 digits and the closing null. Zero padding gives each number the form of an
        // identifier.
        char guid[33];
        std::snprintf(guid, sizeof guid, "%032zx", i);
        file.items[tombstoneKey(kTag, guid)] = static_cast<double>(i + 1);
    }
    file.bound();
    EXPECT_EQ(file.items.size(), TombstoneFile::kMaxItems);
    // Number 0 has time 1, the oldest of all, so it must be among the ten dropped.
    EXPECT_FALSE(file.items.contains(tombstoneKey(kTag, std::string(32, '0'))));

    TombstoneFile small;
    small.items = {{"a", 100}, {"b", 100}};
    // A revival counts only if it is later than the deletion. "a" was deleted at 100 and revived
    // at 150, so it is lifted; "b" was revived at 50, before its deletion at 100, which stays in
    // force.
    small.revived = {{"a", 150}, {"b", 50}};
    EXPECT_EQ(small.inForce(), (std::map<std::string, double>{{"b", 100}}));
}

TEST(SyncFiles, ListingTakesOnlyOtherMachinesFolders) {
    PrivateFolder root("orvane-sync-list-");
    const fs::path r = root.path();
    const std::string self = "11111111-2222-3333-4444-555555555555";
    const std::string other = "AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE";
    // Only the second name may be listed. The others are this computer itself, a name that is no
    // UUID, a hidden folder, and a UUID in lower case.
    for (const auto& name : {self, other, std::string("not-a-uuid"), std::string(".AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEF"),
                             std::string("aaaaaaaa-bbbb-cccc-dddd-eeeeeeeeeeee")}) {
        fs::create_directory(r / name);
    }
    // This name and the next have the right form, so only the type of the entry can rule them out.
    // The link leads to a real directory, and a check that follows links would take it for one.
    std::ofstream(r / "BBBBBBBB-BBBB-CCCC-DDDD-EEEEEEEEEEEE");  // a file, not a folder
    fs::create_directory_symlink("/etc", r / "CCCCCCCC-BBBB-CCCC-DDDD-EEEEEEEEEEEE");
    EXPECT_EQ(deviceFolders(r, self), std::vector<std::string>{other});
    // A shared folder that isn't there gives an empty list, not an exception.
    EXPECT_TRUE(deviceFolders(r / "missing", self).empty());
}

TEST(SyncFiles, NewestTimeWatchesOnlyTheFourContentFiles) {
    PrivateFolder folder("orvane-sync-mtime-");
    const fs::path f = folder.path();
    EXPECT_EQ(newestMTime(f), 0);
    ASSERT_TRUE(writeFileAtomically((f / kMetaName).string(), "{}"));
    ASSERT_TRUE(writeFileAtomically((f / kDeviceName).string(), "{}"));
    // The meta and device files exist by now, yet the time stays 0, the value for a folder with no
    // content file.
    EXPECT_EQ(newestMTime(f), 0);
    ASSERT_TRUE(writeFileAtomically((f / kTombstonesName).string(), "{}"));
    // Set an hour back, so the result must be the file's own time and can't pass by being close to
    // the present.
    const auto t = fs::file_time_type::clock::now() - std::chrono::hours(1);
    fs::last_write_time(f / kTombstonesName, t);
    EXPECT_EQ(newestMTime(f), fileStamp(f / kTombstonesName)->mtime);
    EXPECT_GT(newestMTime(f), 0);
}

TEST(SyncFiles, ReadmeIsWrittenOnceAndSaysTheIndexHoldsText) {
    PrivateFolder folder("orvane-sync-readme-");
    writeReadmeIfNeeded(folder.path());
    std::string text;
    ASSERT_TRUE(readWholeFile((fs::path(folder.path()) / kReadmeName).string(), text, 1 << 16));
    EXPECT_EQ(text, kReadmeText);
    EXPECT_NE(text.find("the index holds the text read from them"), std::string::npos);
    // Stands for a readme the person has edited: the second call must leave it alone.
    ASSERT_TRUE(writeFileAtomically((fs::path(folder.path()) / kReadmeName).string(), "mine"));
    writeReadmeIfNeeded(folder.path());
    ASSERT_TRUE(readWholeFile((fs::path(folder.path()) / kReadmeName).string(), text, 1 << 16));
    EXPECT_EQ(text, "mine");
}

TEST(SyncFiles, AnotherMachinesOrganisationKeepsOnlyWellFormedIdentifiers) {
    PortableOrg org;
    // The first cairn names a malformed parent and the third names itself. Both stay and lose only
    // the parent; the second has a bad identifier of its own and is removed.
    org.cairns = {{kGuid, "ok", "not-a-guid", 1, std::nullopt, ""}, {"../../x", "bad", std::nullopt, 1, std::nullopt, ""},
                  {std::string(32, 'f'), "self parent", std::string(32, 'f'), 1, std::nullopt, ""}};
    org.memberships = {{kGuid, kFingerprint, "a.txt"}, {kGuid, "fp-A", std::nullopt}};
    org.favorites = {{"cairn", kGuid}, {"cairn", "x"}, {"file", kFingerprint}, {"folder", "/home/x"}};
    org.fileNotes = {{kFingerprint, "secret", std::nullopt}};
    // Counts whole elements removed for their identifiers: one cairn, one membership ("fp-A") and
    // one favorite ("cairn", "x"). Cleared parents, the cleared file name and the dropped note are
    // not in the figure.
    EXPECT_EQ(sanitizeRemoteOrg(org), 3u);
    ASSERT_EQ(org.cairns.size(), 2u);
    EXPECT_FALSE(org.cairns[0].parentGuid);
    EXPECT_FALSE(org.cairns[1].parentGuid);
    ASSERT_EQ(org.memberships.size(), 1u);
    EXPECT_FALSE(org.memberships[0].fileName);
    // The folder favorite is kept although its key is a path, since the identifier rule does not
    // apply to that kind.
    EXPECT_EQ(org.favorites.size(), 3u);
    EXPECT_TRUE(org.fileNotes.empty());
}

// Two phases are equal only if both the case and what it carries agree, so a new message or
// account number counts as a change. A new model is off, with an empty status line.
TEST(SyncStatusModel, PhasesCompareByCaseAndPayload) {
    using Phase = SyncStatusModel::Phase;
    EXPECT_EQ(Phase::failed("a"), Phase::failed("a"));
    EXPECT_NE(Phase::failed("a"), Phase::failed("b"));
    EXPECT_NE(Phase::accountUnavailable(1), Phase::accountUnavailable(3));
    EXPECT_NE(Phase::off(), Phase::syncing());
    SyncStatusModel model;
    EXPECT_EQ(model.phase.get(), Phase::off());
    EXPECT_FALSE(model.lastSync.get());
    EXPECT_EQ(model.deviceCount.get(), 0);
    EXPECT_EQ(model.statusLine(0), "");
    model.phase = Phase::upToDate();
    model.deviceCount = 2;
    EXPECT_NE(model.statusLine(0).find("2 devices"), std::string::npos);
}

}  // namespace
}  // namespace orvane
