// Search, passage retrieval and the summary digest over a real store on a
// scratch folder. The corpus tests use the built-in embedder; the scoring tests
// use a scripted embedder whose query vector is fixed, so that a chunk's meaning
// score is exactly the one written next to it.

#include "search/search_engine.h"

#include "base/log.h"
#include "logged_lines.h"
#include "search/embedder.h"
#include "search/nl_embedder.h"
#include "search/vector_index.h"
#include "store/index_store_files.h"
#include "store/store_fixture.h"
#include "store/vector_blob.h"
#include "search/word_vectors.h"
#include "tiny_wordnet.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <map>

using namespace orvane;

namespace {

constexpr std::size_t kScriptedDimension = 4;

// Embeds every query as a fixed unit vector: e0, or the axis the query is
// mapped to. Documents are never embedded by it.
class ScriptedEmbedder final : public Embedder {
public:
    explicit ScriptedEmbedder(std::string id = "nl") : id_(std::move(id)) {}
    const std::string& id() const override { return id_; }
    bool isReady() const override { return true; }
    std::size_t dimension() const override { return kScriptedDimension; }
    std::vector<std::optional<EmbeddingVector>> embedDocuments(const std::vector<std::string>& texts) override {
        return std::vector<std::optional<EmbeddingVector>>(texts.size());
    }
    std::optional<EmbeddingVector> embedQuery(const std::string& text) override {
        ++queries;
        EmbeddingVector v(kScriptedDimension, 0.0f);
        const auto axis = axes.find(text);
        v[axis == axes.end() ? 0 : axis->second] = 1.0f;
        return v;
    }
    // Its words' part, when set: the first literal->size() coordinates.
    std::optional<EmbeddingVector> embedQueryWords(const std::string&) override { return literal; }
    float queryReach(const EmbeddingVector&) const override { return reach; }
    std::map<std::string, std::size_t> axes;
    std::optional<EmbeddingVector> literal;
    float reach = 1.0f;
    int queries = 0;

private:
    std::string id_;
};

// A unit vector whose dot product with e0 is s0 and with e1 is s1.
std::vector<float> scoring(float s0, float s1 = 0) {
    return {s0, s1, std::sqrt(1.0f - s0 * s0 - s1 * s1), 0.0f};
}

std::string hexBlob(const std::vector<float>& v) {
    std::string hex = "X'";
    char byte[3];
    for (std::uint8_t b : vectorBlob(v)) {
        std::snprintf(byte, sizeof byte, "%02X", b);
        hex += byte;
    }
    return hex + "'";
}

struct Chunk {
    std::string text;
    std::vector<float> vector;  // empty: embed the text with the active embedder
    std::optional<int> locator;
};

class SearchEngineTest : public StoreTest {
protected:
    void useScripted() {
        scripted = std::make_shared<ScriptedEmbedder>();
        active.replace(scripted);
    }

    void SetUp() override {
        StoreTest::SetUp();
        engine = std::make_unique<SearchEngine>(*store, index, active, settings);
    }
    void TearDown() override {
        engine.reset();
        StoreTest::TearDown();
    }

    // Stores a file with its chunks (content = the chunk texts joined unless
    // given) and puts its vectors into the index, as the indexer does.
    std::int64_t addDocument(const std::string& path, const std::vector<Chunk>& chunks,
                             std::optional<std::string> content = std::nullopt) {
        std::vector<ChunkInput> inputs;
        std::string joined;
        for (const Chunk& c : chunks) {
            std::vector<float> v = c.vector;
            if (v.empty()) v = *active.current()->embedDocuments({c.text})[0];
            inputs.push_back({c.text, v, c.locator});
            joined += c.text + "\n";
        }
        const auto name = std::filesystem::path(path).filename().string();
        auto stored = store->filesFacet().replaceFile(0, path, name, 1000, 10, 500, "Text", content.value_or(joined), inputs);
        EXPECT_TRUE(stored.has_value());
        lastChunkIds = stored->chunkIds;
        for (std::size_t i = 0; i < inputs.size(); ++i) {
            index.append(stored->chunkIds[i], stored->fileId, path, inputs[i].vector);
        }
        return stored->fileId;
    }
    std::int64_t addDocument(const std::string& path, const std::string& text) {
        return addDocument(path, std::vector<Chunk>{{text, {}, std::nullopt}});
    }

    std::vector<std::int64_t> fileIdsOf(const std::vector<SearchResult>& results) {
        std::vector<std::int64_t> ids;
        for (const auto& r : results) ids.push_back(r.fileId);
        return ids;
    }

