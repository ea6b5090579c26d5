/*
 * Builds a plain-text diagnostic report and the pieces of the mail that carries it. generate fills
 * a shared Facts on the calling thread, has a second thread add the index health through the
 * store, and posts back to the main thread, where compose turns the facts into text. compose and
 * logSection work only from the facts and formatters handed to them, so the same input gives the
 * same report. writeReportFile saves the text in a folder that reportFolder has checked for
 * ownership. The mail functions only build strings.
 */
#include "app/feedback_report.h"

#include "answer/ask_orvane.h"
#include "answer/background_summariser.h"
#include "answer/local_model.h"
#include "answer/local_model_engine.h"
#include "app/app_state.h"
#include "app/system_memory.h"
#include "base/atomic_file.h"
#include "base/display_text.h"
#include "base/settings_keys.h"
#include "base/text.h"
#include "platform/xdg_folders.h"
#include "base/uri.h"
#include "search/embedder.h"
#include "store/index_store.h"
#include "store/index_store_stats.h"

#include <sys/stat.h>
#include <sys/utsname.h>

#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <system_error>

#ifndef ORVANE_VERSION
#define ORVANE_VERSION ""
#endif
#ifndef ORVANE_BUILD_ID
#define ORVANE_BUILD_ID ""
#endif
#ifndef ORVANE_SUPPORT_ADDRESS
#define ORVANE_SUPPORT_ADDRESS ""
#endif

namespace orvane::FeedbackReport {

namespace {

// The search model the upgrade brings; every other embedder is the built-in one.
constexpr std::string_view kUpgradedEmbedderId = "e5-small-v1";

// The switch has no default, so a compiler with switch warnings on can point out a bucket that
// lacks a label. A value without a case falls through to "Other".
std::string bucketLabel(HealthBucket bucket) {
    switch (bucket) {
    case HealthBucket::unavailable: return "Unavailable";
    case HealthBucket::waiting: return "Waiting to be read";
    case HealthBucket::blocked: return "Can't be opened";
    case HealthBucket::stale: return "Not confirmed recently";
    case HealthBucket::transcribing: return "Waiting to be transcribed";
    case HealthBucket::noText: return "No searchable text";
    case HealthBucket::excluded: return "Excluded by you";
    case HealthBucket::partial: return "Partly searchable";
    }
    return "Other";
}

// Sizes from one gigabyte up are shown in gigabytes, smaller ones in megabytes with one decimal:
// half a gigabyte reads "512.0 MB".
std::string memoryText(std::uint64_t bytes) {
    constexpr double kMiB = 1024.0 * 1024.0;
    const double gib = static_cast<double>(bytes) / static_cast<double>(kGiB);
    char buf[32];
    if (gib >= 1) {
        // Adding 0.05 before cutting off the fraction finds a whole number just above as well as
        // just below. 15.97 becomes 16.02, cut to 16, and 0.03 away prints "16 GB". 15.5 is cut to
        // 15, and 0.5 away keeps its decimal: "15.5 GB". This matters because usable memory is
        // often slightly less than the installed amount.
        const double whole = static_cast<double>(static_cast<std::uint64_t>(gib + 0.05));
        std::snprintf(buf, sizeof buf, whole - gib < 0.05 && gib - whole < 0.05 ? "%.0f GB" : "%.1f GB", gib);
    } else {
        std::snprintf(buf, sizeof buf, "%.1f MB", static_cast<double>(bytes) / kMiB);
    }
    return buf;
}

std::string clockTime(std::chrono::system_clock::time_point when) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(when);
    std::tm local{};
    // localtime_r fills the caller's own struct, where localtime would share a static one between
    // threads. The text needs 8 characters and a terminator, which fit the buffer of 16.
    localtime_r(&seconds, &local);
    char buf[16];
    std::strftime(buf, sizeof buf, "%H:%M:%S", &local);
    return buf;
}

std::string orNever(const std::optional<double>& when, const Formats& formats) {
    return when ? formats.dateTime(*when) : "never";
}

// The first line of /proc/cpuinfo-like text whose key is `key`, its value trimmed.
std::optional<std::string> fieldOf(const std::string& path, std::string_view key, char separator) {
    // A file that cannot be opened makes the first getline fail, so it ends as "absent", just like
    // a file without the key.
    std::ifstream file(path);
    std::string line;
    while (std::getline(file, line)) {
        // Only the first separator splits the line, so a value may hold the same character:
        // NAME="a=b" gives the value a=b.
        const auto at = line.find(separator);
        if (at == std::string::npos) continue;
        if (trimmedASCIIWhitespace(std::string_view(line).substr(0, at)) != key) continue;
        std::string value(trimmedASCIIWhitespace(std::string_view(line).substr(at + 1)));
        // os-release values may stand in double quotes. The length test keeps a value that is one
        // lone quote from being taken for both ends of a pair.
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
        // An empty value does not end the search; a later line with the same key can still supply
        // one.
        if (!value.empty()) return value;
    }
    return std::nullopt;
}

// Makes sure of a folder that belongs to this user and is closed to others. The error of
// create_directories is not consulted, since the lstat that follows settles whether a usable
// folder is there.
bool ownPrivateFolder(const std::filesystem::path& folder) {
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    struct stat info {};
    // lstat does not follow a symbolic link, so a link in the folder's place fails the directory
    // test even if it leads to a directory. The owner is checked before the mode is changed.
    if (::lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::getuid()) return false;
    ::chmod(folder.c_str(), 0700);
    return true;
}

// The letters, digits and four marks that a URI may carry unescaped. The parameter is unsigned
// because isalnum is undefined for negative values, which bytes above 0x7F would be as a signed
// char.
bool keptInQuery(unsigned char byte) {
    return std::isalnum(byte) || byte == '-' || byte == '.' || byte == '_' || byte == '~';
}

}  // namespace

