// The answering engine and the local models behind it, made on first use.

#include "answer/ask_orvane.h"
#include "answer/library_facts_cache.h"
#include "answer/local_model_backend.h"
#include "answer/local_model_engine.h"
#include "app/app_state.h"
#include "app/system_memory.h"
#include "ml/compute_gate.h"

#include <mutex>

namespace orvane {

struct AppState::Answering {
    // What the answering model may use, as last seen on the main thread: the
    // back end looks from its reply's own thread.
    struct Loaded {
        std::mutex mutex;
        LocalModelAccess access;
    };
    std::shared_ptr<LocalModelEngine> local;
    std::shared_ptr<SystemLanguageModel> model;  // the answering model
    std::shared_ptr<Loaded> loaded = std::make_shared<Loaded>();
    std::unique_ptr<LibraryFactsCache> facts;
    std::shared_ptr<AskOrvane> ask;
};

LocalModelEngine& AppState::localModels() {
    if (!answering_) {
        answering_ = std::make_shared<Answering>();
        const auto memory = environment_.memory ? environment_.memory : MemoryFigure(physicalMemory);
        answering_->local = LocalModelEngine::create(main_, settings_, memory);
        // A download of the selected model that completes makes it the
        // answering model at once, without a restart.
        std::weak_ptr<LocalModelEngine> weak = answering_->local;
        auto wasDownloading = std::make_shared<bool>(false);
        answering_->local->observe([weak, wasDownloading, &main = main_] {
            const auto engine = weak.lock();
            if (!engine) return;
            const bool downloading = engine->downloadProgress().contains(engine->model().id);
            const bool ended = *wasDownloading && !downloading;
            *wasDownloading = downloading;
            if (!ended) return;
            // After the observers have run: loading reports to them again.
            main.post([weak] {
                const auto engine = weak.lock();
                if (engine && engine->state().kind == LocalModelEngine::State::Kind::idle &&
                    engine->isDownloaded(engine->model())) {
                    engine->ensureLoaded();
                }
            });
        });
    }
    return *answering_->local;
}

std::shared_ptr<SystemLanguageModel> AppState::answeringModel() {
    auto& local = localModels();
    auto& answering = *answering_;
    if (answering.model) return answering.model;
    if (environment_.answeringBackend) {
        answering.model = std::make_shared<SystemLanguageModel>(environment_.answeringBackend);
        return answering.model;
    }
    const auto look = [loaded = answering.loaded, &local] {
        LocalModelAccess access;
        access.model = local.container();
        access.gate = &ComputeGate::shared();
        const auto kind = local.state().kind;
        access.unavailableReason = kind == LocalModelEngine::State::Kind::loading ||
                                           kind == LocalModelEngine::State::Kind::downloading
                                       ? ModelAvailability::Reason::modelNotReady
                                       : ModelAvailability::Reason::notEnabled;
        std::lock_guard lock(loaded->mutex);
        loaded->access = std::move(access);
    };
    look();
    answering.model = std::make_shared<SystemLanguageModel>(std::make_shared<LocalModelBackend>([loaded = answering.loaded] {
        std::lock_guard lock(loaded->mutex);
        return loaded->access;
    }));
    std::weak_ptr<Answering> weak = answering_;
    local.observe([weak, look] {
        if (const auto answering = weak.lock()) {
            look();
            if (answering->ask) answering->ask->refreshAvailability();
        }
    });
    // The answering model is the selected local model: load it once it is on disk.
    if (local.isDownloaded(local.model())) local.ensureLoaded();
    return answering.model;
}

AskOrvane& AppState::askOrvane() {
    auto model = answeringModel();
    auto& answering = *answering_;
    if (answering.ask) return *answering.ask;

    answering.facts = std::make_unique<LibraryFactsCache>(*store_);
    answering.ask = AskOrvane::create({main_, *searchEngine_, *store_, settings_, std::move(model), answering.local,
                                       answering.facts.get(), nullptr,
                                       environment_.memory ? environment_.memory : MemoryFigure(physicalMemory)});
    std::weak_ptr<Answering> weak = answering_;
    indexDidChange.add([weak] {
        if (const auto answering = weak.lock()) answering->facts->invalidate();
    });
    return *answering.ask;
}

}  // namespace orvane
