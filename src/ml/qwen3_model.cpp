/*
 * Loads a Qwen3 decoder, dense or mixture-of-experts, from a folder of safetensors files and turns
 * tokens into the logits of the next one. load() parses config.json, indexes the tensors and has
 * Loader bind the weights as views whose shapes must match the config. forward() embeds the tokens
 * and passes one matrix of hidden states through the layers, where attention() and then
 * feedForward() or experts() add their results to it in place. Keys and values go to the caller's
 * KvCache, whose length moves only once all layers have run. Failures come back as false or an
 * empty result, with a message.
 */
#include "ml/qwen3_model.h"

#include "ml/attention.h"
#include "ml/model_json.h"
#include "ml/safetensors.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <numeric>
#include <set>

namespace orvane {

namespace {

using nlohmann::json;

// Returns false so that a caller can store the message and leave in one statement; a null `error`
// just drops the message.
bool fail(std::string* error, std::string message) {
    if (error) *error = std::move(message);
    return false;
}

// A whole small file, refused when it is larger than `limit`.
std::optional<std::string> readCapped(const std::filesystem::path& path, std::size_t limit, std::string* error) {
    std::error_code ec;
    const auto size = std::filesystem::file_size(path, ec);
    if (ec) {
        fail(error, "cannot read " + path.string() + ": " + ec.message());
        return std::nullopt;
    }
    // Checked before the string is allocated, so an oversized file costs no memory.
    if (size > limit) {
        fail(error, path.string() + " is larger than " + std::to_string(limit) + " bytes");
        return std::nullopt;
    }
    std::ifstream in(path, std::ios::binary);
    std::string text(static_cast<std::size_t>(size), '\0');
    // Asks for exactly the size measured above: a file that failed to open, or has shrunk since,
    // ends here as an error and not as text padded with zero bytes.
    if (!in.read(text.data(), static_cast<std::streamsize>(text.size()))) {
        fail(error, "cannot read " + path.string());
        return std::nullopt;
    }
    return text;
}

// An integer field within [lo, hi]; `fallback` when absent (nullopt: required).
bool readInt(const json& j, const char* key, int lo, int hi, std::optional<int> fallback, int& out,
             std::string* error) {
    const auto it = j.find(key);
    if (it == j.end() || it->is_null()) {
        if (!fallback) return fail(error, std::string("config.json lacks \"") + key + "\"");
        // The fallback is stored without a range check. intermediate_size relies on this: its
        // fallback of 0 lies below its lower bound of 1 and stands for a model without dense
        // layers.
        out = *fallback;
        return true;
    }
    // Compared as 64-bit before the narrowing to int below, so a value such as 4294967297 is
    // refused and does not wrap to 1.
    if (!it->is_number_integer() || it->get<std::int64_t>() < lo || it->get<std::int64_t>() > hi)
        return fail(error, std::string("config.json: \"") + key + "\" must be an integer from " + std::to_string(lo) +
                               " to " + std::to_string(hi));
    out = it->get<int>();
    return true;
}

// A number in (0, hi], or `fallback` when the field is absent or null. The negated comparisons
// below also refuse a NaN, for which both plain comparisons are false.
bool readPositive(const json& j, const char* key, double hi, float fallback, float& out, std::string* error) {
    const auto it = j.find(key);
    if (it == j.end() || it->is_null()) {
        out = fallback;
        return true;
    }
    if (!it->is_number() || !(it->get<double>() > 0) || !(it->get<double>() <= hi))
        return fail(error, std::string("config.json: \"") + key + "\" is out of range");
    out = it->get<float>();
    return true;
}

// Reads one bits and group_size pair, used for the model's default as well as for a single
// module's entry. A literal false resets q to its defaults; true, like other values that are not
// objects, is refused.
bool readQuantization(const json& entry, Qwen3Config::Quantization& q, std::string* error) {
    if (entry.is_boolean() && !entry.get<bool>()) {
        q = {};
        return true;
    }
    if (!entry.is_object()) return fail(error, "config.json: a quantization entry is not an object");
    const auto bits = entry.find("bits");
    const auto group = entry.find("group_size");
    if (bits == entry.end() || !bits->is_number_integer() || group == entry.end() || !group->is_number_integer())
        return fail(error, "config.json: quantization needs integer \"bits\" and \"group_size\"");
    q.bits = bits->get<int>();
    q.groupSize = group->get<int>();
    if (q.bits != 4 && q.bits != 8) return fail(error, "config.json: only 4- and 8-bit quantization is supported");
    if (q.groupSize != 32 && q.groupSize != 64 && q.groupSize != 128)
        return fail(error, "config.json: quantization group size must be 32, 64 or 128");
    return true;
}

// Divides a vector by its root mean square and scales it by the learned gain. For {3, 4} with unit
// gains the mean square is 12.5, so the result is about {0.85, 1.13}. `out` may be `in`, as the
// sum is complete before the first write; attention() norms its heads that way. `eps` sits inside
// the root, so an all-zero vector stays zero and does not divide by zero.
void rmsNorm(const float* in, const float* gain, std::size_t n, float eps, float* out) {
    double sum = 0;
    for (std::size_t i = 0; i < n; ++i) sum += static_cast<double>(in[i]) * in[i];
    const float inv = static_cast<float>(1.0 / std::sqrt(sum / static_cast<double>(n) + eps));
    for (std::size_t i = 0; i < n; ++i) out[i] = in[i] * inv * gain[i];
}

// Floats a run of rows of the work between the products takes at least: a
// prompt's norms, rotations, gates and sums run on the worker pool in such
// runs (one thread doing them all left the others idle for a tenth of a
// prompt's time), a decoded token's single row on the caller.
constexpr std::size_t kRowRunFloats = 16384;

// body(first, last) over the rows [0, rows) of `cols` floats each, in runs.
template <class Body>
void forRowRuns(std::size_t rows, std::size_t cols, const Body& body) {
    // With 4096 columns a run is 16384 / 4096 = 4 rows, so 10 rows make (10 + 3) / 4 = 3 runs of
    // 4, 4 and 2 rows. Rows wider than kRowRunFloats get a run each; the inner max guards the
    // division against zero columns.
    const std::size_t run = std::max<std::size_t>(1, kRowRunFloats / std::max<std::size_t>(1, cols));
    const std::size_t runs = (rows + run - 1) / run;
    // Zero rows also end here, as a call of body(0, 0), so a body must cope with an empty range.
    if (runs <= 1) {
        body(std::size_t{0}, rows);
        return;
    }
    parallelFor(runs, [&](std::size_t i) { body(i * run, std::min(rows, (i + 1) * run)); });
}

// Norms each row on its own and gives `out` the shape of `in`. The resize comes before the runs
// start, because they write into out.values from several threads and its storage must not move by
// then.
void rmsNormRows(const Matrix& in, const FloatBlock& gain, float eps, Matrix& out) {
    out.rows = in.rows;
    out.cols = in.cols;
    out.values.resize(in.values.size());
    forRowRuns(in.rows, in.cols, [&](std::size_t first, std::size_t last) {
        for (std::size_t r = first; r < last; ++r) rmsNorm(in.row(r), gain.data, in.cols, eps, out.row(r));
    });
}

// gate[i] = silu(gate[i]) · up[i]: an exponential a value, built for wider
// vectors as well (a prompt's gates are a tenth of a million values a token
// and layer; the baseline's four lanes left them a fiftieth of its reading).
__attribute__((target_clones("arch=x86-64-v4", "arch=x86-64-v3", "default")))
void gateValues(float* gate, const float* up, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) gate[i] = silu(gate[i]) * up[i];
}

// x += y, row by row.
void addRows(Matrix& x, const Matrix& y) {
    forRowRuns(x.rows, x.cols, [&](std::size_t first, std::size_t last) {
        // Rows lie one after the other in a Matrix, so a run of them is added as a single flat
        // stretch of floats.
        float* to = x.row(first);
        const float* from = y.row(first);
        for (std::size_t i = 0; i < (last - first) * x.cols; ++i) to[i] += from[i];
    });
}

// The matrices between a layer's products, kept by the thread that runs a
// forward pass from one layer and call to the next: each grows once and is
// then only overwritten (every product and step writes all of its output),
// where fresh ones cost the zeroing of tens of megabytes and their pages'
// first touch, on the caller's thread alone while the workers wait.
struct LayerScratch {
    // h holds the normed input of whichever half of the layer is running: attention() fills it
    // first, feedForward() overwrites it. q to projected belong to attention(), the last three to
    // feedForward(). experts() uses matrices of its own.
    Matrix h, q, k, v, context, projected, gate, up, down;
};
LayerScratch& layerScratch() {
    // One set a thread, so passes on different threads do not share buffers. Call this on the
    // thread that runs the pass and hand references to the workers; a worker calling it would get
    // a different set.
    thread_local LayerScratch scratch;
    return scratch;
}

// y = x · Wᵀ for every row of x: one product a row for a single token (the
// bandwidth-bound decode step), a matrix product for a batch.
void project(const QuantMatrix& w, const Matrix& x, Matrix& y) {
    // Both branches leave y as x.rows × w.rows; the single-row one must set the shape itself,
    // since quantMatVec only sees raw pointers.
    if (x.rows == 1) {
        y.rows = 1;
        y.cols = w.rows;
        y.values.resize(w.rows);
        const MatVec p{&w, x.values.data(), y.values.data()};
        quantMatVec({&p, 1});
    } else {
        quantMatMul(w, x, y);
    }
}

// The tensors of the model's files by name.
class TensorIndex {
public:
    // Opens the shards, appends them to `files` and indexes their tensors under one namespace. The
    // entries point into the file objects, so `files` must outlive the index; moving the
    // shared_ptr into the list leaves the file object where it is. After a failure `files` may
    // hold the shards opened so far.
    bool open(const std::filesystem::path& folder, std::vector<std::shared_ptr<SafeTensorsFile>>& files,
              std::string* error) {
        const auto shards = Qwen3Model::weightFiles(folder.string(), error);
        if (!shards) return false;
        for (const auto& shard : *shards) {
            // Read in whole now: every pass reads every weight.
            auto file = SafeTensorsFile::open((folder / shard).string(), error, SafeTensorsFile::Reading::readIn);
            if (!file) return false;
            for (const auto& [name, info] : file->tensors()) {
                // emplace leaves an existing entry alone and reports it, so a name found in two
                // shards is an error and not a silent choice between two weights.
                if (!entries_.emplace(name, Entry{file.get(), &info}).second)
                    return fail(error, "tensor \"" + name + "\" appears in two files");
            }
            files.push_back(std::move(file));
        }
        return true;
    }

