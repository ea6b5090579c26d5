// The application state's part of the embedder upgrade, the summariser start
// and the small operations of the settings panes.

#include "app/embedder_upgrade_start.h"

#include "answer/answering_gate.h"
#include "answer/background_summariser.h"
#include "answer/summary_writer.h"
#include "answer/system_language_model.h"
#include "app/app_state.h"
#include "base/key_value_store.h"
#include "base/log.h"
#include "base/serial_queue.h"
#include "base/settings_keys.h"
#include "ml/e5_loader.h"
#include "search/e5_search_embedder.h"
#include "search/embedder_upgrade.h"
#include "store/index_store.h"

namespace orvane {
namespace embedder_upgrade_start {

// The running flag is tested first, so a call made while an upgrade is under way ends there: it
// neither consults the settings nor starts the summariser again.
Step beforeLoading(bool running, bool modelOnDisk, const KeyValueStore& settings) {
    if (running) return Step::ignore;
    return EmbedderUpgrade::shouldStart(modelOnDisk, settings) ? Step::load : Step::decline;
}

// A model that did not load gives failed whatever the strikes say, so the refusal is reached only
// with a model in hand. The limit itself already refuses: strikes equal to strikeLimit are enough.
Step afterLoading(bool loaded, std::int64_t strikes) {
    if (!loaded) return Step::failed;
    return strikes >= CrashSentinel::strikeLimit ? Step::refused : Step::upgrade;
}

bool digestAllowed(const KeyValueStore& settings) {
    const auto value = settings.value(Settings::answeringEnabled.key);
    // Three cases end in true: nothing stored, a stored value that is not a bool, and a stored
    // true. Only a stored bool false holds the summariser back.
    const bool* enabled = value ? std::get_if<bool>(&*value) : nullptr;
    return !enabled || *enabled;
}

// end() clears inFlight_, so abandon() runs only for a guard that began and did not finish. A
// guard made just to read the strikes leaves the marker alone.
Guard::~Guard() {
    if (inFlight_) sentinel_.abandon();
}

void Guard::begin() {
    sentinel_.begin(kSentinelKey);
    inFlight_ = true;
}

void Guard::end() {
    sentinel_.end(kSentinelKey);
    inFlight_ = false;
}

}  // namespace embedder_upgrade_start

using embedder_upgrade_start::Step;

// The approval is stored before the start because beforeLoading decides from these same settings.
void AppState::approveSearchUpgrade() {
    settings_.setValue(Settings::searchUpgradeApproved.key, true);
    startEmbedderUpgrade();
}

void AppState::startEmbedderUpgrade() {
    const Step first = embedder_upgrade_start::beforeLoading(embedderUpgradeRunning_, e5Loader_->isDownloaded(),
                                                             settings_);
    if (first == Step::ignore) return;
    if (first == Step::decline) {
        startLibraryDigest();
        return;
    }
    // Set before the loader is called, so a second call during loading or upgrading gets
    // Step::ignore. The early return below and the last main-thread step clear it again.
    embedderUpgradeRunning_ = true;
    std::weak_ptr<bool> alive = alive_;
    e5Loader_->ensureLoaded([this, alive] {
        // The loader may answer after this object is gone. The weak pointer is a captured copy, so
        // it can be tested without touching the object.
        if (!alive.lock()) return;
        std::shared_ptr<Embedder> e5;
        if (auto model = e5Loader_->embedder()) e5 = std::make_shared<E5SearchEmbedder>(std::move(model));
        auto guard = std::make_shared<embedder_upgrade_start::Guard>(
            CrashSentinel::defaultDirectory(environment_.applicationFolder));
        // Without a model the strikes are not read: 0 is passed, and afterLoading returns failed
        // before looking at it.
        const Step next = embedder_upgrade_start::afterLoading(e5 != nullptr, e5 ? guard->strikes() : 0);
        if (next == Step::refused) {
            logLine("Orvane: the search upgrade crashed this computer twice \u2014 staying on the built-in embedder");
        }
        if (next != Step::upgrade) {
            startLibraryDigest();
            embedderUpgradeRunning_ = false;
            return;
        }
        EmbedderUpgrade::IndexerControl control;
        control.pauseAndCancel = [this] { indexer_->pauseAndCancel(); };
        control.resume = [this] { indexer_->resume(); };
        control.requestRun = [this] { indexer_->requestRun(false); };
        auto upgrade = std::make_shared<EmbedderUpgrade>(*store_, *vectorIndex_, control, *activeEmbedder_, main_);
        upgrade->onProgress = [this, alive](const std::optional<IndexingProgress>& progress) {
            if (!alive.lock()) return;
            indexing.setProgress(progress);
            if (!progress) refreshStats();
        };
        // Held by the state for the length of the upgrade, so that destroying the state also
        // destroys the guard and abandons the marker. begin() comes before the work is handed
        // over, so the marker is set when run starts.
        upgradeGuard_ = guard;
        guard->begin();
        utility_->async([this, upgrade, e5] {
            upgrade->run(e5);
            // Repair follows in the same task with the marker still set, so a crash here is
            // treated like one in run. Its count decides whether the vector index is rebuilt.
            const int repaired = upgrade->repairMismatchedVectors(*e5);
            onMain([this, repaired] {
                // end() must come before reset(): a guard destroyed while still in flight would
                // abandon the marker instead of recording completion.
                if (upgradeGuard_) upgradeGuard_->end();
                upgradeGuard_.reset();
                if (repaired > 0) rebuildVectorIndex();
                postEmbedderDidChange();
                startLibraryDigest();
                embedderUpgradeRunning_ = false;
            });
        });
    });
}

void AppState::startLibraryDigest() {
    onMain([this] {
        // Read when the main-thread task runs, not when the start was requested, so a setting
        // changed in between counts.
        if (!embedder_upgrade_start::digestAllowed(settings_)) return;
        ensureLibraryDigest().start();
    });
}

// Null until ensureLibraryDigest has built one; asking here does not build it.
LibraryDigest* AppState::libraryDigest() const { return libraryDigest_.get(); }

// Built on the first call and reused after that. The model is therefore chosen by whether
// answering is on at that moment, and a later change of the setting does not swap it here.
LibraryDigest& AppState::ensureLibraryDigest() {
    if (!libraryDigest_) {
        // Summaries are the answering model's sentences when it can answer in
        // time, else cut from each document's opening.
        if (!summaryModel_) summaryModel_ = answeringEnabled() ? answeringModel() : SystemLanguageModel::unavailable();
        summaryWriter_ = std::make_shared<SummaryWriter>(main_, summaryModel_);
        libraryDigest_ = std::make_shared<LibraryDigest>(
            *store_, *activeEmbedder_, settings_, main_, LibraryDigest::Writer::of(*summaryWriter_),
            [] { return AnsweringGate::shared().depth(); });
    }
    return *libraryDigest_;
}

}  // namespace orvane
