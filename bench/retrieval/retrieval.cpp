// retrieval --index-dir DIR --queries FILE [--reembed] [--misses N]
// Known-item retrieval over an index built by index_folder. Every line of FILE
// is "query<TAB>expected file name"; each query runs through SearchEngine::search
// with limit 10 and is scored by the rank of the first result whose file name
// is the expected one. Prints MRR@10, recall@1 and recall@10, then, with
// --misses, the first N queries whose file was not in the ten. --reembed
// embeds every stored chunk text again with the built-in embedder, in memory
// only, so that a change of its features is measured without indexing again.
//
// make_man_queries.py makes such a set from the corpus of make_man_corpus.sh.

#include "base/key_value_store.h"
#include "base/log.h"
#include "search/nl_embedder.h"
#include "search/search_engine.h"
#include "search/vector_index.h"
#include "store/index_store.h"
#include "store/vector_blob.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

using namespace orvane;

namespace {

int usage(const char* program) {
    std::fprintf(stderr, "usage: %s --index-dir DIR --queries FILE [--reembed] [--misses N]\n", program);
    return 2;
}

constexpr std::size_t kDepth = 10;

}  // namespace

int main(int argc, char** argv) {
    std::string indexDir, queriesPath;
    long misses = 0;
    bool reembed = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--index-dir" && i + 1 < argc) {
            indexDir = argv[++i];
        } else if (arg == "--queries" && i + 1 < argc) {
            queriesPath = argv[++i];
        } else if (arg == "--reembed") {
            reembed = true;
        } else if (arg == "--misses" && i + 1 < argc) {
            misses = std::strtol(argv[++i], nullptr, 10);
        } else {
            return usage(argv[0]);
        }
    }
    if (indexDir.empty() || queriesPath.empty()) return usage(argv[0]);
    setLogToStderr(false);
    try {
        MemoryKeyValueStore settings;
        IndexStore store(std::filesystem::path(indexDir) / "index.db", settings);
        VectorIndex index;
        auto embedder = std::make_shared<NLEmbedder>();
        std::vector<VectorIndex::Row> rows;
        if (reembed) {
            std::vector<IndexStore::ChunkTextRow> chunks;
            store.loadAllChunkTexts([&](const IndexStore::ChunkTextRow& row) { chunks.push_back(row); });
            std::vector<std::string> texts;
            for (auto& chunk : chunks) texts.push_back(std::move(chunk.text));
            auto vectors = embedder->embedDocuments(texts);
            for (std::size_t i = 0; i < chunks.size(); ++i) {
                if (vectors[i]) rows.push_back({chunks[i].chunkId, chunks[i].fileId, chunks[i].path, std::move(*vectors[i])});
            }
        } else {
            store.loadAllChunks([&](const IndexStore::ChunkVectorRow& row) {
                rows.push_back({row.chunkId, row.fileId, std::string(row.path), floatsFromBlob(row.vector)});
            });
        }
        index.replaceAll(rows);
        rows.clear();
        ActiveEmbedder active(embedder);
        SearchEngine engine(store, index, active, settings);

        std::ifstream lines(queriesPath);
        if (!lines) {
            std::fprintf(stderr, "retrieval: cannot read %s\n", queriesPath.c_str());
            return 1;
        }
        std::size_t queries = 0, first = 0, inTen = 0;
        double reciprocal = 0;
        std::vector<std::string> missed;
        const auto started = std::chrono::steady_clock::now();
        std::string line;
        while (std::getline(lines, line)) {
            const auto tab = line.rfind('\t');
            if (tab == std::string::npos || tab == 0 || tab + 1 == line.size()) continue;
            const std::string query = line.substr(0, tab);
            const std::string expected = line.substr(tab + 1);
            ++queries;
            const auto results = engine.search(query, kDepth);
            std::size_t rank = 0;
            for (std::size_t r = 0; r < results.size() && rank == 0; ++r) {
                if (std::filesystem::path(results[r].path).filename() == expected) rank = r + 1;
            }
            if (rank == 1) ++first;
            if (rank > 0) {
                ++inTen;
                reciprocal += 1.0 / static_cast<double>(rank);
            } else if (static_cast<long>(missed.size()) < misses) {
                missed.push_back(line);
            }
        }
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        if (queries == 0) {
            std::fprintf(stderr, "retrieval: no query in %s\n", queriesPath.c_str());
            return 1;
        }
        const auto share = [&](double n) { return n / static_cast<double>(queries); };
        std::printf("%zu queries over %zu chunks, %.1f s\n", queries, index.rowCount(), seconds);
        std::printf("MRR@10 %.3f  recall@1 %.3f  recall@10 %.3f\n", share(reciprocal),
                    share(static_cast<double>(first)), share(static_cast<double>(inTen)));
        for (const auto& m : missed) std::printf("missed\t%s\n", m.c_str());
    } catch (const std::exception& error) {
        std::fprintf(stderr, "retrieval: %s\n", error.what());
        return 1;
    }
    return 0;
}
