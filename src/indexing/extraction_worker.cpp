#include "indexing/extraction_worker.h"

#include "base/deadline.h"
#include "base/log.h"
#include "extract/image_features.h"
#include "extract/ocr.h"
#include "indexing/worker_io.h"
#include "indexing/worker_launcher.h"
#include "store/fingerprint.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <thread>

#include <fcntl.h>
#include <malloc.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace orvane {

using WorkerIO::putInteger;
using WorkerIO::writeAll;

namespace {

constexpr std::string_view kRequestMagic = "ORVQ";
constexpr std::string_view kReplyMagic = "ORVA";
constexpr std::string_view kFeatureReplyMagic = "ORVF";
constexpr std::uint8_t kFrameVersion = 2;
// Reply header: magic, version, outcome kind, truncated flag, text length (8),
// mark count (4), fingerprint length (0 for none). The fingerprint follows the marks.
constexpr std::size_t kReplyHeaderBytes = 4 + 1 + 1 + 1 + 8 + 4 + 1;
constexpr std::size_t kPageMarkBytes = 16;
// A fingerprint is a byte count and a digest; its length fits the header's one byte.
constexpr std::size_t kMaxFingerprintBytes = 255;
// Feature reply header: magic, version, vector present, float count (4).
constexpr std::size_t kFeatureReplyHeaderBytes = 4 + 1 + 1 + 4;
// Readers run at a lower priority than the interface.
constexpr int kWorkerNiceness = 10;

// Reads little-endian integers from a frame, refusing to run past its end.
class FrameReader {
public:
    explicit FrameReader(std::string_view frame) : frame_(frame) {}
    std::optional<std::uint64_t> integer(int bytes) {
        if (frame_.size() - offset_ < static_cast<std::size_t>(bytes)) return std::nullopt;
        std::uint64_t value = 0;
        for (int i = 0; i < bytes; ++i) {
            value |= static_cast<std::uint64_t>(static_cast<unsigned char>(frame_[offset_ + i])) << (8 * i);
        }
        offset_ += bytes;
        return value;
    }
    std::optional<std::string_view> bytes(std::size_t count) {
        if (frame_.size() - offset_ < count) return std::nullopt;
        auto piece = frame_.substr(offset_, count);
        offset_ += count;
        return piece;
    }
    bool atEnd() const { return offset_ == frame_.size(); }

private:
    std::string_view frame_;
    std::size_t offset_ = 0;
};

bool readTag(FrameReader& reader, std::string_view magic) {
    auto tag = reader.bytes(magic.size());
    auto version = reader.integer(1);
    return tag && *tag == magic && version && *version == kFrameVersion;
}

std::optional<std::string> ownExecutable() {
    std::error_code error;
    auto path = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) return std::nullopt;
    return path.string();
}

}  // namespace

