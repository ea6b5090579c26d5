#include "search/nl_embedder.h"

#include <gtest/gtest.h>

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
