// The snapshots as records: names, content fields, and what readers pass by.

#include "sync/record_mapping.h"

#include "base/temporary_files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace orvane {
namespace {

namespace fs = std::filesystem;

// Holds one element in every list, so the tests can write out the expected records by hand. The
// file note is filled in too: it must not turn up among the records, which only shows if there is
// one to leave behind.
PortableOrg oneOfEach() {
    PortableOrg org;
    org.cairns = {{"c1", "Work", std::nullopt, 1, std::nullopt, ""}};
    org.tags = {{"t1", "urgent", "#f00"}};
    org.smartFolders = {{"s1", "PDFs", "{}"}};
    org.memberships = {{"c1", "fpA", std::nullopt}};
    org.fileTags = {{"fpA", "t1", std::nullopt}};
    org.favorites = {{"tag", "t1"}};
    org.displayNames = {{"fpA", "Renamed", std::nullopt}};
    org.fileNotes = {{"fpA", "a note", std::nullopt}};
    return org;
}

// Goes out to records and back. Everything but the notes must survive the trip, and an empty
// organisation must give no records at all.
TEST(RecordMapping, EveryElementIsOnePayloadRecordNamedByItsKindAndKeyAndNotesStayBehind) {
    const auto records = RecordMapping::records(oneOfEach());
    std::vector<std::string> names;
    for (const auto& r : records) {
        names.push_back(r.name);
        EXPECT_EQ(r.zone, "Library");
        EXPECT_EQ(r.type, "SyncRecord");
        EXPECT_TRUE(r.payload && !r.asset) << r.name;
    }
    // The comparison is ordered, so it also pins the sequence of kinds. A relation joins its two
    // keys with "|": cairn c1 and file fpA give "membership:c1|fpA", while a file tag puts the
    // fingerprint first.
    EXPECT_EQ(names, (std::vector<std::string>{"cairn:c1", "tag:t1", "smartFolder:s1", "membership:c1|fpA",
                                               "fileTag:fpA|t1", "favorite:tag|t1", "displayName:fpA"}));
    PortableOrg expected = oneOfEach();
    // Notes have no record to come back from, so they are taken out of the expected value. It is
    // then normalized, because the result must equal the normalized form.
    expected.fileNotes.clear();
    expected.normalize();
    EXPECT_EQ(RecordMapping::portableOrg(records), expected);
    EXPECT_EQ(RecordMapping::portableOrg({}), PortableOrg{});
    EXPECT_TRUE(RecordMapping::records(PortableOrg{}).empty());
}

TEST(RecordMapping, KindIsTheTextBeforeTheFirstColon) {
    // Only the name is filled in, since the kind is read from it alone and the payload stays
    // empty.
    const auto kind = [](std::string name) { return RecordMapping::kindOf({"Library", "SyncRecord", name, "", {}}); };
    EXPECT_EQ(kind("membership:a|b"), "membership");
    // The second colon belongs to the key: cutting at the last one would give "favorite:tag|x".
    EXPECT_EQ(kind("favorite:tag|x:y"), "favorite");
    EXPECT_EQ(kind("nocolon"), "nocolon");
}

// A record that can't be read costs only itself. Eight go in, and the two readable cairns come out
// in the order given.
TEST(RecordMapping, ReadersPassByDamagedForeignAndMismatchedRecords) {
    PrivateFolder folder("orvane-mapping-test-");
    const fs::path valid = fs::path(folder.path()) / "valid.json";
    // This is a complete cairn, and two records point at it. "cairn:asset" has no payload and is
    // read from here; "cairn:bad" has a broken payload and must not fall back to it.
    std::ofstream(valid) << R"({"guid":"c9","name":"From asset","position":1,"notes":""})";
    // Cairns come first among the records, so element 0 is "cairn:c1". Its good payload is used
    // again under "device:" and "widget:" names, which leaves the kind as the only reason to pass
    // those two by.
    const auto cairns = RecordMapping::records(oneOfEach());
    std::vector<CloudRecord> records = {
        cairns[0],
        {"Library", "SyncRecord", "cairn:bad", "{not json", valid},           // payload wins, and fails
        {"Library", "SyncRecord", "cairn:empty", "", std::nullopt},          // empty payload
        {"Library", "SyncRecord", "cairn:typed", R"({"guid":1})", std::nullopt},
        {"Library", "SyncRecord", "device:c1", cairns[0].payload, std::nullopt},  // not an organisation kind
        {"Library", "SyncRecord", "widget:c1", cairns[0].payload, std::nullopt},
        {"Library", "SyncRecord", "cairn:asset", std::nullopt, valid},       // asset alone is read
        {"Library", "SyncRecord", "cairn:deep",                              // nested past the reader's cap
         R"({"guid":"c8","name":"Deep","position":1,"notes":"","x":)" + std::string(100, '[') +
             std::string(100, ']') + "}",
         std::nullopt},
    };
    const auto org = RecordMapping::portableOrg(records);
    ASSERT_EQ(org.cairns.size(), 2u);
    EXPECT_EQ(org.cairns[0].guid, "c1");
    EXPECT_EQ(org.cairns[1].name, "From asset");
}

TEST(RecordMapping, IndexFilesTravelAsAssetsAndAFolderThatCannotBeMadeFailsTheWhole) {
    PrivateFolder folder("orvane-mapping-test-");
    // Files and chunks are listed out of order on purpose, fpB before fpA and chunk 1 before chunk
    // 0, so that the reader's sorting shows below.
    std::vector<PortableIndex::FileIndex> files = {
        {"fpB", {{1, "two", "AAAA"}, {0, "one", ""}}, std::nullopt},
        {"fpA", {}, "AAAAAA=="},
    };
    std::string error;
    // The "assets" folder does not exist yet; the call has to make it before it can write a file
    // for each record.
    const auto records = RecordMapping::recordsFromIndex(files, fs::path(folder.path()) / "assets", error);
    ASSERT_TRUE(records) << error;
    ASSERT_EQ(records->size(), 2u);
    EXPECT_EQ((*records)[0].name, "index:fpB");
    EXPECT_TRUE((*records)[0].asset && !(*records)[0].payload);
    EXPECT_NE((*records)[0].asset->filename().string().find(".json"), std::string::npos);
    const auto index = RecordMapping::portableIndex(*records);
    EXPECT_EQ(index.version, 1);
    ASSERT_EQ(index.files.size(), 2u);
    // Reading sorts by fingerprint, so fpB, first among the records, is now at position 1. Its
    // chunks are sorted by number, which puts "one" (0) before "two" (1).
    EXPECT_EQ(index.files[0].fingerprint, "fpA");
    EXPECT_EQ(index.files[1].chunks[0].text, "one");

    // A file where the folder should be.
    const fs::path blocked = fs::path(folder.path()) / "file";
    std::ofstream(blocked) << "x";
    // Cleared so that the text found afterwards can only come from this failing call.
    error.clear();
    EXPECT_FALSE(RecordMapping::recordsFromIndex(files, blocked / "assets", error));
    EXPECT_FALSE(error.empty());
}

TEST(RecordMapping, ADeviceComesBackEqual) {
    // A time ending in .5 is exact in binary, so the whole device can be compared with plain
    // equality after its trip through text.
    const PortableDevice device{"ID", "Robin's Desk", 1700000000.5};
    const auto record = RecordMapping::record("device", device.id, device);
    EXPECT_EQ(record.name, "device:ID");
    EXPECT_EQ(RecordMapping::device(record), device);
}

}  // namespace
}  // namespace orvane
