/*
 * Checks the embedding benchmark's quality and speed reports, its model download and its ranking
 * without needing the internet. Models are either tiny generated ones served by a loopback hub, or
 * cannot be had at all because the fetch points at an address where nothing listens. Reports are
 * split into rows and checked by position, so a row added to or dropped from a report moves the
 * indexes used here. Log lines are collected through the callback, apart from the report, and show
 * which model loads failed.
 */
#include "selftest/embedding_experiment.h"

#include "answer/loopback_hub.h"
#include "base/temporary_files.h"
#include "ml/tiny_model.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace orvane {
namespace {

// A final newline adds no empty row, while a leading one gives an empty first row, which the row
// indexes below count. Empty text gives no rows.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> result;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);) result.push_back(line);
    return result;
}

// Nothing listens there: the hub cannot be reached.
constexpr const char* kUnreachableHub = "http://127.0.0.1:1";

// The two encoders the benchmark compares, tiny, in their repositories' layouts
// under `root`: the English one a BERT encoder with a WordPiece vocabulary.
void writeModels(const std::string& root) {
    const auto bert = root + "/BAAI/bge-small-en-v1.5";
    testing::TinyModel::create(bert);
    testing::TinyModel::create(root + "/intfloat/multilingual-e5-small");
    // With no SentencePiece model or pooling folder left and a vocab.txt in place, the folder has
    // the English encoder's layout. In a WordPiece vocabulary the line position is the token's id,
    // so [PAD] is 0 and "rent" is 5; reordering the lines renumbers the tokens.
    std::filesystem::remove(bert + "/sentencepiece.bpe.model");
    std::filesystem::remove_all(bert + "/1_Pooling");
    std::ofstream(bert + "/vocab.txt") << "[PAD]\n[UNK]\n[CLS]\n[SEP]\nlease\nrent\n";
}

// Maps each regular file's path relative to the folder to its bytes, read in binary so nothing is
// translated. The same map serves as the loopback hub's content and as the value that compares a
// download with its source.
std::map<std::string, std::string> filesOf(const std::filesystem::path& folder) {
    std::map<std::string, std::string> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
        if (!entry.is_regular_file()) continue;
        std::ifstream in(entry.path(), std::ios::binary);
        files[std::filesystem::relative(entry.path(), folder).string()] = {std::istreambuf_iterator<char>(in), {}};
    }
    return files;
}

TEST(EmbeddingExperiment, QualityReportOverTheTestCorpusHasOneColumnPerEmbedderThatLoaded) {
    PrivateFolder hub("orvane-hub-");
    std::vector<std::string> logged;
    const auto report = EmbeddingExperiment::run(ORVANE_EMBED_CORPUS, hub.path(),
                                                 [&](const std::string& line) { logged.push_back(line); },
                                                 EmbeddingExperiment::hubFetch(kUnreachableHub));
    const auto rows = lines(report);
    // The questions start at row 6, the summary heading is row 32, and each embedder that loaded
    // adds one row after it: 33 + 1 = 34 here, 33 + 3 = 36 when both models load too. The
    // assertion also guards the fixed indexes below.
    ASSERT_EQ(rows.size(), 34u) << report;
    EXPECT_EQ(rows[0], "");
    EXPECT_EQ(rows[1], "=== Embedding retrieval-quality benchmark (test corpus, pure cosine) ===");
    EXPECT_TRUE(rows[3].starts_with("Corpus: ")) << rows[3];
    EXPECT_TRUE(rows[3].ends_with(" chunks across 25 files")) << rows[3];
    // The name is cut to ten characters in the header.
    EXPECT_EQ(rows[5], "question → expected                       NLEmbeddin  ");
    EXPECT_TRUE(rows[6].starts_with("Can I move out of my rental before m… → ap")) << rows[6];
    EXPECT_EQ(rows[32], "SUMMARY (25 questions)");
    EXPECT_TRUE(rows[33].starts_with("  NLEmbedding              top1=")) << rows[33];
    // Neither model is on disk and the hub is out of reach: one line each, naming the hub, and no column.
    ASSERT_EQ(logged.size(), 2u);
    EXPECT_TRUE(logged[0].starts_with("Orvane MLX embed bge-small load failed: the download from " +
                                      std::string(kUnreachableHub) + " did not complete: "))
        << logged[0];
    EXPECT_TRUE(logged[1].starts_with("Orvane MLX embed ml-e5-small load failed: ")) << logged[1];
    // The built-in embedder finds most answering documents among its first three.
    int top3 = 0;
    for (std::size_t i = 6; i < 31; ++i) {
        if (rows[i].empty()) continue;
        // With a single embedder the rank is the last number in the row. Trailing padding is cut
        // first, then the digits after the last non-digit are read, so a row ending in "2" and
        // spaces gives 2. An answer that was not ranked reads 999 and does not count.
        auto row = rows[i].substr(0, rows[i].find_last_not_of(' ') + 1);
        const int rank = std::stoi(row.substr(row.find_last_not_of("0123456789") + 1));
        top3 += rank <= 3;
    }
    EXPECT_GE(top3, 15) << report;
}