namespace WorkerFrames {

std::string encodeRequest(const std::string& path, std::uint8_t kind) {
    std::string out(kRequestMagic);
    putInteger(out, kFrameVersion, 1);
    putInteger(out, kind, 1);
    putInteger(out, path.size(), 4);
    out += path;
    return out;
}

std::optional<std::string> decodeRequest(std::string_view frame, std::uint8_t expectedKind) {
    if (frame.size() > kMaxRequestBytes) return std::nullopt;
    FrameReader reader(frame);
    if (!readTag(reader, kRequestMagic)) return std::nullopt;
    auto kind = reader.integer(1);
    auto length = reader.integer(4);
    if (!kind || *kind != expectedKind || !length) return std::nullopt;
    auto path = reader.bytes(*length);
    if (!path || !reader.atEnd() || path->empty() || path->find('\0') != std::string_view::npos) {
        return std::nullopt;
    }
    return std::string(*path);
}

// The settings as "name=0|1" words; a word this build does not know is left alone.
constexpr std::string_view kComicPageOCRWord = "ocrComicPages=";

std::string encodeReaderSettings() {
    return encodeRequest(std::string(kComicPageOCRWord) + (TextExtractor::comicPageOCR() ? "1" : "0"), kRequestReaderSettings);
}

bool applyReaderSettings(std::string_view frame) {
    const auto words = decodeRequest(frame, kRequestReaderSettings);
    if (!words) return false;
    if (*words == std::string(kComicPageOCRWord) + "1") TextExtractor::setComicPageOCR(true);
    if (*words == std::string(kComicPageOCRWord) + "0") TextExtractor::setComicPageOCR(false);
    return true;
}

std::string encodeFeatureRequest(const std::string& path) { return encodeRequest(path, kRequestImageFeatures); }

std::optional<std::string> decodeFeatureRequest(std::string_view frame) {
    return decodeRequest(frame, kRequestImageFeatures);
}

std::string encodeFeatureReply(const std::optional<std::vector<float>>& vector) {
    std::string out(kFeatureReplyMagic);
    putInteger(out, kFrameVersion, 1);
    putInteger(out, vector ? 1 : 0, 1);
    putInteger(out, vector ? vector->size() : 0, 4);
    if (vector) {
        for (const float value : *vector) putInteger(out, std::bit_cast<std::uint32_t>(value), 4);
    }
    return out;
}

std::optional<std::optional<std::vector<float>>> decodeFeatureReply(std::string_view frame) {
    FrameReader reader(frame);
    if (!readTag(reader, kFeatureReplyMagic)) return std::nullopt;
    auto present = reader.integer(1);
    auto count = reader.integer(4);
    if (!present || !count || *present > 1 || (*present == 0 && *count != 0)) return std::nullopt;
    if (*count > kMaxFeatureFloats || frame.size() != kFeatureReplyHeaderBytes + *count * 4) return std::nullopt;
    if (*present == 0) return std::optional<std::vector<float>>();
    std::vector<float> vector;
    vector.reserve(*count);
    for (std::uint64_t i = 0; i < *count; ++i) {
        const float value = std::bit_cast<float>(static_cast<std::uint32_t>(*reader.integer(4)));
        // A distance over a NaN or an infinity would poison every query.
        if (!std::isfinite(value)) return std::nullopt;
        vector.push_back(value);
    }
    return std::optional<std::vector<float>>(std::move(vector));
}

std::string encodeReply(const TextExtractor::Outcome& outcome, const std::optional<std::string>& fingerprint) {
    // One the frame cannot carry (none can be that long) is left out.
    const std::string_view print =
        fingerprint && fingerprint->size() <= kMaxFingerprintBytes ? std::string_view(*fingerprint) : "";
    std::string out(kReplyMagic);
    out.reserve(kReplyHeaderBytes + outcome.text.size() + outcome.pages.size() * kPageMarkBytes + print.size());
    putInteger(out, kFrameVersion, 1);
    putInteger(out, static_cast<std::uint64_t>(outcome.kind), 1);
    putInteger(out, outcome.truncated ? 1 : 0, 1);
    putInteger(out, outcome.text.size(), 8);
    putInteger(out, outcome.pages.size(), 4);
    putInteger(out, print.size(), 1);
    out += outcome.text;
    for (const auto& mark : outcome.pages) {
        putInteger(out, static_cast<std::uint64_t>(mark.charOffset), 8);
        putInteger(out, static_cast<std::uint64_t>(mark.locator), 8);
    }
    out += print;
    return out;
}

namespace {

// What a reply frame says besides its text, once every size in it is checked.
struct ReplyLayout {
    TextExtractor::Outcome::Kind kind{};
    bool truncated = false;
    std::size_t textBytes = 0;
    std::vector<TextExtractor::PageMark> pages;
    std::optional<std::string> fingerprint;
};

std::optional<ReplyLayout> readReply(std::string_view frame) {
    using Kind = TextExtractor::Outcome::Kind;
    FrameReader reader(frame);
    if (!readTag(reader, kReplyMagic)) return std::nullopt;
    auto kind = reader.integer(1);
    auto truncated = reader.integer(1);
    auto textBytes = reader.integer(8);
    auto marks = reader.integer(4);
    auto printBytes = reader.integer(1);
    if (!kind || !truncated || !textBytes || !marks || !printBytes) return std::nullopt;
    if (*kind > static_cast<std::uint64_t>(Kind::tooLarge) || *truncated > 1) return std::nullopt;
    // Sizes are checked against the caps and the frame before anything is allocated.
    if (*textBytes > kMaxTextBytes || *marks > kMaxPageMarks || *printBytes > kMaxFingerprintBytes) return std::nullopt;
    if (frame.size() != kReplyHeaderBytes + *textBytes + *marks * kPageMarkBytes + *printBytes) return std::nullopt;
    ReplyLayout layout;
    layout.kind = static_cast<Kind>(*kind);
    layout.truncated = *truncated == 1;
    layout.textBytes = static_cast<std::size_t>(*textBytes);
    reader.bytes(layout.textBytes);
    layout.pages.reserve(*marks);
    for (std::uint64_t i = 0; i < *marks; ++i) {
        TextExtractor::PageMark mark;
        mark.charOffset = static_cast<std::int64_t>(*reader.integer(8));
        mark.locator = static_cast<std::int64_t>(*reader.integer(8));
        layout.pages.push_back(mark);
    }
    if (layout.kind != Kind::text && (layout.textBytes != 0 || !layout.pages.empty())) return std::nullopt;
    if (*printBytes > 0) {
        const auto print = reader.bytes(static_cast<std::size_t>(*printBytes));
        if (!print || !Fingerprint::isWellFormed(*print)) return std::nullopt;
        layout.fingerprint = std::string(*print);
    }
    return layout;
}

}  // namespace

std::optional<TextReply> decodeReply(std::string_view frame) {
    auto layout = readReply(frame);
    if (!layout) return std::nullopt;
    return TextReply{{layout->kind, std::string(frame.substr(kReplyHeaderBytes, layout->textBytes)),
                      layout->truncated, std::move(layout->pages)},
                     std::move(layout->fingerprint)};
}

std::optional<TextReply> decodeReply(std::string&& frame) {
    auto layout = readReply(frame);
    if (!layout) return std::nullopt;
    // The text stays where it arrived: a copy of it would be the reply's size again.
    frame.erase(0, kReplyHeaderBytes);
    frame.resize(layout->textBytes);
    return TextReply{{layout->kind, std::move(frame), layout->truncated, std::move(layout->pages)},
                     std::move(layout->fingerprint)};
}

}  // namespace WorkerFrames

