/*
 * Turns a model's JSON configuration and named weight blocks into a transformer encoder, runs
 * token sequences through it, and pools the resulting rows into one vector per sequence. The
 * configuration is checked first, because loading derives the weight shapes it requests from those
 * numbers. A forward pass lays the sequences end to end as rows of one matrix, without padding,
 * embeds them, then updates that matrix in place layer by layer. The sequence lengths are what
 * keep the sequences apart, both in attention and in pooling, so pooling needs the same lengths in
 * the same order. Scratch buffers are kept in the encoder behind a mutex for reuse between passes.
 */
#include "ml/xlmr_encoder.h"

#include "ml/model_json.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace orvane {

namespace {

// Caps on what a config may ask for; generous for encoders of this family, and
// small enough that a hostile config cannot make the loader allocate wildly.
constexpr int kMaxVocabulary = 1 << 21;
// Bounds the head count as well as the width. At this cap the stacked query, key and value weight
// of one layer is 3 × 8192 × 8192 = 201,326,592 floats.
constexpr int kMaxHidden = 8192;
constexpr int kMaxLayers = 128;
constexpr int kMaxIntermediate = 65536;
constexpr int kMaxPositions = 1 << 16;

// Returns false whatever happens, so a check can report and leave in one return statement. A null
// `error` drops the message.
bool fail(std::string* error, std::string message) {
    if (error) *error = std::move(message);
    return false;
}

// Reads one integer within [low, high]. A missing or null optional key succeeds and leaves `out`
// untouched, so the caller's default stands; a required one fails. `out` is written only on
// success.
bool readInt(const nlohmann::json& j, const char* key, int low, int high, bool required, int& out,
             std::string* error) {
    const auto it = j.find(key);
    if (it == j.end() || it->is_null()) return required ? fail(error, std::string("config.json lacks ") + key) : true;
    if (!it->is_number_integer()) return fail(error, std::string("config.json: ") + key + " is not an integer");
    // The range is checked on the wide value before narrowing: 4294967298 cast straight to int
    // would typically become 2 and pass as a small size.
    const auto v = it->get<long long>();
    if (v < low || v > high) return fail(error, std::string("config.json: ") + key + " is out of range");
    out = static_cast<int>(v);
    return true;
}

std::vector<std::int64_t> shape(std::initializer_list<int> dims) {
    std::vector<std::int64_t> s;
    for (int d : dims) s.push_back(d);
    return s;
}

// The object of a configuration file; absent, with why, when it is refused or no object.
std::optional<nlohmann::json> configObject(std::string_view text, const char* what, std::string* error) {
    std::string refused;
    auto parsed = ModelJson::parse(text, ModelJson::kMaxConfigBytes, ModelJson::kMaxConfigValues, refused);
    if (!parsed || !parsed->is_object()) {
        // `refused` stays empty when the text parsed but holds, say, an array, which is how the
        // two messages are told apart.
        fail(error, std::string(what) + (refused.empty() ? " is not a JSON object" : " is not readable: " + refused));
        return std::nullopt;
    }
    return parsed;
}

}  // namespace

// The reads are chained with ||, so the first failure stops the chain and its message is the one
// reported. The checks that combine several fields come after all of them are read.
std::optional<XlmrConfig> XlmrConfig::fromJson(std::string_view text, std::string* error) {
    const auto parsed = configObject(text, "config.json", error);
    if (!parsed) return std::nullopt;
    const nlohmann::json& j = *parsed;
    XlmrConfig c;
    if (!readInt(j, "vocab_size", 1, kMaxVocabulary, true, c.vocabSize, error) ||
        !readInt(j, "hidden_size", 1, kMaxHidden, true, c.hiddenSize, error) ||
        !readInt(j, "num_hidden_layers", 1, kMaxLayers, true, c.numHiddenLayers, error) ||
        !readInt(j, "num_attention_heads", 1, kMaxHidden, true, c.numAttentionHeads, error) ||
        !readInt(j, "intermediate_size", 1, kMaxIntermediate, true, c.intermediateSize, error) ||
        !readInt(j, "max_position_embeddings", 1, kMaxPositions, true, c.maxPositionEmbeddings, error) ||
        !readInt(j, "type_vocab_size", 1, 1024, false, c.typeVocabSize, error) ||
        !readInt(j, "pad_token_id", 0, kMaxVocabulary, false, c.padTokenId, error))
        return std::nullopt;
    // Attention splits each row evenly among the heads: 768 over 12 heads gives 64 each, while 768
    // over 10 is refused.
    if (c.hiddenSize % c.numAttentionHeads != 0) {
        fail(error, "config.json: hidden_size is not a multiple of num_attention_heads");
        return std::nullopt;
    }
    if (c.maxTokens() < 2) {
        fail(error, "config.json: max_position_embeddings leaves no room for tokens");
        return std::nullopt;
    }
    // A missing activation is accepted as gelu, the only one the forward pass applies. An explicit
    // null is refused here, unlike in readInt.
    if (const auto act = j.find("hidden_act"); act != j.end() && !(act->is_string() && *act == "gelu")) {
        fail(error, "config.json: only the gelu activation is supported");
        return std::nullopt;
    }
    // Zero, negative values and values above 1 are refused; a missing key keeps the default.
    if (const auto eps = j.find("layer_norm_eps"); eps != j.end()) {
        if (!eps->is_number() || !(eps->get<double>() > 0) || eps->get<double>() > 1) {
            fail(error, "config.json: layer_norm_eps is out of range");
            return std::nullopt;
        }
        c.layerNormEps = static_cast<float>(eps->get<double>());
    }
    return c;
}

