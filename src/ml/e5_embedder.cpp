#include "ml/e5_embedder.h"

#include "base/atomic_file.h"
#include "base/log.h"
#include "base/serial_queue.h"
#include "base/text.h"
#include "ml/compute_gate.h"
#include "ml/encoder_folder.h"
#include "ml/xlmr_encoder.h"
#include "ml/xlmr_tokenizer.h"

#include <algorithm>
#include <mutex>
#include <semaphore>
#include <system_error>

namespace orvane {

namespace {

// The tokenizer model of a real checkpoint is ~5 MB.
constexpr std::size_t kMaxTokenizerBytes = 64 << 20;

bool fail(std::string* error, std::string message) {
    if (error) *error = std::move(message);
    return false;
}

// The one long-lived queue that runs every embedding batch, in the order the
// batches got the compute gate. A batch reaches it only once it holds the gate,
// so the queue never sits waiting at the gate while another batch is ready.
// Null when its thread cannot be started; asks again on the next call.
SerialQueue* batchQueue() {
    static std::mutex mutex;
    static SerialQueue* queue = nullptr;  // never destroyed: runs until exit
    std::lock_guard lock(mutex);
    if (!queue) {
        try {
            queue = new SerialQueue("org.orvane.Orvane.e5-batches");
        } catch (const std::system_error& e) {
            log("Orvane: e5 embed batch failed — ", e.what());
        }
    }
    return queue;
}

}  // namespace

E5Model::E5Model() : hidden_(std::make_unique<Matrix>()) {}
E5Model::~E5Model() = default;

std::shared_ptr<E5Model> E5Model::load(const std::string& folder, std::string* error) {
    std::shared_ptr<E5Model> model(new E5Model());
    model->encoder_ = EncoderFolder::loadEncoder(folder, nullptr, error);
    if (!model->encoder_) return nullptr;
    const auto& config = model->encoder_->config();

    std::string text, why;
    if (!readWholeFile(folder + "/" + kTokenizerFile, text, kMaxTokenizerBytes, &why)) {
        fail(error, std::string("cannot read ") + kTokenizerFile + ": " + why);
        return nullptr;
    }
    model->tokenizer_ = XlmrTokenizer::fromSerialized(text, error);
    if (!model->tokenizer_) return nullptr;
    if (model->tokenizer_->idLimit() > config.vocabSize) {
        fail(error, "the tokenizer has more pieces than the model's vocabulary");
        return nullptr;
    }
    const auto pooling = EncoderFolder::pooling(folder, Pooling::mean, error);
    if (!pooling) return nullptr;
    model->pooling_ = *pooling;
    return model;
}

std::vector<int> E5Model::tokens(std::string_view text) const {
    std::vector<int> ids = tokenizer_->encode(text);
    // Longer texts are cut rather than refused, keeping "</s>" last as the
    // model saw every training text end.
    const auto limit = static_cast<std::size_t>(encoder_->config().maxTokens());
    if (ids.size() > limit) {
        ids.resize(limit);
        ids.back() = XlmrTokenizer::kEos;
    }
    return ids;
}

std::vector<Vector> E5Model::embed(const std::vector<std::string>& texts) {
    std::vector<std::vector<int>> sequences;
    std::vector<std::size_t> lengths;
    sequences.reserve(texts.size());
    for (const auto& t : texts) {
        sequences.push_back(tokens(t));
        lengths.push_back(sequences.back().size());
    }
    std::lock_guard lock(mutex_);
    encoder_->forward(sequences, *hidden_);
    return pool(*hidden_, lengths, pooling_, true);
}

int E5Model::dimension() const { return encoder_->config().hiddenSize; }
int E5Model::maxTokens() const { return encoder_->config().maxTokens(); }

E5Embedder::E5Embedder(std::shared_ptr<E5Model> model, ComputeGate* gate, Duration batchTimeout)
    : model_(std::move(model)), gate_(gate ? gate : &ComputeGate::shared()), batchTimeout_(batchTimeout) {}

std::vector<std::optional<Vector>> E5Embedder::embedDocuments(const std::vector<std::string>& texts,
                                                              bool* timedOut) {
    return encode(texts, kDocumentPrefix, timedOut);
}

std::optional<Vector> E5Embedder::embedQuery(std::string_view text) {
    auto result = encode({std::string(text)}, kQueryPrefix, nullptr);
    return result.empty() ? std::nullopt : std::move(result.front());
}

std::vector<std::optional<Vector>> E5Embedder::encode(const std::vector<std::string>& texts, std::string_view prefix,
                                                      bool* timedOut) {
    if (timedOut) *timedOut = false;
    std::vector<std::optional<Vector>> result;
    result.reserve(texts.size());
    // What a batch hands back to its waiting caller; shared because a caller
    // that stopped waiting leaves the batch to finish on its own.
    struct Box {
        std::binary_semaphore done{0};
        std::optional<std::vector<Vector>> vectors;
    };
    for (std::size_t start = 0; start < texts.size(); start += kBatchSize) {
        const std::size_t count = std::min(kBatchSize, texts.size() - start);
        std::vector<std::string> batch;
        batch.reserve(count);
        for (std::size_t i = start; i < start + count; ++i) batch.push_back(toNFC(std::string(prefix) + texts[i]));

        SerialQueue* queue = batchQueue();
        if (!queue) {
            result.insert(result.end(), count, std::nullopt);
            continue;
        }
        auto box = std::make_shared<Box>();
        gate_->acquire([queue, box, model = model_, gate = gate_, batch = std::move(batch)]() mutable {
            queue->async([box, model, gate, batch = std::move(batch)] {
                try {
                    box->vectors = model->embed(batch);
                } catch (const std::exception& e) {
                    log("Orvane: e5 embed batch failed — ", e.what());
                }
                gate->release();
                box->done.release();
            });
        });

        const bool signalled = box->done.try_acquire_for(batchTimeout_);
        if (!signalled) {
            log("Orvane: e5 embed batch timed out — skipping vectors for this batch");
            if (timedOut) *timedOut = true;
        }
        if (signalled && box->vectors && box->vectors->size() == count) {
            for (auto& v : *box->vectors) result.emplace_back(std::move(v));
        } else {
            result.insert(result.end(), count, std::nullopt);
        }
    }
    return result;
}

}  // namespace orvane
