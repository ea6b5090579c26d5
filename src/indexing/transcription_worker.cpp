// Transcription in the extraction worker. The recogniser and ffmpeg may hang on
// a damaged recording and a decoder may crash on one, so media files are
// transcribed in the same child process that reads documents, under a budget
// after which the process is killed.
//
// A transcription's budget is the worker's processor time, not the time on the
// wall: the worker runs at a lower priority than everything else on the
// machine, and beside busy programs it may get a twentieth of a core.
//
// After a transcription request the worker writes stage frames ("ORVS", the
// version, a 4-byte length, the stage text) while it works and one result
// frame at the end ("ORVM", the version, 0 for a transcript, 1 for a failure or
// 2 for a decoding cut off by time, an 8-byte length, the text). Lengths are
// checked against their caps before anything is allocated.

#include "indexing/extraction_worker.h"

#include "base/deadline.h"
#include "base/text.h"
#include "indexing/worker_io.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <mutex>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace orvane {

using WorkerIO::putInteger;
using WorkerIO::writeAll;

namespace {

constexpr std::string_view kStageMagic = "ORVS";
constexpr std::string_view kResultMagic = "ORVM";
constexpr std::uint8_t kFrameVersion = 1;
constexpr std::uint8_t kResultTranscript = 0;
constexpr std::uint8_t kResultFailure = 1;
// The transcriber's decoding was cut off by its own time limit: no transcript.
constexpr std::uint8_t kResultRanOutOfTime = 2;
constexpr std::size_t kTagBytes = 5;
// Magic, version, kind and the path's length.
constexpr std::size_t kRequestHeaderBytes = kTagBytes + 1 + 4;
constexpr std::size_t kStageHeaderBytes = kTagBytes + 4;
constexpr std::size_t kResultHeaderBytes = kTagBytes + 1 + 8;
// Poll slices, so a cancel request is seen promptly.
constexpr int kPollSliceMs = 50;

std::uint64_t getInteger(std::string_view from, int bytes) {
    std::uint64_t value = 0;
    for (int i = 0; i < bytes; ++i) value |= static_cast<std::uint64_t>(static_cast<unsigned char>(from[i])) << (8 * i);
    return value;
}

std::string tagged(std::string_view magic) {
    std::string out(magic);
    putInteger(out, kFrameVersion, 1);
    return out;
}

std::string wholeSeconds(double seconds) { return std::to_string(static_cast<long long>(std::ceil(seconds))); }

// What processorSecondsSpent reports, in microseconds.
std::atomic<long long> spentMicroseconds{0};

}  // namespace

double ExtractionWorker::processorSecondsSpent() { return static_cast<double>(spentMicroseconds.load()) / 1e6; }

ExtractionWorker::ProcessorMeter::ProcessorMeter(const ProcessorClock& clock, int pid)
    : clock_(clock), pid_(pid), before_(clock(pid)) {}

std::optional<double> ExtractionWorker::ProcessorMeter::spent() {
    if (!before_) return std::nullopt;
    const auto now = clock_(pid_);
    if (!now) return std::nullopt;
    const double spent = *now - *before_;
    if (spent > counted_) {
        spentMicroseconds.fetch_add(std::llround((spent - counted_) * 1e6));
        counted_ = spent;
    }
    return spent;
}

// The budget watch and the processor clocks serve the readings of documents
// (extraction_worker.cpp) as well as transcriptions.

BudgetWatch::Verdict BudgetWatch::look(TimePoint now, std::optional<double> worker, std::optional<double> helpers) {
    using Verdict = BudgetWatch::Verdict;
    spent_ = worker.value_or(0) + helpers.value_or(0);
    if (worker && spent_ >= budget_.processorSeconds) return Verdict::spent;
    if (now - start_ >= deadlineDelay(budget_.wallSeconds)) return Verdict::overdue;
    // A helper that ends moves its time into the worker's count: any change is work.
    const bool readable = worker && helpers;
    if (!readable || !last_ || *last_ != std::pair(*worker, *helpers)) {
        if (readable) last_ = std::pair(*worker, *helpers);
        lastChange_ = now;
        return Verdict::working;
    }
    return now - lastChange_ >= deadlineDelay(budget_.stallSeconds) ? Verdict::stalled : Verdict::working;
}

std::string BudgetWatch::why(Verdict verdict) const {
    switch (verdict) {
        case Verdict::spent:
            return "it used up its processor time of " + wholeSeconds(budget_.processorSeconds) + " s";
        case Verdict::stalled:
            return "it used no processor time for " + wholeSeconds(budget_.stallSeconds) + " s";
        case Verdict::overdue:
            return "it did not end within " + wholeSeconds(budget_.wallSeconds) + " s";
        case Verdict::working:
            break;
    }
    return {};
}

BudgetWatch::Verdict ExtractionWorker::look(BudgetWatch& watch, ProcessorMeter& meter) {
    return watch.look(clock_(), meter.spent(), helperClock_(pid_));
}

