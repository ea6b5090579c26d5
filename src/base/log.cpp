/*
 * Each line is copied to stderr, an open log file and a ring in memory, the first two only while
 * they are switched on. One mutex covers the three copies, the two setters and the readers, so a
 * change of file or flag never falls in the middle of a line. The functions in detail only build
 * text in the caller's string and need no lock.
 */
#include "base/log.h"

#include <cstdio>
#include <ctime>
#include <deque>
#include <mutex>
#include <string>

namespace orvane {
namespace {

struct LogState {
    std::mutex mutex;
    std::deque<LogEntry> ring;
    std::FILE* file = nullptr;
    bool toStderr = true;
};

LogState& state() {
    static LogState* s = new LogState;  // never destroyed: logging works during static teardown
    return *s;
}

std::string timestamp(std::chrono::system_clock::time_point t) {
    const std::time_t secs = std::chrono::system_clock::to_time_t(t);
    std::tm tm{};
    localtime_r(&secs, &tm);
    // A count of 1700000000123 ms leaves 123; the format pads to three digits, so 7 ms prints as
    // .007.
    const auto millis =
        std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count() % 1000;
    char buf[96];
    // tm_year counts from 1900 and tm_mon from 0: the values 124 and 0 print as 2024-01.
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d.%03d", tm.tm_year + 1900,
                  tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(millis));
    return buf;
}

}  // namespace

namespace detail {
void appendLogPart(std::string& line, std::string_view part) { line.append(part); }
void appendLogPart(std::string& line, long long value) { line += std::to_string(value); }
void appendLogPart(std::string& line, unsigned long long value) { line += std::to_string(value); }
void appendLogPart(std::string& line, double value) {
    char buf[32];
    // %g keeps six significant digits, so 1234567.0 is logged as 1.23457e+06.
    std::snprintf(buf, sizeof buf, "%g", value);
    line += buf;
}
}  // namespace detail

void logLine(std::string_view line) {
    LogState& s = state();
    const auto now = std::chrono::system_clock::now();
    std::lock_guard lock(s.mutex);
    if (s.toStderr) {
        // One write with its line end: a reader of the stream (a parent
        // process, another process sharing it) never sees half a line.
        std::string whole;
        whole.reserve(line.size() + 1);
        whole.append(line).push_back('\n');
        std::fwrite(whole.data(), 1, whole.size(), stderr);
    }
    if (s.file) {
        const std::string stamp = timestamp(now);
        std::fprintf(s.file, "%s ", stamp.c_str());
        // Written by length, because a string_view need not end in a null character.
        std::fwrite(line.data(), 1, line.size(), s.file);
        std::fputc('\n', s.file);
        // Flushed for each line, so that what was logged before a crash has already left the
        // process's buffer.
        std::fflush(s.file);
    }
    s.ring.push_back({now, std::string(line)});
    while (s.ring.size() > kLogRingCapacity) s.ring.pop_front();
}

std::vector<LogEntry> recentLogEntries(std::chrono::minutes window, std::string_view prefix) {
    LogState& s = state();
    const auto cutoff = std::chrono::system_clock::now() - window;
    std::vector<LogEntry> entries;
    std::lock_guard lock(s.mutex);
    for (const LogEntry& e : s.ring) {
        // Skips instead of stopping at a match: logLine reads the clock before it takes the mutex,
        // so neighbouring entries can be slightly out of time order.
        if (e.time < cutoff) continue;
        if (!prefix.empty() && !std::string_view(e.line).starts_with(prefix)) continue;
        entries.push_back(e);
    }
    return entries;
}

std::vector<std::string> recentLogLines(std::chrono::minutes window, std::string_view prefix) {
    std::vector<std::string> lines;
    for (LogEntry& e : recentLogEntries(window, prefix)) lines.push_back(std::move(e.line));
    return lines;
}

bool setLogFile(const std::string& path) {
    LogState& s = state();
    std::lock_guard lock(s.mutex);
    // The old file is closed before the new one is opened, so after a failed open no file is
    // written until a later call succeeds.
    if (s.file) {
        std::fclose(s.file);
        s.file = nullptr;
    }
    if (path.empty()) return true;
    // Append mode keeps earlier contents, and "e" closes the descriptor on exec so that started
    // programs don't inherit it.
    s.file = std::fopen(path.c_str(), "ae");
    return s.file != nullptr;
}

void setLogToStderr(bool enabled) {
    LogState& s = state();
    std::lock_guard lock(s.mutex);
    s.toStderr = enabled;
}

}  // namespace orvane
