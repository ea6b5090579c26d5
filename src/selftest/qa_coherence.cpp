/*
 * Changes a folder of text files and images through shell commands, then checks that the in-memory
 * indexes and the search results agree with the store. Each file carries a word of its own, so a
 * query for that word tells which version of which file search is answering from. The write,
 * delete and rename steps only touch the disk; the checks that go with them must wait until the
 * application has caught up, which QuietWatch detects. Findings leave through the callback given
 * at construction, and the checks build on one another's fixture, so seed, edits and removals must
 * precede the checks named after them.
 */
#include "selftest/qa_coherence.h"

#include "search/search_engine.h"
#include "search/vector_index.h"
#include "selftest/self_test.h"
#include "search/visual_index.h"
#include "store/index_store.h"
#include "store/index_store_chunks.h"
#include "store/index_store_scopes.h"

#include <cairo.h>

#include <charconv>
#include <cstdlib>

namespace orvane {

namespace fs = std::filesystem;

namespace {

constexpr int kImageSide = 96;
// Five squares, 16 apart from x = 4, end at 80, and the lowest begins at y = 39, so all of them
// fit within the image's 96 pixels.
constexpr int kSquareSide = 12;
// A fixture command is short; one that hangs is stopped after this long.
constexpr double kShellSeconds = 30;
// Readings of an unchanged chunk count, after the first, that make the index quiet.
constexpr int kQuietReadings = 6;
constexpr int kDeletedFrom = 50;
// Both ends are included, which makes ten files, and the range stops just below kDeletedFrom so
// that no file is both renamed and deleted.
constexpr int kRenamedFrom = 40, kRenamedTo = 49;
constexpr int kDeletedImagesFrom = 6;

cairo_status_t appendTo(void* closure, const unsigned char* data, unsigned int length) {
    // cairo hands the PNG over in pieces, so each call appends to the string behind the closure.
    static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
    return CAIRO_STATUS_SUCCESS;
}

// The staging folder is a sibling of the fixture, not inside it, so half-written images stay out
// of the watched tree.
std::string stagingFolder(const fs::path& root) { return root.string() + "-staging"; }

}  // namespace

std::string QACoherence::fileName(int i) { return "doc-" + std::to_string(i) + ".md"; }
std::string QACoherence::imageName(int j) { return "image-" + std::to_string(j) + ".png"; }

std::string QACoherence::fileText(std::string_view name, std::string_view word) {
    // Every file shares the words "deposit" and "escrow", which make queries with many hits, while
    // the reference word singles out one file.
    return "# " + std::string(name) + "\n\nThe deposit is held in escrow. The reference word is " + std::string(word) +
           ".\n";
}

std::optional<std::string> QACoherence::imagePNG(int seed) {
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kImageSide, kImageSide);
    cairo_t* cr = cairo_create(surface);
    std::optional<std::string> out;
    // cairo returns an object in an error state rather than null, so this one test covers both the
    // surface and the context, and both may be destroyed either way.
    if (cairo_status(cr) == CAIRO_STATUS_SUCCESS) {
        const int s = seed;
        // The seed fixes the whole picture. Seed 6 gives red 0.5, green 0, blue 0.4 and two
        // squares at y = 30. Neighbouring seeds always differ in red, so a changed seed is a
        // changed image.
        cairo_set_source_rgba(cr, (s % 4) * 0.25, ((s / 2) % 3) / 3.0, ((7 * s) % 5) / 5.0, 1);
        cairo_paint(cr);
        cairo_set_source_rgb(cr, 1, 1, 1);
        const int y = (5 * s) % 40;
        for (int k = 0; k <= s % 5; ++k) cairo_rectangle(cr, 4 + 16 * k, y, kSquareSide, kSquareSide);
        cairo_fill(cr);
        cairo_surface_flush(surface);
        std::string bytes;
        if (cairo_surface_write_to_png_stream(surface, appendTo, &bytes) == CAIRO_STATUS_SUCCESS) out = bytes;
    }
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
    return out;
}

std::string QACoherence::quoted(std::string_view word) {
    std::string out = "'";
    for (const char c : word) {
        // Within single quotes the shell expands nothing, but a quote cannot be escaped there. It
        // is closed, written with a backslash and opened again: it's becomes 'it'\''s'.
        if (c == '\'') out += "'\\''";
        else out += c;
    }
    return out + "'";
}