    void addSummary(std::int64_t fileId, const std::string& summary, const std::vector<float>& vector) {
        run("INSERT INTO file_summaries(file_id, summary, vector, built_at) VALUES(" + std::to_string(fileId) + ", '" +
            summary + "', " + hexBlob(vector) + ", 0)");
    }

    VectorIndex index;
    std::vector<std::int64_t> lastChunkIds;  // of the latest addDocument
    ActiveEmbedder active{std::make_shared<NLEmbedder>()};
    std::shared_ptr<ScriptedEmbedder> scripted;
    std::unique_ptr<SearchEngine> engine;
};

// ---- Search with the built-in embedder ----

TEST_F(SearchEngineTest, WordsRankFirstThenMeaning) {
    const auto words = addDocument("/lib/leaf.txt", "Photosynthesising chloroplasts turn sunlight into sugar inside every green leaf.");
    const auto meaning = addDocument("/lib/biology.txt", "Photosynthesis in the chloroplast.");
    // Related, but among other matters: not close enough.
    addDocument("/lib/vague.txt", "Photosynthesis takes place inside the chloroplast; roots take up water and salts.");
    addDocument("/lib/lease.txt", "The tenant gave sixty days notice before ending the lease.");
    addDocument("/lib/bread.txt", "Bread dough rises in a warm kitchen overnight.");

    const auto results = engine->search("  photosynthesising chloroplasts ", 100);
    ASSERT_EQ(fileIdsOf(results), (std::vector<std::int64_t>{words, meaning}));
    EXPECT_EQ(results[0].matchKind, MatchKind::words);
    EXPECT_EQ(results[0].matchedTerms, (std::vector<std::string>{"photosynthesising", "chloroplasts"}));
    EXPECT_EQ(results[0].path, "/lib/leaf.txt");
    EXPECT_GT(results[0].id, 0);
    EXPECT_EQ(results[1].matchKind, MatchKind::meaning);
    EXPECT_TRUE(results[1].matchedTerms.empty());
    EXPECT_GE(results[1].score, SearchEngine::kMeaningThreshold);
    EXPECT_EQ(results[1].snippet, "Photosynthesis in the chloroplast.");

    // A scope keeps only its files; an empty one keeps nothing.
    EXPECT_EQ(fileIdsOf(engine->search("photosynthesising chloroplasts", 100, SearchEngine::FileIdSet{meaning})),
              (std::vector<std::int64_t>{meaning}));
    EXPECT_TRUE(engine->search("photosynthesising chloroplasts", 100, SearchEngine::FileIdSet{}).empty());
    // The limit cuts the list.
    EXPECT_EQ(fileIdsOf(engine->search("photosynthesising chloroplasts", 1)), (std::vector<std::int64_t>{words}));
}

// With what words mean, a question in other words finds its note among others,
// by meaning alone; words alone find nothing, and neither does a nonsense query.
TEST_F(SearchEngineTest, AQuestionInOtherWordsFindsItsNoteByMeaning) {
    const orvane::testing::TinyWordNet wordnet;
    for (const bool meanings : {false, true}) {
        active.replace(meanings ? std::make_shared<NLEmbedder>(WordVectors::build(wordnet.path()))
                                : std::make_shared<NLEmbedder>());
        index.removeAll();
        const std::string prefix = meanings ? "/meanings/" : "/words/";
        const auto hotel = addDocument(prefix + "itinerary.txt", "Check-in at the Avenida hotel, room 412, three nights.");
        addDocument(prefix + "lease.txt", "The tenant pays the rent to the landlord on the first day.");
        addDocument(prefix + "sky.txt", "The telescope found a distant galaxy of stars.");
        addDocument(prefix + "invoice.txt", "Invoice 2044: payment for the goods is due in thirty days.");
        const auto where = engine->search("where am I sleeping", 10);
        if (!meanings) {
            EXPECT_TRUE(where.empty());
            continue;
        }
        ASSERT_FALSE(where.empty());
        EXPECT_EQ(where[0].fileId, hotel);
        EXPECT_EQ(where[0].matchKind, MatchKind::meaning);
        EXPECT_TRUE(engine->search("zorblat quexing", 10).empty());
    }
}

TEST_F(SearchEngineTest, OperatorsFilterTheCandidates) {
    const auto draft = addDocument("/lib/draft.txt", "Draft lease agreement for the flat, early termination allowed.");
    const auto signed_ = addDocument("/lib/signed.txt", "Signed lease agreement for the flat, deposit of two months.");
    const auto other = addDocument("/lib/other.txt", "Lease agreement for the garage, early termination allowed.");

    EXPECT_EQ(asSet(fileIdsOf(engine->search("lease agreement", 100))), (std::set<std::int64_t>{draft, signed_, other}));
    // An excluded word removes the file that contains it, in any case.
    EXPECT_EQ(asSet(fileIdsOf(engine->search("lease agreement -DRAFT", 100))), (std::set<std::int64_t>{signed_, other}));
    // A required word keeps only the files that contain it.
    EXPECT_EQ(fileIdsOf(engine->search("lease agreement +deposit", 100)), (std::vector<std::int64_t>{signed_}));
    // A phrase found among the candidates is listed once, with its chunk.
    const auto phrase = engine->search("\"early termination\" lease -garage", 100);
    ASSERT_EQ(fileIdsOf(phrase), (std::vector<std::int64_t>{draft}));
    EXPECT_GT(phrase[0].id, 0);
    // Only exclusions, or a single character left, find nothing.
    EXPECT_TRUE(engine->search("-lease -draft", 100).empty());
    EXPECT_TRUE(engine->search("x -lease", 100).empty());
}

TEST_F(SearchEngineTest, QuotedPhraseFoundBeyondTheVectorCandidates) {
    // Four hundred chunks that share the query's words but not its phrase fill
    // every vector candidate; the one file with the phrase lies beyond them,
    // and the word index finds its chunk.
    std::vector<Chunk> decoys;
    for (int i = 0; i < 400; ++i) {
        decoys.push_back({"Days sixty notice " + std::to_string(i) + ": notice days sixty.", {}, std::nullopt});
    }
    addDocument("/lib/decoys.txt", decoys);
    const std::string longText =
        "The orchestra rehearsed the symphony in the old concert hall, and the conductor asked the violins to "
        "play softer; payment is due within sixty days of the invoice.";
    const auto target = addDocument("/lib/invoice.txt", {{longText, {}, 4}});
    const auto chunk = lastChunkIds.front();

    const auto results = engine->search("\"sixty days\" notice", 100);
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].id, chunk);
    EXPECT_EQ(results[0].fileId, target);
    EXPECT_EQ(results[0].path, "/lib/invoice.txt");
    EXPECT_GE(results[0].score, SearchEngine::kWordsThreshold);
    EXPECT_EQ(results[0].matchKind, MatchKind::words);
    EXPECT_EQ(results[0].locator, 4);
    EXPECT_NE(results[0].snippet.find("sixty days"), std::string::npos);

    // Hidden files stay out, until they are shown.
    store->filesFacet().setFileHidden(target, true);
    EXPECT_TRUE(engine->search("\"sixty days\" notice", 100).empty());
    settings.setValue("showHiddenFiles", true);
    EXPECT_EQ(engine->search("\"sixty days\" notice", 100).size(), 1u);
}