// Models the download folder lacks come from the hub and land where every
// other model lives; once there, they load with the hub out of reach.
TEST(EmbeddingExperiment, ModelsAreFetchedFromTheHubIntoTheDownloadFolderOnce) {
    PrivateFolder source("orvane-hub-source-");
    writeModels(source.path());
    const std::filesystem::path root(source.path());
    testing::LoopbackHub hub({{"BAAI/bge-small-en-v1.5", filesOf(root / "BAAI/bge-small-en-v1.5")},
                              {"intfloat/multilingual-e5-small", filesOf(root / "intfloat/multilingual-e5-small")}});
    PrivateFolder downloads("orvane-hub-");
    // Run twice on the same download folder, first with the loopback hub and then with none in
    // reach. The ASSERT inside leaves only this lambda, which is enough to keep the row indexes in
    // range.
    const auto expectBothColumns = [&](const EmbeddingExperiment::Fetch& fetch) {
        std::vector<std::string> logged;
        const auto rows = lines(EmbeddingExperiment::run(
            ORVANE_EMBED_CORPUS, downloads.path(), [&](const std::string& line) { logged.push_back(line); }, fetch));
        // The streamed front() is evaluated only when the expectation fails, and then the log has
        // at least one line.
        EXPECT_TRUE(logged.empty()) << logged.front();
        ASSERT_EQ(rows.size(), 36u);
        EXPECT_EQ(rows[5], "question → expected                       NLEmbeddin  bge-small   ml-e5-smal  ");
        EXPECT_TRUE(rows[34].starts_with("  bge-small                top1=")) << rows[34];
        EXPECT_TRUE(rows[35].starts_with("  ml-e5-small              top1=")) << rows[35];
    };
    expectBothColumns(EmbeddingExperiment::hubFetch(hub.endpoint()));
    const std::filesystem::path models = std::filesystem::path(downloads.path()) / "models";
    EXPECT_EQ(filesOf(models / "intfloat/multilingual-e5-small"), filesOf(root / "intfloat/multilingual-e5-small"));
    EXPECT_TRUE(std::filesystem::exists(models / "BAAI/bge-small-en-v1.5/vocab.txt"));
    // Counted after the first run, so an equal count at the end shows that the second run found
    // both models on disk.
    const auto asked = hub.requests().size();
    expectBothColumns(EmbeddingExperiment::hubFetch(kUnreachableHub));
    EXPECT_EQ(hub.requests().size(), asked);
}

TEST(EmbeddingExperiment, RanksAndEmptyCorpora) {
    const std::vector<EmbeddingExperiment::Chunk> chunks = {{"a.md", "x"}, {"b.md", "y"}, {"c.md", "z"}};
    const std::vector<std::optional<EmbeddingExperiment::Vector>> documents = {
        EmbeddingExperiment::Vector{1, 0}, EmbeddingExperiment::Vector{1, 0}, std::nullopt};
    const EmbeddingExperiment::Vector query{1, 0};
    // A tie keeps corpus order; an unscored chunk and an absent query rank 999.
    EXPECT_EQ(EmbeddingExperiment::rank(query, chunks, documents, "b.md"), 2);
    EXPECT_EQ(EmbeddingExperiment::rank(query, chunks, documents, "c.md"), 999);
    EXPECT_EQ(EmbeddingExperiment::rank(std::nullopt, chunks, documents, "a.md"), 999);
    // A query of three dimensions cannot be compared with vectors of two, and ranks 999 like an
    // absent one.
    EXPECT_EQ(EmbeddingExperiment::rank(EmbeddingExperiment::Vector{1, 0, 0}, chunks, documents, "a.md"), 999);

    PrivateFolder folder("orvane-corpus-");
    std::ofstream(std::filesystem::path(folder.path()) / "notes.txt") << "not part of the corpus";
    const auto ignore = [](const std::string&) {};
    // A folder with only a .txt file yields no chunks, and the report is then this one message
    // instead of a table. A corpus folder that does not exist ends the same way below, without
    // throwing.
    EXPECT_EQ(EmbeddingExperiment::run(folder.path(), folder.path(), ignore),
              "EMBED experiment: no chunks (corpus at " + folder.path() + "?)");
    EXPECT_EQ(EmbeddingExperiment::throughput(folder.path() + "/missing", folder.path(), ignore), "throughput: no chunks");
    std::ofstream(std::filesystem::path(folder.path()) / "Upper.MD") << "Capital letters count too.";
    EXPECT_EQ(EmbeddingExperiment::loadCorpus(folder.path(), true).size(), 1u);

    // The second argument is milliseconds per chunk: 1000 / 412 is about 2.43 ms, so 10k chunks
    // take 24.3 s, 50k 121 s (2.0 min) and 100k 243 s (4.0 min).
    EXPECT_EQ(EmbeddingExperiment::rateLine("x", 1000.0 / 412),
              "  x                             412 chunks/sec  |  10k: 24s   50k: 2.0 min   100k: 4.0 min");
}

TEST(EmbeddingExperiment, SpeedReportWithoutTheModel) {
    PrivateFolder hub("orvane-hub-");
    std::vector<std::string> logged;
    const auto rows = lines(EmbeddingExperiment::throughput(ORVANE_EMBED_CORPUS, hub.path(),
                                                            [&](const std::string& line) { logged.push_back(line); },
                                                            EmbeddingExperiment::hubFetch(kUnreachableHub)));
    ASSERT_EQ(rows.size(), 5u);
    EXPECT_TRUE(rows[1].starts_with("=== Embedding throughput (1000 chunks, avg ")) << rows[1];
    EXPECT_EQ(rows[2], "(NLEmbedding measured single-thread; the indexer runs a pool across ~all cores)");
    EXPECT_TRUE(rows[3].starts_with("  NLEmbedding (current, 1 core)  ")) << rows[3];
    EXPECT_NE(rows[3].find(" chunks/sec  |  10k: "), std::string::npos);
    // Unlike the quality report, which drops the column of a model that did not load, this one
    // keeps a row saying so. The measured speeds depend on the machine, so only the text around
    // them is checked.
    EXPECT_EQ(rows[4], "  multilingual-e5-small: load failed");
    ASSERT_EQ(logged.size(), 1u);
}

}  // namespace
}  // namespace orvane
