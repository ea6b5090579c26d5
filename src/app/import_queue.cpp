/*
 * Brings files, folders and web links into the index, keeping long imports in a queue that
 * survives a restart. Dropped items are sorted by kind: folders go to the watched folders, web
 * links are written to small files and imported, and other files form one list. A short list is
 * imported before the call returns, while a long one, or a folder given to importFolder, becomes a
 * job. One job runs at a time on the worker and reports through the main thread, where its end
 * starts the next. The jobs file mirrors the running and waiting jobs, so it has to be written at
 * each change.
 */
#include "app/import_queue.h"

#include "app/app_state.h"
#include "app/watched_folders.h"

#include "base/atomic_file.h"
#include "base/log.h"
#include "base/serial_queue.h"
#include "base/settings_keys.h"
#include "base/text.h"
#include "base/uri.h"
#include "indexing/folder_importer.h"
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

constexpr const char* kLinksFolderName = "Links";
constexpr const char* kWebLinkExtension = ".webloc";
// The saved queue holds at most this much: a million files' paths.
constexpr std::size_t kMaxImportJobsBytes = 256u << 20;

// A path as printable ASCII: file names need not be UTF-8, and JSON text must be.
std::string percentEncodedPath(std::string_view path) {
    // The percent sign is escaped as well, or a name that already holds "%41" would come back as
    // "A". A byte 0xE9 is saved as %E9, while a space stays as it is.
    return percentEncoded(path, [](unsigned char byte) { return byte >= 0x20 && byte < 0x7F && byte != '%'; });
}

// A saved path back; absent unless it is absolute and holds no NUL.
std::optional<std::string> savedPath(const nlohmann::json& value) {
    // get throws when the value is not a string; resumeSavedJobs catches that together with the
    // parser's own errors.
    auto path = *percentDecoded(value.get<std::string>(), BrokenEscape::keep);
    if (!path.starts_with('/') || path.find('\0') != std::string::npos) return std::nullopt;
    return path;
}

std::locale userLocale() {
    try {
        // The empty name asks for the locale set in the environment, and the constructor throws if
        // the system does not have it.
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
        // Walks by code point but copies the original bytes, so characters of several bytes are
        // kept or dropped whole. "a:b?c" becomes "abc".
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
    // The serialised bytes are a buffer of their own, so the tree can be freed first, and with it
    // the string that the dictionary took over. The buffer is then copied and freed separately.
    plist_to_bin(root, &data, &length);
    plist_free(root);
    if (!data || length == 0) return std::nullopt;
    std::string bytes(data, length);
    std::free(data);
    return bytes;
}

// An http(s) link, a file URL's path, or an absolute path, as given.
std::optional<std::string> localPath(const std::string& item) {
    // A plain path is taken literally, so a percent sign in a file name is not read as an escape;
    // only the URL form goes through the URI helper.
    if (item.starts_with('/')) return item;
    return localPathOfFileURI(item);
}

}  // namespace

std::optional<std::string> ImportQueue::webLinkBaseName(std::string_view text) {
    auto url = parseURI(text);
    if (!url || !isWebScheme(url->scheme)) return std::nullopt;
    std::string base = url->host.empty() ? "link" : validUTF8(url->host);
    std::string_view path = url->path;
    while (path.starts_with('/')) path.remove_prefix(1);
    while (path.ends_with('/')) path.remove_suffix(1);
    if (!path.empty()) {
        std::string spaced = validUTF8(path);
        for (auto& c : spaced) {
            // Slashes become spaces here because the filter below would simply drop them and run
            // "a/b" together as "ab".
            if (c == '/') c = ' ';
        }
        base += " \xE2\x80\x94 " + spaced;
    }
    // The length is cut before the filter runs, so the result can be shorter than the limit but
    // not longer.
    base = withoutForbiddenCharacters(graphemePrefix(base, kWebLinkNameCharacters));
    // A name that filtering left empty or blank would give a file with nothing before its
    // extension.
    if (trimmedWhitespace(base).empty()) base = "link";
    return base;
}