// Each format is a separate function object, so a caller can replace one, such as the clock with
// its time zone, and keep the others.
Formats Formats::standard() {
    Formats formats;
    formats.dateTime = [](double when) { return mediumDateTimeText(when); };
    formats.fileSize = [](std::int64_t bytes) { return byteCountText(bytes); };
    formats.memory = memoryText;
    formats.logTime = clockTime;
    return formats;
}

std::string logSection(std::span<const LogEntry> entries, const Formats& formats) {
    std::vector<const LogEntry*> kept;
    // Lines are filtered before they are counted, so other lines in the buffer do not use up the
    // places of Orvane's own. The pointers avoid copying entries and stay valid because the
    // caller's span outlives this call.
    for (const LogEntry& entry : entries) {
        if (std::string_view(entry.line).starts_with(kLogPrefix)) kept.push_back(&entry);
    }
    if (kept.empty()) return "(nothing logged this session)";
    // Drops from the front, so the newest lines survive. With 150 matching lines and a limit of
    // 120, first is 30 and entries 30 to 149 are printed; with 120 or fewer it is 0.
    const std::size_t first = kept.size() > kLogLines ? kept.size() - kLogLines : 0;
    std::string text;
    for (std::size_t i = first; i < kept.size(); ++i) {
        if (i > first) text += '\n';
        text += formats.logTime(kept[i]->time);
        text += "  ";
        text += kept[i]->line;
    }
    return text;
}