TEST_F(SearchEngineTest, AWordFindsEveryFileThatHoldsIt) {
    // One long manual is about the word in every section, more chunks than
    // there are vector candidates; thirty notes are about errands and name it
    // once each, so that by meaning alone the manual takes every place.
    std::vector<Chunk> sections;
    for (int i = 0; i < 450; ++i) {
        sections.push_back({"Section " + std::to_string(i) + ": hyperref. The hyperref package, hyperref options.", {},
                            std::nullopt});
    }
    std::set<std::int64_t> holding{addDocument("/lib/manual.txt", sections)};
    const std::string errands =
        "Errands: bread, milk and eggs from the corner shop; collect the parcel from the post office before noon; "
        "book the car in for its service; return the library books; water the tomatoes every evening; pay the bill";
    for (int i = 0; i < 30; ++i) {
        holding.insert(addDocument("/lib/note" + std::to_string(i) + ".txt",
                                   "Note " + std::to_string(i) + ". " + errands + ", and ask Sam about hyperref."));
    }
    const auto without = addDocument("/lib/other.txt", "Note. " + errands + ", and ask Sam about hyper references.");

    const auto results = engine->search("hyperref", 100);
    EXPECT_EQ(asSet(fileIdsOf(results)), holding);
    EXPECT_FALSE(asSet(fileIdsOf(results)).count(without));
    for (const auto& r : results) EXPECT_EQ(r.matchKind, MatchKind::words) << r.path;

    // Retrieval for answering reaches the notes too.
    std::set<std::int64_t> retrieved;
    for (const auto& chunk : engine->retrieve("hyperref", 40, 100000, std::nullopt, 1)) retrieved.insert(chunk.fileId);
    EXPECT_EQ(retrieved, holding);
}