namespace {

// Request header: magic, version, kind, path length.
constexpr std::size_t kRequestHeaderBytes = 4 + 1 + 1 + 4;
// What one read of the channel takes at most: a request with a long path whole.
constexpr std::size_t kRequestReadBytes = 4096;

// The requests arriving on a channel. A request comes in one write, so one
// read takes it whole; bytes read beyond it wait for the next.
class RequestReader {
public:
    explicit RequestReader(int fd) : fd_(fd) {}

    enum class Result { request, end, broken };
    // The next request into `request`: `end` when the channel closed between
    // requests, `broken` when it closed inside one or announced one too long.
    Result next(std::string& request) {
        if (!fill(kRequestHeaderBytes)) return pending_.empty() ? Result::end : Result::broken;
        FrameReader header(pending_);
        header.bytes(6);
        const auto length = header.integer(4);
        if (!length || *length > WorkerFrames::kMaxRequestBytes) return Result::broken;
        const std::size_t total = kRequestHeaderBytes + static_cast<std::size_t>(*length);
        if (!fill(total)) return Result::broken;
        request.assign(pending_, 0, total);
        pending_.erase(0, total);
        return Result::request;
    }

private:
    // At least `count` bytes pending; false when the channel ends first.
    bool fill(std::size_t count) {
        while (pending_.size() < count) {
            const std::size_t had = pending_.size();
            pending_.resize(had + std::max(count - had, kRequestReadBytes));
            const ssize_t n = ::read(fd_, pending_.data() + had, pending_.size() - had);
            pending_.resize(had + static_cast<std::size_t>(std::max<ssize_t>(n, 0)));
            if (n == 0) return false;
            if (n < 0 && errno != EINTR) return false;
        }
        return true;
    }

