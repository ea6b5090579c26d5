/*
 * Fills an isolated index with a folder of sample files, organises them and brings the window to
 * one named scene. runIfRequested() reads two environment variables: with a corpus, stage() adds
 * its folders, polls until the extracted text settles, applies tags, notes and favourites and goes
 * on to stageScene(); with a scene alone, it goes straight there. The steps are delayed callbacks
 * on the main executor that hold a shared pointer to the DemoLibrary, which keeps it alive between
 * them. The view model can be absent, so later steps ask for it again instead of keeping its
 * pointer. A log line marks the scene's end.
 */
#include "selftest/demo_library.h"

#include "app/app_state.h"
#include "app/watched_folders.h"
#include "answer/ask_orvane.h"
#include "base/key_value_store.h"
#include "base/log.h"
#include "base/settings_keys.h"
#include "library/library_view_model.h"
#include "search/embedder.h"
#include "selftest/self_test.h"
#include "store/index_store.h"
#include "store/index_store_cairns.h"
#include "store/index_store_favorites.h"
#include "store/index_store_files.h"
#include "store/index_store_portable.h"
#include "store/index_store_scopes.h"
#include "store/index_store_tags.h"
#include "store/smart_criteria.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <set>

namespace orvane {

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Pauses between a scene's steps. select() reads the records the model holds when the pause ends,
// so too short a pause would pick from the list shown before.
constexpr auto kBeforeScene = 1500ms;
constexpr auto kAfterSelection = 1s;
constexpr auto kAfterSearchText = 3500ms;
constexpr auto kAfterSearchSelection = 1500ms;
// The time between two checks; the counts below are numbers of checks. 240 checks one second apart
// give an answer about four minutes.
constexpr auto kAttempt = 1s;
constexpr int kEmbedderAttempts = 60;
constexpr int kAvailabilityAttempts = 60;
constexpr int kAnswerChecks = 240;

// The two ways to earn a tag add up: a file gets it by its path or by its exact name.
struct TagRule {
    const char* tag;
    const char* pathPart;  // a file whose path holds it carries the tag; empty for none
    std::vector<std::string> named;
};

// Built on the first call and shared afterwards. The order here is the order in which the tags are
// created and tagNames() lists them. A file may stand under several tags, as "Maple Street
// Lease.pdf" does under Contracts and Keep.
const std::vector<TagRule>& tagRules() {
    static const std::vector<TagRule> rules = {
        {"Receipts", "/Receipts/", {"Boiler Service Certificate.pdf", "Packaging Print Quote.pdf"}},
        {"Contracts", "",
         {"Maple Street Lease.pdf", "Master Services Agreement.pdf", "Northwind Statement of Work.pdf",
          "Old Tenancy Agreement.pdf", "Renters Insurance Policy.pdf", "Car Insurance Certificate.pdf"}},
        {"Tax 2025", "",
         {"Quarterly Taxes 2025.pdf", "Mileage Log.csv", "Invoice 1042.pdf", "Invoice 1051.pdf", "Invoice 1038.pdf",
          "Business Insurance Certificate.pdf"}},
        {"Reference", "/Manuals/", {"Ridgeway Brand Guidelines.pdf", "Physio Exercises.pdf"}},
        {"To Read", "", {"Reading List.md", "Competitor Notes.md", "Budget Review.md"}},
        {"Keep", "", {"Nan's Recipes.md", "Maple Street Lease.pdf", "Graduation Certificate.pdf", "Sourdough Notes.md"}},
    };
    return rules;
}

// Keyed by file name. An entry whose file is not in the index is skipped, so a smaller corpus
// still works.
const std::pair<const char*, const char*> kNotes[] = {
    {"Maple Street Lease.pdf",
     "Two months' notice, and not before the end of month six. Diarised for the fourth of next month."},
    {"Site Audit Findings.md",
     "Velka asked for this as one page she could forward. This is that version — the long one is in the audit."},
    {"Boiler Service Certificate.pdf", "Warranty needs this every year or it lapses. Next one due in the autumn."},
    {"Budget Review.md", "Broadband out of contract in March — £11/month cheaper on the new-customer price. Ring them."},
    {"Landlord Correspondence.md", "Redecoration agreed for after the render dried. Follow up in June; they will not."},
    {"Invoice 1051.pdf", "Supersedes the draft sent on the 4th, which double-counted the training days."},
    {"Sourdough Notes.md", "The overnight fridge prove is the whole thing. Do not skip it again."},
    {"Thanksgiving Timeline.md", "Worked. Protect the resting hour — that is when everything else gets done."},
};

const std::pair<const char*, const char*> kDisplayNames[] = {
    {"Invoice 1042.pdf", "Northwind — Invoice 1042 (Discovery)"},
    {"Weekly Sync March 4.m4a", "Northwind sync — timeout agreed"},
};

// Starts from SmartRule::make(), so whatever is not set here keeps the value make() gave it.
SmartRule rule(SmartRule::Field field, SmartRule::Op op, std::string text) {
    SmartRule made = SmartRule::make();
    made.field = field;
    made.op = op;
    made.text = std::move(text);
    return made;
}

// Records with a negative id are left out, so counting text, tagging and notes deal only with the
// others.
std::vector<RecordItem> fileRecords(IndexStore& store) {
    std::vector<RecordItem> files;
    for (auto& record : store.scopesFacet().records(LibraryScope::all(), std::nullopt, false)) {
        if (record.id >= 0) files.push_back(std::move(record));
    }
    return files;
}

// A file only another computer holds, as that computer's list of files names it.
constexpr const char* kRemoteFile = "Site Survey Photos.pdf";
// Cairns enough to fill the sidebar past the window's height.
const char* const kMoreCairns[] = {"Garden", "Recipes", "Car", "Pension", "School", "Holidays",
                                   "Allotment", "Bike", "Choir", "Volunteering", "Wedding 2027"};

// Looks at the last turn alone. An answer without context and a failed one count as finished too,
// or the scene would wait through all its checks for them. No turn yet means not finished.
bool answerFinished(const AskOrvane& ask) {
    if (ask.turns().empty()) return false;
    using Kind = AskOrvane::TurnState::Kind;
    const Kind kind = ask.turns().back().state.kind;
    return kind == Kind::done || kind == Kind::noContext || kind == Kind::failed;
}

}  // namespace

