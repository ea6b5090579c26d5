// The library window's state on a large library: 50,000 files of 20 chunks
// each (1,000,000 chunk vectors), 20 Cairns, one of them holding 5,000 files,
// and ten tags. Times, from the request to the published result:
//
//   all files   selecting All Files (50,000 rows)
//   cairn       selecting the Cairn of 5,000 files
//   sidebar     a sidebar refresh after a small change
//   search      a typed query, from the end of the 180 ms quiet period after the
//               last keystroke to the published results
//
// and for each the time the main thread spent on it (publishing). Prints the
// median and the 95th percentile in milliseconds.
//
//   library_bench [--quick | --smoke] [--runs N] [--data DIR]
//
// --quick: 5,000 files; --smoke: 200 files, only to see that it runs.
//
// The generated library is kept in DIR (default: a folder in the temporary
// directory named after the size) and reused by later runs.

#include "base/key_value_store.h"
#include "base/log.h"
#include "base/manual_executor.h"
#include "library/library_view_model.h"
#include "search/embedder.h"
#include "search/nl_embedder.h"
#include "search/search_engine.h"
#include "search/vector_index.h"
#include "store/index_store.h"
#include "store/index_store_cairns.h"
#include "store/index_store_chunks.h"
#include "store/index_store_favorites.h"
#include "store/index_store_files.h"
#include "store/index_store_scopes.h"
#include "store/index_store_tags.h"
#include "store/vector_blob.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

using namespace orvane;

namespace {

using Millis = std::chrono::duration<double, std::milli>;

struct Shape {
    std::size_t files;
    std::size_t chunksPerFile;
    std::size_t cairnFiles;
};

struct Random {
    std::uint64_t state = 0x9E3779B97F4A7C15ull;
    std::uint64_t next() {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return state;
    }
    std::size_t below(std::size_t n) { return static_cast<std::size_t>(next() % n); }
};

std::vector<std::string> vocabulary(Random& rng, std::size_t count) {
    static const char* syllables[] = {"ka", "lo", "mi", "ra", "te", "su", "vo", "ne", "pi", "da",
                                      "gu", "ze", "ho", "li", "ma", "or", "an", "el", "is", "un"};
    std::vector<std::string> words;
    while (words.size() < count) {
        std::string w;
        const std::size_t n = 2 + rng.below(3);
        for (std::size_t i = 0; i < n; ++i) w += syllables[rng.below(20)];
        words.push_back(w);
    }
    return words;
}

std::string shapeKey(const Shape& s) {
    return "files=" + std::to_string(s.files) + " chunks=" + std::to_string(s.files * s.chunksPerFile);
}

// Writes the library once; a folder holding one of the same shape is reused.
void generate(IndexStore& store, const Shape& shape, const std::vector<std::string>& words, Random& rng) {
    if (store.metaValue("benchShape") == shapeKey(shape)) return;
    const auto start = std::chrono::steady_clock::now();
    // Chunk texts come from a pool of sentences embedded once, so that the
    // vectors mean what the texts say without embedding a million chunks.
    constexpr std::size_t kPool = 2000;
    NLEmbedder embedder;
    std::vector<std::string> pool;
    for (std::size_t i = 0; i < kPool; ++i) {
        std::string s;
        for (int w = 0; w < 14; ++w) s += (w ? " " : "") + words[rng.below(words.size())];
        pool.push_back(s + ".");
    }
    const auto vectors = embedder.embedDocuments(pool);
    std::vector<std::int64_t> ids;
    for (std::size_t f = 0; f < shape.files; ++f) {
        std::vector<ChunkInput> chunks;
        std::string content;
        for (std::size_t c = 0; c < shape.chunksPerFile; ++c) {
            const std::size_t k = rng.below(kPool);
            chunks.push_back({pool[k], *vectors[k], std::nullopt});
            content += pool[k] + "\n";
        }
        const std::string name = words[rng.below(words.size())] + "-" + words[rng.below(words.size())] + "-" +
                                 std::to_string(f) + ".txt";
        const auto stored = store.filesFacet().replaceFile(0, "/bench/library/" + name, name, 1.7e9 - static_cast<double>(f), 4096,
                                              1.6e9, "Text", content, chunks);
        if (!stored) {
            std::fprintf(stderr, "writing file %zu failed\n", f);
            std::exit(1);
        }
        ids.push_back(stored->fileId);
        if (f % 50 == 0) store.favoritesFacet().setFileNote(stored->fileId, "note about " + words[rng.below(words.size())]).ignoreFailure();
        if (f % 5000 == 4999) std::fprintf(stderr, "  %zu files written\n", f + 1);
    }
    const auto big = *store.cairnsFacet().createCairn("Big", std::nullopt);
    store.cairnsFacet().addFiles(std::vector<std::int64_t>(ids.begin(), ids.begin() + static_cast<long>(shape.cairnFiles)), big).ignoreFailure();
    for (int c = 0; c < 19; ++c) {
        const auto id = *store.cairnsFacet().createCairn("Cairn " + std::to_string(c), c % 4 == 0 ? std::optional(big) : std::nullopt);
        std::vector<std::int64_t> members;
        for (std::size_t i = 0; i < 200; ++i) members.push_back(ids[rng.below(ids.size())]);
        store.cairnsFacet().addFiles(members, id).ignoreFailure();
    }
    for (int t = 0; t < 10; ++t) {
        std::vector<std::int64_t> tagged;
        for (std::size_t i = 0; i < shape.files / 25; ++i) tagged.push_back(ids[rng.below(ids.size())]);
        store.tagsFacet().addTag("tag" + std::to_string(t), tagged).ignoreFailure();
    }
    store.setMetaValue("benchShape", shapeKey(shape)).ignoreFailure();
    std::fprintf(stderr, "generated in %.0f s\n",
                 std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
}

struct Figures {
    std::vector<double> wall;
    std::vector<double> main;
};

double percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const std::size_t i = std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size() - 1) + 0.5));
    return v[i];
}

