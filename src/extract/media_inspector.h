#pragma once
// MediaInspector: the cards of the Info pane for one file, and the same cards of
// several files lined up side by side. Stateless: every call reads the record,
// the file and the media tools afresh, and nothing is cached or written.
//
// `sections` runs ffprobe and exiftool as child processes with time budgets and
// blocks until both end, so it belongs on a worker thread; it never fails, and
// whatever cannot be read is left out. Every other function is pure and may be
// called from any thread.

#include "store/library_records.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orvane {

struct InfoRow {
    std::string id;
    std::string label;
    std::string value;
};

struct InfoSection {
    // The standard colour a card's header may take.
    enum class Tint { secondary, yellow, blue, purple, gray, teal };
    std::string id;
    std::string title;  // also the key by which the sections of several files line up
    std::string icon;   // the symbol before the title
    Tint tint = Tint::secondary;
    std::vector<InfoRow> rows;
};

struct CompareRow {
    std::string id;
    std::string label;
    std::vector<std::optional<std::string>> values;  // one per compared file, in their order
    bool differs = false;
};

struct CompareSection {
    std::string id;
    std::string title;
    std::string icon;
    std::vector<CompareRow> rows;
};

namespace MediaInspector {

// What the inspector asks of the desktop about a file-name extension (the
// interface answers it from its MIME database; the engine has none).
struct FileType {
    bool audiovisual = false;                // an audio or video type
    std::optional<std::string> description;  // e.g. "Ogg Video"
};

// What `sections` needs of the machine beside the record.
struct Environment {
    // Volumes mounted now; a file on a removable volume not among them is offline.
    std::set<std::string> mountedVolumeUUIDs;
    // By lower-case extension without the dot; absent: nothing is audiovisual.
    std::function<FileType(const std::string& extension)> fileType;
    // The user's home folder, shown as "~" in "Where"; empty: from $HOME.
    std::string homeFolder;
    // How much of a file cut at the reader's limit is searchable, by file id
    // ("Only the first 612 pages are searchable"); absent: all of it.
    std::function<std::optional<std::string>(std::int64_t fileId)> partialReading;
};

// The tools' budgets: they read headers only, so a child still busy after this
// long is stuck on a strange file and is killed.
inline constexpr double kProbeBudgetSeconds = 20;

// The cards of one file, in order: File; for a reachable audio or video file,
// General Information and one card per track; for a reachable file, Embedded
// Metadata when exiftool gives at least one row.
std::vector<InfoSection> sections(const RecordItem& record, const Environment& environment);
// The File card alone, the first of `sections`: read from the record and the
// environment, with no tool run, so it may be shown at once.
InfoSection fileCard(const RecordItem& record, const Environment& environment);

// Lines up the cards of several files (one list per file, in column order) by
// exact title, the first file's order first; see the header comment of the .cpp
// for which rows are flagged as differing.
std::vector<CompareSection> compare(const std::vector<std::vector<InfoSection>>& files);

// The document's own properties of an office package (.docx, .pptx, .xlsx):
// title, author, dates, pages, slides and words, as Embedded Metadata rows.
std::vector<InfoRow> documentProperties(const std::string& path);

// ---- Reading the tools' answers (exposed for the tests) ----

// The sections of the probe's JSON (General Information and the tracks) for a
// file of `size` bytes named with `extension`; empty when the JSON is not an
// ffprobe answer with a format.
std::vector<InfoSection> mediaSections(std::string_view ffprobeJson, std::int64_t size, const std::string& extension,
                                       const Environment& environment);
// The Embedded Metadata section of exiftool's JSON, or none.
std::optional<InfoSection> metadataSection(std::string_view exiftoolJson);

// ---- Naming and formatting ----

// A stream's audio format as far as the codec names need it.
struct AudioStreamDescription {
    static constexpr std::uint32_t kFloatFlag = 1u << 0;
    static constexpr std::uint32_t kBigEndianFlag = 1u << 1;
    std::uint32_t formatFlags = 0;
    std::uint32_t bitsPerChannel = 0;
    std::uint32_t channelsPerFrame = 0;
    double sampleRate = 0;
};

// Profile text, chroma subsampling ("4:2:0", "4:2:2", "4:4:4") and bit depth of
// a codec configuration; each may be absent.
struct CodecDetails {
    std::optional<std::string> profile;
    std::optional<std::string> chroma;
    std::optional<int> bitDepth;
    bool operator==(const CodecDetails&) const = default;
};

// The four bytes of `code`, most significant first, trimmed ("aac " → "aac");
// the decimal number when a byte is not ASCII or one is a tab or line break.
std::string fourCC(std::uint32_t code);
// "H264(avc1)" for a known code, else the code.
std::string videoCodecName(const std::string& code);
// "PCM_S24LE(lpcm)" for PCM with a description, "AAC(aac)" for a known code, else the code.
std::string audioCodecName(const std::string& code, const std::optional<AudioStreamDescription>& asbd);
// The container's name by extension, else `description` when given, else the
// extension in upper case.
std::string containerName(const std::string& extension, const std::optional<std::string>& description = {});
std::string colorSpaceName(const std::string& primaries);
// From an "avcC" / "hvcC" decoder configuration record.
CodecDetails h264Details(std::string_view record);
CodecDetails hevcDetails(std::string_view record);
// Chroma and bit depth of a ProRes code; nothing for other codes.
CodecDetails proResDetails(const std::string& code);
// "16:9", "2.37:1", or "—" when a side is below 1.
std::string aspectRatio(std::int64_t width, std::int64_t height);
// "1m 15s", "1h 2m 5s"; "—" for a negative or unusable value.
std::string formatDuration(double seconds);
// "128 kbps", "5.00 Mbps".
std::string formatBitrate(double bitsPerSecond);
// The first non-empty software, encoded-by or encoder tag of `tags` (keys
// compared without case), in that order of preference.
std::optional<std::string> encoderName(const std::vector<std::pair<std::string, std::string>>& tags);
// "CreateDate" → "Create Date"; "kMDItemPixelHeight" → "Pixel Height".
std::string prettifyAttribute(const std::string& name);
// The text of one metadata value given as JSON: a date written as exiftool
// writes it, a list (its elements joined with ", "), a Boolean, a number or a
// text (trimmed, cut after 300 characters); absent when nothing remains.
std::optional<std::string> formatMetadataValue(std::string_view json);
// The Embedded Metadata card of exiftool's JSON answer; absent when it holds no row to show.
std::optional<InfoSection> metadataSection(std::string_view exiftoolJson);

}  // namespace MediaInspector
}  // namespace orvane
