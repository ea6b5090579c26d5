#pragma once
// Bounded extraction in a child process. A reader that hangs cannot be stopped
// inside the process and a reader that crashes would take the whole application
// with it, so files are read by a worker: this same binary started with
// kWorkerArgument, which reads requests from its standard input, runs the
// reader for each and writes one reply per request to its standard output. The
// worker lives on between files (starting a process per file would cost more
// than reading most files); it is killed when a file's time budget runs out and
// started again for the next file.
//
// Request and reply are small binary frames with a magic tag, a version and
// sizes that the receiving side checks against fixed caps before it allocates.

#include "base/executor.h"
#include "extract/media_transcriber.h"
#include "extract/text_extractor.h"
#include "indexing/worker_launcher.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orvane {

inline constexpr const char* kWorkerArgument = "--orvane-extraction-worker";

// What the worker runs for one file; the default is TextExtractor::extractDetailed.
using WorkerReader = std::function<TextExtractor::Outcome(const std::string& path)>;
// What the worker runs for an image's feature vector; the default is ImageFeatures::vector.
using FeatureReader = std::function<std::optional<std::vector<float>>(const std::string& path)>;

// What the worker runs to transcribe one file; the default is MediaTranscriber::transcribe.
using WorkerTranscriber =
    std::function<MediaTranscriber::Outcome(const std::string& path, const MediaTranscriber::Progress& onStage)>;

// Call first thing in main(). When the process was started as a worker, serves
// the one request and returns the process's exit code; otherwise returns absent
// at once and the program goes on. `reader`, `transcriber` and `features`
// replace the real ones (tests use them for work that hangs or crashes).
std::optional<int> runExtractionWorkerIfAsked(int argc, char** argv, WorkerReader reader = nullptr,
                                              WorkerTranscriber transcriber = nullptr,
                                              FeatureReader features = nullptr);

struct WorkerResult {
    enum class Status {
        finished,     // the outcome arrived in time
        timedOut,     // the budget ran out (or was not positive); the worker was killed
        crashed,      // the worker died, or its reply was not a valid frame
        unavailable,  // no worker could be started
        cancelled,    // the caller's cancel flag was raised
    };
    Status status = Status::unavailable;
    TextExtractor::Outcome outcome;  // meaningful only when finished
    std::string detail;              // why, for the log, when not finished
    // When finished and the reader took in the whole file: the fingerprint of
    // the bytes it read, as Fingerprint::compute gives it.
    std::optional<std::string> fingerprint;
    // The processor seconds counted against the budget.
    double processorSeconds = 0;
};

// What one request may spend. The budget is the processor time the worker
// uses on it (its own, that of the helpers it has waited for and that of the
// helpers still running), so a machine busy with other work, on which the
// lower-priority worker gets a small share of a core, slows a reading down
// without running it out. A worker that uses no processor at all, its helpers
// none either, for stallSeconds is stuck and is stopped; the wall-clock guard,
// far larger than the budget, is the last resort.
struct WorkerBudget {
    // How many times the processor budget the guard gives in wall-clock time.
    static constexpr double kWallGuardFactor = 25;
    static constexpr double kStallSeconds = 300;
    double processorSeconds = 0;
    double stallSeconds = kStallSeconds;
    double wallSeconds = 0;

    static WorkerBudget of(double processorSeconds) {
        return {processorSeconds, kStallSeconds, kWallGuardFactor * processorSeconds};
    }
};

// Tells, look by look, whether a request is still within its budget.
class BudgetWatch {
public:
    enum class Verdict {
        working,
        spent,    // its processor time is used up
        stalled,  // neither the worker nor a helper used any processor for stallSeconds
        overdue,  // the wall-clock guard passed
    };
    BudgetWatch(WorkerBudget budget, TimePoint start) : budget_(budget), start_(start), lastChange_(start) {}
    // One look at `now`: what the worker has used on the request so far and
    // what its running helpers have used, each absent when it cannot be read.
    // Processor time that cannot be read counts towards no budget, and a
    // worker whose use cannot be read is never taken for stalled.
    Verdict look(TimePoint now, std::optional<double> worker, std::optional<double> helpers);
    // The processor seconds counted at the last look.
    double spent() const { return spent_; }
    // Why the request was stopped, for the log.
    std::string why(Verdict verdict) const;

private:
    WorkerBudget budget_;
    TimePoint start_;
    TimePoint lastChange_;
    std::optional<std::pair<double, double>> last_;
    double spent_ = 0;
};

struct TranscriptionResult {
    using Status = WorkerResult::Status;
    Status status = Status::unavailable;
    std::optional<std::string> text;  // MediaText::combined, when finished and transcribed
    std::string failure;              // the transcriber's sentence, when finished without text
    std::string detail;               // why, for the log, when not finished
};

struct FeatureResult {
    WorkerResult::Status status = WorkerResult::Status::unavailable;
    std::optional<std::vector<float>> vector;  // when finished: absent if the image cannot be decoded
    std::string detail;
};

