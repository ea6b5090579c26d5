#include "indexing/crash_sentinel.h"

#include "base/atomic_file.h"
#include "base/log.h"
#include "base/text.h"

#include <nlohmann/json.hpp>

#include <atomic>
#include <cstring>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace orvane {

namespace fs = std::filesystem;

namespace {

// A strike file is a small JSON object; anything bigger is not ours.
constexpr std::size_t kMaxStrikeFileBytes = 1 << 20;
constexpr std::string_view kMarkerPrefix = "indexing-inflight-";
constexpr std::string_view kMarkerSuffix = ".txt";

// A marker record: this tag, the key's length (4 bytes) and a checksum of the
// length and the key (8 bytes), both little-endian, then the key's bytes. A
// later, shorter record leaves the end of an earlier one behind; the length
// says where the key ends. Markers of older builds hold the bare key as text,
// and text never starts with NUL. The tag's last byte says how the writer
// ended: kFaultByte there is written by the fault handler only, so a record
// that still holds kLiveByte was left by a process that was ended from outside
// (killed, or ended by a signal it did not handle), not by one that crashed.
constexpr std::string_view kRecordTag{"\0marker\1", 8};
constexpr char kLiveByte = '\1';
constexpr char kFaultByte = '\2';
constexpr std::size_t kEndByteOffset = kRecordTag.size() - 1;
constexpr std::size_t kRecordHeaderBytes = kRecordTag.size() + 4 + 8;
constexpr std::size_t kMaxMarkerBytes = kRecordHeaderBytes + CrashSentinel::kMaxMarkerKeyBytes;

// 64-bit FNV-1a: catches a record a crash cut short, which is all it is for.
std::uint64_t checksum(std::string_view bytes, std::uint64_t hash = 14695981039346656037ull) {
    for (const unsigned char byte : bytes) {
        hash ^= byte;
        hash *= 1099511628211ull;
    }
    return hash;
}

void appendLittleEndian(std::string& out, std::uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>(value >> (8 * i) & 0xff));
}

std::uint64_t readLittleEndian(std::string_view in, int bytes) {
    std::uint64_t value = 0;
    for (int i = 0; i < bytes; ++i) value |= std::uint64_t(static_cast<unsigned char>(in[i])) << (8 * i);
    return value;
}

std::string markerRecord(std::string_view key) {
    std::string record(kRecordTag);
    appendLittleEndian(record, key.size(), 4);
    const auto sum = checksum(key, checksum(std::string_view(record).substr(kRecordTag.size(), 4)));
    appendLittleEndian(record, sum, 8);
    record.append(key);
    return record;
}

// What a marker's bytes say: the key in flight, none (a blank marker or an
// empty record), or that the record is torn; and whether its writer crashed
// with it (always so for the bare text of older builds, which cannot say).
struct MarkerContent {
    std::string key;
    bool torn = false;
    bool crashed = true;
};

MarkerContent readMarker(std::string_view bytes) {
    if (bytes.empty() || bytes.front() != '\0') return {std::string(trimmedWhitespace(bytes)), false, true};
    if (bytes.size() < kRecordHeaderBytes || !bytes.starts_with(kRecordTag.substr(0, kEndByteOffset)) ||
        (bytes[kEndByteOffset] != kLiveByte && bytes[kEndByteOffset] != kFaultByte)) {
        return {{}, true, false};
    }
    const bool crashed = bytes[kEndByteOffset] == kFaultByte;
    const auto length = readLittleEndian(bytes.substr(kRecordTag.size()), 4);
    if (length > bytes.size() - kRecordHeaderBytes) return {{}, true, false};
    const std::string_view key = bytes.substr(kRecordHeaderBytes, length);
    if (checksum(key, checksum(bytes.substr(kRecordTag.size(), 4))) !=
        readLittleEndian(bytes.substr(kRecordTag.size() + 4), 8)) {
        return {{}, true, false};
    }
    return {std::string(key), false, crashed};
}

// ---- The fault handler ----
//
// A fault (a bad access, an abort, an illegal instruction) in this process
// marks every open marker as left by a crash before the process dies of it.
// The markers are kept in a fixed table of descriptors, as a handler may use
// nothing that allocates or locks.

constexpr int kFaultSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};
// Open markers at once: one for each reader slot and a few more.
constexpr std::size_t kMaxOpenMarkers = 256;
// Enough for the handler's few calls on a thread whose own stack overflowed.
constexpr std::size_t kFaultStackBytes = 64 * 1024;

// Each open marker and the thread that last wrote a key into it.
struct OpenMarker {
    std::atomic<int> fd{-1};
    std::atomic<pid_t> writer{0};
};
OpenMarker openMarkers[kMaxOpenMarkers];
// Raised by the handler before it reads the table: a marker removed from
// the table after that is left open, so its number cannot name another file
// by the time the handler writes to it.
std::atomic<bool> faulting{false};
struct sigaction previousActions[std::size(kFaultSignals)];

