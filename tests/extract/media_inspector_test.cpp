/*
 * Checks how media files and the answers of ffprobe and exiftool become titled cards of labelled
 * rows. The first tests need no media: they call the naming and formatting functions directly or
 * hand them JSON built in place, and the comparison test works on cards made by hand. The last
 * group has ffmpeg make small files once for the whole suite and reads them back through
 * sections(), with a RecordItem and an Environment from the fixture. Those tests share the files
 * on disk, so a test that needs another situation changes its own copy of the record or
 * environment and leaves the file alone.
 */
#include "extract/media_inspector.h"

#include "base/log.h"

#include "extract/fixtures.h"
#include "extract/media_fixtures.h"
#include "logged_lines.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <map>

namespace orvane {
namespace {

namespace fs = std::filesystem;
using namespace MediaInspector;

// What a row or a formatted value shows when there is nothing sensible to say, such as a negative
// duration or a zero height.
const char* const kDash = "\u2014";

// ---- Naming and formatting ----

std::uint32_t code(char a, char b, char c, char d) {
    // Packs the first character into the highest byte, so "avc1" becomes 0x61766331. The step
    // through unsigned char matters where char is signed: a character above 127 would otherwise be
    // sign-extended and set the bits of the bytes above it.
    return (std::uint32_t(static_cast<unsigned char>(a)) << 24) | (std::uint32_t(static_cast<unsigned char>(b)) << 16) |
           (std::uint32_t(static_cast<unsigned char>(c)) << 8) | std::uint32_t(static_cast<unsigned char>(d));
}

TEST(MediaNaming, FourCharacterCodes) {
    // A code of printable characters reads as text with its padding spaces trimmed, so "aac "
    // gives "aac" and four spaces give nothing. One unprintable character, like the tab here,
    // turns the whole code into its decimal number.
    const std::vector<std::pair<std::uint32_t, std::string>> cases = {
        {code('a', 'v', 'c', '1'), "avc1"}, {code('a', 'a', 'c', ' '), "aac"},
        {0xFFFFFFFFu, "4294967295"},        {code('a', '\t', 'c', '1'), std::to_string(code('a', '\t', 'c', '1'))},
        {code(' ', ' ', ' ', ' '), ""},
    };
    for (const auto& [value, expected] : cases) EXPECT_EQ(fourCC(value), expected) << value;
}

TEST(MediaNaming, CodecContainerAndColourNames) {
    EXPECT_EQ(videoCodecName("avc1"), "H264(avc1)");
    EXPECT_EQ(videoCodecName("hvc1"), "HEVC(hvc1)");
    // An unknown code is passed through unchanged instead of being hidden.
    EXPECT_EQ(videoCodecName("xyz9"), "xyz9");

    // With no flags set the samples are little-endian integers, which is why this one is expected
    // as S24LE.
    AudioStreamDescription pcm24;
    pcm24.bitsPerChannel = 24;
    AudioStreamDescription float32;
    float32.bitsPerChannel = 32;
    float32.formatFlags = AudioStreamDescription::kFloatFlag;
    AudioStreamDescription bigEndian16;
    bigEndian16.bitsPerChannel = 16;
    bigEndian16.formatFlags = AudioStreamDescription::kBigEndianFlag;
    // Linear PCM takes its name from the sample description, so without one only the bare code is
    // left. The AAC rows check that the padded and the trimmed code give the same name.
    const std::vector<std::tuple<std::string, std::optional<AudioStreamDescription>, std::string>> audio = {
        {"lpcm", pcm24, "PCM_S24LE(lpcm)"}, {"lpcm", float32, "PCM_F32LE(lpcm)"},
        {"lpcm", bigEndian16, "PCM_S16BE(lpcm)"}, {"lpcm", std::nullopt, "lpcm"},
        {"aac ", std::nullopt, "AAC(aac)"},  {"aac", std::nullopt, "AAC(aac)"},
        {".mp3", std::nullopt, "MP3(.mp3)"}, {"opus", std::nullopt, "Opus(opus)"},
        {"zzzz", std::nullopt, "zzzz"},
    };
    for (const auto& [c, asbd, expected] : audio) EXPECT_EQ(audioCodecName(c, asbd), expected) << c;

    EXPECT_EQ(containerName("MOV"), "QuickTime / MOV");
    // Here the description passed along supplies the name; "xyz" comes without one and falls back
    // to the extension in capitals.
    EXPECT_EQ(containerName("ogv", std::string("Ogg Video")), "Ogg Video");
    EXPECT_EQ(containerName("xyz"), "XYZ");
    EXPECT_EQ(colorSpaceName("ITU_R_2020"), "BT.2020");
    EXPECT_EQ(colorSpaceName("bt470m"), "bt470m");
}

// Builds a zero-filled record of `size` bytes with `values` at its start. There must be no more
// values than `size`, because the loop writes by index without checking.
std::string bytes(std::initializer_list<int> values, std::size_t size) {
    std::string s(size, '\0');
    std::size_t i = 0;
    for (int v : values) s[i++] = static_cast<char>(v);
    return s;
}

TEST(MediaNaming, CodecRecords) {
    // In this record byte 1 is the profile, byte 2 the constraint flags and byte 3 ten times the
    // level, so 40 reads as L4 and 51 as L5.1.
    EXPECT_EQ(h264Details(bytes({1, 100, 0, 40}, 4)), (CodecDetails{"High@L4", "4:2:0", 8}));
    EXPECT_EQ(h264Details(bytes({1, 110, 0x10, 51}, 4)), (CodecDetails{"High 10 Intra@L5.1", "4:2:0", 10}));
    // The same flag byte that makes profile 110 an Intra profile leaves Main as it is.
    EXPECT_EQ(h264Details(bytes({1, 77, 0x10, 30}, 4)), (CodecDetails{"Main@L3", "4:2:0", 8}));
    EXPECT_EQ(h264Details(bytes({1, 122, 0, 9}, 4)), (CodecDetails{"High 4:2:2@L0.9", "4:2:2", 10}));
    // Three bytes end before the level, and a record cut short gives no details at all, not a
    // partial answer.
    EXPECT_EQ(h264Details(bytes({1, 77, 0}, 3)), CodecDetails{});

    // Thirteen bytes is the shortest record that reaches the level at index 12. The level is
    // stored times 30: 153 is 5.1 and, further down, 120 is 4.
    std::string hevc = bytes({1, 0x02}, 13);
    hevc[12] = static_cast<char>(153);
    EXPECT_EQ(hevcDetails(hevc), (CodecDetails{"Main 10@L5.1 (Main tier)", "4:2:0", 10}));
    // The low five bits still hold profile 2, Main 10; the added 0x20 is the tier bit and changes
    // Main tier to High tier.
    hevc[1] = 0x22;
    hevc[12] = static_cast<char>(120);
    EXPECT_EQ(hevcDetails(hevc), (CodecDetails{"Main 10@L4 (High tier)", "4:2:0", 10}));
    EXPECT_EQ(hevcDetails(hevc.substr(0, 12)), CodecDetails{});

    // ProRes details come from the four-character code alone, with no record to read, so the
    // profile stays absent.
    EXPECT_EQ(proResDetails("apcn"), (CodecDetails{std::nullopt, "4:2:2", 10}));
    EXPECT_EQ(proResDetails("ap4x"), (CodecDetails{std::nullopt, "4:4:4", 12}));
    EXPECT_EQ(proResDetails("avc1"), CodecDetails{});
}

TEST(MediaFormatting, AspectRatios) {
    // The sides are reduced by their common divisor: 1920 and 1080 share 120 and give 16:9. When
    // the reduced numbers are still large, as with 256:135 for 4096 by 2160, the ratio is shown
    // against 1 instead. A side of zero or less has no ratio.
    const std::vector<std::tuple<int, int, std::string>> cases = {
        {1920, 1080, "16:9"}, {720, 576, "5:4"}, {1080, 1920, "9:16"}, {4096, 2160, "1.90:1"},
        {2560, 1080, "2.37:1"}, {0, 1080, kDash}, {1920, -1, kDash},
    };
    for (const auto& [w, h, expected] : cases) EXPECT_EQ(aspectRatio(w, h), expected) << w << "x" << h;
}

TEST(MediaFormatting, DurationsAndBitRates) {
    // Seconds are rounded before they are split into units, so 59.5 becomes 60 and reads "1m 0s",
    // not "0m 60s". Negative zero counts as zero, while -1, infinity and NaN have no duration to
    // show.
    const std::vector<std::pair<double, std::string>> durations = {
        {0, "0m 0s"}, {75.4, "1m 15s"}, {59.5, "1m 0s"}, {3600, "1h 0m 0s"}, {3725, "1h 2m 5s"}, {-0.0, "0m 0s"},
        {-1, kDash}, {std::numeric_limits<double>::infinity(), kDash}, {std::nan(""), kDash},
    };
    for (const auto& [seconds, expected] : durations) EXPECT_EQ(formatDuration(seconds), expected) << seconds;

    // The unit is chosen before rounding: 999999 is below a million, so it stays in kbps and
    // rounds up to 1000.
    const std::vector<std::pair<double, std::string>> rates = {
        {0, "0 kbps"}, {128000, "128 kbps"}, {999999, "1000 kbps"}, {5000000, "5.00 Mbps"}};
    for (const auto& [rate, expected] : rates) EXPECT_EQ(formatBitrate(rate), expected) << rate;
}

TEST(MediaFormatting, EncoderNamesAndLabels) {
    // The software tag wins although the encoder is listed first. Keys match in any letter case,
    // and the next check shows that a value of blanks is passed over as if the tag were missing.
    EXPECT_EQ(encoderName({{"encoder", "Lavf59"}, {"Software", "Camera 2"}}), "Camera 2");
    EXPECT_EQ(encoderName({{"software", "  "}, {"ENCODER", "Lavf59"}}), "Lavf59");
    EXPECT_EQ(encoderName({{"title", "x"}}), std::nullopt);

    // The prefix is dropped and a space goes in where a new word starts. A run of capitals stays
    // together except for its last letter when that begins a word, so "ISOSpeed" gives "ISO Speed"
    // and "FNumber" gives "F Number". Accented capitals count as capitals too.
    const std::vector<std::pair<std::string, std::string>> labels = {
        {"kMDItemContentCreationDate", "Content Creation Date"}, {"kMDItemPixelHeight", "Pixel Height"},
        {"kMDItemAudioBitRate", "Audio Bit Rate"}, {"kMDItemISOSpeed", "ISO Speed"}, {"kMDItemFNumber", "F Number"},
        {"CreateDate", "Create Date"}, {"kMDItem", ""}, {"ÉtéÉclair", "Été Éclair"},
        // Words, not exiftool's run-together names.
        {"PDFVersion", "PDF Version"}, {"Datecreate", "Date Created"}, {"Datemodify", "Date Modified"}, {"PDF", "PDF"},
    };
    for (const auto& [raw, expected] : labels) EXPECT_EQ(prettifyAttribute(raw), expected) << raw;
}

TEST(MediaFormatting, MetadataValues) {
    // The quotes belong to the JSON and not to the value, so the text is 301 characters long, one
    // over the limit, and is cut to 300 with an ellipsis.
    const std::string long301 = "\"" + std::string(301, 'x') + "\"";
    // An absent result means that the value isn't worth a row: blank text, empty lists, objects,
    // exiftool's note about binary data and an all-zero date. Lists are joined with commas.
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
        {"3", "3"}, {"2.5", "2.5"}, {"1.4", "1.4"}, {"0.125", "0.125"}, {"true", "Yes"}, {"false", "No"}, {"\"  hello \\n\"", "hello"},
        {"\"   \"", std::nullopt}, {"[]", std::nullopt}, {"[\"a\", 2]", "a, 2"}, {"{\"a\": 1}", std::nullopt},
        {long301, std::string(300, 'x') + "\u2026"}, {"\"(Binary data 12 bytes, use -b option to extract)\"", std::nullopt},
        {"\"0000:00:00 00:00:00\"", std::nullopt},
    };
    for (const auto& [json, expected] : cases) EXPECT_EQ(formatMetadataValue(json), expected) << json;
    // A date reads as a date, not as the text the file holds.
    const auto date = formatMetadataValue("\"2024:03:05 10:15:00+00:00\"");
    // Stops the test here if there is no date, since the lines below dereference it.
    ASSERT_TRUE(date);
    // No exact wording is required, only that the raw text is gone and the year is still there.
    // The moment lies in March, so the year is the same in every time zone.
    EXPECT_NE(*date, "2024:03:05 10:15:00+00:00");
    EXPECT_NE(date->find("2024"), std::string::npos);
    // A list holding a text and a date gives both.
    const auto both = formatMetadataValue("[\"x\", \"2024:03:05 10:15:00Z\"]");
    ASSERT_TRUE(both);
    // The list holds the same moment written with Z instead of +00:00, so its second part must
    // read exactly like the date above.
    EXPECT_EQ(*both, "x, " + *date);
    // The ISO form a PNG's "date:create" holds is a date too.
    EXPECT_EQ(formatMetadataValue("\"2024-03-05T10:15:00+00:00\""), date);
}

TEST(MediaFormatting, AToolAnswerNestedPastItsCapIsRefusedWithItsReason) {
    setLogToStderr(false);
    // A track's tags, a metadata list or one value, nested to `depth` levels in all.
    const auto probe = [](std::size_t depth) {
        // The outer object, the stream list and the stream are three levels already, so the
        // brackets supply the rest: 13 pairs for a depth of 16.
        return R"({"format": {"duration": "1.0"}, "streams": [{"codec_type": "audio", "tags": )" +
               std::string(depth - 3, '[') + std::string(depth - 3, ']') + "}]}";
    };
    const auto exif = [](std::size_t depth) {
        // Here the list and the object take two levels, which leaves 14 pairs of brackets for a
        // depth of 16.
        return R"([{"Keywords": )" + std::string(depth - 2, '[') + "\"kept\"" + std::string(depth - 2, ']') + "}]";
    };
    struct Case {
        const char* tool;
        // Whether the reader under test still gives something for an answer nested to this depth.
        std::function<bool(std::size_t depth)> shows;
    };
    // The first two readers add the levels around the brackets themselves, while the last one gets
    // bare brackets, so in each case `d` is the depth of the whole document.
    const std::vector<Case> cases = {
        {"ffprobe", [&](std::size_t d) { return !mediaSections(probe(d), 10, "m4a", {}).empty(); }},
        {"exiftool", [&](std::size_t d) { return metadataSection(exif(d)).has_value(); }},
        {"exiftool",
         [](std::size_t d) { return formatMetadataValue(std::string(d, '[') + "\"kept\"" + std::string(d, ']')).has_value(); }},
    };
    for (const auto& c : cases) {
        const std::string refusal = std::string("Orvane: the answer of ") + c.tool + " was not read: ";
        // Taken afresh for each case because two of them are logged under the same tool name, so
        // the later one may find the earlier refusal already there.
        const auto before = loggedLines(refusal).size();
        // Sixteen levels is the deepest answer accepted, and it must pass without a log line.
        EXPECT_TRUE(c.shows(16)) << c.tool;
        EXPECT_EQ(loggedLines(refusal).size(), before) << c.tool;
        // One level more gives no result and exactly one log line, which has to name the reason.
        EXPECT_FALSE(c.shows(17)) << c.tool;
        const auto lines = loggedLines(refusal);
        // Checked with ASSERT because back() below needs at least one line.
        ASSERT_EQ(lines.size(), before + 1) << c.tool;
        EXPECT_TRUE(lines.back().ends_with("the document nests deeper than 16")) << lines.back();
    }
}

TEST(MediaFormatting, AnOfficePackageShowsItsOwnPropertiesNotItsZipParts) {
    const test::TempFolder folder;
    // The properties sit in two parts of the package: title, author and creation date in core.xml,
    // page and word counts in app.xml.
    const auto docx = folder.zip(
        "plan.docx",
        {{"word/document.xml", "<w:document xmlns:w=\"w\"/>"},
         {"docProps/core.xml",
          "<cp:coreProperties xmlns:cp=\"c\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\" xmlns:dcterms=\"t\">"
          "<dc:title>Quarterly Plan</dc:title><dc:creator>Ann Author</dc:creator>"
          "<dcterms:created>2024-03-05T10:15:00Z</dcterms:created></cp:coreProperties>"},
         {"docProps/app.xml", "<Properties><Pages>3</Pages><Words>512</Words></Properties>"}});
    // Looking up a missing label in the map gives an empty string, so a lost property fails its
    // comparison instead of ending the test.
    std::map<std::string, std::string> rows;
    for (const auto& row : documentProperties(docx)) rows[row.label] = row.value;
    EXPECT_EQ(rows["Title"], "Quarterly Plan");
    EXPECT_EQ(rows["Author"], "Ann Author");
    EXPECT_EQ(rows["Pages"], "3");
    EXPECT_EQ(rows["Words"], "512");
    // The package writes its date in ISO form and the expectation uses exiftool's form; both must
    // end up as the same text.
    EXPECT_EQ(rows["Date Created"], formatMetadataValue("\"2024:03:05 10:15:00Z\""));
    // Asked with contains(), because the index operator would add the very label that should be
    // absent.
    EXPECT_FALSE(rows.contains("Slides"));
    // exiftool's facts of the package's first member are left out.
    const auto metadata = metadataSection(R"([{"ZipBitFlag": 2056, "ZipCRC": "0x051fcf91", "PDFVersion": 1.4}])");
    ASSERT_TRUE(metadata);
    // Of the three facts only the PDF version is left, since those beginning with Zip describe the
    // container.
    ASSERT_EQ(metadata->rows.size(), 1u);
    EXPECT_EQ(metadata->rows[0].label, "PDF Version");
    EXPECT_EQ(metadata->rows[0].value, "1.4");
}

// ---- Comparing ----

InfoSection card(std::string title, std::vector<std::pair<std::string, std::string>> rows) {
    // The icon is the same on every card, so the comparisons below can only turn on titles, labels
    // and values.
    InfoSection s;
    s.title = std::move(title);
    s.icon = "doc";
    for (auto& [label, value] : rows) s.rows.push_back({"", label, value});
    return s;
}

TEST(MediaInspectorCompare, LinesUpByTitleAndFlagsOnlyWhatSetsFilesApart) {
    // The two lists share some titles and rows and differ in others, so that every outcome occurs:
    // same value, different value, row missing on one side and whole card missing on one side.
    const std::vector<InfoSection> movie = {
        card("File", {{"Name", "a.mp4"}, {"Size", "2 MB"}, {"Where", "~"}, {"Kind", "Movie"}}),
        card("General Information", {{"Duration", "0m 2s"}}),
        card("Track #2: Audio", {{"Codec", "AAC(aac)"}}),
        card("Embedded Metadata", {{"Create Date", "Mar 5"}, {"Track Number", "1"}}),
    };
    const std::vector<InfoSection> pdf = {
        card("File", {{"Name", "b.pdf"}, {"Size", "2 MB"}, {"Where", "/srv"}, {"Kind", "PDF document"}}),
        card("Track #2: Video", {{"Codec", "H264(avc1)"}}),
        card("Embedded Metadata", {{"Create Date", "Mar 6"}, {"Track Number", "1"}, {"Page Count", "3"}}),
    };
    const auto result = compare({movie, pdf});
    std::vector<std::string> titles;
    for (const auto& s : result) titles.push_back(s.title);
    // Cards keep the order of the first file, and titles found only in a later file are added at
    // the end. Matching is by the full title, so the audio and video cards stay apart although
    // both are track 2.
    EXPECT_EQ(titles, (std::vector<std::string>{"File", "General Information", "Track #2: Audio", "Embedded Metadata",
                                                "Track #2: Video"}));

    // Keyed by card and label together, because "Codec" appears in two cards. Each entry holds one
    // value per file, in the order the files were given, and the flag.
    std::map<std::string, std::pair<std::vector<std::optional<std::string>>, bool>> rows;
    for (const auto& s : result) {
        for (const auto& r : s.rows) rows[s.title + "/" + r.label] = {r.values, r.differs};
    }
    // Name and place differ here but aren't flagged, as they differ between almost any two files;
    // a different kind is.
    EXPECT_FALSE(rows["File/Name"].second);
    EXPECT_FALSE(rows["File/Where"].second);
    EXPECT_FALSE(rows["File/Size"].second);
    EXPECT_TRUE(rows["File/Kind"].second);
    // The second file has no such card, so its place is held by an absent value, and that alone
    // counts as a difference.
    EXPECT_EQ(rows["General Information/Duration"].first,
              (std::vector<std::optional<std::string>>{"0m 2s", std::nullopt}));
    EXPECT_TRUE(rows["General Information/Duration"].second);
    EXPECT_TRUE(rows["Track #2: Video/Codec"].second);
    // The dates are Mar 5 and Mar 6, yet a creation date isn't flagged either.
    EXPECT_FALSE(rows["Embedded Metadata/Create Date"].second);
    EXPECT_FALSE(rows["Embedded Metadata/Track Number"].second);
    // Only the second file has a page count, so a row missing from the first file is flagged as
    // well.
    EXPECT_TRUE(rows["Embedded Metadata/Page Count"].second);

    EXPECT_TRUE(compare({}).empty());
    // Two files without cards give an empty comparison, just like no files at all.
    EXPECT_TRUE(compare({{}, {}}).empty());
}

// ---- Inspecting real files ----

bool tool(const std::string& name) { return findExecutable(name).has_value(); }

// Holds the media files made for the suite and the helpers that turn a file name into a record, an
// environment and the cards. The folder name carries the process id, so test processes running
// side by side don't write into each other's files.
class MediaInspectorFiles : public ::testing::Test {
protected:
    // Runs once, before the first test of the suite. Leaving early keeps made_ false, which makes
    // SetUp skip each test.
    static void SetUpTestSuite() {
        folder_ = fs::temp_directory_path() / ("orvane-inspector-" + std::to_string(::getpid()));
        fs::create_directories(folder_);
        if (!tool("ffmpeg") || !tool("ffprobe")) return;
        // Reports only success or failure; the reason is dropped, because a failure here leads to
        // a skip and not to an error. The arguments put in front keep ffmpeg from waiting for
        // input and let it overwrite files.
        const auto make = [](std::vector<std::string> arguments) {
            std::string problem;
            arguments.insert(arguments.begin(), {"-nostdin", "-v", "error", "-y"});
            return fixtures::runTool("ffmpeg", std::move(arguments), problem);
        };
        // Two seconds at 25 frames a second make the 50 frames that the movie test expects. The
        // sound file is made only if the movie worked, and made_ needs both.
        made_ = make({"-f", "lavfi", "-i", "testsrc=size=320x240:rate=25", "-f", "lavfi", "-i",
                      "sine=frequency=440:sample_rate=48000", "-t", "2", "-c:v", "libx264", "-preset", "ultrafast",
                      "-pix_fmt", "yuv420p", "-c:a", "aac", path("clip.mp4")}) &&
                make({"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000", "-t", "1", "-c:a", "pcm_s24le",
                      path("tone.wav")});
        // Kept apart from made_ so that an ffmpeg without libx265 costs only the 10-bit test. The
        // hvc1 tag is the code that test later expects in the codec name.
        hevc_ = made_ && make({"-f", "lavfi", "-i", "testsrc=size=320x240:rate=25", "-t", "1", "-c:v", "libx265",
                               "-preset", "ultrafast", "-pix_fmt", "yuv420p10le", "-tag:v", "hvc1", "-x265-params",
                               "log-level=error", path("deep.mov")});
        // A movie by its extension only: 4096 equal bytes that no demuxer should accept. The
        // stream is a temporary, so the file is closed and complete at the end of the statement.
        std::ofstream(path("junk.mp4"), std::ios::binary) << std::string(4096, '\x5a');
        std::ofstream(path("notes.txt")) << "plain words\n";
    }
    static void TearDownTestSuite() {
        // With an error code a failed removal is ignored instead of throwing while the suite is
        // being taken down.
        std::error_code ec;
        fs::remove_all(folder_, ec);
    }
    void SetUp() override {
        // Skipping in SetUp keeps the test body from running at all, so the tests can rely on the
        // files being there.
        if (!made_) GTEST_SKIP() << "ffmpeg with libx264 and ffprobe are needed to make and read the media files";
    }

