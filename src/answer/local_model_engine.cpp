/*
 * Loads the selected model, streams replies from it, and downloads and deletes model folders.
 * Engine state belongs to the main thread; background threads work on their own copies and post
 * results back, where a weak pointer tells whether the engine still exists. ensureLoaded() opens a
 * single run, which may wait for a download and then goes through load(), loaded() and endRun().
 * stream() uses whatever container_ holds and does not load. Downloads and deletions of one model
 * share a FolderLock, whose tickets are taken on the main thread.
 */
#include "answer/local_model_engine.h"

#include "base/background_threads.h"
#include "base/key_value_store.h"
#include "base/log.h"
#include "base/settings_keys.h"
#include "base/text.h"
#include "ml/compute_gate.h"
#include "ml/e5_loader.h"
#include "ml/hub_client.h"
#include "ml/language_model.h"
#include "ml/qwen3_model.h"
#include "ml/safetensors.h"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <new>
#include <set>
#include <system_error>

namespace orvane {

namespace fs = std::filesystem;

namespace {

// Only the weights and the JSON files beside them (configuration, index,
// tokenizer) are fetched; a snapshot's code and other formats are not.
const std::vector<std::string> kPatterns = {"*.safetensors", "*.json"};

// The generation parameters of every reply.
constexpr int kMaxTokens = LocalModelEngine::kMaxReplyTokens;
constexpr float kTemperature = 0.4f;
constexpr float kTopP = 0.95f;

constexpr const char* kOutOfMemory = "there is not enough free memory to load it";

bool isRepositoryPart(std::string_view part) {
    // The two dot names would pass the character test below and let a path climb out of its
    // folder.
    if (part.empty() || part == "." || part == ".." || part.size() > 96) return false;
    return std::all_of(part.begin(), part.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
               c == '.';
    });
}

// "organisation/repository": the only ids that name a folder, so that no id
// can point a deletion outside the models folder.
bool isRepositoryId(std::string_view id) {
    // Splits at the first slash, and a part may not contain one: "a/b" passes, while "a/b/c"
    // leaves "b/c" as the second part and fails.
    const auto slash = id.find('/');
    return slash != std::string_view::npos && isRepositoryPart(id.substr(0, slash)) &&
           isRepositoryPart(id.substr(slash + 1));
}

std::string_view skipSpacesAndLineFeeds(std::string_view text) {
    const auto start = text.find_first_not_of(" \n");
    return start == std::string_view::npos ? std::string_view{} : text.substr(start);
}

LocalModelEngine::Downloader hubDownloader(const std::string& endpoint) {
    return [client = HubClient(endpoint)](const std::string& repository, const std::string& revision,
                                          const std::vector<std::string>& patterns, const std::string& destination,
                                          const std::function<void(double)>& progress, const std::atomic<bool>& stop) {
        const auto result = client.snapshot(repository, revision, patterns, destination, progress, &stop);
        // A pause is no failure, so it too returns the empty string. Whoever acts on the end must
        // therefore ask isDownloaded() whether the files are complete.
        if (result.ok || result.paused) return std::string();
        log("Orvane: model download of ", repository, " stopped — ", result.error);
        return result.sentence();
    };
}

}  // namespace

// One download attempt. The pointer to it also serves as its identity: downloadProgressed() and
// downloadEnded() compare it with the entry in downloadTasks_, so a late report from a paused
// attempt cannot touch its successor.
struct LocalModelEngine::Download {
    std::atomic<bool> stop{false};
    std::vector<Work> waiters;  // main thread only: ensureLoaded() runs waiting for it to end
};

// Work on one model's folder (a download, a deletion) takes a turn in the order
// the main thread asked for it.
struct LocalModelEngine::FolderLock {
    std::mutex mutex;
    std::condition_variable changed;
    std::uint64_t issued = 0;
    std::uint64_t serving = 0;
    std::set<std::uint64_t> finished;