    // Both pointers are borrowed from an opened file.
    struct Entry {
        const SafeTensorsFile* file = nullptr;
        const TensorInfo* info = nullptr;
    };
    // Null when no shard has the tensor. Loader uses this both to report missing weights and to
    // tell quantised modules from plain ones.
    const Entry* find(const std::string& name) const {
        const auto it = entries_.find(name);
        return it == entries_.end() ? nullptr : &it->second;
    }

private:
    std::map<std::string, Entry, std::less<>> entries_;
};

// For error messages: the shape {2, 3} reads "[2, 3]" and an empty one "[]".
std::string shapeText(const std::vector<std::int64_t>& shape) {
    std::string text = "[";
    for (std::size_t i = 0; i < shape.size(); ++i) text += (i ? ", " : "") + std::to_string(shape[i]);
    return text + "]";
}

// Binds named tensors to the model's fields, after checking them against the sizes the config
// implies. It keeps references only, so the config and the index must outlive it; load() holds
// both for as long as it uses one.
class Loader {
public:
    Loader(const Qwen3Config& config, const TensorIndex& index) : config_(config), index_(index) {}

    // A one-dimensional tensor of n values, as the norms' gains are; the expected shape goes to
    // floats(), whose failure is passed on.
    bool vector(const std::string& name, std::size_t n, FloatBlock& out, std::string* error) const {
        const auto* e = index_.find(name);
        if (!e) return fail(error, "missing tensor \"" + name + "\"");
        auto block = e->file->floats(name, {static_cast<std::int64_t>(n)}, error);
        if (!block) return false;
        out = std::move(*block);
        return true;
    }

