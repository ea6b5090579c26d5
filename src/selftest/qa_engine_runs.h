#pragma once
// The entries of the engine suites the application calls once at launch:
// each returns at once unless its variable is set on the isolated index
// (ORVANE_QA_INDEX_DIR), and then starts its run on the main thread. (The
// extraction-torture run, ORVANE_QA_FORMATS, belongs to QAHarness.)
//   ORVANE_QA_COHERENCE    search-index coherence through outside edits
//   ORVANE_QA_CONCURRENCY  the concurrency soak (ORVANE_QA_SECONDS long, 120 by default)
//   ORVANE_QA_DUPES        byte-identical copies through indexing, backup and deletion
//   ORVANE_QA_FUZZ         63 hostile inputs through search, answering, names and tags
//   ORVANE_QA_SOAK         the long-run memory soak (ORVANE_QA_SOAK_ROUNDS rounds, 120 by default)

namespace orvane {

class AppState;

namespace QAEngineRuns {
void coherence(AppState& state);
void concurrency(AppState& state);
void duplicates(AppState& state);
void fuzz(AppState& state);
void soak(AppState& state);
}  // namespace QAEngineRuns

}  // namespace orvane
