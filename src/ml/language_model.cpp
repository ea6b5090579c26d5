#include "ml/language_model.h"

#include "ml/compute_gate.h"
#include "ml/qwen3_model.h"
#include "ml/qwen3_tokenizer.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace orvane {

namespace {

// Candidates sorted first when sampling: the nucleus almost always lies
// within them; the sort widens only when it does not.
constexpr std::size_t kFirstCandidates = 64;

bool cancelled(const GenerationCallbacks& callbacks) {
    return callbacks.cancel && callbacks.cancel->load(std::memory_order_relaxed);
}

// The kernel's estimate of the memory available without swapping
// ("MemAvailable" of /proc/meminfo); 0 when it cannot be read, which keeps nothing.
std::uint64_t systemAvailableMemory() {
    std::ifstream in("/proc/meminfo");
    std::string line;
    while (std::getline(in, line)) {
        if (!line.starts_with("MemAvailable:")) continue;
        std::istringstream fields(line.substr(13));
        std::uint64_t kib = 0;
        fields >> kib;
        return kib * 1024;
    }
    return 0;
}

}  // namespace

struct LanguageModel::Kept {
    std::unique_ptr<KvCache> cache;
    std::vector<int> tokens;  // whose keys and values the cache holds
};

TokenSampler::TokenSampler(float temperature, float topP, std::uint64_t seed)
    : temperature_(temperature), topP_(topP), random_(seed ? seed : std::random_device{}()) {}

int TokenSampler::next(std::span<const float> logits) {
    if (logits.empty()) return -1;
    const auto best = std::max_element(logits.begin(), logits.end());
    if (!(temperature_ > 0)) return static_cast<int>(best - logits.begin());
    const float peak = *best;
    candidates_.resize(logits.size());
    double total = 0;
    for (std::size_t i = 0; i < logits.size(); ++i) {
        const float p = std::exp((logits[i] - peak) / temperature_);
        candidates_[i] = {p, static_cast<int>(i)};
        total += p;
    }
    const auto byProbability = [](const auto& a, const auto& b) { return a.first > b.first || (a.first == b.first && a.second < b.second); };
    // The smallest set of most likely tokens whose probability reaches topP.
    const double wanted = std::clamp(static_cast<double>(topP_), 0.0, 1.0) * total;
    std::size_t sorted = 0, kept = 0;
    double mass = 0;
    while (kept == 0) {
        const std::size_t upTo = std::min(candidates_.size(), sorted ? sorted * 16 : kFirstCandidates);
        std::partial_sort(candidates_.begin() + static_cast<std::ptrdiff_t>(sorted),
                          candidates_.begin() + static_cast<std::ptrdiff_t>(upTo), candidates_.end(), byProbability);
        for (std::size_t i = sorted; i < upTo; ++i) {
            mass += candidates_[i].first;
            if (mass >= wanted) {
                kept = i + 1;
                break;
            }
        }
        sorted = upTo;
        if (sorted == candidates_.size() && kept == 0) kept = sorted;
    }
    const double draw = static_cast<double>(random_() >> 11) * 0x1.0p-53 * mass;
    double running = 0;
    for (std::size_t i = 0; i < kept; ++i) {
        running += candidates_[i].first;
        if (draw < running) return candidates_[i].second;
    }
    return candidates_[kept - 1].second;
}

std::shared_ptr<const LanguageModel> LanguageModel::load(const std::string& folder, std::string* error) {
    auto model = Qwen3Model::load(folder, error);
    if (!model) return nullptr;
    auto tokenizer = Qwen3Tokenizer::load((std::filesystem::path(folder) / Qwen3Tokenizer::kFile).string(), error);
    if (!tokenizer) return nullptr;
    if (tokenizer->idLimit() > model->config().vocab) {
        if (error) *error = "the tokenizer has more tokens than the model";
        return nullptr;
    }
    return std::make_shared<const LanguageModel>(std::move(model), std::move(tokenizer));
}

LanguageModel::LanguageModel(std::shared_ptr<const Qwen3Model> model, std::shared_ptr<const Qwen3Tokenizer> tokenizer,
                             PromptReuse reuse)
    : model_(std::move(model)), tokenizer_(std::move(tokenizer)), reuse_(std::move(reuse)) {
    if (!reuse_.availableMemory) reuse_.availableMemory = systemAvailableMemory;
}

LanguageModel::~LanguageModel() = default;

void LanguageModel::forgetPrompts() const {
    std::lock_guard lock(keptMutex_);
    kept_.clear();
}