const std::vector<std::string>& DemoLibrary::comparedVideos() {
    static const std::vector<std::string> names = {"Demo Walkthrough.mp4", "Tram Ride.mov", "Garden in the Wind.mp4"};
    return names;
}

// Derived from the rules, so a tag added there shows up here without a second list to keep in
// step.
const std::vector<std::string>& DemoLibrary::tagNames() {
    static const std::vector<std::string> names = [] {
        std::vector<std::string> all;
        for (const auto& rule : tagRules()) all.emplace_back(rule.tag);
        return all;
    }();
    return names;
}

// `libraryModel` is a function that gives the current view model or null. It is called anew at
// each use, because the window's model may come later or go earlier than this object.
DemoLibrary::DemoLibrary(AppState& state, LibraryModel libraryModel)
    : state_(state), libraryModel_(std::move(libraryModel)) {}

// ORVANE_DEMO holds the corpus folder and ORVANE_DEMO_SCENE a scene's name. When both run, only
// stage() is started here, since it ends in stageScene(), which reads the scene's name itself.
void DemoLibrary::runIfRequested(AppState& state, LibraryModel libraryModel) {
    const auto environment = SelfTest::processEnvironment();
    const bool isolated = state.environment().qaIndexDirectory.has_value();
    using SelfTest::Request;
    const Request corpus = SelfTest::request(environment, "ORVANE_DEMO", isolated);
    const Request scene = SelfTest::request(environment, "ORVANE_DEMO_SCENE", isolated);
    if (corpus == Request::refused || scene == Request::refused) {
        log("Orvane demo: refused: the demo library is staged only on the isolated index (ORVANE_QA_INDEX_DIR)");
    }
    if (corpus != Request::runs && scene != Request::runs) return;
    const std::string path = corpus == Request::runs ? environment.at("ORVANE_DEMO") : "";
    // `state` is captured by reference and has to outlive the staging. The object must be owned by
    // a shared_ptr because its methods call shared_from_this(); once this callback returns, only
    // the pending callbacks keep it alive.
    SelfTest::startOnMain(state, [&state, libraryModel = std::move(libraryModel), path, staging = corpus == Request::runs] {
        auto demo = std::make_shared<DemoLibrary>(state, libraryModel);
        if (staging) {
            demo->stage(path);
        } else {
            demo->stageScene();
        }
    });
}

