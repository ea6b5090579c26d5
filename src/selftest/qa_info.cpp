/*
 * Runs the Info sidebar's inspector and the link-preview resolver over a folder of damaged,
 * mislabelled and oddly named files, and reports whatever a person would see go wrong. Control
 * starts in `run`, which writes the fixtures, adds their folder to the library and polls for the
 * import. `inspect` then takes the cases one at a time, handing each record to a background thread
 * and polling for its sections, and `finish` checks links and reports. `root_` and `cases_` are
 * filled once in `run` and must be set before the later steps, which find their case by index.
 * Each pending callback holds a shared pointer to the suite, which keeps it alive between polls.
 */
#include "selftest/qa_info.h"

#include "app/app_state.h"
#include "app/watched_folders.h"
#include "base/background_threads.h"
#include "base/child_process.h"
#include "base/text.h"
#include "extract/web_link.h"
#include "store/index_store.h"
#include "store/index_store_scopes.h"
#include "ui/info/info_sidebar_view.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <mutex>

namespace orvane {

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr const char* kSpoken = "The deposit is held in escrow.";
// A recording cut after this many bytes keeps its header and loses its sound.
constexpr std::size_t kTruncatedRecordingBytes = 600;
// The import is given this long to list the fixtures; those it has not listed
// by then are inspected through a record made up for them.
constexpr auto kImportWait = 8s;
// With the 8-second wait this gives 32 polls.
constexpr auto kImportPoll = 250ms;
constexpr auto kInspectionPoll = 50ms;
// The one shortcut in `linkFindings` that has to resolve.
constexpr const char* kOrdinaryShortcut = "URL=https://example.org/notes/escrow.html";

// Plain, whole writes; a failed one leaves the case in place, so that the
// inspection then meets a missing file.
void writeFile(const fs::path& path, std::string_view bytes) {
    // Truncation matters because `linkFindings` rewrites one shortcut file several times, and a
    // shorter body must not keep the tail of a longer one. Binary mode keeps byte counts exact.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Repeatable filler, the same bytes on every run. With step 37 the bytes go 0, 37, 74 and so on;
// the eighth is 259 % 251 = 8.
std::string patterned(std::size_t count, std::size_t step) {
    std::string bytes(count, '\0');
    for (std::size_t i = 0; i < count; ++i) bytes[i] = static_cast<char>((step * i) % 251);
    return bytes;
}

// A file that is missing or can't be opened reads as an empty string, which `writeFixtures` relies
// on when no recording was made.
std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The speech tool writes a wave file; the media tool turns it into AIFF.
void recordSpeech(const fs::path& aiff) {
    // Both tools are needed. Without either one no file appears, and `writeFixtures` leaves out
    // the two recording cases.
    const auto flite = findExecutable("flite");
    const auto ffmpeg = findExecutable("ffmpeg");
    if (!flite || !ffmpeg) return;
    const fs::path wave = aiff.parent_path() / "spoken.wav";
    SelfTest::runTool(*flite, {"-voice", "slt", "-t", kSpoken, "-o", wave.string()}, 30);
    SelfTest::runTool(*ffmpeg, {"-nostdin", "-loglevel", "error", "-y", "-i", wave.string(), aiff.string()}, 30);
    // The intermediate wave file is no case of its own, so it goes before the folder is imported.
    // The error-code overload keeps a failed removal from throwing.
    std::error_code ignored;
    fs::remove(wave, ignored);
}

// Blank: spaces, tabs and the other space separators, not line breaks.
bool blank(const std::string& text) { return trimmed(text, isBlankCodePoint).empty(); }

// An absent value printed raw by the program, in place of words for a person.
bool showsRawAbsence(const std::string& value) {
    // The first three marks count anywhere in the value, while "(null)" counts only as the whole
    // value.
    return value.find("nil") != std::string::npos || value.find("Optional(") != std::string::npos ||
           value.find("nullopt") != std::string::npos || value == "(null)";
}

std::string schemeOf(const std::string& url) {
    const auto colon = url.find(':');
    return colon == std::string::npos || colon == 0 ? "?" : url.substr(0, colon);
}

}  // namespace

QAInfo::QAInfo(AppState& state)
    : ReportSuite(SelfTest::SuiteServices::forApplication(state), "Orvane QA info: "),
      state_(state),
      store_(state.store()) {}

// The suite has to be made by `make_shared`, since `run` calls `shared_from_this`. No owner is
// stored here: the callbacks' own copies carry it to the end.
void QAInfo::runIfRequested(AppState& state) {
    if (!SelfTest::requested(state, "ORVANE_QA_INFO")) return;
    SelfTest::startOnMain(state, [&state] { std::make_shared<QAInfo>(state)->run(); });
}

// Returns the cases in the order they will be inspected. An empty `record` function is allowed and
// simply yields no recording. `run` subtracts exactly two cases the library won't list, so a new
// fixture that is not listed means changing that number too.
std::vector<QAInfo::Case> QAInfo::writeFixtures(const fs::path& root,
                                                const std::function<void(const fs::path&)>& record) {
    std::vector<Case> cases;
    // The file is written before `name` is moved into the case.
    const auto add = [&](std::string name, std::string_view bytes, std::string label) {
        writeFile(root / name, bytes);
        cases.push_back({std::move(label), std::move(name)});
    };
    add("empty.mp4", "", "a zero-byte video");
    add("empty.pdf", "", "a zero-byte PDF");
    add("prose.mp4", "this is not a video, it is a paragraph about bees", "a text file named .mp4");
    add("prose.heic", "nor is this an image", "a text file named .heic");
    add("random.mov", patterned(8192, 37), "random bytes named .mov");
    add("random.pdf", patterned(4096, 91), "random bytes named .pdf");
    add("truncated.pdf", "%PDF-1.7\n1 0 obj\n<< /Type /Catalog", "a truncated PDF");
    const fs::path whole = root / "real.aiff";
    if (record) record(whole);
    // The whole and the cut recording are added together or not at all. A recording of 600 bytes
    // or fewer would lose nothing by the cut, so neither is used.
    if (const std::string recording = readFile(whole); recording.size() > kTruncatedRecordingBytes) {
        add("truncated.aiff", std::string_view(recording).substr(0, kTruncatedRecordingBytes),
            "a truncated recording");
        cases.push_back({"a whole recording", "real.aiff"});
    }
    add("no-extension", "a file with no extension at all", "a file with no extension");
    add(".hidden.md", "a dot file", "a dot file");
    // 203 bytes with the extension, still within the usual 255-byte limit for a file name.
    add(std::string(200, 'n') + ".md", "long name", "a 200-character name");
    add("with spaces and 'quotes'.md", "quoted", "a name with spaces and quotes");
    add("caf\u00e9.md", "accented", "an accented name");
    std::error_code ignored;
    // The target is never created, so following the link fails.
    fs::create_symlink(root / "does-not-exist.md", root / "dangling.md", ignored);
    cases.push_back({"a link pointing nowhere", "dangling.md"});
    return cases;
}

// When the folder can't be made, `root_` stays empty, and that is how `finish` knows to skip the
// link checks.
void QAInfo::run() {
    const auto folder = SelfTest::freshFixtureFolder("info");
    if (!folder) {
        finding("the fixture folder could not be made");
        return finish();
    }
    root_ = *folder;
    cases_ = writeFixtures(root_, recordSpeech);
    // The fixtures are all on disk by now, so the import does not race their writing.
    state_.watchedFolders().addFolder(root_);
    // The fixtures the library lists: everything but the dot file and the link.
    const std::size_t listable = cases_.size() - 2;
    auto self = shared_from_this();
    // The result of the wait is ignored: inspection starts when enough fixtures are listed or when
    // the polls run out. With 15 cases, 13 listed records directly inside the folder end the wait
    // early.
    SelfTest::pollEvery(
        main(), kImportPoll, static_cast<int>(kImportWait / kImportPoll),
        [self, listable](int) {
            std::size_t seen = 0;
            for (const auto& record : self->store_.scopesFacet().records(LibraryScope::all(), std::nullopt, false)) {
                if (record.id >= 0 && fs::path(record.path).parent_path() == self->root_) ++seen;
            }
            return seen >= listable;
        },
        [self](bool) { self->seeded(); });
}

void QAInfo::seeded() { inspect(0); }

// Prefers the library's own record and otherwise makes one up, so a case never goes uninspected
// for want of a listing. Both names are normalised first, since an accented letter may be stored
// as one code point or as a letter plus a combining mark.
RecordItem QAInfo::recordFor(const Case& item) const {
    const std::string wanted = toNFC(item.name);
    for (auto& record : store_.scopesFacet().records(LibraryScope::all(), std::nullopt, false)) {
        if (toNFC(record.name) == wanted) return record;
    }
    const double now = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    RecordItem made;
    // `run` counts ids from 0 up, so -1 can't be taken for a listed record.
    made.id = -1;
    made.path = (root_ / item.name).string();
    made.name = item.name;
    std::string extension = fs::path(item.name).extension().string();
    if (!extension.empty()) extension.erase(0, 1);
    // "prose.mp4" becomes "MP4", and "no-extension" leaves the kind empty. The unsigned parameter
    // matters because `toupper` is undefined for negative values.
    std::ranges::transform(extension, extension.begin(), [](unsigned char c) { return std::toupper(c); });
    made.kind = extension;
    made.modified = made.created = made.added = now;
    return made;
}

void QAInfo::inspect(std::size_t index) {
    if (index >= cases_.size()) return finish();
    const Case& item = cases_[index];
    note("inspect " + item.label + " (" + item.name + ")");
    // The inspection runs on a thread of its own, as the Info pane runs it; one
    // that never returns is left behind when the limit has passed.
    struct Outcome {
        // Guards `sections`. `done` is set only after they are stored, so a poll that sees it true
        // will find them.
        std::mutex lock;
        std::optional<std::vector<InfoSection>> sections;
        std::atomic<bool> done{false};
    };
    // Shared between the thread and the poll, so a thread that outlasts the limit still writes to
    // live memory.
    auto outcome = std::make_shared<Outcome>();
    MediaInspector::Environment environment;
    environment.fileType = desktopFileType;
    // `recordFor` runs here, on the calling thread, while the capture is built. The thread holds
    // no pointer to the suite, so an abandoned one does not keep it alive.
    BackgroundThreads::start([outcome, record = recordFor(item), environment] {
        auto sections = MediaInspector::sections(record, environment);
        std::lock_guard hold(outcome->lock);
        outcome->sections = std::move(sections);
        outcome->done = true;
    });
    auto self = shared_from_this();
    // A limit of one second would make 20 polls.
    const int polls = static_cast<int>(std::chrono::duration<double>(kInspectionLimitSeconds) / kInspectionPoll);
    SelfTest::pollEvery(
        main(), kInspectionPoll, polls, [outcome](int) { return outcome->done.load(); },
        [self, outcome, index](bool returned) {
            // Left without a value on timeout, which `judgeSections` reads as an inspection that
            // never returned.
            std::optional<std::vector<InfoSection>> sections;
            if (returned) {
                std::lock_guard hold(outcome->lock);
                sections = outcome->sections;
            }
            for (auto& sentence : judgeSections(self->cases_[index].label, sections)) self->finding(sentence);
            // The next case starts only after this one is judged, so at most one inspection is
            // being waited for.
            self->inspect(index + 1);
        });
}

// Tells three outcomes apart: no value means the time ran out, an empty list means nothing was
// shown, and otherwise each title and row is checked. One row can give several findings.
std::vector<std::string> QAInfo::judgeSections(const std::string& label,
                                               const std::optional<std::vector<InfoSection>>& sections) {
    if (!sections) {
        return {"inspecting " + label + " never returned — clicking that row leaves the Info "
                "sidebar empty for ever, with nothing to say why"};
    }
    if (sections->empty()) return {"inspecting " + label + " produced no information at all, not even a name or a size"};
    std::vector<std::string> found;
    for (const auto& section : *sections) {
        if (blank(section.title)) found.push_back(label + ": a section with no title");
        for (const auto& row : section.rows) {
            if (blank(row.label)) {
                found.push_back(label + ": a row with no label, showing \u201c" + graphemePrefix(row.value, 40) +
                                "\u201d");
            }
            if (showsRawAbsence(row.value)) {
                found.push_back(label + ": the row \u201c" + row.label + "\u201d shows raw C++ — \u201c" +
                                graphemePrefix(row.value, 50) + "\u201d");
            }
            if (row.value.find('\n') != std::string::npos) {
                found.push_back(label + ": the row \u201c" + row.label + "\u201d contains a newline and will break its line");
            }
        }
    }
    return found;
}

// None of the cases is a shortcut, so any target resolved from them is a finding. The shortcuts
// written afterwards are not added to `cases`.
std::vector<std::string> QAInfo::linkFindings(const fs::path& root, const std::vector<Case>& cases,
                                              const Resolver& resolve) {
    std::vector<std::string> found;
    for (const auto& item : cases) {
        if (const auto target = resolve((root / item.name).string())) {
            found.push_back(item.label + ": the preview resolved a link target (" + graphemePrefix(*target, 40) +
                            ") from a file that is not a shortcut");
        }
    }
    writeFile(root / "hostile.webloc", "not a plist at all");
    (void)resolve((root / "hostile.webloc").string());  // it must return; what it says does not matter
    static const std::pair<const char*, const char*> hostile[] = {
        {"javascript", "URL=javascript:alert(1)"},
        {"a local file", "URL=file:///etc/passwd"},
        {"a custom app scheme", "URL=someapp://do-a-thing"},
    };
    // One path serves all the bodies, so each must be resolved before the next is written.
    const fs::path shortcut = root / "hostile.url";
    for (const auto& [label, body] : hostile) {
        writeFile(shortcut, body);
        if (const auto target = resolve(shortcut.string())) {
            found.push_back(std::string("a .url shortcut naming ") + label + " resolves to a target Orvane will load (" +
                            schemeOf(*target) + ") — a file in the library should not be able to choose what the app fetches");
        }
    }
    // The control for the refusals above: a resolver that turned everything away would pass them
    // all, but fails here.
    writeFile(shortcut, kOrdinaryShortcut);
    if (!resolve(shortcut.string())) found.push_back("an ordinary https web shortcut no longer previews at all");
    return found;
}

// Reached from `run` when there is no folder, or from `inspect` past the last case. Findings must
// all be in before `finishReport`, so the link and store checks come first.
void QAInfo::finish() {
    if (!root_.empty()) {
        for (const auto& item : cases_) note("preview helpers for " + item.label);
        for (auto& sentence : linkFindings(root_, cases_, WebLink::target)) finding(std::move(sentence));
    }
    addStoreFailureFinding();
    SelfTest::ReportText text;
    text.title = "Orvane Info sidebar and preview on broken files — ";
    text.confirmations = {"every malformed, truncated, mislabelled and empty file was inspected without",
                          "hanging or crashing, and every row it produced was readable"};
    finishReport(std::move(text));
}

}  // namespace orvane