std::string QACoherence::writeCommand(const fs::path& file, std::string_view content) {
    // printf's template: its own marks doubled, line feeds as backslash-n.
    std::string format;
    for (const char c : content) {
        if (c == '\n') format += "\\n";
        else if (c == '\\') format += "\\\\";
        else if (c == '%') format += "%%";
        else format += c;
    }
    // The escaping for printf comes first and the quoting for the shell second, because the shell
    // strips its layer before printf sees the template. The redirection empties an existing file,
    // so an edit replaces the old text.
    return "printf " + quoted(format) + " > " + quoted(file.string());
}

std::string QACoherence::moveCommand(const fs::path& from, const fs::path& to) {
    // With -f an existing target is replaced without a prompt, which would otherwise wait for an
    // answer nobody gives.
    return "mv -f " + quoted(from.string()) + " " + quoted(to.string());
}

std::string QACoherence::removeCommand(const fs::path& file) { return "rm -f " + quoted(file.string()); }

bool QACoherence::shell(const std::string& line) {
    // The redirection in writeCommand needs a real shell, so the whole line is handed to it and
    // every path in it must be quoted beforehand.
    return SelfTest::runTool("/bin/sh", {"-c", line}, kShellSeconds).succeeded();
}

bool QACoherence::QuietWatch::poll(double sweep, const std::function<std::int64_t()>& chunks) {
    if (!sweepSeen_) {
        // Until a sweep later than the one known at the start shows up, the chunk count is not
        // even read: a steady count before that may only mean that work has not begun. The poll
        // that first sees the sweep still answers false.
        sweepSeen_ = startSweep_ < sweep;
        return false;
    }
    const std::int64_t count = chunks();
    // Any change starts the tally again. After readings of 480 and 500, six more of 500 are
    // needed, and the sixth answers true.
    if (count == lastCount_) return ++unchanged_ >= kQuietReadings;
    lastCount_ = count;
    unchanged_ = 0;
    return false;
}

double QACoherence::sweepTime(const std::optional<std::string>& value) {
    if (!value || value->empty()) return 0;
    char* end = nullptr;
    const double seconds = std::strtod(value->c_str(), &end);
    // The number must fill the whole value, so "12.5" is read and "12.5s" gives 0. Zero also
    // stands for a value that is absent or empty.
    return end == value->c_str() + value->size() ? seconds : 0;
}

std::optional<std::string> QACoherence::parityFinding(std::string_view label, std::int64_t live, std::int64_t rows) {
    if (live == rows) return std::nullopt;
    // The sign picks the sentence: 118 entries for 120 chunks is -2, two chunks missing, while 123
    // for 120 is 3, three entries too many.
    const std::int64_t d = live - rows;
    std::string out = std::string(label) + ": the search index holds " + std::to_string(live) +
                      " entries but the library has " + std::to_string(rows) + " chunks — ";
    if (d < 0) return out + std::to_string(-d) + " chunks are missing from the index and cannot be found at all.";
    return out + std::to_string(d) +
           " entries point at chunks that no longer exist. They keep their full scores and compete for the fixed " +
           std::to_string(SearchEngine::kCandidates) + "-slot candidate pool, so live text gets crowded out of search.";
}

std::optional<std::string> QACoherence::visualParityFinding(std::string_view label, std::int64_t live,
                                                            std::int64_t rows) {
    if (live == rows) return std::nullopt;
    // The sign works as in parityFinding, with image feature rows in place of chunks.
    const std::int64_t d = live - rows;
    std::string out = std::string(label) + ": the visual index holds " + std::to_string(live) + " entries for " +
                      std::to_string(rows) + " image feature print(s) — ";
    if (d < 0) return out + std::to_string(-d) + " image(s) cannot be matched visually at all.";
    return out + std::to_string(d) +
           " belong to images that were changed or removed. They still compete for the 60 slots Find Similar "
           "Images selects from, so real matches get crowded out.";
}

QACoherence::QACoherence(Services services, fs::path root, Finding finding)
    : services_(services), root_(std::move(root)), finding_(std::move(finding)) {}

std::int64_t QACoherence::liveVectors() const { return services_.vectors.liveRows(); }
std::int64_t QACoherence::liveImages() const { return services_.visual.liveRows(); }

