#pragma once
// The diagnostic report a person attaches to feedback: versions, hardware,
// library counts and settings, never file names or contents, and at the end
// this session's own recent "Orvane" log lines under a heading that warns they
// may name files. Nothing here sends anything: the report is shown, printed
// or put into a mail the person sends themselves.

#include "base/log.h"
#include "store/index_status.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>

namespace orvane {

class AppState;

namespace FeedbackReport {

// The file the report is written to, replaced whole each time.
inline constexpr const char* kFileName = "Orvane Diagnostic Report.txt";
// The log section: lines of the last 30 minutes that start with this, at most 120.
inline constexpr const char* kLogPrefix = "Orvane";
inline constexpr std::chrono::minutes kLogWindow{30};
inline constexpr std::size_t kLogLines = 120;

// Everything the report states, read from the running application.
struct Facts {
    double generatedAt = 0;  // seconds since 1970
    std::string versionLine;  // "0.1.0 (build)"
    std::string operatingSystem;
    std::optional<std::string> processorName;
    std::uint64_t physicalMemory = 0;
    std::optional<std::uint64_t> memoryFootprint;  // absent when it cannot be read
    IndexStats stats;
    IndexHealth health;  // counts only
    bool answeringEnabled = true;
    bool useBigModel = false;
    std::string bigModelName;  // the catalog name of the model that answers with useBigModel
    bool onDeviceModelAvailable = false;
    std::string embedderId;
    int summariesBuilt = 0, summariesTotal = 0;
    bool summariserRunning = false;
    std::vector<LogEntry> log;  // the ring buffer's lines, oldest first
};

// How dates and sizes read; the defaults are the user's locale and time zone.
struct Formats {
    std::function<std::string(double)> dateTime;       // medium date, short time
    std::function<std::string(std::int64_t)> fileSize;  // decimal units
    std::function<std::string(std::uint64_t)> memory;   // binary units, "16 GB"
    std::function<std::string(std::chrono::system_clock::time_point)> logTime;  // "HH:mm:ss"
    static Formats standard();
};

// The whole report, lines joined by line feeds, without a final one.
std::string compose(const Facts& facts, const Formats& formats = Formats::standard());
// The log section alone: the last 120 lines that start with "Orvane", oldest
// first, each "HH:mm:ss  line"; "(nothing logged this session)" when none.
std::string logSection(std::span<const LogEntry> entries, const Formats& formats = Formats::standard());

// The facts of the running application, the index health read off the main
// thread; `done` gets the report on the main thread. Call on the main thread.
void generate(AppState& state, std::function<void(std::string report)> done);

// "0.1.0 (build)": this build's version and build number, "?" for either when unknown.
std::string versionLine();
// The processor's model name from /proc/cpuinfo; absent when it names none.
std::optional<std::string> processorName();
// The system's name and version ("Debian GNU/Linux 12 (bookworm) · Linux 6.1.0").
std::string operatingSystemVersion();
// This process's resident memory; absent when /proc cannot be read.
std::optional<std::uint64_t> memoryFootprint();

// The folder the report file goes to: Orvane's folder in the user's cache
// folder, or $XDG_RUNTIME_DIR when that cannot be made; both are the user's own.
std::optional<std::filesystem::path> reportFolder();
// Writes `report` atomically to the report file, readable by the user alone
// (0600 even over an older file), and returns its path; absent with `error` set
// when it could not be written.
std::optional<std::filesystem::path> writeReportFile(const std::string& report, std::string* error = nullptr);

// The mail a person sends: the question to answer, a rule, a word on what the
// report holds, and the report.
std::string emailBody(const std::string& report);
std::string emailSubject();
// The address feedback goes to, a setting of the build.
std::string supportAddress();
// "mailto:" the support address with the subject percent-encoded.
std::string mailtoLink(const std::string& subject);

}  // namespace FeedbackReport
}  // namespace orvane