void DemoLibrary::stage(const std::string& corpus) {
    std::error_code error;
    if (corpus.empty() || !fs::exists(corpus, error)) {
        log("Orvane demo: no corpus at ", corpus);
        return;
    }
    // Set before the first folder is added, so that the import runs with it off from the start.
    // Nothing here turns it on again.
    state_.settings().setValue(Settings::linkedCairnsEnabled.key, KeyValue(false));
    std::vector<fs::path> folders;
    // Takes the direct subfolders only; files lying loose in the corpus folder are not added. The
    // error-code calls end the loop on a failure instead of throwing.
    for (fs::directory_iterator it(corpus, error), end; !error && it != end; it.increment(error)) {
        // Kept apart from `error`, which the loop condition tests: an entry that cannot be
        // examined is passed over and the rest are still read.
        std::error_code ignored;
        if (it->is_directory(ignored)) folders.push_back(it->path());
    }
    // A directory is listed in no particular order; sorting by name adds the folders in the same
    // order on each run.
    std::ranges::sort(folders, {}, [](const fs::path& folder) { return folder.filename().string(); });
    for (const auto& folder : folders) state_.watchedFolders().addFolder(folder);
    IndexStore& store = state_.store();
    for (const auto& cairn : store.cairnsFacet().cairns()) {
        if (cairn.name == IndexStore::kFirstCairnName) store.cairnsFacet().deleteCairn(cairn.id).ignoreFailure();
    }
    log("Orvane demo: importing, then waiting for the text to be read…");
    // Runs with the last count whether the text settled or the polls ran out, so a slow import is
    // still organised, with what is there by then.
    waitForText([self = shared_from_this()](int lastCount) {
        log("Orvane demo: ", lastCount, " files carry text");
        IndexStore& store = self->state_.store();
        // The store is changed first, then the model reads it again and the others are told. The
        // scene comes last because it shows the result.
        applyOrganising(store);
        if (LibraryViewModel* model = self->libraryModel_()) model->refreshRecords();
        self->state_.postIndexDidChange("the demo library was organised");
        log("Orvane demo: ready — ", fileRecords(store).size(), " files, ", store.cairnsFacet().cairns().size(), " Cairns");
        self->stageScene();
    });
}

// Works out the next state from one new count, without touching the store. From a lastCount of 40
// with stable at 0, the counts 40, 40 and 41 give stable 1, then 2, then 0 with lastCount 41.
DemoLibrary::Wait DemoLibrary::nextWait(Wait wait, int count) {
    if (count == wait.lastCount) {
        ++wait.stable;
        // A steady count is not enough: early in the import it may stand still at 0 or at a few
        // files, so it must also be above kEnoughFiles.
        wait.done = wait.stable >= kStablePolls && wait.lastCount > kEnoughFiles;
    } else {
        wait.lastCount = count;
        wait.stable = 0;
    }
    return wait;
}