pid_t threadId() { return static_cast<pid_t>(::syscall(SYS_gettid)); }

void onFault(int signal) {
    faulting.store(true);
    // The faulting thread's own work is what crashed; when the fault came from
    // a thread that marks nothing (one the work fanned out to), every item in
    // flight may be the cause.
    const pid_t self = threadId();
    bool own = false;
    for (const auto& marker : openMarkers) own = own || (marker.fd.load() >= 0 && marker.writer.load() == self);
    for (const auto& marker : openMarkers) {
        const int fd = marker.fd.load();
        if (fd < 0 || (own && marker.writer.load() != self)) continue;
        (void)!::pwrite(fd, &kFaultByte, 1, static_cast<off_t>(kEndByteOffset));
    }
    // The process dies as it would have without this handler, or goes on to
    // the handler that was there before.
    for (std::size_t i = 0; i < std::size(kFaultSignals); ++i) {
        if (kFaultSignals[i] != signal) continue;
        struct sigaction previous = previousActions[i];
        if (previous.sa_handler == SIG_IGN) previous.sa_handler = SIG_DFL;
        ::sigaction(signal, &previous, nullptr);
    }
    ::raise(signal);
}

void installFaultHandler() {
    static std::once_flag once;
    std::call_once(once, [] {
        struct sigaction action {};
        action.sa_handler = onFault;
        action.sa_flags = SA_ONSTACK;
        sigemptyset(&action.sa_mask);
        for (std::size_t i = 0; i < std::size(kFaultSignals); ++i) {
            ::sigaction(kFaultSignals[i], &action, &previousActions[i]);
        }
    });
    // A stack overflow leaves the faulting thread no stack to run the handler
    // on: each thread that marks work gets one aside.
    struct AlternateStack {
        std::unique_ptr<char[]> memory;
        AlternateStack() {
            stack_t current {};
            if (::sigaltstack(nullptr, &current) == 0 && !(current.ss_flags & SS_DISABLE)) return;
            memory = std::make_unique<char[]>(kFaultStackBytes);
            stack_t stack {};
            stack.ss_sp = memory.get();
            stack.ss_size = kFaultStackBytes;
            if (::sigaltstack(&stack, nullptr) != 0) memory.reset();
        }
        ~AlternateStack() {
            if (!memory) return;
            stack_t off {};
            off.ss_flags = SS_DISABLE;
            ::sigaltstack(&off, nullptr);
        }
    };
    thread_local AlternateStack stack;
}

// The table slot now holding `fd`; -1 when the table is full.
int registerMarker(int fd) {
    for (std::size_t i = 0; i < kMaxOpenMarkers; ++i) {
        int empty = -1;
        if (openMarkers[i].fd.compare_exchange_strong(empty, fd)) return static_cast<int>(i);
    }
    return -1;
}

// Takes the slot's marker out of the table; false when the handler may be
// writing to it, and it must stay open.
bool unregisterMarker(int slot) {
    if (slot < 0) return true;
    openMarkers[static_cast<std::size_t>(slot)].fd.store(-1);
    return !faulting.load();
}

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

// A strike file member's name for a key: the key itself when it is valid UTF-8
// (JSON text can hold nothing else), else U+0000 and the key's bytes in hex.
std::string memberName(const std::string& key) {
    if (isValidUTF8(key) && (key.empty() || key.front() != '\0')) return key;
    std::string name(1, '\0');
    for (const unsigned char byte : key) appendHexByte(name, byte);
    return name;
}

std::optional<std::string> keyOfMember(const std::string& name) {
    if (name.empty() || name.front() != '\0') return name;
    if (name.size() % 2 != 1) return std::nullopt;
    std::string key;
    for (std::size_t i = 1; i + 1 < name.size(); i += 2) {
        const int high = hexDigitValue(name[i]);
        const int low = hexDigitValue(name[i + 1]);
        if (high < 0 || low < 0) return std::nullopt;
        key.push_back(static_cast<char>(high << 4 | low));
    }
    return key;
}

// The strikes in the file's text; absent when it is not a strike file.
std::optional<std::map<std::string, std::int64_t>> parseStrikes(const std::string& bytes) {
    std::map<std::string, std::int64_t> strikes;
    try {
        const auto json = nlohmann::json::parse(bytes);
        if (!json.is_object()) return std::nullopt;
        for (const auto& [name, value] : json.items()) {
            const auto key = keyOfMember(name);
            if (!key || !value.is_number_integer()) return std::nullopt;
            strikes[*key] = value.get<std::int64_t>();
        }
    } catch (const std::exception&) {
        return std::nullopt;
    }
    return strikes;
}

