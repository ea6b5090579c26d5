/*
 * Drives imports through a whole AppState, from dropped paths, links and folders to the records in
 * the store, and checks what stays on disk between runs. SetUp opens a state; small drops report
 * back before the call returns, while larger ones and the contents of folders are queued and are
 * checked after settle(). The tests of interrupted imports close the state, put a saved jobs file
 * back in the application folder and open another state, whose start() takes the jobs up. Naming
 * rules and the merging of watch paths are checked as plain static functions, without a queue.
 */
#include "app_fixture.h"

#include "base/atomic_file.h"
#include "base/text.h"
#include "extract/web_link.h"
#include "store/index_store_cairns.h"
#include "store/index_store_files.h"
#include "store/index_store_scopes.h"

#include <algorithm>
#include <fstream>
#include <locale>
#include <memory>

namespace orvane {
namespace {

namespace fs = std::filesystem;

// Tests that need another environment or a second launch reset state before they assign a new one,
// because an index that is still open refuses a second state.
class ImportQueueTest : public AppFixture {
protected:
    void SetUp() override { state = open(); }

    // Creates the folder, nested ones included, and fills it with small files. The paths come back
    // in numeric order, so element 300 is file300.txt, which the checks on order rely on.
    std::vector<std::string> makeFiles(const std::string& folder, int count) {
        const auto dir = root() / folder;
        fs::create_directories(dir);
        std::vector<std::string> paths;
        for (int i = 0; i < count; ++i) {
            const auto path = dir / ("file" + std::to_string(i) + ".txt");
            // The stream is a temporary that closes at the end of the statement, so the text is on
            // disk before an import sees the path.
            std::ofstream(path) << "text " << i;
            paths.push_back(path.string());
        }
        return paths;
    }

