#include "search/nl_embedder.h"

#include "search/vector_index.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

using namespace orvane;

namespace {

float dot(const EmbeddingVector& a, const EmbeddingVector& b) {
    float s = 0;
    for (std::size_t i = 0; i < a.size(); ++i) s += a[i] * b[i];
    return s;
}

}  // namespace

TEST(NLEmbedder, VectorsAreUnitLengthAndDeterministic) {
    NLEmbedder embedder;
    EXPECT_EQ(embedder.id(), "nl");
    EXPECT_TRUE(embedder.isReady());
    const auto v = embedder.embedQuery("Quarterly revenue grew by 12 percent.");
    ASSERT_TRUE(v.has_value());
    EXPECT_EQ(v->size(), 512u);
    EXPECT_NEAR(dot(*v, *v), 1.0f, 1e-5f);
    EXPECT_EQ(*v, *embedder.embedQuery("Quarterly revenue grew by 12 percent."));
    // Case and Unicode normalisation do not change the vector.
    EXPECT_NEAR(dot(*v, *embedder.embedQuery("QUARTERLY REVENUE GREW BY 12 PERCENT.")), 1.0f, 1e-5f);
    const auto composed = embedder.embedQuery("caf\u00E9 cr\u00E8me");
    EXPECT_NEAR(dot(*composed, *embedder.embedQuery("cafe\u0301 cre\u0300me")), 1.0f, 1e-5f);
}

TEST(NLEmbedder, TextsWithoutWords) {
    NLEmbedder embedder;
    EXPECT_FALSE(embedder.embedQuery("").has_value());
    EXPECT_FALSE(embedder.embedQuery(" \n\t \n").has_value());
    EXPECT_FALSE(embedder.embedQuery("... --- !!!").has_value());
    // Only stopwords and short words: they are used, since there is nothing else.
    EXPECT_TRUE(embedder.embedQuery("to be or not to be").has_value());
    // Invalid UTF-8 is read, not rejected.
    EXPECT_TRUE(embedder.embedQuery("caf\xFF invoice").has_value());
}

TEST(NLEmbedder, SentencesAreCappedAndTrimmed) {
    std::string first48;
    std::string all60;
    for (int i = 0; i < 60; ++i) {
        const std::string s = "Sentence number " + std::to_string(i) + " mentions topic" + std::to_string(i) + ". ";
        if (i < 48) first48 += s;
        all60 += s;
    }
    EXPECT_EQ(EmbeddingService::sentences(all60, 48).size(), 48u);
    EXPECT_EQ(EmbeddingService::sentences("  One.  \n\n  Two!  ", 10), (std::vector<std::string>{"One.", "Two!"}));
    EXPECT_TRUE(EmbeddingService::sentences(" \n ", 10).empty());

    NLEmbedder embedder;
    EXPECT_EQ(*embedder.embedQuery(all60), *embedder.embedQuery(first48));

    // One endless sentence costs bounded work and still embeds.
    std::string huge;
    for (int i = 0; i < 400000; ++i) huge += "word" + std::to_string(i % 997) + " ";
    EXPECT_TRUE(embedder.embedQuery(huge).has_value());
}

TEST(NLEmbedder, WorkerCount) {
    struct Case {
        std::size_t texts, processors, workers;
    };
    const Case cases[] = {{3, 8, 3}, {100, 8, 7}, {100, 2, 1}, {100, 1, 1}, {100, 0, 1}, {1, 8, 1}};
    for (const Case& c : cases) {
        EXPECT_EQ(NLEmbedder::workerCount(c.texts, c.processors), c.workers) << c.texts << " on " << c.processors;
    }
}

TEST(NLEmbedder, BatchKeepsLengthAndOrder) {
    NLEmbedder embedder;
    EXPECT_TRUE(embedder.embedDocuments({}).empty());
    std::vector<std::string> texts;
    for (int i = 0; i < 37; ++i) texts.push_back(i % 5 == 0 ? "  " : "document " + std::to_string(i) + " about item" + std::to_string(i));
    const auto vectors = embedder.embedDocuments(texts);
    ASSERT_EQ(vectors.size(), texts.size());
    for (std::size_t i = 0; i < texts.size(); ++i) {
        EXPECT_EQ(vectors[i], embedder.embedQuery(texts[i])) << i;
        EXPECT_EQ(vectors[i].has_value(), i % 5 != 0) << i;
    }
}

