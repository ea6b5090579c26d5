/*
 * Checks the path from text to vector in two steps. The tokenizer turns text into ids of a small
 * vocabulary, and the model then loads a folder made by TinyModel, with a vocab.txt added, and
 * embeds a few texts. Both tests also check the error text given when a vocabulary does not fit.
 */
#include "selftest/bert_embedder.h"

#include "base/temporary_files.h"
#include "ml/tiny_model.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>

namespace orvane {
namespace {

// A token's id is its line, counted from 0: [CLS] is 2, [SEP] is 3 and "cat" is 5. Moving a line
// changes the ids expected below. Pieces with ## continue a word, so "cats" becomes 5, 6.
constexpr const char* kVocabulary = "[PAD]\n[UNK]\n[CLS]\n[SEP]\nthe\ncat\n##s\nsat\non\nmat\n.\ncafe\n,\nun\n##able\n";

TEST(WordPieceTokenizer, SplitsWordsIntoTheLongestPiecesOfTheVocabulary) {
    const auto tokenizer = WordPieceTokenizer::fromVocabulary(kVocabulary);
    ASSERT_TRUE(tokenizer.has_value());
    struct Case {
        std::string text;
        std::vector<int> ids;
    };
    const std::vector<Case> cases = {
        {"The cats sat on the mat.", {2, 4, 5, 6, 7, 8, 4, 9, 10, 3}},
        {"CAFÉ,unable", {2, 11, 12, 13, 14, 3}},         // lower-cased, accent stripped, comma its own word
        {"dog cat", {2, 1, 5, 3}},                       // an unknown word is one [UNK]
        {"", {2, 3}},
        {"\t the\u200b\n", {2, 4, 3}},                   // white space and format characters go
        {std::string(101, 'a'), {2, 1, 3}},      // a word over 100 characters is [UNK]
    };
    for (const auto& testCase : cases) {
        EXPECT_EQ(tokenizer->encode(testCase.text, 512), testCase.ids) << testCase.text;
    }
    // Cut to the limit with [SEP] kept last.
    EXPECT_EQ(tokenizer->encode("the cat sat on the mat", 4), (std::vector<int>{2, 4, 5, 3}));
    EXPECT_EQ(WordPieceTokenizer::basicTokens("北京abc"), (std::vector<std::string>{"北", "京", "abc"}));

    std::string error;
    EXPECT_FALSE(WordPieceTokenizer::fromVocabulary("[PAD]\n[CLS]\n", &error).has_value());
    EXPECT_EQ(error, "vocab.txt has no [SEP] token");
}

TEST(BertModel, LoadsAnEncoderFolderWithAVocabularyAndGivesUnitVectors) {
    PrivateFolder folder("orvane-bert-");
    testing::TinyModel::create(folder.path());
    // Takes away the other tokenizer's file, so that loading has to ask for vocab.txt.
    std::filesystem::remove(folder.path() + "/sentencepiece.bpe.model");
    std::filesystem::remove_all(folder.path() + "/1_Pooling");
    std::string error;
    EXPECT_EQ(BertModel::load(folder.path(), &error), nullptr);
    EXPECT_TRUE(error.starts_with("cannot read vocab.txt")) << error;

    std::ofstream(folder.path() + "/vocab.txt") << kVocabulary;
    const auto model = BertModel::load(folder.path(), &error);
    ASSERT_NE(model, nullptr) << error;
    EXPECT_EQ(model->dimension(), 16);
    const auto vectors = model->embed({"the cat sat", "the cat sat", "on the mat", ""});
    ASSERT_EQ(vectors.size(), 4u);
    for (const auto& vector : vectors) {
        ASSERT_EQ(vector.size(), 16u);
        double norm = 0;
        for (float v : vector) norm += double(v) * v;
        EXPECT_NEAR(std::sqrt(norm), 1.0, 1e-4);
    }
    // Equal texts in one batch must give equal vectors, up to rounding.
    for (std::size_t k = 0; k < 16; ++k) EXPECT_NEAR(vectors[0][k], vectors[1][k], 1e-5);
    EXPECT_NE(vectors[0], vectors[2]);
    // Positions count from 0: a long text fills every position the model has.
    std::string many;
    for (int i = 0; i < 600; ++i) many += "the ";
    // The 600 words are cut to 514 tokens, [CLS] and [SEP] included.
    EXPECT_EQ(model->tokens(many).size(), 514u);
    EXPECT_EQ(model->embed({many}).size(), 1u);

    // Writes 15 + 1 + 5000 = 5016 tokens, more than the tiny model has embeddings for. Without the
    // refusal, high ids would point past its table.
    std::ofstream(folder.path() + "/vocab.txt") << kVocabulary << std::string(5000, 'x') << "\n" << [] {
        std::string extra;
        for (int i = 0; i < 5000; ++i) extra += "t" + std::to_string(i) + "\n";
        return extra;
    }();
    EXPECT_EQ(BertModel::load(folder.path(), &error), nullptr);
    EXPECT_EQ(error, "the vocabulary has more tokens than the model");
}

}  // namespace
}  // namespace orvane
