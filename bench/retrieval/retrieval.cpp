// retrieval --index-dir DIR --queries FILE [--reembed] [--meanings|--stored-meanings] [--misses N] [--threads N]
//           [--ranks FILE] [--ask]
// Known-item retrieval over an index built by index_folder. Every line of FILE
// is "query<TAB>expected file name"; each query runs through SearchEngine::search
// with limit 10 and is scored by the rank of the first result whose file name
// is the expected one. Prints MRR@10, recall@1 and recall@10, then, with
// --misses, the first N queries whose file was not in the ten, each with the
// rank and score its file has among the first 200 results ("-" when it is not
// among them) and the tenth result's score. --reembed
// embeds every stored chunk text again with the built-in embedder, in memory
// only, each file's chunks given their file context as at indexing, so that a
// change of its features is measured without indexing again.
// The time a query takes is the median of the queries' own times.
// --threads runs the queries on that many engines at once, each with its own
// connection to the store; the figures do not depend on it.
// --meanings embeds again with the word vectors ORVANE_WORD_VECTORS names
// (the build makes them as BUILD/src/word-vectors.bin). The word road reads
// its chunks' vectors from the store, so it scores them by meaning only when
// the index was made with the same word vectors: --stored-meanings searches
// such an index (index_folder run with ORVANE_WORD_VECTORS set) as it is.
// --ranks writes one line a query to FILE: its file's rank in the ten (0: not
// there), the first result's file name and the query, for comparing two runs.
// --ask ranks by the sources Ask answers from instead: each query's passages
// as Ask retrieves them for a question (its budget with the system model),
// their files in order.
//
// make_man_queries.py makes such a set from the corpus of make_man_corpus.sh,
// make_paraphrase_set.py one of personal notes asked for in other words,
// among further notes and manual pages of that corpus, and
// make_python_queries.py one of the Python manual's module pages, asked for by
// the descriptions in their headings (the Debian package python3.11-doc).

#include "answer/ask_orvane.h"
#include "base/key_value_store.h"
#include "base/log.h"
#include "search/embedder_upgrade.h"
#include "search/nl_embedder.h"
#include "search/search_engine.h"
#include "search/vector_index.h"
#include "search/word_vectors.h"
#include "store/index_store.h"
#include "store/index_store_chunks.h"
#include "store/index_store_words.h"
#include "store/vector_blob.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

using namespace orvane;

namespace {

int usage(const char* program) {
    std::fprintf(stderr, "usage: %s --index-dir DIR --queries FILE [--reembed] [--meanings|--stored-meanings] [--misses N] [--threads N] [--ranks FILE] [--ask]\n", program);
    return 2;
}

constexpr std::size_t kDepth = 10;
// How far down a missed query's file is looked for.
constexpr std::size_t kMissDepth = 200;

}  // namespace