// A single path is named by its file name, any other number by a count. The locale groups the
// digits, so 1200 paths read "1,200 files" under US English rules.
std::string ImportQueue::importJobName(const std::vector<std::string>& paths, const std::locale& locale) {
    if (paths.size() == 1) return fs::path(paths.front()).filename().string();
    std::ostringstream out;
    out.imbue(locale);
    out << paths.size() << " files";
    return out.str();
}

ImportQueue::ImportQueue(AppState& state, SerialQueue& worker) : state_(state), worker_(worker) {}

fs::path ImportQueue::linksFolder() const { return state_.ownFolder() / kLinksFolderName; }

fs::path ImportQueue::jobsFile() const { return state_.ownFolder() / kImportJobsName; }

// Sorts the items and answers once for all of them. Folders are only counted, since they are
// handed to the watched folders and bring no ids here. Items that do not exist, and URIs of other
// schemes, are passed over without an error. The completion runs before this returns when the
// files fit the immediate limit, and otherwise when their job ends.
void ImportQueue::importDroppedDetailed(const std::vector<std::string>& items, std::function<void(DropOutcome)> completion) {
    int folders = 0;
    std::vector<std::string> files;
    std::vector<std::int64_t> links;
    for (const auto& item : items) {
        if (auto path = localPath(item)) {
            std::error_code error;
            // status follows symbolic links, so a link to a folder is treated as a folder and a
            // dangling link is skipped.
            const auto status = fs::status(*path, error);
            if (error || !fs::exists(status)) continue;
            if (fs::is_directory(status)) {
                state_.watchedFolders().addFolder(*path);
                ++folders;
            } else {
                files.push_back(*path);
            }
        } else if (auto url = parseURI(item); url && isWebScheme(url->scheme)) {
            const auto ids = importWebLink(item);
            links.insert(links.end(), ids.begin(), ids.end());
        }
    }
    // Called even when no file was found, because an empty list still runs the completion, which
    // delivers the links and the folder count. File ids come first and link ids after them,
    // whatever the order of the drop.
    importFileList(std::move(files), [folders, links = std::move(links),
                                      completion = std::move(completion)](std::vector<std::int64_t> ids) {
        ids.insert(ids.end(), links.begin(), links.end());
        if (completion) completion({std::move(ids), folders});
    });
}

void ImportQueue::importDropped(const std::vector<std::string>& items, Completion completion) {
    importDroppedDetailed(items, [completion = std::move(completion)](DropOutcome outcome) {
        if (completion) completion(std::move(outcome.fileIds));
    });
}

void ImportQueue::addChosenItems(const std::vector<std::string>& items) {
    ActiveLibrary* library = state_.activeLibraryModel();
    // The target is noted at the moment of choosing, because a queued import may end long after
    // the selection has moved on. The library is looked up again at the end, since it may have
    // been closed or replaced meanwhile.
    const auto target = library ? library->selectedCairn() : std::nullopt;
    std::weak_ptr<bool> alive = state_.alive_;
    importDropped(items, [this, alive, target](std::vector<std::int64_t> ids) {
        if (!alive.lock()) return;
        if (ActiveLibrary* open = state_.activeLibraryModel()) open->filesImported(ids, target);
    });
}

void ImportQueue::importFolder(const std::string& path) { queue({path, {}, nullptr}); }

// Above the limit the list becomes a job and the completion comes later. Up to the limit the
// import runs on the calling thread, and the completion has been called by the time this returns.
void ImportQueue::importFileList(std::vector<std::string> paths, Completion completion) {
    if (paths.size() > kImmediateImportLimit) {
        queue({std::nullopt, std::move(paths), std::move(completion)});
        return;
    }
    std::vector<std::int64_t> ids;
    if (!paths.empty()) {
        FolderImporter importer(state_.store(), state_.vectorIndex());
        auto result = importer.importFiles(paths);
        ids = std::move(result.ids);
        // If nothing was recorded, the watcher, the indexer and the views are left undisturbed.
        if (!ids.empty()) recorded(result.hiddenCount);
    }
    if (completion) completion(std::move(ids));
}