TEST_F(SearchEngineTest, TheRarestWordsFilesAreCandidatesFirst) {
    // The manual and twenty notes name the common word, at lower ids than the
    // one note that names the rare one; the list asks for ten files.
    std::vector<Chunk> sections;
    for (int i = 0; i < 450; ++i) {
        sections.push_back({"Section " + std::to_string(i) + ": the garden. Garden beds, garden paths.", {}, std::nullopt});
    }
    addDocument("/lib/manual.txt", sections);
    for (int i = 0; i < 20; ++i) addDocument("/lib/note" + std::to_string(i) + ".txt", "Note. Weed the garden.");
    // About errands, so that by meaning every candidate place goes to the garden.
    const auto rare = addDocument("/lib/rare.txt",
                                  "Errands: bread, milk and eggs from the corner shop; collect the parcel from the post "
                                  "office before noon; return the library books; pay the bill; buy quillwort.");
    EXPECT_TRUE(asSet(fileIdsOf(engine->search("garden quillwort", 10))).count(rare));
}

TEST_F(SearchEngineTest, WordsOfScriptsWithoutSpacesAreFound) {
    const auto tokyo = addDocument("/lib/tokyo.txt", "東京の会議は月曜日です。");
    addDocument("/lib/kyoto.txt", "京都の庭園は静かです。");
    const auto bangkok = addDocument("/lib/bangkok.txt", "การประชุมที่กรุงเทพวันจันทร์");
    EXPECT_EQ(SearchEngine::terms("東京"), (std::vector<std::string>{"東京"}));

    const auto results = engine->search("東京", 100);
    ASSERT_EQ(fileIdsOf(results), (std::vector<std::int64_t>{tokyo}));
    EXPECT_EQ(results[0].matchKind, MatchKind::words);
    EXPECT_EQ(results[0].matchedTerms, (std::vector<std::string>{"東京"}));
    EXPECT_EQ(fileIdsOf(engine->search("会議", 100)), (std::vector<std::int64_t>{tokyo}));
    EXPECT_EQ(fileIdsOf(engine->search("กรุงเทพ", 100)), (std::vector<std::int64_t>{bangkok}));
}

// ---- Scoring rules, with exact meaning scores ----

TEST_F(SearchEngineTest, ThresholdsAndShownChunk) {
    useScripted();
    const auto weak = addDocument("/s/weak.txt", {{"nothing relevant here", scoring(0.40f), std::nullopt}});
    const auto small = addDocument("/s/small.txt", {{"a tax form", scoring(0.13f), std::nullopt}});
    const auto both = addDocument("/s/both.txt", {{"unrelated words", scoring(0.50f), 1},
                                                  {"the tax return, page two", scoring(0.30f), 7}});
    const auto numbers = addDocument("/s/numbers.txt", {{"filed in 2024.", scoring(0.44f), std::nullopt}});
    const auto longer = addDocument("/s/longer.txt", {{"filed in 20245", scoring(0.44f), std::nullopt}});

    const auto results = engine->search("tax 2024 2024", 100);
    std::map<std::int64_t, SearchResult> byFile;
    for (const auto& r : results) byFile[r.fileId] = r;
    EXPECT_FALSE(byFile.count(weak));    // 0.40 by meaning alone
    EXPECT_FALSE(byFile.count(longer));  // 20245 is not the word 2024
    ASSERT_TRUE(byFile.count(small));
    EXPECT_FLOAT_EQ(byFile[small].score, 0.13f + 0.11f);
    // The best score counts; the chunk with the words is shown.
    ASSERT_TRUE(byFile.count(both));
    EXPECT_FLOAT_EQ(byFile[both].score, 0.50f);
    EXPECT_EQ(byFile[both].matchKind, MatchKind::words);
    EXPECT_EQ(byFile[both].locator, 7);
    EXPECT_EQ(byFile[both].snippet, "the tax return, page two");
    EXPECT_EQ(byFile[both].matchedTerms, (std::vector<std::string>{"tax"}));
    // A numeric term typed twice earns its bonus twice.
    ASSERT_TRUE(byFile.count(numbers));
    EXPECT_FLOAT_EQ(byFile[numbers].score, 0.44f + 2 * 0.11f);
    EXPECT_EQ(fileIdsOf(results), (std::vector<std::int64_t>{numbers, both, small}));
}