    static std::string path(const std::string& name) { return (folder_ / name).string(); }

    // Describes a file that must already exist in the folder, since asking for the size of a
    // missing one throws. Tests about missing files therefore start from a real file and change
    // the record afterwards.
    static RecordItem record(const std::string& name) {
        RecordItem r;
        r.id = 1;
        r.path = path(name);
        r.name = name;
        r.kind = "File";
        r.size = static_cast<std::int64_t>(fs::file_size(r.path));
        return r;
    }

    // Decides by extension alone, so "junk.mp4" counts as audiovisual and its content has to be
    // found out by reading it. Playlists are included for the network test.
    static Environment environment() {
        Environment e;
        e.fileType = [](const std::string& extension) {
            FileType type;
            type.audiovisual = extension == "mp4" || extension == "mov" || extension == "wav" || extension == "m3u8";
            return type;
        };
        return e;
    }

    static std::vector<std::string> titles(const std::vector<InfoSection>& sections) {
        std::vector<std::string> out;
        for (const auto& s : sections) out.push_back(s.title);
        return out;
    }

    // The value of `label` in the section titled `title`; absent when either is missing.
    static std::optional<std::string> value(const std::vector<InfoSection>& sections, const std::string& title,
                                            const std::string& label) {
        for (const auto& s : sections) {
            if (s.title != title) continue;
            for (const auto& r : s.rows) {
                if (r.label == label) return r.value;
            }
        }
        return std::nullopt;
    }

