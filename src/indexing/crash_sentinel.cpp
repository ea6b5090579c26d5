#include "indexing/crash_sentinel.h"

#include "base/atomic_file.h"
#include "base/log.h"
#include "base/text.h"

#include <nlohmann/json.hpp>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <system_error>
#include <vector>

#include <unistd.h>

namespace orvane {

namespace fs = std::filesystem;

namespace {

// A strike file is a small JSON object; anything bigger is not ours.
constexpr std::size_t kMaxStrikeFileBytes = 1 << 20;
// A marker holds one file path.
constexpr std::size_t kMaxMarkerBytes = 64 * 1024;
constexpr std::string_view kMarkerPrefix = "indexing-inflight-";
constexpr std::string_view kMarkerSuffix = ".txt";

// Field 22 of /proc/<pid>/stat: when the process started, in clock ticks since
// boot. Together with the id it names one process, even after the id is reused.
std::optional<std::string> processStartTime(long pid) {
    std::string stat;
    if (!readWholeFile("/proc/" + std::to_string(pid) + "/stat", stat, 8192)) return std::nullopt;
    // The command name (field 2) is in parentheses and may hold spaces or ')'.
    const auto close = stat.rfind(')');
    if (close == std::string::npos) return std::nullopt;
    std::istringstream rest(stat.substr(close + 1));
    std::string field;
    for (int index = 3; index <= 22 && rest >> field; ++index) {
        if (index == 22) return field;
    }
    return std::nullopt;
}

// Whether the process that wrote a marker named "<pid>-<start>-<n>" still runs.
bool writerIsAlive(std::string_view stem) {
    const auto firstDash = stem.find('-');
    const auto secondDash = stem.find('-', firstDash == std::string_view::npos ? 0 : firstDash + 1);
    if (firstDash == std::string_view::npos || secondDash == std::string_view::npos) return false;
    const std::string pidText(stem.substr(0, firstDash));
    char* end = nullptr;
    const long pid = std::strtol(pidText.c_str(), &end, 10);
    if (end == pidText.c_str() || *end != '\0' || pid <= 0) return false;
    const auto start = processStartTime(pid);
    return start && *start == stem.substr(firstDash + 1, secondDash - firstDash - 1);
}

std::map<std::string, std::int64_t> loadStrikes(const fs::path& path) {
    std::map<std::string, std::int64_t> strikes;
    std::string bytes;
    if (!readWholeFile(path.string(), bytes, kMaxStrikeFileBytes)) return strikes;
    try {
        const auto json = nlohmann::json::parse(bytes);
        if (!json.is_object()) return {};
        for (const auto& [key, value] : json.items()) {
            if (!value.is_number_integer()) return {};
            strikes[key] = value.get<std::int64_t>();
        }
    } catch (const std::exception&) {
        return {};
    }
    return strikes;
}

std::string lastPathComponent(const std::string& key) {
    const auto slash = key.rfind('/');
    return slash == std::string::npos ? key : key.substr(slash + 1);
}

std::atomic<int> nextInstance{0};

}  // namespace

fs::path CrashSentinel::defaultDirectory(const fs::path& appFolder) {
    if (const char* qa = std::getenv("ORVANE_QA_INDEX_DIR"); qa && *qa) return fs::path(qa);
    return appFolder;
}

CrashSentinel::CrashSentinel(fs::path directory) : directory_(std::move(directory)) {
    std::error_code ignored;
    fs::create_directories(directory_, ignored);
    const std::string self = std::to_string(::getpid()) + "-" + processStartTime(::getpid()).value_or("0") + "-" +
                             std::to_string(nextInstance.fetch_add(1));
    inflightPath_ = directory_ / (std::string(kMarkerPrefix) + self + std::string(kMarkerSuffix));
    strikesPath_ = directory_ / kStrikesName;
    strikes_ = loadStrikes(strikesPath_);
    consumeCrashEvidence();
}

std::int64_t CrashSentinel::strikes(const std::string& key) const {
    const auto found = strikes_.find(key);
    return found == strikes_.end() ? 0 : found->second;
}

void CrashSentinel::begin(const std::string& key) { writeFileAtomically(inflightPath_.string(), key); }

void CrashSentinel::end(const std::string& key) {
    if (strikes_.contains(key)) update(key, 0, true);
    std::error_code ignored;
    fs::remove(inflightPath_, ignored);
}

void CrashSentinel::abandon() {
    std::error_code ignored;
    fs::remove(inflightPath_, ignored);
}

std::int64_t CrashSentinel::addStrike(const std::string& key) {
    update(key, 1, false);
    return strikes(key);
}

void CrashSentinel::countStrike(const std::string& key) {
    update(key, 1, false);
    log("Orvane: previous session died while processing ", lastPathComponent(key), " (strike ", strikes(key),
        " of ", strikeLimit, ")");
}

void CrashSentinel::consumeCrashEvidence() {
    // The marker without an id comes from builds that wrote one marker per
    // folder; nothing can tell whether its writer still runs, so it counts.
    std::vector<fs::path> evidence;
    std::error_code error;
    for (fs::directory_iterator it(directory_, error), end; !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename().string();
        if (name == kInflightName) {
            evidence.push_back(it->path());
        } else if (name.starts_with(kMarkerPrefix) && name.ends_with(kMarkerSuffix) &&
                   it->path() != inflightPath_) {
            const std::string_view stem = std::string_view(name).substr(
                kMarkerPrefix.size(), name.size() - kMarkerPrefix.size() - kMarkerSuffix.size());
            if (!writerIsAlive(stem)) evidence.push_back(it->path());
        }
    }
    for (const auto& marker : evidence) {
        std::string text;
        if (!readWholeFile(marker.string(), text, kMaxMarkerBytes)) continue;
        const std::string key(trimmedWhitespace(text));
        // A blank marker names no item; it is left alone.
        if (key.empty()) continue;
        countStrike(key);
        std::error_code ignored;
        fs::remove(marker, ignored);
    }
}

void CrashSentinel::update(const std::string& key, std::int64_t delta, bool erase) {
    // Another process may have changed the file since we read it: start from
    // what is on disk, so its strikes survive ours.
    auto merged = loadStrikes(strikesPath_);
    if (erase) {
        merged.erase(key);
    } else {
        merged[key] += delta;
    }
    if (merged.size() > kMaxKeys) {
        // No age is kept; the map's order decides which keys survive.
        auto keepFrom = merged.begin();
        std::advance(keepFrom, merged.size() - kMaxKeys);
        merged.erase(merged.begin(), keepFrom);
        // The key just struck must not be trimmed away by its own strike.
        if (!erase && !merged.contains(key)) {
            merged.erase(merged.begin());
            merged[key] = delta;
        }
    }
    strikes_ = std::move(merged);
    nlohmann::json json = nlohmann::json::object();
    for (const auto& [k, v] : strikes_) json[k] = v;
    writeFileAtomically(strikesPath_.string(), json.dump());
}

}  // namespace orvane