    // A linear layer's weight of rows × cols, or `stack` of them (the experts).
    bool matrix(const std::string& module, std::size_t rows, std::size_t cols, std::size_t stack, QuantMatrix& out,
                std::string* error) const {
        const auto* weight = index_.find(module + ".weight");
        if (!weight) return fail(error, "missing tensor \"" + module + ".weight\"");
        const auto* scales = index_.find(module + ".scales");
        // Puts the stack in front of a shape: {768, 2048} with a stack of 128 becomes {128, 768,
        // 2048}. A stack of 0 means a single matrix and leaves the shape as it is.
        const auto lead = [&](std::vector<std::int64_t> shape) {
            if (stack) shape.insert(shape.begin(), static_cast<std::int64_t>(stack));
            return shape;
        };
        out = {};
        // A stack is held as one tall matrix, its members below each other; experts() later cuts
        // it into equal slices of `rows` rows.
        out.rows = rows * std::max<std::size_t>(stack, 1);
        out.cols = cols;
        // Without a scales tensor the weight counts as plain floats, whatever config.json says of
        // the module. out.bits stays 0, which marks that layout for the products.
        if (!scales) {
            auto block = weight->file->floats(module + ".weight", lead({static_cast<std::int64_t>(rows),
                                                                        static_cast<std::int64_t>(cols)}), error);
            if (!block) return false;
            out.floats = block->data;
            out.owner = block->owner;
            return true;
        }
        // From here the module is quantised, and the config must give its bits and group size; the
        // tensors alone do not name them.
        const auto quant = config_.quantizationOf(module);
        if (quant.bits == 0) return fail(error, "\"" + module + "\" is quantised but config.json says it is not");
        const auto* biases = index_.find(module + ".biases");
        if (!biases) return fail(error, "missing tensor \"" + module + ".biases\"");
        const auto gs = static_cast<std::size_t>(quant.groupSize);
        if (cols % gs != 0 || cols * quant.bits % 32 != 0)
            return fail(error, "\"" + module + "\": width " + std::to_string(cols) + " is not a whole number of groups");
        // For 4096 columns of 4-bit codes in groups of 64, a row has 4096 · 4 / 32 = 512 words and
        // 4096 / 64 = 64 scales and biases. The products walk raw pointers by these sizes, so the
        // shapes must match exactly.
        const auto packedShape = lead({static_cast<std::int64_t>(rows), static_cast<std::int64_t>(cols * quant.bits / 32)});
        const auto groupShape = lead({static_cast<std::int64_t>(rows), static_cast<std::int64_t>(cols / gs)});
        if (weight->info->dtype != DType::U32 || weight->info->shape != packedShape)
            return fail(error, "\"" + module + ".weight\" has shape " + shapeText(weight->info->shape) +
                                   ", expected U32 " + shapeText(packedShape));
        // Scales and biases must share one 16-bit type, because the single bf16Scales flag
        // describes both.
        for (const auto* part : {scales, biases}) {
            if ((part->info->dtype != DType::BF16 && part->info->dtype != DType::F16) ||
                part->info->dtype != scales->info->dtype || part->info->shape != groupShape)
                return fail(error, "\"" + module + "\": scales or biases have shape " + shapeText(part->info->shape) +
                                       ", expected 16-bit " + shapeText(groupShape));
        }
        out.bits = quant.bits;
        out.groupSize = quant.groupSize;
        out.bf16Scales = scales->info->dtype == DType::BF16;
        // These three point into the opened files and, unlike the float branch, set no owner. The
        // model's files_ list keeps the files open for as long as the model lives.
        out.packed = weight->file->bytes(*weight->info);
        out.scales = scales->file->bytes(*scales->info);
        out.biases = biases->file->bytes(*biases->info);
        return true;
    }

private:
    const Qwen3Config& config_;
    const TensorIndex& index_;
};

}  // namespace