std::size_t LanguageModel::keptBytes() const {
    std::lock_guard lock(keptMutex_);
    std::size_t bytes = 0;
    for (const Kept& k : kept_) bytes += k.cache->bytes();
    return bytes;
}

std::pair<std::unique_ptr<KvCache>, std::size_t> LanguageModel::takeKept(std::span<const int> prompt) const {
    std::lock_guard lock(keptMutex_);
    std::size_t best = kept_.size(), shared = 0;
    for (std::size_t i = 0; i < kept_.size(); ++i) {
        const auto& tokens = kept_[i].tokens;
        const std::size_t n = static_cast<std::size_t>(
            std::mismatch(tokens.begin(), tokens.end(), prompt.begin(), prompt.end()).first - tokens.begin());
        if (n > shared) {
            best = i;
            shared = n;
        }
    }
    if (best == kept_.size()) return {std::make_unique<KvCache>(model_->config()), 0};
    // The prompt's last token is always read: its logits choose the first reply token.
    const std::size_t reused = std::min(shared, prompt.size() - 1);
    // A prompt that goes on from a kept one (the next question of its
    // conversation) takes its cache; one that shares only a beginning with it
    // (the same instructions before another text) copies that beginning and
    // leaves the kept one for the prompts that share more.
    if (shared < kept_[best].tokens.size()) return {std::make_unique<KvCache>(kept_[best].cache->prefix(reused)), reused};
    auto cache = std::move(kept_[best].cache);
    kept_.erase(kept_.begin() + static_cast<std::ptrdiff_t>(best));
    cache->truncate(reused);
    return {std::move(cache), reused};
}

namespace {

// Replaces `rate` with the tokens a second of work on `tokens` since `start`
// (nothing for no tokens, or no measurable time).
void recordRate(std::atomic<double>& rate, std::size_t tokens, std::chrono::steady_clock::time_point start) {
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (tokens > 0 && seconds > 0) rate.store(static_cast<double>(tokens) / seconds, std::memory_order_relaxed);
}

std::size_t sharedPrefix(const std::vector<int>& a, const std::vector<int>& b) {
    return static_cast<std::size_t>(std::mismatch(a.begin(), a.end(), b.begin(), b.end()).first - a.begin());
}

}  // namespace

void LanguageModel::keep(std::unique_ptr<KvCache> cache, std::vector<int> tokens) const {
    if (reuse_.keptPrompts == 0 || tokens.empty()) return;
    const std::uint64_t budget = reuse_.availableMemory() / kAvailableShare;
    std::lock_guard lock(keptMutex_);
    // One too many: the new read replaces the kept one it repeats the
    // beginning of (the summariser's instructions before another text), when
    // that beginning is longer than any the kept reads share among
    // themselves; else the least recently used goes. So a run of reads that
    // share their instructions holds one place, and the conversation keeps
    // the other.
    if (kept_.size() >= reuse_.keptPrompts) {
        std::size_t repeated = kept_.size(), longest = 0, common = 0;
        for (std::size_t i = 0; i < kept_.size(); ++i) {
            const std::size_t shared = sharedPrefix(kept_[i].tokens, tokens);
            if (shared > longest) {
                longest = shared;
                repeated = i;
            }
            for (std::size_t j = i + 1; j < kept_.size(); ++j)
                common = std::max(common, sharedPrefix(kept_[i].tokens, kept_[j].tokens));
        }
        kept_.erase(kept_.begin() + static_cast<std::ptrdiff_t>(repeated < kept_.size() && longest > common ? repeated : 0));
    }
    kept_.push_back({std::move(cache), std::move(tokens)});
    const auto total = [&] {
        std::uint64_t bytes = 0;
        for (const Kept& k : kept_) bytes += k.cache->bytes();
        return bytes;
    };
    while (!kept_.empty() && (kept_.size() > reuse_.keptPrompts || total() > budget)) kept_.erase(kept_.begin());
}

MeasuredSpeed LanguageModel::measuredSpeed() const {
    return {promptRate_.load(std::memory_order_relaxed), decodeRate_.load(std::memory_order_relaxed)};
}

GenerationResult LanguageModel::respond(std::string_view userMessage, const GenerationParameters& parameters,
                                        const GenerationCallbacks& callbacks, ComputeGate* gate) const {
    const std::vector<int> prompt = tokenizer_->chatPrompt(userMessage);
    if (!gate) return generate(prompt, parameters, callbacks);
    return gate->withGate([&] { return generate(prompt, parameters, callbacks); });
}