// Among many candidates, a word most of them hold lifts a text less than a
// word few of them hold; among few, every word lifts it alike.
TEST_F(SearchEngineTest, AWordMostCandidatesHoldLiftsATextLess) {
    useScripted();
    const auto rare = addDocument("/s/rare.txt", {{"the quench valve", scoring(0.30f), std::nullopt}});
    const auto nearer = addDocument("/s/nearer.txt", {{"a boiler of the house", scoring(0.32f), std::nullopt}});
    const auto few = engine->search("boiler quench", 10);
    ASSERT_EQ(fileIdsOf(few), (std::vector<std::int64_t>{nearer, rare}));
    EXPECT_FLOAT_EQ(few[0].score, 0.32f + SearchEngine::kTermBonus);

    for (std::size_t i = 0; i < SearchEngine::kWeighedCandidates; ++i) {
        addDocument("/s/boiler-" + std::to_string(i) + ".txt", {{"boiler notes " + std::to_string(i), scoring(0.30f), std::nullopt}});
    }
    const auto many = engine->search("boiler quench", 10);
    ASSERT_GE(many.size(), 2u);
    EXPECT_EQ(many[0].fileId, rare);
    EXPECT_FLOAT_EQ(many[0].score, 0.30f + SearchEngine::kTermBonus);
    EXPECT_EQ(many[1].fileId, nearer);
    EXPECT_FLOAT_EQ(many[1].score, 0.32f + SearchEngine::kTermBonus * SearchEngine::kLeastTermShare);
    // Ask's passages rank alike.
    const auto passages = engine->retrieve("boiler quench", 2, 10000);
    ASSERT_EQ(passages.size(), 2u);
    EXPECT_EQ(passages[0].fileId, rare);
    EXPECT_FLOAT_EQ(passages[0].score, many[0].score);
    EXPECT_EQ(passages[1].fileId, nearer);
}

// A query whose words a candidate holds ranks by them (the words' part, here
// the first two coordinates): the text that says them comes before one that
// is nearer in meaning. A question in other words, of which no candidate
// holds the rarer word, keeps its ranking by meaning.
TEST_F(SearchEngineTest, AQueryInTheLibrarysWordsRanksByThem) {
    useScripted();
    scripted->literal = EmbeddingVector{0.0f, 1.0f};
    const auto said = addDocument("/s/said.txt", {{"the boiler valve", scoring(0.40f, 0.80f), std::nullopt}});
    const auto near = addDocument("/s/near.txt", {{"all about a boiler and its valve", scoring(0.60f, 0.10f), std::nullopt}});

    const auto literal = engine->search("boiler valve", 10);
    ASSERT_EQ(fileIdsOf(literal), (std::vector<std::int64_t>{said, near}));
    EXPECT_NEAR(literal[0].score, 0.80f / std::sqrt(0.40f * 0.40f + 0.80f * 0.80f) + 2 * SearchEngine::kTermBonus, 1e-4f);
    EXPECT_EQ(fileIdsOf(engine->search("boiler quench", 10)), (std::vector<std::int64_t>{near, said}));
    // Ask's passages rank alike.
    const auto passages = engine->retrieve("boiler valve", 10, 10000);
    ASSERT_EQ(passages.size(), 2u);
    EXPECT_EQ(passages[0].fileId, said);
    EXPECT_FLOAT_EQ(passages[0].score, literal[0].score);
    // Without a words' part, by meaning as before.
    scripted->literal.reset();
    EXPECT_EQ(fileIdsOf(engine->search("boiler valve", 10)), (std::vector<std::int64_t>{near, said}));
}
// A query that can reach only part of a stored vector's length (its words'
// part) has its score cut at that share: the text nearest it is a candidate,
// where only the rarest word's file (the word road's one, for one result) was.
TEST_F(SearchEngineTest, TheScoreCutFollowsWhatAQueryCanReach) {
    useScripted();
    scripted->reach = 0.5f;
    const auto nearest = addDocument("/s/nearest.txt", {{"the boiler", scoring(0.10f), std::nullopt}});
    addDocument("/s/other.txt", {{"a boiler", scoring(0.05f), std::nullopt}});
    const auto rarest = addDocument("/s/rarest.txt", {{"quench", scoring(0.05f), std::nullopt}});
    EXPECT_EQ(fileIdsOf(engine->search("boiler quench", 1)), (std::vector<std::int64_t>{nearest}));
    scripted->reach = 1.0f;
    EXPECT_EQ(fileIdsOf(engine->search("boiler quench", 1)), (std::vector<std::int64_t>{rarest}));
}

TEST_F(SearchEngineTest, AWordMatchesOnlyWhereAWordBegins) {
    useScripted();
    addDocument("/s/please.txt", {{"please sign the form", scoring(0.30f), std::nullopt}});
    const auto leases = addDocument("/s/leases.txt", {{"two leases signed", scoring(0.30f), std::nullopt}});
    const auto results = engine->search("lease", 100);
    ASSERT_EQ(fileIdsOf(results), std::vector<std::int64_t>{leases});
    EXPECT_EQ(results.front().matchKind, MatchKind::words);
    EXPECT_FLOAT_EQ(results.front().score, 0.30f + 0.11f);
}