// Checks a whole config.json before a weight is touched, so the loader and the forward pass can
// rely on its ranges. Returns nullopt at the first field it cannot accept.
std::optional<Qwen3Config> Qwen3Config::parse(std::string_view text, std::string* error) {
    std::string refused;
    const auto parsed = ModelJson::parse(text, kQwen3MaxConfigBytes, ModelJson::kMaxConfigValues, refused);
    if (!parsed || !parsed->is_object()) {
        fail(error, refused.empty() ? std::string("config.json is not a JSON object")
                                    : "config.json is not readable: " + refused);
        return std::nullopt;
    }
    const json& j = *parsed;
    Qwen3Config c;
    const auto type = j.find("model_type");
    if (type == j.end() || !type->is_string() || (*type != "qwen3" && *type != "qwen3_moe")) {
        fail(error, "config.json: \"model_type\" must be \"qwen3\" or \"qwen3_moe\"");
        return std::nullopt;
    }
    c.mixtureOfExperts = *type == "qwen3_moe";
    // The order of the reads matters, since later fields use earlier ones: the key-value heads are
    // bounded by the head count and default to it, and head_dim defaults to hidden / heads, as
    // 1024 / 16 = 64. The chain stops at the first failure, so `error` names that field.
    if (!readInt(j, "vocab_size", 1, kQwen3MaxVocab, std::nullopt, c.vocab, error) ||
        !readInt(j, "hidden_size", 1, kQwen3MaxHidden, std::nullopt, c.hidden, error) ||
        !readInt(j, "num_hidden_layers", 1, kQwen3MaxLayers, std::nullopt, c.layers, error) ||
        !readInt(j, "num_attention_heads", 1, kQwen3MaxHeads, std::nullopt, c.heads, error) ||
        !readInt(j, "num_key_value_heads", 1, c.heads, c.heads, c.kvHeads, error) ||
        !readInt(j, "head_dim", 2, kQwen3MaxHeadDim, c.hidden / c.heads, c.headDim, error) ||
        !readInt(j, "max_position_embeddings", 1, kQwen3MaxPositions, 40960, c.maxPositions, error) ||
        !readPositive(j, "rms_norm_eps", 1.0, 1e-6f, c.rmsEps, error) ||
        !readPositive(j, "rope_theta", 1e12, 1000000.0f, c.ropeTheta, error))
        return std::nullopt;
    // Query heads share key-value heads in equal groups, for instance 32 over 8 in fours, and the
    // rotation pairs the two halves of a head, which needs an even width.
    if (c.heads % c.kvHeads != 0 || c.headDim % 2 != 0) {
        fail(error, "config.json: heads must divide into key-value heads and head_dim must be even");
        return std::nullopt;
    }
    // Refused and not ignored: load() derives the rotary frequencies from rope_theta alone, so a
    // scaled model would run with wrong angles.
    if (const auto scaling = j.find("rope_scaling"); scaling != j.end() && !scaling->is_null()) {
        fail(error, "config.json: \"rope_scaling\" is not supported");
        return std::nullopt;
    }
    if (const auto tied = j.find("tie_word_embeddings"); tied != j.end() && !tied->is_null()) {
        if (!tied->is_boolean()) {
            fail(error, "config.json: \"tie_word_embeddings\" must be true or false");
            return std::nullopt;
        }
        c.tiedEmbeddings = tied->get<bool>();
    }
    // Starts with all layers dense, which is the final state for a plain "qwen3" model; only the
    // expert branch below marks sparse ones.
    c.sparseLayers.assign(static_cast<std::size_t>(c.layers), false);
    if (c.mixtureOfExperts) {
        int step = 1;
        if (!readInt(j, "num_experts", 1, kQwen3MaxExperts, std::nullopt, c.experts, error) ||
            !readInt(j, "num_experts_per_tok", 1, c.experts, std::nullopt, c.expertsPerToken, error) ||
            !readInt(j, "moe_intermediate_size", 1, kQwen3MaxIntermediate, std::nullopt, c.expertIntermediate, error) ||
            !readInt(j, "decoder_sparse_step", 1, c.layers, 1, step, error))
            return std::nullopt;
        if (const auto norm = j.find("norm_topk_prob"); norm != j.end() && norm->is_boolean())
            c.normTopKProb = norm->get<bool>();
        std::set<int> denseOnly;
        if (const auto only = j.find("mlp_only_layers"); only != j.end() && !only->is_null()) {
            if (!only->is_array()) {
                fail(error, "config.json: \"mlp_only_layers\" must be a list");
                return std::nullopt;
            }
            for (const auto& v : *only)
                if (v.is_number_integer()) denseOnly.insert(v.get<int>());
        }
        // Layers are counted from 1 for the step. With a step of 2, layers 1 and 3 of 0 to 3 are
        // sparse; listing 1 in mlp_only_layers leaves just layer 3.
        for (int i = 0; i < c.layers; ++i)
            c.sparseLayers[static_cast<std::size_t>(i)] = !denseOnly.contains(i) && (i + 1) % step == 0;
    }
    // intermediate_size is required as soon as one layer is dense. A model with sparse layers
    // throughout may omit it and gets 0, as load() then never uses it.
    const bool needsDense = std::find(c.sparseLayers.begin(), c.sparseLayers.end(), false) != c.sparseLayers.end();
    if (!readInt(j, "intermediate_size", 1, kQwen3MaxIntermediate, needsDense ? std::nullopt : std::optional<int>(0),
                 c.intermediate, error))
        return std::nullopt;
    // One object holds both the model-wide bits and group_size and, under module names, the
    // entries that differ from them. The loop skips the model-wide keys and reads the others as
    // modules.
    if (const auto quant = j.find("quantization"); quant != j.end() && !quant->is_null()) {
        if (!quant->is_object() || !readQuantization(*quant, c.quantization, error)) return std::nullopt;
        for (const auto& [key, entry] : quant->items()) {
            if (key == "bits" || key == "group_size" || key == "mode") continue;
            Quantization q;
            if (!readQuantization(entry, q, error)) return std::nullopt;
            c.quantizationOverrides.emplace(key, q);
        }
    }
    return c;
}

// `module` is the tensor name without its ".weight" ending, as "model.layers.0.mlp.gate". An entry
// of its own replaces the default entirely, including one that was false in the config.
Qwen3Config::Quantization Qwen3Config::quantizationOf(std::string_view module) const {
    const auto it = quantizationOverrides.find(module);
    return it == quantizationOverrides.end() ? quantization : it->second;
}

KvCache::KvCache(const Qwen3Config& config)
    : KvCache(static_cast<std::size_t>(config.layers), static_cast<std::size_t>(config.kvHeads),
              static_cast<std::size_t>(config.headDim)) {}

// Makes one empty key and one empty value buffer a layer; storage comes with the first reserve().
KvCache::KvCache(std::size_t layers, std::size_t kvHeads, std::size_t headDim)
    : kvHeads_(kvHeads), headDim_(headDim), keys_(layers), values_(layers) {}

// Counts the reserved capacity, not the filled length, with the 2 for keys and values. For 36
// layers, 1024 positions, 8 heads and a head width of 128 that is 144 MiB.
std::size_t KvCache::bytes() const {
    return 2 * keys_.size() * capacity_ * kvHeads_ * headDim_ * sizeof(std::uint16_t);
}

// Grows the buffers to hold `positions`, never shrinking them. A head's start depends on the
// capacity, so a plain resize would misplace all heads but the first: at a head width of 64, head
// 1 moves from 256 to 512 when the capacity goes from 4 to 8. Only the filled positions are
// copied. Pointers into the buffers are invalid afterwards.
void KvCache::reserve(std::size_t positions) {
    if (positions <= capacity_) return;
    const auto grown = [&](const std::vector<std::uint16_t>& old) {
        std::vector<std::uint16_t> to(kvHeads_ * positions * headDim_);
        for (std::size_t h = 0; h < kvHeads_; ++h)
            std::copy_n(old.data() + h * capacity_ * headDim_, length_ * headDim_, to.data() + h * positions * headDim_);
        return to;
    };
    for (auto& k : keys_) k = grown(k);
    for (auto& v : values_) v = grown(v);
    // Set last, because `grown` reads the old capacity as the source stride for the keys and the
    // values.
    capacity_ = positions;
}

// An independent copy of the first `positions` positions, or of all the filled ones if there are
// fewer. It lets a new conversation go on from a shared beginning without running those tokens
// again.
KvCache KvCache::prefix(std::size_t positions) const {
    KvCache copy(keys_.size(), kvHeads_, headDim_);
    copy.reserve(std::min(positions, length_));
    // The fresh cache reserved exactly what it is to hold, so it starts full, and the next
    // forward() has to grow it.
    copy.length_ = copy.capacity_;
    // The same run is copied for each head, but the strides differ: the source steps by this
    // cache's capacity, the copy by its own smaller or equal one.
    const std::size_t run = copy.length_ * headDim_;
    for (std::size_t l = 0; l < keys_.size(); ++l)
        for (std::size_t h = 0; h < kvHeads_; ++h) {
            std::copy_n(keys_[l].data() + h * capacity_ * headDim_, run, copy.keys_[l].data() + h * copy.capacity_ * headDim_);
            std::copy_n(values_[l].data() + h * capacity_ * headDim_, run, copy.values_[l].data() + h * copy.capacity_ * headDim_);
        }
    return copy;
}