    int fd_;
    std::string pending_;
};

// The whole reply's size from its header; absent when a size passes its cap.
std::optional<std::size_t> replySize(std::string_view header) {
    FrameReader reader(header.substr(0, kReplyHeaderBytes));
    if (!reader.bytes(7)) return std::nullopt;
    const auto textBytes = reader.integer(8);
    const auto marks = reader.integer(4);
    const auto printBytes = reader.integer(1);
    if (!textBytes || !marks || !printBytes || *textBytes > WorkerFrames::kMaxTextBytes ||
        *marks > WorkerFrames::kMaxPageMarks) {
        return std::nullopt;
    }
    return kReplyHeaderBytes + *textBytes + *marks * kPageMarkBytes + *printBytes;
}

std::optional<std::size_t> featureReplySize(std::string_view header) {
    FrameReader reader(header.substr(0, kFeatureReplyHeaderBytes));
    if (!reader.bytes(6)) return std::nullopt;
    const auto count = reader.integer(4);
    if (!count || *count > WorkerFrames::kMaxFeatureFloats) return std::nullopt;
    return kFeatureReplyHeaderBytes + *count * 4;
}

std::string describeEnd(int status) {
    if (WIFSIGNALED(status)) return "worker ended by signal " + std::to_string(WTERMSIG(status));
    if (WIFEXITED(status)) return "worker exited with " + std::to_string(WEXITSTATUS(status));
    return "worker ended";
}

// The resident memory of process `pid`, from the second field (in pages) of /proc/PID/statm.
std::optional<std::size_t> residentBytes(int pid) {
    const auto text = WorkerIO::processStatus(pid, "statm");
    if (!text) return std::nullopt;
    unsigned long long size = 0;
    unsigned long long resident = 0;
    if (std::sscanf(text->c_str(), "%llu %llu", &size, &resident) != 2) return std::nullopt;
    const long page = ::sysconf(_SC_PAGESIZE);
    if (page <= 0) return std::nullopt;
    return static_cast<std::size_t>(resident) * static_cast<std::size_t>(page);
}

// Freed heap memory a reader keeps for its next files.
constexpr int kReaderHeapSlack = 8 << 20;

// Poll slices, so a cancel request is seen promptly.
constexpr int kPollSliceMs = 50;

}  // namespace

namespace {

// A worker reading a file sees its channel close only when it asks for the
// next one: a parent that was killed would leave it reading on for as long as
// the file takes. A thread of its own watches the channel and ends the worker
// the moment the other end is gone.
void endWhenChannelCloses(int channel) {
    try {
        std::thread([channel] {
            pollfd watch{channel, POLLRDHUP, 0};
            for (;;) {
                const int ready = ::poll(&watch, 1, -1);
                if (ready < 0 && errno == EINTR) continue;
                if (ready < 0) return;  // nothing to watch: the request loop still ends at the close
                if (watch.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)) break;
            }
            ::_exit(0);
        }).detach();
    } catch (const std::system_error&) {
        // Without the thread the worker still ends at its next request.
    }
}

