/*
 * Builds an encoder from a model folder and reads how its outputs are pooled. loadEncoder() parses
 * the configuration, indexes the tensors of all weight files by name, and works out the prefix the
 * checkpoint puts before its tensor names. It then gives XlmrEncoder::load() a lookup that finds
 * each tensor in the file that holds it. Failures return an empty result, with the reason in
 * `error` when the caller passed one.
 */
#include "ml/encoder_folder.h"

#include "base/atomic_file.h"
#include "ml/model_json.h"
#include "ml/safetensors.h"
#include "ml/xlmr_encoder.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <system_error>
#include <vector>

namespace orvane::EncoderFolder {

namespace {

namespace fs = std::filesystem;

// Caps on the small model files; real ones are a few kilobytes.
using ModelJson::kMaxConfigBytes;
// More weight files than any encoder of this size is split into.
constexpr std::size_t kMaxWeightFiles = 64;
constexpr const char* kWeightsExtension = ".safetensors";
constexpr const char* kPoolingFile = "1_Pooling/config.json";
const std::string kWordEmbeddings = "embeddings.word_embeddings.weight";

bool fail(std::string* error, std::string message) {
    if (error) *error = std::move(message);
    return false;
}

}  // namespace

std::unique_ptr<XlmrEncoder> loadEncoder(const std::string& folder, const std::function<void(XlmrConfig&)>& adjust,
                                         std::string* error) {
    std::string text, why;
    if (!readWholeFile(folder + "/config.json", text, kMaxConfigBytes, &why)) {
        fail(error, "cannot read config.json: " + why);
        return nullptr;
    }
    auto config = XlmrConfig::fromJson(text, error);
    if (!config) return nullptr;
    // Changes made by the caller go into the same config that XlmrEncoder::load() receives below.
    if (adjust) adjust(*config);

    std::vector<std::string> weightPaths;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.ends_with(kWeightsExtension) && it->is_regular_file(ec)) weightPaths.push_back(it->path().string());
    }
    // Directory order is unspecified; sorting makes the files open in the same order, and so the
    // first bad one reported the same, on every run.
    std::sort(weightPaths.begin(), weightPaths.end());
    if (weightPaths.empty()) {
        fail(error, "the model folder holds no .safetensors file");
        return nullptr;
    }
    if (weightPaths.size() > kMaxWeightFiles) {
        fail(error, "the model folder holds too many .safetensors files");
        return nullptr;
    }
    std::vector<std::shared_ptr<SafeTensorsFile>> files;
    // Holds plain pointers into the objects that `files` owns, so `files` must live as long as the
    // lookup is used.
    std::map<std::string, const SafeTensorsFile*, std::less<>> owner;
    std::string prefix;
    bool prefixFound = false;
    for (const auto& path : weightPaths) {
        auto file = SafeTensorsFile::open(path, error);
        if (!file) return nullptr;
        for (const auto& [name, info] : file->tensors()) {
            if (!owner.emplace(name, file.get()).second) {
                fail(error, "tensor \"" + name + "\" appears in two weight files");
                return nullptr;
            }
            if (name.ends_with(kWordEmbeddings)) {
                // For example "roberta.embeddings.word_embeddings.weight" has 41 characters and
                // the suffix 33, which leaves the 8 of "roberta.". A bare name leaves an empty
                // prefix, which is valid, hence the separate prefixFound.
                prefix = name.substr(0, name.size() - kWordEmbeddings.size());
                prefixFound = true;
            }
        }
        files.push_back(std::move(file));
    }
    if (!prefixFound) {
        fail(error, "missing tensor \"" + kWordEmbeddings + "\"");
        return nullptr;
    }
    // Captures the local index by reference, so it must not be called after this function returns.
    const WeightLookup lookup = [&](const std::string& name, const std::vector<std::int64_t>& shape,
                                    std::string* why) -> std::optional<FloatBlock> {
        const auto it = owner.find(name);
        if (it == owner.end()) {
            fail(why, "missing tensor \"" + name + "\"");
            return std::nullopt;
        }
        return it->second->floats(name, shape, why);
    };

    return XlmrEncoder::load(*config, lookup, prefix, error);
}

std::optional<Pooling> pooling(const std::string& folder, Pooling fallback, std::string* error) {
    const std::string path = folder + "/" + kPoolingFile;
    std::error_code ec;
    // The file is optional: the caller's fallback applies when it is not found, while a failed
    // read below gives nullopt instead of the fallback.
    if (!fs::exists(path, ec)) return fallback;
    std::string text, why;
    if (!readWholeFile(path, text, kMaxConfigBytes, &why)) {
        fail(error, "cannot read the pooling config: " + why);
        return std::nullopt;
    }
    return poolingFromJson(text, error);
}

}  // namespace orvane::EncoderFolder
