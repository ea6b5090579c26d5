/*
 * Generates a small decoder checkpoint on disk, dense or with experts, plain or quantized, and
 * computes its logits with simple loops. `create` draws every tensor from one seeded generator,
 * records it in `tensors` and queues it for writing as two shards or one file. `referenceLogits`
 * then runs the network from that record, with `matrix` unpacking quantized weights on demand, so
 * it never reads the files. The rest helps the tests around it: a guard that switches the
 * quantized kernels for a scope, and a small tokenizer definition.
 */
#include "ml/tiny_qwen3.h"

#include "ml/quantized.h"
#include "ml/safetensors.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <numeric>
#include <random>
#include <stdexcept>

namespace orvane::testing {

namespace {

using Vec = std::vector<double>;

// Divides by the root mean square without subtracting the mean, then applies the gain, which needs
// one entry per component. With unit gain (3, 4) has a mean square of 12.5 and becomes about
// (0.849, 1.131).
void rmsNorm(Vec& x, const std::vector<float>& gain, double eps) {
    double sum = 0;
    for (double v : x) sum += v * v;
    const double inv = 1.0 / std::sqrt(sum / static_cast<double>(x.size()) + eps);
    for (std::size_t i = 0; i < x.size(); ++i) x[i] *= inv * gain[i];
}

// The column count comes from x, so `w` must hold rows * x.size() values in row-major order.
Vec times(const Vec& w, std::size_t rows, const Vec& x) {
    const std::size_t cols = x.size();
    Vec y(rows, 0.0);
    for (std::size_t r = 0; r < rows; ++r)
        for (std::size_t c = 0; c < cols; ++c) y[r] += w[r * cols + c] * x[c];
    return y;
}

// This equals v times the sigmoid of v: 0 stays 0 and 1 gives about 0.731.
double silu(double v) { return v / (1.0 + std::exp(-v)); }

}  // namespace

// Describes the model from the same members and options that size the tensors, so a reader of the
// folder finds shapes that agree with the files.
std::string TinyQwen3::configJson() const {
    nlohmann::json c = {{"model_type", options.mixtureOfExperts ? "qwen3_moe" : "qwen3"},
                        {"architectures", {options.mixtureOfExperts ? "Qwen3MoeForCausalLM" : "Qwen3ForCausalLM"}},
                        {"vocab_size", vocab},
                        {"hidden_size", hidden},
                        {"num_hidden_layers", layers},
                        {"num_attention_heads", heads},
                        {"num_key_value_heads", kvHeads},
                        {"head_dim", headDim},
                        {"intermediate_size", intermediate},
                        {"rms_norm_eps", eps},
                        {"rope_theta", ropeTheta},
                        {"rope_scaling", nullptr},
                        {"max_position_embeddings", options.maxPositions},
                        {"tie_word_embeddings", options.tiedEmbeddings},
                        {"torch_dtype", "bfloat16"}};
    if (options.mixtureOfExperts) {
        c["num_experts"] = experts;
        c["num_experts_per_tok"] = expertsPerToken;
        c["moe_intermediate_size"] = expertIntermediate;
        c["norm_topk_prob"] = true;
        c["decoder_sparse_step"] = 1;
        // The braces make a one-element array. With a sparse step of 1, layer 1 is the exception
        // that keeps an ordinary feed-forward block; this must agree with `sparse(l)`, which
        // `create` and `referenceLogits` both ask.
        c["mlp_only_layers"] = {1};
    }
    // Zero bits means unquantized, and the whole entry is then left out.
    if (options.bits) {
        c["quantization"] = {{"group_size", options.groupSize}, {"bits", options.bits}};
        // The router stays at 8 bits, as the hub's mixture-of-experts snapshots keep it.
        if (options.mixtureOfExperts) c["quantization"]["model.layers.0.mlp.gate"] = {{"group_size", 64}, {"bits", 8}};
    }
    return c.dump(2);
}

// The order of the add calls below decides which random values each tensor gets, so a reordered or
// inserted call changes the later weights for the same seed. A failed tensor write throws.
TinyQwen3 TinyQwen3::create(const std::string& folder, const TinyQwen3Options& options) {
    TinyQwen3 m;
    m.options = options;
    m.vocab = options.vocab;
    std::mt19937 rng(options.seed);
    std::normal_distribution<float> normal(0.0f, 1.0f);
    // Tensors go to the two lists in turn, so neighbouring tensors of one layer end up in
    // different shards.
    std::vector<NamedTensor> files[2];
    int nextFile = 0;

    // Adds a normalisation gain, drawn around 1 with a deviation of 0.2.
    const auto addVector = [&](const std::string& name, std::size_t n) {
        Stored s;
        s.shape = {static_cast<std::int64_t>(n)};
        for (std::size_t i = 0; i < n; ++i) s.values.push_back(1.0f + 0.2f * normal(rng));
        files[nextFile++ % 2].push_back({name, s.shape, s.values, DType::BF16});
        // Stored values are what the file holds: BF16-rounded.
        for (float& v : s.values) v = bfloat16ToFloat(floatToBfloat16(v));
        m.tensors[name] = std::move(s);
    };
    std::vector<float> embedding;  // as generated, for the successors' head rows
    // Adds a rows by cols matrix. A `stack` of 0 means a plain matrix, while a positive one puts
    // that many matrices in a single tensor with a leading dimension, as the experts need. `bits`
    // of 0 keeps floats.
    const auto addMatrix = [&](const std::string& module, std::size_t rows, std::size_t cols, std::size_t stack,
                               float spread, int bits) {
        const std::size_t count = std::max<std::size_t>(stack, 1);
        Stored s;
        s.shape = {static_cast<std::int64_t>(rows), static_cast<std::int64_t>(cols)};
        if (stack) s.shape.insert(s.shape.begin(), static_cast<std::int64_t>(stack));
        std::vector<float> values(count * rows * cols);
        // All values are drawn even if the successor code below overwrites them, so the generator
        // advances equally and the other tensors stay the same with or without successors.
        for (float& v : values) v = spread * normal(rng);
        // Successors rig the model so that a given token is followed by a chosen one, which makes
        // its greedy output predictable.
        if (!options.successors.empty()) {
            if (module == "model.embed_tokens") embedding = values;
            // The layers' outputs are zero, so the last hidden state is the last token's embedding.
            if (module.ends_with("o_proj") || module.ends_with("down_proj")) std::fill(values.begin(), values.end(), 0.0f);
            if (module == "lm_head")
                for (const auto& [token, next] : options.successors) {
                    // The head row of `next` becomes a scaled copy of the embedding of `token`, so
                    // the two line up in the final product. If two tokens name the same `next`,
                    // the later entry's row stands.
                    const float* e = embedding.data() + static_cast<std::size_t>(token) * cols;
                    double square = 0;
                    for (std::size_t c = 0; c < cols; ++c) square += static_cast<double>(e[c]) * e[c];
                    // Scales the row to a root mean square of 4. With 64 columns the matching
                    // logit is then about 4 * 64 = 256, against a spread of roughly 0.2 * 8 = 1.6
                    // for the random rows.
                    const auto scale = static_cast<float>(4.0 / std::sqrt(square / static_cast<double>(cols)));
                    for (std::size_t c = 0; c < cols; ++c) values[static_cast<std::size_t>(next) * cols + c] = scale * e[c];
                }
        }
        auto lead = [&](std::vector<std::int64_t> shape) {
            if (stack) shape.insert(shape.begin(), static_cast<std::int64_t>(stack));
            return shape;
        };
        // The list is chosen once per module, so the weight, scales and biases of a quantized
        // matrix always land in the same shard.
        auto& file = files[nextFile++ % 2];
        if (bits == 0) {
            file.push_back({module + ".weight", lead({static_cast<std::int64_t>(rows), static_cast<std::int64_t>(cols)}),
                            values, DType::F32});
            s.values = values;
        } else {
            // The router's group size and bits must match the override that `configJson` writes
            // for it. The ending "mlp.gate" doesn't catch "mlp.gate_proj".
            const int gs = bits == 8 && module.ends_with("mlp.gate") ? 64 : options.groupSize;
            // A stack is quantized as one tall matrix of count * rows rows. The columns have to be
            // a multiple of the group size, so that no group runs over into the next row.
            auto q = quantizeAffine(values, count * rows, cols, bits, gs);
            const auto groups = static_cast<std::int64_t>(cols) / gs;
            // The last dimension counts 32-bit words, not values: 64 columns at 4 bits take 8
            // words per row.
            file.push_back({module + ".weight",
                            lead({static_cast<std::int64_t>(rows), static_cast<std::int64_t>(cols) * bits / 32}),
                            {}, DType::U32, q.words});
            file.push_back({module + ".scales", lead({static_cast<std::int64_t>(rows), groups}), q.scales, DType::BF16});
            file.push_back({module + ".biases", lead({static_cast<std::int64_t>(rows), groups}), q.biases, DType::BF16});
            s.bits = bits;
            s.groupSize = gs;
            // The lists above took copies, so the originals can be moved now. Filled `words` are
            // what later tells `matrix` to decode.
            s.words = std::move(q.words);
            s.scales = std::move(q.scales);
            s.biases = std::move(q.biases);
            s.values.clear();
        }
        m.tensors[module] = std::move(s);
    };

    const auto H = static_cast<std::size_t>(m.hidden);
    const auto qWidth = static_cast<std::size_t>(m.heads * m.headDim);
    // There can be fewer key and value heads than query heads, so these projections may be
    // narrower.
    const auto kvWidth = static_cast<std::size_t>(m.kvHeads * m.headDim);
    // The embedding must be added before the head, whose successor rows are built from it.
    addMatrix("model.embed_tokens", static_cast<std::size_t>(m.vocab), H, 0, 1.0f, options.bits);
    addVector("model.norm.weight", H);
    // A tied model stores no head at all, and `referenceLogits` then uses the embedding in its
    // place.
    if (!options.tiedEmbeddings) addMatrix("lm_head", static_cast<std::size_t>(m.vocab), H, 0, 0.2f, options.bits);
    for (int l = 0; l < m.layers; ++l) {
        const std::string p = "model.layers." + std::to_string(l) + ".";
        addVector(p + "input_layernorm.weight", H);
        addVector(p + "post_attention_layernorm.weight", H);
        // One gain of a single head's width is shared by all heads of the layer.
        addVector(p + "self_attn.q_norm.weight", static_cast<std::size_t>(m.headDim));
        addVector(p + "self_attn.k_norm.weight", static_cast<std::size_t>(m.headDim));
        addMatrix(p + "self_attn.q_proj", qWidth, H, 0, 0.15f, options.bits);
        addMatrix(p + "self_attn.k_proj", kvWidth, H, 0, 0.15f, options.bits);
        addMatrix(p + "self_attn.v_proj", kvWidth, H, 0, 0.15f, options.bits);
        addMatrix(p + "self_attn.o_proj", H, qWidth, 0, 0.1f, options.bits);
        if (m.sparse(l)) {
            const auto E = static_cast<std::size_t>(m.experts);
            const auto W = static_cast<std::size_t>(m.expertIntermediate);
            // In a quantized model the router takes 8 bits whatever width the other matrices use.
            addMatrix(p + "mlp.gate", E, H, 0, 0.3f, options.bits ? 8 : 0);
            // All experts share one tensor here, and `matrix` picks one of them by its index.
            addMatrix(p + "mlp.switch_mlp.gate_proj", W, H, E, 0.15f, options.bits);
            addMatrix(p + "mlp.switch_mlp.up_proj", W, H, E, 0.15f, options.bits);
            addMatrix(p + "mlp.switch_mlp.down_proj", H, W, E, 0.1f, options.bits);
        } else {
            const auto W = static_cast<std::size_t>(m.intermediate);
            addMatrix(p + "mlp.gate_proj", W, H, 0, 0.15f, options.bits);
            addMatrix(p + "mlp.up_proj", W, H, 0, 0.15f, options.bits);
            addMatrix(p + "mlp.down_proj", H, W, 0, 0.1f, options.bits);
        }
    }

    std::filesystem::create_directories(folder);
    std::ofstream(folder + "/config.json") << m.configJson();
    std::string error;
    if (options.sharded) {
        nlohmann::json map = nlohmann::json::object();
        for (int f = 0; f < 2; ++f) {
            const std::string name = "model-0000" + std::to_string(f + 1) + "-of-00002.safetensors";
            if (!writeSafeTensors(folder + "/" + name, files[f], &error)) throw std::runtime_error(error);
            // The index file needs an entry for each tensor, leading from its name to the shard
            // that holds it.
            for (const auto& t : files[f]) map[t.name] = name;
        }
        std::ofstream(folder + "/model.safetensors.index.json")
            << nlohmann::json{{"metadata", {{"total_size", 0}}}, {"weight_map", map}}.dump();
    } else {
        auto all = files[0];
        all.insert(all.end(), files[1].begin(), files[1].end());
        if (!writeSafeTensors(folder + "/model.safetensors", all, &error)) throw std::runtime_error(error);
    }
    return m;
}

// Returns one matrix as row-major doubles. Rows and columns are the last two dimensions, so the
// same code serves plain and stacked tensors; `expert` selects the slice and is 0 for a plain
// matrix.
std::vector<double> TinyQwen3::matrix(const std::string& module, std::size_t expert) const {
    const Stored& s = tensors.at(module);
    const auto rows = static_cast<std::size_t>(s.shape[s.shape.size() - 2]);
    const auto cols = static_cast<std::size_t>(s.shape.back());
    std::vector<double> out(rows * cols);
    const std::size_t first = expert * rows * cols;
    if (s.words.empty()) {
        for (std::size_t i = 0; i < out.size(); ++i) out[i] = s.values[first + i];
        return out;
    }
    // Decode the packed words: value i of the stack sits in word i·bits/32, at
    // bit (i·bits) mod 32.
    const auto bits = static_cast<std::size_t>(s.bits);
    const auto gs = static_cast<std::size_t>(s.groupSize);
    for (std::size_t i = 0; i < out.size(); ++i) {
        const std::size_t index = first + i;
        // At 4 bits, value 10 starts at bit 40, which is word 1, bits 8 to 11. This works because
        // the width divides 32, so no code straddles two words.
        const std::uint32_t code = (s.words[index * bits / 32] >> (index * bits % 32)) & ((1u << bits) - 1);
        // Groups are numbered through the whole stack, like the values: with groups of 32, value
        // 70 belongs to group 2.
        const std::size_t group = index / gs;
        // A scale of 0.1, code 7 and bias -0.8 decode to -0.1.
        out[i] = static_cast<double>(s.scales[group]) * code + s.biases[group];
    }
    return out;
}

// Returns one row of `vocab` logits per input token, each depending only on that token and those
// before it. Ids must lie between 0 and vocab - 1, and no tokens give no rows.
std::vector<std::vector<double>> TinyQwen3::referenceLogits(const std::vector<int>& tokens) const {
    const auto H = static_cast<std::size_t>(hidden);
    const auto D = static_cast<std::size_t>(headDim);
    const std::size_t n = tokens.size();
    const auto vec = [&](const std::string& name) -> const std::vector<float>& { return tensors.at(name).values; };

    const Vec embedding = matrix("model.embed_tokens");
    std::vector<Vec> x(n);
    for (std::size_t t = 0; t < n; ++t)
        x[t].assign(embedding.begin() + static_cast<std::ptrdiff_t>(tokens[t] * H),
                    embedding.begin() + static_cast<std::ptrdiff_t>((tokens[t] + 1) * H));

    // Turns component i together with component i + D/2, not with its neighbour. The angle falls
    // from `pos` radians at i = 0 as i grows, and position 0 is left unchanged.
    const auto rotate = [&](Vec& v, std::size_t head, std::size_t pos) {
        for (std::size_t i = 0; i < D / 2; ++i) {
            const double angle = static_cast<double>(pos) * std::pow(ropeTheta, -2.0 * i / static_cast<double>(D));
            const double a = v[head * D + i], b = v[head * D + i + D / 2];
            v[head * D + i] = a * std::cos(angle) - b * std::sin(angle);
            v[head * D + i + D / 2] = a * std::sin(angle) + b * std::cos(angle);
        }
    };
    // Works on a copy of one head's slice, so each head is scaled by its own root mean square and
    // not by that of the full vector.
    const auto headNorm = [&](Vec& v, std::size_t head, const std::vector<float>& gain) {
        Vec part(v.begin() + static_cast<std::ptrdiff_t>(head * D), v.begin() + static_cast<std::ptrdiff_t>((head + 1) * D));
        rmsNorm(part, gain, eps);
        std::copy(part.begin(), part.end(), v.begin() + static_cast<std::ptrdiff_t>(head * D));
    };
    // One projection passes through silu and gates the other elementwise, and the third brings the
    // product back to the hidden width.
    const auto swiglu = [&](const Vec& in, const Vec& g, const Vec& u, const Vec& d, std::size_t width) {
        Vec gate = times(g, width, in), up = times(u, width, in);
        for (std::size_t i = 0; i < width; ++i) gate[i] = silu(gate[i]) * up[i];
        return times(d, H, gate);
    };

    for (int l = 0; l < layers; ++l) {
        const std::string p = "model.layers." + std::to_string(l) + ".";
        const Vec wq = matrix(p + "self_attn.q_proj"), wk = matrix(p + "self_attn.k_proj"),
                  wv = matrix(p + "self_attn.v_proj"), wo = matrix(p + "self_attn.o_proj");
        std::vector<Vec> q(n), k(n), v(n);
        for (std::size_t t = 0; t < n; ++t) {
            // Normalising a copy leaves x[t] as it was, ready for the residual sum.
            Vec h = x[t];
            rmsNorm(h, vec(p + "input_layernorm.weight"), eps);
            q[t] = times(wq, static_cast<std::size_t>(heads) * D, h);
            k[t] = times(wk, static_cast<std::size_t>(kvHeads) * D, h);
            v[t] = times(wv, static_cast<std::size_t>(kvHeads) * D, h);
            for (int hd = 0; hd < heads; ++hd) {
                // The norm has to come before the rotation, because its gain differs by component
                // and would give other values on a rotated vector. The values in `v` get neither
                // step.
                headNorm(q[t], static_cast<std::size_t>(hd), vec(p + "self_attn.q_norm.weight"));
                rotate(q[t], static_cast<std::size_t>(hd), t);
            }
            for (int hd = 0; hd < kvHeads; ++hd) {
                headNorm(k[t], static_cast<std::size_t>(hd), vec(p + "self_attn.k_norm.weight"));
                rotate(k[t], static_cast<std::size_t>(hd), t);
            }
        }
        // This needs its own loop: x[t] is updated in place at the end, while the keys and values
        // of all positions must come from the layer's input.
        for (std::size_t t = 0; t < n; ++t) {
            Vec context(static_cast<std::size_t>(heads) * D, 0.0);
            for (int hd = 0; hd < heads; ++hd) {
                // Neighbouring query heads share a key and value head. With 4 and 2 heads, queries
                // 0 and 1 use head 0, and 2 and 3 use head 1.
                const std::size_t kvh = static_cast<std::size_t>(hd / (heads / kvHeads));
                // Scores exist only for positions 0 to t, so later tokens are left out without a
                // mask. The first token attends to itself with weight 1.
                Vec score(t + 1);
                for (std::size_t j = 0; j <= t; ++j) {
                    double dot = 0;
                    for (std::size_t i = 0; i < D; ++i) dot += q[t][hd * D + i] * k[j][kvh * D + i];
                    score[j] = dot / std::sqrt(static_cast<double>(D));
                }
                const double peak = *std::max_element(score.begin(), score.end());
                double sum = 0;
                // The peak is taken off first, so the largest exponential is 1 and a large score
                // can't overflow.
                for (double& s : score) sum += s = std::exp(s - peak);
                for (std::size_t j = 0; j <= t; ++j)
                    for (std::size_t i = 0; i < D; ++i) context[hd * D + i] += score[j] / sum * v[j][kvh * D + i];
            }
            const Vec out = times(wo, H, context);
            for (std::size_t i = 0; i < H; ++i) x[t][i] += out[i];
        }
        for (std::size_t t = 0; t < n; ++t) {
            Vec h = x[t];
            rmsNorm(h, vec(p + "post_attention_layernorm.weight"), eps);
            Vec out(H, 0.0);
            if (sparse(l)) {
                const Vec router = matrix(p + "mlp.gate");
                Vec prob = times(router, static_cast<std::size_t>(experts), h);
                const double peak = *std::max_element(prob.begin(), prob.end());
                double sum = 0;
                for (double& s : prob) sum += s = std::exp(s - peak);
                for (double& s : prob) s /= sum;
                std::vector<std::size_t> order(static_cast<std::size_t>(experts));
                std::iota(order.begin(), order.end(), 0);
                // Sorts expert indices by falling probability. The order among equal probabilities
                // is unspecified.
                std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return prob[a] > prob[b]; });
                double chosen = 0;
                // The kept probabilities are rescaled to sum to 1, as norm_topk_prob in the config
                // announces: 0.5 and 0.3 out of 0.5, 0.3, 0.2 become 0.625 and 0.375.
                for (int i = 0; i < expertsPerToken; ++i) chosen += prob[order[static_cast<std::size_t>(i)]];
                for (int i = 0; i < expertsPerToken; ++i) {
                    const std::size_t e = order[static_cast<std::size_t>(i)];
                    const Vec y = swiglu(h, matrix(p + "mlp.switch_mlp.gate_proj", e), matrix(p + "mlp.switch_mlp.up_proj", e),
                                         matrix(p + "mlp.switch_mlp.down_proj", e), static_cast<std::size_t>(expertIntermediate));
                    for (std::size_t j = 0; j < H; ++j) out[j] += prob[e] / chosen * y[j];
                }
            } else {
                out = swiglu(h, matrix(p + "mlp.gate_proj"), matrix(p + "mlp.up_proj"), matrix(p + "mlp.down_proj"),
                             static_cast<std::size_t>(intermediate));
            }
            for (std::size_t i = 0; i < H; ++i) x[t][i] += out[i];
        }
    }
    const Vec head = matrix(options.tiedEmbeddings ? "model.embed_tokens" : "lm_head");
    std::vector<Vec> logits;
    for (std::size_t t = 0; t < n; ++t) {
        Vec h = x[t];
        // The layers add to x without normalising the sum, so one last norm is needed before the
        // head.
        rmsNorm(h, vec("model.norm.weight"), eps);
        logits.push_back(times(head, static_cast<std::size_t>(vocab), h));
    }
    return logits;
}

