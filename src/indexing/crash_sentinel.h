#pragma once
// CrashSentinel: makes a file that kills the process while it is read cost at
// most two attempts. Before risky work on an item the caller writes the item's
// key into an in-flight marker; after the work it removes it. A marker left by
// a process that is gone means that process died during that item, and the
// item earns a strike. Callers skip an item with strikeLimit strikes.
//
// Markers carry the writing process's id and start time in their file name, so
// a second process on the same folder (or a second sentinel in this process)
// never counts live work as a crash. An instance keeps its marker open from its
// first begin until it goes: begin overwrites the marker with the key as one
// checksummed record, end and abandon overwrite it with an empty record, and the
// file is deleted with the instance. A record a crash left half written fails
// its checksum and names no key. The marker has to outlive the process, not the
// machine: nothing is flushed to disk, so a power cut may lose it. The strike file is read, merged and
// written under an exclusive lock on a lock file beside it, so two processes
// never lose each other's strikes. No operation throws or reports an error to
// its caller; a file that cannot be written is logged, and a strike file that
// cannot be read is logged and kept aside under kCorruptStrikesName before the
// sentinel starts again from no strikes. Leftover temporary files of writes a
// killed process never finished are removed when a sentinel is created.
//
// Only a crash is evidence. A process that faults (a bad access, an abort)
// with a key in flight marks its markers so before it dies; a marker left
// without that mark was left by a process ended from outside (a logout's
// SIGTERM, a kill), which says nothing about the item, and strikes nothing.
//
// Keys are bytes (file paths on Linux). A key that is not valid UTF-8 is kept
// in the strike file as a member named U+0000 followed by the hexadecimal of its
// bytes; no path holds U+0000, so the two never meet.
//
// One instance is used from one thread at a time.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <string_view>

namespace orvane {

class CrashSentinel {
public:
    static constexpr std::int64_t strikeLimit = 2;
    // The strike file keeps at most this many keys, so it cannot grow without end.
    static constexpr std::size_t kMaxKeys = 200;
    static constexpr const char* kInflightName = "indexing-inflight.txt";
    static constexpr const char* kStrikesName = "indexing-crash-strikes.json";
    static constexpr const char* kLockName = "indexing-crash-strikes.lock";
    static constexpr const char* kCorruptStrikesName = "indexing-crash-strikes.unreadable.json";
    // A marker holds one file path; a longer key is not marked.
    static constexpr std::size_t kMaxMarkerKeyBytes = 64 * 1024;

    // The folder for the application folder `appFolder`: the scratch index folder
    // when ORVANE_QA_INDEX_DIR is set, else `appFolder` itself.
    static std::filesystem::path defaultDirectory(const std::filesystem::path& appFolder);

    // Creates the folder when missing, loads the strikes and counts every marker
    // left by a process that is gone as one strike of its key.
    explicit CrashSentinel(std::filesystem::path directory);
    // Deletes this instance's marker.
    ~CrashSentinel();
    CrashSentinel(const CrashSentinel&) = delete;
    CrashSentinel& operator=(const CrashSentinel&) = delete;

    std::int64_t strikes(const std::string& key) const;
    // Writes `key` into this instance's marker. A key longer than
    // kMaxMarkerKeyBytes cannot be marked; that is logged.
    void begin(const std::string& key);
    // Forgives the key's strikes and clears this instance's marker.
    void end(const std::string& key);
    // Clears this instance's marker and keeps the strikes: the work did not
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
    void removeLeftoverTemporaryFiles();
    // Under the lock: re-reads the strike file, lets `change` alter the map, and
    // writes it back, trimmed (never trimming `key`), when `change` returns true.
    void update(const std::string& key, const std::function<bool(std::map<std::string, std::int64_t>&)>& change);
    std::map<std::string, std::int64_t> loadStrikesLocked();
    void saveStrikesLocked(std::map<std::string, std::int64_t> strikes, const std::string& protectedKey);
    // Writes `record` over the start of the open marker; false (errno set) when it fails.
    bool writeMarker(std::string_view record);
    // Deletes the marker and closes it.
    void removeMarker();

    std::filesystem::path directory_;
    std::filesystem::path inflightPath_;
    std::filesystem::path strikesPath_;
    std::map<std::string, std::int64_t> strikes_;
    // This instance's marker, open from its first begin; -1 before, or after a
    // write failed.
    int markerFd_ = -1;
    // Where the fault handler finds the marker; -1 when it does not.
    int markerSlot_ = -1;
    // Whether this instance's marker may name a key.
    bool keyInFlight_ = false;
};

}  // namespace orvane
