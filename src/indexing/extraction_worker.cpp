#include "indexing/extraction_worker.h"

#include "base/child_process.h"
#include "base/log.h"

#include <cstdint>
#include <cstring>
#include <filesystem>

#include <unistd.h>

namespace orvane {

namespace {

constexpr std::string_view kRequestMagic = "ORVQ";
constexpr std::string_view kReplyMagic = "ORVA";
constexpr std::uint8_t kFrameVersion = 1;
constexpr std::uint8_t kRequestExtractText = 1;
// Reply header: magic, version, outcome kind, truncated flag, text length (8), mark count (4).
constexpr std::size_t kReplyHeaderBytes = 4 + 1 + 1 + 1 + 8 + 4;
constexpr std::size_t kPageMarkBytes = 16;
// Readers run at a lower priority than the interface.
constexpr int kWorkerNiceness = 10;

void putInteger(std::string& out, std::uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
}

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

std::string encodeRequest(const std::string& path) {
    std::string out(kRequestMagic);
    putInteger(out, kFrameVersion, 1);
    putInteger(out, kRequestExtractText, 1);
    putInteger(out, path.size(), 4);
    out += path;
    return out;
}

std::optional<std::string> decodeRequest(std::string_view frame) {
    if (frame.size() > kMaxRequestBytes) return std::nullopt;
    FrameReader reader(frame);
    if (!readTag(reader, kRequestMagic)) return std::nullopt;
    auto kind = reader.integer(1);
    auto length = reader.integer(4);
    if (!kind || *kind != kRequestExtractText || !length) return std::nullopt;
    auto path = reader.bytes(*length);
    if (!path || !reader.atEnd() || path->empty() || path->find('\0') != std::string_view::npos) {
        return std::nullopt;
    }
    return std::string(*path);
}

std::string encodeReply(const TextExtractor::Outcome& outcome) {
    std::string out(kReplyMagic);
    out.reserve(kReplyHeaderBytes + outcome.text.size() + outcome.pages.size() * kPageMarkBytes);
    putInteger(out, kFrameVersion, 1);
    putInteger(out, static_cast<std::uint64_t>(outcome.kind), 1);
    putInteger(out, outcome.truncated ? 1 : 0, 1);
    putInteger(out, outcome.text.size(), 8);
    putInteger(out, outcome.pages.size(), 4);
    out += outcome.text;
    for (const auto& mark : outcome.pages) {
        putInteger(out, static_cast<std::uint64_t>(mark.charOffset), 8);
        putInteger(out, static_cast<std::uint64_t>(mark.locator), 8);
    }
    return out;
}

std::optional<TextExtractor::Outcome> decodeReply(std::string_view frame) {
    using Kind = TextExtractor::Outcome::Kind;
    FrameReader reader(frame);
    if (!readTag(reader, kReplyMagic)) return std::nullopt;
    auto kind = reader.integer(1);
    auto truncated = reader.integer(1);
    auto textBytes = reader.integer(8);
    auto marks = reader.integer(4);
    if (!kind || !truncated || !textBytes || !marks) return std::nullopt;
    if (*kind > static_cast<std::uint64_t>(Kind::tooLarge) || *truncated > 1) return std::nullopt;
    // Sizes are checked against the caps and the frame before anything is allocated.
    if (*textBytes > kMaxTextBytes || *marks > kMaxPageMarks) return std::nullopt;
    if (frame.size() != kReplyHeaderBytes + *textBytes + *marks * kPageMarkBytes) return std::nullopt;
    TextExtractor::Outcome outcome;
    outcome.kind = static_cast<Kind>(*kind);
    outcome.truncated = *truncated == 1;
    outcome.text = std::string(*reader.bytes(*textBytes));
    outcome.pages.reserve(*marks);
    for (std::uint64_t i = 0; i < *marks; ++i) {
        TextExtractor::PageMark mark;
        mark.charOffset = static_cast<std::int64_t>(*reader.integer(8));
        mark.locator = static_cast<std::int64_t>(*reader.integer(8));
        outcome.pages.push_back(mark);
    }
    if (outcome.kind != Kind::text && (!outcome.text.empty() || !outcome.pages.empty())) return std::nullopt;
    return outcome;
}

}  // namespace WorkerFrames

std::optional<int> runExtractionWorkerIfAsked(int argc, char** argv, WorkerReader reader) {
    if (argc < 2 || std::strcmp(argv[1], kWorkerArgument) != 0) return std::nullopt;
    // The parent reads our standard output as the reply: log lines go to stderr only.
    std::string request;
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(STDIN_FILENO, buffer, sizeof buffer)) != 0) {
        if (n < 0) {
            if (errno == EINTR) continue;
            return 2;
        }
        request.append(buffer, static_cast<std::size_t>(n));
        if (request.size() > WorkerFrames::kMaxRequestBytes) return 2;
    }
    const auto path = WorkerFrames::decodeRequest(request);
    if (!path) return 2;
    if (::nice(kWorkerNiceness) == -1) {
        // Staying at the parent's priority is harmless.
    }
    // A library that prints to standard output must not corrupt the reply:
    // keep the real output aside and point descriptor 1 at stderr meanwhile.
    const int replyFd = ::dup(STDOUT_FILENO);
    if (replyFd < 0 || ::dup2(STDERR_FILENO, STDOUT_FILENO) < 0) return 3;
    const auto outcome = reader ? reader(*path) : TextExtractor::extractDetailed(*path);
    const std::string reply = WorkerFrames::encodeReply(outcome);
    std::size_t written = 0;
    while (written < reply.size()) {
        const ssize_t w = ::write(replyFd, reply.data() + written, reply.size() - written);
        if (w < 0) {
            if (errno == EINTR) continue;
            return 3;
        }
        written += static_cast<std::size_t>(w);
    }
    return 0;
}

WorkerResult extractInWorker(const std::string& path, double timeoutSeconds, const std::atomic<bool>* cancel) {
    using Status = WorkerResult::Status;
    // A child run with no positive budget would run without limit.
    if (!(timeoutSeconds > 0)) return {Status::timedOut, {}, "no time left"};
    if (path.empty() || path.size() + 16 > WorkerFrames::kMaxRequestBytes) {
        return {Status::crashed, {}, "path too long for a request"};
    }
    const auto executable = ownExecutable();
    if (!executable) return {Status::unavailable, {}, "cannot find this program's executable"};

    ChildProcessRequest request;
    request.executable = *executable;
    request.arguments = {kWorkerArgument};
    request.standardInput = WorkerFrames::encodeRequest(path);
    request.timeoutSeconds = timeoutSeconds;
    request.outputLimit =
        kReplyHeaderBytes + WorkerFrames::kMaxTextBytes + WorkerFrames::kMaxPageMarks * kPageMarkBytes;
    request.cancel = cancel;
    auto result = runChildProcess(request);

    if (!result.started) return {Status::unavailable, {}, result.error};
    if (result.cancelled) return {Status::cancelled, {}, "cancelled"};
    if (result.timedOut) return {Status::timedOut, {}, "time budget ran out"};
    if (result.signal != 0) return {Status::crashed, {}, "worker ended by signal " + std::to_string(result.signal)};
    if (result.exitCode != 0) return {Status::crashed, {}, "worker exited with " + std::to_string(result.exitCode)};
    if (result.outputTruncated) return {Status::crashed, {}, "worker reply too large"};
    auto outcome = WorkerFrames::decodeReply(result.standardOutput);
    if (!outcome) return {Status::crashed, {}, "worker reply is not a valid frame"};
    return {Status::finished, std::move(*outcome), {}};
}

}  // namespace orvane
