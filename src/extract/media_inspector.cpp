/*
 * Builds titled cards of label and value rows about one file, and lines up the cards of several
 * files for comparison. For a record, the first card comes from the record itself; unless its
 * drive is offline or the file is missing, child processes then probe the file. Their JSON is
 * parsed under size and depth caps, and small formatters turn its values into display text. Office
 * packages are also read directly, and those rows go ahead of the ones from the metadata tool. A
 * tool that is absent, stopped or unreadable costs rows or a card and raises no error. Comparison
 * matches cards by title and rows by label, so these texts act as keys.
 */
#include "extract/media_inspector.h"

#include "base/capped_json.h"
#include "base/child_process.h"
#include "base/display_text.h"
#include "base/log.h"
#include "base/temporary_files.h"
#include "base/text.h"
#include "extract/media_tool_runner.h"
#include "extract/xml_document.h"
#include "extract/zip_archive.h"
#include "platform/xdg_folders.h"

#include <nlohmann/json.hpp>
#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <map>
#include <numeric>

// Which rows of a comparison are flagged: a row differs when the files that
// have it hold different texts, or when some file lacks it. Rows that name or
// place a file, and dates, differ between any two files and are never flagged,
// so that the flags point at what sets the files apart.

namespace orvane::MediaInspector {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Stands for a value that could not be found where the row is kept anyway. Because the row exists,
// two files that both show a dash are not flagged as different in a comparison.
constexpr const char* kDash = "\u2014";
// A probe of a real file prints a few kilobytes; the codec records are dumped
// in hex, which a hostile file can make large. Past this the answer is dropped.
constexpr std::size_t kProbeOutputLimit = 16 * 1024 * 1024;
// Used twice for exiftool: as the cap on what the child may print, and as the byte cap when that
// text is parsed.
constexpr std::size_t kMetadataOutputLimit = 4 * 1024 * 1024;
// The tools' answers nest a few levels (streams, their tags and side data).
constexpr std::size_t kMaxAnswerDepth = 16;
// Longer metadata texts are cut here: a card row is no place for a document.
constexpr std::size_t kMetadataTextLimit = 300;
// A package's property parts are a few kilobytes; a larger one is not read.
constexpr std::size_t kDocumentPropertiesBytes = 1024 * 1024;
// Beyond this a duration is no media's; it would also overflow the rounding.
constexpr double kLongestDurationSeconds = 1e15;
// Whole numbers up to this are written without decimals.
constexpr double kLargestWholeNumber = 1e15;
// Aspect ratio terms above this read better as a decimal ratio.
constexpr std::int64_t kLargestRatioTerm = 40;

// ---- Name tables ----

constexpr std::array<std::pair<std::string_view, std::string_view>, 16> kVideoCodecs{{
    {"avc1", "H264"}, {"avc3", "H264"}, {"hvc1", "HEVC"}, {"hev1", "HEVC"},
    {"apch", "ProRes 422 HQ"}, {"apcn", "ProRes 422"}, {"apcs", "ProRes 422 LT"}, {"apco", "ProRes 422 Proxy"},
    {"ap4h", "ProRes 4444"}, {"ap4x", "ProRes 4444 XQ"}, {"jpeg", "Motion JPEG"}, {"mjpa", "Motion JPEG A"},
    {"mp4v", "MPEG-4 Visual"}, {"vp09", "VP9"}, {"av01", "AV1"}, {"dvhe", "Dolby Vision HEVC"},
}};

// The codes here are four characters wide, blank included ("aac "), while fourCC returns them
// trimmed ("aac"). audioCodecName therefore trims both sides before it compares.
constexpr std::array<std::pair<std::string_view, std::string_view>, 8> kAudioCodecs{{
    {"aac ", "AAC"}, {"mp4a", "AAC"}, {".mp3", "MP3"}, {"alac", "Apple Lossless"},
    {"ac-3", "Dolby AC-3"}, {"ec-3", "Dolby E-AC-3"}, {"flac", "FLAC"}, {"opus", "Opus"},
}};

// Keys are lower case and have no leading dot. The array length must equal the number of entries:
// a surplus slot would hold an empty key, which a file without an extension would match and so get
// an empty name.
constexpr std::array<std::pair<std::string_view, std::string_view>, 17> kContainers{{
    {"mov", "QuickTime / MOV"}, {"qt", "QuickTime / MOV"}, {"mp4", "MPEG-4 / MP4"}, {"m4v", "MPEG-4 / M4V"},
    {"m4a", "MPEG-4 Audio / M4A"}, {"mp3", "MPEG Audio / MP3"}, {"wav", "Waveform Audio / WAV"}, {"aiff", "AIFF"},
    {"aif", "AIFF"}, {"caf", "Core Audio / CAF"}, {"avi", "AVI"}, {"mts", "MPEG-TS"}, {"m2ts", "MPEG-TS"},
    {"ts", "MPEG-TS"}, {"flac", "FLAC"}, {"webm", "WebM"}, {"mkv", "Matroska / MKV"},
}};

// Second step of a two-step lookup: ffprobe's "bt709" becomes "ITU_R_709_2" through
// kProbePrimaries, and that becomes "BT.709" here. A key changed in one table has to change in the
// other.
constexpr std::array<std::pair<std::string_view, std::string_view>, 7> kColorPrimaries{{
    {"ITU_R_709_2", "BT.709"}, {"ITU_R_2020", "BT.2020"}, {"ITU_R_601_4", "BT.601"}, {"SMPTE_C", "SMPTE-C"},
    {"EBU_3213", "BT.601 (EBU)"}, {"P3_D65", "Display P3"}, {"DCI_P3", "DCI-P3"},
}};

// ffprobe's names of colour primaries, as the keys above.
constexpr std::array<std::pair<std::string_view, std::string_view>, 6> kProbePrimaries{{
    {"bt709", "ITU_R_709_2"}, {"bt2020", "ITU_R_2020"}, {"smpte170m", "SMPTE_C"}, {"bt470bg", "EBU_3213"},
    {"smpte432", "P3_D65"}, {"smpte431", "DCI_P3"},
}};

// The four-character code a container without codes (Matroska, MPEG-TS) would
// carry for a codec, by ffprobe's codec name.
constexpr std::array<std::pair<std::string_view, std::string_view>, 13> kCodesByCodecName{{
    {"h264", "avc1"}, {"hevc", "hvc1"}, {"vp9", "vp09"}, {"av1", "av01"}, {"mpeg4", "mp4v"}, {"mjpeg", "jpeg"},
    {"aac", "aac "}, {"mp3", ".mp3"}, {"alac", "alac"}, {"ac3", "ac-3"}, {"eac3", "ec-3"}, {"flac", "flac"},
    {"opus", "opus"},
}};

// Facts the File card already shows, or that describe exiftool itself.
constexpr std::array<std::string_view, 14> kSkippedMetadata{
    "SourceFile", "ExifToolVersion", "FileName", "Directory", "FileSize", "FileModifyDate", "FileAccessDate",
    "FileInodeChangeDate", "FilePermissions", "FileType", "FileTypeExtension", "MIMEType", "Error", "Warning"};

// exiftool's names that run words together, as words.
constexpr std::array<std::pair<std::string_view, std::string_view>, 2> kMetadataLabels{{
    {"Datecreate", "Date Created"}, {"Datemodify", "Date Modified"},
}};

// Labels that name or place a file, whose values always differ.
constexpr std::array<std::string_view, 6> kNeverFlagged{"Name", "File Name", "Where", "Created", "Modified",
                                                        "Added to Orvane"};

// Exact, case-sensitive search from the front, so the first of two equal keys wins. The result
// points into the table itself and stays valid because the tables have static storage; nullptr
// means no match.
template <std::size_t N>
const std::string_view* lookup(const std::array<std::pair<std::string_view, std::string_view>, N>& table,
                               std::string_view key) {
    // The binding has to be a reference: with a copy, the address returned below would dangle.
    for (const auto& [k, v] : table) {
        if (k == key) return &v;
    }
    return nullptr;
}

// The format must take exactly one double. Output longer than 63 characters is cut short, not
// written past the buffer.
std::string formatted(const char* format, double value) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, format, value);
    return buffer;
}

