/*
 * Builds word vectors from a small WordNet database in a temporary folder and checks them in three
 * stages. The vectors themselves come first: topics, neighbours, unit length and repeatable
 * results. Then their data file is saved, read back, damaged and refused. Last, the embedder joins
 * them to its own word features, and the tests compare queries with documents by dot product.
 * Words are mostly stemmed before a lookup, since rows are kept by stem, and each test builds its
 * own database and vectors.
 */
#include "search/word_vectors.h"

#include "base/temporary_files.h"
#include "search/nl_embedder.h"
#include "tiny_wordnet.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <span>
#include <string>
#include <vector>

using namespace orvane;
using orvane::testing::TinyWordNet;

namespace {

// Stops at the end of the shorter span, so an empty vector, which is what an unknown word has,
// gives 0 instead of reading past its end.
float dot(std::span<const float> a, std::span<const float> b) {
    float s = 0;
    for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) s += a[i] * b[i];
    return s;
}

// Both words are stemmed first because vectorOf looks up stems. The rows have unit length, so the
// plain dot product is already the cosine.
float similarity(const WordVectors& v, const char* a, const char* b) {
    return dot(v.vectorOf(englishStem(a)), v.vectorOf(englishStem(b)));
}

}  // namespace

TEST(WordVectors, WordsOfOneTopicAreNearAndOfOthersFar) {
    const TinyWordNet wordnet;
    const auto vectors = WordVectors::build(wordnet.path());
    ASSERT_TRUE(vectors);
    struct Pair {
        const char* a;
        const char* b;
        bool near;
    };
    // Synonyms, a definition's words, derived words, irregular forms.
    for (const Pair& p : {Pair{"hotel", "lodging", true}, Pair{"thief", "steal", true}, Pair{"landlord", "lease", true},
                          Pair{"sleeping", "inn", true}, Pair{"stole", "thief", true}, Pair{"thieves", "bicycle", true},
                          Pair{"galaxy", "invoice", false}, Pair{"hotel", "thief", false}, Pair{"landlord", "galaxy", false},
                          Pair{"rent", "telescope", false}}) {
        // Near pairs must pass 0.4 and far ones stay below 0.2. The gap keeps a small shift in the
        // vectors from turning one kind into the other. A near word missing from the database
        // would score 0 and fail.
        const float s = similarity(*vectors, p.a, p.b);
        if (p.near) EXPECT_GT(s, 0.4f) << p.a << " / " << p.b;
        else EXPECT_LT(s, 0.2f) << p.a << " / " << p.b;
    }
    // An unknown stem is no error: it has an empty vector and weight 0, so it adds nothing to a
    // weighted sum.
    EXPECT_TRUE(vectors->vectorOf("zorblat").empty());
    EXPECT_EQ(vectors->weightOf("zorblat"), 0.0f);
    // A word in fewer synsets says more.
    EXPECT_GT(vectors->weightOf(englishStem("galaxy")), vectors->weightOf(englishStem("hotel")));
}