// Saves the link as a small file in the links folder and imports that file like any other. Returns
// no ids when the text is no web link or the file could not be written.
std::vector<std::int64_t> ImportQueue::importWebLink(std::string_view url) {
    const auto base = webLinkBaseName(url);
    if (!base) return {};
    const auto folder = linksFolder();
    std::error_code error;
    fs::create_directories(folder, error);
    // The suffix is taken off the byte limit before the base is cut, so a long name loses its own
    // end and not its number or extension. For the second copy the suffix " 2.webloc" takes 9
    // bytes. The cut falls between code points, so no character is split.
    auto nameFor = [&](int n) {
        const std::string suffix = (n > 1 ? " " + std::to_string(n) : std::string()) + kWebLinkExtension;
        return std::string(cutAtCodePoint(*base, kMaxFileNameBytes - suffix.size())) + suffix;
    };
    // Looks for the first free name: if "site.webloc" exists, "site 2.webloc" is tried next, so an
    // earlier link is not overwritten.
    int n = 1;
    while (fs::exists(folder / nameFor(n), error)) ++n;
    const auto file = folder / nameFor(n);
    // Encoded before the file is opened, so a failure here leaves no empty file behind.
    const auto bytes = webLocation(std::string(url));
    if (!bytes) return {};
    {
        // The inner block closes the stream before the importer reads the file.
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out.write(bytes->data(), static_cast<std::streamsize>(bytes->size()));
        // Flushing brings out a failed open or write now, while the partial file can still be
        // removed and before it is imported.
        if (!out.flush()) {
            log("Orvane: could not save the web link ", file.string());
            fs::remove(file, error);
            return {};
        }
    }
    std::vector<std::int64_t> ids;
    // The callback writes to a local variable, which works only because a single path is within
    // the immediate limit and the callback runs before this call returns. If the list were queued,
    // the reference would outlive the variable.
    importFileList({file.string()}, [&ids](std::vector<std::int64_t> recorded) { ids = std::move(recorded); });
    return ids;
}

// Saved before it is started, so that an interruption at any later point finds the job on disk.
void ImportQueue::queue(Job job) {
    waiting_.push_back(std::move(job));
    save();
    startNextIfIdle();
}

// Does nothing while a job runs, which keeps imports strictly one after another in the order they
// were queued.
void ImportQueue::startNextIfIdle() {
    if (running_ || waiting_.empty()) return;
    auto job = std::move(waiting_.front());
    waiting_.pop_front();
    // The copy lets save() write the running job after its paths have been moved to the worker. It
    // goes without the completion, which is not saved. No save is needed here: the job was first
    // in line in the file and stays first.
    running_ = Job{job.folder, job.files, nullptr, job.resumptions};
    const bool resumed = job.resumptions > 0;
    if (job.folder) {
        runFolderImport(*job.folder, resumed);
    } else {
        runFileImport(std::move(job.files), std::move(job.completion), resumed);
    }
}

// The order counts: the job is cleared before saving, or the file would still list it and a
// restart would repeat it, and the next job starts only once running_ is empty.
void ImportQueue::jobEnded() {
    state_.indexing.importing = std::nullopt;
    running_.reset();
    save();
    startNextIfIdle();
}