    std::uint64_t ticket() {
        std::lock_guard lock(mutex);
        // Each ticket taken must be handed to done() once, even if its work fails, or wait()
        // blocks for good on the tickets behind it.
        return issued++;
    }
    void wait(std::uint64_t ticket) {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return serving == ticket; });
    }
    // Also for a ticket whose work never started.
    void done(std::uint64_t ticket) {
        std::lock_guard lock(mutex);
        // Tickets can finish out of order. If 1 is done while 0 is still being served, it stays in
        // the set and serving remains 0; done(0) then moves serving past both, to 2.
        finished.insert(ticket);
        while (finished.erase(serving)) ++serving;
        changed.notify_all();
    }
};

LocalModelEngine::Reply& LocalModelEngine::Reply::operator=(Reply&& other) noexcept {
    if (this != &other) {
        // The reply held so far is cancelled before its flag is replaced, as this object could not
        // reach it afterwards. The moved-from object is left with a null flag, so its destructor
        // cancels nothing.
        cancel();
        cancelled_ = std::move(other.cancelled_);
    }
    return *this;
}

LocalModelEngine::Reply::~Reply() { cancel(); }

void LocalModelEngine::Reply::cancel() {
    if (cancelled_) cancelled_->store(true);
}

std::shared_ptr<LocalModelEngine> LocalModelEngine::create(MainExecutor& main, KeyValueStore& settings,
                                                           std::function<std::uint64_t()> physicalMemory,
                                                           Options options) {
    // The callbacks rely on weak_from_this(), which gives a usable pointer only for an object
    // owned by a shared_ptr.
    return std::shared_ptr<LocalModelEngine>(
        new LocalModelEngine(main, settings, std::move(physicalMemory), std::move(options)));
}

LocalModelEngine::LocalModelEngine(MainExecutor& main, KeyValueStore& settings,
                                   std::function<std::uint64_t()> physicalMemory, Options options)
    : main_(main),
      settings_(settings),
      physicalMemory_(std::move(physicalMemory)),
      downloadBase_(options.downloadBase.empty() ? modelDownloadBase() : std::move(options.downloadBase)),
      downloader_(std::move(options.downloader)),
      gate_(options.gate ? options.gate : &ComputeGate::shared()) {
    // A fixed model leaves the stored setting unread, and setModel() then changes nothing.
    if (options.fixedModel) {
        model_ = *options.fixedModel;
        fixed_ = true;
        return;
    }
    // A stored id that is not in the catalog ends at the recommendation inside named(). A
    // recommendation is not written back, so it follows the computer's memory until a model is
    // chosen.
    const auto chosen = settings_.stringValue(Settings::localModel.key);
    model_ = chosen ? LocalModel::named(*chosen, physicalMemory_()) : LocalModel::recommended(physicalMemory_());
}

LocalModelEngine::~LocalModelEngine() {
    // Asks the downloads to stop but does not wait for them. Their threads own shares of the task
    // and the folder lock, but hold the main executor by reference, so the executor must outlive
    // them.
    for (auto& [id, task] : downloadTasks_) task->stop = true;
}

// ---- Observation ----

std::uint64_t LocalModelEngine::observe(Work changed) {
    observers_.emplace(nextObserver_, std::move(changed));
    return nextObserver_++;
}

void LocalModelEngine::unobserve(std::uint64_t token) { observers_.erase(token); }

void LocalModelEngine::notify() {
    // A copy is walked because an observer may add or remove observers while it runs; the lookup
    // skips one that an earlier call in the same round removed.
    const auto observers = observers_;
    for (const auto& [token, observer] : observers)
        if (observers_.contains(token)) observer();
}

void LocalModelEngine::setState(State state) {
    // An unchanged state stays quiet. Code that must notify regardless assigns state_ itself and
    // then calls notify().
    if (state == state_) return;
    state_ = std::move(state);
    notify();
}

// ---- Selection ----

