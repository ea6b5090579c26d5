/*
 * Builds a small encoder model on disk and works out the vectors it should produce. Creation
 * trains the tokenizer first, because the number of trained pieces fixes the size of the word
 * embedding. It then draws the tensors in the order of the name list, keeps a copy of each in
 * `weights`, and writes the same values to the folder. The reference methods read only the members
 * of the model, not the files, so a model has to come from `create` before they can be called.
 */
#include "ml/tiny_model.h"

#include "ml/safetensors.h"

#include <sentencepiece_processor.h>
#include <sentencepiece_trainer.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>

namespace orvane::testing {

namespace {

// Training text for the tokenizer. An edit here can change the trained pieces and so the
// vocabulary size, which shifts every random draw that follows the word embedding, even with the
// same seed.
const char* kCorpus[] = {
    "The quick brown fox jumps over the lazy dog.",
    "A journey of a thousand miles begins with a single step.",
    "Le café est très chaud ce matin, dit-elle.",
    "Der schnelle braune Fuchs springt über den faulen Hund.",
    "Searching files privately on your own machine.",
    "Invoices, receipts and letters from the bank.",
    "Meeting notes about the garden project in spring.",
    "passage: query: the river runs to the sea",
};

// Hands the trainer 64 sentences by cycling through the corpus, so each of the eight lines is seen
// eight times.
class CorpusIterator : public sentencepiece::SentenceIterator {
public:
    bool done() const override { return index_ >= kLines; }
    void Next() override { ++index_; }
    const std::string& value() const override {
        line_ = kCorpus[index_ % std::size(kCorpus)];
        return line_;
    }
    sentencepiece::util::Status status() const override { return {}; }

private:
    static constexpr std::size_t kLines = 64;
    std::size_t index_ = 0;
    mutable std::string line_;
};

// Binary mode matters because the serialized tokenizer goes through here too, and newline
// translation would corrupt it on Windows.
void writeText(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
}

}  // namespace

// The order of this list is also the order in which `create` draws random values, so moving a name
// changes the weights for a given seed. There are 5 embedding tensors and 16 per layer, so two
// layers give 37 names.
std::vector<std::string> tensorNames(int layers) {
    std::vector<std::string> names = {"embeddings.word_embeddings.weight", "embeddings.position_embeddings.weight",
                                      "embeddings.token_type_embeddings.weight", "embeddings.LayerNorm.weight",
                                      "embeddings.LayerNorm.bias"};
    for (int l = 0; l < layers; ++l) {
        const std::string p = "encoder.layer." + std::to_string(l) + ".";
        for (const char* n :
             {"attention.self.query.weight", "attention.self.query.bias", "attention.self.key.weight",
              "attention.self.key.bias", "attention.self.value.weight", "attention.self.value.bias",
              "attention.output.dense.weight", "attention.output.dense.bias", "attention.output.LayerNorm.weight",
              "attention.output.LayerNorm.bias", "intermediate.dense.weight", "intermediate.dense.bias",
              "output.dense.weight", "output.dense.bias", "output.LayerNorm.weight", "output.LayerNorm.bias"})
            names.push_back(p + n);
    }
    return names;
}

TinyModel TinyModel::create(const std::string& folder, std::uint32_t seed) { return create(folder, seed, TinyModel()); }

// Only hidden, heads and intermediate are taken from `shape`; layers, maxPositions and eps keep
// their defaults whatever it holds. Hidden should be a multiple of heads, since the reference pass
// splits each vector into heads of hidden / heads values.
TinyModel TinyModel::create(const std::string& folder, std::uint32_t seed, const TinyModel& shape) {
    TinyModel m;
    m.hidden = shape.hidden;
    m.heads = shape.heads;
    m.intermediate = shape.intermediate;
    CorpusIterator corpus;
    // With the hard limit off, 120 is an upper target and training may settle on fewer pieces.
    // That is why the vocabulary size is read back from the loaded model below.
    const auto status = sentencepiece::SentencePieceTrainer::Train(
        {{"model_type", "bpe"}, {"vocab_size", "120"}, {"character_coverage", "1.0"}, {"minloglevel", "2"},
         {"hard_vocab_limit", "false"}},
        &corpus, &m.tokenizerModel);
    if (!status.ok()) throw std::runtime_error("tokenizer training failed: " + status.ToString());
    sentencepiece::SentencePieceProcessor sp;
    if (!sp.LoadFromSerializedProto(m.tokenizerModel).ok()) throw std::runtime_error("trained model unreadable");
    // With 120 pieces, the shift by one makes 120 the highest piece id and 121 the mask id, so the
    // embedding needs 122 rows.
    m.vocab = sp.GetPieceSize() + 2;  // fairseq shift, plus "<mask>" at the end

    // One generator feeds all tensors in turn. The output of normal_distribution is not fixed by
    // the standard, so a seed repeats its weights only within one standard library.
    std::mt19937 rng(seed);
    std::normal_distribution<float> normal(0.0f, 0.3f);
    // Picks a shape from the end of the name, and the first match wins, so the specific names have
    // to stay ahead of the general ones. Matrices are stored as output rows by input columns, the
    // layout that `dense` reads.
    auto shapeOf = [&](const std::string& name) -> std::vector<std::int64_t> {
        const std::int64_t h = m.hidden, f = m.intermediate;
        if (name.ends_with("word_embeddings.weight")) return {m.vocab, h};
        if (name.ends_with("position_embeddings.weight")) return {m.maxPositions, h};
        if (name.ends_with("token_type_embeddings.weight")) return {1, h};
        if (name.ends_with("intermediate.dense.weight")) return {f, h};
        if (name.ends_with("intermediate.dense.bias")) return {f};
        // The name "attention.output.dense.weight" has this ending too; the second test lets it
        // fall through to the square h by h case.
        if (name.ends_with("output.dense.weight") && name.find("attention") == std::string::npos) return {h, f};
        if (name.ends_with(".weight") && name.find("LayerNorm") == std::string::npos) return {h, h};
        // What remains is LayerNorm gains and biases, and the biases of layers with h outputs.
        return {h};
    };
    std::vector<NamedTensor> tensors;
    for (const auto& name : tensorNames(m.layers)) {
        NamedTensor t{name, shapeOf(name), {}, DType::F32};
        std::size_t n = 1;
        for (auto d : t.shape) n *= static_cast<std::size_t>(d);
        t.values.resize(n);
        // Gains are drawn around 1 with a deviation of 0.3 * 0.3 = 0.09, so normalisation scales
        // values mildly instead of wiping them out or flipping their sign.
        const bool gain = name.ends_with("LayerNorm.weight");
        for (auto& v : t.values) v = gain ? 1.0f + normal(rng) * 0.3f : normal(rng);
        // The copy has to be taken before the tensor is moved into the list on the next line.
        m.weights[name] = t.values;
        tensors.push_back(std::move(t));
    }

    // This creates `folder` itself as well, so it must come before the first write.
    std::filesystem::create_directories(folder + "/1_Pooling");
    std::string error;
    if (!writeSafeTensors(folder + "/model.safetensors", tensors, &error)) throw std::runtime_error(error);
    writeText(folder + "/sentencepiece.bpe.model", m.tokenizerModel);
    // Several numbers are fixed in the text and must stay in step with the code: the epsilon with
    // `eps`, the padding id with the fill value in `referenceEmbed`, and one token type with the
    // single row drawn above.
    writeText(folder + "/config.json",
              "{\"architectures\": [\"XLMRobertaModel\"], \"model_type\": \"xlm-roberta\", \"hidden_act\": \"gelu\","
              " \"vocab_size\": " + std::to_string(m.vocab) + ", \"hidden_size\": " + std::to_string(m.hidden) +
                  ", \"num_hidden_layers\": " + std::to_string(m.layers) +
                  ", \"num_attention_heads\": " + std::to_string(m.heads) +
                  ", \"intermediate_size\": " + std::to_string(m.intermediate) +
                  ", \"max_position_embeddings\": " + std::to_string(m.maxPositions) +
                  ", \"type_vocab_size\": 1, \"pad_token_id\": 1, \"layer_norm_eps\": 1e-05}");
    writeText(folder + "/1_Pooling/config.json",
              "{\"word_embedding_dimension\": " + std::to_string(m.hidden) + ", \"pooling_mode_cls_token\": false,"
              " \"pooling_mode_mean_tokens\": true, \"pooling_mode_max_tokens\": false}");
    return m;
}

// Wraps the pieces in start and end ids. An empty text gives just {0, 2}.
std::vector<int> TinyModel::referenceTokens(const std::string& text) const {
    sentencepiece::SentencePieceProcessor sp;
    if (!sp.LoadFromSerializedProto(tokenizerModel).ok()) throw std::runtime_error("tokenizer unreadable");
    std::vector<int> pieces;
    sp.Encode(text, &pieces).IgnoreError();
    std::vector<int> ids = {0};  // <s>
    // SentencePiece numbers the unknown piece 0, while this model keeps it at 3. Other pieces move
    // up by one, so piece 10 becomes id 11.
    for (int p : pieces) ids.push_back(p == 0 ? 3 : p + 1);
    ids.push_back(2);  // </s>
    return ids;
}

// Returns one unit vector per sequence, in batch order; an empty batch gives an empty result. Ids
// must be below `vocab`, and the longest sequence may hold 512 tokens, as positions start at 2 and
// the table has 514 rows.
std::vector<std::vector<double>> TinyModel::referenceEmbed(const std::vector<std::vector<int>>& batch) const {
    const int h = hidden, dh = hidden / heads;
    std::size_t longest = 0;
    for (const auto& s : batch) longest = std::max(longest, s.size());
    const int L = static_cast<int>(longest);
    auto W = [&](const std::string& n) -> const std::vector<float>& { return weights.at(n); };
    auto layerNorm = [&](std::vector<double>& x, const std::vector<float>& g, const std::vector<float>& b) {
        double mean = 0, var = 0;
        for (double v : x) mean += v;
        mean /= h;
        for (double v : x) var += (v - mean) * (v - mean);
        var /= h;
        // The variance is the population one, and eps sits inside the root. For a vector of equal
        // values the variance is 0, eps keeps the divisor above zero, and the result is the bias
        // alone.
        for (int i = 0; i < h; ++i) x[i] = (x[i] - mean) / std::sqrt(var + eps) * g[i] + b[i];
    };
    auto dense = [&](const std::vector<double>& x, const std::vector<float>& w, const std::vector<float>& b, int out) {
        const int in = static_cast<int>(x.size());
        std::vector<double> y(out);
        for (int o = 0; o < out; ++o) {
            double s = b[o];
            // Weights are row-major: with 16 inputs, output 2 and input 3 read w[35].
            for (int i = 0; i < in; ++i) s += w[o * in + i] * x[i];
            y[o] = s;
        }
        return y;
    };

    std::vector<std::vector<double>> out;
    for (const auto& seq : batch) {
        // Pad to the longest sequence with "<pad>" and mask the padding.
        std::vector<int> ids(seq);
        std::vector<int> mask(L, 0);
        for (std::size_t i = 0; i < seq.size(); ++i) mask[i] = 1;
        ids.resize(L, 1);
        std::vector<std::vector<double>> x(L, std::vector<double>(h));
        int position = 1;  // RoBERTa numbers real tokens from padding_idx + 1; padding sits at padding_idx
        for (int t = 0; t < L; ++t) {
            // A sequence of three tokens padded to five gets positions 2, 3, 4, 1, 1.
            const int pos = mask[t] ? ++position : 1;
            for (int i = 0; i < h; ++i)
                x[t][i] = W("embeddings.word_embeddings.weight")[ids[t] * h + i] +
                          W("embeddings.position_embeddings.weight")[pos * h + i] +
                          W("embeddings.token_type_embeddings.weight")[i];
            layerNorm(x[t], W("embeddings.LayerNorm.weight"), W("embeddings.LayerNorm.bias"));
        }
        for (int l = 0; l < layers; ++l) {
            const std::string p = "encoder.layer." + std::to_string(l) + ".";
            // Queries, keys and values are computed for every position first, because each
            // position attends to the whole sequence.
            std::vector<std::vector<double>> q(L), k(L), v(L);
            for (int t = 0; t < L; ++t) {
                q[t] = dense(x[t], W(p + "attention.self.query.weight"), W(p + "attention.self.query.bias"), h);
                k[t] = dense(x[t], W(p + "attention.self.key.weight"), W(p + "attention.self.key.bias"), h);
                v[t] = dense(x[t], W(p + "attention.self.value.weight"), W(p + "attention.self.value.bias"), h);
            }
            std::vector<std::vector<double>> next(L);
            for (int t = 0; t < L; ++t) {
                std::vector<double> ctx(h, 0.0);
                for (int hd = 0; hd < heads; ++hd) {
                    std::vector<double> score(L);
                    double peak = -1e300;
                    for (int u = 0; u < L; ++u) {
                        double s = 0;
                        for (int i = 0; i < dh; ++i) s += q[t][hd * dh + i] * k[u][hd * dh + i];
                        // Padding gets -1e9, which the exponential below turns into exactly 0, so
                        // padded positions add nothing to the context of any token.
                        score[u] = s / std::sqrt(double(dh)) + (mask[u] ? 0.0 : -1e9);
                        peak = std::max(peak, score[u]);
                    }
                    double sum = 0;
                    // Subtracting the peak makes the largest term exp(0) = 1, so nothing overflows
                    // and the sum is at least 1. The scores are replaced by their exponentials on
                    // the way.
                    for (auto& s : score) sum += (s = std::exp(s - peak));
                    for (int u = 0; u < L; ++u)
                        for (int i = 0; i < dh; ++i) ctx[hd * dh + i] += score[u] / sum * v[u][hd * dh + i];
                }
                auto a = dense(ctx, W(p + "attention.output.dense.weight"), W(p + "attention.output.dense.bias"), h);
                // The residual is added before normalising, here and again after the feed-forward
                // step. Normalising first would be a different architecture.
                for (int i = 0; i < h; ++i) a[i] += x[t][i];
                layerNorm(a, W(p + "attention.output.LayerNorm.weight"), W(p + "attention.output.LayerNorm.bias"));
                auto f = dense(a, W(p + "intermediate.dense.weight"), W(p + "intermediate.dense.bias"), intermediate);
                // The exact GELU through erf, not the tanh approximation: an input of 1 gives
                // about 0.8413.
                for (auto& z : f) z = 0.5 * z * (1 + std::erf(z / std::sqrt(2.0)));
                auto o = dense(f, W(p + "output.dense.weight"), W(p + "output.dense.bias"), h);
                for (int i = 0; i < h; ++i) o[i] += a[i];
                layerNorm(o, W(p + "output.LayerNorm.weight"), W(p + "output.LayerNorm.bias"));
                next[t] = std::move(o);
            }
            x = std::move(next);
        }
        std::vector<double> pooled(h, 0.0);
        // Only real tokens are summed and counted, so the mean doesn't depend on how far the batch
        // was padded.
        int count = 0;
        for (int t = 0; t < L; ++t)
            if (mask[t]) {
                ++count;
                for (int i = 0; i < h; ++i) pooled[i] += x[t][i];
            }
        double norm = 0;
        for (auto& z : pooled) {
            z /= count;
            // The squared length is gathered from the values after the division, so the last loop
            // scales the mean itself to length 1: (3, 4) has a sum of 25 and becomes (0.6, 0.8).
            norm += z * z;
        }
        for (auto& z : pooled) z /= std::sqrt(norm);
        out.push_back(std::move(pooled));
    }
    return out;
}

}  // namespace orvane::testing
