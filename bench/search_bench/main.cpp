// Search throughput, in two parts.
//
// Whole searches over stores of 100,000 and 1,000,000 chunks: 100,000 chunk
// texts of generated sentences (a made-up vocabulary) are embedded with the
// built-in embedder and written straight into a scratch index database, ten
// chunks a file (the million repeats each text ten times); the store is loaded
// into the vector index as the application does, then plain, phrase,
// required-word and excluded-word queries run through SearchEngine::search and
// passage retrieval through retrieve. Prints median and 95th-percentile
// milliseconds per query, the vector index's resident memory, how often its
// compressed first stage gives the exact scan's top 400 (over 400 queries at
// 100,000 chunks and 120 at a million), and peak memory; and how much of the
// store's file is in the page cache before and after the searches.
//
// Vector top-400 over 10,000 / 100,000 / 1,000,000 random 512-float rows. The
// scan reads the whole matrix once per query, so it is bounded by memory
// bandwidth; the program measures that bandwidth in the same run with a plain
// streaming read of an equally large buffer on every core, and ends with
// "bandwidth ratio: R" (scan GB/s over streaming GB/s at 1,000,000 rows).
//
//   search_bench [--quick|--recall|--searches|--no-million|--million]
//                              --quick searches 20,000 chunks only and stops
//                              the vector part at 100,000 rows (and prints no ratio);
//                              --recall runs only the rare-word search below;
//                              --searches only the whole searches at 100,000 chunks;
//                              --no-million leaves out the million-chunk store
//                              --million runs only its searches (and the rare word's)
//   search_bench --smoke       2,000 chunks and 10,000 rows, only to see that it runs
//
// With ORVANE_WORD_VECTORS naming a data file of word meanings (the build's
// BUILD/src/word-vectors.bin), the whole searches embed with its meanings as
// the application does; without it, by words alone.
//
// First (but for --smoke), a one-word search over one long manual and short notes:
// how many of the files that hold the word are listed.

#include "base/key_value_store.h"
#include "base/log.h"
#include "search/embedder.h"
#include "search/nl_embedder.h"
#include "search/search_engine.h"
#include "search/vector_index.h"
#include "search/word_vectors.h"
#include "store/index_store.h"
#include "store/index_store_chunks.h"
#include "store/index_store_files.h"
#include "store/vector_blob.h"
#include "store/word_index.h"

#include <sqlite3.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <set>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace orvane;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::size_t kDimension = 512;
constexpr std::size_t kTopK = 400;

struct Random {
    std::uint64_t state;
    float next() {  // uniform in [-1, 1)
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return static_cast<float>(state >> 40) / static_cast<float>(1ull << 23) - 1.0f;
    }
};

std::vector<float> randomUnit(Random& rng) {
    std::vector<float> v(kDimension);
    float norm = 0;
    for (float& x : v) {
        x = rng.next();
        norm += x * x;
    }
    const float scale = 1.0f / std::sqrt(norm);
    for (float& x : v) x *= scale;
    return v;
}

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Seconds to sum `buffer` on every hardware thread at once: a plain streaming read.
double streamingRead(const std::vector<float>& buffer) {
    static volatile float sink = 0;
    const std::size_t threads = std::max(1u, std::thread::hardware_concurrency());
    std::vector<float> partial(threads, 0.0f);
    const auto start = Clock::now();
    std::vector<std::thread> workers;
    for (std::size_t t = 0; t < threads; ++t) {
        workers.emplace_back([&, t] {
            const std::size_t begin = buffer.size() * t / threads;
            const std::size_t end = buffer.size() * (t + 1) / threads;
            float lanes[16] = {};
            std::size_t i = begin;
            for (; i + 16 <= end; i += 16) {
                for (int l = 0; l < 16; ++l) lanes[l] += buffer[i + l];
            }
            float sum = 0;
            for (; i < end; ++i) sum += buffer[i];
            for (float l : lanes) sum += l;
            partial[t] = sum;
        });
    }
    for (auto& w : workers) w.join();
    const double elapsed = seconds(Clock::now() - start);
    for (float p : partial) sink = sink + p;
    return elapsed;
}

double percentile(std::vector<double> values, double p) {
    std::sort(values.begin(), values.end());
    const std::size_t at = std::min(values.size() - 1, static_cast<std::size_t>(p * static_cast<double>(values.size())));
    return values[at];
}