// The flags are tried in a fixed order, so a file that sets both mean and cls yields mean. With no
// flag set the result is mean too.
std::optional<Pooling> poolingFromJson(std::string_view text, std::string* error) {
    const auto parsed = configObject(text, "pooling config", error);
    if (!parsed) return std::nullopt;
    const nlohmann::json& j = *parsed;
    // Only a JSON true counts as on; a number such as 1 or a string counts as off.
    auto on = [&](const char* key) {
        const auto it = j.find(key);
        return it != j.end() && it->is_boolean() && it->get<bool>();
    };
    if (on("pooling_mode_mean_tokens")) return Pooling::mean;
    if (on("pooling_mode_cls_token")) return Pooling::cls;
    if (on("pooling_mode_max_tokens")) return Pooling::max;
    if (on("pooling_mode_lasttoken")) return Pooling::lastToken;
    return Pooling::mean;
}

// Buffers of a forward pass, kept from one call to the next.
struct XlmrEncoder::Workspace {
    // For hidden size h and intermediate size f, these are 3h, h and f wide, with one row per
    // token of the batch. Every layer overwrites them.
    Matrix qkv, context, inter;
    std::vector<std::size_t> lengths;
    // Both are flat over the batch, one entry per row of the hidden matrix.
    std::vector<int> ids, positions;
};

XlmrEncoder::XlmrEncoder() : workspace_(std::make_unique<Workspace>()) {}
// Defined here, where Workspace is a complete type, as deleting it through a unique_ptr requires.
XlmrEncoder::~XlmrEncoder() = default;