// Lists the files that hold the weights: the shards the index names or, without an index, the
// single default file. It reads no weights itself.
std::optional<std::vector<std::string>> Qwen3Model::weightFiles(const std::string& folderName, std::string* error) {
    constexpr std::size_t kMaxShards = 4096;
    const std::filesystem::path indexPath = std::filesystem::path(folderName) / kIndexFile;
    std::error_code ec;
    if (!std::filesystem::exists(indexPath, ec)) return std::vector<std::string>{kSingleFile};
    const auto text = readCapped(indexPath, kQwen3MaxIndexBytes, error);
    if (!text) return std::nullopt;
    std::string refused;
    auto parsed = ModelJson::parse(*text, kQwen3MaxIndexBytes, ModelJson::kMaxIndexValues, refused);
    if (!refused.empty()) {
        fail(error, std::string(kIndexFile) + " is not readable: " + refused);
        return std::nullopt;
    }
    // A text that did not parse becomes a null value here, so it fails the weight map check below
    // along with arrays and other non-objects.
    const json index = parsed ? std::move(*parsed) : json();
    const auto map = index.is_object() ? index.find("weight_map") : index.end();
    if (map == index.end() || !map->is_object()) {
        fail(error, std::string(kIndexFile) + " has no weight map");
        return std::nullopt;
    }
    // The map has an entry a tensor, and many tensors share a shard. The set leaves each file
    // once, in sorted order.
    std::set<std::string> names;
    for (const auto& [tensor, file] : map->items()) {
        if (!file.is_string()) {
            fail(error, "weight map entry \"" + tensor + "\" is not a file name");
            return std::nullopt;
        }
        const std::string name = file.get<std::string>();
        // Shards are plain names inside the folder: a path in the index must not reach outside it.
        if (name.empty() || name.find('/') != std::string::npos || name == "." || name == ".." ||
            !name.ends_with(".safetensors")) {
            fail(error, "weight map names an unacceptable file \"" + name + "\"");
            return std::nullopt;
        }
        names.insert(name);
    }
    if (names.size() > kMaxShards) {
        fail(error, "weight map names too many files");
        return std::nullopt;
    }
    return std::vector<std::string>(names.begin(), names.end());
}

// Reads the config first, since it gives the shapes the tensors are checked against, then the
// files, then binds the weights. A failure at any step returns null and drops the partly built
// model with the files it had opened.
std::shared_ptr<const Qwen3Model> Qwen3Model::load(const std::string& folderName, std::string* error) {
    const std::filesystem::path folder(folderName);
    const auto configText = readCapped(folder / kConfigFile, kQwen3MaxConfigBytes, error);
    if (!configText) return nullptr;
    auto config = Qwen3Config::parse(*configText, error);
    if (!config) return nullptr;

    std::shared_ptr<Qwen3Model> model(new Qwen3Model());
    model->config_ = std::move(*config);
    const Qwen3Config& c = model->config_;
    TensorIndex index;
    // The files go into the model itself, since its matrices point into them.
    if (!index.open(folder, model->files_, error)) return nullptr;
    const Loader load(c, index);

    const auto hidden = static_cast<std::size_t>(c.hidden);
    const auto vocab = static_cast<std::size_t>(c.vocab);
    const auto headDim = static_cast<std::size_t>(c.headDim);
    // The projections' widths follow from the heads and not from the hidden size: 16 heads of 128
    // give 2048 query values even when the hidden size is 1024.
    const auto qWidth = static_cast<std::size_t>(c.heads) * headDim;
    const auto kvWidth = static_cast<std::size_t>(c.kvHeads) * headDim;
    if (!load.matrix("model.embed_tokens", vocab, hidden, 0, model->embedding_, error) ||
        !load.vector("model.norm.weight", hidden, model->finalNorm_, error))
        return nullptr;
    // With tied embeddings this copies the view, not the weights: both matrices read the same
    // bytes.
    if (c.tiedEmbeddings) {
        model->output_ = model->embedding_;
    } else if (!load.matrix("lm_head", vocab, hidden, 0, model->output_, error)) {
        return nullptr;
    }
    model->layers_.resize(static_cast<std::size_t>(c.layers));
    for (std::size_t i = 0; i < model->layers_.size(); ++i) {
        Qwen3Layer& layer = model->layers_[i];
        const std::string p = "model.layers." + std::to_string(i) + ".";
        layer.sparse = c.sparseLayers[i];
        if (!load.vector(p + "input_layernorm.weight", hidden, layer.inputNorm, error) ||
            !load.vector(p + "post_attention_layernorm.weight", hidden, layer.postNorm, error) ||
            !load.vector(p + "self_attn.q_norm.weight", headDim, layer.qNorm, error) ||
            !load.vector(p + "self_attn.k_norm.weight", headDim, layer.kNorm, error) ||
            !load.matrix(p + "self_attn.q_proj", qWidth, hidden, 0, layer.q, error) ||
            !load.matrix(p + "self_attn.k_proj", kvWidth, hidden, 0, layer.k, error) ||
            !load.matrix(p + "self_attn.v_proj", kvWidth, hidden, 0, layer.v, error) ||
            !load.matrix(p + "self_attn.o_proj", hidden, qWidth, 0, layer.o, error))
            return nullptr;
        // The experts' matrices come as stacks with the expert as the leading dimension, while the
        // router is one experts × hidden matrix that gives a score for each expert.
        if (layer.sparse) {
            const auto experts = static_cast<std::size_t>(c.experts);
            const auto width = static_cast<std::size_t>(c.expertIntermediate);
            if (!load.matrix(p + "mlp.gate", experts, hidden, 0, layer.router, error) ||
                !load.matrix(p + "mlp.switch_mlp.gate_proj", width, hidden, experts, layer.gate, error) ||
                !load.matrix(p + "mlp.switch_mlp.up_proj", width, hidden, experts, layer.up, error) ||
                !load.matrix(p + "mlp.switch_mlp.down_proj", hidden, width, experts, layer.down, error))
                return nullptr;
        } else {
            const auto width = static_cast<std::size_t>(c.intermediate);
            if (!load.matrix(p + "mlp.gate_proj", width, hidden, 0, layer.gate, error) ||
                !load.matrix(p + "mlp.up_proj", width, hidden, 0, layer.up, error) ||
                !load.matrix(p + "mlp.down_proj", hidden, width, 0, layer.down, error))
                return nullptr;
        }
    }
    // Frequency i is theta^(−2i / headDim), one for each rotated pair. It starts at 1 and falls:
    // with theta 1000000 and headDim 128, i = 32 gives 1000000^(−0.5) = 0.001.
    model->ropeInverseFrequencies_.resize(headDim / 2);
    for (std::size_t i = 0; i < headDim / 2; ++i)
        model->ropeInverseFrequencies_[i] = static_cast<float>(
            std::pow(static_cast<double>(c.ropeTheta), -2.0 * static_cast<double>(i) / static_cast<double>(headDim)));
    return model;
}