// Serves requests on standard input with replies on standard output until the
// parent closes the channel; the worker's exit code.
int serveRequests(const WorkerReader& reader, const WorkerTranscriber& transcriber, const FeatureReader& features) {
    endWhenChannelCloses(STDIN_FILENO);
    // Replies go to the real standard output; a library that prints must not
    // corrupt them, so descriptor 1 points at stderr while readers run.
    const int replyFd = ::dup(STDOUT_FILENO);
    if (replyFd < 0 || ::dup2(STDERR_FILENO, STDOUT_FILENO) < 0) return 3;
    RequestReader requests(STDIN_FILENO);
    std::string request;
    for (;;) {
        const auto next = requests.next(request);
        // The parent closing the channel is the normal end.
        if (next == RequestReader::Result::end) return 0;
        if (next == RequestReader::Result::broken) return 2;
        if (static_cast<std::uint8_t>(request[5]) == WorkerFrames::kRequestReaderSettings) {
            if (!WorkerFrames::applyReaderSettings(request)) return 2;
            continue;
        }
        if (static_cast<std::uint8_t>(request[5]) == WorkerFrames::kRequestImageFeatures) {
            const auto path = WorkerFrames::decodeFeatureRequest(request);
            if (!path) return 2;
            const auto vector = features ? features(*path) : ImageFeatures::vector(*path);
            if (!writeAll(replyFd, WorkerFrames::encodeFeatureReply(vector))) return 3;
            continue;
        }
        const bool transcription = static_cast<std::uint8_t>(request[5]) == WorkerFrames::kRequestTranscribe;
        const auto path = WorkerFrames::decodeRequest(
            request, transcription ? WorkerFrames::kRequestTranscribe : WorkerFrames::kRequestExtractText);
        if (!path) return 2;
        if (transcription) {
            if (!WorkerFrames::serveTranscription(*path, replyFd, transcriber)) return 3;
            continue;
        }
        // The reader's read of the whole file gives its fingerprint too: the
        // indexer need not read the file a second time for it.
        std::optional<std::string> fingerprint;
        TextExtractor::Outcome outcome;
        {
            TextExtractor::WholeFileWatch watch(*path, [&](std::string_view bytes) {
                fingerprint = Fingerprint::ofBytes(bytes);
            });
            outcome = reader ? reader(*path) : TextExtractor::extractDetailed(*path);
        }
        if (!writeAll(replyFd, WorkerFrames::encodeReply(outcome, fingerprint))) return 3;
    }
}

// What starts a worker: this program with the worker argument, and this
// process's environment but for the readers' thread counts.
std::optional<WorkerLauncher::Command> workerCommand() {
    const auto executable = ownExecutable();
    if (!executable) return std::nullopt;
    WorkerLauncher::Command command;
    command.arguments = {*executable, kWorkerArgument};
    for (char** entry = environ; entry && *entry; ++entry) {
        const std::string_view item(*entry);
        if (item.starts_with("OPENBLAS_NUM_THREADS=") || item.starts_with("OMP_NUM_THREADS=") ||
            item.starts_with("OMP_THREAD_LIMIT=")) {
            continue;
        }
        command.environment.emplace_back(item);
    }
    // A reader needs no matrix threads; starting them costs more than most files.
    command.environment.emplace_back("OPENBLAS_NUM_THREADS=1");
    command.environment.emplace_back("OMP_NUM_THREADS=1");
    // Frame and page recognition run one core each here (see ocr.h).
    command.environment.emplace_back(kOcrProcessEnvironment);
    return command;
}

}  // namespace