int main(int argc, char** argv) {
    std::string indexDir, queriesPath, ranksPath;
    long misses = 0;
    long threads = 1;
    bool reembed = false;
    bool meanings = false;
    bool ask = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--index-dir" && i + 1 < argc) {
            indexDir = argv[++i];
        } else if (arg == "--queries" && i + 1 < argc) {
            queriesPath = argv[++i];
        } else if (arg == "--reembed") {
            reembed = true;
        } else if (arg == "--meanings") {
            reembed = meanings = true;
        } else if (arg == "--stored-meanings") {
            meanings = true;
        } else if (arg == "--ask") {
            ask = true;
        } else if (arg == "--misses" && i + 1 < argc) {
            misses = std::strtol(argv[++i], nullptr, 10);
        } else if (arg == "--ranks" && i + 1 < argc) {
            ranksPath = argv[++i];
        } else if (arg == "--threads" && i + 1 < argc) {
            threads = std::clamp(std::strtol(argv[++i], nullptr, 10), 1L, 64L);
        } else {
            return usage(argv[0]);
        }
    }
    if (indexDir.empty() || queriesPath.empty()) return usage(argv[0]);
    setLogToStderr(false);
    try {
        MemoryKeyValueStore settings;
        IndexStore store(std::filesystem::path(indexDir) / "index.db", settings);
        // An index made before the word index gets it first, as the application's launch does.
        if (const StoreStatus built = store.wordIndexFacet().buildWordIndex(nullptr); !built) {
            std::fprintf(stderr, "retrieval: the word index could not be built: %s\n", built.sentence().c_str());
            return 1;
        }
        VectorIndex index;
        const auto meaningsStarted = std::chrono::steady_clock::now();
        auto embedder = meanings ? std::make_shared<NLEmbedder>(WordVectors::english()) : std::make_shared<NLEmbedder>();
        if (meanings) {
            std::fprintf(stderr, "word meanings: %s, %zu stems, %.1f s\n",
                         embedder->knowsMeanings() ? embedder->featureVersion().c_str() : "none",
                         WordVectors::english() ? WordVectors::english()->stemCount() : 0,
                         std::chrono::duration<double>(std::chrono::steady_clock::now() - meaningsStarted).count());
        }
        std::vector<VectorIndex::Row> rows;
        if (reembed) {
            std::vector<ChunkTextRow> chunks;
            store.chunksFacet().loadAllChunkTexts([&](const ChunkTextRow& row) { chunks.push_back(row); });
            std::vector<std::string> texts;
            std::vector<EmbedderUpgrade::ChunkKey> keys;
            for (auto& chunk : chunks) {
                texts.push_back(std::move(chunk.text));
                keys.push_back({chunk.fileId, chunk.chunkId});
            }
            auto vectors = embedder->embedDocuments(texts);
            EmbedderUpgrade::addFileContexts(*embedder, keys, vectors);
            for (std::size_t i = 0; i < chunks.size(); ++i) {
                if (vectors[i]) rows.push_back({chunks[i].chunkId, chunks[i].fileId, chunks[i].path, std::move(*vectors[i])});
            }
        } else {
            store.chunksFacet().loadAllChunks([&](const ChunkVectorRow& row) {
                rows.push_back({row.chunkId, row.fileId, std::string(row.path), floatsFromBlob(row.vector)});
            });
        }
        index.replaceAll(rows);
        rows.clear();
        ActiveEmbedder active(embedder);

        std::ifstream lines(queriesPath);
        if (!lines) {
            std::fprintf(stderr, "retrieval: cannot read %s\n", queriesPath.c_str());
            return 1;
        }
        std::vector<std::string> queryLines;
        for (std::string line; std::getline(lines, line);) {
            const auto tab = line.rfind('\t');
            if (tab != std::string::npos && tab != 0 && tab + 1 != line.size()) queryLines.push_back(std::move(line));
        }
        // The rank of each query's expected file in its ten results; 0 when absent.
        std::vector<std::size_t> ranks(queryLines.size(), 0);
        std::vector<double> took(queryLines.size(), 0.0);
        std::vector<std::string> firstFiles(queryLines.size());
        const auto started = std::chrono::steady_clock::now();
        const auto work = [&](std::size_t worker, IndexStore& connection) {
            SearchEngine engine(connection, index, active, settings);
            for (std::size_t q = worker; q < queryLines.size(); q += static_cast<std::size_t>(threads)) {
                const auto tab = queryLines[q].rfind('\t');
                const std::string expected = queryLines[q].substr(tab + 1);
                const std::string query = queryLines[q].substr(0, tab);
                const auto asked = std::chrono::steady_clock::now();
                std::vector<std::string> files;
                if (ask) {
                    const auto budget = AskOrvane::budget(AskOrvane::isAboutTheFiles(query), AskOrvane::isLibraryWide(query), false);
                    for (const auto& source : AskOrvane::sources(connection, AskOrvane::retrieve(engine, query, budget, std::nullopt))) {
                        files.push_back(source.name);
                    }
                } else {
                    for (const auto& result : engine.search(query, kDepth)) {
                        files.push_back(std::filesystem::path(result.path).filename().string());
                    }
                }
                took[q] = std::chrono::duration<double>(std::chrono::steady_clock::now() - asked).count();
                if (!files.empty()) firstFiles[q] = files.front();
                for (std::size_t r = 0; r < files.size() && r < kDepth && ranks[q] == 0; ++r) {
                    if (files[r] == expected) ranks[q] = r + 1;
                }
            }
        };
        {
            std::vector<std::unique_ptr<IndexStore>> connections;
            for (long t = 1; t < threads; ++t) {
                connections.push_back(std::make_unique<IndexStore>(std::filesystem::path(indexDir) / "index.db", settings));
            }
            std::vector<std::thread> workers;
            for (long t = 1; t < threads; ++t) workers.emplace_back(work, static_cast<std::size_t>(t), std::ref(*connections[t - 1]));
            work(0, store);
            for (auto& w : workers) w.join();
        }
        const std::size_t queries = queryLines.size();
        std::size_t first = 0, inTen = 0;
        double reciprocal = 0;
        std::vector<std::string> missed;
        for (std::size_t q = 0; q < queries; ++q) {
            if (ranks[q] == 1) ++first;
            if (ranks[q] > 0) {
                ++inTen;
                reciprocal += 1.0 / static_cast<double>(ranks[q]);
            } else if (static_cast<long>(missed.size()) < misses) {
                const auto tab = queryLines[q].rfind('\t');
                const std::string expected = queryLines[q].substr(tab + 1);
                SearchEngine engine(store, index, active, settings);
                const auto results = engine.search(queryLines[q].substr(0, tab), kMissDepth);
                std::string where = "\t-";
                for (std::size_t r = 0; r < results.size(); ++r) {
                    if (std::filesystem::path(results[r].path).filename() != expected) continue;
                    where = "\t" + std::to_string(r + 1) + "\t" + std::to_string(results[r].score);
                    break;
                }
                if (results.size() >= kDepth) where += "\ttenth " + std::to_string(results[kDepth - 1].score);
                missed.push_back(queryLines[q] + where);
            }
        }
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        if (queries == 0) {
            std::fprintf(stderr, "retrieval: no query in %s\n", queriesPath.c_str());
            return 1;
        }
        const auto share = [&](double n) { return n / static_cast<double>(queries); };
        std::sort(took.begin(), took.end());
        std::printf("%zu queries over %zu chunks, %.1f s, a query %.2f ms (median)\n", queries, index.rowCount(), seconds,
                    1000.0 * took[queries / 2]);
        std::printf("MRR@10 %.3f  recall@1 %.3f  recall@10 %.3f\n", share(reciprocal),
                    share(static_cast<double>(first)), share(static_cast<double>(inTen)));
        for (const auto& m : missed) std::printf("missed\t%s\n", m.c_str());
        if (!ranksPath.empty()) {
            std::ofstream out(ranksPath);
            for (std::size_t q = 0; q < queries; ++q) {
                out << ranks[q] << '\t' << firstFiles[q] << '\t' << queryLines[q] << '\n';
            }
            if (!out) {
                std::fprintf(stderr, "retrieval: cannot write %s\n", ranksPath.c_str());
                return 1;
            }
        }
    } catch (const std::exception& error) {
        std::fprintf(stderr, "retrieval: %s\n", error.what());
        return 1;
    }
    return 0;
}