std::optional<double> ExtractionWorker::helperSeconds(int pid) {
    if (pid <= 0) return std::nullopt;
    // Each thread's "children" lists the processes it started that still run
    // (or wait to be reaped).
    std::error_code error;
    const std::filesystem::path tasks = "/proc/" + std::to_string(pid) + "/task";
    std::filesystem::directory_iterator it(tasks, error);
    if (error) return std::nullopt;
    double total = 0;
    for (const std::filesystem::directory_iterator end; !error && it != end; it.increment(error)) {
        std::ifstream list(it->path() / "children");
        for (int child = 0; list >> child;) {
            // One that ended meanwhile has moved its time to its parent.
            total += processorSeconds(child).value_or(0) + helperSeconds(child).value_or(0);
        }
    }
    return total;
}

std::optional<double> ExtractionWorker::processorSeconds(int pid) {
    return processorSecondsOfStat(WorkerIO::processStatus(pid, "stat"));
}

std::optional<double> ExtractionWorker::processorSecondsOfStat(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    // The command name in parentheses may hold spaces and parentheses itself:
    // the fields are counted from the last closing one. After it come the state
    // (field 3) and, as fields 14 to 17, the user and system time of the process
    // and of the children it has waited for, in clock ticks.
    const auto nameEnd = text->rfind(')');
    if (nameEnd == std::string::npos) return std::nullopt;
    const char* after = text->c_str() + nameEnd;
    unsigned long long user = 0, system = 0;
    long long childrenUser = 0, childrenSystem = 0;
    if (std::sscanf(after + 1, " %*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %llu %llu %lld %lld", &user, &system,
                    &childrenUser, &childrenSystem) != 4) {
        return std::nullopt;
    }
    // Read once: asking costs a call each time.
    static const long ticks = ::sysconf(_SC_CLK_TCK);
    if (ticks <= 0) return std::nullopt;
    const double total = static_cast<double>(user + system) + static_cast<double>(std::max(0LL, childrenUser)) +
                         static_cast<double>(std::max(0LL, childrenSystem));
    return total / static_cast<double>(ticks);
}

void ExtractionWorker::StatFile::open(int pid) {
    close();
    if (pid <= 0) return;
    const std::string path = "/proc/" + std::to_string(pid) + "/stat";
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ >= 0) pid_ = pid;
}

void ExtractionWorker::StatFile::close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    pid_ = -1;
}

std::optional<std::string> ExtractionWorker::StatFile::read() const {
    if (fd_ < 0) return std::nullopt;
    char text[1024];
    const ssize_t n = ::pread(fd_, text, sizeof text, 0);
    if (n <= 0) return std::nullopt;
    return std::string(text, static_cast<std::size_t>(n));
}

std::optional<double> ExtractionWorker::workerProcessorSeconds(int pid) {
    if (pid != stat_.pid()) return processorSeconds(pid);
    return processorSecondsOfStat(stat_.read());
}

namespace WorkerFrames {

std::string encodeStage(std::string_view stage) {
    const auto text = cutAtCodePoint(stage, kMaxStageBytes);
    std::string out = tagged(kStageMagic);
    putInteger(out, text.size(), 4);
    out += text;
    return out;
}

std::string encodeTranscription(const MediaTranscriber::Outcome& outcome) {
    std::string out = tagged(kResultMagic);
    if (outcome.text) {
        const std::string combined = outcome.text->combined();
        const auto text = cutAtCodePoint(combined, kMaxTextBytes);
        putInteger(out, kResultTranscript, 1);
        putInteger(out, text.size(), 8);
        out += text;
    } else {
        const std::string sentence =
            outcome.failure.empty() ? std::string("The recording could not be transcribed.") : outcome.failure;
        const auto failure = cutAtCodePoint(sentence, kMaxFailureBytes);
        const bool cut = outcome.error == MediaTranscriber::MediaError::ranOutOfTime;
        putInteger(out, cut ? kResultRanOutOfTime : kResultFailure, 1);
        putInteger(out, failure.size(), 8);
        out += failure;
    }
    return out;
}

TranscriptionFrame parseTranscriptionFrame(std::string_view data) {
    using Kind = TranscriptionFrame::Kind;
    if (data.size() < kTagBytes) return {};
    const auto magic = data.substr(0, 4);
    if ((magic != kStageMagic && magic != kResultMagic) || static_cast<std::uint8_t>(data[4]) != kFrameVersion) {
        return {Kind::invalid};
    }
    if (magic == kStageMagic) {
        if (data.size() < kStageHeaderBytes) return {};
        const auto length = getInteger(data.substr(kTagBytes), 4);
        if (length > kMaxStageBytes) return {Kind::invalid};
        if (data.size() < kStageHeaderBytes + length) return {};
        return {Kind::stage, kStageHeaderBytes + length, data.substr(kStageHeaderBytes, length)};
    }
    if (data.size() < kResultHeaderBytes) return {};
    const auto status = static_cast<std::uint8_t>(data[kTagBytes]);
    const auto length = getInteger(data.substr(kTagBytes + 1), 8);
    if (status != kResultTranscript && status != kResultFailure && status != kResultRanOutOfTime) {
        return {Kind::invalid};
    }
    const std::size_t cap = status == kResultTranscript ? kMaxTextBytes : kMaxFailureBytes;
    if (length > cap) return {Kind::invalid};
    if (data.size() < kResultHeaderBytes + length) return {};
    const Kind kind = status == kResultTranscript ? Kind::transcript
                      : status == kResultFailure  ? Kind::failure
                                                  : Kind::ranOutOfTime;
    return {kind, kResultHeaderBytes + length, data.substr(kResultHeaderBytes, length)};
}

bool serveTranscription(const std::string& path, int replyFd, const WorkerTranscriber& transcriber) {
    // Stages may be reported from the transcriber's helper threads.
    std::mutex writing;
    bool written = true;
    const MediaTranscriber::Progress onStage = [&](std::string_view stage) {
        std::lock_guard hold(writing);
        if (written) written = writeAll(replyFd, encodeStage(stage));
    };
    MediaTranscriber::Outcome outcome;
    try {
        if (transcriber) {
            outcome = transcriber(path, onStage);
        } else {
            static const MediaTranscriber system;
            outcome = system.transcribe(path, onStage);
        }
    } catch (const std::exception& error) {
        outcome = {};
        outcome.failure = std::string("The recording could not be transcribed: ") + error.what();
    }
    std::lock_guard hold(writing);
    return written && writeAll(replyFd, encodeTranscription(outcome));
}

}  // namespace WorkerFrames