std::optional<int> runExtractionWorkerIfAsked(int argc, char** argv, WorkerReader reader,
                                              WorkerTranscriber transcriber, FeatureReader features) {
    if (argc < 2 || std::strcmp(argv[1], kWorkerArgument) != 0) return std::nullopt;
    if (::nice(kWorkerNiceness) == -1) {
        // Staying at the parent's priority is harmless.
    }
    // A reader's buffers grow and shrink with every file: the memory freed at
    // the top of its heap is kept (up to kReaderHeapSlack) instead of going back
    // to the system and faulting in afresh for the next file. The parent's
    // resident bound still ends a reader that grows.
    ::mallopt(M_TRIM_THRESHOLD, kReaderHeapSlack);
    ::mallopt(M_TOP_PAD, kReaderHeapSlack / 8);
    ::mallopt(M_MMAP_THRESHOLD, kReaderHeapSlack);
    if (argc >= 3 && std::strcmp(argv[2], WorkerLauncher::kLauncherArgument) == 0) {
        // What each worker would set up for its first file is set up once here:
        // a worker made from the launcher shares it instead of building its own.
        TextExtractor::prepare();
        (void)Fingerprint::ofBytes({});
        // Each worker the launcher makes inherits the priority and heap settings above.
        return WorkerLauncher::serve(STDIN_FILENO, [&] { return serveRequests(reader, transcriber, features); });
    }
    return serveRequests(reader, transcriber, features);
}

ExtractionWorker::~ExtractionWorker() { stop(true); }

bool ExtractionWorker::start(std::string& error) {
    const auto command = workerCommand();
    if (!command) {
        error = "cannot find this program's executable";
        return false;
    }
    int channel[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, channel) != 0) {
        error = std::string("cannot create the worker channel: ") + std::strerror(errno);
        return false;
    }
    // A worker is made by the launcher, which has the program loaded already;
    // without one, it starts as the program anew.
    pid_t pid = -1;
    int rc = 0;
    if (const auto launched = WorkerLauncher::launch(channel[1], *command)) {
        pid = *launched;
    } else {
        rc = WorkerLauncher::spawn(*command, channel[1], channel[1], pid);
    }
    ::close(channel[1]);
    if (rc != 0) {
        error = std::string("cannot start the worker: ") + std::strerror(rc);
        ::close(channel[0]);
        return false;
    }
    pid_ = pid;
    socket_ = channel[0];
    stat_.open(pid);
    served_ = 0;
    outgrown_ = false;
    return true;
}

std::string ExtractionWorker::stop(bool kill) {
    if (pid_ < 0) return {};
    if (kill) {
        ::kill(-pid_, SIGKILL);
        ::kill(pid_, SIGKILL);
    }
    ::close(socket_);
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    stat_.close();
    pid_ = -1;
    socket_ = -1;
    return describeEnd(status);
}

void ExtractionWorker::served() {
    ++served_;
    if (served_ % kFilesPerResidentCheck != 0) return;
    const auto resident = residentBytes(pid_);
    // A size that cannot be read says nothing; the count still bounds the worker.
    if (resident && *resident > residentLimit_) outgrown_ = true;
}

std::optional<std::string> ExtractionWorker::send(const std::string& request) {
    if (served_ >= kFilesPerWorker || outgrown_) stop(true);
    std::string error;
    // A worker that died while idle fails the send: start a fresh one once.
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (pid_ < 0 && !start(error)) return error;
        std::size_t done = 0;
        while (done < request.size()) {
            const ssize_t n = ::send(socket_, request.data() + done, request.size() - done, MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            done += static_cast<std::size_t>(n);
        }
        if (done == request.size()) return std::nullopt;
        stop(true);
    }
    return "the worker does not take requests";
}