namespace {

// The calibration corpus of the built-in embedder: one document per topic, two
// of them (0 and 1) about ending a lease in different words.
const std::vector<std::string>& calibrationCorpus() {
    static const std::vector<std::string> docs = {
        "The tenant may end this lease early. Early termination of the lease requires sixty days written notice "
        "to the landlord. The security deposit is returned within thirty days.",
        "Terminating a rental agreement before its end date: tenants who terminate must notify the landlord in "
        "writing. Leases often charge a fee for terminating early.",
        "Preheat the oven to 200 degrees. Mix flour, butter and sugar, then knead the dough and bake the bread for "
        "forty minutes until golden.",
        "The telescope observed a distant galaxy. Astronomers measured the redshift of the spiral galaxy and "
        "estimated its distance in light years.",
        "The football match ended in a draw. The striker scored twice in the second half, but the goalkeeper "
        "conceded a late penalty.",
        "Your annual income tax return is due in April. Deductions for charitable donations reduce taxable income; "
        "keep the receipts for the tax office.",
        "The patient was prescribed antibiotics for the infection. The doctor recommended rest, fluids, and a "
        "follow-up appointment in two weeks.",
        "Install the package with the package manager, then configure the server by editing the configuration "
        "file and restart the service.",
        "The river flooded the valley after heavy rainfall. Farmers lost crops and the village was evacuated while "
        "engineers inspected the dam.",
        "Quarterly revenue grew by twelve percent. The board approved the budget and the company plans to hire new "
        "engineers next year.",
        "The orchestra performed a symphony by the composer. Violins and cellos opened the concert, and the "
        "audience applauded the conductor.",
        "Photosynthesis converts sunlight, water and carbon dioxide into glucose and oxygen inside the "
        "chloroplasts of plant cells.",
    };
    return docs;
}

}  // namespace

// The search thresholds assume: unrelated texts under the 0.12 cut, texts sharing
// a query's words above it, close lexical neighbours at 0.45 or more.
TEST(NLEmbedder, Calibration) {
    NLEmbedder embedder;
    const auto& docs = calibrationCorpus();
    std::vector<EmbeddingVector> vectors;
    for (const auto& d : docs) vectors.push_back(*embedder.embedQuery(d));

    for (std::size_t i = 0; i < docs.size(); ++i) {
        for (std::size_t j = i + 1; j < docs.size(); ++j) {
            const float s = dot(vectors[i], vectors[j]);
            if (i == 0 && j == 1) {
                EXPECT_GT(s, 0.2f) << "the two lease documents";
            } else {
                EXPECT_LE(s, VectorIndex::kScoreCut) << i << " vs " << j;
            }
        }
    }

    struct Query {
        const char* text;
        std::size_t document;
    };
    const Query queries[] = {
        {"early termination of the lease", 0}, {"terminating a rental", 1}, {"bake bread", 2},
        {"galaxy redshift", 3}, {"penalty in the second half", 4}, {"income tax deductions", 5},
        {"antibiotics for the infection", 6}, {"flood damage in the valley", 8}, {"concert symphony orchestra", 10},
    };
    for (const Query& q : queries) {
        const EmbeddingVector v = *embedder.embedQuery(q.text);
        for (std::size_t d = 0; d < docs.size(); ++d) {
            const float s = dot(v, vectors[d]);
            if (d == q.document) {
                EXPECT_GT(s, 0.2f) << q.text;
            } else if (d > 1 || q.document > 1) {
                EXPECT_LT(s, 0.14f) << q.text << " vs " << d;
            }
        }
    }

    const std::pair<const char*, const char*> neighbours[] = {
        {"The tenant terminated the lease early.", "Early termination of the lease by the tenant."},
        {"The invoice is overdue.", "Please pay the overdue invoice."},
        {"kitchen renovation costs", "The renovation of the kitchen cost more than planned."},
    };
    for (const auto& [a, b] : neighbours) {
        EXPECT_GE(dot(*embedder.embedQuery(a), *embedder.embedQuery(b)), 0.45f) << a << " / " << b;
    }
}

// Vector search over the corpus: the document with the query's words first, the
// one that only shares its meaning (other forms of the words) next, the rest cut.
TEST(NLEmbedder, NearestChunksOfACorpus) {
    NLEmbedder embedder;
    const auto& docs = calibrationCorpus();
    const auto vectors = embedder.embedDocuments(docs);
    VectorIndex index;
    for (std::size_t i = 0; i < docs.size(); ++i) {
        index.append(static_cast<std::int64_t>(100 + i), static_cast<std::int64_t>(i), "/doc" + std::to_string(i),
                     *vectors[i]);
    }
    const auto hits = index.topK(*embedder.embedQuery("early termination of the lease"), 400);
    ASSERT_GE(hits.size(), 2u);
    EXPECT_EQ(hits[0].fileId, 0);
    EXPECT_EQ(hits[1].fileId, 1);
    // Only the server document, which shares the n-grams of "termination"'s suffix, may pass the cut too.
    for (std::size_t i = 2; i < hits.size(); ++i) EXPECT_EQ(hits[i].fileId, 7) << hits[i].score;
}