TEST(WordVectors, EachStemKeepsItsNearestStemsNearestFirst) {
    const TinyWordNet wordnet;
    const auto vectors = WordVectors::build(wordnet.path());
    ASSERT_TRUE(vectors);
    // No word of the database is nearer to a stem than the neighbours kept for
    // it, which come nearest first, at their vectors' cosine, without the
    // stem itself.
    const std::vector<std::string> words = {"hotel",  "hostel", "lodging", "inn",    "bed",     "thief",    "theft",
                                            "bicycle", "bike",  "cycle",   "landlord", "lease", "rent",     "tenant",
                                            "galaxy", "star",   "telescope", "invoice", "payment", "steal", "sleep",
                                            "pay",    "property", "money",  "night",  "room",    "vehicle", "wheel"};
    // No division by lengths is needed here, as the rows are unit vectors.
    const auto cosine = [&](const std::string& a, const std::string& b) {
        return dot(vectors->vectorOf(a), vectors->vectorOf(b));
    };
    for (const std::string& word : words) {
        const std::string stem = englishStem(word);
        // No cosine is below -1, so this floor drops nothing and kNeighbours alone limits the
        // list.
        const auto near = vectors->nearest(stem, WordVectors::kNeighbours, -1.0f);
        // Stops the test on an empty list, because near.back() is read further down.
        ASSERT_FALSE(near.empty()) << word;
        for (std::size_t i = 0; i < near.size(); ++i) {
            EXPECT_NE(near[i].first, stem) << word;
            EXPECT_NEAR(near[i].second, cosine(stem, near[i].first), 1e-5f) << word;
            if (i > 0) {
                EXPECT_LE(near[i].second, near[i - 1].second) << word;
            }
        }
        for (const std::string& other : words) {
            const std::string o = englishStem(other);
            const bool kept = std::any_of(near.begin(), near.end(), [&](const auto& n) { return n.first == o; });
            // Two stems with the same data pointer share one row, as an irregular form and its
            // base do. Their cosine is 1, yet neither is listed as the other's neighbour, so the
            // pair must be passed over or the bound below would fail.
            if (o == stem || kept || vectors->vectorOf(o).data() == vectors->vectorOf(stem).data()) continue;
            // The last neighbour kept has the lowest cosine of the list, so a word left out may at
            // most equal it. The 1e-5 allows for rounding.
            EXPECT_LE(cosine(stem, o), near.back().second + 1e-5f) << word << " " << other;
        }
    }
    // Here the floor does the cutting: of the neighbours kept for "galaxy" only two reach 0.7. The
    // next call with "galaxy" has a low floor and a limit of 1, so there the limit cuts.
    const auto galaxy = vectors->nearest(englishStem("galaxy"), WordVectors::kNeighbours, 0.7f);
    ASSERT_EQ(galaxy.size(), 2u);
    EXPECT_EQ(galaxy[0].first, englishStem("star"));
    EXPECT_EQ(galaxy[1].first, englishStem("telescope"));
    EXPECT_EQ(vectors->nearest(englishStem("galaxy"), 1, 0.0f).size(), 1u);
    // An irregular form shares its base's row: a neighbouring row gives both.
    const auto thief = vectors->nearest(englishStem("thief"), 1, 0.3f);
    // The limit counts rows, not stems: one row was asked for, and both stems that share it come
    // back.
    ASSERT_EQ(thief.size(), 2u);
    // Exact equality holds because both scores belong to the same row.
    EXPECT_EQ(thief[0].second, thief[1].second);
    // Sorted before comparing, so the test does not depend on the order of two stems with equal
    // scores.
    std::vector<std::string> ofThief = {thief[0].first, thief[1].first};
    std::sort(ofThief.begin(), ofThief.end());
    EXPECT_EQ(ofThief, (std::vector<std::string>{"steal", "stole"}));
    EXPECT_TRUE(vectors->nearest("zorblat", 3, 0.0f).empty());
    EXPECT_TRUE(vectors->nearest(englishStem("cycle"), 0, 0.0f).empty());
}

TEST(WordVectors, TheSameFilesGiveTheSameUnitVectors) {
    const TinyWordNet wordnet;
    const auto first = WordVectors::build(wordnet.path());
    const auto second = WordVectors::build(wordnet.path());
    ASSERT_TRUE(first && second);
    // The version depends on the data, so two builds from the same files must agree on it. A saved
    // file is matched to its data by this value.
    EXPECT_EQ(first->version(), second->version());
    for (const char* word : {"hotel", "steal", "lease", "galaxy", "invoice"}) {
        const auto a = first->vectorOf(englishStem(word));
        const auto b = second->vectorOf(englishStem(word));
        ASSERT_EQ(a.size(), WordVectors::kDimension) << word;
        // Compared float by float without a tolerance: a build whose result hung on, say, the
        // order of a hash table would fail here.
        EXPECT_TRUE(std::equal(a.begin(), a.end(), b.begin(), b.end())) << word;
        EXPECT_NEAR(dot(a, a), 1.0f, 1e-4f) << word;
    }
}