// Collects one string per line and joins them at the end. It reads nothing from the running
// application, so all of its values must be in the facts beforehand.
std::string compose(const Facts& facts, const Formats& formats) {
    std::vector<std::string> lines;
    lines.push_back("Orvane Diagnostic Report");
    lines.push_back("Generated: " + formats.dateTime(facts.generatedAt));
    lines.push_back("");
    lines.push_back("APP");
    lines.push_back("Orvane " + facts.versionLine);
    lines.push_back(facts.operatingSystem);
    lines.push_back(facts.processorName.value_or("unknown processor") + " \u00b7 " + formats.memory(facts.physicalMemory) +
                    " memory");
    lines.push_back("Orvane's memory use right now: " +
                    (facts.memoryFootprint ? formats.memory(*facts.memoryFootprint) : std::string("unknown")));
    lines.push_back("");
    lines.push_back("LIBRARY (counts only \u2014 no names or contents)");
    // The first two counts come from the index health, read on the second thread, and the third
    // from the statistics taken earlier on the calling thread. During indexing they can therefore
    // describe slightly different moments.
    lines.push_back("Files: " + std::to_string(facts.health.totalCount) + " \u00b7 searchable by content: " +
                    std::to_string(facts.health.searchableCount) + " \u00b7 name-only: " +
                    std::to_string(facts.stats.noTextCount));
    lines.push_back("Watched folders: " + std::to_string(facts.stats.folderCount));
    lines.push_back("Index size: " + formats.fileSize(facts.stats.dbSizeBytes));
    lines.push_back("Last indexed: " + orNever(facts.stats.lastIndexed, formats));
    lines.push_back("Last full sweep: " + orNever(facts.health.lastSweepAt, formats));
    lines.push_back("");
    lines.push_back("LIBRARY HEALTH");
    // Empty buckets are left out, and "All clear." stands in only when not one bucket had a
    // positive count.
    bool anyTrouble = false;
    for (const HealthBucketReport& report : facts.health.buckets) {
        if (report.count <= 0) continue;
        anyTrouble = true;
        lines.push_back(bucketLabel(report.bucket) + ": " + std::to_string(report.count));
    }
    if (!anyTrouble) lines.push_back("All clear.");
    lines.push_back("");
    lines.push_back("ASK ORVANE");
    // Answering switched off wins over the choice of model, so a report never names a local model
    // as the engine while the feature is off.
    const std::string engine = !facts.answeringEnabled ? "off"
                               : facts.useBigModel     ? "local model (" + facts.bigModelName + ")"
                                                       : "standard model";
    lines.push_back(std::string("Ask Orvane: ") + (facts.answeringEnabled ? "on" : "off") + " \u00b7 answers with: " + engine);
    lines.push_back(std::string("On-device model: ") + (facts.onDeviceModelAvailable ? "available" : "not available"));
    // Any id other than the upgraded one reads as built-in, including the empty id left when no
    // embedder was current.
    lines.push_back(std::string("Search embedder: ") + (facts.embedderId == kUpgradedEmbedderId
                                                             ? "upgraded search model (e5)"
                                                             : "built-in (Orvane sentence embedder)"));
    std::string summaries = "nothing to summarise yet";
    // A total of 0 covers both a summariser that was never built and one with no files, and avoids
    // printing "0 of 0".
    if (facts.summariesTotal != 0) {
        summaries = std::to_string(facts.summariesBuilt) + " of " + std::to_string(facts.summariesTotal) + " files summarised";
        if (facts.summariserRunning) summaries += " \u00b7 running now";
    }
    lines.push_back("Reading your library: " + summaries);
    lines.push_back("");
    lines.push_back("RECENT ORVANE LOG (last 30 minutes of this session \u2014 may mention names of files Orvane worked on)");
    lines.push_back(logSection(facts.log, formats));

    // The line feed goes before each element except the first, so the text has no final one. The
    // log section is a single element that brings its own inner line feeds.
    std::string text;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i) text += '\n';
        text += lines[i];
    }
    return text;
}

// Either part may be empty in a build that does not set it; each falls back to "?" separately. The
// mail's subject uses this text too.
std::string versionLine() {
    const std::string version = ORVANE_VERSION;
    const std::string build = ORVANE_BUILD_ID;
    return (version.empty() ? "?" : version) + " (" + (build.empty() ? "?" : build) + ")";
}

// The file repeats this key for each logical processor; the first one found is enough.
std::optional<std::string> processorName() { return fieldOf("/proc/cpuinfo", "model name", ':'); }

// The distribution's name falls back to "Linux", and the kernel part is added only if uname
// succeeds, so there is always some text.
std::string operatingSystemVersion() {
    std::string text = fieldOf("/etc/os-release", "PRETTY_NAME", '=').value_or("Linux");
    struct utsname names {};
    if (::uname(&names) == 0) text += std::string(" \u00b7 ") + names.sysname + " " + names.release;
    return text;
}

std::optional<std::uint64_t> memoryFootprint() {
    // "VmRSS:    123456 kB"
    const auto resident = fieldOf("/proc/self/status", "VmRSS", ':');
    if (!resident) return std::nullopt;
    char* end = nullptr;
    // strtoull stops at the first character that is no digit, which skips the unit: "123456 kB"
    // gives 123456, returned as 126418944 bytes. If no digit was read, end still points at the
    // start and the figure is reported as absent.
    const unsigned long long kib = std::strtoull(resident->c_str(), &end, 10);
    if (end == resident->c_str()) return std::nullopt;
    return static_cast<std::uint64_t>(kib) * 1024;
}

