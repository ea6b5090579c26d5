#pragma once
// The extraction-torture set: a fixed collection of ordinary, unusual and
// hostile files (legacy encodings, PDFs with and without a text layer, a
// password-locked PDF, images with and without text, empty and truncated files,
// lying extensions, files far over the readers' size gates, a small ZIP that
// expands to 400 MiB, exotic names and symbolic links), each with what the road
// from disk to the index must make of it, and the judge that compares what the
// index holds with that expectation.
//
// The files are made here at run time with libraries and Debian tools (cairo,
// libvips, iconv, qpdf, zip), never shipped. The set knows nothing of the
// index: the torture run imports the folder and judges every sample.

#include "base/executor.h"
#include "store/file_rows.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace orvane::QAFormats {

// What the torture run demands of the indexed file.
enum class Expectation {
    text,          // a record of that name exists and has extracted text
    reasonGiven,   // a record exists, has no text and carries a skip reason
    eitherHonest,  // a record exists with text or a skip reason; silence is the only failure
    notIndexed,    // no record of that name exists
};

struct Sample {
    // The file name the record is looked up by; for a file reached only through
    // a symbolic link, the name of the link's target.
    std::string name;
    Expectation expect = Expectation::text;
    // The case in a few words, printed with failures and some verdicts.
    std::string note;
    bool operator==(const Sample&) const = default;
};

inline constexpr std::string_view kMarker = "PLANTED-TORTUGA-MARKER";
// The text most samples are made of: 249 characters, 251 bytes of UTF-8.
std::string sampleText();
// A one-page US-letter PDF with `text` as its text layer, wrapped to the page;
// absent when cairo fails.
std::optional<std::string> textPDF(const std::string& text);

// The programs the makers start; tests point them at something that fails.
struct Tools {
    std::string zip = "/usr/bin/zip";
    std::string qpdf = "/usr/bin/qpdf";
};

// Removes `root` (a failure ignored), creates it again and writes every sample
// into it, plus "orvane-qa-formats-outside" beside it for the links that lead
// out. The samples in writing order: 38 when every maker works, one fewer for
// each maker or encoding that yielded nothing. Fails only when `root` cannot be
// created; every later failure costs at most its own sample. Blocks until the
// files are written and the child processes have ended.
std::vector<Sample> write(const std::filesystem::path& root, std::error_code& error, const Tools& tools = {});

// ---- Judging ----
inline constexpr std::string_view kRunTitle = "Orvane extraction torture — ";
inline constexpr int kNameWidth = 34;
inline constexpr int kTextWidth = 8;
inline constexpr int kReasonWidth = 7;

// One report row: name, text length, reason and verdict, the first three
// padded on the right to 34, 8 and 7 (never cut), single spaces between.
std::string row(std::string_view name, std::string_view text, std::string_view reason, std::string_view verdict);

struct Verdict {
    std::string row;
    bool failure = false;
    bool silentlyEmpty = false;
};
// The row of one sample. `state` is what the index holds for the record of the
// sample's name, or absent when the library has no record of that name; it is
// not read for a sample that should not have been indexed.
Verdict judge(const Sample& sample, const std::optional<ExtractionState>& state);

// The whole report: title with the number of samples, an empty line, the
// header row, one row per sample sorted by name (stable), an empty line and
// "N failure(s); N file(s) silently empty". `lookup` gives what `judge` takes.
struct Judgement {
    std::string report;
    int failures = 0;
    int silentlyEmpty = 0;
};
using Lookup = std::function<std::optional<ExtractionState>(const Sample& sample)>;
Judgement judgeAll(std::vector<Sample> samples, const Lookup& lookup);


// ---- The run ----
struct RunOptions {
    std::filesystem::path root;  // the fixture folder "orvane-qa-formats" (SelfTest::freshFixtureFolder)
    Tools tools;
    // After indexing has settled, a pause for what the pass finishes last.
    Duration pause = std::chrono::seconds(20);
};
inline constexpr std::string_view kVariable = "ORVANE_QA_FORMATS";
inline constexpr std::string_view kFixtureWord = "formats";

}  // namespace orvane::QAFormats

