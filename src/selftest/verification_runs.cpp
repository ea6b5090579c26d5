// The launch-time verification runs: import, drop, search, health, round trips,
// comics and re-reads, embedders and the drop shelf.

#include "selftest/verification_runs.h"

#include "app/app_state.h"
#include "app/feedback_report.h"
#include "app/import_queue.h"
#include "app/watched_folders.h"
#include "base/background_threads.h"
#include "base/log.h"
#include "base/settings_sync.h"
#include "base/text.h"
#include "extract/chunker.h"
#include "extract/comic_archive.h"
#include "extract/media_transcriber.h"
#include "extract/markdown_blocks.h"
#include "ml/e5_embedder.h"
#include "ml/e5_loader.h"
#include "ml/hub_client.h"
#include "answer/ask_orvane.h"
#include "library/media_remux.h"
#include "search/embedder.h"
#include "search/vector_index.h"
#include "search/search_engine.h"
#include "selftest/demo_library.h"
#include "selftest/embedding_experiment.h"
#include "selftest/remux_probe.h"
#include "selftest/portable_round_trips.h"
#include "selftest/qa_backup.h"
#include "selftest/qa_commands.h"
#include "selftest/qa_drops.h"
#include "selftest/qa_features.h"
#include "selftest/qa_text.h"
#include "selftest/qa_trash.h"
#include "selftest/qa_engine_runs.h"
#include "selftest/qa_harness.h"
#include "selftest/qa_media.h"
#include "selftest/qa_mlx.h"
#include "selftest/qa_organising.h"
#include "selftest/qa_probes.h"
#include "selftest/verification_dispatch.h"
#include "selftest/folder_sync_checks.h"
#include "selftest/record_mapping_checks.h"
#include "store/index_store.h"
#include "store/index_store_cairns.h"
#include "store/index_store_files.h"
#include "store/index_store_portable.h"
#include "store/index_store_reading.h"
#include "store/index_store_scopes.h"
#include "store/index_store_stats.h"
#include "store/index_store_test_support.h"
#include "store/portable_snapshots.h"

#include <poppler/cpp/poppler-document.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <set>
#include <variant>