void DemoLibrary::waitForText(std::function<void(int lastCount)> then) {
    // Shared by the check and the final callback, which are separate closures and must see the
    // same state.
    auto wait = std::make_shared<Wait>();
    SelfTest::pollEvery(
        state_.main(), std::chrono::seconds(kPollSeconds), kDeadlineSeconds / kPollSeconds,
        [self = shared_from_this(), wait](int) {
            IndexStore& store = self->state_.store();
            int count = 0;
            for (const auto& record : fileRecords(store)) {
                // Files without text are not counted, and some may never have any. That is why the
                // wait looks for a count that stops changing and not for one that reaches the
                // number of files.
                const auto text = store.filesFacet().content(record.id);
                if (text && !text->empty()) ++count;
            }
            *wait = nextWait(*wait, count);
            return wait->done;
        },
        [wait, then = std::move(then)](bool) { then(wait->lastCount); });
}

// Works from one list of files read at the start, so the display names set further down do not
// disturb the lookups by name. Failures are ignored step by step: one that fails does not keep the
// rest from being applied.
void DemoLibrary::applyOrganising(IndexStore& store) {
    const std::vector<RecordItem> files = fileRecords(store);
    // Gives every file with a listed name, also copies in different folders, whereas `first` below
    // stops at one.
    const auto named = [&files](const std::vector<std::string>& names) {
        std::vector<std::int64_t> ids;
        for (const auto& record : files) {
            if (std::ranges::find(names, record.name) != names.end()) ids.push_back(record.id);
        }
        return ids;
    };
    // The pointer leads into `files`, which stays unchanged until the function returns.
    const auto first = [&files](const std::string& name) -> const RecordItem* {
        const auto found = std::ranges::find(files, name, &RecordItem::name);
        return found == files.end() ? nullptr : &*found;
    };
    // A pass of its own, so that each tag is asked for before any is filled, even one that no file
    // of the corpus matches.
    for (const auto& rule : tagRules()) store.tagsFacet().createTag(rule.tag).ignoreFailure();
    for (const auto& rule : tagRules()) {
        std::vector<std::int64_t> ids;
        // An empty pathPart must be skipped, because find("") succeeds in any path and would tag
        // every file.
        if (*rule.pathPart) {
            for (const auto& record : files) {
                if (record.path.find(rule.pathPart) != std::string::npos) ids.push_back(record.id);
            }
        }
        std::ranges::copy(named(rule.named), std::back_inserter(ids));
        store.tagsFacet().addTag(rule.tag, ids).ignoreFailure();
    }
    for (const auto& [name, note] : kNotes) {
        if (const RecordItem* file = first(name)) store.favoritesFacet().setFileNote(file->id, note).ignoreFailure();
    }
    if (!files.empty()) {
        for (const auto& [name, shown] : kDisplayNames) {
            if (const RecordItem* file = first(name)) store.favoritesFacet().setDisplayName(file->id, std::string(shown)).ignoreFailure();
        }
    }
    using Field = SmartRule::Field;
    using Op = SmartRule::Op;
    store.favoritesFacet().saveSmartFolder(std::nullopt, "Invoices", SmartCriteria{true, {rule(Field::title, Op::contains, "Invoice")}})
        .status()
        .ignoreFailure();
    // A rule's value is text whatever its field: the extension is written without a dot, and the
    // span for inLast as the digits "90".
    store.favoritesFacet().saveSmartFolder(std::nullopt, "Recent Paperwork",
                          SmartCriteria{true,
                                        {rule(Field::fileExtension, Op::equals, "pdf"),
                                         rule(Field::dateAdded, Op::inLast, "90")}})
        .status()
        .ignoreFailure();
    // A favourite needs the Cairn's id, which is known only from the store, so the two are found
    // by name. One that does not exist is left out.
    for (const auto& cairn : store.cairnsFacet().cairns()) {
        if (cairn.name == kHomeCairn || cairn.name == kWorkCairn) store.favoritesFacet().addFavorite(FavoriteRef::cairn(cairn.id)).ignoreFailure();
    }
    // Has to be spelled as in tagRules(), where this tag comes from.
    store.favoritesFacet().addFavorite(FavoriteRef::tag("Contracts")).ignoreFailure();
}