void LocalModelEngine::setModel(const LocalModel& model) {
    if (fixed_ || model.id == model_.id) return;
    model_ = model;
    settings_.setValue(Settings::localModel.key, model.id);
    // Drops only the engine's own hold on the weights; a reply in progress has its own shared
    // pointer and goes on with the old model.
    container_.reset();
    loadedId_.reset();
    // Assigned directly, since setState() would stay silent if the state was idle already, and
    // observers need to hear of the new selection.
    state_ = State::idle();
    notify();
    // A run waiting for the old model's download is over; the download goes on.
    if (run_ && run_->awaitsDownload) endRun();
}

// ---- Loading ----

void LocalModelEngine::ensureLoaded(Work done) {
    if (!done) done = [] {};
    // A caller that wants the run's own model joins it. If the selection has changed since the run
    // began, the caller goes to queued_ and endRun() starts afresh for it.
    if (run_) {
        // One run at a time: two loads side by side would hold two copies of the weights.
        (model_.id == run_->model.id ? run_->callers : queued_).push_back(std::move(done));
        return;
    }
    // In this case done is called before ensureLoaded() returns, so callers must be ready for
    // that.
    if (container_ && loadedId_ == model_.id) {
        setState(State::ready());
        done();
        return;
    }
    container_.reset();
    loadedId_.reset();
    // The serial number ties later callbacks to this run. setModel() can end a run that still has
    // a waiter on a download; when that waiter fires, its number no longer matches and
    // afterDownload() returns.
    run_ = Run{model_, ++runs_, false, false, {}};
    run_->callers.push_back(std::move(done));
    const std::uint64_t serial = run_->serial;
    if (isDownloaded(model_)) {
        load(serial);
        return;
    }
    // A load never starts a download: that is the person's choice. It waits
    // for one under way; without one the model stays unloaded.
    if (const auto task = downloadTasks_.find(model_.id); task != downloadTasks_.end()) {
        const auto progress = downloadProgress_.find(model_.id);
        // Shows the fraction reported last, as the download may be well under way when the load is
        // asked for.
        setState(State::downloading(progress == downloadProgress_.end() ? 0 : progress->second));
        run_->awaitsDownload = true;
        task->second->waiters.push_back([weak = weak_from_this(), serial] {
            if (auto self = weak.lock()) self->afterDownload(serial);
        });
        return;
    }
    // With neither files nor a download, this sets the state to idle and ends the run, so that the
    // caller's done is still called.
    afterDownload(serial);
}

void LocalModelEngine::afterDownload(std::uint64_t serial) {
    if (!run_ || run_->serial != serial) return;
    run_->awaitsDownload = false;
    if (model_.id != run_->model.id) {
        endRun();
        return;
    }
    // Waiters fire after a failed or paused download too, so the files on disk decide, not the
    // mere end of the transfer.
    if (!isDownloaded(run_->model)) {
        setState(State::idle());
        endRun();
        return;
    }
    load(serial);
}

void LocalModelEngine::load(std::uint64_t serial) {
    setState(State::loading());
    // Copied into the thread and also kept for the catch below, so that a thread that could not
    // start reports through the same path as a failed load.
    auto loaded = [weak = weak_from_this(), serial](std::shared_ptr<const LanguageModel> model, std::string error) {
        if (auto self = weak.lock()) self->loaded(serial, std::move(model), std::move(error));
    };
    try {
        BackgroundThreads::start([&main = main_, gate = gate_, folder = modelFolder(run_->model), loaded] {
            std::string error;
            std::shared_ptr<const LanguageModel> model;
            // Loading takes the same gate that stream() takes for a reply, so that the two take
            // turns.
            gate->withGate([&] {
                try {
                    model = LanguageModel::load(folder, &error);
                } catch (const std::bad_alloc&) {
                    error = kOutOfMemory;
                } catch (const std::exception& e) {
                    error = e.what();
                }
            });
            main.post([loaded, model = std::move(model), error = std::move(error)] { loaded(model, error); });
        });
    } catch (const std::system_error& e) {
        loaded(nullptr, e.what());
    }
}

