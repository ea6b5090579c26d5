#pragma once
// CrashSentinel: makes a file that kills the process while it is read cost at
// most two attempts. Before risky work on an item the caller writes the item's
// key into an in-flight marker; after the work it removes it. A marker left by
// a process that is gone means that process died during that item, and the
// item earns a strike. Callers skip an item with strikeLimit strikes.
//
// Markers carry the writing process's id and start time in their file name, so
// a second process on the same folder (or a second sentinel in this process)
// never counts live work as a crash. Strike counts are merged into the strike
// file on every change rather than written over, for the same reason. No
// operation throws or reports an error: every file error is swallowed, and a
// corrupt strike file reads as no strikes.
//
// One instance is used from one thread at a time.

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>

namespace orvane {

class CrashSentinel {
public:
    static constexpr std::int64_t strikeLimit = 2;
    // The strike file keeps at most this many keys, so it cannot grow without end.
    static constexpr std::size_t kMaxKeys = 200;
    static constexpr const char* kInflightName = "indexing-inflight.txt";
    static constexpr const char* kStrikesName = "indexing-crash-strikes.json";

    // The folder for the application folder `appFolder`: the scratch index folder
    // when ORVANE_QA_INDEX_DIR is set, else `appFolder` itself.
    static std::filesystem::path defaultDirectory(const std::filesystem::path& appFolder);

    // Creates the folder when missing, loads the strikes and counts every marker
    // left by a process that is gone as one strike of its key.
    explicit CrashSentinel(std::filesystem::path directory);
    CrashSentinel(const CrashSentinel&) = delete;
    CrashSentinel& operator=(const CrashSentinel&) = delete;

    std::int64_t strikes(const std::string& key) const;
    // Writes this instance's marker with `key`.
    void begin(const std::string& key);
    // Forgives the key's strikes and deletes this instance's marker.
    void end(const std::string& key);
    // Deletes this instance's marker and keeps the strikes: the work did not
    // succeed, but it did not kill the process either.
    void abandon();
    // Counts one strike at once, for work that died without taking the process
    // with it (a reader in a child process). Returns the new count.
    std::int64_t addStrike(const std::string& key);

    const std::filesystem::path& directory() const { return directory_; }
    // This instance's marker file.
    const std::filesystem::path& inflightPath() const { return inflightPath_; }

private:
    void consumeCrashEvidence();
    void countStrike(const std::string& key);
    // Re-reads the strike file, applies one change and writes it back.
    void update(const std::string& key, std::int64_t delta, bool erase);

    std::filesystem::path directory_;
    std::filesystem::path inflightPath_;
    std::filesystem::path strikesPath_;
    std::map<std::string, std::int64_t> strikes_;
};

}  // namespace orvane