TEST(WordVectors, TheDataFileIsReadBackWholeAndRefusedWhenDamaged) {
    const TinyWordNet wordnet;
    const PrivateFolder folder("orvane-word-vectors-");
    const std::filesystem::path file = std::filesystem::path(folder.path()) / WordVectors::kFileName;
    const auto built = WordVectors::build(wordnet.path());
    ASSERT_TRUE(built);
    ASSERT_TRUE(built->save(file));
    EXPECT_EQ(WordVectors::versionOfFile(file), built->version());

    const auto read = WordVectors::load(file);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->version(), built->version());
    EXPECT_EQ(read->stemCount(), built->stemCount());
    const auto a = built->vectorOf(englishStem("lodging"));
    const auto b = read->vectorOf(englishStem("lodging"));
    // Saving and loading must keep each float exactly, so no tolerance is given.
    EXPECT_TRUE(std::equal(a.begin(), a.end(), b.begin(), b.end()));
    EXPECT_FLOAT_EQ(similarity(*read, "stole", "thief"), similarity(*built, "stole", "thief"));
    EXPECT_FLOAT_EQ(read->weightOf(englishStem("galaxy")), built->weightOf(englishStem("galaxy")));
    EXPECT_EQ(read->nearest(englishStem("thief"), WordVectors::kNeighbours, -1.0f),
              built->nearest(englishStem("thief"), WordVectors::kNeighbours, -1.0f));
    EXPECT_EQ(read->filledDimensions(), built->filledDimensions());

    // A neighbour's row past the rows: not read.
    {
        // The damage is done to a copy, since the whole file is still needed for the cut further
        // down.
        const std::filesystem::path copy = std::filesystem::path(folder.path()) / "neighbour.bin";
        std::filesystem::copy_file(file, copy);
        // Opened for reading as well as writing, because opening for output alone would empty the
        // file.
        std::fstream out(copy, std::ios::binary | std::ios::in | std::ios::out);
        // Four bytes are replaced, starting eight before the end. The file keeps its length, so
        // the refusal must come from checking the value and not from a missing tail.
        out.seekp(-8, std::ios::end);
        out.write("\xfe\xff\xff\x7f", 4);
        out.close();
        // versionOfFile does not look at the neighbours, so it still answers for a file that load
        // refuses. A version alone is no proof that the file can be read.
        EXPECT_EQ(WordVectors::versionOfFile(copy), built->version());
        EXPECT_FALSE(WordVectors::load(copy));
        std::filesystem::remove(copy);
    }
    // Cut short, it names its data but is not read.
    std::filesystem::resize_file(file, std::filesystem::file_size(file) / 2);
    EXPECT_EQ(WordVectors::versionOfFile(file), built->version());
    EXPECT_FALSE(WordVectors::load(file));
    // Not a file of vectors, or none at all.
    for (const std::string& bytes : {std::string("orvane word vectors 1\nwordnet-1\n256\n"),
                                     std::string("orvane word vectors 2\nwordnet-1\n256\n"),
                                     std::string("orvane word vectors 3\nwordnet-1\n128\n"), std::string()}) {
        // The unnamed stream is closed at the end of the statement, so the bytes are in the file
        // before the next line reads it. Unlike the cut file above, these do not even yield a
        // version.
        std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
        EXPECT_TRUE(WordVectors::versionOfFile(file).empty()) << bytes;
        EXPECT_FALSE(WordVectors::load(file)) << bytes;
    }
    std::filesystem::remove(file);
    EXPECT_TRUE(WordVectors::versionOfFile(file).empty());
    EXPECT_FALSE(WordVectors::load(file));
}

TEST(WordVectors, NoDatabaseGivesNone) {
    const TinyWordNet wordnet;
    // One missing file of the database is enough: build gives nothing and the version is empty,
    // instead of vectors made from the rest.
    std::filesystem::remove(wordnet.path() / "data.verb");
    EXPECT_FALSE(WordVectors::build(wordnet.path()));
    EXPECT_TRUE(WordVectors::versionOf(wordnet.path()).empty());
}

