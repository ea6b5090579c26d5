#pragma once
// QAMedia: audio and video end to end (ORVANE_QA_MEDIA). The generated media
// (selftest/qa_media_fixtures.h) are added to the library as a linked folder
// while "Index audio & video" is off, and the health view must then count
// them as held for transcription, not as waiting to be read. With the switch
// on, the real indexer transcribes speech and reads words off video frames,
// and the suite requires: every file is indexed and leaves the transcription
// queue, the queue drains rather than retrying a hopeless file forever, a plain
// document that arrives meanwhile is not starved, spoken words are in the
// transcripts and found by search, on-screen words are in the frame text, and
// every hostile file without text carries a recorded reason.
//
// ORVANE_QA_MEDIA_PROBE instead only logs what the transcriber makes of three
// fixtures ("Orvane probe: " lines), importing nothing. ORVANE_QA_MEDIA_QUICK
// takes the quick fixture set. The report ("Orvane media (audio + video)
// end-to-end — N finding(s)") goes to the log and to ORVANE_QA_REPORT.

#include "base/executor.h"
#include "selftest/qa_media_fixtures.h"
#include "selftest/self_test.h"
#include "store/library_records.h"

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvane {

class AppState;
class IndexStore;
struct RecordItem;

class QAMedia : public SelfTest::ReportSuite, public std::enable_shared_from_this<QAMedia> {
public:
    static constexpr std::string_view kVariable = "ORVANE_QA_MEDIA";
    static constexpr std::string_view kProbeVariable = "ORVANE_QA_MEDIA_PROBE";
    static constexpr std::string_view kQuickVariable = "ORVANE_QA_MEDIA_QUICK";
    static constexpr std::string_view kTitle = "Orvane media (audio + video) end-to-end — ";

    // The wait for the transcription queue to drain, judged on the work the
    // readers do (their processor seconds, ExtractionWorker::processorSecondsSpent),
    // not on the wall clock: beside busy programs the lower-priority readers
    // may get a fiftieth of a core, and a queue that drains that slowly is not
    // at fault. Done when nothing is pending; stalled when the readers worked
    // kStallWork while the pending count stood still (a file retried forever);
    // out of work once they worked kWorkLimit in all. The wall clock only
    // guards against a run that is stuck: idle when neither the count nor the
    // work moved for kIdle, out of time kWallGuard after the start.
    class QueueWatch {
    public:
        static constexpr double kWorkLimitSeconds = 600;
        static constexpr double kStallWorkSeconds = 240;
        static constexpr Duration kIdle = std::chrono::minutes(10);
        static constexpr Duration kWallGuard = std::chrono::hours(1);
        enum class Verdict { waiting, drained, stalled, outOfWork, idle, outOfTime };
        QueueWatch(TimePoint start, double work)
            : start_(start), lastMove_(start), work_(work), changeWork_(work), lastWork_(work) {}
        // `work`: the readers' processor seconds so far, as at the start.
        Verdict poll(std::size_t pending, TimePoint now, double work);

    private:
        TimePoint start_, lastMove_;
        double work_, changeWork_, lastWork_;
        std::optional<std::size_t> lastSeen_;
    };

    explicit QAMedia(AppState& state);
    static void runIfRequested(AppState& state);
    void run();

private:
    void probe();
    // Makes the fixtures off the main thread, then `next` on it.
    void generate(Work next);
    void checkHealthBeforeTranscribing(Work next);
    void writeLateDocument();
    void waitForMedia(Work next);
    void waitForLateDocument(Work next);
    void checkResolved();
    void checkTranscripts();
    void checkSearchable();
    void checkSilenceIsExplained();
    void report();

    // The library's files (Cairn rows left out), read afresh.
    std::vector<RecordItem> records();
    std::optional<RecordItem> record(const std::string& name);
    std::size_t pendingCount();

    AppState& state_;
    IndexStore& store_;
    QAMediaFixtures::Fixtures fixtures_;
};

}  // namespace orvane