// Estimates the weight bytes a decoded token reads. A sparse layer counts the router in full but
// only the chosen share of its experts: 8 of 128 is a sixteenth of the stacks. The embedding
// lookup and the norms are left out.
std::size_t Qwen3Model::bytesPerToken() const {
    std::size_t bytes = output_.bytesRead();
    for (const auto& layer : layers_) {
        bytes += layer.q.bytesRead() + layer.k.bytesRead() + layer.v.bytesRead() + layer.o.bytesRead();
        const std::size_t ffn = layer.gate.bytesRead() + layer.up.bytesRead() + layer.down.bytesRead();
        bytes += layer.sparse ? layer.router.bytesRead() +
                                    ffn / static_cast<std::size_t>(config_.experts) *
                                        static_cast<std::size_t>(config_.expertsPerToken)
                              : ffn;
    }
    return bytes;
}

// The same sum as bytesPerToken(), in multiply-adds: one for each weight value a token uses, so
// the precision of the weights does not matter. The division by the expert count is exact, since
// the stacks' rows are a multiple of it.
std::size_t Qwen3Model::weightMacsPerToken() const {
    const auto macs = [](const QuantMatrix& m) { return m.rows * m.cols; };
    std::size_t total = macs(output_);
    for (const auto& layer : layers_) {
        total += macs(layer.q) + macs(layer.k) + macs(layer.v) + macs(layer.o);
        const std::size_t ffn = macs(layer.gate) + macs(layer.up) + macs(layer.down);
        total += layer.sparse ? macs(layer.router) + ffn / static_cast<std::size_t>(config_.experts) *
                                                         static_cast<std::size_t>(config_.expertsPerToken)
                              : ffn;
    }
    return total;
}

// `token` is used as a row number without a check; forward() tests the ids against the vocabulary
// first.
void Qwen3Model::embed(int token, float* out) const { dequantizeRow(embedding_, static_cast<std::size_t>(token), out); }

// The rotary angles of the positions of one forward call.
struct Qwen3Model::Rotation {
    // Half the head width, which is the number of rotated pairs and the row length of both tables.
    std::size_t half = 0;
    std::vector<float> cos, sin;  // tokens × half
};

// Appends `tokens` to the conversation in `cache` and gives the logits that follow the last of
// them. All checks of the input come before the cache is touched. A cache must not be used by two
// passes at once, as the pass writes to it.
bool Qwen3Model::forward(KvCache& cache, std::span<const int> tokens, std::vector<float>& logits,
                         std::string* error, const std::function<bool(std::size_t layersDone)>& afterLayer) const {
    const Qwen3Config& c = config_;
    if (tokens.empty()) return fail(error, "no tokens to run");
    // The min keeps the unsigned subtraction from wrapping when the cache is already at or past
    // the limit. With 40960 positions and 40900 cached, up to 60 tokens are accepted.
    if (tokens.size() > static_cast<std::size_t>(c.maxPositions) - std::min(cache.length(), static_cast<std::size_t>(c.maxPositions)))
        return fail(error, "the conversation is longer than the model's context of " + std::to_string(c.maxPositions) +
                               " tokens");
    for (int t : tokens)
        if (t < 0 || t >= c.vocab) return fail(error, "token " + std::to_string(t) + " is outside the vocabulary");

    const std::size_t start = cache.length();
    const std::size_t n = tokens.size();
    // At least doubles the capacity, so decoding token by token does not copy the cache each time:
    // a full cache of 100 grows to 200 for one more token. The cap cannot fall below start + n,
    // which the context check bounded. This must precede the layers, which hold pointers into the
    // buffers.
    if (start + n > cache.capacity_)
        cache.reserve(std::min<std::size_t>(std::max(start + n, cache.capacity_ * 2), static_cast<std::size_t>(c.maxPositions)));

    Rotation rotation;
    rotation.half = static_cast<std::size_t>(c.headDim) / 2;
    rotation.cos.resize(n * rotation.half);
    rotation.sin.resize(n * rotation.half);
    for (std::size_t t = 0; t < n; ++t)
        for (std::size_t i = 0; i < rotation.half; ++i) {
            // Positions count from the start of the conversation, not of this call, so that new
            // queries line up with keys cached by earlier calls. The angles are shared by all
            // layers and computed once here.
            const double angle = static_cast<double>(start + t) * ropeInverseFrequencies_[i];
            rotation.cos[t * rotation.half + i] = static_cast<float>(std::cos(angle));
            rotation.sin[t * rotation.half + i] = static_cast<float>(std::sin(angle));
        }

    Matrix x(n, static_cast<std::size_t>(c.hidden));
    for (std::size_t t = 0; t < n; ++t) embed(tokens[t], x.row(t));
    // Each layer runs on the thread count its phase's choice gives and tells
    // it the time taken: a decoded token's layers, bound by reading weights,
    // and a prompt's, bound by multiply-adds, gain from different counts.
    ThreadChoice& choice = n == 1 ? decodeThreads_ : promptThreads_;
    // Declared outside the loop because the output product after it runs on the last layer's
    // count.
    std::size_t threads = 0;
    for (std::size_t l = 0; l < layers_.size(); ++l) {
        threads = choice.next();
        const ParallelThreadBound bound(threads);
        const auto layerStart = std::chrono::steady_clock::now();
        attention(layers_[l], l, cache, rotation, x);
        if (layers_[l].sparse)
            experts(layers_[l], x);
        else
            feedForward(layers_[l], x);
        choice.record(threads, std::chrono::duration<double>(std::chrono::steady_clock::now() - layerStart).count());
        // Not asked after the last layer. Stopping leaves cache.length_ as it was, so the
        // positions already written lie beyond the filled part and the next pass overwrites them.
        if (afterLayer && l + 1 < layers_.size() && !afterLayer(l + 1)) return fail(error, "the pass was stopped");
    }
    // Moved only now: attention() takes its start from the length in every layer, so an earlier
    // change would shift the positions of the layers that follow.
    cache.length_ = start + n;

    const ParallelThreadBound bound(threads);
    Matrix last(1, x.cols);
    // Only the last token's state goes through the final norm and the output matrix; a prompt's
    // other tokens matter solely through the cache.
    rmsNorm(x.row(n - 1), finalNorm_.data, x.cols, c.rmsEps, last.row(0));
    logits.resize(static_cast<std::size_t>(c.vocab));
    const MatVec head{&output_, last.values.data(), logits.data()};
    quantMatVec({&head, 1});
    return true;
}