// Writes the whole queue anew each time and removes the file when there is nothing left to resume.
// Completions cannot be saved, so a job taken up after a restart has nobody to report its ids to.
void ImportQueue::save() const {
    const auto file = jobsFile();
    std::error_code error;
    if (!running_ && waiting_.empty()) {
        fs::remove(file, error);
        return;
    }
    auto jobs = nlohmann::json::array();
    auto add = [&jobs](const Job& job) {
        // One entry looks like {"resumptions": 0, "folder": "/a"}; a list of files has "files"
        // with an array in place of "folder".
        nlohmann::json entry = {{"resumptions", job.resumptions}};
        if (job.folder) {
            entry["folder"] = percentEncodedPath(*job.folder);
        } else {
            auto& files = entry["files"] = nlohmann::json::array();
            for (const auto& path : job.files) files.push_back(percentEncodedPath(path));
        }
        jobs.push_back(std::move(entry));
    };
    // The running job goes first, so a restart takes the jobs up in their old order.
    if (running_) add(*running_);
    for (const auto& job : waiting_) add(job);
    fs::create_directories(file.parent_path(), error);
    std::string why;
    // A failed save is only logged: the import itself goes on, and what is lost is the ability to
    // resume it.
    if (!writeFileAtomically(file.string(), nlohmann::json{{"jobs", std::move(jobs)}}.dump(), &why)) {
        log("Orvane: the import queue could not be saved, so an interrupted import would not resume: ", why);
    }
}