    // Static because GoogleTest creates a new fixture object for each test, while the files are
    // made once for all of them.
    static inline fs::path folder_;
    static inline bool made_ = false;
    static inline bool hevc_ = false;
};

TEST_F(MediaInspectorFiles, AnH264MovieWithSoundGivesItsTracks) {
    const auto s = sections(record("clip.mp4"), environment());
    const auto t = titles(s);
    // At least four titles are needed before the range of the first four can be formed.
    ASSERT_GE(t.size(), 4u);
    // Only the beginning is compared, since a metadata card may follow where exiftool is
    // installed.
    EXPECT_EQ(std::vector<std::string>(t.begin(), t.begin() + 4),
              (std::vector<std::string>{"File", "General Information", "Track #1: Video", "Track #2: Audio"}));
    EXPECT_EQ(value(s, "General Information", "Format"), "MPEG-4 / MP4");
    EXPECT_EQ(value(s, "General Information", "Total tracks"), "2");
    EXPECT_EQ(value(s, "General Information", "Duration"), "0m 2s");
    EXPECT_EQ(value(s, "Track #1: Video", "Codec"), "H264(avc1)");
    EXPECT_EQ(value(s, "Track #1: Video", "Resolution"), "320\u00d7240");
    EXPECT_EQ(value(s, "Track #1: Video", "Aspect Ratio"), "4:3");
    EXPECT_EQ(value(s, "Track #1: Video", "Frame rate"), "25.000 fps");
    EXPECT_EQ(value(s, "Track #1: Video", "Total Frames"), "50");
    EXPECT_EQ(value(s, "Track #1: Video", "Pixel format"), "yuv420p");
    EXPECT_EQ(value(s, "Track #1: Video", "Color Sampling"), "4:2:0, 8-bit");
    const auto profile = value(s, "Track #1: Video", "Profile");
    ASSERT_TRUE(profile);
    // The exact profile is the encoder's choice and can vary between its builds, so any of the
    // usual ones will do.
    EXPECT_TRUE(profile->starts_with("High@L") || profile->starts_with("Constrained") || profile->starts_with("Main@L") ||
                profile->starts_with("Baseline@L"))
        << *profile;
    // A missing row is turned into the dash, so one check covers both an absent encoder and an
    // unknown one.
    EXPECT_NE(value(s, "Track #1: Video", "Encoder").value_or(kDash), kDash);
    EXPECT_EQ(value(s, "Track #2: Audio", "Codec"), "AAC(mp4a)");
    EXPECT_EQ(value(s, "Track #2: Audio", "Sample rate"), "48.0 kHz");
    EXPECT_EQ(value(s, "Track #2: Audio", "Language"), "Unknown");
    if (tool("exiftool")) {
        EXPECT_EQ(t.back(), "Embedded Metadata");
        EXPECT_EQ(value(s, "Embedded Metadata", "Image Width"), "320");
        // The metadata card leaves out what the file card already tells, such as the name.
        EXPECT_EQ(value(s, "Embedded Metadata", "File Name"), std::nullopt);
    }
}

TEST_F(MediaInspectorFiles, TenBitHevcShowsItsDepth) {
    // The other files were made, so only this test is skipped.
    if (!hevc_) GTEST_SKIP() << "this ffmpeg has no libx265 to make a 10-bit HEVC file";
    const auto s = sections(record("deep.mov"), environment());
    EXPECT_EQ(value(s, "General Information", "Format"), "QuickTime / MOV");
    EXPECT_EQ(value(s, "Track #1: Video", "Codec"), "HEVC(hvc1)");
    EXPECT_EQ(value(s, "Track #1: Video", "Pixel format"), "yuv420p10le");
    // The depth has to agree with the pixel format the file was encoded in, yuv420p10le.
    EXPECT_EQ(value(s, "Track #1: Video", "Color Sampling"), "4:2:0, 10-bit");
    EXPECT_TRUE(value(s, "Track #1: Video", "Profile").value_or("").starts_with("Main 10@L"));
}

TEST_F(MediaInspectorFiles, PcmSoundNamesItsSamples) {
    const auto s = sections(record("tone.wav"), environment());
    EXPECT_EQ(value(s, "General Information", "Format"), "Waveform Audio / WAV");
    // The file was encoded as pcm_s24le, and the name must show the sign, depth and byte order of
    // those samples.
    EXPECT_EQ(value(s, "Track #1: Audio", "Codec"), "PCM_S24LE(lpcm)");
    EXPECT_EQ(value(s, "Track #1: Audio", "Channels"), "mono");
    EXPECT_EQ(value(s, "Track #1: Audio", "Duration"), "0m 1s");
}

TEST_F(MediaInspectorFiles, WhatIsNotMediaGetsNoMediaCards) {
    for (const char* name : {"junk.mp4", "notes.txt"}) {
        const auto t = titles(sections(record(name), environment()));
        ASSERT_FALSE(t.empty());
        EXPECT_EQ(t.front(), "File") << name;
        for (const auto& title : t) {
            // A metadata card is allowed because exiftool can say something about almost any file;
            // a general or track card would mean that the content had been taken for media.
            EXPECT_TRUE(title == "File" || title == "Embedded Metadata") << name << ": " << title;
        }
    }
}

TEST_F(MediaInspectorFiles, MissingOrOfflineFilesShowOnlyTheirFileCard) {
    // The file itself stays on disk throughout and would give media cards if it were read. A
    // single card therefore shows that the record's flag decides.
    RecordItem missing = record("clip.mp4");
    missing.missing = true;
    auto s = sections(missing, environment());
    ASSERT_EQ(titles(s), std::vector<std::string>{"File"});
    EXPECT_EQ(s[0].rows.back().label, "Status");
    EXPECT_EQ(s[0].rows.back().value, "Original file is missing");

    RecordItem offline = record("clip.mp4");
    // A removable volume whose id isn't among the mounted ones counts as offline. This takes
    // precedence over the missing flag, so the status asks for the drive instead of calling the
    // file missing.
    offline.volumeRemovable = true;
    offline.volumeUUID = "1234-ABCD";
    offline.volumeName = "Backup";
    offline.missing = true;
    s = sections(offline, environment());
    ASSERT_EQ(titles(s), std::vector<std::string>{"File"});
    EXPECT_EQ(s[0].rows.back().value, "On Backup \u2014 reconnect the drive to open");
    // Without a volume name the text falls back to "the drive".
    offline.volumeName.reset();
    EXPECT_EQ(sections(offline, environment())[0].rows.back().value,
              "On the drive \u2014 reconnect the drive to open");

    // A file only another computer holds is not missing: it is on that computer.
    RecordItem remote = record("clip.mp4");
    remote.missing = true;
    // The name of the other computer outranks the missing flag: it becomes the place, and no
    // status row is shown.
    remote.remoteDevice = "Laptop";
    s = sections(remote, environment());
    ASSERT_EQ(titles(s), std::vector<std::string>{"File"});
    EXPECT_EQ(value(s, "File", "Where"), "On Laptop");
    EXPECT_FALSE(value(s, "File", "Status").has_value());

    // The same volume id, now listed as mounted and with the missing flag cleared, lets the file
    // be read again, so more than the file card appears.
    Environment mounted = environment();
    mounted.mountedVolumeUUIDs = {"1234-ABCD"};
    offline.missing = false;
    EXPECT_GT(sections(offline, mounted).size(), 1u);
}

TEST_F(MediaInspectorFiles, TheFileCardNamesPlaceTagsAndDiskName) {
    RecordItem r = record("notes.txt");
    r.name = "Shown Name";
    // The name on disk gets a row of its own when it differs from the shown name.
    r.diskName = "notes.txt";
    r.tags = {"a", "b"};
    Environment e = environment();
    // With the parent folder as home, the place is shortened to "~/" and the folder's name; with
    // the folder itself as home, only "~" is left.
    e.homeFolder = folder_.parent_path().string();
    const auto s = sections(r, e);
    EXPECT_EQ(value(s, "File", "File Name"), "notes.txt");
    EXPECT_EQ(value(s, "File", "Tags"), "a, b");
    EXPECT_EQ(value(s, "File", "Where"), "~/" + folder_.filename().string());
    e.homeFolder = folder_.string();
    EXPECT_EQ(value(sections(r, e), "File", "Where"), "~");
    e.homeFolder = folder_.string() + "x";  // a sibling that shares its beginning is not home
    EXPECT_EQ(value(sections(r, e), "File", "Where"), folder_.string());
    // An empty disk name or tag list removes its row altogether instead of leaving an empty one.
    r.diskName.clear();
    r.tags.clear();
    const auto plain = sections(r, e);
    EXPECT_EQ(value(plain, "File", "File Name"), std::nullopt);
    EXPECT_EQ(value(plain, "File", "Tags"), std::nullopt);
    EXPECT_EQ(value(plain, "File", "Searchable"), std::nullopt);
}

TEST_F(MediaInspectorFiles, TheFileCardSaysWhatItDoesNotKnowAndHowMuchIsSearchable) {
    RecordItem r = record("notes.txt");
    r.id = 7;
    r.modified = r.created = r.added = 0;  // held by another computer: no dates came with it
    Environment e = environment();
    // Answers for id 7 only, so the row appears only if the record's own id is passed on to this
    // function.
    e.partialReading = [](std::int64_t id) -> std::optional<std::string> {
        if (id == 7) return "Only the first 612 pages are searchable";
        return std::nullopt;
    };
    const auto s = sections(r, e);
    for (const char* label : {"Created", "Modified", "Added to Orvane"}) {
        EXPECT_EQ(value(s, "File", label), "\u2014") << label;
    }
    EXPECT_EQ(value(s, "File", "Searchable"), "Only the first 612 pages are searchable");
}

// A listening socket on the loopback interface that counts who knocked.
class LoopbackServer {
public:
    // Binds to port 0, which lets the kernel pick a free port, and then asks for the one it chose.
    // If any step fails port_ stays 0, and the test has to check that before relying on the
    // server.
    LoopbackServer() {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        // The steps depend on this order: getsockname overwrites the address with the real port,
        // which is read just below.
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), size) != 0 || ::listen(fd_, 8) != 0 ||
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
            return;
        }
        port_ = ntohs(address.sin_port);
    }
    ~LoopbackServer() {
        if (fd_ >= 0) ::close(fd_);
    }
    int port() const { return port_; }
    // A connection completes in the kernel without an accept, so once the
    // client has ended, any attempt it made is waiting here.
    bool wasContacted() const {
        // A listening socket becomes readable when a connection is waiting. The timeout of 0 makes
        // this a look at the present state, so it must come after the work that might have
        // connected.
        pollfd p{fd_, POLLIN, 0};
        return ::poll(&p, 1, 0) > 0;
    }