TEST_F(SearchEngineTest, EqualScoresListFilesById) {
    useScripted();
    std::vector<std::int64_t> ids;
    std::int64_t firstChunk = 0;
    for (int i = 0; i < 4; ++i) {
        ids.push_back(addDocument("/s/" + std::to_string(i), {{"same meaning", scoring(0.5f), std::nullopt}}));
        if (i == 0) firstChunk = lastChunkIds.front();
    }
    // Re-adding the first file puts its row last in the matrix.
    index.removeFile(ids[0]);
    index.append(firstChunk, ids[0], "/s/0", scoring(0.5f));
    EXPECT_EQ(fileIdsOf(engine->search("meaning only", 100)), ids);
}

TEST_F(SearchEngineTest, WordOnlyFileOutranksLowerScoresWithinTheLimit) {
    useScripted();
    const auto low = addDocument("/s/low.txt", {{"sixty", scoring(0.2f), std::nullopt}});
    const auto wordOnly = addDocument("/s/only.txt", std::vector<Chunk>{}, "pay within sixty days");
    const auto high = addDocument("/s/high.txt", {{"sixty", scoring(0.9f), std::nullopt}});
    EXPECT_EQ(fileIdsOf(engine->search("\"sixty days\"", 1)), (std::vector<std::int64_t>{wordOnly}));
    (void)low;
    (void)high;
    // The phrase does not occur in the two vector candidates, so they are filtered out.
    EXPECT_EQ(fileIdsOf(engine->search("\"sixty days\"", 100)), (std::vector<std::int64_t>{wordOnly}));
    // Without the phrase the meaning results come back, best first.
    EXPECT_EQ(fileIdsOf(engine->search("sixty", 100)), (std::vector<std::int64_t>{high, low}));
}

TEST_F(SearchEngineTest, ShortQueriesAndTheEmbedderMismatch) {
    useScripted();
    addDocument("/s/a.txt", {{"ab ab", scoring(0.9f), std::nullopt}});
    EXPECT_TRUE(engine->search(" a ", 100).empty());
    EXPECT_EQ(scripted->queries, 0);
    EXPECT_EQ(engine->search("ab", 100).size(), 1u);

    EXPECT_TRUE(store->setMetaValue("activeEmbedder", "e5-small-v1"));
    EXPECT_FALSE(engine->isEmbedderReady());
    EXPECT_TRUE(engine->search("ab", 100).empty());
    EXPECT_TRUE(engine->retrieve("ab", 5, 1000).empty());
    EXPECT_TRUE(engine->search("ab again", 100).empty());
    const auto lines = loggedLines("Orvane: search asked before the embedder settled");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0],
              "Orvane: search asked before the embedder settled (live: nl) \u2014 returning nothing until the index "
              "and the model agree");

    EXPECT_TRUE(store->setMetaValue("activeEmbedder", "nl"));
    EXPECT_TRUE(engine->isEmbedderReady());
    EXPECT_EQ(engine->search("ab", 100).size(), 1u);
}

TEST_F(SearchEngineTest, WarmUpEmbedsOnceBeforeLaterWork) {
    useScripted();
    engine->warmUp();
    EXPECT_TRUE(engine->search("x", 10).empty());  // queued behind the warm-up
    EXPECT_EQ(scripted->queries, 1);
}

// ---- Passage retrieval ----

TEST_F(SearchEngineTest, RetrievalBudgets) {
    useScripted();
    const std::string p60(60, 'a'), p50(50, 'b'), p30(30, 'c'), p300(300, 'd');
    const auto one = addDocument("/r/one.txt", {{p60, scoring(0.9f), std::nullopt},
                                                {p50, scoring(0.8f), std::nullopt},
                                                {p30, scoring(0.7f), std::nullopt}});
    const auto two = addDocument("/r/two.txt", {{"x  y\n\n z " + p30, scoring(0.6f), std::nullopt},
                                                {" \n\t ", scoring(0.95f), std::nullopt}});

    const auto count = [](const std::vector<SearchEngine::RetrievedChunk>& r) { return r.size(); };
    EXPECT_EQ(count(engine->retrieve("question", 3, 10000)), 3u);
    EXPECT_EQ(count(engine->retrieve("question", 0, 10000)), 0u);
    // 60 + 50 would exceed 100: stop, even though the 30 would fit.
    const auto budget = engine->retrieve("question", 10, 100);
    ASSERT_EQ(budget.size(), 1u);
    EXPECT_EQ(budget[0].text, p60);
    EXPECT_EQ(budget[0].fileId, one);
    EXPECT_EQ(budget[0].path, "/r/one.txt");
    // One passage per file; none at all with a limit of 0.
    const auto perFile = engine->retrieve("question", 10, 10000, std::nullopt, 1);
    ASSERT_EQ(perFile.size(), 2u);
    EXPECT_EQ(perFile[1].fileId, two);
    EXPECT_EQ(perFile[1].text, "x y z " + p30);  // collapsed; the blank chunk is never returned
    EXPECT_TRUE(engine->retrieve("question", 10, 10000, std::nullopt, 0).empty());
    // Without a per-file limit one file may fill the result.
    EXPECT_EQ(count(engine->retrieve("question", 3, 10000, SearchEngine::FileIdSet{one})), 3u);
    // A first passage longer than the budget comes alone.
    addDocument("/r/long.txt", {{p300, scoring(0.99f), std::nullopt}});
    const auto alone = engine->retrieve("question", 10, 100);
    ASSERT_EQ(alone.size(), 1u);
    EXPECT_EQ(alone[0].text, p300);
}