std::unique_ptr<XlmrEncoder> XlmrEncoder::load(const XlmrConfig& c, const WeightLookup& weights,
                                               const std::string& prefix, std::string* error) {
    auto encoder = std::unique_ptr<XlmrEncoder>(new XlmrEncoder());
    encoder->config_ = c;
    const int h = c.hiddenSize;
    const int f = c.intermediateSize;
    bool ok = true;
    // Does nothing once a lookup has failed, so the calls below need no checks of their own and
    // `error` keeps the first failure's message.
    auto get = [&](const std::string& name, std::vector<std::int64_t> s, FloatBlock& into) {
        if (!ok) return;
        auto block = weights(prefix + name, s, error);
        if (!block) {
            ok = false;
            return;
        }
        into = std::move(*block);
    };
    // A linear layer's weight (out × in) and bias.
    auto getLinear = [&](const std::string& name, int out, int in, LinearWeight& into) {
        FloatBlock weight, bias;
        get(name + ".weight", shape({out, in}), weight);
        get(name + ".bias", shape({out}), bias);
        // Laying out a weight needs both blocks present, so it is skipped after a failed lookup.
        if (ok)
            into = LinearWeight::make(std::move(weight), std::move(bias), static_cast<std::size_t>(out),
                                      static_cast<std::size_t>(in));
    };
    get("embeddings.word_embeddings.weight", shape({c.vocabSize, h}), encoder->wordEmbeddings_);
    get("embeddings.position_embeddings.weight", shape({c.maxPositionEmbeddings, h}), encoder->positionEmbeddings_);
    get("embeddings.token_type_embeddings.weight", shape({c.typeVocabSize, h}), encoder->typeEmbeddings_);
    get("embeddings.LayerNorm.weight", shape({h}), encoder->embNormGain_);
    get("embeddings.LayerNorm.bias", shape({h}), encoder->embNormBias_);
    encoder->layers_.resize(static_cast<std::size_t>(c.numHiddenLayers));
    for (int i = 0; i < c.numHiddenLayers && ok; ++i) {
        Layer& layer = encoder->layers_[static_cast<std::size_t>(i)];
        const std::string p = "encoder.layer." + std::to_string(i) + ".";
        // Query, key and value are stacked into one matrix so one product computes all three.
        FloatBlock parts[6];
        const char* names[3] = {"query", "key", "value"};
        for (int k = 0; k < 3; ++k) {
            get(p + "attention.self." + names[k] + ".weight", shape({h, h}), parts[k]);
            get(p + "attention.self." + names[k] + ".bias", shape({h}), parts[3 + k]);
        }
        // The copies below read all six blocks, so they must not run when one is absent.
        if (!ok) break;
        // For h = 4 the weight holds 48 floats, with query at 0, key at 16 and value at 32; the
        // biases start at 0, 4 and 8. This order must match the row layout selfAttention expects.
        // Each block must hold exactly the floats of its requested shape, since the copies go by
        // the block's own size.
        std::vector<float> qkvW(3 * static_cast<std::size_t>(h) * h), qkvB(3 * static_cast<std::size_t>(h));
        for (int k = 0; k < 3; ++k) {
            std::memcpy(qkvW.data() + k * static_cast<std::size_t>(h) * h, parts[k].data, parts[k].size * sizeof(float));
            std::memcpy(qkvB.data() + k * static_cast<std::size_t>(h), parts[3 + k].data, parts[3 + k].size * sizeof(float));
        }
        layer.qkv = LinearWeight::make(FloatBlock::owning(std::move(qkvW)), FloatBlock::owning(std::move(qkvB)),
                                       3 * static_cast<std::size_t>(h), static_cast<std::size_t>(h));
        getLinear(p + "attention.output.dense", h, h, layer.out);
        get(p + "attention.output.LayerNorm.weight", shape({h}), layer.attnNormGain);
        get(p + "attention.output.LayerNorm.bias", shape({h}), layer.attnNormBias);
        getLinear(p + "intermediate.dense", f, h, layer.inter);
        getLinear(p + "output.dense", h, f, layer.ffnOut);
        get(p + "output.LayerNorm.weight", shape({h}), layer.outNormGain);
        get(p + "output.LayerNorm.bias", shape({h}), layer.outNormBias);
    }
    // A partly filled encoder is destroyed here and never reaches the caller.
    if (!ok) return nullptr;
    return encoder;
}

// Allocates a new matrix on each call; the overload below reuses the storage of the matrix it is
// given.
Matrix XlmrEncoder::forward(const std::vector<std::vector<int>>& sequences) const {
    Matrix hidden;
    forward(sequences, hidden);
    return hidden;
}

// Validates and flattens the sequences into `ws`, then fills `x` with their normalised embeddings.
// All the checks run before `x` is resized, so a rejected batch leaves it as it was.
void XlmrEncoder::embed(const std::vector<std::vector<int>>& sequences, Workspace& ws, Matrix& x) const {
    const auto h = static_cast<std::size_t>(config_.hiddenSize);
    ws.lengths.clear();
    ws.ids.clear();
    ws.positions.clear();
    for (const auto& s : sequences) {
        // The lengths and ids checked here become unchecked indices into the embedding tables
        // below.
        if (s.empty() || s.size() > static_cast<std::size_t>(config_.maxTokens()))
            throw std::invalid_argument("sequence length outside the model's positions");
        for (int id : s)
            if (id < 0 || id >= config_.vocabSize) throw std::invalid_argument("token id outside the vocabulary");
        ws.lengths.push_back(s.size());
        ws.ids.insert(ws.ids.end(), s.begin(), s.end());
        // Positions start after the padding index, as the model was trained.
        for (std::size_t i = 0; i < s.size(); ++i) ws.positions.push_back(config_.padTokenId + 1 + static_cast<int>(i));
    }
    const std::size_t total = ws.ids.size();
    x.rows = total;
    x.cols = h;
    x.values.resize(total * h);
    // Word + position + token type 0, then the embeddings' layer norm.
    constexpr std::size_t kRowsPerTask = 64;
    // The count is rounded up: 130 rows make three tasks of 64, 64 and 2. Each task writes only
    // its own rows of `x`, so the tasks need no lock.
    parallelFor((total + kRowsPerTask - 1) / kRowsPerTask, [&](std::size_t t) {
        for (std::size_t r = t * kRowsPerTask; r < std::min(total, (t + 1) * kRowsPerTask); ++r) {
            const float* word = wordEmbeddings_.data + static_cast<std::size_t>(ws.ids[r]) * h;
            const float* pos = positionEmbeddings_.data + static_cast<std::size_t>(ws.positions[r]) * h;
            // Every token uses row 0 of the type table, so the pointer needs no offset.
            const float* type = typeEmbeddings_.data;
            float* out = x.row(r);
            for (std::size_t k = 0; k < h; ++k) out[k] = word[k] + pos[k] + type[k];
        }
    });
    addLayerNorm(x, nullptr, embNormGain_.data, embNormBias_.data, config_.layerNormEps);
}