// Adds the attention of one layer to x: norm, projections to queries, keys and values, rotation,
// storage in the cache, attention over the cached positions, and the projection back to the hidden
// width. forward() must have reserved room for x.rows more positions.
void Qwen3Model::attention(const Qwen3Layer& layer, std::size_t layerIndex, KvCache& cache, const Rotation& rotation,
                           Matrix& x) const {
    const Qwen3Config& c = config_;
    const std::size_t n = x.rows;
    const std::size_t start = cache.length();
    const auto headDim = static_cast<std::size_t>(c.headDim);
    const auto heads = static_cast<std::size_t>(c.heads);
    const auto kvHeads = static_cast<std::size_t>(c.kvHeads);

    LayerScratch& scratch = layerScratch();
    Matrix &h = scratch.h, &q = scratch.q, &k = scratch.k, &v = scratch.v;
    rmsNormRows(x, layer.inputNorm, c.rmsEps, h);
    // A single token takes the three products in one vector call, with the shapes set by hand; a
    // batch leaves the resizing to quantMatMul.
    if (n == 1) {
        q.rows = k.rows = v.rows = 1;
        q.values.resize(q.cols = layer.q.rows);
        k.values.resize(k.cols = layer.k.rows);
        v.values.resize(v.cols = layer.v.rows);
        const MatVec products[] = {{&layer.q, h.values.data(), q.values.data()},
                                   {&layer.k, h.values.data(), k.values.data()},
                                   {&layer.v, h.values.data(), v.values.data()}};
        quantMatVec(products);
    } else {
        const MatMul products[] = {{&layer.q, &h, &q}, {&layer.k, &h, &k}, {&layer.v, &h, &v}};
        quantMatMul(products);
    }

    // Per-head norm, then the rotation (the halves of each head rotate as pairs).
    const auto normAndRotate = [&](float* head, const FloatBlock& gain, std::size_t t) {
        // In place, and before the rotation, which leaves the length of each pair unchanged.
        rmsNorm(head, gain.data, headDim, c.rmsEps, head);
        const std::size_t half = rotation.half;
        const float* cs = rotation.cos.data() + t * half;
        const float* sn = rotation.sin.data() + t * half;
        // Value i turns with value i + half, not with its neighbour: at a head width of 128, 0
        // pairs with 64. Both are read into a and b first, since the first assignment would
        // otherwise spoil the second. The pair (1, 0) at a quarter turn becomes (0, 1).
        for (std::size_t i = 0; i < half; ++i) {
            const float a = head[i], b = head[i + half];
            head[i] = a * cs[i] - b * sn[i];
            head[i + half] = a * sn[i] + b * cs[i];
        }
    };
    // Head h's position p lies at (h · capacity + p) · headDim.
    std::uint16_t* keys = cache.keys_[layerIndex].data();
    std::uint16_t* values = cache.values_[layerIndex].data();
    const std::size_t headStride = cache.capacity_ * headDim;
    // Rows of the prompt apart: each writes its own positions of the cache.
    forRowRuns(n, q.cols + 2 * k.cols, [&](std::size_t first, std::size_t last) {
        for (std::size_t t = first; t < last; ++t) {
            // Queries serve this call alone, so they are rotated in their own matrix and not
            // stored.
            for (std::size_t hd = 0; hd < heads; ++hd) normAndRotate(q.row(t) + hd * headDim, layer.qNorm, t);
            for (std::size_t hd = 0; hd < kvHeads; ++hd) {
                // Keys are cached already rotated by their absolute position, so later calls use
                // them as they are. Values are stored without norm or rotation.
                normAndRotate(k.row(t) + hd * headDim, layer.kNorm, t);
                // With a head width of 128 and a capacity of 256, head 1 of the third token (t =
                // 2) after 10 cached ones goes to 1 · 32768 + 12 · 128 = 34304.
                const std::size_t at = hd * headStride + (start + t) * headDim;
                floatsToHalves(k.row(t) + hd * headDim, headDim, keys + at);
                floatsToHalves(v.row(t) + hd * headDim, headDim, values + at);
            }
        }
    });

    Matrix& context = scratch.context;
    // Runs after the loop above has stored this call's keys and values, because a token of a batch
    // also attends to those before it in the same batch. `start` tells which position the first
    // query row has.
    causalAttention(q, start, {keys, values, headStride}, {heads, kvHeads, headDim}, context);

    Matrix& projected = scratch.projected;
    project(layer.o, context, projected);
    addRows(x, projected);
}

// Adds the gated feed-forward of a dense layer to x: the normed input goes through gate and up,
// their gated product through down. It norms x as attention() left it, so it must come second.
void Qwen3Model::feedForward(const Qwen3Layer& layer, Matrix& x) const {
    LayerScratch& scratch = layerScratch();
    Matrix &h = scratch.h, &gate = scratch.gate, &up = scratch.up, &down = scratch.down;
    rmsNormRows(x, layer.postNorm, config_.rmsEps, h);
    // For one token the gated product applies silu and multiplies by up itself, so scratch.up is
    // not touched. A batch computes both factors in full and gates them afterwards.
    if (x.rows == 1) {
        gate.rows = 1;
        gate.values.resize(gate.cols = layer.gate.rows);
        const GatedMatVec pair{&layer.gate, &layer.up, h.values.data(), gate.values.data()};
        quantGatedMatVec({&pair, 1});
    } else {
        const MatMul products[] = {{&layer.gate, &h, &gate}, {&layer.up, &h, &up}};
        quantMatMul(products);
        forRowRuns(gate.rows, gate.cols, [&](std::size_t first, std::size_t last) {
            gateValues(gate.row(first), up.row(first), (last - first) * gate.cols);
        });
    }
    project(layer.down, gate, down);
    addRows(x, down);
}