void LocalModelEngine::loaded(std::uint64_t serial, std::shared_ptr<const LanguageModel> model, std::string error) {
    if (!run_ || run_->serial != serial) return;
    // If another model was chosen during the load, neither state_ nor container_ is touched: the
    // loaded weights are dropped and the run just ends.
    const bool selected = model_.id == run_->model.id;
    // deleteModel() sets discard during a load. Even a model that did load is then dropped, as its
    // files are being removed.
    if (selected && run_->discard) {
        setState(State::idle());
    } else if (selected && model) {
        container_ = std::move(model);
        loadedId_ = run_->model.id;
        setState(State::ready());
    } else if (selected) {
        setState(State::failed(failureMessage(error)));
    }
    endRun();
}

void LocalModelEngine::endRun() {
    // run_ is cleared before anyone is called, so that a caller that asks ensureLoaded() again
    // opens a new run and does not join the one that is ending.
    auto callers = std::move(run_->callers);
    run_.reset();
    auto queued = std::move(queued_);
    queued_.clear();
    // Called whatever the outcome: done says that the run is over, not that a model is loaded.
    for (auto& done : callers) done();
    // Those who asked for another model start their own run, one after the other.
    for (auto& done : queued)
        main_.post([weak = weak_from_this(), done = std::move(done)]() mutable {
            // ensureLoaded() looks at the selection afresh when each post runs, so these callers
            // get the model selected then, and later ones can join the run an earlier one opened.
            if (auto self = weak.lock()) self->ensureLoaded(std::move(done));
        });
}

std::string LocalModelEngine::failureMessage(const std::string& error) const {
    // The limit applies to the reason alone; the advice added below comes on top of it.
    const std::string reason = graphemePrefix(error.empty() ? "the model could not be loaded" : error, kMessageLimit);
    const std::uint64_t memory = physicalMemory_();
    // The advice to take another model appears only when the memory rule fails. A damaged file on
    // a computer with plenty of memory gives the bare reason.
    if (model_.fits(memory)) return reason;
    return model_.name + " needs more memory than this computer has — try " + LocalModel::recommended(memory).name +
           ". " + reason;
}

std::string LocalModelEngine::stateMessage() const {
    const std::string& name = model_.name;
    switch (state_.kind) {
    case State::Kind::idle:
        // The idle text depends on the disk, so asking for it walks the model's folder and opens
        // its weight files.
        if (!isDownloaded(model_)) {
            if (const std::string failure = downloadFailure(model_); !failure.empty())
                return name + " isn’t on this computer: its download stopped. " + failure;
            return name + " isn’t on this computer yet. Download it (~" + LocalModel::sizeText(model_.approxGB) +
                   ") from the engine menu or in Settings ▸ Ask Orvane.";
        }
        return "The " + name + " model isn’t loaded yet.";
    case State::Kind::downloading: {
        // Truncated, never rounded up; the small allowance keeps 0.29 from showing 28.
        const double percent = state_.fraction > 0 ? std::min(state_.fraction, 1.0) * 100 + 1e-9 : 0;
        // The cast drops the decimals, so 0.456 shows 45%. A fraction that is zero, negative or
        // not a number fails the test above and shows 0%, and one above 1 shows 100%.
        return "Downloading " + name + "… " + std::to_string(static_cast<int>(percent)) + "%";
    }
    case State::Kind::loading:
        return "Loading " + name + "…";
    case State::Kind::ready:
        return name + " is ready.";
    case State::Kind::failed:
        return "Couldn’t load " + name + ": " + state_.message;
    }
    return {};
}

// ---- Replies ----