// The facts are shared because they outlive this call: the second thread and then the main-thread
// task hold them in turn. They are written by one thread at a time, so they need no lock.
void generate(AppState& state, std::function<void(std::string)> done) {
    auto facts = std::make_shared<Facts>();
    facts->generatedAt = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    facts->versionLine = versionLine();
    facts->operatingSystem = operatingSystemVersion();
    facts->processorName = processorName();
    // The environment may bring its own memory figure; otherwise the machine is asked. The same
    // number goes into the report and into the model lookup below, so the two agree.
    const MemoryFigure memory = state.environment().memory ? state.environment().memory : MemoryFigure(physicalMemory);
    facts->physicalMemory = memory();
    facts->memoryFootprint = memoryFootprint();
    facts->stats = state.stats.get();
    facts->answeringEnabled = state.answeringEnabled();
    KeyValueStore& settings = state.settings();
    facts->useBigModel = readSetting(settings, Settings::askUsesBigModel);
    facts->bigModelName = LocalModel::named(readSetting(settings, Settings::localModel), facts->physicalMemory).name;
    LocalModelEngine& local = state.localModels();
    facts->onDeviceModelAvailable = local.isDownloaded(local.model());
    if (const auto embedder = state.activeEmbedder().current()) facts->embedderId = embedder->id();
    // Uses the plain getter, which may return null, so that asking for a report does not itself
    // create the summariser. The counts then stay at 0.
    if (const LibraryDigest* digest = state.libraryDigest()) {
        facts->summariesBuilt = digest->built();
        facts->summariesTotal = digest->total();
        facts->summariserRunning = digest->isRunning();
    }
    facts->log = recentLogEntries(kLogWindow, kLogPrefix);
    // Counts only: a list limit of 0 reads no file of any bucket. The state
    // may go before the thread reads (the application quitting).
    state.startThread([reads = state.storeReads(), &main = state.main(), facts, done = std::move(done)]() mutable {
        // When the read is refused the thread ends here and done is not called, so a caller must
        // not depend on an answer while the application quits.
        if (!reads->run([&facts](IndexStore& store) { facts->health = store.statsFacet().indexHealth(0); })) return;
        // Composing happens on the main thread, after the health was written, and done is moved
        // along because it is needed just once.
        main.post([facts, done = std::move(done)] { done(compose(*facts)); });
    });
}

// The cache folder is preferred, and Orvane's folder inside it is created and narrowed if need be.
// The runtime folder is only inspected: it must exist as a directory of this user, and its mode is
// left as it is. Absent when neither qualifies.
std::optional<std::filesystem::path> reportFolder() {
    if (const auto cache = XdgFolders::cacheHome(); cache && ownPrivateFolder(*cache / "Orvane")) return *cache / "Orvane";
    if (const auto runtime = XdgFolders::runtimeDir()) {
        struct stat info {};
        if (::stat(runtime->c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == ::getuid()) return runtime;
    }
    return std::nullopt;
}

// The error pointer may be null, in which case the caller learns of a failure only from the absent
// result.
std::optional<std::filesystem::path> writeReportFile(const std::string& report, std::string* error) {
    const auto folder = reportFolder();
    if (!folder) {
        if (error) *error = "Neither the cache folder nor the runtime folder can take the report.";
        return std::nullopt;
    }
    const std::filesystem::path file = *folder / kFileName;
    if (!writeFileAtomically(file.string(), report, error)) return std::nullopt;
    // A file left by an earlier version with wider permissions is narrowed.
    ::chmod(file.c_str(), 0600);
    return file;
}

// The question and the blank lines for the answer come first, so the person writes above the rule
// and the report stays below it.
std::string emailBody(const std::string& report) {
    std::string rule;
    for (int i = 0; i < 32; ++i) rule += "\u2500";
    return "What happened? (What you did, what you expected, and what you saw instead.)\n\n\n\n" + rule +
           "\nBelow is Orvane's diagnostic report \u2014 versions and counts, not your files. Delete any line before "
           "sending if you prefer.\n\n" +
           report;
}

std::string emailSubject() { return "Orvane feedback \u2014 " + versionLine(); }

std::string supportAddress() { return ORVANE_SUPPORT_ADDRESS; }

// Only the subject is encoded; the address goes in as it is. A space becomes %20, so "Orvane
// feedback" reads "Orvane%20feedback". The report is not part of the link.
std::string mailtoLink(const std::string& subject) {
    return "mailto:" + supportAddress() + "?subject=" + percentEncoded(subject, keptInQuery);
}

}  // namespace orvane::FeedbackReport
