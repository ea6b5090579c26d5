// Everything that enters the library comes through here: dropped and chosen
// files, folders and web links. Up to 300 files are recorded at once on the
// main thread; more become a job of a queue that runs one job at a time in the
// background. Every import that recorded files ends the same way.

#include "app/app_state.h"

#include "base/atomic_file.h"
#include "base/log.h"
#include "base/serial_queue.h"
#include "base/settings_keys.h"
#include "base/text.h"
#include "base/uri.h"
#include "indexing/folder_importer.h"
#include "indexing/folder_watcher.h"
#include "store/index_store.h"

#include <nlohmann/json.hpp>
#include <plist/plist.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <system_error>

namespace orvane {

namespace fs = std::filesystem;

namespace {

constexpr const char* kHiddenNoticeSuppressedKey = "hiddenFilesNoticeSuppressed";
constexpr const char* kLinksFolderName = "Links";
constexpr const char* kWebLinkExtension = ".webloc";
// The saved queue holds at most this much: a million files' paths.
constexpr std::size_t kMaxImportJobsBytes = 256u << 20;

// A path as printable ASCII: file names need not be UTF-8, and JSON text must be.
std::string percentEncodedPath(std::string_view path) {
    return percentEncoded(path, [](unsigned char byte) { return byte >= 0x20 && byte < 0x7F && byte != '%'; });
}

// A saved path back; absent unless it is absolute and holds no NUL.
std::optional<std::string> savedPath(const nlohmann::json& value) {
    auto path = *percentDecoded(value.get<std::string>(), BrokenEscape::keep);
    if (!path.starts_with('/') || path.find('\0') != std::string::npos) return std::nullopt;
    return path;
}

std::locale userLocale() {
    try {
        return std::locale("");
    } catch (const std::exception&) {
        return std::locale::classic();  // an unknown locale in the environment: plain digits
    }
}

bool isWebScheme(const std::string& scheme) { return scheme == "http" || scheme == "https"; }

// Characters other systems refuse in file names, and control characters (a
// decoded %00 or newline must never reach a file name).
std::string withoutForbiddenCharacters(std::string_view name) {
    std::string out;
    for (std::size_t i = 0; i < name.size();) {
        char32_t c = 0;
        const auto next = decodeCodePoint(name, i, c);
        const bool forbidden = c == ':' || c == '\\' || c == '?' || c == '%' || c == '*' || c == '|' || c == '"' ||
                               c == '<' || c == '>' || c == '/' || isControlOrFormatCodePoint(c);
        if (!forbidden) out.append(name.substr(i, next - i));
        i = next;
    }
    return out;
}

// A binary property list with the single key "URL".
std::optional<std::string> webLocation(const std::string& url) {
    plist_t root = plist_new_dict();
    plist_dict_set_item(root, "URL", plist_new_string(url.c_str()));
    char* data = nullptr;
    uint32_t length = 0;
    plist_to_bin(root, &data, &length);
    plist_free(root);
    if (!data || length == 0) return std::nullopt;
    std::string bytes(data, length);
    std::free(data);
    return bytes;
}

// An http(s) link, a file URL's path, or an absolute path, as given.
std::optional<std::string> localPath(const std::string& item) {
    if (item.starts_with('/')) return item;
    return localPathOfFileURI(item);
}

}  // namespace

std::optional<std::string> AppState::webLinkBaseName(std::string_view text) {
    auto url = parseURI(text);
    if (!url || !isWebScheme(url->scheme)) return std::nullopt;
    std::string base = url->host.empty() ? "link" : validUTF8(url->host);
    std::string_view path = url->path;
    while (path.starts_with('/')) path.remove_prefix(1);
    while (path.ends_with('/')) path.remove_suffix(1);
    if (!path.empty()) {
        std::string spaced = validUTF8(path);
        for (auto& c : spaced) {
            if (c == '/') c = ' ';
        }
        base += " \xE2\x80\x94 " + spaced;
    }
    base = withoutForbiddenCharacters(graphemePrefix(base, kWebLinkNameCharacters));
    if (trimmedWhitespace(base).empty()) base = "link";
    return base;
}

std::string AppState::importJobName(const std::vector<std::string>& paths, const std::locale& locale) {
    if (paths.size() == 1) return fs::path(paths.front()).filename().string();
    std::ostringstream out;
    out.imbue(locale);
    out << paths.size() << " files";
    return out.str();
}

fs::path AppState::linksFolder() const {
    return ownFolder() / kLinksFolderName;
}

fs::path AppState::importJobsFile() const { return ownFolder() / kImportJobsName; }

void AppState::importDroppedDetailed(const std::vector<std::string>& items, std::function<void(DropOutcome)> completion) {
    int folders = 0;
    std::vector<std::string> files;
    std::vector<std::int64_t> links;
    for (const auto& item : items) {
        if (auto path = localPath(item)) {
            std::error_code error;
            const auto status = fs::status(*path, error);
            if (error || !fs::exists(status)) continue;
            if (fs::is_directory(status)) {
                addFolder(*path);
                ++folders;
            } else {
                files.push_back(*path);
            }
        } else if (auto url = parseURI(item); url && isWebScheme(url->scheme)) {
            const auto ids = importWebLink(item);
            links.insert(links.end(), ids.begin(), ids.end());
        }
    }
    importFileList(std::move(files), [folders, links = std::move(links),
                                      completion = std::move(completion)](std::vector<std::int64_t> ids) {
        ids.insert(ids.end(), links.begin(), links.end());
        if (completion) completion({std::move(ids), folders});
    });
}

void AppState::importDropped(const std::vector<std::string>& items,
                             std::function<void(std::vector<std::int64_t>)> completion) {
    importDroppedDetailed(items, [completion = std::move(completion)](DropOutcome outcome) {
        if (completion) completion(std::move(outcome.fileIds));
    });
}

void AppState::addChosenItems(const std::vector<std::string>& items) {
    const auto target = activeLibraryModel ? activeLibraryModel->selectedCairn() : std::nullopt;
    std::weak_ptr<bool> alive = alive_;
    importDropped(items, [this, alive, target](std::vector<std::int64_t> ids) {
        if (alive.lock() && activeLibraryModel) activeLibraryModel->filesImported(ids, target);
    });
}

void AppState::importFileList(std::vector<std::string> paths,
                              std::function<void(std::vector<std::int64_t>)> completion) {
    if (paths.size() > kImmediateImportLimit) {
        queueImport({std::nullopt, std::move(paths), std::move(completion)});
        return;
    }
    std::vector<std::int64_t> ids;
    if (!paths.empty()) {
        FolderImporter importer(*store_, *vectorIndex_);
        auto result = importer.importFiles(paths);
        ids = std::move(result.ids);
        if (!ids.empty()) finalizeImport(result.hiddenCount);
    }
    if (completion) completion(std::move(ids));
}

std::vector<std::int64_t> AppState::importWebLink(std::string_view url) {
    const auto base = webLinkBaseName(url);
    if (!base) return {};
    const auto folder = linksFolder();
    std::error_code error;
    fs::create_directories(folder, error);
    auto nameFor = [&](int n) {
        const std::string suffix = (n > 1 ? " " + std::to_string(n) : std::string()) + kWebLinkExtension;
        return std::string(cutAtCodePoint(*base, kMaxFileNameBytes - suffix.size())) + suffix;
    };
    int n = 1;
    while (fs::exists(folder / nameFor(n), error)) ++n;
    const auto file = folder / nameFor(n);
    const auto bytes = webLocation(std::string(url));
    if (!bytes) return {};
    {
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out.write(bytes->data(), static_cast<std::streamsize>(bytes->size()));
        if (!out.flush()) {
            log("Orvane: could not save the web link ", file.string());
            fs::remove(file, error);
            return {};
        }
    }
    std::vector<std::int64_t> ids;
    importFileList({file.string()}, [&ids](std::vector<std::int64_t> recorded) { ids = std::move(recorded); });
    return ids;
}

void AppState::queueImport(ImportJob job) {
    importQueue_.push_back(std::move(job));
    saveImportJobs();
    startNextImportIfIdle();
}

void AppState::startNextImportIfIdle() {
    if (importRunning_ || importQueue_.empty()) return;
    importRunning_ = true;
    auto job = std::move(importQueue_.front());
    importQueue_.pop_front();
    runningImport_ = ImportJob{job.folder, job.files, nullptr, job.resumptions};
    const bool resumed = job.resumptions > 0;
    if (job.folder) {
        runFolderImport(*job.folder, resumed);
    } else {
        runFileImport(std::move(job.files), std::move(job.completion), resumed);
    }
}

void AppState::importJobEnded() {
    indexing.importing = std::nullopt;
    importRunning_ = false;
    runningImport_.reset();
    saveImportJobs();
    startNextImportIfIdle();
}

void AppState::saveImportJobs() const {
    const auto file = importJobsFile();
    std::error_code error;
    if (!runningImport_ && importQueue_.empty()) {
        fs::remove(file, error);
        return;
    }
    auto jobs = nlohmann::json::array();
    auto add = [&jobs](const ImportJob& job) {
        nlohmann::json entry = {{"resumptions", job.resumptions}};
        if (job.folder) {
            entry["folder"] = percentEncodedPath(*job.folder);
        } else {
            auto& files = entry["files"] = nlohmann::json::array();
            for (const auto& path : job.files) files.push_back(percentEncodedPath(path));
        }
        jobs.push_back(std::move(entry));
    };
    if (runningImport_) add(*runningImport_);
    for (const auto& job : importQueue_) add(job);
    fs::create_directories(file.parent_path(), error);
    std::string why;
    if (!writeFileAtomically(file.string(), nlohmann::json{{"jobs", std::move(jobs)}}.dump(), &why)) {
        log("Orvane: the import queue could not be saved, so an interrupted import would not resume: ", why);
    }
}

void AppState::resumeImportJobs() {
    const auto file = importJobsFile();
    std::error_code error;
    if (!fs::exists(file, error)) return;
    std::string bytes, why;
    std::vector<ImportJob> jobs;
    if (!readWholeFile(file.string(), bytes, kMaxImportJobsBytes, &why)) {
        log("Orvane: the unfinished imports could not be read: ", why);
    } else {
        try {
            const auto document = nlohmann::json::parse(bytes);
            for (const auto& entry : document.at("jobs")) {
                ImportJob job;
                job.resumptions = entry.at("resumptions").get<int>() + 1;
                if (entry.contains("folder")) {
                    job.folder = savedPath(entry.at("folder"));
                    if (!job.folder) continue;
                } else {
                    for (const auto& path : entry.at("files")) {
                        if (auto saved = savedPath(path)) job.files.push_back(std::move(*saved));
                    }
                    if (job.files.empty()) continue;
                }
                jobs.push_back(std::move(job));
            }
        } catch (const std::exception& failure) {
            log("Orvane: the unfinished imports were not understood and are dropped: ", failure.what());
        }
    }
    for (auto& job : jobs) {
        const std::string what =
            job.folder ? "\xE2\x80\x9C" + *job.folder + "\xE2\x80\x9D" : std::to_string(job.files.size()) + " files";
        if (job.resumptions > kMaxImportResumptions) {
            log("Orvane: the import of ", what, " was interrupted ", kMaxImportResumptions,
                " times after it was taken up again and is not tried again");
            continue;
        }
        if (job.folder && !fs::is_directory(*job.folder, error)) {
            log("Orvane: the folder ", what, " of an unfinished import is gone");
            continue;
        }
        log("Orvane: resuming the import of ", what);
        importQueue_.push_back(std::move(job));
    }
    saveImportJobs();  // the new counts, or nothing left
    startNextImportIfIdle();
}

void AppState::runFolderImport(const std::string& path, bool resumed) {
    const auto name = fs::path(path).filename().string();
    indexing.importing = ImportActivity{name, 0, resumed};
    importer_->async([this, path, name, resumed] {
        int notified = 0;
        FolderImporter importer(*store_, *vectorIndex_);
        const auto result =
            importer.importFolder(path, std::nullopt, [&](std::optional<std::int64_t> cairnId, int files) {
                bool notify = false;
                if (cairnId || files - notified >= kChangeNoticeEvery) {
                    notify = true;
                    notified = files;
                }
                onMain([this, name, files, notify, cairnId, resumed] {
                    indexing.importing = ImportActivity{name, files, resumed};
                    if (notify) postIndexDidChange();
                    if (cairnId && activeLibraryModel) activeLibraryModel->showCairn(*cairnId);
                });
            });
        onMain([this, result] {
            if (result.cairnId) finalizeImport(result.hiddenFiles);
            importJobEnded();
        });
    });
}

void AppState::runFileImport(std::vector<std::string> paths,
                             std::function<void(std::vector<std::int64_t>)> completion, bool resumed) {
    const auto name = importJobName(paths, userLocale());
    indexing.importing = ImportActivity{name, 0, resumed};
    importer_->async([this, paths = std::move(paths), name, completion = std::move(completion), resumed] {
        FolderImporter importer(*store_, *vectorIndex_);
        auto ids = std::make_shared<std::vector<std::int64_t>>();
        int hidden = 0;
        std::size_t notified = 0;
        for (std::size_t start = 0; start < paths.size(); start += kImportSlice) {
            const auto end = std::min(paths.size(), start + kImportSlice);
            auto result = importer.importFiles(std::vector<std::string>(paths.begin() + start, paths.begin() + end));
            ids->insert(ids->end(), result.ids.begin(), result.ids.end());
            hidden += result.hiddenCount;
            const bool notify = ids->size() - notified >= static_cast<std::size_t>(kChangeNoticeEvery);
            if (notify) notified = ids->size();
            onMain([this, name, count = static_cast<int>(ids->size()), notify, resumed] {
                indexing.importing = ImportActivity{name, count, resumed};
                if (notify) postIndexDidChange();
            });
        }
        onMain([this, ids, hidden, completion] {
            if (!ids->empty()) finalizeImport(hidden);
            importJobEnded();
            if (completion) completion(*ids);
        });
    });
}

void AppState::finalizeImport(int hiddenCount) {
    restartWatcher();
    indexer_->requestRun(false);
    refreshStats();
    postIndexDidChange();
    notifyHiddenFilesImported(hiddenCount);
}

void AppState::notifyHiddenFilesImported(int count) {
    if (count <= 0 || readSetting(settings_, Settings::showHiddenFiles) ||
        settings_.boolValue(kHiddenNoticeSuppressedKey, false) || environment_.qaIndexDirectory ||
        !environment_.hiddenFilesNotice) {
        return;
    }
    const std::string message = count == 1 ? "Orvane detected 1 hidden file."
                                           : "Orvane detected " + std::to_string(count) + " hidden files.";
    const std::string informative =
        "They've been added, but are hidden from view by default to match the file manager. To see them, choose "
        "View \xE2\x96\xB8 Show Hidden Files (Ctrl+H).";
    std::weak_ptr<bool> alive = alive_;
    onMain([this, alive, message, informative] {
        environment_.hiddenFilesNotice(message, informative, [this, alive](bool dontRemindAgain) {
            if (dontRemindAgain && alive.lock()) settings_.setValue(kHiddenNoticeSuppressedKey, true);
        });
    });
}

// ---- Watching ----

std::set<std::string> AppState::watchGuards() const {
    std::set<std::string> guards = {"/", "/home", "/mnt", "/media", "/run/media", "/Users", "/Volumes"};
    const auto home = environment_.home.lexically_normal().string();
    if (!home.empty()) guards.insert(home);
    const auto user = environment_.home.filename().string();
    if (!user.empty()) {
        guards.insert("/media/" + user);
        guards.insert("/run/media/" + user);
    }
    return guards;
}

std::vector<std::string> AppState::coalesceWatchPaths(const std::set<std::string>& candidates,
                                                      const std::set<std::string>& guards) {
    auto inside = [](const std::string& path, const std::string& folder) {
        return path == folder || (folder == "/" ? path.starts_with('/') : path.starts_with(folder + "/"));
    };
    auto prune = [&](std::set<std::string> paths) {
        std::vector<std::string> kept;
        for (const auto& path : paths) {  // ascending: a folder comes before what is inside it
            bool covered = false;
            for (const auto& folder : kept) covered = covered || inside(path, folder);
            if (!covered) kept.push_back(path);
        }
        return kept;
    };
    std::set<std::string> existing;
    for (const auto& path : candidates) {
        std::error_code error;
        if (fs::is_directory(path, error)) existing.insert(path);
    }
    auto paths = prune(existing);
    for (int step = 0; paths.size() > kWatchPathTarget && step < kWatchMergeSteps; ++step) {
        auto depth = [](const std::string& path) { return std::count(path.begin(), path.end(), '/'); };
        auto deepest = paths.begin();
        for (auto it = paths.begin(); it != paths.end(); ++it) {
            if (depth(*it) > depth(*deepest)) deepest = it;
        }
        const auto parent = fs::path(*deepest).parent_path().string();
        if (parent.empty() || guards.contains(parent)) break;
        *deepest = parent;
        paths = prune(std::set<std::string>(paths.begin(), paths.end()));
    }
    return paths;
}

void AppState::restartWatcher() {
    const auto guards = watchGuards();
    utility_->async([this, guards] {
        std::set<std::string> candidates;
        for (const auto& cairn : store_->cairns()) {
            if (cairn.linkedPath && !cairn.linkedPath->empty()) candidates.insert(*cairn.linkedPath);
        }
        for (const auto& directory : store_->looseFileDirectories()) {
            bool covered = false;
            for (const auto& candidate : candidates) {
                covered = covered || directory == candidate || directory.starts_with(candidate + "/");
            }
            if (!covered) candidates.insert(directory);
        }
        const auto paths = coalesceWatchPaths(candidates, guards);
        log("Orvane: watching ", paths.size(), " path(s) (from ", candidates.size(), " candidate directories)");
        watcher_->start(paths);
        if (!watcher_->watchLimitReached()) onMain([this] { indexing.watchProblem = std::nullopt; });
    });
}

}  // namespace orvane