TEST(WordVectors, TheEmbedderFindsATextInOtherWords) {
    const TinyWordNet wordnet;
    NLEmbedder meanings(WordVectors::build(wordnet.path()));
    NLEmbedder words;
    ASSERT_TRUE(meanings.knowsMeanings());
    EXPECT_FALSE(words.knowsMeanings());
    // An embedding is two parts laid end to end: first the words' part, then the meaning part. The
    // slices taken further down rely on this order.
    EXPECT_EQ(meanings.dimension(), EmbeddingService::kDimension + WordVectors::kDimension);
    // Vectors made with and without meanings differ in length and must not be compared, which the
    // differing feature versions make visible.
    EXPECT_NE(meanings.featureVersion(), words.featureVersion());
    EXPECT_EQ(meanings.meaningOnlyThreshold(), NLEmbedder::kMeaningsThreshold);
    EXPECT_FALSE(words.meaningOnlyThreshold());

    const std::string hotel = "Check-in at the Avenida hotel, room 412, three nights.";
    const std::string galaxy = "The telescope found a distant galaxy.";
    // The question shares no word with the hotel text, so a score above the threshold can only
    // come from the meaning part.
    const std::string question = "where am I sleeping";
    const auto q = meanings.embedQuery(question);
    const auto h = meanings.embedDocuments({hotel, galaxy});
    ASSERT_TRUE(q && h[0] && h[1]);
    EXPECT_EQ(q->size(), meanings.dimension());
    EXPECT_NEAR(dot(*q, *q), 1.0f, 1e-4f);
    EXPECT_NEAR(dot(*h[0], *h[0]), 1.0f, 1e-4f);
    EXPECT_GT(dot(*q, *h[0]), NLEmbedder::kMeaningsThreshold);
    EXPECT_LT(dot(*q, *h[1]), 0.1f);
    EXPECT_EQ(meanings.embedQuery(question), q);
    // Words alone do not meet.
    EXPECT_LT(dot(*words.embedQuery(question), *words.embedQuery(hotel)), 0.05f);
    // A query's words bring their neighbours in meaning into its words' part
    // ("cycle": "bike"); a document's stay its own, so the stored vectors of
    // documents are not changed by it.
    const std::string bicycle = "My bike was taken from the rack.";
    const auto cycle = meanings.embedQuery("cycle");
    const auto cycleDocument = meanings.embedDocuments({"cycle"});
    const auto stored = meanings.embedDocuments({bicycle});
    ASSERT_TRUE(cycle && cycleDocument[0] && stored[0]);
    // Gives a view into the vector, not a copy, so the embedding must outlive it.
    const auto wordsPart = [](const EmbeddingVector& v) {
        return std::span<const float>(v).first(EmbeddingService::kDimension);
    };
    // A part of a unit vector is usually shorter than 1, so here the lengths have to be divided
    // out.
    const auto cosine = [&](std::span<const float> a, std::span<const float> b) {
        return dot(a, b) / std::sqrt(dot(a, a) * dot(b, b));
    };
    EXPECT_GT(cosine(wordsPart(*cycle), wordsPart(*stored[0])), 0.07f);
    EXPECT_LT(std::abs(cosine(wordsPart(*cycleDocument[0]), wordsPart(*stored[0]))), 0.05f);
    EXPECT_GT(dot(*cycle, *stored[0]), dot(*cycleDocument[0], *stored[0]));
    EXPECT_NEAR(dot(*cycle, *cycle), 1.0f, 1e-4f);
    // A general word ("property", in five of the nineteen synsets) brings
    // none: its query's words' part is its document's.
    const auto general = meanings.embedQuery("property");
    const auto generalDocument = meanings.embedDocuments({"property"});
    ASSERT_TRUE(general && generalDocument[0]);
    EXPECT_NEAR(cosine(wordsPart(*general), wordsPart(*generalDocument[0])), 1.0f, 1e-4f);
    // The counterpart of the check on "property": neighbours were added to the query "cycle", so
    // its words' part must differ from its document's.
    EXPECT_LT(cosine(wordsPart(*cycle), wordsPart(*cycleDocument[0])), 0.99f);
    // A text without a known word keeps the length of the others.
    const auto unknown = meanings.embedQuery("zorblat quexing");
    ASSERT_TRUE(unknown);
    EXPECT_EQ(unknown->size(), meanings.dimension());
    EXPECT_NEAR(dot(*unknown, *unknown), 1.0f, 1e-4f);
}

