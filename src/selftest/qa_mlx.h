#pragma once
// The model contention suite: the two users of the compute gate, a language
// model streaming answers and the E5 embedder embedding batches of passages,
// driven together for a fixed time. Every model job passes the process-wide
// first-in-first-out gate one at a time, so an embedding batch (and with it a
// search typed during an answer) waits while a reply is generated. The suite
// counts what each got done and how long each batch took from the moment it
// was asked for, and reports the median and the worst of those waits.
//
// It runs on the engines it finds, one half after the other:
// - with ORVANE_QA_MODEL=scripted, the scripted model's replies and the
//   built-in embedder's batches, each run as a model job through the real
//   compute gate (paced like a model's tokens), so that the gate's order and
//   exclusion are checked on any machine;
// - with the selected local language model and the E5 model on disk, the
//   real engines, loaded under the gate. Nothing is downloaded for the suite:
//   a model that is not on this machine skips that half (and, with no
//   scripted model either, is the finding).
// Findings: an engine that is not there, a failed generation, a gate that
// seized (nothing moved for two minutes), a batch that came back without
// vectors, one of the two users starved of every turn, and two stand-in jobs
// holding the gate at once. It touches no index data: ORVANE_QA_INDEX_DIR
// only gates it.
//
//   ORVANE_QA_MLX          switches it on (with ORVANE_QA_INDEX_DIR)
//   ORVANE_QA_MLX_SECONDS  seconds each half runs, a decimal number, 120 by default

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orvane {

class AppState;

class QAMLX {
public:
    static constexpr std::string_view kVariable = "ORVANE_QA_MLX";
    static constexpr std::string_view kSecondsVariable = "ORVANE_QA_MLX_SECONDS";
    static constexpr double kDefaultSeconds = 120;
    static constexpr std::string_view kPrompt =
        "In two sentences, say what a lease deposit is and when it is returned.";
    // A generation is dropped once it passed this many characters.
    static constexpr std::size_t kCutOffChars = 400;
    static constexpr std::size_t kBatchTexts = 16;
    // With nothing at all moving for this long the gate has seized: a real
    // reply streams a piece every fraction of a second, and a batch waits for
    // one reply at most.
    static constexpr int kSeizedSeconds = 120;
    static constexpr std::string_view kTitle = "Orvane MLX contention — ";

    // The run time: the variable read as a decimal number, fractions allowed,
    // no bounds; absent or not a number: 120.
    static double seconds(std::optional<std::string_view> value);
    // "Summary <batch>-<i>: a document about deposits held in escrow, renewal
    // terms and the schedule of payments." for i from 0 to 15.
    static std::vector<std::string> batchTexts(int batch);
    // Characters (code points) of a UTF-8 piece.
    static std::size_t characters(std::string_view piece);
    // The median (the upper middle one of an even count) and the worst of the
    // waits; both 0 without any.
    static std::pair<double, double> medianAndWorst(std::vector<double> waits);
    // "embed batch while generating: median 0.42s, worst 3.10s — …".
    static std::string latencyLine(const std::vector<double>& waits);

    // The entry called at launch.
    static void runIfRequested(AppState& state);
};

}  // namespace orvane
