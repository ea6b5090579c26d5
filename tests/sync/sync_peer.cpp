// Not a test: one computer of the two-computer run over a real folder sync
// service (tests/sync/two_syncthing_run). It holds a real store and the real
// FolderSync engine on its own application folder, runs the engine's own timer
// against the real clock, and takes commands, one a line, on standard input:
//   cairn NAME            makes a Cairn
//   rename NAME NEW       renames it
//   note NAME TEXT        sets its note
//   add NAME FILE         files the n-th seeded file ("seed<n>"), or the file FILE, in it
//   delete NAME           deletes it
//   own FILE N            adds a file of this computer only, modified now
//   remove FILE           removes a file from the library as the person does
//                         once agreed (a file of another computer included)
//   undo                  puts the file last removed back
//   newid ID              gives this computer a new sync id, as Use a New ID does
//   clock SECONDS         runs this computer's clock that far ahead of the real one
//   quit
// After every change it writes what its organisation holds to STATE (one line
// a Cairn, sorted: name, note, files; then one line a file of another
// computer: "@name on computer, dated" or "… undated") and the engine's status
// to STATE.status, each replaced whole, so the script waits on the file, never
// on a sleep.
//   sync_peer APP_FOLDER SHARED_FOLDER DEVICE_ID NAME STATE

#include "base/atomic_file.h"
#include "base/key_value_store.h"
#include "base/log.h"
#include "base/manual_executor.h"
#include "base/settings_keys.h"
#include "store/fingerprint.h"
#include "store/index_store.h"
#include "store/index_store_cairns.h"
#include "store/index_store_devices.h"
#include "store/index_store_files.h"
#include "store/index_store_folders.h"
#include "store/index_store_scopes.h"
#include "store/index_store_test_support.h"
#include "sync/folder_sync.h"
#include "sync/sync_status_model.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace orvane {
namespace {

double realNow() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

class Peer {
public:
    Peer(const std::filesystem::path& app, const std::string& shared, const std::string& id, const std::string& name,
         std::string statePath)
        : app_(app), name_(name), store_(app / "index.db", settings_), sync_(makeSync(id)),
          statePath_(std::move(statePath)) {
        settings_.setValue(Settings::syncViaFolder.key, true);
        settings_.setValue(Settings::syncFolderPath.key, shared);
        // Both computers hold the same three files, as two copies of one library do.
        std::vector<std::string> fingerprints;
        for (int n = 1; n <= 3; ++n) fingerprints.push_back(*Fingerprint::ofBytes("file " + std::to_string(n)));
        IndexStoreTestSupport::seedFilesWithFingerprints(store_, fingerprints);
        if (!store_.devicesFacet().registerSelfDevice(id, name, "desktopcomputer", realNow())) {
            std::cerr << "sync_peer: cannot register this computer\n";
        }
    }

    std::unique_ptr<FolderSync> makeSync(const std::string& id) {
        return std::make_unique<FolderSync>(store_, status_,
                                            FolderSync::Environment{
                                                .settings = settings_,
                                                .main = main_,
                                                .applicationFolder = app_,
                                                .identity = {id, name_, "desktopcomputer"},
                                                .now = [this] { return realNow() + clockAhead_; },
                                                .embedder = [] { return std::pair<std::string, std::size_t>{"nl", 4}; },
                                                .indexDidChange = [this] { sync_->indexDidChange(); },
                                                .reloadSearchIndex = [] {},
                                            });
    }

    int run() {
        sync_->start();
        auto last = std::chrono::steady_clock::now();
        std::string pending;
        bool changed = true;
        for (;;) {
            pollfd in{STDIN_FILENO, POLLIN, 0};
            if (::poll(&in, 1, 100) > 0) {
                char buffer[4096];
                const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
                if (n <= 0) break;
                pending.append(buffer, static_cast<std::size_t>(n));
                for (auto end = pending.find('\n'); end != std::string::npos; end = pending.find('\n')) {
                    const std::string line = pending.substr(0, end);
                    pending.erase(0, end + 1);
                    if (line == "quit") return finish();
                    if (!command(line)) std::cerr << "sync_peer: cannot " << line << "\n";
                    changed = true;
                }
            }
            // The main executor's clock follows the real one, so the engine's timer runs as in the application.
            const auto now = std::chrono::steady_clock::now();
            changed = main_.advance(std::chrono::duration_cast<Duration>(now - last)) > 0 || changed;
            last = now;
            changed = main_.runUntilIdle() > 0 || changed;
            // Read again only after a command or the engine's reports, so that the idle figures are the engine's.
            if (changed) writeState();
            changed = false;
        }
        return finish();
    }

private:
    int finish() {
        sync_->stop();
        sync_->waitUntilIdle();
        main_.runUntilIdle();
        writeState();
        return 0;
    }