void print(const char* name, const Figures& f) {
    std::printf("%-10s median %7.1f ms  p95 %7.1f ms   main thread median %5.2f ms  p95 %5.2f ms  (%zu runs)\n", name,
                percentile(f.wall, 0.5), percentile(f.wall, 0.95), percentile(f.main, 0.5), percentile(f.main, 0.95),
                f.wall.size());
}

}  // namespace

int main(int argc, char** argv) {
    Shape shape{50000, 20, 5000};
    int runs = 15;
    std::filesystem::path data;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--quick")) {
            shape = {5000, 20, 500};
        } else if (!std::strcmp(argv[i], "--smoke")) {
            shape = {200, 2, 20};
        } else if (!std::strcmp(argv[i], "--runs") && i + 1 < argc) {
            runs = std::max(1, std::atoi(argv[++i]));
        } else if (!std::strcmp(argv[i], "--data") && i + 1 < argc) {
            data = argv[++i];
        } else {
            std::fprintf(stderr, "usage: library_bench [--quick | --smoke] [--runs N] [--data DIR]\n");
            return 2;
        }
    }
    if (data.empty()) data = std::filesystem::temp_directory_path() / ("orvane-library-bench-" + std::to_string(shape.files));
    setLogToStderr(false);
    setenv("ORVANE_SEARCH_STAGES", "1", 1);  // the search's stage timings, printed at the end

    MemoryKeyValueStore settings;
    IndexStore store(data / "index.db", settings);
    Random rng;
    const auto words = vocabulary(rng, 3000);
    generate(store, shape, words, rng);

    VectorIndex index;
    const auto loadStart = std::chrono::steady_clock::now();
    store.chunksFacet().loadAllChunks([&](const ChunkVectorRow& row) {
        index.append(row.chunkId, row.fileId, std::string(row.path), floatsFromBlob(row.vector));
    });
    std::printf("library: %zu files, %zu chunk vectors (loaded in %.1f s), %zu runs each\n", shape.files,
                index.rowCount(), std::chrono::duration<double>(std::chrono::steady_clock::now() - loadStart).count(),
                static_cast<std::size_t>(runs));
    ActiveEmbedder active(std::make_shared<NLEmbedder>());
    SearchEngine engine(store, index, active, settings);
    engine.warmUp();

    // This thread is the main thread; the model's jobs run on its own workers.
    ManualExecutor main;
    auto model = LibraryViewModel::create(store, engine, main, settings);
    std::vector<int> heard(static_cast<std::size_t>(LibraryViewModel::Property::everything) + 1);
    model->observe([&](LibraryViewModel::Property p) { ++heard[static_cast<std::size_t>(p)]; });
    const auto count = [&](LibraryViewModel::Property p) { return heard[static_cast<std::size_t>(p)]; };

    // Turns the main loop until `done`; returns (wall, main-thread) milliseconds.
    const auto measure = [&](const std::function<void()>& request, const std::function<bool()>& done) {
        const auto start = std::chrono::steady_clock::now();
        double onMain = 0;
        {
            const auto t = std::chrono::steady_clock::now();
            request();
            onMain += Millis(std::chrono::steady_clock::now() - t).count();
        }
        while (!done()) {
            const auto t = std::chrono::steady_clock::now();
            if (main.runUntilIdle() == 0) {
                std::this_thread::sleep_for(std::chrono::microseconds(50));
            } else {
                onMain += Millis(std::chrono::steady_clock::now() - t).count();
            }
        }
        return std::make_pair(Millis(std::chrono::steady_clock::now() - start).count(), onMain);
    };
    const auto settle = [&] {
        for (int quiet = 0; quiet < 200; ++quiet) {
            if (main.runUntilIdle()) quiet = 0;
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
    };
    // The first load and sidebar refresh, which the model starts itself.
    measure([] {}, [&] { return count(LibraryViewModel::Property::records) > 0 && !model->cairns().empty(); });
    settle();
    const auto bigCairn = model->cairns().empty() ? 0 : model->cairns().front().id;

    Figures allFiles, cairn, sidebar, search;
    const auto add = [](Figures& f, std::pair<double, double> m) {
        f.wall.push_back(m.first);
        f.main.push_back(m.second);
    };
    for (int r = 0; r < runs; ++r) {
        int before = count(LibraryViewModel::Property::records);
        add(cairn, measure([&] { model->setSelection(SidebarItem::cairn(bigCairn)); },
                           [&] { return count(LibraryViewModel::Property::records) > before; }));
        before = count(LibraryViewModel::Property::records);
        add(allFiles, measure([&] { model->setSelection(SidebarItem::all()); },
                              [&] { return count(LibraryViewModel::Property::records) > before; }));

        // A small change, so that the refresh has something to publish.
        if (store.tagsFacet().tagExists("toggled")) {
            store.tagsFacet().deleteTag("toggled").ignoreFailure();
        } else {
            store.tagsFacet().addTag("toggled", {1}).ignoreFailure();
        }
        before = count(LibraryViewModel::Property::tags);
        add(sidebar, measure([&] { model->refreshSidebar(); },
                             [&] { return count(LibraryViewModel::Property::tags) > before; }));

        const std::string query = words[rng.below(words.size())] + " " + words[rng.below(words.size())];
        model->setSearchText(query.substr(0, 3));
        model->setSearchText(query);  // the last keystroke
        int published = count(LibraryViewModel::Property::isSearching);
        add(search, measure([&] { main.advance(LibrarySearch::kQuietPeriod); },
                            [&] { return !model->isSearching() && count(LibraryViewModel::Property::isSearching) > published; }));
        before = count(LibraryViewModel::Property::records);
        measure([&] { model->setSearchText(""); },
                [&] { return count(LibraryViewModel::Property::records) > before; });
        settle();
    }
    // What the store's own queries cost, for comparison: the model adds the
    // rest (the hop to its worker, sorting, comparing and publishing).
    Figures storeAll, storeCairn, sortAll, storeNames, engineAlone, storeCounts;
    std::vector<std::int64_t> cairnIds;
    for (const auto& [cairn, depth] : SidebarTrees::flatten(model->cairns())) cairnIds.push_back(cairn.id);
    for (int r = 0; r < runs; ++r) {
        auto t = std::chrono::steady_clock::now();
        const auto names = store.scopesFacet().namedFiles(LibraryScope::all(), std::nullopt, true);
        storeNames.wall.push_back(Millis(std::chrono::steady_clock::now() - t).count());
        const std::string query = words[rng.below(words.size())] + " " + words[rng.below(words.size())];
        t = std::chrono::steady_clock::now();
        engine.search(query, LibrarySearch::kLimit);
        engineAlone.wall.push_back(Millis(std::chrono::steady_clock::now() - t).count());
    }
    for (int r = 0; r < runs; ++r) {
        auto t = std::chrono::steady_clock::now();
        auto rows = store.scopesFacet().records(LibraryScope::all(), std::nullopt, false);
        storeAll.wall.push_back(Millis(std::chrono::steady_clock::now() - t).count());
        t = std::chrono::steady_clock::now();
        rows = RecordOrder::ordered(std::move(rows), {SortKey{}}, false);
        sortAll.wall.push_back(Millis(std::chrono::steady_clock::now() - t).count());
        t = std::chrono::steady_clock::now();
        rows = store.scopesFacet().records(LibraryScope::cairn(bigCairn), std::nullopt, false);
        storeCairn.wall.push_back(Millis(std::chrono::steady_clock::now() - t).count());
        t = std::chrono::steady_clock::now();
        store.scopesFacet().sidebarCounts(model->smartFolders(), cairnIds);
        storeCounts.wall.push_back(Millis(std::chrono::steady_clock::now() - t).count());
    }
    print("all files", allFiles);
    print("cairn", cairn);
    print("sidebar", sidebar);
    print("search", search);
    std::printf("of which, measured alone:\n");
    const auto alone = [](const char* name, const Figures& f) {
        std::printf("%-22s median %7.1f ms  p95 %7.1f ms\n", name, percentile(f.wall, 0.5), percentile(f.wall, 0.95));
    };
    alone("store: all files", storeAll);
    alone("store: cairn", storeCairn);
    alone("sort: all files", sortAll);
    alone("store: sidebar counts", storeCounts);
    alone("store: search pool", storeNames);
    alone("engine: search", engineAlone);
    // The stages of the last searches (milliseconds), as the model logs them.
    const auto stages = recentLogLines(std::chrono::minutes(60), "Orvane search STAGES");
    for (std::size_t i = stages.size() > 3 ? stages.size() - 3 : 0; i < stages.size(); ++i) {
        std::printf("%s\n", stages[i].c_str());
    }
    // The parts of the last sidebar refresh, as the model logs them.
    const auto sidebarLines = recentLogLines(std::chrono::minutes(60), "Orvane refreshSidebar");
    if (!sidebarLines.empty()) std::printf("%s\n", sidebarLines.back().c_str());
    // Jobs still running use the store: let them finish before it closes.
    model.reset();
    settle();
    return 0;
}