// Made-up words of two to four syllables, so that texts share words and stems
// in a controlled way; index 0 is the most common.
std::vector<std::string> vocabulary(std::size_t count, Random& rng) {
    static const char* syllables[] = {"ka", "lo", "mi", "ter", "san", "vo", "rel", "du", "pen", "ar",
                                      "ist", "or", "ne", "ble", "cu", "ma", "tion", "ri", "sto", "gal"};
    std::vector<std::string> words;
    while (words.size() < count) {
        std::string w;
        const int n = 2 + static_cast<int>((rng.next() + 1.0f) * 1.5f);
        for (int i = 0; i < n; ++i) w += syllables[static_cast<std::size_t>((rng.next() + 1.0f) * 10.0f) % 20];
        words.push_back(w);
    }
    return words;
}

// A word index skewed towards the common words, as in real text.
std::size_t skewedWord(Random& rng, std::size_t vocabularySize) {
    const float u = (rng.next() + 1.0f) * 0.5f;
    return std::min(vocabularySize - 1, static_cast<std::size_t>(u * u * u * static_cast<float>(vocabularySize)));
}

std::string sentence(Random& rng, const std::vector<std::string>& words, int length) {
    std::string s;
    for (int i = 0; i < length; ++i) {
        if (i) s += ' ';
        s += words[skewedWord(rng, words.size())];
    }
    return s + ". ";
}

double residentMB() {
    std::FILE* f = std::fopen("/proc/self/statm", "r");
    if (!f) return 0;
    long pages = 0, resident = 0;
    const int read = std::fscanf(f, "%ld %ld", &pages, &resident);
    std::fclose(f);
    return read == 2 ? static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / 1048576.0 : 0;
}

double peakResidentMB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

void check(int rc, sqlite3* db, const char* what) {
    if (rc == SQLITE_OK || rc == SQLITE_DONE || rc == SQLITE_ROW) return;
    std::fprintf(stderr, "search_bench: %s: %s\n", what, sqlite3_errmsg(db));
    std::exit(1);
}

// Chunk texts of eight generated sentences, their built-in vectors and their
// words as the word index keeps them.
struct Pool {
    std::vector<std::string> texts;
    std::vector<std::vector<std::uint8_t>> blobs;
    std::vector<std::string> words;
};

// The whole searches' embedder: with the meanings ORVANE_WORD_VECTORS names, or by words alone.
std::shared_ptr<NLEmbedder> wholeSearchEmbedder() {
    static const std::shared_ptr<const WordVectors> meanings = WordVectors::english();
    return meanings ? std::make_shared<NLEmbedder>(meanings) : std::make_shared<NLEmbedder>();
}

Pool embeddedPool(std::size_t count, Random& rng, const std::vector<std::string>& words) {
    constexpr int kSentencesPerChunk = 8;
    Pool pool;
    for (std::size_t c = 0; c < count; ++c) {
        std::string text;
        for (int s = 0; s < kSentencesPerChunk; ++s) text += sentence(rng, words, 12);
        pool.texts.push_back(std::move(text));
    }
    const auto vectors = wholeSearchEmbedder()->embedDocuments(pool.texts);
    for (const auto& v : vectors) pool.blobs.push_back(vectorBlob(v.value_or(std::vector<float>{})));
    for (const auto& text : pool.texts) pool.words.push_back(wordIndexText(text));
    return pool;
}