LocalModelEngine::Reply LocalModelEngine::stream(const std::string& prompt, ReplyEvents events) {
    // One flag shared by the returned Reply, the thread and the posted callbacks; it lives as long
    // as the last of them.
    auto cancelled = std::make_shared<std::atomic<bool>>(false);
    auto shared = std::make_shared<const ReplyEvents>(std::move(events));
    auto deliver = [&main = main_, cancelled, shared](ReplyEnd end) {
        main.post([cancelled, shared, end = std::move(end)] {
            // The flag is looked at when the post runs, as the reply may be cancelled while the
            // post waits in the queue.
            if (!*cancelled && shared->end) shared->end(end);
        });
    };
    if (!container_) {
        deliver({ReplyEnd::Kind::notReady, {}});
        return Reply(cancelled);
    }
    try {
        BackgroundThreads::start([&main = main_, gate = gate_, model = container_,
                                  message = prompt + kNoThinkSuffix, cancelled, shared, deliver] {
            GenerationParameters parameters;
            parameters.maxTokens = kMaxTokens;
            parameters.progressTokens = ModelProgress::kPromptChunk;
            parameters.temperature = kTemperature;
            parameters.topP = kTopP;
            GenerationCallbacks callbacks;
            // A raw pointer, valid because the closure itself owns a share of the flag until the
            // reply has ended.
            callbacks.cancel = cancelled.get();
            callbacks.text = [&](std::string_view piece) {
                // The piece is copied into a string, since the post may run after the callback has
                // returned and the viewed text is gone.
                main.post([cancelled, shared, piece = std::string(piece)] {
                    if (!*cancelled && shared->piece) shared->piece(piece);
                });
            };
            const auto report = [&](ModelProgress progress) {
                // Checked here to spare the queue, and again on delivery because a cancellation
                // may come in between.
                if (*cancelled) return;
                main.post([cancelled, shared, progress] {
                    if (!*cancelled && shared->progress) shared->progress(progress);
                });
            };
            callbacks.prefillProgress = [&](std::size_t done, std::size_t total) {
                report({ModelProgress::Kind::readingPrompt, done, total});
            };
            GenerationResult result;
            try {
                // The gate is held for the whole reply and freed as soon as it ends or is cancelled.
                if (gate && gate->isBusy()) report({ModelProgress::Kind::waitingForCompute, 0, 0});
                const auto run = [&] {
                    report({ModelProgress::Kind::started, 0, 0});
                    return model->respond(message, parameters, callbacks);
                };
                result = gate ? gate->withGate(run) : run();
            } catch (const std::bad_alloc&) {
                // An exception becomes a failed result, so that the caller still gets an end event
                // after the pieces already posted.
                result.end = GenerationResult::End::failed;
                result.error = "there is not enough free memory to go on with the reply";
            } catch (const std::exception& e) {
                result.end = GenerationResult::End::failed;
                result.error = e.what();
            }
            // A cancelled reply sends no end event, so whoever cancels must not wait for one.
            if (result.end == GenerationResult::End::cancelled) return;
            if (result.end == GenerationResult::End::failed)
                deliver({ReplyEnd::Kind::failed, result.error.empty() ? "the reply could not be generated" : result.error});
            else
                deliver({ReplyEnd::Kind::complete, {}});
        });
    } catch (const std::system_error& e) {
        deliver({ReplyEnd::Kind::failed, e.what()});
    }
    return Reply(cancelled);
}

std::string LocalModelEngine::stripThinking(std::string_view text) {
    const std::string_view t = skipSpacesAndLineFeeds(text);
    constexpr std::string_view open = "<think>", close = "</think>";
    // A text without a block comes back untouched, leading blanks included; the trimmed view
    // serves only to find the tag.
    if (!t.starts_with(open)) return std::string(text);
    const auto end = t.find(close);
    // A block left open, as in a reply cut off while thinking, means that there is no answer to
    // show yet.
    if (end == std::string_view::npos) return {};
    return std::string(skipSpacesAndLineFeeds(t.substr(end + close.size())));
}

// ---- Files ----

std::string LocalModelEngine::modelFolder(const LocalModel& model) const {
    // An empty result means that the id names no folder. Callers test for it before they touch the
    // disk, and a new caller must do the same.
    if (!isRepositoryId(model.id)) return {};
    return downloadBase_ + "/models/" + model.id;
}