GenerationResult LanguageModel::generate(std::span<const int> prompt, const GenerationParameters& parameters,
                                         const GenerationCallbacks& callbacks) const {
    GenerationResult result;
    result.promptTokens = prompt.size();
    if (prompt.empty()) {
        result.error = "the prompt is empty";
        return result;
    }
    auto [cachePointer, reused] = takeKept(prompt);
    KvCache& cache = *cachePointer;
    result.reusedTokens = reused;
    // The tokens whose keys and values the cache holds, kept with it however the reply ends.
    std::vector<int> read(prompt.begin(), prompt.begin() + static_cast<std::ptrdiff_t>(reused));
    struct KeepOnReturn {
        const LanguageModel& model;
        std::unique_ptr<KvCache>& cache;
        std::vector<int>& read;
        ~KeepOnReturn() { model.keep(std::move(cache), std::move(read)); }
    } keepOnReturn{*this, cachePointer, read};
    std::vector<float> logits;
    const std::size_t chunk = std::max<std::size_t>(1, parameters.prefillChunk);
    const auto readingStart = std::chrono::steady_clock::now();
    for (std::size_t done = reused; done < prompt.size();) {
        if (cancelled(callbacks)) {
            result.end = GenerationResult::End::cancelled;
            return result;
        }
        const std::size_t n = std::min(chunk, prompt.size() - done);
        // Within the chunk, a report each progressTokens of its layers' work;
        // a cancellation there stops the pass, and the cache keeps only the
        // chunks read whole.
        std::size_t reported = done;
        const std::size_t layers = static_cast<std::size_t>(model_->config().layers);
        const auto afterLayer = [&](std::size_t layersDone) {
            const std::size_t reached = done + n * layersDone / layers;
            if (reached - reported >= parameters.progressTokens) {
                reported = reached;
                if (callbacks.prefillProgress) callbacks.prefillProgress(reached, prompt.size());
            }
            return !cancelled(callbacks);
        };
        const bool withinChunks = parameters.progressTokens > 0 && parameters.progressTokens < n;
        if (!model_->forward(cache, prompt.subspan(done, n), logits, &result.error,
                             withinChunks ? std::function<bool(std::size_t)>(afterLayer) : nullptr)) {
            if (cancelled(callbacks)) {
                result.error.clear();
                result.end = GenerationResult::End::cancelled;
            }
            return result;
        }
        read.insert(read.end(), prompt.begin() + static_cast<std::ptrdiff_t>(done),
                    prompt.begin() + static_cast<std::ptrdiff_t>(done + n));
        done += n;
        if (callbacks.prefillProgress) callbacks.prefillProgress(done, prompt.size());
    }
    recordRate(promptRate_, prompt.size() - reused, readingStart);

    TokenSampler sampler(parameters.temperature, parameters.topP, parameters.seed);
    TokenTextStream stream(*tokenizer_);
    const auto& stops = tokenizer_->endOfTurn();
    const auto emit = [&](const std::string& piece) {
        if (!piece.empty() && callbacks.text) callbacks.text(piece);
    };
    if (parameters.maxTokens <= 0) {
        result.end = GenerationResult::End::tokenLimit;
        return result;
    }
    // The decoding rate, over every token this reply decoded, however it ends.
    const auto decodingStart = std::chrono::steady_clock::now();
    struct RecordOnReturn {
        std::atomic<double>& rate;
        const std::size_t& tokens;
        std::chrono::steady_clock::time_point start;
        ~RecordOnReturn() { recordRate(rate, tokens, start); }
    } recordDecoding{decodeRate_, result.generatedTokens, decodingStart};
    for (;;) {
        if (cancelled(callbacks)) {
            result.end = GenerationResult::End::cancelled;
            return result;
        }
        const int token = sampler.next(logits);
        if (std::find(stops.begin(), stops.end(), token) != stops.end()) {
            result.end = GenerationResult::End::endOfTurn;
            break;
        }
        ++result.generatedTokens;
        emit(stream.push(token));
        if (result.generatedTokens >= static_cast<std::size_t>(std::max(0, parameters.maxTokens))) {
            result.end = GenerationResult::End::tokenLimit;
            break;
        }
        if (!model_->forward(cache, std::span(&token, 1), logits, &result.error)) {
            emit(stream.finish());
            result.end = GenerationResult::End::failed;
            return result;
        }
        read.push_back(token);
    }
    emit(stream.finish());
    return result;
}

}  // namespace orvane