    std::unique_ptr<AppState> state;
};

TEST_F(ImportQueueTest, UpTo300FilesAreRecordedAtOnceAndMoreInTheBackground) {
    // 601 files split into 300, which sits on the limit, and 301, the smallest number above it.
    const auto all = makeFiles("drop", 601);
    std::optional<std::vector<std::int64_t>> first, second;
    state->imports().importDropped(std::vector<std::string>(all.begin(), all.begin() + 300),
                         [&](std::vector<std::int64_t> ids) { first = ids; });
    // There is no settle() before this: the ids must have arrived by the time importDropped
    // returns.
    ASSERT_TRUE(first);
    EXPECT_EQ(first->size(), 300u);

    state->imports().importDropped(std::vector<std::string>(all.begin() + 300, all.end()),
                         [&](std::vector<std::int64_t> ids) { second = ids; });
    EXPECT_FALSE(second);  // queued: it completes later
    settle(*state);
    ASSERT_TRUE(second);
    ASSERT_EQ(second->size(), 301u);
    // Ids keep the order of the paths: the second drop begins at all[300] and ends at all[600].
    EXPECT_EQ(state->store().scopesFacet().record(second->front())->path, all[300]);
    EXPECT_EQ(state->store().scopesFacet().record(second->back())->path, all.back());
    EXPECT_FALSE(state->indexing.importing.get());
}

TEST_F(ImportQueueTest, ALargeJobIsImportedInSlicesOf500WithOneReportEach) {
    const auto paths = makeFiles("big", 1200);
    // The reports outlive the test's body: the state may still tell of one while
    // the fixture takes it down.
    const auto reports = std::make_shared<std::vector<std::optional<ImportActivity>>>();
    state->indexing.importing.observe([reports](const std::optional<ImportActivity>& a) { reports->push_back(a); });
    std::vector<std::int64_t> ids;
    state->imports().importDropped(paths, [&](std::vector<std::int64_t> recorded) { ids = recorded; });
    settle(*state);
    EXPECT_EQ(ids.size(), 1200u);
    const std::string name = "1200 files";  // the tests run in the C locale
    // The figures are files done so far: 0 at the start, 500 and 1000 after full slices, 1200
    // after the last slice of 200. The empty value marks the end of the job. None stands in front,
    // so observing must not replay the idle state.
    const std::vector<std::optional<ImportActivity>> expected = {
        ImportActivity{name, 0}, ImportActivity{name, 500}, ImportActivity{name, 1000}, ImportActivity{name, 1200},
        std::nullopt};
    EXPECT_EQ(*reports, expected);
}

// Digit grouping as an English locale has it.
struct Grouping : std::numpunct<char> {
    char do_thousands_sep() const override { return ','; }
    // The string holds group sizes as character codes, not digits. Its single byte of value 3
    // applies to all further groups too, so 1200 is written 1,200.
    std::string do_grouping() const override { return "\3"; }
};

TEST_F(ImportQueueTest, JobNames) {
    // The locale owns the facet, whose reference count starts at zero, and deletes it along with
    // the last copy of the locale.
    const std::locale english(std::locale::classic(), new Grouping);
    // Several files are named by their number, a single file by the last component of its path.
    EXPECT_EQ(ImportQueue::importJobName(std::vector<std::string>(1200, "/x"), english), "1,200 files");
    EXPECT_EQ(ImportQueue::importJobName({"/a/Report.pdf"}, english), "Report.pdf");
}

TEST_F(ImportQueueTest, WebLinkNames) {
    // Host and path segments make the name; user, port, query and fragment drop out, and the
    // scheme may be in capitals. An empty host becomes the word link, while another scheme or none
    // gives no name. Escapes are decoded before unsuitable characters are removed: %3Cx%3E turns
    // into an x in angle brackets, of which the x stays.
    const std::pair<const char*, std::optional<std::string>> cases[] = {
        {"https://example.com/docs/guide/", "example.com \u2014 docs guide"},
        {"https://example.com", "example.com"},
        {"https://example.com/", "example.com"},
        {"HTTP://user@example.com:8080/a?q=1#top", "example.com \u2014 a"},
        {"https:///only/path", "link \u2014 only path"},
        {"https://example.com/what%3F*%7C%3Cx%3E%22:%5C", "example.com \u2014 whatx"},
        {"https://example.com/a%00b%0Ac", "example.com \u2014 abc"},
        {"ftp://example.com/file", std::nullopt},
        {"mailto:ann@example.com", std::nullopt},
        {"example.com/no-scheme", std::nullopt},
    };
    for (const auto& [url, name] : cases) EXPECT_EQ(ImportQueue::webLinkBaseName(url), name) << url;
    // The host with the spaced dash takes 14 graphemes, so 66 of the 200 letters fit within the
    // 80.
    const std::string long80 = *ImportQueue::webLinkBaseName("https://example.com/" + std::string(200, 'a'));
    EXPECT_EQ(graphemeCount(long80), 80u);
}

TEST_F(ImportQueueTest, WebLinksAreSavedAsLinkFilesAndRecorded) {
    std::string encoded;  // 100 characters of four bytes each once decoded
    // With such characters 80 graphemes come to 280 bytes, 16 for host and dash and 264 for 66
    // characters. Counting graphemes is therefore not enough to keep a file name within a limit in
    // bytes.
    for (int i = 0; i < 100; ++i) encoded += "%F0%A0%80%80";
    // Each link comes twice, so the second save meets a name already taken, and whatever is added
    // to tell the two apart has to fit in the byte limit as well.
    const std::vector<std::string> links = {"https://example.com/page", "https://example.com/page",
                                            "https://example.com/" + encoded, "https://example.com/" + encoded};
    for (const auto& link : links) {
        std::vector<std::int64_t> ids;
        state->imports().importDropped({link}, [&](std::vector<std::int64_t> recorded) { ids = recorded; });
        ASSERT_EQ(ids.size(), 1u) << link;
        const auto path = state->store().scopesFacet().record(ids.front())->path;
        const auto name = fs::path(path).filename().string();
        EXPECT_TRUE(path.starts_with(state->imports().linksFolder().string()));
        EXPECT_LE(name.size(), ImportQueue::kMaxFileNameBytes);
        if (link.size() > 100) {
            EXPECT_GT(name.size(), 200u);  // cut near the limit, not far below
        }
        // A cut at a byte count can fall inside a four-byte character, which would leave a broken
        // sequence at the end of the name.
        EXPECT_TRUE(isValidUTF8(name));
        // The link is stored whole in the file, even where the name had to be cut.
        EXPECT_EQ(WebLink::target(path), link);
    }
    EXPECT_TRUE(fs::exists(state->imports().linksFolder() / "example.com \u2014 page.webloc"));
    EXPECT_TRUE(fs::exists(state->imports().linksFolder() / "example.com \u2014 page 2.webloc"));
    EXPECT_EQ(state->imports().linksFolder(), appFolder() / "Links");
}

TEST_F(ImportQueueTest, AnIsolatedIndexKeepsItsLinksToItself) {
    state.reset();
    // Set while no state is open, because the next open() has to find it in order to place the
    // links beside the isolated index.
    qaFolder = root() / "qa";
    state = open();
    EXPECT_EQ(state->imports().linksFolder(), *qaFolder / "Links");
}

TEST_F(ImportQueueTest, MixedDrop) {
    const auto files = makeFiles("loose", 2);
    const auto folder = root() / "Projects";
    fs::create_directories(folder / "Inner");
    std::ofstream(folder / "Inner" / "notes.txt") << "notes";
    std::optional<ImportQueue::DropOutcome> outcome;
    // Six items, of which four count: a folder, a plain path, a file URL and a web link. The
    // missing file and the ftp link are left out without spoiling the rest.
    state->imports().importDroppedDetailed({folder.string(), files[0], "file://" + files[1], "https://example.com/x",
                                  (root() / "missing.txt").string(), "ftp://example.com/y"},
                                 [&](ImportQueue::DropOutcome o) { outcome = o; });
    ASSERT_TRUE(outcome);
    // Just the dropped folder is counted. Its sub-folder Inner gets a Cairn too, but that is
    // looked for after settle().
    EXPECT_EQ(outcome->cairnsCreated, 1);
    // The ids follow the order of the drop, and files inside the folder are not among them.
    ASSERT_EQ(outcome->fileIds.size(), 3u);
    EXPECT_EQ(state->store().scopesFacet().record(outcome->fileIds[0])->path, files[0]);
    EXPECT_EQ(state->store().scopesFacet().record(outcome->fileIds[1])->path, files[1]);
    EXPECT_TRUE(state->store().scopesFacet().record(outcome->fileIds[2])->path.ends_with(".webloc"));
    settle(*state);
    std::vector<std::string> names;
    for (const auto& cairn : state->store().cairnsFacet().cairns()) names.push_back(cairn.name);
    EXPECT_NE(std::find(names.begin(), names.end(), "Projects"), names.end());
    EXPECT_NE(std::find(names.begin(), names.end(), "Inner"), names.end());
}

// The library window's model as far as imports reach it.
struct RecordingLibrary : ActiveLibrary {
    void showCairn(std::int64_t id) override { shown.push_back(id); }
    std::optional<std::int64_t> selectedCairn() const override { return selected; }
    void filesImported(const std::vector<std::int64_t>& ids, std::optional<std::int64_t> cairn) override {
        imported.emplace_back(ids, cairn);
    }
    std::vector<std::int64_t> shown;
    std::optional<std::int64_t> selected;
    std::vector<std::pair<std::vector<std::int64_t>, std::optional<std::int64_t>>> imported;
};

TEST_F(ImportQueueTest, ChosenItemsReachTheLibraryWindow) {
    RecordingLibrary library;
    // The state calls back into this local object and outlives it, so the end of the test has to
    // unset it.
    state->setActiveLibraryModel(&library);
    library.selected = state->store().cairnsFacet().createCairn("Target", std::nullopt);
    const auto files = makeFiles("chosen", 2);
    const auto folder = root() / "Album";
    fs::create_directories(folder);
    std::ofstream(folder / "photo.txt") << "photo";
    state->imports().addChosenItems({files[0], folder.string(), files[1]});
    // The loose files arrive in one call, together with the Cairn selected in the window, without
    // waiting for the folder.
    ASSERT_EQ(library.imported.size(), 1u);
    EXPECT_EQ(library.imported[0].first.size(), 2u);  // the folder's files go to its own Cairn
    EXPECT_EQ(library.imported[0].second, library.selected);
    settle(*state);
    ASSERT_EQ(library.shown.size(), 1u);  // the folder's root Cairn, shown as soon as it exists
    // The direct file tells which Cairn was shown: the one made for Album, not Target.
    EXPECT_EQ(state->store().scopesFacet().record(state->store().cairnsFacet().directFileIds(library.shown[0]).at(0))->name, "photo.txt");
    state->setActiveLibraryModel(nullptr);
}

TEST_F(ImportQueueTest, HiddenFilesNotice) {
    std::vector<std::string> messages;
    std::string informative;
    bool dontRemind = false;
    auto e = environment();
    // Answers the notice on the spot. dontRemind is captured by reference, so a later change in
    // the test alters the next answer.
    e.hiddenFilesNotice = [&](const std::string& message, const std::string& text, std::function<void(bool)> closed) {
        messages.push_back(message);
        informative = text;
        closed(dontRemind);
    };
    state.reset();
    state = std::make_unique<AppState>(settings, main, e);
    auto hidden = [&](const std::string& name) {
        fs::create_directories(root() / "h");
        std::ofstream(root() / "h" / name) << "secret";
        return (root() / "h" / name).string();
    };
    state->imports().importDropped({hidden(".one")});
    main.runUntilIdle();
    // shown.txt is part of the drop but not of the count, hence 2 hidden files in the message.
    state->imports().importDropped({hidden(".two"), hidden(".three"), hidden("shown.txt")});
    main.runUntilIdle();
    EXPECT_EQ(messages, (std::vector<std::string>{"Orvane detected 1 hidden file.", "Orvane detected 2 hidden files."}));
    // The key the View menu gives the command.
    EXPECT_NE(informative.find("Show Hidden Files (Ctrl+H)"), std::string::npos) << informative;
    // The notice for .four still appears and its answer is stored; .five then brings none. Four
    // drops thus give three messages.
    dontRemind = true;
    state->imports().importDropped({hidden(".four")});
    main.runUntilIdle();
    state->imports().importDropped({hidden(".five")});
    main.runUntilIdle();
    EXPECT_EQ(messages.size(), 3u);
    EXPECT_EQ(settings.boolValue("hiddenFilesNoticeSuppressed"), true);
}

TEST(WatchPaths, Coalescing) {
    PrivateFolder scratch("orvane-watch-");
    const fs::path home = fs::path(scratch.path()) / "ann";
    auto folders = [&](const fs::path& parent, int count, const std::string& prefix) {
        std::set<std::string> made;
        for (int i = 0; i < count; ++i) {
            // The folders have to exist on disk, since a path that is gone drops out of the
            // result, as Gone does below.
            fs::create_directories(parent / (prefix + std::to_string(i)));
            made.insert((parent / (prefix + std::to_string(i))).string());
        }
        return made;
    };
    // A guard is not put in place of its children, however many are listed. Thirty parts fold into
    // Project, but thirty folders directly under home stay thirty.
    const std::set<std::string> guards = {"/", "/home", home.string()};
    EXPECT_EQ(WatchedFolders::coalesceWatchPaths(folders(home / "Project", 30, "part"), guards),
              std::vector<std::string>{(home / "Project").string()});
    EXPECT_EQ(WatchedFolders::coalesceWatchPaths(folders(home, 30, "top"), guards).size(), 30u);

    fs::create_directories(home / "Docs" / "Sub");
    fs::create_directories(home / "DocsX");
    // Sub is covered by Docs and goes. DocsX merely begins with the same letters and stays, so the
    // comparison must respect the path separator.
    EXPECT_EQ(WatchedFolders::coalesceWatchPaths({(home / "Docs").string(), (home / "Docs" / "Sub").string(),
                                            (home / "DocsX").string(), (home / "Gone").string()},
                                           guards),
              (std::vector<std::string>{(home / "Docs").string(), (home / "DocsX").string()}));
}

// What a run killed in the middle of a folder import leaves: the saved queue
// (taken while the job ran) and a tree imported in part, here without the
// sub-folder the import had not reached.
TEST_F(ImportQueueTest, AnInterruptedFolderImportIsTakenUpAgainAtTheNextLaunch) {
    const auto folder = root() / "Photos";
    makeFiles("Photos/a", 400);
    makeFiles("Photos/b", 400);
    const auto jobsFile = appFolder() / ImportQueue::kImportJobsName;
    // Adding the folder starts the import. The jobs file is read before settle(), while the job is
    // unfinished and still listed.
    state->watchedFolders().addFolder(folder);
    std::string saved;
    ASSERT_TRUE(readWholeFile(jobsFile.string(), saved, 1 << 20)) << "the running job is not kept on disk";
    settle(*state);
    EXPECT_FALSE(fs::exists(jobsFile)) << "a finished job stays behind";
    state.reset();

    makeFiles("Photos/c", 400);
    ASSERT_TRUE(writeFileAtomically(jobsFile.string(), saved));
    state = open();
    const auto reports = std::make_shared<std::vector<ImportActivity>>();
    // Attached before start(), which takes up the saved job; attached later, it could miss the
    // first report.
    state->indexing.importing.observe([reports](const std::optional<ImportActivity>& a) {
        if (a) reports->push_back(*a);
    });
    state->start();
    settle(*state);

    // The 800 files of the first run and the 400 new ones make 1200, so files met a second time
    // must not be recorded twice.
    const auto paths = state->store().filesFacet().allFilePaths();
    EXPECT_EQ(std::count_if(paths.begin(), paths.end(), [&](const std::string& p) { return p.starts_with(folder.string() + "/"); }),
              1200);
    const auto cairns = state->store().cairnsFacet().cairns();
    // The resumed job goes on with the Cairn of the first run instead of making a second one.
    EXPECT_EQ(std::count_if(cairns.begin(), cairns.end(), [](const auto& c) { return c.name == "Photos"; }), 1);
    ASSERT_FALSE(reports->empty());
    EXPECT_EQ(reports->front(), (ImportActivity{"Photos", 0, true}));
    EXPECT_FALSE(fs::exists(jobsFile));
}

TEST_F(ImportQueueTest, AnInterruptedFileJobResumesWithNamesThatAreNotUTF8) {
    // With the odd file added the job has 301 paths, just enough to be queued and thus kept in the
    // jobs file.
    auto paths = makeFiles("drop", 300);
    // The byte E9 on its own is not valid UTF-8, which JSON text requires, so the saved queue has
    // to encode the name such that the same bytes come back.
    const auto odd = root() / "drop" / "caf\xE9\n.txt";  // Latin-1, and a newline
    std::ofstream(odd) << "odd";
    paths.push_back(odd.string());
    const auto jobsFile = appFolder() / ImportQueue::kImportJobsName;
    state->imports().importDropped(paths);
    std::string saved;
    ASSERT_TRUE(readWholeFile(jobsFile.string(), saved, 1 << 20));
    settle(*state);
    state.reset();
    // Killed before its first slice was written: the library has none of them.
    fs::remove(appFolder() / "index.db");
    ASSERT_TRUE(writeFileAtomically(jobsFile.string(), saved));
    state = open();
    state->start();
    settle(*state);
    EXPECT_TRUE(state->store().filesFacet().fileId(odd.string()));
    EXPECT_EQ(state->store().filesFacet().allFilePaths().size(), 301u);
}

TEST_F(ImportQueueTest, SavedJobsThatCannotBeResumedAreDropped) {
    fs::create_directories(root() / "Here");
    const std::string here = (root() / "Here").string();
    // The relative path names a folder that exists under root(), yet must not be looked up from
    // the working folder. The last entry is sound except for its count: a job already at the limit
    // is dropped, not tried once more.
    const std::pair<const char*, std::string> cases[] = {
        {"not JSON", "{\"jobs\": [{\"folder\": "},
        {"wrong shape", "{\"jobs\": {\"folder\": \"" + here + "\"}}"},
        {"a folder that is gone", R"({"jobs": [{"folder": "/nowhere/at/all", "resumptions": 0}]})"},
        {"a relative path", R"({"jobs": [{"folder": "Here", "resumptions": 0}]})"},
        {"taken up too often", "{\"jobs\": [{\"folder\": \"" + here + "\", \"resumptions\": " +
                                   std::to_string(ImportQueue::kMaxImportResumptions) + "}]}"},
    };
    const auto jobsFile = appFolder() / ImportQueue::kImportJobsName;
    for (const auto& [what, text] : cases) {
        // Closed before the file is written, so that the text is met by a fresh launch and not
        // touched by a running state.
        state.reset();
        ASSERT_TRUE(writeFileAtomically(jobsFile.string(), text));
        state = open();
        state->start();
        settle(*state);
        const auto cairns = state->store().cairnsFacet().cairns();
        EXPECT_EQ(std::count_if(cairns.begin(), cairns.end(), [](const auto& c) { return c.name == "Here"; }), 0) << what;
        EXPECT_FALSE(fs::exists(jobsFile)) << what;
    }
}

}  // namespace
}  // namespace orvane