// Holds an exclusive lock on the lock file while it lives. Without a lock file
// (a folder that cannot be written) the work goes on unlocked: nothing could be
// written there anyway.
class StrikeFileLock {
public:
    explicit StrikeFileLock(const fs::path& path) {
        fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        if (fd_ < 0) {
            log("Orvane: could not open the crash strike lock ", validUTF8(path.string()), ": ", std::strerror(errno));
            return;
        }
        while (::flock(fd_, LOCK_EX) != 0) {
            if (errno == EINTR) continue;
            log("Orvane: could not lock the crash strike file: ", std::strerror(errno));
            break;
        }
    }
    ~StrikeFileLock() {
        if (fd_ >= 0) ::close(fd_);  // closing releases the lock
    }
    StrikeFileLock(const StrikeFileLock&) = delete;
    StrikeFileLock& operator=(const StrikeFileLock&) = delete;

private:
    int fd_ = -1;
};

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
    consumeCrashEvidence();
}

std::int64_t CrashSentinel::strikes(const std::string& key) const {
    const auto found = strikes_.find(key);
    return found == strikes_.end() ? 0 : found->second;
}

CrashSentinel::~CrashSentinel() { removeMarker(); }

void CrashSentinel::begin(const std::string& key) {
    if (key.size() > kMaxMarkerKeyBytes) {
        log("Orvane: could not write the in-flight marker: the key is ", key.size(), " bytes long");
        abandon();
        return;
    }
    if (markerFd_ < 0) {
        // Nothing else ever writes under this instance's name: what a file there
        // holds is stale.
        markerFd_ = ::open(inflightPath_.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (markerFd_ < 0) {
            log("Orvane: could not write the in-flight marker: ", std::strerror(errno));
            return;
        }
        installFaultHandler();
        markerSlot_ = registerMarker(markerFd_);
        if (markerSlot_ < 0) log("Orvane: too many in-flight markers — a crash during this one is not counted");
    }
    // Even a failed write may have left the key readable: clear it at the end.
    keyInFlight_ = true;
    if (markerSlot_ >= 0) openMarkers[static_cast<std::size_t>(markerSlot_)].writer.store(threadId());
    if (!writeMarker(markerRecord(key))) log("Orvane: could not write the in-flight marker: ", std::strerror(errno));
}

void CrashSentinel::end(const std::string& key) {
    if (strikes_.contains(key)) {
        update(key, [&](auto& strikes) { return strikes.erase(key) > 0; });
    }
    abandon();
}

void CrashSentinel::abandon() {
    // Most files are stored without a key of this instance in flight.
    if (!keyInFlight_) return;
    keyInFlight_ = false;
    if (writeMarker(markerRecord({}))) return;
    // A key left in the marker would strike work that finished: delete it.
    log("Orvane: could not clear the in-flight marker: ", std::strerror(errno));
    removeMarker();
}

bool CrashSentinel::writeMarker(std::string_view record) {
    // One write at the start of the file: the page cache keeps it when the
    // process dies, and a record cut short fails its checksum.
    for (std::size_t done = 0; done < record.size();) {
        const ssize_t n = ::pwrite(markerFd_, record.data() + done, record.size() - done, static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n == 0) errno = EIO;
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

void CrashSentinel::removeMarker() {
    if (markerFd_ < 0) return;
    if (::unlink(inflightPath_.c_str()) != 0 && errno != ENOENT) {
        log("Orvane: could not delete the in-flight marker: ", std::strerror(errno));
    }
    if (unregisterMarker(markerSlot_)) ::close(markerFd_);
    markerSlot_ = -1;
    markerFd_ = -1;
    keyInFlight_ = false;
}

std::int64_t CrashSentinel::addStrike(const std::string& key) {
    update(key, [&](auto& strikes) {
        ++strikes[key];
        return true;
    });
    return strikes(key);
}

void CrashSentinel::consumeCrashEvidence() {
    // Under the lock, so a second process starting at the same moment neither
    // counts the same marker again nor writes over these strikes.
    StrikeFileLock lock(directory_ / kLockName);
    removeLeftoverTemporaryFiles();
    auto strikes = loadStrikesLocked();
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
    std::vector<fs::path> consumed;
    std::string lastKey;
    for (const auto& marker : evidence) {
        std::string bytes;
        if (!readWholeFile(marker.string(), bytes, kMaxMarkerBytes)) continue;
        const auto content = readMarker(bytes);
        if (content.torn) {
            log("Orvane: ignored a half-written in-flight marker, ", validUTF8(marker.filename().string()));
        }
        if (content.key.empty()) {
            // A marker of the old shared name that names no item is left alone;
            // one of a process that is gone is a leftover.
            if (marker.filename() != kInflightName) consumed.push_back(marker);
            continue;
        }
        if (!content.crashed) {
            // Ended from outside (a logout, a kill): nothing says the item was at fault.
            log("Orvane: previous session was ended while processing ", validUTF8(lastPathComponent(content.key)),
                " — not counted against it");
            consumed.push_back(marker);
            continue;
        }
        const auto count = ++strikes[content.key];
        log("Orvane: previous session died while processing ", validUTF8(lastPathComponent(content.key)), " (strike ",
            count, " of ", strikeLimit, ")");
        consumed.push_back(marker);
        lastKey = content.key;
    }
    if (lastKey.empty()) {
        strikes_ = std::move(strikes);
    } else {
        saveStrikesLocked(std::move(strikes), lastKey);
    }
    for (const auto& marker : consumed) {
        std::error_code ignored;
        fs::remove(marker, ignored);
    }
}

void CrashSentinel::removeLeftoverTemporaryFiles() {
    // An atomic write names its temporary file "<file>.tmp-XXXXXX". One of the
    // strike file can only be a leftover here: those are written under the lock.
    // One of a marker is a leftover once the process that wrote it is gone.
    const std::string strikesTemp = std::string(kStrikesName) + ".tmp-";
    const std::string oldMarkerTemp = std::string(kInflightName) + ".tmp-";
    const std::string markerTemp = std::string(kMarkerSuffix) + ".tmp-";
    std::vector<fs::path> leftovers;
    std::error_code error;
    for (fs::directory_iterator it(directory_, error), end; !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename().string();
        if (name.starts_with(strikesTemp) || name.starts_with(oldMarkerTemp)) {
            leftovers.push_back(it->path());
        } else if (name.starts_with(kMarkerPrefix)) {
            const auto at = name.find(markerTemp, kMarkerPrefix.size());
            if (at == std::string::npos) continue;
            if (!writerIsAlive(std::string_view(name).substr(kMarkerPrefix.size(), at - kMarkerPrefix.size()))) {
                leftovers.push_back(it->path());
            }
        }
    }
    for (const auto& leftover : leftovers) {
        std::error_code removeError;
        fs::remove(leftover, removeError);
        if (removeError) log("Orvane: could not remove ", validUTF8(leftover.string()), ": ", removeError.message());
    }
}

std::map<std::string, std::int64_t> CrashSentinel::loadStrikesLocked() {
    std::string bytes;
    std::string error;
    errno = 0;
    if (!readWholeFile(strikesPath_.string(), bytes, kMaxStrikeFileBytes, &error)) {
        if (errno == ENOENT) return {};
    } else if (auto strikes = parseStrikes(bytes)) {
        return std::move(*strikes);
    } else {
        error = "it is not a strike list";
    }
    // Starting from nothing would forgive every crash without a word: keep the
    // file for a look, say so, and go on with a fresh one.
    const auto aside = directory_ / kCorruptStrikesName;
    std::error_code renameError;
    fs::rename(strikesPath_, aside, renameError);
    log("Orvane: the crash strike file could not be read (", validUTF8(error), ") — ",
        renameError ? "it could not be moved aside either: " + renameError.message()
                    : "kept as " + std::string(kCorruptStrikesName) + ", counting afresh");
    return {};
}

void CrashSentinel::saveStrikesLocked(std::map<std::string, std::int64_t> strikes, const std::string& protectedKey) {
    if (strikes.size() > kMaxKeys) {
        // No age is kept; the map's order decides which keys survive.
        const bool wasThere = strikes.contains(protectedKey);
        const auto count = wasThere ? strikes[protectedKey] : 0;
        auto keepFrom = strikes.begin();
        std::advance(keepFrom, strikes.size() - kMaxKeys);
        strikes.erase(strikes.begin(), keepFrom);
        // The key just struck must not be trimmed away by its own strike.
        if (wasThere && !strikes.contains(protectedKey)) {
            strikes.erase(strikes.begin());
            strikes[protectedKey] = count;
        }
    }
    strikes_ = std::move(strikes);
    nlohmann::json json = nlohmann::json::object();
    for (const auto& [key, count] : strikes_) json[memberName(key)] = count;
    std::string error;
    if (!writeFileAtomically(strikesPath_.string(), json.dump(), &error)) {
        log("Orvane: could not write the crash strike file: ", validUTF8(error));
    }
}

void CrashSentinel::update(const std::string& key,
                           const std::function<bool(std::map<std::string, std::int64_t>&)>& change) {
    StrikeFileLock lock(directory_ / kLockName);
    // Another process may have changed the file since we read it: start from
    // what is on disk, so its strikes survive ours.
    auto strikes = loadStrikesLocked();
    if (!change(strikes)) {
        strikes_ = std::move(strikes);
        return;
    }
    saveStrikesLocked(std::move(strikes), key);
}

}  // namespace orvane
