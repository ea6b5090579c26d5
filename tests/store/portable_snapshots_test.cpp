/*
 * Checks the JSON form of the portable snapshots: which documents the parsers accept, what order
 * and bytes normalize and toJSON give, how vectors travel as base64, and where reading stops on
 * oversized input. The acceptance cases edit one empty organisation text through orgWith, and
 * readable sends each document to the parser its Format names. Ordering is checked on fixtures
 * built out of order, by normalizing, writing, reading back and comparing both values and bytes.
 * The size checks use a sparse file and streams without an end, which count the bytes they hand
 * out, so a reader that buffers first is noticed.
 */
#include "store/portable_snapshots.h"

#include "store/vector_blob.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <istream>
#include <streambuf>
#include <string>
#include <vector>

namespace orvane {
namespace {

// Some cases edit this text by position, so its start is fixed: replace(1, 12) cuts exactly the
// twelve characters of "version":1, and insert(1, ...) puts a new key right after the brace. A
// space or another first key would break those edits.
constexpr const char* kEmptyOrg =
    R"({"version":1,"cairns":[],"tags":[],"smartFolders":[],"memberships":[],"fileTags":[],"favorites":[],"displayNames":[],"fileNotes":[]})";

// The empty organisation with one array replaced by `arrayText` (or removed when empty).
std::string orgWith(const std::string& key, const std::string& arrayText) {
    std::string doc = kEmptyOrg;
    const std::string needle = "\"" + key + "\":[]";
    // The key must name one of the empty arrays above, since the position is used without a check.
    const auto at = doc.find(needle);
    if (arrayText.empty()) {
        // The comma after the array goes with it, so removing cairns leaves "version":1,"tags":[]
        // with one comma between the keys.
        doc.erase(at, needle.size() + (doc[at + needle.size()] == ',' ? 1 : 0));
        // fileNotes is the last key and has no comma behind it, so the one in front goes instead.
        // Otherwise the document would be refused for a stray comma and not for the missing key.
        if (doc[at - 1] == ',' && doc[at] == '}') doc.erase(at - 1, 1);
    } else {
        doc.replace(at, needle.size(), "\"" + key + "\":" + arrayText);
    }
    return doc;
}

enum class Format { org, index, catalog, device, presence };

// Reduces five result types to a yes or no, so one table can hold documents of every format. The
// parser's message is passed out through error.
bool readable(Format format, const std::string& doc, std::string* error) {
    switch (format) {
    case Format::org: return PortableOrg::fromJSON(doc, error).has_value();
    case Format::index: return PortableIndex::fromJSON(doc, error).has_value();
    case Format::catalog: return PortableCatalog::fromJSON(doc, error).has_value();
    case Format::device: return PortableDevice::fromJSON(doc, error).has_value();
    case Format::presence: return PortablePresence::fromJSON(doc, error).has_value();
    }
    // Reached only by a value that is none of the enumerators.
    return false;
}

// Each row gives a document, its parser and whether it must read. The text in what is printed on
// failure, as the rows have no other name.
TEST(PortableSnapshots, GoldenTableOfReadableAndUnreadableDocuments) {
    struct Case {
        const char* what;
        Format format;
        std::string doc;
        bool readable;
    };
    // Many rows stand in pairs around one rule. A required key that is missing or null is refused,
    // while unknown keys pass at every level. A fraction is refused for a position or ord, while a
    // whole number is fine for lastSeen. 9223372036854775808 is one more than a signed 64-bit
    // integer holds. Text that is no base64 still reads, because parsing treats a vector as plain
    // text and the import judges it. The bracket rows nest under an unknown key, so the depth cap
    // must hold for values that are otherwise ignored.
    const std::vector<Case> cases = {
        {"empty organisation", Format::org, kEmptyOrg, true},
        {"fileNotes missing", Format::org, orgWith("fileNotes", ""), false},
        {"cairns missing", Format::org, orgWith("cairns", ""), false},
        {"fileNotes null", Format::org, orgWith("fileNotes", "null"), false},
        {"version missing", Format::org, std::string(kEmptyOrg).replace(1, 12, ""), false},
        {"cairn complete", Format::org,
         orgWith("cairns", R"([{"guid":"a","name":"W","position":-3,"notes":"","parentGuid":null,"color":"#fff"}])"), true},
        {"position as text", Format::org, orgWith("cairns", R"([{"guid":"a","name":"W","position":"2","notes":""}])"),
         false},
        {"position 2.5", Format::org, orgWith("cairns", R"([{"guid":"a","name":"W","position":2.5,"notes":""}])"), false},
        {"cairn without notes", Format::org, orgWith("cairns", R"([{"guid":"a","name":"W","position":1}])"), false},
        {"membership fileName null, extra keys", Format::org,
         orgWith("memberships", R"([{"cairnGuid":"","fileFingerprint":"x","fileName":null,"extra":{"deep":[1]}}])"),
         true},
        {"element not an object", Format::org, orgWith("tags", "[1]"), false},
        {"extra top-level key", Format::org, std::string(kEmptyOrg).insert(1, R"("future":[{"x":1}],)"), true},
        {"not an object", Format::org, "[]", false},
        {"trailing garbage", Format::org, std::string(kEmptyOrg) + "x", false},
        {"truncated", Format::org, std::string(kEmptyOrg).substr(0, 40), false},
        {"empty index", Format::index, R"({"version":1,"files":[]})", true},
        {"index files missing", Format::index, R"({"version":1})", false},
        {"image only", Format::index, R"({"version":1,"files":[{"fingerprint":"f","chunks":[],"imageVectorBase64":""}]})",
         true},
        {"chunks missing", Format::index, R"({"version":1,"files":[{"fingerprint":"f"}]})", false},
        {"image null, unknown nested key", Format::index,
         R"({"version":1,"x":{"a":[{"b":null}]},"files":[{"fingerprint":"f","chunks":[],"imageVectorBase64":null,"y":[[]]}]})",
         true},
        {"fingerprint null", Format::index, R"({"version":1,"files":[{"fingerprint":null,"chunks":[]}]})", false},
        {"ord 1.5", Format::index,
         R"({"version":1,"files":[{"fingerprint":"f","chunks":[{"ord":1.5,"text":"","vectorBase64":""}]}]})", false},
        {"chunk without text", Format::index,
         R"({"version":1,"files":[{"fingerprint":"f","chunks":[{"ord":1,"vectorBase64":""}]}]})", false},
        {"bad base64 still reads", Format::index,
         R"({"version":1,"files":[{"fingerprint":"f","chunks":[{"ord":1,"text":"","vectorBase64":"!!"}]}]})", true},
        {"index files element a number", Format::index, R"({"version":1,"files":[3]})", false},
        {"index is an array", Format::index, R"([])", false},
        {"catalogue 5 GiB file", Format::catalog,
         R"({"version":1,"files":[{"fingerprint":"f","name":"n","size":5368709120,"kind":""}]})", true},
        {"catalogue size beyond 64 bits", Format::catalog,
         R"({"version":1,"files":[{"fingerprint":"f","name":"n","size":9223372036854775808,"kind":""}]})", false},
        {"catalogue kind missing", Format::catalog, R"({"version":1,"files":[{"fingerprint":"f","name":"n","size":1}]})",
         false},
        {"device whole-number lastSeen, extra key", Format::device, R"({"id":"d","name":"n","lastSeen":17,"x":1})", true},
        {"device lastSeen text", Format::device, R"({"id":"d","name":"n","lastSeen":"17"})", false},
        {"presence without volume", Format::presence,
         R"({"deviceId":"d","fingerprint":"f","volumeRemovable":false,"updatedAt":1.5})", true},
        {"presence removable as 0", Format::presence,
         R"({"deviceId":"d","fingerprint":"f","volumeRemovable":0,"updatedAt":1.5})", false},
        {"nested past the depth cap", Format::org,
         std::string(kEmptyOrg).insert(1, "\"x\":" + std::string(100, '[') + std::string(100, ']') + ","), false},
        {"nested past the depth cap in the index", Format::index,
         R"({"version":1,"files":[],"x":)" + std::string(100, '[') + std::string(100, ']') + "}", false},
    };
    for (const auto& c : cases) {
        // Declared inside the loop, so a message from an earlier row cannot satisfy the check that
        // a refusal explains itself.
        std::string error;
        EXPECT_EQ(readable(c.format, c.doc, &error), c.readable) << c.what << ": " << error;
        if (!c.readable) {
            EXPECT_FALSE(error.empty()) << c.what;
        }
    }
}

TEST(PortableSnapshots, OptionalFieldsReadAsAbsentAndAreLeftOutOnWriting) {
    auto org = PortableOrg::fromJSON(
        orgWith("cairns", R"([{"guid":"a","name":"W","position":1,"notes":"","parentGuid":null}])"));
    ASSERT_TRUE(org);
    EXPECT_FALSE(org->cairns[0].parentGuid);
    EXPECT_EQ(org->toJSON().find("parentGuid"), std::string::npos);

    // Keys are written in alphabetical order, and changedAt is left out while its map is empty.
    EXPECT_EQ(PortableOrg().toJSON(), R"({"cairns":[],"displayNames":[],"favorites":[],"fileNotes":[],"fileTags":[],)"
                                      R"("memberships":[],"smartFolders":[],"tags":[],"version":1})");
    EXPECT_EQ(PortableOrg().summary(),
              "0 cairns, 0 tags, 0 smart folders, 0 memberships, 0 file-tags, 0 favorites, 0 names, 0 notes");
    // Change times travel when there are any; a bad one is passed by, not the document.
    PortableOrg timed;
    // JSON may carry control characters only in escaped form, so this key tests the escaping both
    // ways. The letters g and n are no hex digits and so end the escapes; an a to f there would be
    // read as part of the number.
    timed.changedAt = {{"cairn\x01g\x02name", 12.5}};
    const auto back = PortableOrg::fromJSON(timed.toJSON());
    ASSERT_TRUE(back);
    EXPECT_EQ(back->changedAt, timed.changedAt);
    // Replaces [] by [], which gives the empty organisation unchanged as a string to insert into.
    std::string withTimes = orgWith("cairns", "[]");
    withTimes.insert(1, R"("changedAt":{"a":"x","b":-1,"c":3},)");
    const auto lenient = PortableOrg::fromJSON(withTimes);
    ASSERT_TRUE(lenient);
    // "x" is no number and -1 is negative, so both entries are dropped one by one; c remains and
    // reads as 3.0.
    EXPECT_EQ(lenient->changedAt, (std::map<std::string, double>{{"c", 3}}));

    auto catalog = PortableCatalog::fromJSON(
        R"({"version":1,"files":[{"fingerprint":"f","name":"n","size":5368709120,"kind":""}]})");
    ASSERT_TRUE(catalog);
    // 5 * 2^30 is more than 2^32 = 4294967296, so a size cut to 32 bits anywhere on the way would
    // show here.
    EXPECT_EQ(catalog->files[0].size, 5368709120LL);

    auto device = PortableDevice::fromJSON(R"({"id":"d","name":"n","lastSeen":17,"x":1})");
    ASSERT_TRUE(device);
    EXPECT_EQ(device->lastSeen, 17.0);
    // The unknown key x is not carried along, and lastSeen is written as 17.0 because it was read
    // into a double.
    EXPECT_EQ(*device->toJSON(), R"({"id":"d","lastSeen":17.0,"name":"n"})");
    // JSON has no way to write NaN, so toJSON gives no text at all instead of a document that
    // could not be read back.
    device->lastSeen = std::numeric_limits<double>::quiet_NaN();
    EXPECT_FALSE(device->toJSON());

    auto presence = PortablePresence::fromJSON(
        R"({"deviceId":"d","fingerprint":"f","volumeRemovable":true,"updatedAt":1.5})");
    ASSERT_TRUE(presence);
    EXPECT_FALSE(presence->volumeUUID);
    EXPECT_FALSE(presence->volumeName);
    EXPECT_EQ(PortablePresence::fromJSON(*presence->toJSON()), presence);
    // In alphabetical order a volumeName would stand before volumeRemovable and be found first, so
    // equal positions show that the absent name was not written.
    EXPECT_EQ(presence->toJSON()->find("volume"), presence->toJSON()->find("volumeRemovable"));
}

// All lists but the single smart folder are out of order. Some entries tie on their sort key and
// differ elsewhere (the two c1 Cairns, the c1/fp-1 memberships, the fp-1 notes), which tells a
// stable sort from an unstable one.
PortableOrg unorderedOrg() {
    PortableOrg org;
    org.cairns = {{"c2", "B", std::nullopt, 1, std::nullopt, ""}, {"c1", "A", "c2", 2, "#fff", "n"},
                  {"c1", "A twin", std::nullopt, 3, std::nullopt, ""}};
    org.tags = {{"t2", "b", std::nullopt}, {"t1", "a", "#f00"}};
    // The value is itself JSON with quotes, backslashes and a real line break. Each has to be
    // escaped once more on writing and come back unchanged.
    org.smartFolders = {{"s1", "S", "{\"q\":\"a \\\" \\\\ \n\"}"}};
    org.memberships = {{"c2", "fp-2", "b.txt"}, {"c1", "fp-9", std::nullopt}, {"c1", "fp-1", "x"}, {"c1", "fp-1", "y"}};
    org.fileTags = {{"fp-2", "t1", std::nullopt}, {"fp-1", "t2", std::nullopt}};
    org.favorites = {{"tag", "t1"}, {"cairn", "c2"}, {"folder", "/x"}, {"file", "fp-1"}, {"cairn", "c1"}};
    org.displayNames = {{"fp-1", "apple", std::nullopt}, {"fp-1", "Zebra", std::nullopt}};
    org.fileNotes = {{"fp-1", "second", std::nullopt}, {"fp-0", "z", std::nullopt}, {"fp-1", "first", std::nullopt}};
    return org;
}

TEST(PortableSnapshots, NormalizeGivesTheCanonicalOrderStablyAndIsByteStable) {
    PortableOrg org = unorderedOrg();
    // Kept unsorted, both to show that normalize changes something and as the input for the
    // reversed copy below.
    const PortableOrg before = org;
    org.normalize();
    EXPECT_NE(org, before);

    EXPECT_EQ(org.cairns[0].name, "A");  // equal guids keep their order
    EXPECT_EQ(org.cairns[1].name, "A twin");
    std::vector<std::string> favorites;
    for (const auto& f : org.favorites) favorites.push_back(f.kind + ":" + f.ref);
    // Sorted by kind first and by ref within a kind.
    EXPECT_EQ(favorites, (std::vector<std::string>{"cairn:c1", "cairn:c2", "file:fp-1", "folder:/x", "tag:t1"}));
    EXPECT_EQ(org.displayNames[0].name, "Zebra");  // upper case sorts first
    EXPECT_EQ(org.memberships[0].fileName, "x");   // differ only in fileName: order kept
    EXPECT_EQ(org.memberships[1].fileName, "y");
    // The text of a note is no sort key, so "second" stays ahead of "first" as it was given; fp-0
    // takes index 0.
    EXPECT_EQ(org.fileNotes[1].notes, "second");
    EXPECT_EQ(org.fileNotes[2].notes, "first");

    // Reversed input normalises to the same snapshot; normalising again changes nothing.
    PortableOrg reversed = before;
    // Only lists without ties are reversed. Reversing the Cairns would swap the two c1 rows, and a
    // stable sort would rightly leave them swapped, so the results would differ.
    std::reverse(reversed.tags.begin(), reversed.tags.end());
    std::reverse(reversed.favorites.begin(), reversed.favorites.end());
    reversed.normalize();
    EXPECT_EQ(reversed.tags, org.tags);
    EXPECT_EQ(reversed.favorites, org.favorites);

    const std::string bytes = org.toJSON();
    PortableOrg again = org;
    again.normalize();
    EXPECT_EQ(again, org);
    EXPECT_EQ(again.toJSON(), bytes);

    // A trip through reading, normalizing and writing must give the same bytes, so that passing a
    // snapshot on does not by itself look like a change.
    auto decoded = PortableOrg::fromJSON(bytes);
    ASSERT_TRUE(decoded);
    decoded->normalize();
    EXPECT_EQ(*decoded, org);
    EXPECT_EQ(decoded->toJSON(), bytes);
    EXPECT_EQ(decoded->smartFolders[0].criteria, "{\"q\":\"a \\\" \\\\ \n\"}");
    EXPECT_EQ(PortableOrg::fromJSON(org.toJSON(JSONLayout::indented)), org);
}

// The accented letter is U+00E9 in one name and e followed by the combining accent U+0301 in the
// other. The bytes differ, C3 A9 against 65 CC 81, yet Unicode counts both as the same text.
TEST(PortableSnapshots, TextComparesByCanonicalEquivalence) {
    PortableOrg::Tag composed{"g", "caf\u00e9", std::nullopt};
    PortableOrg::Tag decomposed{"g", "cafe\u0301", std::nullopt};
    EXPECT_EQ(composed, decomposed);
    EXPECT_NE(composed, (PortableOrg::Tag{"g", "cafe", std::nullopt}));
    // An absent third field and an empty one are different values, even when the rest is equal.
    EXPECT_NE(composed, (PortableOrg::Tag{"g", "caf\u00e9", ""}));
}

// JSON text has to be valid Unicode, so toJSON puts U+FFFD where bytes are no UTF-8. The snapshot
// stays readable, but the original bytes cannot be recovered from it.
TEST(PortableSnapshots, InvalidUTF8IsWrittenReplacedInsteadOfThrowing) {
    PortableOrg org;
    // FF and FE occur nowhere in UTF-8, while the lone C3 below opens a two-byte sequence that
    // never ends.
    org.memberships = {{"c", "fp", std::string("bad\xff\xfe name")}};
    org.fileNotes = {{"fp", std::string("\xc3"), std::nullopt}};
    std::string bytes;
    EXPECT_NO_THROW(bytes = org.toJSON());
    auto decoded = PortableOrg::fromJSON(bytes);
    ASSERT_TRUE(decoded);
    EXPECT_NE(decoded->memberships[0].fileName->find("\uFFFD"), std::string::npos);

    PortableIndex index;
    index.files = {{"fp", {{0, "\xff", ""}}, std::nullopt}};
    EXPECT_TRUE(PortableIndex::fromJSON(index.toJSON()));
}

TEST(PortableSnapshots, VectorsTravelAsStrictPaddedBase64) {
    const std::vector<float> three{0.1f, 0.2f, 0.3f};
    const auto blob = vectorBlob(three);
    // 0.1f is 0x3DCCCCCD and is stored lowest byte first: CD CC CC 3D.
    EXPECT_EQ(blob[0], 0xCD);
    EXPECT_EQ(blob[3], 0x3D);
    // Twelve bytes are four whole groups of three, so this gives sixteen characters and no
    // padding.
    EXPECT_EQ(base64Encoded(blob), "zczMPc3MTD6amZk+");
    const std::vector<float> four{1, 2, 3, 4};
    const std::string fourText = base64Encoded(vectorBlob(four));
    // Sixteen bytes are five groups of three and one byte over: six groups of four characters, the
    // last padded with two signs.
    EXPECT_EQ(fourText.size(), 24u);
    EXPECT_EQ(fourText.substr(22), "==");
    EXPECT_EQ(vectorBlobFromBase64(fourText), vectorBlob(four));

    // Lengths 0 to 7 meet each remainder by three more than once, and so each amount of padding.
    for (std::size_t n = 0; n < 8; ++n) {
        Bytes bytes;
        // The cast wraps past 255: i = 2 gives 254 and i = 3 gives 261, kept as 5, so both high
        // and low bytes occur.
        for (std::size_t i = 0; i < n; ++i) bytes.push_back(static_cast<std::uint8_t>(0xF0 + i * 7));
        EXPECT_EQ(base64Decoded(base64Encoded(bytes)), bytes) << n;
    }
    EXPECT_EQ(base64Decoded(""), Bytes{});
    // In turn: a wrong length, padding inside a group, too much padding, a foreign character, a
    // line break, padding in front, and two padded texts joined.
    for (const char* bad : {"abc", "ab=c", "a===", "ab!d", "QUJD\n", "=AAA", "QQ==QQ=="}) {
        EXPECT_FALSE(base64Decoded(bad)) << bad;
    }
    EXPECT_TRUE(base64Decoded("AAAAAAA="));          // five bytes decode...
    EXPECT_FALSE(vectorBlobFromBase64("AAAAAAA="));  // ...but are no whole number of floats
    // No bytes are a whole number of floats, namely none, so empty text is a valid blob and not a
    // failure.
    EXPECT_EQ(vectorBlobFromBase64(""), Bytes{});
}

// Files and chunks are out of order, and two chunks share ord 1 to test that ties keep their
// order. The second file has an empty image text, which is not the same as none: the summary
// counts it as an image vector.
PortableIndex sampleIndex() {
    PortableIndex index;
    index.files = {
        {"9-b", {{2, "two", "AAAAAA=="}, {0, "zero", ""}, {1, "one-a", ""}, {1, "one-b", ""}}, std::nullopt},
        {"10-a", {}, std::string("")},
    };
    return index;
}

TEST(PortableSnapshots, IndexNormalizeSummaryAndStreamingRoundTrip) {
    PortableIndex index = sampleIndex();
    EXPECT_EQ(PortableIndex().summary(), "0 files, 0 chunks, 0 image vectors");
    EXPECT_EQ(index.summary(), "2 files, 4 chunks, 1 image vectors");
    index.normalize();
    EXPECT_EQ(index.files[0].fingerprint, "10-a");  // text order, not numeric
    std::vector<std::string> texts;
    for (const auto& c : index.files[1].chunks) texts.push_back(c.text);
    EXPECT_EQ(texts, (std::vector<std::string>{"zero", "one-a", "one-b", "two"}));

    const std::string bytes = index.toJSON();
    EXPECT_EQ(bytes.substr(0, 41), R"({"files":[{"chunks":[],"fingerprint":"10-)");
    auto decoded = PortableIndex::fromJSON(bytes);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(*decoded, index);
    decoded->normalize();
    EXPECT_EQ(decoded->toJSON(), bytes);

    // The process id keeps test runs that happen side by side out of each other's folder.
    const auto folder = std::filesystem::temp_directory_path() / ("orvane-portable-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    const std::string path = (folder / "index.json").string();
    ASSERT_TRUE(index.writeFile(path));
    EXPECT_EQ(PortableIndex::readFile(path), index);
    std::filesystem::remove_all(folder);

    // The embedder and width travel in front, and an older snapshot without them reads as not saying.
    index.embedder = "nl";
    index.dimension = 512;
    const std::string named = index.toJSON();
    EXPECT_EQ(named.substr(0, 36), R"({"dimension":512,"embedder":"nl","fi)");
    EXPECT_EQ(PortableIndex::fromJSON(named), index);
    EXPECT_NE(PortableIndex::fromJSON(bytes), index);
    // A missing dimension is fine, but one of the wrong type refuses the whole document.
    EXPECT_FALSE(PortableIndex::fromJSON(R"({"dimension":"512","files":[],"version":1})"));
}

// An endless stream: the head, then `fill` forever. Counts what was handed out.
class EndlessBuffer : public std::streambuf {
public:
    EndlessBuffer(std::string head, char fill) : head_(std::move(head)), block_(64 * 1024, fill) {
        // The read pointers point into head_ itself, so the string must not change or move while
        // it is being read.
        setg(head_.data(), head_.data(), head_.data() + head_.size());
    }
    std::size_t served = 0;

protected:
    // Runs whenever the current block is used up and reports no end of file, so the reader must
    // stop by itself. The count rises by a whole block of 65536 bytes, even if just one of them is
    // read.
    int_type underflow() override {
        served += block_.size();
        setg(block_.data(), block_.data(), block_.data() + block_.size());
        return traits_type::to_int_type(block_[0]);
    }

private:
    std::string head_;
    std::string block_;
};

TEST(PortableSnapshots, HostileDocumentsAreRefusedBeforeTheyAreBuffered) {
    // A file claiming 2 GB (sparse, so the test writes nothing) is refused unread.
    const auto folder = std::filesystem::temp_directory_path() / ("orvane-hostile-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    const std::string path = (folder / "index.json").string();
    {
        const int fd = ::open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
        ASSERT_GE(fd, 0);
        // Sets the length to 2^31 bytes without writing data. The shift is done in off_t because
        // the result does not fit a 32-bit int.
        ASSERT_EQ(::ftruncate(fd, off_t{2} << 30), 0);
        ::close(fd);
    }
    std::string error;
    EXPECT_FALSE(PortableIndex::readFile(path, &error));
    EXPECT_NE(error.find("larger than"), std::string::npos) << error;
    // The organisation reader has to check the size first as well; the file's zero bytes would
    // give a parse error with another message.
    EXPECT_FALSE(PortableOrg::readFile(path, &error));
    EXPECT_NE(error.find("larger than"), std::string::npos) << error;
    std::filesystem::remove_all(folder);

    // A stream whose one string never ends stops at the string cap.
    EndlessBuffer endlessString(R"({"version":1,"files":[{"fingerprint":")", 'A');
    std::istream stringStream(&endlessString);
    EXPECT_FALSE(PortableIndex::read(stringStream, &error));
    EXPECT_NE(error.find("string is longer"), std::string::npos) << error;
    // The extra 1 MiB allows for reading in blocks, since the count includes bytes handed out but
    // not yet looked at.
    EXPECT_LT(endlessString.served, PortableIndex::kMaxStringBytes + (std::size_t{1} << 20));

    // So does an endless number.
    EndlessBuffer endlessNumber(R"({"version":1)", '1');
    std::istream numberStream(&endlessNumber);
    EXPECT_FALSE(PortableIndex::read(numberStream, &error));
    EXPECT_LT(endlessNumber.served, std::size_t{1} << 20);

    // 2 << 20 puts 2 MiB into one guid, so the string cap is also tested on text that is already
    // in memory.
    std::string longCairn = orgWith("cairns", R"([{"guid":")" + std::string(2 << 20, 'g') + R"(","name":"","position":0,"notes":""}])");
    EXPECT_FALSE(PortableOrg::fromJSON(longCairn, &error));
    EXPECT_NE(error.find("string is longer"), std::string::npos) << error;
}

}  // namespace
}  // namespace orvane