TEST_F(SearchEngineTest, RetrievalMergesQueriesAndScoresTheFirstQueryWords) {
    useScripted();
    scripted->axes["second phrasing"] = 1;
    addDocument("/r/a.txt", {{"the invoice total, second phrasing", scoring(0.50f, 0.62f), std::nullopt}});
    addDocument("/r/b.txt", {{"the receipt", scoring(0.45f, 0.0f), std::nullopt}});

    const auto merged = engine->retrieve(std::vector<std::string>{"receipt question", "second phrasing", " ", "x"}, 10, 10000);
    ASSERT_EQ(merged.size(), 2u);
    EXPECT_EQ(merged[0].text, "the invoice total, second phrasing");
    EXPECT_FLOAT_EQ(merged[0].score, 0.62f);  // the best of both queries; the second query's words earn nothing
    EXPECT_FLOAT_EQ(merged[1].score, 0.45f + 0.11f);

    const int before = scripted->queries;
    EXPECT_TRUE(engine->retrieve(std::vector<std::string>{" ", "x", "\n"}, 10, 1000).empty());
    EXPECT_EQ(scripted->queries, before);
}

TEST_F(SearchEngineTest, RetrievalLeavesHiddenFilesOutUntilShown) {
    useScripted();
    const auto hidden = addDocument("/r/.secret", {{"hidden passage", scoring(0.9f), std::nullopt}});
    addDocument("/r/plain.txt", {{"plain passage", scoring(0.5f), std::nullopt}});
    store->filesFacet().setFileHidden(hidden, true);
    EXPECT_EQ(engine->retrieve("passage", 10, 10000).size(), 1u);
    EXPECT_EQ(engine->search("passage", 10).size(), 1u);
    settings.setValue("showHiddenFiles", true);
    EXPECT_EQ(engine->retrieve("passage", 10, 10000).size(), 2u);
}

// ---- Summary digest ----

TEST_F(SearchEngineTest, DigestScoresSummariesWithinTheBudget) {
    useScripted();
    const auto a = addDocument("/d/abcdef.txt", std::vector<Chunk>{});  // name of 10 characters
    const auto b = addDocument("/d/b.txt", std::vector<Chunk>{});
    const auto c = addDocument("/d/c.txt", std::vector<Chunk>{});
    const auto wide = addDocument("/d/wide.txt", std::vector<Chunk>{});
    const auto hidden = addDocument("/d/hidden.txt", std::vector<Chunk>{});
    addSummary(a, std::string(36, 's'), scoring(0.9f));  // costs 10 + 36 + 4 = 50
    addSummary(b, "bb", scoring(0.5f));                  // costs 5 + 2 + 4 = 11
    addSummary(c, "cc", scoring(0.7f));
    addSummary(wide, "another length", std::vector<float>(8, 0.25f));
    addSummary(hidden, "hidden", scoring(0.99f));
    store->filesFacet().setFileHidden(hidden, true);
    settings.setValue("showHiddenFiles", true);  // the digest never shows hidden files
    // Neither a missing file's summary nor one without a vector is delivered.
    const auto missing = addDocument("/d/missing.txt", std::vector<Chunk>{});
    addSummary(missing, "gone", scoring(0.99f));
    store->filesFacet().setFileMissing(missing, true);
    const auto unscored = addDocument("/d/unscored.txt", std::vector<Chunk>{});
    run("INSERT INTO file_summaries(file_id, summary, vector, built_at) VALUES(" + std::to_string(unscored) +
        ", 'no vector yet', NULL, 0)");

    const auto all = engine->digest("question", 10, 10000);
    EXPECT_EQ(all.available, 4);
    ASSERT_EQ(all.lines.size(), 3u);
    EXPECT_EQ(all.lines[0], (SearchEngine::DigestLine{a, "abcdef.txt", std::string(36, 's'), 0.9f}));
    EXPECT_EQ(all.lines[1].fileId, c);
    EXPECT_EQ(all.lines[2].fileId, b);

    const auto tight = engine->digest("question", 10, 50);
    EXPECT_EQ(tight.lines.size(), 1u);
    const auto none = engine->digest("question", 0, 10000);
    EXPECT_TRUE(none.lines.empty());
    EXPECT_EQ(none.available, 4);
    const auto scoped = engine->digest("question", 10, 10000, SearchEngine::FileIdSet{b, wide});
    EXPECT_EQ(scoped.available, 2);
    EXPECT_EQ(scoped.lines.size(), 1u);
    const auto tooShort = engine->digest(" q ", 10, 10000);
    EXPECT_EQ(tooShort.available, 0);
    EXPECT_TRUE(tooShort.lines.empty());
}

}  // namespace