// A store of `chunks` chunks, ten a file, written straight into the database in
// one transaction: chunk i has the text and vector of pool entry i mod pool size.
void writeStore(const std::filesystem::path& db, std::size_t chunks, const Pool& pool) {
    constexpr std::size_t kChunksPerFile = 10;
    sqlite3* raw = nullptr;
    check(sqlite3_open(db.c_str(), &raw), raw, "open");
    check(sqlite3_exec(raw, "PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF; BEGIN", nullptr, nullptr, nullptr), raw,
          "begin");
    sqlite3_stmt* file = nullptr;
    sqlite3_stmt* chunk = nullptr;
    check(sqlite3_prepare_v2(raw,
                             "INSERT INTO files(folder_id, path, name, mtime, size, kind, content, indexed_at) "
                             "VALUES(0, ?1, ?2, 1000, 100, 'Text', ?3, 1000)",
                             -1, &file, nullptr),
          raw, "prepare files");
    check(sqlite3_prepare_v2(raw, "INSERT INTO chunks(file_id, ord, text, vector) VALUES(?1, ?2, ?3, ?4)", -1, &chunk,
                             nullptr),
          raw, "prepare chunks");
    // Each chunk's words go into the word index as the store writes them.
    sqlite3_stmt* words = nullptr;
    check(sqlite3_prepare_v2(raw, "INSERT INTO chunks_fts(rowid, text) VALUES(?1, ?2)", -1, &words, nullptr), raw,
          "prepare words");
    // A file whose chunks are not known to hold every word of its text is listed so, as the store lists it.
    sqlite3_stmt* partial = nullptr;
    check(sqlite3_prepare_v2(raw, "INSERT OR IGNORE INTO word_index_partial(file_id) VALUES(?1)", -1, &partial, nullptr),
          raw, "prepare coverage");
    for (std::size_t f = 0; f * kChunksPerFile < chunks; ++f) {
        const std::size_t first = f * kChunksPerFile;
        const std::size_t end = std::min(chunks, first + kChunksPerFile);
        std::string content;
        for (std::size_t c = first; c < end; ++c) content += pool.texts[c % pool.texts.size()];
        const std::string name = "file" + std::to_string(f) + ".txt";
        const std::string path = "/bench/" + name;
        sqlite3_bind_text(file, 1, path.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(file, 2, name.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(file, 3, content.c_str(), static_cast<int>(content.size()), SQLITE_TRANSIENT);
        check(sqlite3_step(file), raw, "insert file");
        sqlite3_reset(file);
        const sqlite3_int64 fileId = sqlite3_last_insert_rowid(raw);
        for (std::size_t c = first; c < end; ++c) {
            const std::string& text = pool.texts[c % pool.texts.size()];
            const auto& blob = pool.blobs[c % pool.blobs.size()];
            sqlite3_bind_int64(chunk, 1, fileId);
            sqlite3_bind_int64(chunk, 2, static_cast<sqlite3_int64>(c - first));
            sqlite3_bind_text(chunk, 3, text.c_str(), static_cast<int>(text.size()), SQLITE_STATIC);
            sqlite3_bind_blob(chunk, 4, blob.data(), static_cast<int>(blob.size()), SQLITE_STATIC);
            check(sqlite3_step(chunk), raw, "insert chunk");
            sqlite3_reset(chunk);
            const std::string& chunkWords = pool.words[c % pool.words.size()];
            sqlite3_bind_int64(words, 1, sqlite3_last_insert_rowid(raw));
            sqlite3_bind_text(words, 2, chunkWords.c_str(), static_cast<int>(chunkWords.size()), SQLITE_STATIC);
            check(sqlite3_step(words), raw, "insert words");
            sqlite3_reset(words);
        }
        std::vector<std::string> fileWords;
        for (std::size_t c = first; c < end; ++c) fileWords.push_back(pool.words[c % pool.words.size()]);
        if (!chunksHoldEveryWord(content, fileWords)) {
            sqlite3_bind_int64(partial, 1, fileId);
            check(sqlite3_step(partial), raw, "list coverage");
            sqlite3_reset(partial);
        }
    }
    sqlite3_finalize(partial);
    sqlite3_finalize(file);
    sqlite3_finalize(chunk);
    sqlite3_finalize(words);
    check(sqlite3_exec(raw, "INSERT OR REPLACE INTO meta(key, value) VALUES('activeEmbedder', 'nl'); COMMIT", nullptr,
                       nullptr, nullptr),
          raw, "commit");
    sqlite3_close(raw);
}

// A private folder of its own for one store.
std::filesystem::path scratchFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "orvane-search-bench-XXXXXX").string();
    if (!mkdtemp(pattern.data())) {
        std::perror("mkdtemp");
        std::exit(1);
    }
    return pattern;
}

// The share of a file's pages in the page cache (mincore), and its size in MB.
std::pair<double, double> pageCacheShare(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {0, 0};
    const off_t size = ::lseek(fd, 0, SEEK_END);
    double share = 0;
    if (size > 0) {
        void* map = ::mmap(nullptr, static_cast<std::size_t>(size), PROT_READ, MAP_SHARED, fd, 0);
        if (map != MAP_FAILED) {
            const long page = sysconf(_SC_PAGESIZE);
            const std::size_t pages = (static_cast<std::size_t>(size) + static_cast<std::size_t>(page) - 1) / static_cast<std::size_t>(page);
            std::vector<unsigned char> in(pages);
            if (::mincore(map, static_cast<std::size_t>(size), in.data()) == 0) {
                std::size_t resident = 0;
                for (unsigned char c : in) resident += c & 1;
                share = static_cast<double>(resident) / static_cast<double>(pages);
            }
            ::munmap(map, static_cast<std::size_t>(size));
        }
    }
    ::close(fd);
    return {share, static_cast<double>(size) / 1048576.0};
}