namespace orvane::VerificationRuns {

namespace {

using namespace std::chrono_literals;

// The feedback run lets the launch settle before it reads the state.
constexpr std::chrono::seconds kFeedbackPause{3};
using Run = VerificationDispatch::Run;

// What follows the last slash: "/a/b.pdf" gives "b.pdf". Text without a slash comes back whole,
// and text that ends in one gives an empty name.
std::string fileName(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// One digit after the point, so 2.34 becomes "2.3". snprintf cuts what does not fit into the 32
// bytes instead of writing past them.
std::string fixed1(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", value);
    return text;
}

// The pieces of `value` between separators; empty pieces are dropped.
std::vector<std::string> split(const std::string& value, char separator) {
    std::vector<std::string> paths;
    std::size_t start = 0;
    // `start` moves one past each separator, and one past the end after the last piece, which
    // stops the loop. With "/a::/b" and ':', start 0 gives "/a", start 3 finds a separator at once
    // and adds nothing, start 4 gives "/b", and start 7 is beyond the size of 6.
    while (start <= value.size()) {
        auto end = value.find(separator, start);
        if (end == std::string::npos) end = value.size();
        if (end > start) paths.push_back(value.substr(start, end - start));
        start = end + 1;
    }
    return paths;
}

// Leaves `inPlace` empty, so the dispatcher only queues the work and the launch is not held up by
// it.
Run task(std::function<void(const std::string&)> work) {
    Run run;
    run.task = std::move(work);
    return run;
}

// Leaves `task` empty: once the check returns nothing, the dispatcher moves on to the next row.
Run inPlace(std::function<std::optional<int>(const std::string&)> work) {
    Run run;
    run.inPlace = std::move(work);
    return run;
}

int pdfPageCount(const std::string& bytes) {
    // Poppler reads from this buffer without taking a copy of it. It is declared before the
    // document so that it is destroyed after it; swapping the two lines would leave the document
    // pointing at freed memory.
    std::vector<char> data(bytes.begin(), bytes.end());
    std::unique_ptr<poppler::document> document(poppler::document::load_from_raw_data(data.data(), static_cast<int>(data.size())));
    // A document that does not load and one that needs a password both give -1, which no real page
    // count can be.
    if (!document || document->is_locked()) return -1;
    return document->pages();
}

// ---- Import and drop ----

void addFiles(AppState& state, const std::string& folder) {
    state.main().postAfter(500ms, [&state, folder] {
        std::vector<std::string> names;
        std::error_code error;
        // The error_code forms throw nothing. A folder that cannot be opened gives no names, and
        // an error on the way ends the loop with the names read so far. Subfolders and hidden
        // entries are listed like files.
        for (std::filesystem::directory_iterator entry(folder, error), end; !error && entry != end; entry.increment(error)) {
            names.push_back(entry->path().filename().string());
        }
        // A directory is listed in no particular order; sorting hands the files in the same way on
        // every run.
        std::sort(names.begin(), names.end());
        std::vector<std::string> paths;
        for (const auto& name : names) paths.push_back(folder + "/" + name);
        const auto started = std::chrono::steady_clock::now();
        // Taken now, because the completion callback captures only the count and the start time,
        // not the list of paths.
        const auto handedIn = paths.size();
        state.imports().importDropped(paths, [started, handedIn](const std::vector<std::int64_t>& ids) {
            const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
            log("Orvane QA: imported ", ids.size(), " of ", handedIn, " files in ", fixed1(seconds),
                "s (main-thread completion)");
        });
    });
}

void reportDrop(AppState& state, const ImportQueue::DropOutcome& outcome) {
    // Checks again every 200 ms until the import flag drops. The outcome is captured by value,
    // since the reference would not outlive this call. There is no limit on the number of checks.
    if (state.indexing.importing.get()) {
        state.main().postAfter(200ms, [&state, outcome] { reportDrop(state, outcome); });
        return;
    }
    // Reads the store half a second after the flag dropped, then compares what the import reported
    // with what the store holds. The names are sorted, so the joined list does not depend on the
    // order the store returns them in.
    state.main().postAfter(500ms, [&state, outcome] {
        std::vector<std::string> names;
        for (const auto& cairn : state.store().cairnsFacet().cairns()) names.push_back(cairn.name);
        std::sort(names.begin(), names.end());
        std::string joined;
        for (const auto& name : names) joined += (joined.empty() ? "" : ",") + name;
        const auto files = state.store().scopesFacet().records(LibraryScope::all(), std::nullopt, false).size();
        log("Orvane QA DROP: reported cairns=", outcome.cairnsCreated, " files=", outcome.fileIds.size(),
            "; store has cairns=[", joined, "] files=", files);
        // The log line comes first and the marker after it, because the process ends on the next
        // statement.
        print("===ORVANE DROP DONE===");
        VerificationDispatch::exitProcess(0);
    });
}

// ---- Feedback ----

// Prints the diagnostic report between its markers, then quits as Quit does.
void feedbackRun(AppState& state) {
    state.main().postAfter(kFeedbackPause, [&state] {
        FeedbackReport::generate(state, [&state](const std::string& report) {
            print("===ORVANE FEEDBACK REPORT===\n" + report + "\n===END REPORT===");
            // The application's own quit is preferred; without such a hook the process is ended
            // directly, so that a script waiting for it is not left hanging.
            if (state.environment().quit) {
                state.environment().quit();
            } else {
                VerificationDispatch::exitProcess(0);
            }
        });
    });
}

// ---- Citations ----

std::string driftWord(const CitationStatus::Drift& drift) {
    // One overload per state: if the variant gains an alternative without a matching overload
    // here, std::visit no longer compiles, so a new state cannot go unnamed.
    struct Word {
        std::string operator()(const CitationStatus::Current&) const { return "current"; }
        std::string operator()(const CitationStatus::Changed&) const { return "changed"; }
        std::string operator()(const CitationStatus::Missing&) const { return "missing"; }
        std::string operator()(const CitationStatus::Blocked&) const { return "blocked"; }
        std::string operator()(const CitationStatus::Stale&) const { return "stale"; }
        std::string operator()(const CitationStatus::Unread&) const { return "unread"; }
    };
    return std::visit(Word{}, drift);
}

// Takes the list by value because it sorts it. Statuses are looked up by id, so sorting after the
// ids were gathered does no harm, and the path order lets a script compare the output before and
// after a re-check line by line. A file without a status prints "unknown".
void printCitations(AppState& state, const std::string& label, std::vector<FileMeta> files) {
    std::vector<std::int64_t> ids;
    for (const auto& file : files) ids.push_back(file.id);
    const auto statuses = state.store().statsFacet().citationStatus(ids);
    std::stable_sort(files.begin(), files.end(), [](const FileMeta& a, const FileMeta& b) { return a.path < b.path; });
    for (const auto& file : files) {
        const auto status = statuses.find(file.id);
        print(label + " " + fileName(file.path) + " " + (status == statuses.end() ? "unknown" : driftWord(status->second.drift)));
    }
}

// Does not return, since exitProcess ends the process. `citationRun` relies on that: the code
// after its two early calls runs only when neither was made.
void finishCitations() {
    print("===ORVANE CITATIONS DONE===");
    VerificationDispatch::exitProcess(0);
}

// Checks every 0.1 s, at most 600 times, whether a pass finished since `passes`.
void afterNextPass(AppState& state, int passes, int checks, std::function<void()> then) {
    // Any change of the counter counts, not just an increase by one. After 600 checks of 100 ms,
    // about a minute, it goes on regardless, so a pass that never finishes delays the run but does
    // not hang it. Either way `then` waits one more second.
    if (state.indexing.passClock.passes.get() != passes || checks >= 600) {
        state.main().postAfter(1s, std::move(then));
        return;
    }
    // Mutable so that the callback can be moved along from check to check instead of being copied
    // each time.
    state.main().postAfter(100ms, [&state, passes, checks, then = std::move(then)]() mutable {
        afterNextPass(state, passes, checks + 1, std::move(then));
    });
}

void citationRun(AppState& state) {
    // Prints the states as they stand, then, when the re-check variable is present, re-reads the
    // named files and prints the same list again under another label. Without that variable the
    // run ends after the first list.
    state.waitForIndexLoaded(90s, [&state] {
        const auto files = state.store().filesFacet().looseFiles();
        printCitations(state, "CITATION", files);
        const auto environment = VerificationDispatch::processEnvironment();
        const auto recheck = environment.find("ORVANE_VERIFY_CITATIONS_RECHECK");
        if (recheck == environment.end()) finishCitations();
        // The row itself is open to whatever index is in use, because listing states changes
        // nothing. The re-check does, so it has this gate of its own; a refusal still prints the
        // closing marker and exits with 0.
        if (!state.environment().qaIndexDirectory) {
            // The re-check queues the named files to be read again.
            log(VerificationDispatch::refusal("CITATIONS re-check"));
            finishCitations();
        }
        const auto pieces = split(recheck->second, ',');
        // Matching is by bare file name, so one name picks out each file that carries it, in
        // whatever folder. A name that matches nothing is passed over without a message.
        const std::set<std::string> names(pieces.begin(), pieces.end());
        std::vector<std::int64_t> ids;
        for (const auto& file : files) {
            if (names.contains(fileName(file.path))) ids.push_back(file.id);
        }
        // Read before the re-check is queued. Read afterwards, it could already include the pass
        // being waited for, and the wait would then run to its limit.
        const int passes = state.indexing.passClock.passes.get();
        state.recheckFiles(ids, RereadReason::citation);
        // Keeps the file list from before the re-check, so both printed lists cover the same
        // files; only the states are fetched anew.
        afterNextPass(state, passes, 0, [&state, files] {
            printCitations(state, "AFTER", files);
            finishCitations();
        });
    });
}

// ---- Search ----

void searchRun(AppState& state) {
    state.waitForIndexLoaded(90s, [&state] {
        const auto environment = VerificationDispatch::processEnvironment();
        // An absent query and an empty one are treated alike: no search and no RESULTS line, but
        // the closing marker and exit status 0 as usual. A query without hits differs from that by
        // printing "RESULTS 0".
        const auto query = environment.contains("ORVANE_SEARCH_Q") ? environment.at("ORVANE_SEARCH_Q") : "";
        if (!query.empty()) {
            const auto results = state.searchEngine().search(query, 100);
            for (const auto& result : results) print(resultLine(result));
            print("RESULTS " + std::to_string(results.size()));
        }
        print("===ORVANE SEARCH DONE===");
        VerificationDispatch::exitProcess(0);
    });
}

// ---- Retrieval ----

constexpr const char* kDefaultQuestion = "What are the main themes across my documents?";

// Only absence brings the default question; a variable set to the empty string is asked as it is.
std::string question() {
    const auto environment = VerificationDispatch::processEnvironment();
    const auto found = environment.find("ORVANE_ASK_Q");
    return found == environment.end() ? kDefaultQuestion : found->second;
}

// Padded with blanks to at least `width` characters.
std::string padded(const std::string& text, std::size_t width) {
    // Counts the bytes that do not continue a UTF-8 character, so accented letters take one
    // column. "café" is 5 bytes but counts as 4, and a width of 6 adds two blanks. Longer text is
    // returned uncut.
    const auto length = static_cast<std::size_t>(
        std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
    return length >= width ? text : text + std::string(width - length, ' ');
}

template <typename... Values>
std::string formatted(const char* pattern, Values... values) {
    // Meant for short numeric prefixes: whatever goes beyond 63 bytes is cut. Names and excerpts
    // are therefore joined on as strings and never passed through here.
    char text[64];
    std::snprintf(text, sizeof text, pattern, values...);
    return text;
}

// The "?" keeps a line in the report for a passage or hit whose file has no record in the store.
std::string nameOf(AppState& state, std::int64_t fileId) {
    const auto record = state.store().scopesFacet().record(fileId);
    return record ? record->name : "?";
}

// Sums up one retrieval as passages against files, so that the capped and the uncapped call can be
// compared at a glance. The passage and length limits match those of the blended list in
// `retrievalRun`; only the limit per file varies.
std::string retrievalShape(AppState& state, const std::string& question, std::optional<int> perFileLimit) {
    const auto chunks = state.searchEngine().retrieve(question, 12, 9000, std::nullopt, perFileLimit);
    std::vector<std::string> names;
    for (const auto& chunk : chunks) {
        auto name = nameOf(state, chunk.fileId);
        // Keeps each name once, in the order of first appearance, which is the order the passages
        // came back in. Files are told apart by name here, not by id.
        if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(std::move(name));
    }
    std::string joined;
    for (std::size_t i = 0; i < names.size(); ++i) joined += (i ? " | " : "") + names[i];
    return std::to_string(chunks.size()) + " passages from " + std::to_string(names.size()) + " files → " + joined;
}

void retrievalRun(AppState& state) {
    // Puts the same question through several routes and logs them side by side: the blended
    // retrieval, the embedder's nearest vectors alone and the ordinary search. Comparing the lists
    // shows at which stage a file was gained or lost. The whole report goes out in one log call.
    const auto asked = question();
    auto& engine = state.searchEngine();

    std::string blended;
    const auto chunks = engine.retrieve(asked, 12, 9000);
    for (std::size_t i = 0; i < chunks.size(); ++i) {
        // The passage is collapsed before it is cut, so the 70 characters are taken from the
        // collapsed text. The cut is made by grapheme, which never splits a letter from its
        // accent.
        const auto excerpt = graphemePrefix(SearchEngine::collapse(chunks[i].text), 70);
        blended += (i ? "\n" : "") + formatted("    %2d. %.3f  ", static_cast<int>(i + 1), chunks[i].score) +
                   padded(nameOf(state, chunks[i].fileId), 42) + "  " + excerpt;
    }

    std::string raw;
    const auto embedder = state.activeEmbedder().current();
    // Two cases end in the same note: no embedder is active, or it gave no vector for the
    // question. The other parts of the report are still made.
    const auto vector = embedder ? embedder->embedQuery(asked) : std::nullopt;
    if (!vector) {
        raw = "(no query vector)";
    } else {
        const auto hits = state.vectorIndex().topK(*vector, 8);
        for (std::size_t i = 0; i < hits.size(); ++i) {
            raw += (i ? "\n" : "") + formatted("    %2d. %.3f  ", static_cast<int>(i + 1), hits[i].score) +
                   nameOf(state, hits[i].fileId);
        }
    }

    const auto results = engine.search(asked, 6);
    std::string found;
    for (std::size_t i = 0; i < results.size(); ++i) {
        found += (i ? "\n" : "") + formatted("    %.3f", results[i].score) + "  " + fileName(results[i].path) +
                 "  matched=" + quotedList(results[i].matchedTerms);
    }

    log("Orvane RETRIEVAL [", asked, "]\n  sweeping? ", AskOrvane::isLibraryWide(asked) ? "true" : "false",
        "\n  terms:    ", quotedList(SearchEngine::terms(asked)), "\n  search()  ", results.size(), " results:\n", found,
        "\n  uncapped: ", retrievalShape(state, asked, std::nullopt), "\n  capped-1: ", retrievalShape(state, asked, 1),
        "\n  raw cosine (embedder only):\n", raw, "\n  blended (cosine + literal bonus):\n", blended);
}

// ---- Comics and re-reads ----

void recheckComics(AppState& state) {
    state.main().postAfter(500ms, [&state] {
        const auto& extensions = AppState::extractionFormats().comicExtensions;
        // The ids come from the file extension alone, so comics that were read before are
        // included. The logged number is how many were queued, not how many were read; the process
        // ends without waiting for the reading.
        const auto ids = state.store().scopesFacet().fileIdsWithExtensions(std::set<std::string>(extensions.begin(), extensions.end()));
        state.recheckFiles(ids, RereadReason::comicOCR);
        log("Orvane QA: recheck queued for ", ids.size(), " comic(s)");
        print("===ORVANE RECHECK DONE===");
        VerificationDispatch::exitProcess(0);
    });
}

void rereadComics(AppState& state) {
    state.waitForIndexLoaded(90s, [&state] {
        // Two lists with different reasons: comics that were read but lack page data, and comics
        // that were never read. Each gets its own mark below, and the counts are printed before
        // anything is marked.
        const auto work = state.store().readingFacet().comicIdsNeedingWork();
        print("===ORVANE RECOMIC=== backfill " + std::to_string(work.backfill.size()) + " · never OCR'd " +
              std::to_string(work.neverRead.size()));
        if (!work.backfill.empty()) state.store().readingFacet().markForReread(work.backfill, RereadReason::pageNumbers).ignoreFailure();
        if (!work.neverRead.empty()) state.store().readingFacet().markForReread(work.neverRead, RereadReason::comicOCR).ignoreFailure();
        // A single run is requested for both lists, after the marks are written. With nothing to
        // do, no run is requested and only the two marker lines appear. The process stays open, so
        // the closing marker means queued, not finished.
        if (!work.backfill.empty() || !work.neverRead.empty()) {
            state.indexer().requestRun(false);
            state.refreshPendingReread(true);
        }
        print("===ORVANE RECOMIC DONE===");
    });
}

void rereadForLocators(AppState& state) {
    state.waitForIndexLoaded(90s, [&state] {
        const auto ids = state.store().readingFacet().fileIdsNeedingLocators();
        print("===ORVANE RELOCATE=== " + std::to_string(ids.size()) + " PDF(s) have chunks with no page number");
        // The same order as for comics: mark first, then request the run and refresh the pending
        // state. An empty list skips the three calls, while the closing marker is printed in both
        // cases.
        if (!ids.empty()) {
            state.store().readingFacet().markForReread(ids, RereadReason::pageNumbers).ignoreFailure();
            state.indexer().requestRun(false);
            state.refreshPendingReread(true);
        }
        print("===ORVANE RELOCATE DONE===");
    });
}

// ---- Embedders ----

void hostileUnicode(AppState& state) {
    state.e5Loader().ensureLoaded([&state] {
        auto embedder = state.e5Loader().embedder();
        if (!embedder) {
            // Status 2 tells a missing model apart from a completed run, which ends with 0.
            // exitProcess does not return, so the code below always has an embedder.
            log("Orvane E5 UNICODE: model unavailable — cannot test");
            VerificationDispatch::exitProcess(2);
        }
        // Off the main thread: a batch may take a while.
        BackgroundThreads::start([embedder] {
            const auto inputs = hostileUnicodeInputs();
            const auto vectors = embedder->embedDocuments(inputs);
            // The count is only reported. An input without a vector does not change the status,
            // because what is tested is that the batch comes back at all.
            const auto made = std::count_if(vectors.begin(), vectors.end(), [](const auto& v) { return v.has_value(); });
            log("Orvane E5 UNICODE: survived — ", inputs.size(), " inputs, ", made, " vectors");
            VerificationDispatch::exitProcess(0);
        });
    });
}

// The quality or the speed benchmark, off the main thread; its report is
// logged from the main thread.
void embeddingBenchmark(AppState& state, bool speed) {
    const auto environment = VerificationDispatch::processEnvironment();
    std::string corpus;
    if (const auto found = environment.find("ORVANE_EMBED_CORPUS"); found != environment.end()) {
        corpus = found->second;
    } else {
        // Without HOME the path starts at the root of the file system, "/Desktop/…", rather than
        // failing here.
        const auto home = environment.contains("HOME") ? environment.at("HOME") : std::string();
        corpus = home + "/Desktop/Orvane Test Library";
    }
    // The executor is held by reference, so the thread needs no access to `state`; the download
    // folder and the hub endpoint are likewise worked out here, on the calling thread, before the
    // background thread starts.
    auto& main = state.main();
    // The same hub and download folder as the application's own models.
    BackgroundThreads::start([&main, corpus, speed, hubBase = state.e5Loader().downloadBase(),
                              fetch = EmbeddingExperiment::hubFetch(HubClient::endpointFrom(state.settings()))] {
        const auto logLine = [](const std::string& line) { log(line); };
        auto report = speed ? EmbeddingExperiment::throughput(corpus, hubBase, logLine, fetch)
                            : EmbeddingExperiment::run(corpus, hubBase, logLine, fetch);
        main.post([speed, report = std::move(report)] {
            log(speed ? "Orvane EMBEDSPEED:\n" : "Orvane EMBED experiment:\n", report);
        });
    });
}

// ---- Media ----

std::string mediaErrorName(std::optional<MediaTranscriber::MediaError> error) {
    // The switch has no default, so a compiler that warns about unhandled enumerators points here
    // when a new one is added. The last return only serves values outside the enumeration.
    if (!error) return "none";
    switch (*error) {
        case MediaTranscriber::MediaError::noSupportedLocale: return "noSupportedLocale";
        case MediaTranscriber::MediaError::noAudioTrack: return "noAudioTrack";
        case MediaTranscriber::MediaError::exportFailed: return "exportFailed";
        case MediaTranscriber::MediaError::ranOutOfTime: return "ranOutOfTime";
    }
    return "none";
}

void mediaRun() {
    const auto environment = VerificationDispatch::processEnvironment();
    const auto file = environment.find("ORVANE_MEDIA_FILE");
    // The file comes from a second variable, not from the value of the one that starts the run.
    // Without it a hint is logged and the process stays open.
    if (file == environment.end()) {
        log("Orvane MEDIA verify: set ORVANE_MEDIA_FILE=<path>");
        return;
    }
    // Transcribing takes a while: off the main thread, logging as it goes.
    BackgroundThreads::start([path = file->second] {
        const MediaTranscriber transcriber;
        log("Orvane MEDIA verify: speech available=", transcriber.isAvailable(), ", file=", fileName(path));
        const auto outcome =
            transcriber.transcribe(path, [](std::string_view status) { log("Orvane MEDIA verify: ", status); });
        // A missing text is the sign of failure; the error may be absent even then and prints as
        // "none", so the failure message is logged next to it.
        if (!outcome.text) {
            log("Orvane MEDIA verify FAILED: ", outcome.failure, " | error=", mediaErrorName(outcome.error));
            return;
        }
        const auto& text = *outcome.text;
        log("Orvane MEDIA verify transcript (", graphemeCount(text.transcript), " chars): ",
            graphemePrefix(text.transcript, 800));
        // Transcript and frame text are logged apart, each cut to 800 characters while the full
        // length stands in brackets. The chunk count further down is made from the two combined
        // and uncut.
        log("Orvane MEDIA verify frameText (", graphemeCount(text.frameText), " chars): ",
            graphemePrefix(text.frameText, 800));
        log("Orvane MEDIA verify → ", Chunker::split(text.combined()).size(), " chunks");
    });
}

// ---- Store ----

void roundTrips(AppState& state) {
    // Runs inside the launch, which waits until the last line is logged. The checks up to the
    // settings one take nothing from the open store; only the live export at the end reads it.
    log("Orvane PortableOrg round-trip → ", verifyPortableRoundTrip());
    log("Orvane PortableIndex round-trip → ", verifyPortableIndexRoundTrip());
    log("Orvane record mapping → ", verifyRecordRoundTrip());
    log("Orvane record index mapping → ", verifyIndexRecordRoundTrip());
    log("Orvane record presence mapping → ", verifyPresenceRecordRoundTrip());
    log("Orvane FolderSync union merge → ", verifyFolderSyncUnion());
    log("Orvane FolderSync tombstones → ", verifyFolderSyncTombstones());
    log("Orvane FolderSync reconcile → ", verifyFolderSyncReconcile());
    log("Orvane FolderSync union library → ", verifyFolderSyncUnionLibrary());
    log("Orvane SettingsSync self-test → ", SettingsSync::verifyMirror());
    auto& store = state.store();
    // Done ahead of the two exports; a failure is ignored, so both summaries are logged either
    // way.
    store.portableFacet().ensureGuids().ignoreFailure();
    const auto org = store.portableFacet().exportPortableOrg();
    const auto index = store.portableFacet().exportPortableIndex();
    log("Orvane Portable live export → org [", org.summary(), "] · index [", index.summary(), "]");
}

}  // namespace

// Two items give ["a", "b"] and none gives []. Quotation marks inside an item are not escaped, so
// this is for reading, not for parsing.
std::string quotedList(const std::vector<std::string>& items) {
    std::string text = "[";
    for (std::size_t i = 0; i < items.size(); ++i) text += (i ? ", \"" : "\"") + items[i] + "\"";
    return text + "]";
}

// Written by length, so a percent sign or a zero byte in the text goes out unchanged. Flushing
// after each line lets a script that reads through a pipe see it at once, and keeps it if the
// process ends abruptly.
void print(const std::string& line) {
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

std::string healthText(const IndexHealth& health) {
    std::string text = "searchable=" + std::to_string(health.searchableCount) + "/" + std::to_string(health.totalCount);
    for (const auto& report : health.buckets) {
        // Count and listed are separate because the list of files may be shorter than the count.
        // At most three files are shown per bucket: with 5 listed, the line says listed=5 and
        // three lines follow.
        text += "\n  [" + std::string(rawValue(report.bucket)) + "] count=" + std::to_string(report.count) +
                " listed=" + std::to_string(report.files.size());
        for (std::size_t i = 0; i < report.files.size() && i < 3; ++i) {
            text += "\n      • " + report.files[i].name + " — " + report.files[i].detail;
        }
    }
    return text;
}

std::string resultLine(const SearchResult& result) {
    std::string terms;
    // Terms are joined by commas without a blank. A result without matched terms ends in a blank
    // after the kind, as in "RESULT a.pdf meaning ".
    for (const auto& term : result.matchedTerms) terms += (terms.empty() ? "" : ",") + term;
    // A file name may hold line breaks: escaped, so that one result stays one line.
    std::string name;
    for (const char c : fileName(result.path)) {
        // The backslash is doubled so that escaping can be undone: a name holding a real line
        // break prints \n, while one holding a backslash and an n prints \\n.
        if (c == '\\') name += "\\\\";
        else if (c == '\n') name += "\\n";
        else if (c == '\r') name += "\\r";
        else name += c;
    }
    return "RESULT " + name + " " + (result.matchKind == MatchKind::words ? "words" : "meaning") + " " + terms;
}

std::string comicProbeLine(const std::string& path) {
    const auto entries = ComicArchive::entries(path);
    const auto pages = ComicArchive::pageEntries(path);
    const auto preview = ComicArchive::previewPDF(path);
    // -1 stands for no preview at all as well as for a preview that poppler cannot open; the byte
    // count tells them apart, being 0 in the first case. An archive without pages prints "-" for
    // first and last.
    const int pdfPages = preview ? pdfPageCount(*preview) : -1;
    const std::size_t bytes = preview ? preview->size() : 0;
    // Assembled, never formatted: entry names are the file's own.
    std::string line = "Orvane QA comic: entries " + std::to_string(entries.size()) + ", pages " +
                       std::to_string(pages.size()) + ", pdf pages " + std::to_string(pdfPages) + ", bytes " +
                       std::to_string(bytes) + ", first " + (pages.empty() ? "-" : pages.front()) + " last " +
                       (pages.empty() ? "-" : pages.back());
    return line;
}

// Text that tokenizers tend to stumble on: accents as separate code points, Korean in decomposed
// form, several marks on one letter, an emoji family held together by joiners, right-to-left text
// inside isolates, blank input, and a combining accent with no letter before it.
std::vector<std::string> hostileUnicodeInputs() {
    return {
        "cafe\u0301 re\u0301sume\u0301 nai\u0308vete\u0301",
        toNFD("café résumé naïveté"),
        toNFD("한글 조선말"),
        "z\u0335\u0327a\u0310l\u0338g\u0347o\u0362",
        "\U0001F468\u200D\U0001F469\u200D\U0001F467\u200D\U0001F466 \U0001F1EB\U0001F1F7 e\u0301\uFE0F",
        "\u2067مرحبا\u2069 mixed rtl",
        "",
        " ",
        "\u0301",
    };
}

// Registers the runs, then walks the table once. The order of registration does not matter, except
// that a later one for the same variable wins. The dispatcher is gone when this returns, while
// queued tasks run afterwards on their own copies; they hold `state` by reference, so it must
// outlive them.
void dispatch(AppState& state, Hooks hooks) {
    VerificationDispatch::Hooks dispatchHooks;
    dispatchHooks.startTask = [&state](std::function<void()> work) { state.main().post(std::move(work)); };
    dispatchHooks.afterTwoSeconds = [&state](std::function<void()> work) { state.main().postAfter(2s, std::move(work)); };
    // Asks what this process actually opened instead of reading the variable again. The
    // environment and exit hooks keep their defaults.
    dispatchHooks.indexIsIsolated = [&state] { return state.environment().qaIndexDirectory.has_value(); };
    VerificationDispatch dispatcher(std::move(dispatchHooks));

    dispatcher.setRun("ORVANE_VIEWOPTIONS_PNG", task([&state, snapshots = hooks.viewOptionsSnapshots](const std::string& pattern) {
        state.waitForIndexLoaded(90s, [snapshots, pattern] {
            // A missing hook and a hook that reports failure end alike, with a line and status 1.
            // A script can therefore rely on 0 meaning that the hook succeeded.
            if (!snapshots || !snapshots(pattern)) {
                print("VIEWOPTIONS PNG: no library model");
                VerificationDispatch::exitProcess(1);
            }
            VerificationDispatch::exitProcess(0);
        });
    }));
    dispatcher.setRun("ORVANE_VERIFY_MARKDOWN", inPlace([markdown = hooks.markdownSnapshot,
                                                         thinking = hooks.thinkingSnapshot](const std::string&) -> std::optional<int> {
        const auto failures = MarkdownBlocks::selfCheck();
        for (const auto& failure : failures) print("MARKDOWN FAIL: " + failure);
        const auto environment = VerificationDispatch::processEnvironment();
        // The two images depend on variables of their own and on the hook being given. They are
        // made before the verdict is printed and also when the self-check failed.
        if (const auto path = environment.find("ORVANE_MARKDOWN_PNG"); path != environment.end() && markdown) {
            markdown(path->second);
        }
        if (const auto path = environment.find("ORVANE_THINKING_PNG"); path != environment.end() && thinking) {
            thinking(path->second);
        }
        print(failures.empty() ? "===ORVANE MARKDOWN OK==="
                               : "===ORVANE MARKDOWN FAILED (" + std::to_string(failures.size()) + ")===");
        // Returning a status makes the dispatcher end the process here, so no later row is looked
        // at and the launch does not go on.
        return failures.empty() ? 0 : 1;
    }));
    dispatcher.setRun("ORVANE_VERIFY_CITATIONS", task([&state](const std::string&) { citationRun(state); }));
    dispatcher.setRun("ORVANE_VERIFY_FEEDBACK", task([&state](const std::string&) { feedbackRun(state); }));
    dispatcher.setRun("ORVANE_VERIFY_ASK", task([&state](const std::string&) { askVerifyRun(state); }));
    dispatcher.setRun("ORVANE_VERIFY_ASKMETA", task([&state](const std::string&) { askThroughEngineRun(state, false); }));
    dispatcher.setRun("ORVANE_VERIFY_ASKMLX", task([&state](const std::string&) { askThroughEngineRun(state, true); }));
    dispatcher.setRun("ORVANE_VERIFY_MLX", task([&state](const std::string&) { localModelRun(state); }));
    // Needs both hooks, since one without the other would do half the work. The pane is noted at
    // once, inside the launch, and the settings are reopened two seconds after the task starts.
    // Without the hooks the row has no run and is skipped.
    if (hooks.setPendingSettingsPane && hooks.reopenSettings) {
        Run settings;
        settings.beforeTask = hooks.setPendingSettingsPane;
        settings.task = [&state, reopen = hooks.reopenSettings](const std::string& pane) {
            state.main().postAfter(2s, [reopen, pane] { reopen(pane); });
        };
        dispatcher.setRun("ORVANE_OPEN_SETTINGS", std::move(settings));
    }
    dispatcher.setRun("ORVANE_ORG_EXPORT", task([&state](const std::string& path) { organizingExportRun(state, path); }));
    dispatcher.setRun("ORVANE_ORG_RESTORE", task([&state, undo = hooks.undo](const std::string& path) {
        organizingRestoreRun(state, path, undo);
    }));
    dispatcher.setRun("ORVANE_QA_COMIC", inPlace([](const std::string& path) -> std::optional<int> {
        log(comicProbeLine(path));
        // The status is 0 whatever the archive held, even for a file that yields no entries; the
        // result is in the logged line.
        return 0;
    }));
    dispatcher.setRun("ORVANE_QA_ADD_FILES", task([&state](const std::string& folder) { addFiles(state, folder); }));
    dispatcher.setRun("ORVANE_QA_REMUX_PROBE", task([&state](const std::string& value) {
        RemuxProbe::run(state.main(), MediaRemux::sharedOr(state.main()), value, [] { VerificationDispatch::exitProcess(0); });
    }));
    dispatcher.setRun("ORVANE_QA_RECHECK_COMICS", task([&state](const std::string&) { recheckComics(state); }));
    dispatcher.setRun("ORVANE_QA_DROP", task([&state](const std::string& value) {
        state.main().postAfter(500ms, [&state, value] {
            // "/a:/b" is handed in as two paths. A path with a colon in its name would be cut
            // there, so the drop cannot be given one.
            state.imports().importDroppedDetailed(split(value, ':'), [&state](const ImportQueue::DropOutcome& outcome) {
                // Posted again, so that the report starts only after the import's own callback has
                // returned.
                state.main().post([&state, outcome] { reportDrop(state, outcome); });
            });
        });
    }));
    dispatcher.setRun("ORVANE_QA_ADD_FOLDER", task([&state](const std::string& folder) {
        state.main().postAfter(500ms, [&state, folder] { state.watchedFolders().addFolder(folder); });
    }));
    // The self-test suites check their own variables and the isolated index.
    dispatcher.setRun("ORVANE_QA", inPlace([&state](const std::string&) -> std::optional<int> {
        QAHarness::runIfRequested(state);
        return std::nullopt;
    }));
    dispatcher.setRun("ORVANE_QA_UNDO", inPlace([&state, model = hooks.libraryModel, undo = hooks.undo](
                                                    const std::string&) -> std::optional<int> {
        QAOrganising::runUndoIfRequested(state, model, undo);
        return std::nullopt;
    }));
    // Suites that need nothing but the application state share one signature, so a new one takes a
    // line here and a suite row in the table. The dispatcher calls these whether or not the
    // variable is set, so each entry has to check its own.
    const std::pair<std::string_view, void (*)(AppState&)> suites[] = {
        {"ORVANE_QA_ORGANISING", QAOrganising::runIfRequested},
        {"ORVANE_QA_BACKUP", QABackup::runIfRequested},
        {"ORVANE_QA_FORMATS", QAHarness::runFormatsIfRequested},
        {"ORVANE_QA_COHERENCE", QAEngineRuns::coherence},
        {"ORVANE_QA_CONCURRENCY", QAEngineRuns::concurrency},
        {"ORVANE_QA_DUPES", QAEngineRuns::duplicates},
        {"ORVANE_QA_FUZZ", QAEngineRuns::fuzz},
        {"ORVANE_QA_SOAK", QAEngineRuns::soak},
        {"ORVANE_QA_MLX", QAMLX::runIfRequested},
        {"ORVANE_QA_CAIRN_SEARCH", QAProbes::cairnSearch},
        {"ORVANE_QA_SCOPE_IDS", QAProbes::scopeIds},
        {"ORVANE_QA_LOCATORS", QAProbes::locators},
        {"ORVANE_QA_REREAD_REASON", QAProbes::rereadReason},
        {"ORVANE_QA_MEDIA", QAMedia::runIfRequested},
    };
    for (const auto& [variable, entry] : suites) {
        dispatcher.setRun(variable, inPlace([&state, entry](const std::string&) -> std::optional<int> {
            // The value passed in is ignored: for suite rows the dispatcher hands over an empty
            // string, not what the variable holds.
            entry(state);
            return std::nullopt;
        }));
    }
    // Copied into each run below, so the hooks stay usable after this function has returned.
    const QAProbes::WindowHooks window{hooks.libraryModel, hooks.find, hooks.libraryFocus};
    const std::pair<std::string_view, void (*)(AppState&, QAProbes::WindowHooks)> windowProbes[] = {
        {"ORVANE_QA_SEARCH_TIMING", QAProbes::searchTiming},
        {"ORVANE_QA_SEARCH_RACE", QAProbes::searchRace},
        {"ORVANE_QA_SEARCH_FOCUS", QAProbes::searchFocus},
    };
    for (const auto& [variable, entry] : windowProbes) {
        dispatcher.setRun(variable, inPlace([&state, entry, window](const std::string&) -> std::optional<int> {
            entry(state, window);
            return std::nullopt;
        }));
    }
    // The suites that drive the library window.
    const LibrarySuiteHooks library{hooks.libraryModel, hooks.undo, hooks.enabledMenuTitles};
    const std::pair<std::string_view, void (*)(AppState&, LibrarySuiteHooks)> librarySuites[] = {
        {"ORVANE_QA_FEATURES", QAFeatures::runIfRequested}, {"ORVANE_QA_COMMANDS", QACommands::runIfRequested},
        {"ORVANE_QA_TEXT", QAText::runIfRequested},         {"ORVANE_QA_DROPS", QADrops::runIfRequested},
        {"ORVANE_QA_TRASH", QATrash::runIfRequested},
    };
    for (const auto& [variable, entry] : librarySuites) {
        dispatcher.setRun(variable, inPlace([&state, entry, library](const std::string&) -> std::optional<int> {
            entry(state, library);
            return std::nullopt;
        }));
    }
    dispatcher.setRun("ORVANE_DEMO", inPlace([&state, model = hooks.libraryModel](const std::string&) -> std::optional<int> {
        DemoLibrary::runIfRequested(state, model);
        return std::nullopt;
    }));
    // Suites that the caller supplies, already bound to what they need. A variable registered
    // above is replaced by the entry here, and one that has no row in the table is never called.
    for (const auto& [variable, entry] : hooks.windowSuites) {
        dispatcher.setRun(variable, inPlace([entry](const std::string&) -> std::optional<int> {
            entry();
            return std::nullopt;
        }));
    }
    dispatcher.setRun("ORVANE_VERIFY_E5_UNICODE", task([&state](const std::string&) { hostileUnicode(state); }));
    dispatcher.setRun("ORVANE_REREAD_COMICS", task([&state](const std::string&) { rereadComics(state); }));
    dispatcher.setRun("ORVANE_REREAD_FOR_LOCATORS", task([&state](const std::string&) { rereadForLocators(state); }));
    dispatcher.setRun("ORVANE_QA_SQL_CANARY", inPlace([&state](const std::string&) -> std::optional<int> {
        IndexStoreTestSupport::runCanaryStatement(state.store());
        return std::nullopt;
    }));
    // The wait comes from the table, where this row starts after two seconds; the task itself
    // toggles at once. Without the hook nothing is registered and the variable has no effect.
    if (hooks.toggleShelf) {
        dispatcher.setRun("ORVANE_SHOW_SHELF", task([toggle = hooks.toggleShelf](const std::string&) { toggle(); }));
    }
    if (hooks.showAsk) {
        dispatcher.setRun("ORVANE_SHOW_ASK", task([show = hooks.showAsk](const std::string& what) {
            // Read when the task runs, not when it is registered. An absent variable is passed on
            // as no question, while an empty one is passed as an empty question.
            const char* question = std::getenv("ORVANE_ASK_Q");
            show(what, question ? std::optional<std::string>(question) : std::nullopt);
        }));
    }
    dispatcher.setRun("ORVANE_VERIFY_ORGANIZE",
                      task([&state, organize = OrganizeHooks{hooks.libraryModel, hooks.undo, hooks.organizeRowsSnapshot}](
                               const std::string&) { organizeRun(state, organize); }));
    dispatcher.setRun("ORVANE_VERIFY_DIGEST", task([&state](const std::string&) { digestRun(state); }));
    dispatcher.setRun("ORVANE_VERIFY_HISTORY", task([&state](const std::string&) { historyRun(state); }));
    Run search;
    // The first half of a two-part run: mismatches are printed during the launch, and returning
    // nothing lets the search task follow. They do not change the exit status, so a script has to
    // look for the SEARCH FAIL lines.
    search.inPlace = [](const std::string&) -> std::optional<int> {
        for (const auto& mismatch : SearchEngine::operatorSelfCheck()) print("SEARCH FAIL: " + mismatch);
        return std::nullopt;
    };
    search.task = [&state](const std::string&) { searchRun(state); };
    dispatcher.setRun("ORVANE_VERIFY_SEARCH", std::move(search));
    dispatcher.setRun("ORVANE_VERIFY_RETRIEVAL", task([&state](const std::string&) {
        // The three seconds let the launch settle; unlike the search run, this one does not wait
        // for the index to report that it has loaded.
        state.main().postAfter(3s, [&state] { retrievalRun(state); });
    }));
    dispatcher.setRun("ORVANE_VERIFY_HEALTH", task([&state](const std::string&) {
        state.main().postAfter(3s, [&state] {
            log("Orvane HEALTH verify:\n", healthText(state.store().statsFacet().indexHealth(AppState::kHealthListLimit)));
        });
    }));
    dispatcher.setRun("ORVANE_IMPORT_FOLDER", task([&state](const std::string& folder) {
        // Adds a watched folder like ORVANE_QA_ADD_FOLDER, but after 2 s instead of half a second.
        // The table also treats it differently off the isolated index: this one logs a refusal,
        // the other is skipped silently.
        state.main().postAfter(2s, [&state, folder] { state.watchedFolders().addFolder(folder); });
    }));
    dispatcher.setRun("ORVANE_VERIFY_EMBED", task([&state](const std::string&) { embeddingBenchmark(state, false); }));
    dispatcher.setRun("ORVANE_VERIFY_EMBEDSPEED", task([&state](const std::string&) { embeddingBenchmark(state, true); }));
    dispatcher.setRun("ORVANE_VERIFY_MEDIA", task([](const std::string&) { mediaRun(); }));
    dispatcher.setRun("ORVANE_VERIFY_ROUNDTRIP", inPlace([&state](const std::string&) -> std::optional<int> {
        roundTrips(state);
        return std::nullopt;
    }));

    // The result can be ignored: false is returned only after the exit hook came back, and the
    // hook in use here ends the process.
    dispatcher.dispatch();
}

}  // namespace orvane::VerificationRuns