// One worker process, started on first use. Used from one thread at a time.
class ExtractionWorker {
public:
    // A reader that leaks must not grow a worker for ever: every
    // kFilesPerResidentCheck files the worker's resident memory is read, and a
    // worker above kMaxResidentBytes is replaced before the next file. Starting
    // a worker costs a program's start (its libraries loaded and linked), so a
    // worker that stays small lives on, up to kFilesPerWorker files.
    static constexpr int kFilesPerWorker = 20'000;
    static constexpr int kFilesPerResidentCheck = 16;
    static constexpr std::size_t kMaxResidentBytes = std::size_t{256} << 20;

    ExtractionWorker() = default;
    // Kills the worker, if one runs.
    ~ExtractionWorker();
    ExtractionWorker(const ExtractionWorker&) = delete;
    ExtractionWorker& operator=(const ExtractionWorker&) = delete;

    // The clock that time budgets are measured on; real time unless replaced
    // (tests let a budget run out when they choose, not when a machine is slow).
    void setClock(std::function<TimePoint()> clock) { clock_ = std::move(clock); }
    // The processor time, in seconds, that process `pid` has used, its own and
    // that of the children it has waited for; absent when it cannot be read.
    using ProcessorClock = std::function<std::optional<double>(int pid)>;
    // The clock of the processor budgets; processorSeconds unless replaced.
    void setProcessorClock(ProcessorClock clock) { processorClock_ = std::move(clock); }
    // The processor time, in seconds, that the running descendants of process
    // `pid` have used; helperSeconds unless replaced.
    void setHelperClock(ProcessorClock clock) { helperClock_ = std::move(clock); }
    // What /proc says process `pid` has used.
    static std::optional<double> processorSeconds(int pid);
    // The same, read from the line of /proc/PID/stat; absent when there is none or it cannot be read.
    static std::optional<double> processorSecondsOfStat(const std::optional<std::string>& text);
    // What /proc says the running descendants of process `pid` have used, each
    // its own time and that of the children it has waited for; absent when
    // its list of children cannot be read.
    static std::optional<double> helperSeconds(int pid);
    // The processor time the workers of this process have spent on requests so
    // far, counted while each request runs (on the processor clock each worker
    // has): how a watch tells readers that work slowly from readers that are stuck.
    static double processorSecondsSpent();
    // Replaces kMaxResidentBytes (tests use a small bound).
    void setResidentLimit(std::size_t bytes) { residentLimit_ = bytes; }

    // Reads `path` within WorkerBudget::of(processorSeconds): timed out once
    // it has used them, stalled or passed the wall-clock guard. Blocks the
    // calling thread.
    WorkerResult extract(const std::string& path, double processorSeconds, const std::atomic<bool>* cancel = nullptr);
    // Transcribes `path` within `budget`, timed out as a reading is. Each stage
    // text the transcriber reports reaches `onStage` on the calling thread. Blocks.
    TranscriptionResult transcribe(const std::string& path, WorkerBudget budget,
                                   const std::function<void(const std::string&)>& onStage,
                                   const std::atomic<bool>* cancel = nullptr);

    // The feature vector of the image at `path`, on the same terms: a hang is
    // killed at the budget and a death is reported as a crash.
    FeatureResult imageFeatures(const std::string& path, double processorSeconds,
                                const std::atomic<bool>* cancel = nullptr);

private:
    // The processor time the worker spends on one request, from its start; each
    // reading adds what is new to processorSecondsSpent.
    class ProcessorMeter {
    public:
        ProcessorMeter(const ProcessorClock& clock, int pid);
        // Absent when the worker's use cannot be read.
        std::optional<double> spent();

    private:
        const ProcessorClock& clock_;
        int pid_;
        std::optional<double> before_;
        double counted_ = 0;
    };
    // One look at the running request's use of the processor. A request is
    // looked at after a poll slice without news, and once per this many pieces
    // of its reply while news keeps coming.
    BudgetWatch::Verdict look(BudgetWatch& watch, ProcessorMeter& meter);
    static constexpr unsigned kPiecesPerLook = 64;

    // Sends `request` and collects its whole reply, whose size `replySize` reads
    // from the first `headerBytes`. Anything but finished has stopped the worker
    // and says why in `detail`.
    WorkerResult::Status exchange(const std::string& path, const std::string& request, std::size_t headerBytes,
                                  std::optional<std::size_t> (*replySize)(std::string_view), double processorSeconds,
                                  const std::atomic<bool>* cancel, std::string& reply, std::string& detail,
                                  double& spent);
    bool start(std::string& error);
    // Sends one request, starting the worker when none runs; the reason when it could not.
    std::optional<std::string> send(const std::string& request);
    // Kills and reaps the worker; returns how it ended (for a crash report).
    std::string stop(bool kill);
    // Counts one file served; on every kFilesPerResidentCheck-th, looks at the worker's size.
    void served();