// Whole searches over a store of `chunks` chunks: every query kind through
// SearchEngine::search, retrieval through retrieve, and how often the vector
// index's compressed first stage returns the exact scan's top 400.
void wholeSearches(std::size_t chunks, const Pool& pool, const std::vector<std::string>& words, Random& rng,
                   int runs) {
    setLogToStderr(false);
    const std::filesystem::path folder = scratchFolder();
    MemoryKeyValueStore settings;
    { IndexStore schema(folder / "index.db", settings); }
    const auto buildStart = Clock::now();
    writeStore(folder / "index.db", chunks, pool);
    const double buildSeconds = seconds(Clock::now() - buildStart);
    {
        IndexStore store(folder / "index.db", settings);
        auto embedder = wholeSearchEmbedder();
        ActiveEmbedder active(embedder);
        VectorIndex index;
        const double before = residentMB();
        const auto loadStart = Clock::now();
        store.chunksFacet().loadAllChunks([&](const ChunkVectorRow& row) {
            index.append(row.chunkId, row.fileId, std::string(row.path), floatsFromBlob(row.vector));
        });
        const double loadSeconds = seconds(Clock::now() - loadStart);
        const double floatMB = static_cast<double>(index.rowCount() * index.dimension() * sizeof(float)) / 1048576.0;
        std::printf("whole searches: %zu chunks in %zu files, stored in %.1f s, loaded in %.1f s; vector index "
                    "resident %.0f MB for %.0f MB of floats (%.2f x, row paths included; %.2f x by its own count)\n",
                    index.rowCount(), (chunks + 9) / 10, buildSeconds, loadSeconds, residentMB() - before, floatMB,
                    (residentMB() - before) / floatMB, static_cast<double>(index.memoryBytes()) / 1048576.0 / floatMB);

        SearchEngine engine(store, index, active, settings);
        const auto cachedBefore = pageCacheShare(folder / "index.db");
        std::printf("  store in the page cache before the searches: %.1f %% of %.0f MB\n", cachedBefore.first * 100,
                    cachedBefore.second);
        engine.warmUp();
        const auto word = [&] { return words[skewedWord(rng, words.size())]; };
        struct Kind {
            const char* name;
            std::function<std::string()> query;
        };
        const Kind kinds[] = {
            {"plain", [&] { return word() + " " + word() + " " + word(); }},
            {"phrase", [&] { return "\"" + word() + " " + word() + "\" " + word(); }},
            {"required", [&] { return word() + " " + word() + " +" + word(); }},
            {"excluded", [&] { return word() + " " + word() + " -" + word(); }},
        };
        for (const Kind& kind : kinds) {
            std::vector<double> times;
            std::size_t found = 0;
            // The literal phrase lookup reads every file's text: fewer of those at scale.
            const int kindRuns = kind.name == std::string("phrase") && chunks >= 1000000 ? runs / 3 : runs;
            for (int r = 0; r < kindRuns; ++r) {
                const std::string query = kind.query();
                const auto start = Clock::now();
                found += engine.search(query, 100).size();
                times.push_back(seconds(Clock::now() - start));
            }
            std::printf("  search, %-8s median %7.2f ms, p95 %7.2f ms, %5.1f results per query (%d queries)\n",
                        kind.name, median(times) * 1e3, percentile(times, 0.95) * 1e3,
                        static_cast<double>(found) / static_cast<double>(kindRuns), kindRuns);
        }
        const auto cachedAfter = pageCacheShare(folder / "index.db");
        std::printf("  store in the page cache after the searches: %.1f %%\n", cachedAfter.first * 100);
        std::vector<double> times;
        for (int r = 0; r < runs; ++r) {
            const std::vector<std::string> queries = {kinds[0].query(), kinds[0].query()};
            const auto start = Clock::now();
            engine.retrieve(queries, 12, 6000, std::nullopt, 3);
            times.push_back(seconds(Clock::now() - start));
        }
        std::printf("  retrieve, 2 queries  median %7.2f ms, p95 %7.2f ms\n", median(times) * 1e3,
                    percentile(times, 0.95) * 1e3);

        if (index.rowCount() >= VectorIndex::kCompressedScanMinRows) {
            // Enough queries that one miss shows (each costs an exact scan, so fewer at a million).
            const int agreementRuns = chunks >= 1000000 ? 120 : 400;
            int same = 0;
            std::size_t hits = 0;
            for (int r = 0; r < agreementRuns; ++r) {
                const auto query = *embedder->embedQuery(kinds[0].query());
                index.setCompressedScanMinRows(VectorIndex::kCompressedScanMinRows);
                const auto compressed = index.topK(query, kTopK);
                index.setCompressedScanMinRows(std::numeric_limits<std::size_t>::max());
                const auto exact = index.topK(query, kTopK);
                hits += exact.size();
                bool equal = compressed.size() == exact.size();
                for (std::size_t i = 0; equal && i < exact.size(); ++i) equal = compressed[i].chunkId == exact[i].chunkId;
                same += equal ? 1 : 0;
            }
            index.setCompressedScanMinRows(VectorIndex::kCompressedScanMinRows);
            std::printf("  compressed first stage: same top-%zu as the exact scan in %d of %d queries (%.1f %%), "
                        "%zu hits per query\n",
                        kTopK, same, agreementRuns, 100.0 * same / agreementRuns,
                        hits / static_cast<std::size_t>(agreementRuns));
        }
        std::printf("  peak resident memory %.0f MB\n", peakResidentMB());
    }
    std::filesystem::remove_all(folder);
}