// A query with a word WordNet does not know (a name of the trade) goes by its
// words, which its meaning would leave out; one WordNet knows whole leans on
// its meaning. Its literal vector is its words' part of its own words alone.
TEST(WordVectors, AQueryOfAnUnknownWordGoesByItsWords) {
    const TinyWordNet wordnet;
    NLEmbedder meanings(WordVectors::build(wordnet.path()));
    // The whole vector has unit length, so the sum of squares over the meaning part is that part's
    // share of it. A failed embedding returns -1, because the fatal gtest checks cannot be used in
    // a function that returns a value.
    const auto meaningShare = [&](const std::string& query) {
        const auto v = meanings.embedQuery(query);
        EXPECT_TRUE(v) << query;
        if (!v) return -1.0f;
        const auto part = std::span<const float>(*v).subspan(EmbeddingService::kDimension);
        return dot(part, part);
    };
    EXPECT_NEAR(meaningShare("tenant lease"), EmbeddingService::kQueryMeaningShare, 1e-3f);
    EXPECT_LT(meaningShare("zorblat lease"), 0.01f);
    // What a query can score at most: one in words WordNet does not know
    // reaches little more than a stored vector's words' part.
    const auto reach = [&](const std::string& query) { return meanings.queryReach(*meanings.embedQuery(query)); };
    EXPECT_GT(reach("tenant lease"), 0.99f);
    // If meaning holds a share m of a stored vector's squared length, its words' part is sqrt(1 -
    // m) long; a share of 0.36 would leave 0.8. A query lying almost wholly in the words' part can
    // score no more than about that.
    EXPECT_NEAR(reach("zorblat lease"), std::sqrt(1 - EmbeddingService::kMeaningShare), 0.1f);
    // Without word vectors there is no meaning part to miss, so the full score stays within reach.
    EXPECT_EQ(NLEmbedder().queryReach(*NLEmbedder().embedQuery("zorblat lease")), 1.0f);

    EXPECT_FALSE(NLEmbedder().embedQueryWords("cycle"));
    const auto literal = meanings.embedQueryWords("cycle");
    const auto document = meanings.embedDocuments({"cycle"})[0];
    ASSERT_TRUE(literal && document);
    // The literal vector has only the width of the words' part, so it is compared with that slice
    // of a document and not with the whole embedding.
    ASSERT_EQ(literal->size(), EmbeddingService::kDimension);
    EXPECT_NEAR(dot(*literal, *literal), 1.0f, 1e-4f);
    // The document's words' part, without the neighbours a query brings.
    const auto wordsPart = std::span<const float>(*document).first(EmbeddingService::kDimension);
    EXPECT_NEAR(dot(*literal, wordsPart) / std::sqrt(dot(wordsPart, wordsPart)), 1.0f, 1e-4f);
}

TEST(WordVectors, TheApplicationsEmbedderReadsTheDataFileItIsGiven) {
    const TinyWordNet wordnet;
    const PrivateFolder folder("orvane-word-vectors-");
    const std::string good = (std::filesystem::path(folder.path()) / "good.bin").string();
    const std::string damaged = (std::filesystem::path(folder.path()) / "damaged.bin").string();
    const auto built = WordVectors::build(wordnet.path());
    ASSERT_TRUE(built && built->save(good));
    std::ofstream(damaged, std::ios::binary) << "not vectors";
    struct Case {
        const char* value;
        bool meanings;
    };
    // Set but empty: none; a file that is no vectors: words alone.
    for (const Case& c : {Case{"", false}, Case{damaged.c_str(), false}, Case{good.c_str(), true}}) {
        ::setenv("ORVANE_WORD_VECTORS", c.value, 1);
        EXPECT_EQ(WordVectors::englishFile(), std::filesystem::path(c.value));
        const auto embedder = NLEmbedder::english();
        EXPECT_EQ(embedder->knowsMeanings(), c.meanings) << c.value;
        if (c.meanings) {
            // The feature version carries the version of the data file, so embeddings made from
            // other word data can be told apart.
            EXPECT_EQ(embedder->featureVersion(), "5-" + built->version());
            // Read on the first embedding: the text finds its meaning.
            const auto q = embedder->embedQuery("where am I sleeping");
            const auto h = embedder->embedDocuments({"Check-in at the Avenida hotel, room 412, three nights."})[0];
            ASSERT_TRUE(q && h);
            EXPECT_GT(dot(*q, *h), NLEmbedder::kMeaningsThreshold);
        }
    }
    ::unsetenv("ORVANE_WORD_VECTORS");
}