WorkerResult::Status ExtractionWorker::exchange(const std::string& path, const std::string& request,
                                                std::size_t headerBytes,
                                                std::optional<std::size_t> (*replySize)(std::string_view),
                                                double processorSeconds, const std::atomic<bool>* cancel,
                                                std::string& reply, std::string& detail, double& spent) {
    using Status = WorkerResult::Status;
    if (!(processorSeconds > 0)) {
        detail = "no time left";
        return Status::timedOut;
    }
    if (path.empty() || path.size() + kRequestHeaderBytes > WorkerFrames::kMaxRequestBytes) {
        detail = "path too long for a request";
        return Status::unavailable;
    }
    BudgetWatch watch(WorkerBudget::of(processorSeconds), clock_());
    if (auto error = send(request)) {
        detail = *error;
        return Status::unavailable;
    }
    ProcessorMeter meter(processorClock_, pid_);
    bool waited = false;
    unsigned pieces = 0;
    const auto ended = [&](Status status) {
        spent = watch.spent();
        return status;
    };

    std::optional<std::size_t> total;
    WorkerIO::SocketReader reader;
    for (;;) {
        if (cancel && cancel->load()) {
            stop(true);
            detail = "cancelled";
            return ended(Status::cancelled);
        }
        if (waited) {
            if (const auto verdict = look(watch, meter); verdict != BudgetWatch::Verdict::working) {
                stop(true);
                detail = watch.why(verdict);
                return ended(Status::timedOut);
            }
        }
        pollfd fd{socket_, POLLIN, 0};
        const int ready = ::poll(&fd, 1, kPollSliceMs);
        waited = ready == 0 || ++pieces % kPiecesPerLook == 0;
        if (ready < 0 && errno == ENOMEM) {
            reader.waitForMemory();
            continue;
        }
        if (ready < 0 && errno != EINTR) {
            detail = stop(true);
            return ended(Status::crashed);
        }
        if (ready <= 0) continue;
        const auto read = reader.appendTo(socket_, reply);
        if (read == WorkerIO::SocketReader::Read::again) continue;
        if (read == WorkerIO::SocketReader::Read::ended) {
            detail = stop(false);
            return ended(Status::crashed);
        }
        if (!total && reply.size() >= headerBytes) {
            total = replySize(reply);
            if (!total) {
                stop(true);
                detail = "worker reply too large";
                return ended(Status::crashed);
            }
            reply.reserve(*total);
        }
        if (total && reply.size() >= *total) break;
    }
    spent = meter.spent().value_or(watch.spent());
    if (reply.size() != *total) {
        stop(true);
        detail = "worker sent more than one reply";
        return Status::crashed;
    }
    return Status::finished;
}

WorkerResult ExtractionWorker::extract(const std::string& path, double processorSeconds,
                                       const std::atomic<bool>* cancel) {
    using Status = WorkerResult::Status;
    std::string reply;
    std::string detail;
    double spent = 0;
    // The settings go with every file, so a worker started before a change reads as the user now asks.
    const auto status = exchange(path, WorkerFrames::encodeReaderSettings() + WorkerFrames::encodeRequest(path),
                                 kReplyHeaderBytes, replySize, processorSeconds, cancel, reply, detail, spent);
    if (status != Status::finished) return {status, {}, detail, {}, spent};
    auto decoded = WorkerFrames::decodeReply(std::move(reply));
    if (!decoded) {
        stop(true);
        return {Status::crashed, {}, "worker reply is not a valid frame", {}, spent};
    }
    served();
    return {Status::finished, std::move(decoded->outcome), {}, std::move(decoded->fingerprint), spent};
}

FeatureResult ExtractionWorker::imageFeatures(const std::string& path, double processorSeconds,
                                              const std::atomic<bool>* cancel) {
    using Status = WorkerResult::Status;
    std::string reply;
    std::string detail;
    double spent = 0;
    const auto status = exchange(path, WorkerFrames::encodeFeatureRequest(path), kFeatureReplyHeaderBytes,
                                 featureReplySize, processorSeconds, cancel, reply, detail, spent);
    if (status != Status::finished) return {status, std::nullopt, detail};
    auto vector = WorkerFrames::decodeFeatureReply(reply);
    if (!vector) {
        stop(true);
        return {Status::crashed, std::nullopt, "worker reply is not a valid frame"};
    }
    served();
    return {Status::finished, std::move(*vector), {}};
}

WorkerResult extractInWorker(const std::string& path, double processorSeconds, const std::atomic<bool>* cancel) {
    ExtractionWorker worker;
    return worker.extract(path, processorSeconds, cancel);
}

}  // namespace orvane