namespace orvane {
namespace {

// A small library and what each query must list first, whatever the built-in
// embedder's features: a change of them may move scores, never these hits.
TEST_F(SearchEngineTest, FirstHitsThatMustNotMove) {
    const std::int64_t lease = addDocument("/lib/lease.txt",
                                           "The tenant may end this lease early. Early termination of the lease "
                                           "requires sixty days written notice to the landlord.");
    const std::int64_t rental = addDocument("/lib/rental.txt",
                                            "Terminating a rental agreement before its end date: tenants must notify "
                                            "the landlord in writing, and a deposit is kept.");
    const std::int64_t bread = addDocument("/lib/bread.txt",
                                           "Preheat the oven. Knead the dough and bake the bread for forty minutes "
                                           "until golden; the sourdough starter needs a warm kitchen.");
    const std::int64_t tax = addDocument("/lib/tax.txt",
                                         "Your annual income tax return is due in April. Deductions for charitable "
                                         "donations reduce taxable income.");
    const std::int64_t hidden = addDocument("/lib/diary.txt",
                                            "Private diary: baked sourdough bread with the starter from the bakery.");
    store->filesFacet().setFileHidden(hidden, true);

    struct Case {
        const char* query;
        std::int64_t first;
    };
    const Case cases[] = {
        {"terminating the lease early", lease},
        {"\"early termination\"", lease},
        {"\"rental agreement\" landlord", rental},
        {"landlord notice +deposit", rental},
        {"landlord notice -deposit", lease},
        {"sourdough bread starter", bread},  // the hidden diary says as much
        {"income tax deductions", tax},
        {"taxable -bread", tax},
    };
    for (const Case& c : cases) {
        const auto results = engine->search(c.query, 10);
        ASSERT_FALSE(results.empty()) << c.query;
        EXPECT_EQ(results[0].fileId, c.first) << c.query;
        for (const auto& r : results) EXPECT_NE(r.fileId, hidden) << c.query;
    }
    settings.setValue("showHiddenFiles", true);
    const auto shown = engine->search("diary sourdough bakery", 10);
    ASSERT_FALSE(shown.empty());
    EXPECT_EQ(shown[0].fileId, hidden);
}

}  // namespace
}  // namespace orvane

namespace {

TEST(SearchEngineSpelling, EditDistanceCountsEachKindOfEdit) {
    const struct {
        std::u32string a, b;
        int limit, distance;
    } cases[] = {
        {U"chrysanthemun", U"chrysanthemum", 2, 1},  // substitution
        {U"budgerigr", U"budgerigar", 2, 1},         // insertion
        {U"leasse", U"lease", 2, 1},                 // deletion
        {U"form", U"from", 2, 1},                    // neighbours swapped
        {U"東京", U"東京", 1, 0},
        {U"kitten", U"sitting", 3, 3},
        {U"kitten", U"sitting", 1, 2},  // above the limit: limit + 1
        {U"a", U"abcdef", 2, 3},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SearchEngine::editDistance(c.a, c.b, c.limit), c.distance);
    }
}

TEST_F(SearchEngineTest, SuggestsTheNearestWordOfTheLibrary) {
    addDocument("/lib/garden.txt", "Chrysanthemums and a chrysanthemum bed; the budgerigar sings.");
    addDocument("/lib/more.txt", "Another chrysanthemum, and a form to fill.");
    // The commonest of the nearest words, in place in what was typed, operators kept.
    EXPECT_EQ(engine->suggestion("Chrysanthemun -weeds"), std::optional<std::string>("chrysanthemum -weeds"));
    EXPECT_EQ(engine->suggestion("budgerigr"), std::optional<std::string>("budgerigar"));
    // Known words, beginnings of known words, short words and numbers stay.
    EXPECT_FALSE(engine->suggestion("chrysanthemum budgerigar"));
    EXPECT_FALSE(engine->suggestion("chrysanth"));
    EXPECT_FALSE(engine->suggestion("frm 2024"));
    // Nothing near enough: nothing offered.
    EXPECT_FALSE(engine->suggestion("xylophone"));
}

}  // namespace
