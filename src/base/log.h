#pragma once
// Diagnostics: log("Orvane: ", "indexed ", count, " files") writes one line to
// stderr, to an in-memory ring buffer (read back for the feedback report) and,
// once set, to a log file. Parts are concatenated, never interpreted: a user's
// text can safely be one of them.

#include <chrono>
#include <concepts>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace orvane {

namespace detail {
void appendLogPart(std::string& line, std::string_view part);
void appendLogPart(std::string& line, long long value);
void appendLogPart(std::string& line, unsigned long long value);
void appendLogPart(std::string& line, double value);
template <std::same_as<char> C>
void appendLogPart(std::string& line, C c) { line.push_back(c); }
inline void appendLogPart(std::string& line, const char* text) { line.append(text ? text : "(null)"); }
// A template, so that text never converts to bool.
template <std::same_as<bool> B>
void appendLogPart(std::string& line, B value) { line += value ? "true" : "false"; }
template <std::signed_integral I>
    requires(!std::same_as<I, char> && !std::same_as<I, long long>)
void appendLogPart(std::string& line, I value) { appendLogPart(line, static_cast<long long>(value)); }
template <std::unsigned_integral I>
    requires(!std::same_as<I, bool> && !std::same_as<I, unsigned long long>)
void appendLogPart(std::string& line, I value) {
    appendLogPart(line, static_cast<unsigned long long>(value));
}
inline void appendLogPart(std::string& line, float value) { appendLogPart(line, static_cast<double>(value)); }
}  // namespace detail

// Writes one finished line.
void logLine(std::string_view line);

template <class... Parts>
void log(const Parts&... parts) {
    std::string line;
    (detail::appendLogPart(line, parts), ...);
    logLine(line);
}

// The lines of the last `window`, oldest first, optionally only those starting with `prefix`.
std::vector<std::string> recentLogLines(std::chrono::minutes window, std::string_view prefix = {});

// One line of the ring buffer with the moment it was written.
struct LogEntry {
    std::chrono::system_clock::time_point time;
    std::string line;
    bool operator==(const LogEntry&) const = default;
};
// The same lines with their times, as the feedback report quotes them.
std::vector<LogEntry> recentLogEntries(std::chrono::minutes window, std::string_view prefix = {});

// Also appends every line to this file (created when missing). An empty path stops it.
// Returns false when the file cannot be opened.
bool setLogFile(const std::string& path);

// Turns the stderr copy on or off (tests keep their output quiet with it).
void setLogToStderr(bool enabled);

// How many lines the ring buffer keeps; older lines are dropped first.
inline constexpr std::size_t kLogRingCapacity = 20000;

}  // namespace orvane