void XlmrEncoder::forward(const std::vector<std::vector<int>>& sequences, Matrix& x) const {
    // The kept buffers serve one call at a time; a call that finds them in use
    // runs on buffers of its own.
    std::unique_lock kept(workspaceMutex_, std::try_to_lock);
    std::unique_ptr<Workspace> own;
    if (!kept.owns_lock()) own = std::make_unique<Workspace>();
    // The lock is held until the function returns, because all the layers below write into these
    // buffers.
    Workspace& ws = kept.owns_lock() ? *workspace_ : *own;

    embed(sequences, ws, x);
    const auto heads = static_cast<std::size_t>(config_.numAttentionHeads);
    const float eps = config_.layerNormEps;
    // `x` is both the input of each half of the layer and the residual added at its end, so the
    // intermediate results go to the workspace and `x` changes only in the two linearAddLayerNorm
    // calls. The second half reads the `x` that the first has already normalised.
    for (const Layer& layer : layers_) {
        // One product per weight for the whole batch; attention per sequence.
        linear(x, layer.qkv, Activation::none, ws.qkv);
        selfAttention(ws.qkv, ws.lengths, heads, ws.context);
        linearAddLayerNorm(ws.context, layer.out, x, layer.attnNormGain.data, layer.attnNormBias.data, eps);
        linear(x, layer.inter, Activation::gelu, ws.inter);
        linearAddLayerNorm(ws.inter, layer.ffnOut, x, layer.outNormGain.data, layer.outNormBias.data, eps);
    }
}

// Estimates the floating-point operations of a forward pass, counting a multiply and an add
// separately and leaving out norms, activations and embeddings. With h = 4, f = 8 and one sequence
// of 2 tokens, a layer costs 2·2·(64 + 64) + 4·4·4 = 576.
double XlmrEncoder::flops(const std::vector<std::size_t>& lengths) const {
    const double h = config_.hiddenSize;
    const double f = config_.intermediateSize;
    double total = 0;
    for (auto n : lengths) {
        const double l = static_cast<double>(n);
        // Four h×h projections and two h×f ones, plus scores and context (2·l²·h each).
        total += 2 * l * (4 * h * h + 2 * h * f) + 4 * l * l * h;
    }
    return total * config_.numHiddenLayers;
}

// `first` walks the packed rows: lengths 3, 0 and 2 take rows 0 to 2, none, and 3 to 4. The
// lengths must not add up to more than hidden.rows. An empty sequence still yields a vector, all
// zeros, so results line up with `lengths`, and normalising leaves it zero.
std::vector<std::vector<float>> pool(const Matrix& hidden, const std::vector<std::size_t>& lengths, Pooling pooling,
                                     bool normalizeOutput) {
    std::vector<std::vector<float>> out;
    out.reserve(lengths.size());
    std::size_t first = 0;
    for (std::size_t n : lengths) {
        std::vector<float> v(hidden.cols, 0.0f);
        if (n > 0) {
            switch (pooling) {
                case Pooling::mean: {
                    // Summed in double so that rounding does not build up over long sequences.
                    std::vector<double> sum(hidden.cols, 0.0);
                    for (std::size_t r = first; r < first + n; ++r)
                        for (std::size_t c = 0; c < hidden.cols; ++c) sum[c] += hidden.row(r)[c];
                    for (std::size_t c = 0; c < hidden.cols; ++c)
                        v[c] = static_cast<float>(sum[c] / static_cast<double>(n));
                    break;
                }
                case Pooling::cls:
                    std::copy_n(hidden.row(first), hidden.cols, v.begin());
                    break;
                case Pooling::lastToken:
                    std::copy_n(hidden.row(first + n - 1), hidden.cols, v.begin());
                    break;
                case Pooling::max:
                    // Starts from the first row rather than from zeros, which would hide the
                    // maximum of a column whose values are all negative.
                    std::copy_n(hidden.row(first), hidden.cols, v.begin());
                    for (std::size_t r = first + 1; r < first + n; ++r)
                        for (std::size_t c = 0; c < hidden.cols; ++c) v[c] = std::max(v[c], hidden.row(r)[c]);
                    break;
            }
        }
        if (normalizeOutput) normalize(v);
        out.push_back(std::move(v));
        first += n;
    }
    return out;
}

}  // namespace orvane
