// The answering engine and the local models behind it, made on first use.

#include "answer/ask_orvane.h"
#include "answer/library_facts_cache.h"
#include "answer/local_model.h"
#include "answer/local_model_backend.h"
#include "answer/local_model_engine.h"
#include "app/app_state.h"
#include "app/system_memory.h"
#include "ml/compute_gate.h"
#include "store/index_store_stats.h"

#include <mutex>

namespace orvane {

struct AppState::Answering {
    // What the answering model may use, as last seen on the main thread: the
    // back end looks from its reply's own thread.
    struct Loaded {
        std::mutex mutex;
        LocalModelAccess access;
    };
    std::shared_ptr<LocalModelEngine> local;     // the Big engine: the catalog model chosen
    std::shared_ptr<LocalModelEngine> standard;  // the Fast engine, suggestions and summaries
    std::shared_ptr<SystemLanguageModel> model;  // the answering model, over the standard one
    std::shared_ptr<Loaded> loaded = std::make_shared<Loaded>();
    std::unique_ptr<LibraryFactsCache> facts;
    std::shared_ptr<AskOrvane> ask;
};

namespace {

// A download of the engine's model that completes loads it at once, without a
// restart, so that the banner over it gives way to the model.
void loadOnceDownloaded(const std::shared_ptr<LocalModelEngine>& engine, MainExecutor& main) {
    std::weak_ptr<LocalModelEngine> weak = engine;
    auto wasDownloading = std::make_shared<bool>(false);
    engine->observe([weak, wasDownloading, &main] {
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

}  // namespace

void AppState::makeLocalModels() {
    if (answering_) return;
    answering_ = std::make_shared<Answering>();
    const auto memory = environment_.memory ? environment_.memory : MemoryFigure(physicalMemory);
    answering_->local = LocalModelEngine::create(main_, settings_, memory);
    LocalModelEngine::Options standard;
    standard.fixedModel = LocalModel::standard();
    answering_->standard = LocalModelEngine::create(main_, settings_, memory, std::move(standard));
    loadOnceDownloaded(answering_->local, main_);
    loadOnceDownloaded(answering_->standard, main_);
}

LocalModelEngine& AppState::localModels() {
    makeLocalModels();
    return *answering_->local;
}

LocalModelEngine& AppState::standardModel() {
    makeLocalModels();
    return *answering_->standard;
}

std::shared_ptr<SystemLanguageModel> AppState::answeringModel() {
    auto& standard = standardModel();
    auto& answering = *answering_;
    if (answering.model) return answering.model;
    if (environment_.answeringBackend) {
        answering.model = std::make_shared<SystemLanguageModel>(environment_.answeringBackend);
        return answering.model;
    }
    const auto look = [loaded = answering.loaded, &standard] {
        LocalModelAccess access;
        access.model = standard.container();
        access.gate = &ComputeGate::shared();
        const auto kind = standard.state().kind;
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
    standard.observe([weak, look] {
        if (const auto answering = weak.lock()) {
            look();
            if (answering->ask) answering->ask->refreshAvailability();
        }
    });
    // The answering model is the standard model: load it once it is on disk.
    if (standard.isDownloaded(standard.model())) standard.ensureLoaded();
    return answering.model;
}

AskOrvane& AppState::askOrvane() {
    auto model = answeringModel();
    auto& answering = *answering_;
    if (answering.ask) return *answering.ask;

    answering.facts = std::make_unique<LibraryFactsCache>(*store_);
    // Its verification run reads the engine and the store on a thread of its
    // own, which may go on after the state has gone (the application quitting).
    answering.ask = AskOrvane::create({main_, *searchEngine_, *store_, settings_, std::move(model), answering.local,
                                       answering.facts.get(), nullptr,
                                       environment_.memory ? environment_.memory : MemoryFigure(physicalMemory),
                                       environment_.startThread,
                                       [reads = storeReads_](const std::function<void()>& read) {
                                           return reads->run([&read](IndexStore&) { read(); });
                                       }});
    std::weak_ptr<Answering> weak = answering_;
    indexDidChange.add([weak] {
        if (const auto answering = weak.lock()) answering->facts->invalidate();
    });
    // A Big engine chosen before is ready for the first question when its model is on disk.
    if (answering.ask->useBigModel() && answering.local->isDownloaded(answering.local->model()))
        answering.local->ensureLoaded();
    return *answering.ask;
}

AppState::CitationStatusReader AppState::citationStatusReader() const {
    return [reads = storeReads_, starter = environment_.startThread](std::vector<std::int64_t> fileIds,
                                                                     std::function<void(CitationStatuses)> done) {
        BackgroundThreads::start(starter, [reads, fileIds = std::move(fileIds), done = std::move(done)] {
            CitationRows cited;
            if (!reads->run([&](IndexStore& store) { cited = store.statsFacet().citationRows(fileIds); })) return;
            done(citationStatusOnDisk(cited));
        });
    };
}

}  // namespace orvane