std::string lowerAscii(std::string s) {
    // The cast to unsigned char matters for UTF-8 text: where char is signed, bytes from 0x80 up
    // are negative, and passing such a value to tolower is undefined.
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

std::string upperAscii(std::string s) {
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// The card starts without rows and gets a fresh identifier on each call, so two runs over the same
// file give different identifiers. That is why cards are matched by title and not by identifier.
InfoSection section(std::string title, std::string icon, InfoSection::Tint tint) {
    return InfoSection{randomUUID(), std::move(title), std::move(icon), tint, {}};
}

// Rows are shown in the order they are added. Nothing stops a label from being added twice, but
// compare looks at the first row with a given label.
void addRow(InfoSection& s, std::string label, std::string value) {
    s.rows.push_back(InfoRow{randomUUID(), std::move(label), std::move(value)});
}

// ---- Reading ffprobe's JSON ----

// A number that ffprobe writes as a number or as a decimal text.
std::optional<double> number(const json& object, const char* key) {
    // On a JSON value that is not an object, find returns end, so a malformed stream entry reads
    // as having no fields and does not throw. The same holds in text and tagsOf.
    const auto it = object.find(key);
    if (it == object.end()) return std::nullopt;
    if (it->is_number()) return it->get<double>();
    if (!it->is_string()) return std::nullopt;
    const std::string& text = it->get_ref<const std::string&>();
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    // The whole text has to be a number: "48000" gives 48000, "N/A" gives nothing. The empty text
    // needs its own test, because strtod then stops at the start, which is also the end, and would
    // pass as zero.
    if (text.empty() || end != text.c_str() + text.size() || !std::isfinite(value)) return std::nullopt;
    return value;
}

// An absent key, a value of another type and an empty text all come back as the empty string, so
// callers test for "unknown" with empty().
std::string text(const json& object, const char* key) {
    const auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// "25/1" → 25; absent for "0/0" and anything unreadable.
std::optional<double> rational(const std::string& value) {
    const auto slash = value.find('/');
    if (slash == std::string::npos) return std::nullopt;
    char* end = nullptr;
    const std::string numerator = value.substr(0, slash), denominator = value.substr(slash + 1);
    const double n = std::strtod(numerator.c_str(), &end);
    if (end != numerator.c_str() + numerator.size()) return std::nullopt;
    const double d = std::strtod(denominator.c_str(), &end);
    // "30000/1001" gives about 29.97. An empty side passes the end test and counts as zero, so
    // "1/" is refused here by the zero test, while "/1" gives 0, which callers must treat as no
    // rate.
    if (end != denominator.c_str() + denominator.size() || d == 0) return std::nullopt;
    return n / d;
}

// "00:01:02.500000000" (Matroska's per-track duration tag) in seconds.
std::optional<double> clockSeconds(const std::string& value) {
    int hours = 0, minutes = 0;
    double seconds = 0;
    // All three fields must convert. "00:01:02.5" gives 0 + 60 + 2.5 = 62.5; an empty text, as for
    // a missing tag, converts nothing and gives no value.
    if (std::sscanf(value.c_str(), "%d:%d:%lf", &hours, &minutes, &seconds) != 3) return std::nullopt;
    return hours * 3600.0 + minutes * 60.0 + seconds;
}

// Returns a reference either into the argument or to one shared empty object. The argument must
// therefore outlive the result; a temporary passed here would leave it dangling.
const json& tagsOf(const json& object) {
    static const json none = json::object();
    const auto it = object.find("tags");
    return it != object.end() && it->is_object() ? *it : none;
}

// The bytes of ffprobe's hex dump of a codec record ("00000000: 0164 001e ...").
std::string dumpedBytes(const std::string& dump) {
    // Works line by line: "00000000: 0164 001e  .d.." gives the four bytes 01 64 00 1e. Lines
    // without ": ", such as a blank first line, are skipped.
    std::string bytes;
    std::size_t at = 0;
    while (at < dump.size()) {
        auto end = dump.find('\n', at);
        if (end == std::string::npos) end = dump.size();
        const std::string_view line(dump.data() + at, end - at);
        at = end + 1;
        const auto colon = line.find(": ");
        if (colon == std::string_view::npos) continue;
        // The hex groups end where the two spaces before the ASCII column begin.
        std::string_view hex = line.substr(colon + 2);
        // Without this cut, letters a to f and digits in the ASCII column would be read as further
        // bytes. When there is no such column, find gives npos and the whole line is kept.
        hex = hex.substr(0, hex.find("  "));
        // Holds the first digit of a pair until the second arrives. It starts anew on each line,
        // so an odd digit at a line's end is dropped and cannot shift the bytes of the next line.
        int high = -1;
        for (char c : hex) {
            int digit = -1;
            if (c >= '0' && c <= '9') digit = c - '0';
            else if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
            else if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
            if (digit < 0) continue;
            if (high < 0) {
                high = digit;
            } else {
                bytes.push_back(static_cast<char>(high * 16 + digit));
                high = -1;
            }
        }
    }
    return bytes;
}

// Packs the characters with the first one in the highest byte, the order fourCC unpacks: "avc1"
// becomes 0x61766331. Shorter text is padded with blanks and characters after the fourth are
// ignored.
std::uint32_t codeOf(std::string_view four) {
    std::uint32_t code = 0;
    for (std::size_t i = 0; i < 4; ++i) {
        code = (code << 8) | static_cast<unsigned char>(i < four.size() ? four[i] : ' ');
    }
    return code;
}

// The stream's four-character code as the container gives it, else the one a
// container with codes would give its codec; PCM is always "lpcm".
std::string mediaSubtype(const json& stream) {
    const std::string codec = text(stream, "codec_name");
    // PCM is settled before the container's tag is looked at, because audioCodecName builds its
    // "PCM_..." name for "lpcm" alone.
    if (codec.starts_with("pcm_")) return "lpcm";
    const std::string tag = text(stream, "codec_tag_string");
    // ffprobe writes unprintable tag bytes in brackets, as in "[0][0][0][0]", which is longer than
    // four characters and fails this test. H.264 in such a container then gets "avc1" from the
    // table, and a codec the table lacks keeps ffprobe's own name.
    if (tag.size() == 4 && std::all_of(tag.begin(), tag.end(), [](char c) { return c >= 0x20 && c < 0x7f; })) {
        return fourCC(codeOf(tag));
    }
    if (const auto* code = lookup(kCodesByCodecName, codec)) return fourCC(codeOf(*code));
    return codec;
}

// A PCM codec name ("pcm_s24le", "pcm_f32be") as a stream description.
std::optional<AudioStreamDescription> audioDescription(const json& stream) {
    const auto channels = number(stream, "channels");
    const auto rate = number(stream, "sample_rate");
    // One of the two facts is enough for a description; the other then stays at zero.
    if (!channels && !rate) return std::nullopt;
    AudioStreamDescription d;
    // Negative values are raised to zero first, because converting a negative double to an
    // unsigned integer is undefined.
    d.channelsPerFrame = static_cast<std::uint32_t>(std::max(0.0, channels.value_or(0)));
    d.sampleRate = rate.value_or(0);
    const std::string codec = text(stream, "codec_name");
    if (codec.starts_with("pcm_") && codec.size() > 5) {
        if (codec[4] == 'f') d.formatFlags |= AudioStreamDescription::kFloatFlag;
        if (codec.ends_with("be")) d.formatFlags |= AudioStreamDescription::kBigEndianFlag;
        // Index 4 is the sample type and the width starts at index 5: "pcm_s24le" gives 24, and
        // "pcm_f32be" gives 32 with the float and big-endian flags. A name without a width there,
        // such as "pcm_mulaw", gives 0 and leaves it to the stream's bits_per_sample below.
        d.bitsPerChannel = static_cast<std::uint32_t>(std::atoi(codec.c_str() + 5));
    }
    if (d.bitsPerChannel == 0) {
        d.bitsPerChannel = static_cast<std::uint32_t>(std::max(0.0, number(stream, "bits_per_sample").value_or(0)));
    }
    return d;
}

// Goes from the most specific source to the least: the track's own field, its duration tag in
// either spelling, then the container's duration. That last one may be NaN, which formatDuration
// shows as a dash.
double streamDuration(const json& stream, double formatDuration) {
    if (const auto d = number(stream, "duration")) return *d;
    const json& tags = tagsOf(stream);
    for (const char* key : {"DURATION", "duration"}) {
        if (const auto d = clockSeconds(text(tags, key))) return *d;
    }
    return formatDuration;
}

// "und" is the standard code for an undetermined language. Other codes are named in ICU's default
// locale, so the same file can show different text on differently configured systems.
std::string languageName(const std::string& code) {
    if (code.empty() || code == "und") return "Unknown";
    icu::UnicodeString name;
    icu::Locale(code.c_str()).getDisplayLanguage(icu::Locale::getDefault(), name);
    std::string out;
    name.toUTF8String(out);
    return out.empty() ? code : out;
}

std::vector<std::pair<std::string, std::string>> tagList(const json& tags) {
    std::vector<std::pair<std::string, std::string>> list;
    for (const auto& [key, value] : tags.items()) {
        if (value.is_string()) list.emplace_back(key, value.get<std::string>());
    }
    return list;
}

InfoSection videoSection(const json& stream, int number, const std::optional<std::string>& encoder,
                         double formatDuration) {
    InfoSection s = section("Track #" + std::to_string(number) + ": Video", "film", InfoSection::Tint::blue);
    // A track whose codec is unknown keeps its titled card without rows, so the list of tracks
    // stays complete. audioSection does the same.
    if (text(stream, "codec_name").empty()) return s;
    const std::string code = mediaSubtype(stream);
    // The parameter `number` hides the function of that name, hence the qualified calls in this
    // function. A missing size becomes 0, which aspectRatio answers with a dash.
    const auto width = static_cast<std::int64_t>(MediaInspector::number(stream, "width").value_or(0));
    const auto height = static_cast<std::int64_t>(MediaInspector::number(stream, "height").value_or(0));
    const double duration = streamDuration(stream, formatDuration);
    auto fps = rational(text(stream, "avg_frame_rate"));
    // The average rate is preferred. ffprobe writes "0/0" when it has none, which rational turns
    // into no value, and then the stream's base rate is used. If that fails too, the rate is 0 and
    // the rate and frame rows are left out.
    if (!fps || *fps <= 0) fps = rational(text(stream, "r_frame_rate"));
    const double frameRate = fps.value_or(0);
    const double dataRate = MediaInspector::number(stream, "bit_rate").value_or(0);

    // This field is present because sections runs the probe with "-show_data"; without that option
    // the profile of H.264 and HEVC tracks would be lost.
    const std::string record = dumpedBytes(text(stream, "extradata"));
    const std::string codec = text(stream, "codec_name");
    // A record in Annex B form (MPEG-TS) starts with a start code, not version 1.
    const bool configurationRecord = !record.empty() && record[0] == 1;
    // The configuration record gives the details for H.264 and HEVC. Everything else goes to
    // proResDetails, which returns empty details for codes it does not know, so a VP9 track shows
    // a dash as its profile and no pixel format row.
    CodecDetails details = configurationRecord && codec == "h264"   ? h264Details(record)
                           : configurationRecord && codec == "hevc" ? hevcDetails(record)
                                                                    : proResDetails(code);
    // The depth found so far was inferred from the profile or the codec. A depth stated by the
    // stream itself is closer to the truth and replaces it, so this has to come after the details
    // are read.
    if (const auto bits = MediaInspector::number(stream, "bits_per_raw_sample")) details.bitDepth = static_cast<int>(*bits);
    const int depth = details.bitDepth.value_or(8);

    addRow(s, "Codec", videoCodecName(code));
    addRow(s, "Duration", MediaInspector::formatDuration(duration));
    addRow(s, "Resolution", std::to_string(width) + "\u00d7" + std::to_string(height));
    if (dataRate > 0) addRow(s, "Bitrate", formatBitrate(dataRate));
    if (frameRate > 0) {
        addRow(s, "Frame rate", formatted("%.3f fps", frameRate));
        if (std::isfinite(duration) && duration > 0) {
            // Calculated and not counted: 62.5 seconds at 24 fps show 1500 frames. With a variable
            // frame rate the result is an approximation.
            addRow(s, "Total Frames", std::to_string(std::llround(duration * frameRate)));
        }
    }
    addRow(s, "Encoder", encoder.value_or(kDash));
    addRow(s, "Profile", details.profile.value_or(kDash));
    addRow(s, "Aspect Ratio", aspectRatio(width, height));
    if (details.chroma) {
        std::string chroma = *details.chroma;
        std::erase(chroma, ':');
        // "4:2:0" loses its colons, and 8 bits add no suffix: "yuv420p" at 8 bits, "yuv420p10le"
        // at 10.
        addRow(s, "Pixel format", "yuv" + chroma + "p" + (depth <= 8 ? "" : std::to_string(depth) + "le"));
        addRow(s, "Color Sampling", *details.chroma + ", " + std::to_string(depth) + "-bit");
    }
    const std::string primaries = text(stream, "color_primaries");
    if (!primaries.empty() && primaries != "unknown" && primaries != "unspecified" && primaries != "reserved") {
        const auto* key = lookup(kProbePrimaries, primaries);
        // A name missing from kProbePrimaries is passed on unchanged, and colorSpaceName returns
        // it as it is, so unlisted primaries appear in ffprobe's own spelling.
        addRow(s, "Color space", colorSpaceName(key ? std::string(*key) : primaries));
    }
    return s;
}

InfoSection audioSection(const json& stream, int number, double formatDuration) {
    InfoSection s = section("Track #" + std::to_string(number) + ": Audio", "waveform", InfoSection::Tint::purple);
    if (text(stream, "codec_name").empty()) return s;
    const auto description = audioDescription(stream);
    addRow(s, "Codec", audioCodecName(mediaSubtype(stream), description));
    addRow(s, "Duration", MediaInspector::formatDuration(streamDuration(stream, formatDuration)));
    const double dataRate = MediaInspector::number(stream, "bit_rate").value_or(0);
    if (dataRate > 0) addRow(s, "Bitrate", formatBitrate(dataRate));
    if (description) {
        const auto channels = description->channelsPerFrame;
        addRow(s, "Channels", channels == 1   ? std::string("mono")
                              : channels == 2 ? std::string("stereo")
                                              : std::to_string(channels) + " channels");
        // The rate arrives in hertz: 44100 is shown as "44.1 kHz" and 48000 as "48.0 kHz".
        if (description->sampleRate > 0) addRow(s, "Sample rate", formatted("%.1f kHz", description->sampleRate / 1000));
    }
    addRow(s, "Language", languageName(text(tagsOf(stream), "language")));
    return s;
}

// Takes whatever is neither video nor audio, such as subtitles and timecode, as well as entries
// without a readable type. The rows here are therefore the ones that do not depend on the kind of
// track.
InfoSection dataSection(const json& stream, int number, double formatDuration) {
    InfoSection s = section("Track #" + std::to_string(number) + ": Data", "shippingbox", InfoSection::Tint::gray);
    if (!text(stream, "codec_name").empty() || !text(stream, "codec_tag_string").empty()) {
        addRow(s, "Codec", mediaSubtype(stream));
    }
    const std::string id = text(stream, "id");
    // The container's identifier is used when ffprobe gives one in hex; otherwise the track's
    // position stands in, so the third track shows "0x3". The mask below keeps the value to 32
    // bits where unsigned long is wider.
    const unsigned long trackId = id.starts_with("0x") ? std::strtoul(id.c_str() + 2, nullptr, 16)
                                                       : static_cast<unsigned long>(number);
    char hex[32];
    std::snprintf(hex, sizeof hex, "0x%lX", trackId & 0xFFFFFFFFul);
    addRow(s, "Track ID", hex);
    const double start = MediaInspector::number(stream, "start_time").value_or(0);
    addRow(s, "Start Time", formatted("%.2fs", std::isfinite(start) ? start : 0.0));
    addRow(s, "Duration", MediaInspector::formatDuration(streamDuration(stream, formatDuration)));
    const std::string base = text(stream, "time_base");
    // A base such as "1/90000" is shown; "0/0", "1/0" and bases with another numerator are left
    // out.
    if (base.starts_with("1/") && std::atoll(base.c_str() + 2) > 0) addRow(s, "Time Base", base);
    return s;
}

// ---- Metadata values ----

bool isDigits(std::string_view s) {
    // Needed ahead of atoi, which would accept signs, leading blanks and an empty text. The empty
    // text does not count as digits.
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// "2024:03:05 10:15:00" (or the ISO form "2024-03-05T10:15:00" that PNG text
// and office packages hold), optionally with seconds' fractions and a zone
// ("Z", "+01:00"), as seconds since 1970; absent for other texts and for the
// zeroed dates that files carry where no date was set.
std::optional<double> exifDate(std::string_view s) {
    // The length test comes first because it makes the fixed positions below exist: "2024:03:05
    // 10:15" is exactly 16 characters. Both date separators must be the same character, so
    // "2024:03-05" is not a date.
    if (s.size() < 16 || (s[4] != ':' && s[4] != '-') || s[7] != s[4] || (s[10] != ' ' && s[10] != 'T') || s[13] != ':') {
        return std::nullopt;
    }
    if (!isDigits(s.substr(0, 4)) || !isDigits(s.substr(5, 2)) || !isDigits(s.substr(8, 2)) ||
        !isDigits(s.substr(11, 2)) || !isDigits(s.substr(14, 2))) {
        return std::nullopt;
    }
    std::tm tm{};
    // The C calendar structure counts years from 1900 and months from 0, so 2024:03:05 is stored
    // as 124, 2 and 5. Seconds stay at the initial zero if the text has none.
    tm.tm_year = std::atoi(std::string(s.substr(0, 4)).c_str()) - 1900;
    tm.tm_mon = std::atoi(std::string(s.substr(5, 2)).c_str()) - 1;
    tm.tm_mday = std::atoi(std::string(s.substr(8, 2)).c_str());
    tm.tm_hour = std::atoi(std::string(s.substr(11, 2)).c_str());
    tm.tm_min = std::atoi(std::string(s.substr(14, 2)).c_str());
    // What follows the minutes is consumed from the front. In ":00.25+01:00" the seconds are read,
    // the fraction is skipped, and "+01:00" is left for the zone step.
    std::string_view rest = s.substr(16);
    if (rest.size() >= 3 && rest[0] == ':' && isDigits(rest.substr(1, 2))) {
        tm.tm_sec = std::atoi(std::string(rest.substr(1, 2)).c_str());
        rest.remove_prefix(3);
    }
    if (!rest.empty() && rest[0] == '.') {
        rest.remove_prefix(1);
        while (!rest.empty() && rest[0] >= '0' && rest[0] <= '9') rest.remove_prefix(1);
    }
    // The zeroed date "0000:00:00 00:00:00" is digits throughout and gets this far; its year and
    // month fail here. Second 60 is allowed for leap seconds.
    if (tm.tm_year + 1900 < 1 || tm.tm_mon < 0 || tm.tm_mon > 11 || tm.tm_mday < 1 || tm.tm_mday > 31 ||
        tm.tm_hour > 23 || tm.tm_min > 59 || tm.tm_sec > 60) {
        return std::nullopt;
    }
    if (rest.empty()) {
        // A date without a zone is taken as local time. The value -1 makes mktime work out whether
        // daylight saving applied on that day; 0 would move summer dates by an hour where it is
        // observed.
        tm.tm_isdst = -1;
        const std::time_t local = std::mktime(&tm);
        return local == -1 ? std::nullopt : std::optional<double>(static_cast<double>(local));
    }
    int offset = 0;
    if (rest == "Z") {
        offset = 0;
    } else if (rest.size() == 6 && (rest[0] == '+' || rest[0] == '-') && rest[3] == ':' && isDigits(rest.substr(1, 2)) &&
               isDigits(rest.substr(4, 2))) {
        // The zone in seconds: "+01:00" gives (1 × 60 + 0) × 60 = 3600, and "-05:30" gives -19800.
        offset = (std::atoi(std::string(rest.substr(1, 2)).c_str()) * 60 + std::atoi(std::string(rest.substr(4, 2)).c_str())) * 60;
        if (rest[0] == '-') offset = -offset;
    } else {
        // An unknown ending means the text is no date after all, and formatValue then shows it as
        // ordinary text.
        return std::nullopt;
    }
    // The fields are read as if they were UTC and the offset is then taken off: 10:15 at +01:00 is
    // 09:15 UTC. timegm ignores the local zone, which mktime would mix in.
    return static_cast<double>(timegm(&tm) - offset);
}

// The first `limit` code points of valid UTF-8 `s`, or all of it.
std::optional<std::size_t> cutAfter(std::string_view s, std::size_t limit) {
    std::int32_t at = 0;
    const auto size = static_cast<std::int32_t>(s.size());
    // U8_NEXT moves over one whole code point at a time, so the byte position returned never falls
    // inside a character.
    for (std::size_t n = 0; n < limit; ++n) {
        if (at >= size) return std::nullopt;
        UChar32 c;
        U8_NEXT(s.data(), at, size, c);
    }
    // A text of exactly `limit` code points needs no cut. Without this test it would be given an
    // ellipsis although nothing was removed.
    if (at >= size) return std::nullopt;
    return static_cast<std::size_t>(at);
}

// Turns one JSON value into display text, or into nothing when it has none to show; null and
// objects fall in the second group. Arrays are handled by recursion, and the depth cap of
// toolAnswer bounds how deep that goes.
std::optional<std::string> formatValue(const json& value) {
    if (value.is_array()) {
        std::string joined;
        for (const auto& element : value) {
            // Elements without text leave no gap: ["a", "", 2] becomes "a, 2".
            if (auto piece = formatValue(element)) joined += (joined.empty() ? "" : ", ") + *piece;
        }
        return joined.empty() ? std::nullopt : std::optional(joined);
    }
    if (value.is_boolean()) return value.get<bool>() ? "Yes" : "No";
    if (value.is_number()) {
        const double x = value.get<double>();
        // 5.0 is written "5". The bound also keeps the conversion to a 64-bit integer within
        // range.
        if (x == std::round(x) && std::fabs(x) < kLargestWholeNumber) return std::to_string(static_cast<std::int64_t>(x));
        // As written: "1.4", not "1.400"; at most three decimals.
        std::string text = formatted("%.3f", x);
        while (text.back() == '0') text.pop_back();
        // The decimal point stops the loop above, so zeros in front of it survive: "0.000" is
        // reduced to "0." and then to "0".
        if (text.back() == '.') text.pop_back();
        return text;
    }
    if (!value.is_string()) return std::nullopt;
    const std::string_view trimmed = trimmedASCIIWhitespace(value.get_ref<const std::string&>());
    if (trimmed.empty()) return std::nullopt;
    // Dates are tried before the other text rules, so they appear in the same form as those on the
    // File card. Zeroed dates fail this step and are dropped by the next one.
    if (const auto when = exifDate(trimmed)) return mediumDateTimeText(*when);
    // exiftool's stand-ins for binary data and zeroed dates mean nothing to a reader.
    if (trimmed.starts_with("(Binary data ") || trimmed.starts_with("0000:00:00")) return std::nullopt;
    if (const auto cut = cutAfter(trimmed, kMetadataTextLimit)) return std::string(trimmed.substr(0, *cut)) + "\u2026";
    return std::string(trimmed);
}

// ---- The File card ----

std::string whereText(const std::string& path, std::string home) {
    std::string folder = fs::path(path).parent_path().string();
    while (home.size() > 1 && home.back() == '/') home.pop_back();
    // The slash in the comparison keeps "/home/user2" from passing as a folder inside
    // "/home/user". A file in "/home/user/Music" shows "~/Music", and one directly in the home
    // folder shows "~".
    if (!home.empty() && (folder == home || folder.starts_with(home + "/"))) return "~" + folder.substr(home.size());
    return folder;
}

bool isOffline(const RecordItem& r, const Environment& environment) {
    // Three conditions must hold together: the volume is removable, its identifier is known and it
    // is not mounted now. A removable volume without an identifier counts as present, since
    // nothing could be looked up.
    return r.volumeRemovable && r.volumeUUID && !environment.mountedVolumeUUIDs.contains(*r.volumeUUID);
}

InfoSection fileSection(const RecordItem& r, bool offline, const Environment& environment) {
    InfoSection s = section("File", "doc", InfoSection::Tint::secondary);
    addRow(s, "Name", r.name);
    if (r.effectiveDiskName() != r.name) addRow(s, "File Name", r.effectiveDiskName());
    addRow(s, "Kind", r.kind);
    addRow(s, "Size", byteCountText(r.size));
    std::string home = environment.homeFolder;
    // The environment's folder takes precedence over the system's. If both are unknown, whereText
    // gets an empty home and shows the full folder.
    if (home.empty()) {
        if (const auto h = XdgFolders::home()) home = h->string();
    }
    // A file held only by another computer has no place on this one.
    addRow(s, "Where", r.remoteDevice ? "On " + *r.remoteDevice : whereText(r.path, home));
    addRow(s, "Created", mediumDateTimeText(r.created));
    addRow(s, "Modified", mediumDateTimeText(r.modified));
    addRow(s, "Added to Orvane", mediumDateTimeText(r.added));
    if (!r.tags.empty()) {
        std::string joined;
        for (const auto& tag : r.tags) joined += (joined.empty() ? "" : ", ") + tag;
        addRow(s, "Tags", joined);
    }
    // Offline is tested first: a file on an unplugged drive asks for the drive, even if the record
    // also marks it as missing. A file held by another computer is not reported missing here.
    if (offline) {
        addRow(s, "Status", "On " + r.volumeName.value_or("the drive") + " \u2014 reconnect the drive to open");
    } else if (r.missing && !r.remoteDevice) {
        addRow(s, "Status", "Original file is missing");
    }
    if (environment.partialReading) {
        if (auto partial = environment.partialReading(r.id)) addRow(s, "Searchable", std::move(*partial));
    }
    return s;
}

// ---- The tools ----

std::optional<std::string> ffprobe() {
    // Looked up once per process; the initialization of a local static is thread-safe. The outcome
    // is kept even when nothing was found, so a tool installed later is noticed only after a
    // restart.
    static const std::optional<std::string> location = []() -> std::optional<std::string> {
        if (const auto& ffmpeg = ExternalTools::ffmpeg()) {
            const fs::path beside = fs::path(*ffmpeg).parent_path() / "ffprobe";
            if (::access(beside.c_str(), X_OK) == 0) return beside.string();
        }
        return findExecutable("ffprobe");
    }();
    return location;
}

// Runs one tool within a time and an output limit and returns what it printed, or the empty text
// if it could not give a full answer. The exit status is not examined, so output from a tool that
// reported an error is still read.
std::string toolOutput(const std::optional<std::string>& tool, std::vector<std::string> arguments, std::size_t limit) {
    if (!tool) return {};
    ChildProcessRequest request;
    request.executable = *tool;
    request.arguments = std::move(arguments);
    request.timeoutSeconds = kProbeBudgetSeconds;
    request.outputLimit = limit;
    ChildProcessResult result = runChildProcess(request);
    // A child that was killed or overflowed left half an answer, which is no answer.
    if (!result.started || result.timedOut || result.outputTruncated || result.signal != 0) return {};
    return std::move(result.standardOutput);
}

}  // namespace

// ---- Naming and formatting ----

std::string fourCC(std::uint32_t code) {
    std::string s;
    for (int shift = 24; shift >= 0; shift -= 8) {
        const auto byte = static_cast<unsigned char>((code >> shift) & 0xFF);
        // A byte outside ASCII cannot be shown as a character, so the whole code is written as a
        // decimal number, as it is for the control whitespace below. Plain blanks are padding and
        // are trimmed at the end.
        if (byte >= 0x80) return std::to_string(code);
        s.push_back(static_cast<char>(byte));
    }
    for (char c : s) {
        const bool white = c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
        if (white) return std::to_string(code);
    }
    return std::string(trimmedASCIIWhitespace(s));
}

std::string videoCodecName(const std::string& code) {
    // "avc1" becomes "H264(avc1)"; a code that is not in the table is returned as it came.
    if (const auto* name = lookup(kVideoCodecs, code)) return std::string(*name) + "(" + code + ")";
    return code;
}

std::string audioCodecName(const std::string& code, const std::optional<AudioStreamDescription>& asbd) {
    if (code == "lpcm" && asbd) {
        // Float, 32 bits and big-endian give "PCM_F32BE(lpcm)"; without the float flag the samples
        // are named as signed integers. When there is no description, "lpcm" goes on to the table,
        // is not found and is returned unchanged.
        return std::string("PCM_") + ((asbd->formatFlags & AudioStreamDescription::kFloatFlag) ? "F" : "S") +
               std::to_string(asbd->bitsPerChannel) +
               ((asbd->formatFlags & AudioStreamDescription::kBigEndianFlag) ? "BE" : "LE") + "(lpcm)";
    }
    const std::string_view trimmed = trimmedASCIIWhitespace(code);
    for (const auto& [key, name] : kAudioCodecs) {
        if (trimmedASCIIWhitespace(key) == trimmed) return std::string(name) + "(" + std::string(trimmed) + ")";
    }
    return code;
}

std::string containerName(const std::string& extension, const std::optional<std::string>& description) {
    const std::string lower = lowerAscii(extension);
    // The table comes first, then the description of the file type, and last the extension in
    // capitals, so an unknown "xyz" is shown as "XYZ".
    if (const auto* name = lookup(kContainers, lower)) return std::string(*name);
    if (description && !description->empty()) return *description;
    return upperAscii(extension);
}

std::string colorSpaceName(const std::string& primaries) {
    if (const auto* name = lookup(kColorPrimaries, primaries)) return std::string(*name);
    return primaries;
}

CodecDetails h264Details(std::string_view record) {
    if (record.size() < 4) return {};
    const auto profile = static_cast<unsigned char>(record[1]);
    const auto constraints = static_cast<unsigned char>(record[2]);
    const auto level = static_cast<unsigned char>(record[3]);
    // Chroma and depth are inferred from the profile, not read from the stream's parameters, so
    // they start at the common case and the larger profiles raise them.
    CodecDetails d{std::nullopt, "4:2:0", 8};
    std::string name;
    switch (profile) {
    case 66: name = "Baseline"; break;
    case 77: name = "Main"; break;
    case 88: name = "Extended"; break;
    case 100: name = "High"; break;
    case 110: name = "High 10"; d.bitDepth = 10; break;
    case 122: name = "High 4:2:2"; d.chroma = "4:2:2"; d.bitDepth = 10; break;
    case 244: name = "High 4:4:4"; d.chroma = "4:4:4"; d.bitDepth = 10; break;
    default: name = "Profile " + std::to_string(profile);
    }
    constexpr unsigned char kConstraintSet3 = 0x10;  // marks the intra-only variants
    if ((profile == 110 || profile == 122 || profile == 244) && (constraints & kConstraintSet3)) name += " Intra";
    const std::string levelText =
        std::to_string(level / 10) + (level % 10 != 0 ? "." + std::to_string(level % 10) : std::string());
    d.profile = name + "@L" + levelText;
    return d;
}

// Byte 1 holds the profile in its low five bits and the tier in bit 0x20; the level is in byte 12,
// so at least 13 bytes are needed. A first byte of 0x02 with level 120 gives "Main 10@L4 (Main
// tier)".
CodecDetails hevcDetails(std::string_view record) {
    constexpr std::size_t kLevelByte = 12;
    if (record.size() < kLevelByte + 1) return {};
    const auto first = static_cast<unsigned char>(record[1]);
    const int profile = first & 0x1F;
    const char* tier = (first & 0x20) ? "High" : "Main";
    const auto level = static_cast<unsigned char>(record[kLevelByte]);
    std::string name;
    int depth = 8;
    switch (profile) {
    case 1: name = "Main"; break;
    case 2: name = "Main 10"; depth = 10; break;
    case 3: name = "Main Still Picture"; break;
    case 4: name = "Range Extensions"; depth = 10; break;
    default: name = "Profile " + std::to_string(profile);
    }
    // The level is stored as thirty times its number.
    const double value = level / 30.0;
    // Whole levels lose their decimal: 120 / 30 is "4", while 93 / 30 is "3.1".
    const std::string levelText =
        value == std::floor(value) ? std::to_string(static_cast<int>(value)) : formatted("%.1f", value);
    return CodecDetails{name + "@L" + levelText + " (" + tier + " tier)", "4:2:0", depth};
}

// ProRes needs no record, because its four-character code already fixes sampling and depth. The
// profile stays unset, as the codec's name carries the variant.
CodecDetails proResDetails(const std::string& code) {
    if (code == "apch" || code == "apcn" || code == "apcs" || code == "apco") return {std::nullopt, "4:2:2", 10};
    if (code == "ap4h" || code == "ap4x") return {std::nullopt, "4:4:4", 12};
    return {};
}

std::string aspectRatio(std::int64_t width, std::int64_t height) {
    // Also keeps the divisor from being zero, which gcd would return for 0 and 0.
    if (width < 1 || height < 1) return kDash;
    const std::int64_t divisor = std::gcd(width, height);
    const std::int64_t w = width / divisor, h = height / divisor;
    // 1920×1080 has the divisor 120 and gives "16:9". 2048×858 reduces only to 1024:429, so it is
    // shown as "2.39:1".
    if (w <= kLargestRatioTerm && h <= kLargestRatioTerm) return std::to_string(w) + ":" + std::to_string(h);
    return formatted("%.2f:1", static_cast<double>(width) / static_cast<double>(height));
}

std::string formatDuration(double seconds) {
    if (!std::isfinite(seconds) || seconds < 0 || seconds > kLongestDurationSeconds) return kDash;
    // Rounding comes before the split into units, so 59.6 seconds become "1m 0s" and not "0m 60s".
    // 3725 seconds give "1h 2m 5s".
    const long long n = std::llround(seconds);
    if (n < 3600) return std::to_string(n / 60) + "m " + std::to_string(n % 60) + "s";
    return std::to_string(n / 3600) + "h " + std::to_string((n % 3600) / 60) + "m " + std::to_string(n % 60) + "s";
}

// 5300000 bits per second give "5.30 Mbps" and 128000 give "128 kbps".
std::string formatBitrate(double bitsPerSecond) {
    if (bitsPerSecond >= 1'000'000) return formatted("%.2f Mbps", bitsPerSecond / 1'000'000);
    return formatted("%.0f kbps", bitsPerSecond / 1000);
}

std::optional<std::string> encoderName(const std::vector<std::pair<std::string, std::string>>& tags) {
    // The order of the keys is the order of preference, whatever the order of the tags. Keys are
    // written in lower case because tag names are lowered before the comparison; a blank value
    // passes the turn to the next key.
    for (const char* key : {"software", "com.apple.quicktime.software", "encoded_by", "encoder"}) {
        const auto match = std::find_if(tags.begin(), tags.end(), [&](const auto& tag) { return lowerAscii(tag.first) == key; });
        if (match == tags.end()) continue;
        const std::string_view value = trimmedASCIIWhitespace(match->second);
        if (!value.empty()) return std::string(value);
    }
    return std::nullopt;
}

std::string prettifyAttribute(const std::string& name) {
    if (const auto* known = lookup(kMetadataLabels, name)) return std::string(*known);
    std::string_view rest = name;
    // The longer prefix has to go first: "kMD" also begins "kMDItem", and removing it first would
    // leave "Item" in the label. "kMDItemPixelHeight" becomes "Pixel Height".
    if (rest.starts_with("kMDItem")) rest.remove_prefix(7);
    if (rest.starts_with("kMD")) rest.remove_prefix(3);
    // Two parallel lists: the code point decides where words break, and the original bytes are
    // what gets copied. An invalid sequence yields a negative code point, counts as neither
    // capital nor small, and keeps its bytes.
    std::vector<UChar32> points;
    std::vector<std::string_view> pieces;
    std::int32_t at = 0;
    const auto size = static_cast<std::int32_t>(rest.size());
    while (at < size) {
        const std::int32_t start = at;
        UChar32 c;
        U8_NEXT(rest.data(), at, size, c);
        points.push_back(c);
        pieces.push_back(rest.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(at - start)));
    }
    // The bounds test lets the loop below ask about the character after the last one.
    const auto upper = [&](std::size_t i) { return i < points.size() && points[i] >= 0 && u_isupper(points[i]); };
    const auto lower = [&](std::size_t i) { return i < points.size() && points[i] >= 0 && u_islower(points[i]); };
    std::string out;
    for (std::size_t i = 0; i < points.size(); ++i) {
        // A word starts at a capital after a small letter ("CreateDate"), and at the
        // last capital of a run that a small letter follows ("PDFVersion").
        if (i > 0 && upper(i) && (lower(i - 1) || (upper(i - 1) && lower(i + 1)))) out.push_back(' ');
        out.append(pieces[i]);
    }
    return out;
}

namespace {

// A tool's JSON answer. The tools read the user's files, and what a file holds
// (its tags, its codec records) reaches the answer, so it is read under caps;
// one refused is logged with why and shows nothing.
std::optional<json> toolAnswer(std::string_view text, std::size_t limit, const char* tool) {
    // An empty answer means that no tool ran or that its output was discarded. It is passed over
    // without a log line, unlike an answer that was refused.
    if (text.empty()) return std::nullopt;
    const CappedJson::Caps caps{
        .maxBytes = limit, .maxStringBytes = limit, .maxValues = limit, .maxDepth = kMaxAnswerDepth};
    std::string refused;
    auto answer = CappedJson::parse(text, caps, refused);
    if (!answer) log("Orvane: the answer of ", tool, " was not read: ", refused);
    return answer;
}

}  // namespace

// Expects the value as JSON text, so a string has to come with its quotes; bare words are not
// valid JSON and give nothing.
std::optional<std::string> formatMetadataValue(std::string_view text) {
    const auto value = toolAnswer(text, kMetadataOutputLimit, "exiftool");
    if (!value) return std::nullopt;
    return formatValue(*value);
}

// ---- Sections ----

std::vector<InfoSection> mediaSections(std::string_view ffprobeJson, std::int64_t size, const std::string& extension,
                                       const Environment& environment) {
    const auto parsed = toolAnswer(ffprobeJson, kProbeOutputLimit, "ffprobe");
    if (!parsed || !parsed->is_object()) return {};
    const json& answer = *parsed;
    const auto format = answer.find("format");
    // Without the container's facts no card is made at all. A missing stream list is milder and
    // leaves the general card with zero tracks.
    if (format == answer.end() || !format->is_object()) return {};
    const auto streamsAt = answer.find("streams");
    const json streams = streamsAt != answer.end() && streamsAt->is_array() ? *streamsAt : json::array();

    // NaN marks an unknown duration. It is shown as a dash, and because its comparisons are false
    // it also drops the bitrate row below.
    const double duration = number(*format, "duration").value_or(NAN);
    std::optional<double> start;
    for (const auto& stream : streams) {
        // Tracks may begin at different times; the earliest one is taken as the start of the file.
        if (const auto s = number(stream, "start_time")) start = start ? std::min(*start, *s) : *s;
    }
    const double startTime = start.value_or(0);

    InfoSection general = section("General Information", "doc.text", InfoSection::Tint::yellow);
    addRow(general, "Size", byteCountText(size));
    const std::optional<std::string> description =
        environment.fileType ? environment.fileType(lowerAscii(extension)).description : std::nullopt;
    addRow(general, "Format", containerName(extension, description));
    addRow(general, "Duration", formatDuration(duration));
    addRow(general, "Start Time", formatted("%.6f", std::isfinite(startTime) ? startTime : 0.0));
    // An average over the whole file, container overhead included: 10000000 bytes over 80 seconds
    // give 80000000 / 80, shown as "1.00 Mbps".
    if (duration > 0) addRow(general, "Total bitrate", formatBitrate(static_cast<double>(size) * 8 / duration));
    addRow(general, "Total tracks", std::to_string(streams.size()));

    std::vector<InfoSection> result{std::move(general)};
    // The encoder is read from the container's tags, not from a track's, so each video track shows
    // the same one.
    const auto encoder = encoderName(tagList(tagsOf(*format)));
    // From here on this counter hides the function `number`, so the numeric fields have to be read
    // above.
    int number = 0;
    for (const auto& stream : streams) {
        // Counts tracks of every kind from 1, and the number becomes part of the card's title. In
        // a comparison, two tracks pair up only if they share both position and kind.
        ++number;
        const std::string type = text(stream, "codec_type");
        if (type == "video") result.push_back(videoSection(stream, number, encoder, duration));
        else if (type == "audio") result.push_back(audioSection(stream, number, duration));
        else result.push_back(dataSection(stream, number, duration));
    }
    return result;
}

std::optional<InfoSection> metadataSection(std::string_view exiftoolJson) {
    const auto parsed = toolAnswer(exiftoolJson, kMetadataOutputLimit, "exiftool");
    // exiftool's JSON is an array with one object per file. One path is passed to it, so the first
    // object is the whole answer.
    if (!parsed || !parsed->is_array() || parsed->empty() || !(*parsed)[0].is_object()) return std::nullopt;
    const json& answer = *parsed;
    InfoSection s = section("Embedded Metadata", "sparkle.magnifyingglass", InfoSection::Tint::teal);
    // An object's keys come sorted in ascending byte order.
    for (const auto& [key, value] : answer[0].items()) {
        // "Zip…" facts are of the package's first member, not of the document.
        if (key.starts_with("_") || key.starts_with("Zip") ||
            std::find(kSkippedMetadata.begin(), kSkippedMetadata.end(), key) != kSkippedMetadata.end()) {
            continue;
        }
        if (auto shown = formatValue(value)) addRow(s, prettifyAttribute(key), std::move(*shown));
    }
    // If everything was skipped or had no text, there is no card, rather than an empty one.
    if (s.rows.empty()) return std::nullopt;
    return s;
}

// The first card on its own, for callers that do not want to wait for the tools.
InfoSection fileCard(const RecordItem& record, const Environment& environment) {
    return fileSection(record, isOffline(record, environment), environment);
}

std::vector<InfoSection> sections(const RecordItem& record, const Environment& environment) {
    const bool offline = isOffline(record, environment);
    std::vector<InfoSection> result{fileSection(record, offline, environment)};
    // The file cannot be read in these cases, so the tools are not started and the File card
    // stands alone.
    if (offline || record.missing) return result;
    // The tools are handed an absolute path after "--", so that no name is read
    // as an option or as a URL.
    std::error_code ec;
    const std::string path = fs::absolute(record.path, ec).lexically_normal().string();
    if (ec || path.empty()) return result;
    std::string extension = fs::path(path).extension().string();
    // The dot is removed because the container table is keyed without it; a file with no extension
    // is left with the empty text.
    if (!extension.empty()) extension.erase(0, 1);
    const bool audiovisual = environment.fileType && environment.fileType(lowerAscii(extension)).audiovisual;
    if (audiovisual) {
        // Only the file protocol: a playlist or reference inside the file never
        // makes the probe open a network address (or anything but a file).
        const std::string answer = toolOutput(ffprobe(),
                                              {"-v", "quiet", "-hide_banner", "-protocol_whitelist", "file",
                                               "-print_format", "json", "-show_format", "-show_streams", "-show_data",
                                               "--", path},
                                              kProbeOutputLimit);
        for (auto& s : mediaSections(answer, record.size, extension, environment)) result.push_back(std::move(s));
    }
    const std::string metadata =
        toolOutput(findExecutable("exiftool"), {"-json", "-fast", "-api", "LargeFileSupport=1", "--", path},
                   kMetadataOutputLimit);
    auto s = metadataSection(metadata);
    if (auto properties = documentProperties(path); !properties.empty()) {
        if (!s) s = section("Embedded Metadata", "sparkle.magnifyingglass", InfoSection::Tint::teal);
        // The package's own properties go in front. As compare takes the first row with a label,
        // they also win over exiftool's rows of the same name.
        s->rows.insert(s->rows.begin(), properties.begin(), properties.end());
    }
    if (s) result.push_back(std::move(*s));
    return result;
}

std::vector<InfoRow> documentProperties(const std::string& path) {
    namespace detail = TextExtractor::detail;
    std::vector<InfoRow> rows;
    const std::string extension = lowerAscii(fs::path(path).extension().string());
    if (extension != ".docx" && extension != ".pptx" && extension != ".xlsx") return rows;
    // The package's own parts: who wrote it and when (core), how long it is (app).
    ZipLimits limits;
    limits.maxEntryBytes = kDocumentPropertiesBytes;
    limits.maxTotalBytes = kDocumentPropertiesBytes;
    // Reads one element of one part, opening and parsing the part anew on each call. Any failure
    // gives the empty text, which `add` drops. The element name goes into the query as it is, so
    // it must be a plain name without quotes.
    const auto text = [&](const char* part, const char* element) -> std::string {
        const auto xml = ZipArchive::readMember(path, part, limits);
        if (!xml) return {};
        const auto doc = detail::parseXML(*xml);
        if (!doc) return {};
        // Matching on the local name ignores the namespace prefix, so "title" finds "dc:title"
        // without the namespace being registered.
        const std::string xpath = std::string("//*[local-name()='") + element + "']";
        const std::string value = detail::stringValue(detail::selectFirst(*doc, xpath.c_str()));
        return std::string(trimmedASCIIWhitespace(value));
    };
    const auto add = [&](std::string label, std::string value) {
        if (!value.empty()) rows.push_back(InfoRow{randomUUID(), std::move(label), std::move(value)});
    };
    add("Title", text("docProps/core.xml", "title"));
    add("Author", text("docProps/core.xml", "creator"));
    for (const auto& [label, element] : {std::pair{"Date Created", "created"}, std::pair{"Date Modified", "modified"}}) {
        const std::string when = text("docProps/core.xml", element);
        const auto parsed = exifDate(when);
        // A date that cannot be parsed is shown as it was written, so the fact is not lost.
        add(label, parsed ? mediumDateTimeText(*parsed) : when);
    }
    add("Pages", text("docProps/app.xml", "Pages"));
    add("Slides", text("docProps/app.xml", "Slides"));
    add("Words", text("docProps/app.xml", "Words"));
    return rows;
}

std::vector<CompareSection> compare(const std::vector<std::vector<InfoSection>>& files) {
    // Titles are gathered in the order they are first met, so the first file sets the order of the
    // cards and later files append what it lacks.
    std::vector<std::pair<std::string, std::string>> titles;  // title, icon of its first section
    for (const auto& file : files) {
        for (const auto& s : file) {
            if (std::none_of(titles.begin(), titles.end(), [&](const auto& t) { return t.first == s.title; })) {
                titles.emplace_back(s.title, s.icon);
            }
        }
    }
    std::vector<CompareSection> result;
    for (const auto& [title, icon] : titles) {
        // One slot per file in the given order, null where the file has no such card. The pointers
        // lead into the argument, which outlives them.
        std::vector<const InfoSection*> taken;
        for (const auto& file : files) {
            const auto it = std::find_if(file.begin(), file.end(), [&](const InfoSection& s) { return s.title == title; });
            taken.push_back(it == file.end() ? nullptr : &*it);
        }
        // The union of the labels, again in the order they are first met, so a row appears even if
        // a single file has it.
        std::vector<std::string> labels;
        for (const InfoSection* s : taken) {
            if (!s) continue;
            for (const auto& row : s->rows) {
                if (std::find(labels.begin(), labels.end(), row.label) == labels.end()) labels.push_back(row.label);
            }
        }
        CompareSection out{randomUUID(), title, icon.empty() ? "square" : icon, {}};
        for (const auto& label : labels) {
            CompareRow row{randomUUID(), label, {}, false};
            for (const InfoSection* s : taken) {
                std::optional<std::string> value;
                if (s) {
                    const auto it = std::find_if(s->rows.begin(), s->rows.end(),
                                                 [&](const InfoRow& r) { return r.label == label; });
                    if (it != s->rows.end()) value = it->value;
                }
                // Added even when empty: the position in the list is what ties a value to its
                // file.
                row.values.push_back(std::move(value));
            }
            const std::string lower = lowerAscii(label);
            // Besides the fixed list, a label counts as exempt when it contains "date" or
            // "ranking" in any case, which covers "Date Created" and "Modify Date".
            const bool exempt = std::find(kNeverFlagged.begin(), kNeverFlagged.end(), label) != kNeverFlagged.end() ||
                                lower.find("date") != std::string::npos || lower.find("ranking") != std::string::npos;
            if (!exempt) {
                std::set<std::string> present;
                bool lacking = false;
                for (const auto& v : row.values) {
                    if (v) present.insert(*v);
                    else lacking = true;
                }
                // With two files, "25" and "25" are not flagged; "25" and "30" are, and so is "25"
                // against nothing. A single file is never flagged, since it has every label
                // gathered from it.
                row.differs = lacking || present.size() >= 2;
            }
            out.rows.push_back(std::move(row));
        }
        result.push_back(std::move(out));
    }
    return result;
}

}  // namespace orvane::MediaInspector