    std::optional<std::int64_t> cairn(const std::string& name) {
        for (const auto& c : store_.cairnsFacet().cairns()) {
            if (c.name == name) return c.id;
        }
        return std::nullopt;
    }

    bool command(const std::string& line) {
        std::istringstream words(line);
        std::string verb, name;
        words >> verb >> name;
        std::string rest;
        std::getline(words >> std::ws, rest);
        bool done = false;
        if (verb == "cairn") {
            done = store_.cairnsFacet().createCairn(name, std::nullopt).has_value();
        } else if (verb == "clock") {
            clockAhead_ = std::stod(name);
            done = true;
        } else if (verb == "own") {
            IndexStoreTestSupport::seedFileWithDate(store_, name, *Fingerprint::ofBytes("file " + rest), realNow());
            done = true;
        } else if (verb == "remove") {
            if (const auto file = record(name)) {
                // As the library removes a file once the person agreed.
                removed_ = store_.filesFacet().fileBackup(file->id);
                done = removed_ && store_.foldersFacet().addIgnoredPath(file->path).isOk() && store_.filesFacet().deleteFile(file->id).isOk();
            }
        } else if (verb == "undo") {
            done = removed_ && store_.filesFacet().restoreFile(*removed_) && store_.foldersFacet().removeIgnoredPath(removed_->path).isOk();
            removed_.reset();
        } else if (verb == "newid") {
            // As Use a New ID does: the engine under the old id finishes, one under the new one starts.
            sync_.reset();
            done = store_.devicesFacet().registerSelfDevice(name, name_, "desktopcomputer", realNow()).isOk();
            sync_ = makeSync(name);
            sync_->start();
        } else if (const auto id = cairn(name)) {
            if (verb == "rename") done = store_.cairnsFacet().renameCairn(*id, rest).isOk();
            if (verb == "note") done = store_.cairnsFacet().setCairnNote(*id, rest).isOk();
            if (verb == "delete") done = store_.cairnsFacet().deleteCairn(*id).isOk();
            if (verb == "add") {
                const auto file = record("seed" + rest) ? record("seed" + rest) : record(rest);
                done = file && store_.cairnsFacet().addFiles({file->id}, *id).isOk();
            }
        }
        // As the application does after every change it makes to the library.
        if (done && sync_) sync_->indexDidChange();
        return done;
    }

    std::optional<RecordItem> record(const std::string& name) {
        for (auto& r : store_.scopesFacet().records(LibraryScope::all(), std::nullopt, false)) {
            if (r.name == name) return r;
        }
        return std::nullopt;
    }

    void writeState() {
        std::map<std::int64_t, std::string> names;
        for (const auto& r : store_.scopesFacet().records(LibraryScope::all(), std::nullopt, false)) names[r.id] = r.name;
        std::vector<std::string> lines;
        for (const auto& c : store_.cairnsFacet().cairns()) {
            if (c.name == IndexStore::kFirstCairnName) continue;
            std::vector<std::string> files;
            for (const auto id : store_.cairnsFacet().directFileIds(c.id)) files.push_back(names[id]);
            std::sort(files.begin(), files.end());
            std::string line = c.name + "|" + c.notes + "|";
            for (const auto& f : files) line += f + ",";
            lines.push_back(line);
        }
        std::sort(lines.begin(), lines.end());
        std::vector<std::string> remote;
        for (const auto& r : store_.scopesFacet().records(LibraryScope::all(), std::nullopt, false)) {
            if (!r.remoteDevice) continue;
            remote.push_back("@" + r.name + " on " + *r.remoteDevice + (r.modified > 0 ? ", dated" : ", undated"));
        }
        std::sort(remote.begin(), remote.end());
        lines.insert(lines.end(), remote.begin(), remote.end());
        std::string state;
        for (const auto& l : lines) state += l + "\n";
        const auto& phase = status_.phase.get();
        const std::string status = std::to_string(static_cast<int>(phase.kind)) + " " + phase.message + "\n";
        if (state != lastState_ && writeFileAtomically(statePath_, state)) lastState_ = state;
        if (status != lastStatus_ && writeFileAtomically(statePath_ + ".status", status)) lastStatus_ = status;
    }

    std::filesystem::path app_;
    std::string name_;
    MemoryKeyValueStore settings_;
    ManualExecutor main_;
    IndexStore store_;
    SyncStatusModel status_;
    double clockAhead_ = 0;
    std::optional<FileBackup> removed_;
    std::unique_ptr<FolderSync> sync_;
    std::string statePath_;
    std::string lastState_ = "\x01", lastStatus_;
};

}  // namespace
}  // namespace orvane

int main(int argc, char** argv) {
    if (argc != 6) {
        std::cerr << "usage: sync_peer APP_FOLDER SHARED_FOLDER DEVICE_ID NAME STATE\n";
        return 2;
    }
    orvane::setLogToStderr(false);
    orvane::Peer peer(argv[1], argv[2], argv[3], argv[4], argv[5]);
    return peer.run();
}