bool LocalModelEngine::isDownloaded(const LocalModel& model) const {
    const std::string folder = modelFolder(model);
    if (folder.empty() || deleting_.contains(model.id)) return false;
    // A transfer cut or paused inside a file leaves its partial file behind.
    std::error_code ec;
    for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        if (it->path().filename().string().ends_with(HubClient::kPartialSuffix)) return false;
    // A missing folder ends here too: the iterator reports it through ec, so absent and unreadable
    // are treated alike.
    if (ec) return false;
    // Every weight file the model loads from must be whole: a file shorter
    // than its header announces does not open.
    const auto weights = Qwen3Model::weightFiles(folder);
    // An empty list has to be caught here, because all_of is true for an empty range and would
    // call the model complete.
    if (!weights || weights->empty()) return false;
    return std::all_of(weights->begin(), weights->end(),
                       [&](const std::string& name) { return SafeTensorsFile::open(folder + "/" + name) != nullptr; });
}

std::int64_t LocalModelEngine::diskBytes(const LocalModel& model) const {
    const std::string folder = modelFolder(model);
    if (folder.empty()) return 0;
    std::error_code ec;
    std::int64_t total = 0;
    for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        struct stat st {};
        // st_blocks counts units of 512 bytes, so this is the space allocated, not the length: a
        // 5000-byte file held in 16 blocks adds 8192. lstat measures a symbolic link itself, not
        // its target.
        if (::lstat(it->path().c_str(), &st) == 0) total += static_cast<std::int64_t>(st.st_blocks) * 512;
    }
    // An error during the walk discards the partial sum, so 0 can mean a missing folder or one
    // that could not be read to the end.
    return ec ? 0 : total;
}

void LocalModelEngine::startDownload(const LocalModel& model) {
    const std::string folder = modelFolder(model);
    // A second request for a download under way changes nothing, nor does one for a complete
    // model. After a pause the task entry is gone, so the same call takes the download up again.
    if (folder.empty() || downloadTasks_.contains(model.id) || isDownloaded(model)) return;
    const std::string id = model.id;
    // The entry exists before notify() below, so observers already find a progress of 0.
    downloadProgress_.try_emplace(id, 0.0);
    downloadFailures_.erase(id);
    auto task = std::make_shared<Download>();
    downloadTasks_[id] = task;
    auto& lock = folderLocks_[id];
    if (!lock) lock = std::make_shared<FolderLock>();
    // Taken here and not in the thread, since threads may begin to run in another order than they
    // were started.
    const std::uint64_t ticket = lock->ticket();
    std::weak_ptr<LocalModelEngine> weak = weak_from_this();
    // Called from the download thread, so it leaves the engine alone and only posts.
    auto progress = [&main = main_, weak, id, task](double fraction) {
        main.post([weak, id, task, fraction] {
            if (auto self = weak.lock()) self->downloadProgressed(id, task, fraction);
        });
    };
    auto ended = [weak, id, task](std::string failure) {
        if (auto self = weak.lock()) self->downloadEnded(id, task, std::move(failure));
    };
    const Downloader fetch = downloader_ ? downloader_ : hubDownloader(HubClient::endpointFrom(settings_));
    notify();
    try {
        BackgroundThreads::start([&main = main_, fetch, lock, ticket, id, folder, task, progress, ended] {
            lock->wait(ticket);
            std::string failure;
            // A pause may have come while this thread waited for its turn; nothing is fetched
            // then, and the failure text stays empty.
            if (!task->stop) {
                try {
                    failure = fetch(id, kRevision, kPatterns, folder, progress, task->stop);
                } catch (const std::exception& e) {
                    failure = e.what();
                } catch (...) {
                    failure = "the download ended unexpectedly";
                }
            }
            // Released before the end is posted, so that the next work on this folder need not
            // wait for the main thread.
            lock->done(ticket);
            main.post([ended, failure = std::move(failure)] { ended(failure); });
        });
    } catch (const std::system_error&) {
        // The ticket was issued although no thread will use it; without this call the next
        // download or deletion of this model would wait forever.
        lock->done(ticket);
        ended("no thread could be started for it");
    }
}