void QACoherence::checkParity(std::string_view label) {
    // Both counts are read at the moment of the call, so this belongs after the index has gone
    // quiet. In the middle of an update they may differ for good reason.
    if (auto f = parityFinding(label, liveVectors(), services_.store.chunksFacet().chunkRowCount())) finding_(*f);
}

void QACoherence::checkVisualParity(std::string_view label) {
    if (auto f = visualParityFinding(label, liveImages(), services_.store.chunksFacet().imageFeatureRowCount())) finding_(*f);
}

void QACoherence::write(const std::string& name, std::string_view word) {
    shell(writeCommand(root_ / name, fileText(name, word)));
}

void QACoherence::writeImage(const std::string& name, int seed) {
    // Drawn in the staging folder and moved in whole, so the fixture never
    // holds a half-written image.
    const auto bytes = imagePNG(seed);
    // Any failure from here on leaves without touching the fixture, so the earlier image, if there
    // is one, stays in place.
    if (!bytes) return;
    const fs::path staging = stagingFolder(root_);
    std::error_code error;
    fs::create_directories(staging, error);
    if (error) return;
    const fs::path staged = staging / name;
    {
        FILE* out = std::fopen(staged.c_str(), "wb");
        if (!out) return;
        const bool whole = std::fwrite(bytes->data(), 1, bytes->size(), out) == bytes->size();
        // Buffered bytes may reach the disk only at fclose, so its result counts as much as that
        // of fwrite. A short file is not moved in.
        if (std::fclose(out) != 0 || !whole) return;
    }
    shell(moveCommand(staged, root_ / name));
}

void QACoherence::writeSeed() {
    // The file's number is in its word: doc-7.md holds alpha7. The later checks rebuild the same
    // words to ask for them, so the pattern must not change in one place alone.
    for (int i = 0; i < kFileCount; ++i) write(fileName(i), "alpha" + std::to_string(i));
    for (int j = 0; j < kImageCount; ++j) writeImage(imageName(j), j);
}

void QACoherence::writeEdits(int round) {
    // The round is part of the word, so every round replaces the text with one never used before,
    // such as beta0round3 for doc-0.md.
    for (int i = 0; i < kEditedFiles; ++i)
        write(fileName(i), "beta" + std::to_string(i) + "round" + std::to_string(round));
    // Image j was seeded with j, so rounds have to start at 1 for the first edit to change it.
    for (int j = 0; j < kImageCount; ++j) writeImage(imageName(j), round + j);
}

void QACoherence::deleteFiles() {
    for (int i = kDeletedFrom; i < kFileCount; ++i) shell(removeCommand(root_ / fileName(i)));
    for (int j = kDeletedImagesFrom; j < kImageCount; ++j) shell(removeCommand(root_ / imageName(j)));
}

void QACoherence::renameFiles() {
    // Only the name changes. doc-45.md becomes moved-45.md and still holds alpha45, the word
    // checkRenamed() looks for.
    for (int i = kRenamedFrom; i <= kRenamedTo; ++i)
        shell(moveCommand(root_ / fileName(i), root_ / ("moved-" + std::to_string(i) + ".md")));
}

bool QACoherence::returnedUnder(const std::string& query, const std::string& name, bool needMatchedQuery) {
    for (const auto& hit : services_.engine.search(query, kSearchLimit)) {
        if (fs::path(hit.path).filename() != name) continue;
        // Search can return a file for reasons other than the word itself. With needMatchedQuery
        // the query must also be among the hit's matched terms, and the loop goes on after a hit
        // without it, since another chunk of the same file may have it.
        if (!needMatchedQuery) return true;
        for (const auto& term : hit.matchedTerms) {
            if (term == query) return true;
        }
    }
    return false;
}

void QACoherence::checkEdited() {
    int notFound = 0, stillOld = 0;
    for (int i = 0; i < kEditedFiles; ++i) {
        const std::string name = fileName(i);
        // Only the word of the last round is asked for, as the earlier ones have been overwritten.
        // Here any hit on the file is enough.
        if (!returnedUnder("beta" + std::to_string(i) + "round" + std::to_string(kEditCycles), name, false)) ++notFound;
        // The old word needs a matched term: the edited file still shares its sentence with all
        // the others and may well be returned for alpha0 without containing it.
        if (returnedUnder("alpha" + std::to_string(i), name, true)) ++stillOld;
    }
    if (notFound > 0)
        finding_("after editing, " + std::to_string(notFound) +
                 " of 30 files could not be found by the word they now contain — the edit was indexed but is not "
                 "searchable");
    if (stillOld > 0)
        finding_("after editing, " + std::to_string(stillOld) +
                 " of 30 files still match a word that was removed from them — search is answering from text that "
                 "is gone");
    // beta0round3 is written out here and is the word of the third round, so it has to follow
    // kEditCycles.
    checkHitsResolve("after editing", {"escrow", "deposit", "reference word", "beta0round3"});
}

