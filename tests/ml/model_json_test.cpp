// The model files' JSON readers refuse a hostile file, saying why, before they
// build it into a tree.

#include "ml/model_json.h"
#include "ml/qwen3_model.h"
#include "ml/qwen3_tokenizer.h"
#include "ml/safetensors.h"
#include "ml/xlmr_encoder.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace orvane {
namespace {

namespace fs = std::filesystem;

// Feeds oversized, over-deep and over-full JSON documents to six readers and checks the reason
// each one gives. The fixture gives each test a fresh temporary folder, which the readers that
// need files on disk share through write(). The test wraps every reader in one signature, document
// in and error text out, so a single table can pair readers with documents. Each wrapper itself
// expects a refusal, and the loops then check only the text it returns.
class ModelJsonTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "orvane-model-json-XXXXXX").string();
        // mkdtemp replaces the six X characters inside the buffer it is given, so pattern must be
        // a writable string and holds the real folder name only after this call.
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        folder = pattern;
    }
    void TearDown() override { fs::remove_all(folder); }

    std::string write(const std::string& name, const std::string& bytes) const {
        const auto path = (folder / name).string();
        // The stream is a temporary, closed and flushed at the end of this statement, so a reader
        // can open the path as soon as it is returned.
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }

    fs::path folder;
};

TEST_F(ModelJsonTest, EachReaderRefusesAFileTooLargeTooDeepOrOfTooManyValuesAndSaysWhy) {
    using Reader = std::function<std::string(const std::string& document)>;
    const Reader qwenConfig = [](const std::string& d) {
        std::string error;
        // EXPECT rather than ASSERT: a fatal assertion returns without a value, which a lambda
        // returning a string cannot do.
        EXPECT_FALSE(Qwen3Config::parse(d, &error));
        return error;
    };
    const Reader encoderConfig = [](const std::string& d) {
        std::string error;
        EXPECT_FALSE(XlmrConfig::fromJson(d, &error));
        return error;
    };
    const Reader pooling = [](const std::string& d) {
        std::string error;
        EXPECT_FALSE(poolingFromJson(d, &error));
        return error;
    };
    const Reader tokenizer = [](const std::string& d) {
        std::string error;
        EXPECT_FALSE(Qwen3Tokenizer::fromJson(d, &error));
        return error;
    };
    const Reader weightIndex = [this](const std::string& d) {
        // Each call overwrites the index left by the last one, since weightFiles takes the folder
        // and not the text.
        write(Qwen3Model::kIndexFile, d);
        std::string error;
        EXPECT_FALSE(Qwen3Model::weightFiles(folder.string(), &error));
        return error;
    };
    const Reader weightsHeader = [this](const std::string& d) {
        std::string bytes(8, '\0');
        // A safetensors file starts with its header's length as eight little-endian bytes: a
        // 300-byte document (0x12c) gives 2c 01 and six zeros. The JSON follows, with no tensor
        // data after it.
        for (int b = 0; b < 8; ++b) bytes[b] = static_cast<char>((std::uint64_t{d.size()} >> (8 * b)) & 0xff);
        std::string error;
        EXPECT_FALSE(SafeTensorsFile::open(write("model.safetensors", bytes + d), &error));
        return error;
    };

    // The object is a level too, so kMaxDepth arrays inside it reach kMaxDepth + 1, one past the
    // limit.
    const auto deep = "{\"a\": " + std::string(ModelJson::kMaxDepth, '[') + std::string(ModelJson::kMaxDepth, ']') + "}";
    std::string manyValues = "{\"a\": [0";
    // Starts at 1 because the first zero is already written. The zeros alone equal the limit, so
    // the refusal depends on something around them being counted as well.
    for (std::size_t i = 1; i < ModelJson::kMaxConfigValues; ++i) manyValues += ",0";
    manyValues += "]}";
    // The wrapping adds nine bytes to the limit, while the document stays one level deep with a
    // single string.
    const auto large = "{\"a\": \"" + std::string(ModelJson::kMaxConfigBytes, 'x') + "\"}";
    struct Case {
        const char* reader;
        // References, so each row must name a Reader and a string that outlive the table; a bare
        // lambda here would bind to a temporary.
        const Reader& read;
        const std::string& document;
        std::string reason;
    };
    const std::string deeper = "nests deeper than " + std::to_string(ModelJson::kMaxDepth);
    const std::string more = "holds more than " + std::to_string(ModelJson::kMaxConfigValues) + " values";
    const std::string larger = "larger than " + std::to_string(ModelJson::kMaxConfigBytes) + " bytes";
    const std::vector<Case> cases = {
        {"config.json", qwenConfig, deep, "config.json is not readable: the document " + deeper},
        {"config.json", qwenConfig, manyValues, "config.json is not readable: the document " + more},
        {"config.json", qwenConfig, large, "config.json is not readable: the document is " + larger},
        {"encoder config", encoderConfig, deep, "config.json is not readable: the document " + deeper},
        {"encoder config", encoderConfig, manyValues, "config.json is not readable: the document " + more},
        {"encoder config", encoderConfig, large, "config.json is not readable: the document is " + larger},
        {"pooling", pooling, deep, "pooling config is not readable: the document " + deeper},
        {"pooling", pooling, manyValues, "pooling config is not readable: the document " + more},
        {"tokenizer", tokenizer, deep, "not readable: the document " + deeper},
        {"weight index", weightIndex, deep,
         std::string(Qwen3Model::kIndexFile) + " is not readable: the document " + deeper},
        {"weights header", weightsHeader, deep, "header is not readable: the document " + deeper},
    };
    for (const auto& c : cases) {
        const std::string error = c.read(c.document);
        // Matches part of the message, so a reader may put its own words before the reason.
        EXPECT_NE(error.find(c.reason), std::string::npos) << c.reader << ": " << error;
    }
    // One level less reads as JSON: the readers go on to their own checks.
    const auto fits = "{\"a\": " + std::string(ModelJson::kMaxDepth - 1, '[') +
                      std::string(ModelJson::kMaxDepth - 1, ']') + "}";
    // The wrappers still expect a refusal here, so each of these readers must turn the document
    // down for its content. Pooling is not among them.
    for (const Reader* read : {&qwenConfig, &encoderConfig, &tokenizer, &weightIndex, &weightsHeader}) {
        EXPECT_EQ((*read)(fits).find("not readable"), std::string::npos) << (*read)(fits);
    }
}

}  // namespace
}  // namespace orvane