void LocalModelEngine::downloadProgressed(const std::string& id, const std::shared_ptr<Download>& task,
                                          double fraction) {
    // A paused or replaced download's late reports are ignored.
    const auto it = downloadTasks_.find(id);
    if (it == downloadTasks_.end() || it->second != task) return;
    downloadProgress_[id] = fraction;
    // state_ follows only while it shows a download of the selected model; otherwise just the
    // entry in the map moves.
    if (id == model_.id && state_.kind == State::Kind::downloading) state_ = State::downloading(fraction);
    notify();
}

void LocalModelEngine::downloadEnded(const std::string& id, const std::shared_ptr<Download>& task,
                                     std::string failure) {
    // A mismatch means that this attempt was paused, perhaps with a new one started since, whose
    // entries must stay. pauseDownload() has already taken its waiters, so the loop below then has
    // nothing to call.
    if (const auto it = downloadTasks_.find(id); it != downloadTasks_.end() && it->second == task) {
        downloadTasks_.erase(it);
        downloadProgress_.erase(id);
        if (!failure.empty()) downloadFailures_[id] = std::move(failure);
        notify();
    }
    // Called after the entries are erased, so that a load asked for from a waiter does not find
    // the ended download and wait for it.
    auto waiters = std::move(task->waiters);
    task->waiters.clear();
    for (auto& w : waiters) w();
}

void LocalModelEngine::pauseDownload(const LocalModel& model) {
    std::vector<Work> waiters;
    if (const auto it = downloadTasks_.find(model.id); it != downloadTasks_.end()) {
        // Only a request: the thread keeps its turn on the folder until the fetch returns. The
        // entry goes at once, so a new startDownload() is accepted and lines up behind it.
        it->second->stop = true;
        waiters = std::move(it->second->waiters);
        it->second->waiters.clear();
        downloadTasks_.erase(it);
    }
    downloadProgress_.erase(model.id);
    if (model.id == model_.id && state_.kind == State::Kind::downloading) state_ = State::idle();
    notify();
    // A run waiting for the download ends now, so that a load asked for next starts afresh.
    for (auto& w : waiters) w();
}

std::string LocalModelEngine::downloadFailure(const LocalModel& model) const {
    const auto it = downloadFailures_.find(model.id);
    return it == downloadFailures_.end() ? std::string() : it->second;
}

void LocalModelEngine::deleteModel(const LocalModel& model) {
    downloadFailures_.erase(model.id);
    // Comes before the removal takes its ticket: without the stop request, the removal would have
    // to wait for the whole download.
    pauseDownload(model);
    if (loadedId_ == model.id) {
        container_.reset();
        loadedId_.reset();
        state_ = State::idle();
    }
    // A load of it under way is dropped when it ends.
    if (run_ && run_->model.id == model.id && !run_->awaitsDownload) run_->discard = true;
    const std::string folder = modelFolder(model);
    if (folder.empty()) {
        notify();
        return;
    }
    // The removal waits for a paused download to let go of the folder, off the
    // main thread; until it is done the model does not count as downloaded.
    auto& lock = folderLocks_[model.id];
    if (!lock) lock = std::make_shared<FolderLock>();
    // A download asked for while the thread has yet to remove the folder gets a later ticket, so
    // it begins to write after the removal and its files are not swept away.
    const std::uint64_t ticket = lock->ticket();
    deleting_.insert(model.id);
    notify();
    auto removed = [weak = weak_from_this(), id = model.id] {
        // The engine may be gone by now. The files are removed all the same, since the thread
        // works from its own copies of the folder path and the lock.
        auto self = weak.lock();
        if (!self) return;
        if (const auto it = self->deleting_.find(id); it != self->deleting_.end()) self->deleting_.erase(it);
        self->notify();
    };
    try {
        BackgroundThreads::start([&main = main_, lock, ticket, folder, removed] {
            lock->wait(ticket);
            std::error_code ec;
            fs::remove_all(folder, ec);  // a folder that is already gone is no failure
            lock->done(ticket);
            main.post(removed);
        });
    } catch (const std::system_error&) {
        lock->done(ticket);
        std::error_code ec;
        fs::remove_all(folder, ec);
        removed();
    }
}

}  // namespace orvane