// Replaces the selection with one record. If the name is not listed, the first record with an id
// of 0 or more stands in, so the scene still shows a selected file; with none of those, the
// selection stays as it was.
void DemoLibrary::select(const std::string& name) {
    LibraryViewModel* model = libraryModel_();
    if (!model) return;
    const auto& records = model->records();
    // Compares both names, so a file is found by either even where kDisplayNames gave it another
    // title.
    auto found = std::ranges::find_if(records, [&](const RecordItem& r) { return r.name == name || r.diskName == name; });
    if (found == records.end()) found = std::ranges::find_if(records, [](const RecordItem& r) { return r.id >= 0; });
    if (found != records.end()) model->setSelectedRecordIDs({found->id});
}

// Called as a scene's last step, also when part of it could not be shown, so whoever follows the
// log is not left waiting for a Cairn or answer that never came.
void DemoLibrary::staged(const std::string& scene) { log("Orvane demo: scene '", scene, "' staged"); }

void DemoLibrary::stageScene() {
    const auto environment = SelfTest::processEnvironment();
    const auto found = environment.find("ORVANE_DEMO_SCENE");
    // A corpus staged without a scene ends here, with the library organised and the view
    // untouched.
    if (found == environment.end() || !libraryModel_()) return;
    const std::string scene = found->second;
    auto self = shared_from_this();
    MainExecutor& main = state_.main();
    SelfTest::after(main, kBeforeScene, [self, scene, &main] {
        // Asked for again, since the model seen before the pause may be gone by now.
        LibraryViewModel* model = self->libraryModel_();
        if (!model) return;
        // Holds the bare model pointer, so it is called only inside this callback. The delayed
        // steps go through select(), or ask for the model themselves.
        const auto showAll = [model] {
            model->setSelection(SidebarItem::all());
            model->refreshRecords();
        };
        // Copies `self` and `scene`, because it runs after this callback has returned.
        const auto selectLease = [self, scene] {
            self->select(kLease);
            self->staged(scene);
        };
        if (scene == "library") {
            showAll();
            SelfTest::after(main, kAfterSelection, selectLease);
        } else if (scene == "cairn") {
            const auto cairns = self->state_.store().cairnsFacet().cairns();
            const auto home = std::ranges::find(cairns, std::string(kHomeCairn), &Cairn::name);
            if (home == cairns.end()) return self->staged(scene);
            model->setSelection(SidebarItem::cairn(home->id));
            model->refreshRecords();
            SelfTest::after(main, kAfterSelection, selectLease);
        } else if (scene == "search") {
            showAll();
            // The search waits for the live embedder to be the one the index's vectors were made by.
            const auto embedderMatches = [self] {
                const auto recorded = self->state_.store().metaValue("activeEmbedder");
                // With no embedder recorded there is nothing to match, so the search need not
                // wait.
                return !recorded || *recorded == self->state_.activeEmbedder().current()->id();
            };
            // Ignores the flag: after 60 checks without a match the search is run all the same.
            // The parameter lets one function serve both the direct call and the end of the
            // polling.
            const auto search = [self, scene, &main](bool) {
                LibraryViewModel* model = self->libraryModel_();
                if (!model) return;
                model->setSearchText(kSearch);
                // The results get 3.5 seconds to arrive before one is selected, and the selection
                // 1.5 more before the scene is reported: 5 seconds after the text is set.
                SelfTest::after(main, kAfterSearchText, [self, scene, &main] {
                    self->select(kLease);
                    SelfTest::after(main, kAfterSearchSelection, [self, scene] { self->staged(scene); });
                });
            };
            if (embedderMatches()) return search(true);
            SelfTest::pollEvery(main, kAttempt, kEmbedderAttempts, [embedderMatches](int) { return embedderMatches(); },
                                search);
        } else if (scene == "media" || scene == "long-value") {
            // A clip's row and Info with its real dates; a picture whose one long value must wrap.
            showAll();
            SelfTest::after(main, kAfterSelection, [self, scene] {
                self->select(scene == "media" ? "Tram Ride.mov" : "Harbour Sketch.png");
                self->staged(scene);
            });
        } else if (scene == "remote") {
            // Dates are counted in seconds back from now, 86,400 to a day, so the entry's 12, 40
            // and 9 days ago hold whenever the scene is run.
            const double day = 24 * 60 * 60;
            const double now =
                std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
            PortableCatalog::Entry entry{"demo-site-survey", kRemoteFile, 2'480'133, "PDF",
                                         now - 12 * day, now - 40 * day, now - 9 * day};
            // The entry has to be in the store before the list is read again, or select() would
            // not find it and would fall back to another file.
            self->state_.store().portableFacet().rebuildRemoteFiles({{"Laptop", "laptopcomputer", {entry}}}).ignoreFailure();
            self->state_.postIndexDidChange("the demo library heard from another computer");
            showAll();
            SelfTest::after(main, kAfterSelection, [self, scene] {
                self->select(kRemoteFile);
                self->staged(scene);
            });
        } else if (scene == "cairns") {
            IndexStore& store = self->state_.store();
            for (const char* name : kMoreCairns) {
                // Read anew for each name and created only when absent, so staging this scene
                // twice on one index does not double the Cairns.
                const auto cairns = store.cairnsFacet().cairns();
                if (std::ranges::find(cairns, std::string(name), &Cairn::name) == cairns.end()) {
                    store.cairnsFacet().createCairn(name, std::nullopt).status().ignoreFailure();
                }
            }
            self->state_.postIndexDidChange("the demo library gained Cairns");
            showAll();
            SelfTest::after(main, kAfterSelection, selectLease);
        } else if (scene == "compare") {
            showAll();
            SelfTest::after(main, kAfterSelection, [self, scene] {
                if (LibraryViewModel* model = self->libraryModel_()) {
                    std::set<std::int64_t> ids;
                    for (const auto& record : model->records()) {
                        const auto& videos = comparedVideos();
                        const bool video = std::ranges::find(videos, record.name) != videos.end() ||
                                           std::ranges::find(videos, record.diskName) != videos.end();
                        // Stops at as many records as there are names, three. Extra copies of a
                        // clip therefore cannot make the selection larger, though they can take
                        // another clip's place.
                        if (video && ids.size() < videos.size()) ids.insert(record.id);
                    }
                    // A comparison needs two files; with fewer, the selection is left alone.
                    if (ids.size() >= 2) model->setSelectedRecordIDs(ids);
                }
                self->staged(scene);
            });
        } else if (scene == "ask") {
            model->setAskPanelOpen(true);
            SelfTest::after(main, kAfterSelection, [self, scene, &main] {
                AskOrvane& ask = self->state_.askOrvane();
                // Any outcome but `checking` counts as decided, also one that says no answer can
                // be given. The question is asked then too, and its turn shows what came of it.
                const auto decided = [&ask] {
                    return ask.availability().kind != AskOrvane::Availability::Kind::checking;
                };
                // Asks once, then waits for the last turn to finish. The scene is reported even
                // when the checks run out first.
                const auto askNow = [self, scene, &main, &ask](bool) {
                    ask.ask(kQuestion);
                    SelfTest::pollEvery(main, kAttempt, kAnswerChecks, [&ask](int) { return answerFinished(ask); },
                                        [self, scene](bool) { self->staged(scene); });
                };
                if (decided()) return askNow(true);
                SelfTest::pollEvery(main, kAttempt, kAvailabilityAttempts, [decided](int) { return decided(); }, askNow);
            });
        } else {
            // An unknown name changes nothing on screen but is still reported as staged.
            self->staged(scene);
        }
    });
}

}  // namespace orvane