TranscriptionResult ExtractionWorker::transcribe(const std::string& path, WorkerBudget budget,
                                                 const std::function<void(const std::string&)>& onStage,
                                                 const std::atomic<bool>* cancel) {
    using Status = WorkerResult::Status;
    using Kind = WorkerFrames::TranscriptionFrame::Kind;
    TranscriptionResult result;
    if (!(budget.processorSeconds > 0) || !(budget.wallSeconds > 0)) {
        result.status = Status::timedOut;
        result.detail = "no time left";
        return result;
    }
    if (path.empty() || path.size() + kRequestHeaderBytes > WorkerFrames::kMaxRequestBytes) {
        result.detail = "path too long for a request";
        return result;
    }
    BudgetWatch watch(budget, clock_());
    if (auto error = send(WorkerFrames::encodeRequest(path, WorkerFrames::kRequestTranscribe))) {
        result.detail = *error;
        return result;
    }
    // What the worker had used before this file; a worker whose use cannot be
    // read is held to the wall-clock guard alone.
    ProcessorMeter meter(processorClock_, pid_);
    // Looked at after a poll slice without news, and now and then while news
    // keeps coming, not at every piece of a reply.
    bool waited = false;
    unsigned pieces = 0;
    const auto fail = [&](Status status, std::string detail) {
        result.status = status;
        result.detail = std::move(detail);
        return result;
    };

    std::string received;
    WorkerIO::SocketReader reader;
    for (;;) {
        for (;;) {
            const auto frame = WorkerFrames::parseTranscriptionFrame(received);
            if (frame.kind == Kind::incomplete) break;
            if (frame.kind == Kind::invalid) {
                stop(true);
                return fail(Status::crashed, "worker reply is not a valid frame");
            }
            if (frame.kind == Kind::stage) {
                if (onStage) onStage(std::string(frame.text));
                received.erase(0, frame.bytes);
                continue;
            }
            if (received.size() != frame.bytes) {
                stop(true);
                return fail(Status::crashed, "worker sent more than one reply");
            }
            meter.spent();
            ++served_;
            // Cut off inside the worker, it ran out of time as surely as when the worker is stopped.
            if (frame.kind == Kind::ranOutOfTime) return fail(Status::timedOut, std::string(frame.text));
            result.status = Status::finished;
            if (frame.kind == Kind::transcript) {
                result.text = std::string(frame.text);
            } else {
                result.failure = std::string(frame.text);
            }
            return result;
        }
        if (cancel && cancel->load()) {
            stop(true);
            return fail(Status::cancelled, "cancelled");
        }
        if (waited) {
            if (const auto verdict = look(watch, meter); verdict != BudgetWatch::Verdict::working) {
                stop(true);
                return fail(Status::timedOut, watch.why(verdict));
            }
        }
        pollfd fd{socket_, POLLIN, 0};
        const int ready = ::poll(&fd, 1, kPollSliceMs);
        waited = ready == 0 || ++pieces % kPiecesPerLook == 0;
        if (ready < 0 && errno == ENOMEM) {
            reader.waitForMemory();
            continue;
        }
        if (ready < 0 && errno != EINTR) return fail(Status::crashed, stop(true));
        if (ready <= 0) continue;
        const auto read = reader.appendTo(socket_, received);
        if (read == WorkerIO::SocketReader::Read::again) continue;
        if (read == WorkerIO::SocketReader::Read::ended) return fail(Status::crashed, stop(false));
    }
}

}  // namespace orvane