// A one-word search on a corpus where one long manual names a rare word in
// every one of its 3,000 sections and 30 short notes name it once, beside 30
// notes that do not: how many of the 31 files that hold it are listed, and how
// many listed files do not hold it. Stored through the store, as the indexer does.
void rareWordRecall() {
    setLogToStderr(false);
    const std::filesystem::path folder = scratchFolder();
    MemoryKeyValueStore settings;
    {
        IndexStore store(folder / "index.db", settings);
        auto embedder = std::make_shared<NLEmbedder>();
        ActiveEmbedder active(embedder);
        VectorIndex index;
        std::set<std::int64_t> holding;
        const auto store1 = [&](const std::string& path, const std::vector<std::string>& texts) {
            const auto vectors = embedder->embedDocuments(texts);
            std::vector<ChunkInput> chunks;
            std::string content;
            for (std::size_t i = 0; i < texts.size(); ++i) {
                chunks.push_back({texts[i], vectors[i].value_or(std::vector<float>{}), std::nullopt});
                content += texts[i] + "\n";
            }
            const auto stored = store.filesFacet().replaceFile(0, path, path.substr(path.rfind('/') + 1), 1000, 10, 500, "Text",
                                                  content, chunks);
            if (!stored) {
                std::fprintf(stderr, "search_bench: could not store %s\n", path.c_str());
                std::exit(1);
            }
            for (std::size_t i = 0; i < chunks.size(); ++i) {
                index.append(stored->chunkIds[i], stored->fileId, path, chunks[i].vector);
            }
            return stored->fileId;
        };
        // The manual's sections are about the word; each note is about other
        // things and names it once, so that by meaning alone every candidate
        // place goes to the manual.
        std::vector<std::string> sections;
        for (int i = 0; i < 3000; ++i) {
            sections.push_back("Section " + std::to_string(i) + ": quillwort. The quillwort option, quillwort " +
                               "settings and the quillwort defaults.");
        }
        holding.insert(store1("/bench/manual.txt", sections));
        const std::string errands =
            "Errands for the week: bread, milk, eggs and butter from the corner shop; collect the parcel from the "
            "post office before noon; book the car in for its service; return the library books; water the "
            "tomatoes in the greenhouse every evening; pay the electricity bill; call the plumber about the "
            "dripping tap in the kitchen; buy a birthday card for aunt Rose and wrap her present";
        for (int i = 0; i < 30; ++i) {
            holding.insert(store1("/bench/note" + std::to_string(i) + ".txt",
                                  {"Note " + std::to_string(i) + ". " + errands + ", and ask the nursery about quillwort."}));
            store1("/bench/other" + std::to_string(i) + ".txt",
                   {"Note " + std::to_string(i) + ". " + errands + ", and ask the nursery about rushes."});
        }
        SearchEngine engine(store, index, active, settings);
        const auto results = engine.search("quillwort", 100);
        std::size_t listed = 0, without = 0;
        for (const auto& r : results) (holding.count(r.fileId) ? listed : without) += 1;
        std::printf("one-word search on a 3,000-section manual and 60 notes: %zu of %zu files that hold the word "
                    "listed, %zu listed without it\n",
                    listed, holding.size(), without);
    }
    std::filesystem::remove_all(folder);
}

}  // namespace

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);  // each figure as soon as it is measured
    const bool smoke = argc > 1 && std::strcmp(argv[1], "--smoke") == 0;
    const bool quick = smoke || (argc > 1 && std::strcmp(argv[1], "--quick") == 0);
    // The million-chunk store's whole searches alone (after the 100,000 texts they repeat are made).
    const bool millionOnly = argc > 1 && std::strcmp(argv[1], "--million") == 0;
    const bool searchesOnly = argc > 1 && std::strcmp(argv[1], "--searches") == 0;
    if (!smoke && !searchesOnly) rareWordRecall();
    if (argc > 1 && std::strcmp(argv[1], "--recall") == 0) return 0;
    // The million-chunk store takes some 5 GB of disk for its run.
    const bool noMillion = argc > 1 && std::strcmp(argv[1], "--no-million") == 0;
    {
        Random textRng{0xC0FFEEull};
        const auto words = vocabulary(4000, textRng);
        // Distinct texts for the 100,000-chunk store; the million repeats each ten times.
        const std::size_t chunks = smoke ? 2000 : quick ? 20000 : 100000;
        const Pool pool = embeddedPool(chunks, textRng, words);
        if (!millionOnly) wholeSearches(chunks, pool, words, textRng, smoke ? 5 : quick ? 50 : 200);
        if (!quick && !noMillion && !searchesOnly) wholeSearches(1000000, pool, words, textRng, 60);
    }
    if (millionOnly || searchesOnly) return 0;
    std::vector<std::size_t> sizes = {10000};
    if (!smoke) sizes.push_back(100000);
    if (!quick) sizes.push_back(1000000);

    Random rng{0x9E3779B97F4A7C15ull};
    std::printf("vector top-%zu, %zu floats per row, %u hardware threads (medians)\n", kTopK, kDimension,
                std::thread::hardware_concurrency());
    for (std::size_t rows : sizes) {
        VectorIndex index;
        for (std::size_t i = 0; i < rows; ++i) {
            index.append(static_cast<std::int64_t>(i), static_cast<std::int64_t>(i / 8), "/bench", randomUnit(rng));
        }
        std::vector<std::vector<float>> queries;
        for (int q = 0; q < 8; ++q) queries.push_back(randomUnit(rng));
        for (int w = 0; w < 3; ++w) index.topK(queries[static_cast<std::size_t>(w)], kTopK);

        const bool largest = rows == 1000000;
        // At the largest size the streaming read runs between the queries, so both
        // see the same machine load.
        std::vector<float> buffer(largest ? rows * kDimension : 0, 1.0f);
        const int runs = smoke ? 11 : largest ? 21 : rows >= 100000 ? 101 : 1001;
        std::vector<double> queryTimes;
        std::vector<double> streamTimes;
        std::size_t found = 0;
        for (int r = 0; r < runs; ++r) {
            const auto start = Clock::now();
            found += index.topK(queries[static_cast<std::size_t>(r) % queries.size()], kTopK).size();
            queryTimes.push_back(seconds(Clock::now() - start));
            if (largest) streamTimes.push_back(streamingRead(buffer));
        }
        const double perQuery = median(queryTimes);
        const double bytes = static_cast<double>(rows * kDimension * sizeof(float));
        const double scanGBs = bytes / perQuery / 1e9;
        std::printf("%8zu rows: %8.3f ms per query, %6.2f GB/s of matrix read, %zu hits per query\n", rows,
                    perQuery * 1e3, scanGBs, found / static_cast<std::size_t>(runs));
        if (largest) {
            const double streamGBs = bytes / median(streamTimes) / 1e9;
            std::printf("streaming read of %.2f GB on every thread: %.2f GB/s\n", bytes / 1e9, streamGBs);
            std::printf("bandwidth ratio: %.2f\n", scanGBs / streamGBs);
        }
    }
    return 0;
}