// Adds a sparse layer's output to x: the router scores the experts for each token, the best few
// run on it, and their outputs are summed by weight. Work is grouped by expert and not by token,
// so that an expert's weights are read for all its tokens together.
void Qwen3Model::experts(const Qwen3Layer& layer, Matrix& x) const {
    const Qwen3Config& c = config_;
    const auto expertCount = static_cast<std::size_t>(c.experts);
    const auto chosenCount = static_cast<std::size_t>(c.expertsPerToken);
    const auto width = static_cast<std::size_t>(c.expertIntermediate);
    Matrix h, routes;
    rmsNormRows(x, layer.postNorm, c.rmsEps, h);
    project(layer.router, h, routes);

    // Per token: the softmax over all experts, the top k of it, renormalised
    // over the chosen ones when the config asks.
    std::vector<std::vector<std::pair<std::size_t, float>>> byExpert(expertCount);  // expert → (token, weight)
    std::vector<std::size_t> order(expertCount);
    for (std::size_t t = 0; t < x.rows; ++t) {
        float* r = routes.row(t);
        // Subtracting the peak makes the largest exponential exp(0) = 1, so none overflows and the
        // sum is at least 1. Scores of 1000 and 998 become 1 and 0.135, then 0.881 and 0.119.
        const float peak = *std::max_element(r, r + expertCount);
        float sum = 0;
        for (std::size_t e = 0; e < expertCount; ++e) sum += r[e] = std::exp(r[e] - peak);
        for (std::size_t e = 0; e < expertCount; ++e) r[e] /= sum;
        std::iota(order.begin(), order.end(), 0);
        // Only the first chosenCount places need sorting; the config ensures they are no more than
        // the experts. Ties go to the lower expert number, so the choice is the same on each run.
        std::partial_sort(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(chosenCount), order.end(),
                          [&](std::size_t a, std::size_t b) { return r[a] > r[b] || (r[a] == r[b] && a < b); });
        float chosenSum = 0;
        for (std::size_t i = 0; i < chosenCount; ++i) chosenSum += r[order[i]];
        // With normTopKProb, chosen weights of 0.5 and 0.3 become 0.625 and 0.375; without it they
        // stay as they are and sum to less than 1 if some experts were left out. Tokens enter each
        // list in rising order.
        for (std::size_t i = 0; i < chosenCount; ++i)
            byExpert[order[i]].emplace_back(t, c.normTopKProb ? r[order[i]] / chosenSum : r[order[i]]);
    }

    // The three lists run parallel to `active`: place i in each belongs to expert active[i]. They
    // are filled completely before the products below take pointers to their elements, which a
    // growing vector would invalidate.
    std::vector<QuantMatrix> gates, ups, downs;
    std::vector<std::size_t> active;
    for (std::size_t e = 0; e < expertCount; ++e) {
        // Experts without a token are skipped, so the lists read through `active` later have at
        // least one entry.
        if (byExpert[e].empty()) continue;
        active.push_back(e);
        gates.push_back(layer.gate.slice(e, expertCount));
        ups.push_back(layer.up.slice(e, expertCount));
        downs.push_back(layer.down.slice(e, expertCount));
    }
    if (x.rows == 1) {
        // Decode: the chosen experts' products run side by side in two sections.
        const std::size_t k = active.size();
        // Each expert has its own stretch in both buffers, width values in gate and x.cols in
        // down, so products running side by side do not write to the same place.
        std::vector<float> gate(k * width), down(k * x.cols);
        std::vector<GatedMatVec> pairs;
        for (std::size_t i = 0; i < k; ++i) pairs.push_back({&gates[i], &ups[i], h.values.data(), gate.data() + i * width});
        // Has to finish before the down products are built into a second call, as they read the
        // gate buffer it fills.
        quantGatedMatVec(pairs);
        std::vector<MatVec> products;
        for (std::size_t i = 0; i < k; ++i) products.push_back({&downs[i], gate.data() + i * width, down.data() + i * x.cols});
        quantMatVec(products);
        for (std::size_t i = 0; i < k; ++i) {
            // With a single token, each active expert's list has exactly one entry.
            const float weight = byExpert[active[i]][0].second;
            for (std::size_t j = 0; j < x.cols; ++j) x.values[j] += weight * down[i * x.cols + j];
        }
        return;
    }
    // A batch: each expert runs once over the tokens routed to it, all the
    // experts' products side by side in two sections.
    const std::size_t k = active.size();
    // Sized up front, because the products keep pointers to these matrices.
    std::vector<Matrix> in(k), gate(k), up(k), down(k);
    std::vector<MatMul> products;
    for (std::size_t i = 0; i < k; ++i) {
        const auto& routed = byExpert[active[i]];
        // Gathers the rows routed to this expert. If tokens 0 and 3 chose it, its input has two
        // rows, and row 1 of its output belongs to token 3; the list in byExpert maps them back.
        in[i] = Matrix(routed.size(), x.cols);
        for (std::size_t r = 0; r < routed.size(); ++r)
            std::memcpy(in[i].row(r), h.row(routed[r].first), x.cols * sizeof(float));
        products.push_back({&gates[i], &in[i], &gate[i]});
        products.push_back({&ups[i], &in[i], &up[i]});
    }
    quantMatMul(products);
    // The pointers of the first section are dropped before the list is reused; leaving them would
    // run the gate and up products again over values that have been gated.
    products.clear();
    for (std::size_t i = 0; i < k; ++i) {
        gateValues(gate[i].values.data(), up[i].values.data(), gate[i].values.size());
        products.push_back({&downs[i], &gate[i], &down[i]});
    }
    quantMatMul(products);
    for (std::size_t i = 0; i < k; ++i) {
        const auto& routed = byExpert[active[i]];
        for (std::size_t r = 0; r < routed.size(); ++r) {
            // Scatters the outputs back to their tokens. This stays on one thread, since a token's
            // row receives a sum from each expert it chose, and parallel experts would write to
            // the same row.
            float* target = x.row(routed[r].first);
            const float weight = routed[r].second;
            for (std::size_t j = 0; j < x.cols; ++j) target[j] += weight * down[i].row(r)[j];
        }
    }
}

}  // namespace orvane
