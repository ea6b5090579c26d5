// query --index-dir DIR [--limit N] QUERY
// query --index-dir DIR [--limit N] --batch FILE
// Runs searches on an index built by index_folder and prints one line per hit:
// rank, score, path and snippet, separated by tabs. With --batch the index is
// loaded once and every line of FILE is a query, announced by "# " and the query.

#include "base/key_value_store.h"
#include "base/log.h"
#include "search/nl_embedder.h"
#include "search/search_engine.h"
#include "search/vector_index.h"
#include "store/index_store.h"
#include "store/index_store_chunks.h"
#include "store/vector_blob.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

using namespace orvane;

namespace {

int usage(const char* program) {
    std::fprintf(stderr, "usage: %s --index-dir DIR [--limit N] (QUERY | --batch FILE)\n", program);
    return 2;
}

// Tabs and line breaks inside a snippet would break the line format.
std::string oneLine(std::string text) {
    for (char& c : text) {
        if (c == '\t' || c == '\n' || c == '\r') c = ' ';
    }
    return text;
}

void runQuery(SearchEngine& engine, const std::string& query, std::size_t limit) {
    const auto results = engine.search(query, limit);
    for (std::size_t rank = 0; rank < results.size(); ++rank) {
        const auto& hit = results[rank];
        std::printf("%zu\t%.4f\t%s\t%s\n", rank + 1, static_cast<double>(hit.score), hit.path.c_str(),
                    oneLine(hit.snippet).c_str());
    }
}

}  // namespace

int main(int argc, char** argv) {
    std::string indexDir, batch, query;
    std::size_t limit = 10;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--index-dir" && i + 1 < argc) {
            indexDir = argv[++i];
        } else if (arg == "--limit" && i + 1 < argc) {
            const long n = std::strtol(argv[++i], nullptr, 10);
            if (n <= 0) return usage(argv[0]);
            limit = static_cast<std::size_t>(n);
        } else if (arg == "--batch" && i + 1 < argc) {
            batch = argv[++i];
        } else if (arg.starts_with("--") || !query.empty()) {
            return usage(argv[0]);
        } else {
            query = arg;
        }
    }
    if (indexDir.empty() || (query.empty() == batch.empty())) return usage(argv[0]);
    setLogToStderr(false);
    try {
        MemoryKeyValueStore settings;
        const auto dbPath = std::filesystem::path(indexDir) / "index.db";
        IndexStore store(dbPath, settings);
        if (store.readOnly()) std::fprintf(stderr, "query: %s can only be read; searching it without writing\n", dbPath.c_str());
        VectorIndex index;
        std::vector<VectorIndex::Row> rows;
        store.chunksFacet().loadAllChunks([&](const ChunkVectorRow& row) {
            rows.push_back({row.chunkId, row.fileId, std::string(row.path), floatsFromBlob(row.vector)});
        });
        // The log goes nowhere here: an index that could not be read must not pass for an empty one.
        if (IndexStore::failedStatements() > 0) {
            std::fprintf(stderr, "query: %s could not be read: %s\n", dbPath.c_str(), IndexStore::lastFailure().c_str());
            return 1;
        }
        index.replaceAll(rows);
        rows.clear();
        ActiveEmbedder active(std::make_shared<NLEmbedder>());
        SearchEngine engine(store, index, active, settings);
        if (!batch.empty()) {
            std::ifstream lines(batch);
            if (!lines) {
                std::fprintf(stderr, "query: cannot read %s\n", batch.c_str());
                return 1;
            }
            std::string line;
            while (std::getline(lines, line)) {
                if (line.empty()) continue;
                std::printf("# %s\n", line.c_str());
                runQuery(engine, line, limit);
            }
        } else {
            runQuery(engine, query, limit);
        }
    } catch (const std::exception& error) {
        std::fprintf(stderr, "query: %s\n", error.what());
        return 1;
    }
    return 0;
}