void QACoherence::checkDeleted() {
    std::vector<std::string> stillReturned;
    for (int n = kDeletedFrom; n < kFileCount; ++n) {
        const std::string name = fileName(n);
        if (returnedUnder("alpha" + std::to_string(n), name, false)) stillReturned.push_back(name);
    }
    int present = 0;
    for (const auto& name : stillReturned) {
        for (const auto& record : services_.store.scopesFacet().records(LibraryScope::all(), std::nullopt, false)) {
            if (record.name != name) continue;
            // Being returned is not yet a finding. A deleted file may still be listed as long as
            // its record is marked missing, so only those shown as present count.
            if (!record.missing) ++present;
            break;
        }
    }
    if (present > 0)
        finding_(std::to_string(present) +
                 " file(s) deleted from disk are still returned by search and still presented as present");
    checkParity("after deleting 10 files");
    checkVisualParity("after deleting 10 files");
    checkHitsResolve("after deleting", {"escrow", "deposit", "alpha55"});
}

void QACoherence::checkRenamed() {
    checkParity("after renaming 10 files");
    checkHitsResolve("after renaming", {"escrow", "deposit", "alpha45"});
    int oldName = 0;
    for (int i = kRenamedFrom; i <= kRenamedTo; ++i) {
        // The old word is still a good query because the text moved with the file; what must not
        // come back is a hit whose path ends in the old name.
        if (returnedUnder("alpha" + std::to_string(i), fileName(i), false)) ++oldName;
    }
    if (oldName > 0)
        finding_("after renaming, " + std::to_string(oldName) + " file(s) are still returned under their OLD name");
}

void QACoherence::checkHitsResolve(std::string_view label, const std::vector<std::string>& queries) {
    int notInLibrary = 0, wrongPath = 0, deadChunk = 0;
    for (const auto& query : queries) {
        for (const auto& hit : services_.engine.search(query, kSearchLimit)) {
            const auto record = services_.store.scopesFacet().record(hit.fileId);
            if (!record) {
                ++notInLibrary;
                // Without a record there is no path to compare, so the other two tests are
                // skipped. A hit with a wrong path is still tested for its chunk and can count
                // under both.
                continue;
            }
            if (record->path != hit.path) ++wrongPath;
            if (!services_.store.chunksFacet().chunkTexts({hit.id}).contains(hit.id)) ++deadChunk;
        }
    }
    // The counts add up over all the queries, so each kind of fault gives at most one finding a
    // call, and a hit returned for two queries counts twice.
    const std::string prefix = std::string(label) + ": ";
    if (notInLibrary > 0)
        finding_(prefix + std::to_string(notInLibrary) + " search hit(s) pointed at a file that is not in the library");
    if (wrongPath > 0)
        finding_(prefix + std::to_string(wrongPath) + " search hit(s) carried a path the file no longer has");
    if (deadChunk > 0)
        finding_(prefix + std::to_string(deadChunk) + " search hit(s) pointed at a chunk that has been deleted");
}

std::string QACoherence::countsLine() const {
    // The counts stand in pairs, index against store, and the two numbers of a pair should be
    // equal once indexing has settled.
    return "index entries: " + std::to_string(liveVectors()) +
           ", chunk rows: " + std::to_string(services_.store.chunksFacet().chunkRowCount()) +
           "; visual entries: " + std::to_string(liveImages()) +
           ", feature prints: " + std::to_string(services_.store.chunksFacet().imageFeatureRowCount());
}

const std::vector<std::string>& QACoherence::confirmations() {
    // The 90 edits are thirty files in each of three rounds, written out as text, so the sentence
    // has to be changed along with the constants.
    static const std::vector<std::string> lines = {
        "the in-memory index held exactly one entry per chunk through 90 edits, 10 deletions",
        "and 10 renames, and every hit resolved to a file, a path and a chunk that exist"};
    return lines;
}

}  // namespace orvane