// Takes up the jobs an earlier run left behind. It must be called before anything is queued,
// because a save made by queue() writes only the jobs in memory and would replace the file that is
// read here.
void ImportQueue::resumeSavedJobs() {
    const auto file = jobsFile();
    std::error_code error;
    if (!fs::exists(file, error)) return;
    std::string bytes, why;
    std::vector<Job> jobs;
    if (!readWholeFile(file.string(), bytes, kMaxImportJobsBytes, &why)) {
        log("Orvane: the unfinished imports could not be read: ", why);
    } else {
        try {
            const auto document = nlohmann::json::parse(bytes);
            for (const auto& entry : document.at("jobs")) {
                Job job;
                // Counted on reading, and stored by the save below before any job starts, so an
                // attempt that kills the process is counted too. A job saved with its count at the
                // limit comes back one above it and is dropped.
                job.resumptions = entry.at("resumptions").get<int>() + 1;
                if (entry.contains("folder")) {
                    job.folder = savedPath(entry.at("folder"));
                    if (!job.folder) continue;
                } else {
                    for (const auto& path : entry.at("files")) {
                        // Unusable paths are left out one by one; the job is dropped only if none
                        // remains.
                        if (auto saved = savedPath(path)) job.files.push_back(std::move(*saved));
                    }
                    if (job.files.empty()) continue;
                }
                jobs.push_back(std::move(job));
            }
        } catch (const std::exception& failure) {
            // Entries read before the failing one are already in jobs and still go through the
            // loop below; text that does not parse at all yields none.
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
        // Only a folder job is checked here. The paths of a file job go to the importer as they
        // were saved.
        if (job.folder && !fs::is_directory(*job.folder, error)) {
            log("Orvane: the folder ", what, " of an unfinished import is gone");
            continue;
        }
        log("Orvane: resuming the import of ", what);
        waiting_.push_back(std::move(job));
    }
    save();  // the new counts, or nothing left
    startNextIfIdle();
}

// Shows the activity at once, then imports on the worker. The importer's progress calls arrive
// there, and each is passed to the main thread, where the activity and the library are touched.
void ImportQueue::runFolderImport(const std::string& path, bool resumed) {
    const auto name = fs::path(path).filename().string();
    state_.indexing.importing = ImportActivity{name, 0, resumed};
    worker_.async([this, path, name, resumed] {
        int notified = 0;
        FolderImporter importer(state_.store(), state_.vectorIndex());
        const auto result =
            importer.importFolder(path, std::nullopt, [&](std::optional<std::int64_t> cairnId, int files) {
                bool notify = false;
                // The progress figure is updated at every call, but the index notice is held back,
                // as it makes listeners read again. If the step were 100, counts of 40, 120, 180
                // and 230 would give notices at 120 and 230. A call that brings a cairn always
                // gives one, so the views know of it before it is shown.
                if (cairnId || files - notified >= kChangeNoticeEvery) {
                    notify = true;
                    notified = files;
                }
                state_.onMain([this, name, files, notify, cairnId, resumed] {
                    state_.indexing.importing = ImportActivity{name, files, resumed};
                    if (notify) state_.postIndexDidChange();
                    ActiveLibrary* library = state_.activeLibraryModel();
                    if (cairnId && library) library->showCairn(*cairnId);
                });
            });
        // Posted after the progress tasks, so with tasks run in order no late progress sets the
        // activity again once jobEnded has cleared it.
        state_.onMain([this, result] {
            if (result.cairnId) recorded(result.hiddenFiles);
            jobEnded();
        });
    });
}

// Imports the list slice by slice, so that progress can be shown between slices.
void ImportQueue::runFileImport(std::vector<std::string> paths, Completion completion, bool resumed) {
    const auto name = importJobName(paths, userLocale());
    state_.indexing.importing = ImportActivity{name, 0, resumed};
    worker_.async([this, paths = std::move(paths), name, completion = std::move(completion), resumed] {
        FolderImporter importer(state_.store(), state_.vectorIndex());
        // The worker alone appends to the ids while the loop runs. Progress tasks carry a copied
        // count instead of the vector, which the main thread first reads after the last slice.
        auto ids = std::make_shared<std::vector<std::int64_t>>();
        int hidden = 0;
        std::size_t notified = 0;
        for (std::size_t start = 0; start < paths.size(); start += kImportSlice) {
            const auto end = std::min(paths.size(), start + kImportSlice);
            auto result = importer.importFiles(std::vector<std::string>(paths.begin() + start, paths.begin() + end));
            ids->insert(ids->end(), result.ids.begin(), result.ids.end());
            hidden += result.hiddenCount;
            // Counts the ids recorded, not the paths tried, so slices that add nothing cause no
            // notice.
            const bool notify = ids->size() - notified >= static_cast<std::size_t>(kChangeNoticeEvery);
            if (notify) notified = ids->size();
            state_.onMain([this, name, count = static_cast<int>(ids->size()), notify, resumed] {
                state_.indexing.importing = ImportActivity{name, count, resumed};
                if (notify) state_.postIndexDidChange();
            });
        }
        state_.onMain([this, ids, hidden, completion] {
            if (!ids->empty()) recorded(hidden);
            // The job is closed before the completion runs, so a completion that queues another
            // import finds the queue already up to date.
            jobEnded();
            if (completion) completion(*ids);
        });
    });
}

// The common end of immediate, folder and file imports, run once per import that recorded
// something.
void ImportQueue::recorded(int hiddenCount) {
    state_.watchedFolders().restartWatcher();
    state_.indexer().requestRun(false);
    state_.refreshStats();
    state_.postIndexDidChange();
    notifyHiddenFilesImported(hiddenCount);
}

void ImportQueue::notifyHiddenFilesImported(int count) {
    KeyValueStore& settings = state_.settings();
    const AppEnvironment& environment = state_.environment();
    // A notice appears only if files were hidden, they are not being shown anyway, the person has
    // not turned the notice off, no QA index is in use, and the environment supplies a way to show
    // it. The last test is what allows the call below to go unchecked.
    if (count <= 0 || readSetting(settings, Settings::showHiddenFiles) ||
        readSetting(settings, Settings::hiddenFilesNoticeSuppressed) || environment.qaIndexDirectory ||
        !environment.hiddenFilesNotice) {
        return;
    }
    const std::string message = count == 1 ? "Orvane detected 1 hidden file."
                                           : "Orvane detected " + std::to_string(count) + " hidden files.";
    const std::string informative =
        "They've been added, but are hidden from view by default to match the file manager. To see them, choose "
        "View \xE2\x96\xB8 Show Hidden Files (Ctrl+H).";
    std::weak_ptr<bool> alive = state_.alive_;
    state_.onMain([this, alive, message, informative] {
        state_.environment().hiddenFilesNotice(message, informative, [this, alive](bool dontRemindAgain) {
            // The answer may come after the state is gone, so the flag is tested before the
            // settings are touched. The choice is stored only when reminders are declined;
            // otherwise the next import may ask again.
            if (dontRemindAgain && alive.lock()) state_.settings().setValue(Settings::hiddenFilesNoticeSuppressed.key, true);
        });
    });
}

}  // namespace orvane