// The current kernel name is saved in the initialiser, before the body switches to the new one.
// `available` keeps the result of the switch for the caller to check.
KernelChoice::KernelChoice(const char* name) : previous_(quantKernelName()) { available = setQuantKernels(name); }
// Puts the earlier choice back at the end of the scope, so nested guards must end in reverse
// order.
KernelChoice::~KernelChoice() { setQuantKernels(previous_); }

// A small tokenizer.json of our own: the 256 byte tokens, a few merges, the control tokens.
std::string smallTokenizerJson() {
    using nlohmann::json;
    json vocab = json::object();
    std::vector<std::string> spelling(256);
    // Bytes without a printable form take code points from 256 upwards in byte order, so the
    // space, byte 32, becomes 256 + 32 = 288.
    int next = 256;
    for (int b = 0; b < 256; ++b) {
        const bool printable = (b >= '!' && b <= '~') || (b >= 0xa1 && b <= 0xac) || (b >= 0xae && b <= 0xff);
        const int cp = printable ? b : next++;
        std::string s;
        if (cp < 0x80) {
            s.push_back(static_cast<char>(cp));
        } else {
            // Two UTF-8 bytes are enough, as the 68 remapped bytes reach only code point 323. The
            // space's 288 is encoded as 0xc4 0xa0.
            s.push_back(static_cast<char>(0xc0 | (cp >> 6)));
            s.push_back(static_cast<char>(0x80 | (cp & 0x3f)));
        }
        spelling[static_cast<std::size_t>(b)] = s;
        // The id of a byte token is the byte itself, whatever its spelling, which leaves ids from
        // 256 on for the merged tokens.
        vocab[s] = b;
    }
    vocab["aa"] = 256;
    vocab["ab"] = 257;
    vocab["aab"] = 258;
    vocab[spelling[' '] + "a"] = 259;
    // Merges rank by position, so "aab" splits into "a" and "ab", since "a b" comes before "a a".
    // One merge is written as an array and the others as strings, so both notations appear. The
    // Split pattern already cuts the text, hence ByteLevel has its own regex off.
    return json{{"normalizer", {{"type", "NFC"}}},
            {"pre_tokenizer",
             {{"type", "Sequence"},
              {"pretokenizers",
               {{{"type", "Split"}, {"pattern", {{"Regex", " ?\\p{L}+|\\s+|[^\\s\\p{L}]+"}}}, {"behavior", "Isolated"}, {"invert", false}},
                {{"type", "ByteLevel"}, {"add_prefix_space", false}, {"use_regex", false}}}}}},
            {"model",
             {{"type", "BPE"}, {"vocab", vocab}, {"merges", {"a b", "a a", json::array({"aa", "b"}), spelling[' '] + " a"}}}},
            {"added_tokens",
             {{{"id", 300}, {"content", "<|im_start|>"}, {"special", true}},
              {{"id", 301}, {"content", "<|im_end|>"}, {"special", true}},
              {{"id", 302}, {"content", "<think>"}, {"special", false}}}}}
        .dump();
}


}  // namespace orvane::testing
