#include "ml/e5_loader.h"

#include "base/text.h"
#include "ml/compute_gate.h"
#include "ml/e5_embedder.h"

#include <cstdlib>
#include <filesystem>
#include <thread>

namespace orvane {

namespace fs = std::filesystem;

std::string modelDownloadBase() {
    std::string base;
    if (const char* data = std::getenv("XDG_DATA_HOME"); data && *data == '/') {
        base = data;
    } else {
        const char* home = std::getenv("HOME");
        base = std::string(home ? home : "") + "/.local/share";
    }
    return base + "/Orvane/mlx";
}

std::shared_ptr<E5Loader> E5Loader::create(MainExecutor& main, std::string downloadBase, SnapshotDownloader downloader,
                                           ComputeGate* gate) {
    return std::shared_ptr<E5Loader>(new E5Loader(main, std::move(downloadBase), std::move(downloader), gate));
}

E5Loader::E5Loader(MainExecutor& main, std::string downloadBase, SnapshotDownloader downloader, ComputeGate* gate)
    : main_(main),
      downloadBase_(std::move(downloadBase)),
      downloader_(std::move(downloader)),
      gate_(gate ? gate : &ComputeGate::shared()) {}

std::string E5Loader::modelFolder() const { return downloadBase_ + "/models/" + kRepository; }

bool E5Loader::isDownloaded() const {
    std::error_code ec;
    bool weights = false;
    for (fs::directory_iterator it(modelFolder(), ec), end; !ec && it != end; it.increment(ec))
        if (it->path().filename().string().ends_with(E5Model::kWeightsExtension)) weights = true;
    if (ec || !weights) return false;
    return fs::is_regular_file(modelFolder() + "/" + E5Model::kConfigFile, ec) &&
           fs::is_regular_file(modelFolder() + "/" + E5Model::kTokenizerFile, ec);
}

void E5Loader::setState(State state) {
    state_ = std::move(state);
    if (observer_) observer_(state_);
}

void E5Loader::ensureLoaded(Work done) {
    if (!done) done = [] {};
    if (state_.kind == State::Kind::ready && embedder_) {
        done();
        return;
    }
    if (isDownloaded()) {
        load(std::move(done));
        return;
    }
    setState(State::downloading(0));
    std::weak_ptr<E5Loader> weak = weak_from_this();
    auto progress = [weak, &main = main_](double fraction) {
        main.post([weak, fraction] {
            auto self = weak.lock();
            if (self && self->state_.kind == State::Kind::downloading) self->setState(State::downloading(fraction));
        });
    };
    std::thread([weak, &main = main_, downloader = downloader_, folder = modelFolder(), progress,
                 done = std::move(done)]() mutable {
        // A failed download is not reported: whether the model arrived is judged from the disk.
        if (downloader) {
            try {
                downloader(kRepository, kRevision, {"*.safetensors", "*.json", "*.txt", "*.model"}, folder, progress);
            } catch (...) {
            }
        }
        main.post([weak, done = std::move(done)]() mutable {
            auto self = weak.lock();
            if (!self) return;
            if (!self->isDownloaded()) {
                self->setState(State::idle());
                done();
                return;
            }
            self->load(std::move(done));
        });
    }).detach();
}

void E5Loader::load(Work done) {
    setState(State::loading());
    std::weak_ptr<E5Loader> weak = weak_from_this();
    std::thread([weak, &main = main_, gate = gate_, folder = modelFolder(), done = std::move(done)]() mutable {
        std::string error;
        std::shared_ptr<E5Model> model;
        gate->acquire();
        try {
            model = E5Model::load(folder, &error);
        } catch (const std::exception& e) {
            error = e.what();
        }
        gate->release();
        main.post([weak, gate, model = std::move(model), error = std::move(error), done = std::move(done)] {
            auto self = weak.lock();
            if (!self) return;
            if (model) {
                self->embedder_ = std::make_shared<E5Embedder>(model, gate);
                self->setState(State::ready());
            } else {
                self->setState(State::failed(graphemePrefix(error.empty() ? "the model could not be loaded" : error,
                                                            kMessageLimit)));
            }
            done();
        });
    }).detach();
}

}  // namespace orvane