// A mixed-case identifier meets the words it is made of, and a word pair meets
// the same pair in the other order; lower-case run-together words stay one word.
TEST(NLEmbedder, IdentifierPiecesAndWordPairs) {
    NLEmbedder embedder;
    const auto score = [&](const char* a, const char* b) { return dot(*embedder.embedQuery(a), *embedder.embedQuery(b)); };
    const float pieces = score("read an encoded strip", "TIFFReadEncodedStrip");
    EXPECT_GT(pieces, VectorIndex::kScoreCut);
    EXPECT_GT(pieces, score("read an encoded strip", "tiffreadencodedstrip") + 0.1f);
    // Capitals followed by a word: the capitals are one piece.
    EXPECT_GT(score("parse the XML header", "XMLHeaderParser"), VectorIndex::kScoreCut);

    // A pair of neighbouring words is the same feature in either order.
    EXPECT_NEAR(score("lease termination", "termination lease"), 1.0f, 1e-5f);
    EXPECT_LT(score("lease termination", "lease notice termination"), 0.9f);
}

// A file's later chunks lean towards its first: the first (and a file of one
// chunk) keeps its vector, absent vectors stay absent, the rest stay unit vectors.
TEST(NLEmbedder, FileContextLeansOnTheFirstChunk) {
    NLEmbedder embedder;
    const auto& docs = calibrationCorpus();
    const EmbeddingVector opening = *embedder.embedQuery(docs[3]);
    const EmbeddingVector later = *embedder.embedQuery(docs[4]);

    std::vector<std::optional<EmbeddingVector>> file = {std::nullopt, opening, later, std::nullopt};
    embedder.addFileContext(file);
    EXPECT_FALSE(file[0]);
    EXPECT_FALSE(file[3]);
    EXPECT_EQ(*file[1], opening);
    ASSERT_TRUE(file[2]);
    EXPECT_NEAR(dot(*file[2], *file[2]), 1.0f, 1e-5f);
    const float length = std::sqrt(1 + NLEmbedder::kFileContextWeight * NLEmbedder::kFileContextWeight +
                                   2 * NLEmbedder::kFileContextWeight * dot(opening, later));
    EXPECT_NEAR(dot(*file[2], later), (1 + NLEmbedder::kFileContextWeight * dot(opening, later)) / length, 1e-5f);

    std::vector<std::optional<EmbeddingVector>> single = {later};
    embedder.addFileContext(single);
    EXPECT_EQ(*single[0], later);
    std::vector<std::optional<EmbeddingVector>> none = {std::nullopt};
    embedder.addFileContext(none);
    EXPECT_FALSE(none[0]);
}

// The thresholds hold for a later chunk with its file's context: files of two
// unrelated calibration documents, the opening i and the later chunk j. A query
// for either finds the chunk over the cut; other queries stay under it.
TEST(NLEmbedder, CalibrationWithFileContext) {
    NLEmbedder embedder;
    const auto& docs = calibrationCorpus();
    const auto vectors = embedder.embedDocuments(docs);
    const std::pair<const char*, std::size_t> queries[] = {
        {"bake bread", 2}, {"galaxy redshift", 3}, {"penalty in the second half", 4}, {"income tax deductions", 5},
        {"antibiotics for the infection", 6}, {"flood damage in the valley", 8}, {"concert symphony orchestra", 10},
    };
    std::vector<float> unrelated;
    for (std::size_t i = 2; i < docs.size(); ++i) {
        for (std::size_t j = 2; j < docs.size(); ++j) {
            if (i == j) continue;
            std::vector<std::optional<EmbeddingVector>> file = {vectors[i], vectors[j]};
            embedder.addFileContext(file);
            const EmbeddingVector& chunk = *file[1];
            for (const auto& [text, document] : queries) {
                const float s = dot(*embedder.embedQuery(text), chunk);
                if (document == i || document == j) {
                    EXPECT_GT(s, VectorIndex::kScoreCut) << text << " vs " << i << "+" << j;
                } else {
                    EXPECT_LE(s, VectorIndex::kScoreCut) << text << " vs " << i << "+" << j;
                }
            }
            for (std::size_t k = 2; k < docs.size(); ++k) {
                if (k != i && k != j) unrelated.push_back(dot(*vectors[k], chunk));
            }
        }
    }
    // Against whole documents unrelated to both halves the chunk's scores spread
    // as those of two documents do: 95 in a hundred under the cut.
    std::sort(unrelated.begin(), unrelated.end());
    EXPECT_LE(unrelated[unrelated.size() * 95 / 100], VectorIndex::kScoreCut);
    EXPECT_LT(unrelated[unrelated.size() / 2], 0.06f);
}