private:
    int fd_ = -1;
    int port_ = 0;
};

TEST_F(MediaInspectorFiles, APlaylistInAFileNeverReachesTheNetwork) {
    LoopbackServer server;
    // Without this a server that failed to start would let the test pass, as nobody could have
    // reached it.
    ASSERT_GT(server.port(), 0);
    const std::string url = "http://127.0.0.1:" + std::to_string(server.port());
    const std::string playlist = "#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXTINF:2.0,\n" + url +
                                 "/segment.ts\n#EXT-X-ENDLIST\n";
    std::ofstream(path("list.m3u8")) << playlist;
    // The same playlist under a movie's extension, for a reader that recognizes formats by content
    // and not by name.
    std::ofstream(path("disguised.mp4")) << playlist;
    // This form points to another playlist instead of a segment, so a reader that followed it
    // would connect just to learn what the streams are.
    std::ofstream(path("variants.m3u8")) << "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=1000\n" + url + "/v.m3u8\n";
    for (const char* name : {"list.m3u8", "disguised.mp4", "variants.m3u8"}) {
        const auto t = titles(sections(record(name), environment()));
        // No general card may appear, so the playlist must not have been opened as media at all.
        EXPECT_EQ(std::count(t.begin(), t.end(), "General Information"), 0) << name;
    }
    // Asked once after all three files, since a connection attempt by any of them would still be
    // waiting in the queue.
    EXPECT_FALSE(server.wasContacted());
}

}  // namespace
}  // namespace orvane
