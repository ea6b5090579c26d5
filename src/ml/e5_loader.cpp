/*
 * Takes the model through the states downloading, loading and then ready or failed. ensureLoaded()
 * queues its caller and picks the starting point: a download, or load() at once when the files are
 * there. Both steps run on a worker thread that leaves the loader's state alone and posts its
 * result to the main executor, where the state changes and the next step starts. finish() ends a
 * run by calling the queued callers.
 */
#include "ml/e5_loader.h"

#include "base/log.h"
#include "base/text.h"
#include "ml/compute_gate.h"
#include "ml/e5_embedder.h"
#include "platform/xdg_folders.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <thread>

namespace orvane {

namespace fs = std::filesystem;

std::string modelDownloadBase() {
    const auto data = XdgFolders::dataHome();
    return data ? (*data / "Orvane" / "mlx").string() : std::string();
}

std::shared_ptr<E5Loader> E5Loader::create(MainExecutor& main, std::string downloadBase, SnapshotDownloader downloader,
                                           ComputeGate* gate) {
    // std::make_shared cannot reach the private constructor. A shared_ptr must own the loader from
    // the start, or weak_from_this() would give the workers' callbacks an empty pointer.
    return std::shared_ptr<E5Loader>(new E5Loader(main, std::move(downloadBase), std::move(downloader), gate));
}

E5Loader::E5Loader(MainExecutor& main, std::string downloadBase, SnapshotDownloader downloader, ComputeGate* gate)
    : main_(main),
      downloadBase_(std::move(downloadBase)),
      downloader_(std::move(downloader)),
      gate_(gate ? gate : &ComputeGate::shared()) {}

const std::vector<std::string>& E5Loader::snapshotPatterns() {
    static const std::vector<std::string> patterns = {"*.safetensors", "*.json", "*.txt", "*.model"};
    return patterns;
}

std::string E5Loader::modelFolder() const { return downloadBase_ + "/models/" + kRepository; }

bool E5Loader::isDownloaded() const {
    std::error_code ec;
    bool weights = false;
    for (fs::directory_iterator it(modelFolder(), ec), end; !ec && it != end; it.increment(ec))
        if (it->path().filename().string().ends_with(E5Model::kWeightsExtension)) weights = true;
    // A folder that does not exist sets ec on opening, so it counts as not downloaded rather than
    // throwing.
    if (ec || !weights) return false;
    return fs::is_regular_file(modelFolder() + "/" + E5Model::kConfigFile, ec) &&
           fs::is_regular_file(modelFolder() + "/" + E5Model::kTokenizerFile, ec);
}

void E5Loader::setState(State state) {
    state_ = std::move(state);
    if (observer_) observer_(state_);
}

void E5Loader::ensureLoaded(Work done) {
    // Even a caller without a callback must leave an entry in waiters_: a non-empty list is what
    // marks a run as under way, and finish() calls each entry.
    if (!done) done = [] {};
    if (state_.kind == State::Kind::ready && embedder_) {
        done();
        return;
    }
    const bool running = !waiters_.empty();
    waiters_.push_back(std::move(done));
    // Two runs at once would write the same partial files.
    if (running) return;
    if (isDownloaded()) {
        load();
        return;
    }
    setState(State::downloading(0));
    // The callbacks hold the loader weakly, so one still queued on the main executor neither keeps
    // the loader alive nor touches it once it is gone.
    std::weak_ptr<E5Loader> weak = weak_from_this();
    auto progress = [weak, &main = main_](double fraction) {
        main.post([weak, fraction] {
            auto self = weak.lock();
            // A report that arrives after the download step has ended is dropped; otherwise it
            // would turn loading or failed back into downloading.
            if (self && self->state_.kind == State::Kind::downloading) self->setState(State::downloading(fraction));
        });
    };
    auto downloaded = [weak](std::string why) {
        auto self = weak.lock();
        if (!self) return;
        if (!self->isDownloaded()) {
            // The views say why instead of waiting for a model that is not coming.
            self->setState(State::failed(graphemePrefix(why, kMessageLimit)));
            self->finish();
            return;
        }
        self->load();
    };
    const bool started = startWorker([&main = main_, downloader = downloader_, folder = modelFolder(), progress,
                                      downloaded] {
        // Whether the model arrived is judged from the disk; the sentence is for when it did not.
        std::string why = kNoDownloader;
        if (downloader) {
            why = kDownloadFailed;
            try {
                downloader(kRepository, kRevision, snapshotPatterns(), folder, progress);
            } catch (const std::exception& e) {
                log("Orvane: model download of ", kRepository, " failed \u2014 ", e.what());
            } catch (...) {
                log("Orvane: model download of ", kRepository, " failed \u2014 an unknown exception");
            }
        }
        main.post([downloaded, why = std::move(why)] { downloaded(why); });
    });
    if (!started) downloaded(kDownloadFailed);  // no thread to download on: judged from the disk as it is
}

E5Loader::~E5Loader() {
    // The workers post to the main executor, which outlives the loader but not
    // necessarily a detached thread: each one is waited for here.
    for (auto& worker : workers_) worker.join();
}

bool E5Loader::startWorker(std::function<void()> body) {
    // Workers of earlier runs have posted their result already; only their ends are waited for.
    for (auto& worker : workers_) worker.join();
    workers_.clear();
    try {
        workers_.emplace_back(std::move(body));
        return true;
    } catch (const std::system_error& e) {
        log("Orvane: no thread for the E5 model \u2014 ", e.what());
        return false;
    }
}

void E5Loader::finish() {
    // The list is emptied before the callbacks run, because one of them may call ensureLoaded()
    // again, say to retry after a failure. That call must find waiters_ empty to start a new run,
    // and must not grow the list being walked here.
    auto waiters = std::move(waiters_);
    waiters_.clear();
    for (auto& w : waiters) w();
}

void E5Loader::load() {
    setState(State::loading());
    std::weak_ptr<E5Loader> weak = weak_from_this();
    auto loaded = [weak, gate = gate_](std::shared_ptr<E5Model> model, std::string error) {
        auto self = weak.lock();
        if (!self) return;
        if (model) {
            // Set before the state becomes ready, so an observer told of ready already finds
            // embedder() filled.
            self->embedder_ = std::make_shared<E5Embedder>(std::move(model), gate);
            self->setState(State::ready());
        } else {
            self->setState(State::failed(
                graphemePrefix(error.empty() ? "the model could not be loaded" : error, kMessageLimit)));
        }
        self->finish();
    };
    const bool started = startWorker([&main = main_, gate = gate_, folder = modelFolder(), loaded] {
        std::string error;
        std::shared_ptr<E5Model> model;
        // Other model jobs may hold the gate for long; waiting here blocks only this worker, while
        // the main thread goes on with the state at loading.
        gate->acquire();
        try {
            model = E5Model::load(folder, &error);
        } catch (const std::exception& e) {
            error = e.what();
        }
        // Placed after the catch, so a load that fails with a std::exception still passes the gate
        // on; a gate kept here would leave every later job waiting.
        gate->release();
        main.post([loaded, model = std::move(model), error = std::move(error)] { loaded(model, error); });
    });
    // With no worker to post the result, it is delivered directly, so the state still leaves
    // loading and the waiters are still called.
    if (!started) loaded(nullptr, "no thread could be started to load the model");
}

}  // namespace orvane