    int pid_ = -1;
    int socket_ = -1;
    int served_ = 0;
    bool outgrown_ = false;
    std::size_t residentLimit_ = kMaxResidentBytes;
    std::function<TimePoint()> clock_ = [] { return Clock::now(); };
    // /proc/PID/stat of the running worker, opened once and read again at each
    // look: opening it by its path walks /proc each time, which for a look
    // before and after every file cost more than the reading. A worker started
    // anew, even under the same number, is opened anew.
    class StatFile {
    public:
        StatFile() = default;
        ~StatFile() { close(); }
        StatFile(const StatFile&) = delete;
        StatFile& operator=(const StatFile&) = delete;
        void open(int pid);
        void close();
        int pid() const { return pid_; }
        // The file's line; absent when none is open or the process is gone.
        std::optional<std::string> read() const;

    private:
        int fd_ = -1;
        int pid_ = -1;
    };
    // processorSeconds, for the running worker from its StatFile.
    std::optional<double> workerProcessorSeconds(int pid);
    ProcessorClock processorClock_ = [this](int pid) { return workerProcessorSeconds(pid); };
    ProcessorClock helperClock_ = &ExtractionWorker::helperSeconds;
    WorkerLauncher::Lease lease_;
    StatFile stat_;
};

// Reads `path` in a worker of its own, started for this one file.
WorkerResult extractInWorker(const std::string& path, double processorSeconds,
                             const std::atomic<bool>* cancel = nullptr);

// Frames, exposed for the tests of their checks.
namespace WorkerFrames {
// A request larger than this is refused: it holds one path.
inline constexpr std::size_t kMaxRequestBytes = 64 * 1024;
// The extractor keeps at most 2,000,000 characters; 32 MiB holds them in any script.
inline constexpr std::size_t kMaxTextBytes = 32 * 1024 * 1024;
inline constexpr std::size_t kMaxPageMarks = 1'000'000;
inline constexpr std::uint8_t kRequestExtractText = 1;
inline constexpr std::uint8_t kRequestTranscribe = 2;
inline constexpr std::uint8_t kRequestImageFeatures = 3;
// The readers' settings, sent ahead of each text request; it has no reply.
inline constexpr std::uint8_t kRequestReaderSettings = 4;
// Our own descriptor has 384 floats; the cap leaves room for a larger one.
inline constexpr std::size_t kMaxFeatureFloats = 16 * 1024;

// A request names the one file and what to do with it.
std::string encodeRequest(const std::string& path, std::uint8_t kind = kRequestExtractText);
std::optional<std::string> decodeRequest(std::string_view frame, std::uint8_t kind = kRequestExtractText);
// A text reply: the outcome and, when the reader took in the whole file, the
// fingerprint of what it read.
struct TextReply {
    TextExtractor::Outcome outcome;
    std::optional<std::string> fingerprint;
};
std::string encodeReply(const TextExtractor::Outcome& outcome,
                        const std::optional<std::string>& fingerprint = std::nullopt);
std::optional<TextReply> decodeReply(std::string_view frame);
// The same, keeping the text in the frame's own memory.
std::optional<TextReply> decodeReply(std::string&& frame);

// The readers' settings of this process (comic page recognition), for a worker
// to take as its own; decoding applies them and says whether the frame was valid.
std::string encodeReaderSettings();
bool applyReaderSettings(std::string_view frame);

std::string encodeFeatureRequest(const std::string& path);
std::optional<std::string> decodeFeatureRequest(std::string_view frame);
// The outer absence is an invalid frame, the inner one an image that could not be decoded.
std::string encodeFeatureReply(const std::optional<std::vector<float>>& vector);
std::optional<std::optional<std::vector<float>>> decodeFeatureReply(std::string_view frame);

// A transcription request is answered by any number of stage frames, then one
// result frame: a transcript, a failure sentence, or a decoding cut off by time.
// A stage text is a short status line; a longer one is cut.
inline constexpr std::size_t kMaxStageBytes = 1024;
// The transcriber's failure sentence.
inline constexpr std::size_t kMaxFailureBytes = 4096;
std::string encodeStage(std::string_view stage);
std::string encodeTranscription(const MediaTranscriber::Outcome& outcome);
// The frame at the front of what a worker sent so far.
struct TranscriptionFrame {
    enum class Kind { incomplete, invalid, stage, transcript, failure, ranOutOfTime } kind = Kind::incomplete;
    std::size_t bytes = 0;  // the whole frame's size, when complete
    std::string_view text;  // into the data parsed
};
TranscriptionFrame parseTranscriptionFrame(std::string_view data);
// Serves one transcription request in the worker, writing its frames to `replyFd`.
// False when a reply could not be written.
bool serveTranscription(const std::string& path, int replyFd, const WorkerTranscriber& transcriber);
}  // namespace WorkerFrames

}  // namespace orvane
