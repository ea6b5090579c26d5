/*
 * Checks where the index is opened and how it gets from one folder to another, by opening AppState
 * repeatedly over the same settings and folders. A move or a factory reset is merely staged as a
 * settings key; the next state to open carries it out and removes the key, or keeps it when the
 * work fails. Many tests therefore stage something, let one state go out of scope, open another
 * and compare the database path, the Cairn names and the remaining keys. Others cover volume and
 * cloud checks, the refusal of a second state, and file permissions.
 */
#include "app_fixture.h"
#include "logged_lines.h"
#include "store/index_store_cairns.h"

#include "ml/e5_loader.h"

#include <sqlite3.h>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <optional>

namespace orvane {
namespace {

namespace fs = std::filesystem;

// Holds no state itself. Tests open theirs in local scopes, because the closing brace has to
// release the index before the next open() on the same folder.
class IndexLocationTest : public AppFixture {
protected:
    // Opens the state, gives its index one Cairn to recognise it by, and closes it.
    fs::path makeIndexWith(const std::string& cairn) {
        // The returned path is built before this local is destroyed, so the caller gets the path
        // of an index that is closed again.
        auto state = open();
        EXPECT_TRUE(state->store().cairnsFacet().createCairn(cairn, std::nullopt));
        return state->store().dbURL();
    }
    // Leaves out the Cairn named kFirstCairnName, so that a list can be compared with just the
    // names a test created.
    static std::vector<std::string> cairnNames(AppState& state) {
        std::vector<std::string> names;
        for (const auto& cairn : state.store().cairnsFacet().cairns()) {
            if (cairn.name != IndexStore::kFirstCairnName) names.push_back(cairn.name);
        }
        return names;
    }
    // The keys left in the settings show whether a request is still staged: an empty list means
    // the default folder and nothing pending.
    std::vector<std::string> keys() const { return settings.keys(); }
    fs::path chosen() const { return root() / "Chosen"; }
};

// Another connection keeps the database open, as a second process would.
struct OpenConnection {
    explicit OpenConnection(const fs::path& database) {
        sqlite3_open(database.c_str(), &db);
        // sqlite3_open alone does not touch the file yet. The write makes the connection real, and
        // in WAL mode it then keeps a shared lock on the database until it is closed.
        sqlite3_exec(db, "PRAGMA journal_mode=WAL; CREATE TABLE IF NOT EXISTS held(x); INSERT INTO held VALUES (1);",
                     nullptr, nullptr, nullptr);
    }
    ~OpenConnection() { sqlite3_close(db); }
    sqlite3* db = nullptr;
};

TEST_F(IndexLocationTest, DefaultChosenAndIsolatedFolders) {
    {
        auto state = open();
        EXPECT_EQ(state->store().dbURL(), appFolder() / "index.db");
        EXPECT_TRUE(state->indexIsAtDefaultLocation());
        EXPECT_FALSE(state->indexAvailability.blockedDrive.get());
    }
    settings.setValue("indexDirectoryPath", chosen().string());
    {
        auto state = open();
        EXPECT_EQ(state->store().dbURL(), chosen() / "index.db");
        EXPECT_FALSE(state->indexIsAtDefaultLocation());
    }
    // The isolated folder wins and leaves the staged keys alone.
    settings.setValue("pendingIndexRelocationFrom", appFolder().string());
    // With both keys set an ordinary open would carry out the move. The isolated run must neither
    // do so nor clear the keys, which belong to the user's real library.
    qaFolder = root() / "qa" / "nested";
    {
        auto state = open();
        EXPECT_EQ(state->store().dbURL(), *qaFolder / "index.db");
    }
    EXPECT_EQ(settings.stringValue("indexDirectoryPath"), chosen().string());
    EXPECT_EQ(settings.stringValue("pendingIndexRelocationFrom"), appFolder().string());
}

TEST_F(IndexLocationTest, StagedMoveCarriesTheLibraryAcross) {
    makeIndexWith("Kept");
    {
        auto state = open();
        // Asking for the folder already in use stages nothing, so the settings stay empty.
        EXPECT_EQ(state->requestIndexRelocation(appFolder()).kind, AppState::RelocationOutcome::Kind::unchanged);
        EXPECT_TRUE(keys().empty());
        // The request does not move files, since this state has the index open. It writes the
        // keys, and the open() after the relaunch does the work.
        EXPECT_EQ(state->requestIndexRelocation(chosen()).kind,
                  AppState::RelocationOutcome::Kind::relaunchRequired);
        EXPECT_TRUE(state->relaunch());
        EXPECT_EQ(quits, 1);
    }
    // An older index at the destination, with a log of its own, is replaced whole.
    fs::create_directories(chosen());
    { std::ofstream(chosen() / "index.db-wal") << "stale log of another index"; }
    {
        auto state = open();
        EXPECT_EQ(state->store().dbURL(), chosen() / "index.db");
        EXPECT_EQ(cairnNames(*state), std::vector<std::string>{"Kept"});
        EXPECT_FALSE(state->relocationFailure());
    }
    EXPECT_FALSE(fs::exists(appFolder() / "index.db"));
    // The chosen folder stays on record while the staged source is cleared; otherwise the move
    // would be tried again at the next open.
    EXPECT_EQ(keys(), std::vector<std::string>{"indexDirectoryPath"});

    // And back to the default folder: the chosen folder is forgotten.
    {
        auto state = open();
        EXPECT_EQ(state->requestIndexRelocation(appFolder()).kind,
                  AppState::RelocationOutcome::Kind::relaunchRequired);
        // The default folder is expressed by having no indexDirectoryPath at all, so on the way
        // back just the source of the move is kept.
        EXPECT_EQ(keys(), std::vector<std::string>{"pendingIndexRelocationFrom"});
    }
    auto state = open();
    EXPECT_EQ(state->store().dbURL(), appFolder() / "index.db");
    EXPECT_EQ(cairnNames(*state), std::vector<std::string>{"Kept"});
    EXPECT_TRUE(keys().empty());
}

TEST_F(IndexLocationTest, MoveToTheSameFolderIsDropped) {
    settings.setValue("indexDirectoryPath", chosen().string());
    // The same folder with a trailing slash. Compared as plain text the two would differ, and the
    // index would be moved onto itself.
    settings.setValue("pendingIndexRelocationFrom", chosen().string() + "/");
    auto state = open();
    EXPECT_EQ(state->store().dbURL(), chosen() / "index.db");
    EXPECT_EQ(keys(), std::vector<std::string>{"indexDirectoryPath"});
}

TEST_F(IndexLocationTest, FailedMovesLeaveTheLibraryWhereItWas) {
    makeIndexWith("Kept");
    // The destination cannot be a folder: a file holds its name.
    { std::ofstream(root() / "NotAFolder") << "x"; }
    // The first path cannot be created because its parent is a file; the second could be, but
    // there the source is in use.
    const fs::path destinations[] = {root() / "NotAFolder" / "Index", chosen()};
    for (const auto& destination : destinations) {
        settings.setValue("indexDirectoryPath", destination.string());
        settings.setValue("pendingIndexRelocationFrom", appFolder().string());
        // The second destination fails because another process holds the index open.
        std::optional<OpenConnection> holder;
        // The holder is declared before the state and so is destroyed after it: the lock lasts as
        // long as the state does.
        if (destination == chosen()) holder.emplace(appFolder() / "index.db");
        auto state = open();
        // A failed move falls back to the old folder, even though the settings already name the
        // new one.
        EXPECT_EQ(state->store().dbURL(), appFolder() / "index.db") << destination;
        EXPECT_EQ(cairnNames(*state), std::vector<std::string>{"Kept"});
        ASSERT_TRUE(state->relocationFailure()) << destination;
        EXPECT_NE(state->relocationFailure()->find("stays at"), std::string::npos);
        // The source remains staged, so the request is not lost, and the destination must not be
        // left with a copy of the database.
        EXPECT_EQ(settings.stringValue("pendingIndexRelocationFrom"), appFolder().string());
        EXPECT_FALSE(fs::exists(destination / "index.db"));
    }
}

TEST_F(IndexLocationTest, MoveFoldsTheLogIntoTheDatabase) {
    // The image of a process that died with committed rows still in its log.
    const fs::path live = root() / "live", crashed = root() / "crashed", moved = root() / "moved";
    fs::create_directories(live);
    fs::create_directories(crashed);
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((live / "index.db").c_str(), &db), SQLITE_OK);
    // Automatic checkpoints are off before the table is created, so both the table and its row
    // exist in the log alone.
    sqlite3_exec(db, "PRAGMA journal_mode=WAL; PRAGMA wal_autocheckpoint=0; CREATE TABLE t(x);", nullptr, nullptr,
                 nullptr);
    sqlite3_exec(db, "INSERT INTO t VALUES (42)", nullptr, nullptr, nullptr);
    // Copied while the connection is open, because closing the last one would fold the log into
    // the database and delete it. The shared-memory file is not needed, as SQLite rebuilds it from
    // the log.
    for (const char* name : {"index.db", "index.db-wal"}) fs::copy_file(live / name, crashed / name);
    sqlite3_close(db);
    ASSERT_GT(fs::file_size(crashed / "index.db-wal"), 0u);

    std::string error;
    // The log has to be folded in, not left behind: without it the database would lack even the
    // table, and value below would stay 0.
    ASSERT_TRUE(IndexLocation::moveIndexFiles(crashed, moved, &error)) << error;
    EXPECT_FALSE(fs::exists(crashed / "index.db"));
    EXPECT_FALSE(fs::exists(crashed / "index.db-wal"));
    EXPECT_FALSE(fs::exists(moved / "index.db-wal"));
    ASSERT_EQ(sqlite3_open((moved / "index.db").c_str(), &db), SQLITE_OK);
    int value = 0;
    sqlite3_exec(
        db, "SELECT x FROM t",
        [](void* out, int, char** row, char**) {
            *static_cast<int*>(out) = std::atoi(row[0]);
            // Zero tells sqlite3_exec to go on; any other value would abort the query.
            return 0;
        },
        &value, nullptr);
    sqlite3_close(db);
    EXPECT_EQ(value, 42);
    // A folder without an index moves nothing and succeeds.
    EXPECT_TRUE(IndexLocation::moveIndexFiles(root() / "empty", root() / "elsewhere"));
}

TEST_F(IndexLocationTest, FactoryResetWithTheDefaultFolder) {
    makeIndexWith("Old");
    { std::ofstream(appFolder() / "Links.txt") << "kept with the library"; }
    settings.setValue("pendingFactoryReset", true);
    // An ordinary preference, set to show that the reset clears all settings and not just those
    // about the index.
    settings.setValue("showPreviewPane", false);
    auto state = open();
    EXPECT_EQ(state->store().dbURL(), appFolder() / "index.db");
    const auto names = cairnNames(*state);
    EXPECT_EQ(std::count(names.begin(), names.end(), "Old"), 0);
    // The backup lies beside the application folder, not inside it. Links.txt shows that the whole
    // folder is moved, not the database alone.
    const fs::path backup = appFolder().parent_path() / "Orvane.reset-backup";
    EXPECT_TRUE(fs::exists(backup / "index.db"));
    EXPECT_TRUE(fs::exists(backup / "Links.txt"));
    EXPECT_TRUE(keys().empty());
    // The log can hold lines of earlier tests too, so the last match is the one compared.
    const auto lines = loggedLines("Orvane: factory reset");
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "Orvane: factory reset \u2014 previous library moved to " + backup.string());
}

TEST_F(IndexLocationTest, FactoryResetWithAChosenFolder) {
    settings.setValue("indexDirectoryPath", chosen().string());
    makeIndexWith("Old");
    settings.setValue("pendingFactoryReset", true);
    auto state = open();
    // The reset forgets the chosen folder as well, so the new index opens in the default one.
    EXPECT_EQ(state->store().dbURL(), appFolder() / "index.db");
    EXPECT_TRUE(fs::exists(root() / "Orvane.reset-backup" / "index.db"));
    // The index files leave the chosen folder, but the folder itself is kept.
    EXPECT_TRUE(fs::is_directory(chosen()));
    EXPECT_FALSE(fs::exists(chosen() / "index.db"));
    EXPECT_TRUE(keys().empty());
}

TEST_F(IndexLocationTest, FactoryResetThatCannotMoveKeepsLibraryAndRequest) {
    settings.setValue("indexDirectoryPath", chosen().string());
    makeIndexWith("Old");
    settings.setValue("pendingFactoryReset", true);
    // Declared before the state, so the index stays in use during the attempted reset and until
    // the state has closed.
    OpenConnection holder(chosen() / "index.db");
    // Successful resets of other tests may be in the log already, so the count is compared before
    // and after. The dash sets success lines apart from those that say failed.
    const auto before = loggedLines("Orvane: factory reset \u2014").size();
    auto state = open();
    EXPECT_EQ(state->store().dbURL(), chosen() / "index.db");
    EXPECT_EQ(cairnNames(*state), std::vector<std::string>{"Old"});
    // The request outlives the failure, as does the chosen folder, and the old library stays in
    // use.
    EXPECT_EQ(settings.boolValue("pendingFactoryReset"), true);
    EXPECT_EQ(settings.stringValue("indexDirectoryPath"), chosen().string());
    EXPECT_EQ(loggedLines("Orvane: factory reset \u2014").size(), before);
    EXPECT_FALSE(loggedLines("Orvane: factory reset failed").empty());
}

TEST_F(IndexLocationTest, ChosenFolderOnADriveThatIsNotMounted) {
    const fs::path mountPoint = root() / "Backup";
    fs::create_directories(mountPoint);  // the empty mount point of an absent drive
    // Declared but not among the mounts, which is what an absent drive looks like.
    mounts.declared = {mountPoint.string()};
    settings.setValue("indexDirectoryPath", (mountPoint / "Orvane").string());
    {
        auto state = open();
        EXPECT_EQ(state->store().dbURL(), appFolder() / "index.db");
        EXPECT_EQ(state->indexAvailability.blockedDrive.get(), "Backup");
        // Anything written here would land on the disk beneath the mount point and be hidden once
        // the drive is mounted, so the blocked open must leave it empty.
        EXPECT_TRUE(fs::is_empty(mountPoint));
    }
    // With the drive back, the chosen folder is used again, which shows that the blocked launch
    // did not forget the setting.
    mounts.mounts = {MountEntry{mountPoint.string(), "ext4"}};
    {
        auto state = open();
        EXPECT_EQ(state->store().dbURL(), mountPoint / "Orvane" / "index.db");
        EXPECT_FALSE(state->indexAvailability.blockedDrive.get());
    }
    mounts.mounts.clear();
    auto state = open();
    // This is the explicit way to give up the absent drive: the warning goes, and so does the
    // chosen folder.
    state->useLocalIndexInstead();
    EXPECT_FALSE(state->indexAvailability.blockedDrive.get());
    EXPECT_TRUE(keys().empty());
}

// The folders the application keeps its library and models in were relative to
// the working folder when HOME was unset or relative.
TEST(DefaultFolders, AreNeverRelativeWhateverHomeHolds) {
    const passwd* account = ::getpwuid(::getuid());
    if (!account || !account->pw_dir || account->pw_dir[0] != '/') {
        GTEST_SKIP() << "this user has no home folder in the password database";
    }
    const char* home = std::getenv("HOME");
    // Copied into a string because the pointer from getenv may no longer be valid once setenv or
    // unsetenv has changed the variable.
    const std::optional<std::string> savedHome = home ? std::optional<std::string>(home) : std::nullopt;
    const char* data = std::getenv("XDG_DATA_HOME");
    const std::optional<std::string> savedData = data ? std::optional<std::string>(data) : std::nullopt;
    ::unsetenv("XDG_DATA_HOME");
    // Unset, empty and relative are the three cases that must fall back to the password database.
    // The cast gives the list one element type, as nullptr and a string literal have different
    // ones.
    for (const char* value : {static_cast<const char*>(nullptr), "", "somewhere"}) {
        SCOPED_TRACE(value ? value : "(unset)");
        value ? ::setenv("HOME", value, 1) : ::unsetenv("HOME");
        EXPECT_EQ(IndexLocation::defaultApplicationFolder(), fs::path(account->pw_dir) / ".local/share/Orvane");
        EXPECT_EQ(modelDownloadBase(), (fs::path(account->pw_dir) / ".local/share/Orvane/mlx").string());
    }
    // The environment belongs to the whole process, so both variables go back to their former
    // value, or to being unset, for the tests that follow.
    savedHome ? ::setenv("HOME", savedHome->c_str(), 1) : ::unsetenv("HOME");
    savedData ? ::setenv("XDG_DATA_HOME", savedData->c_str(), 1) : ::unsetenv("XDG_DATA_HOME");
}

TEST_F(IndexLocationTest, VolumeNames) {
    MountSnapshot table;
    table.declared = {"/srv/archive"};
    table.mounts = {MountEntry{"/media/ann/Backup 2", "ext4"}};
    // The name comes from the shape of the path, not from the mounts: Backup is found although
    // just Backup 2 is mounted. Under /media and /run/media it is the component after the user; a
    // declared mount point gives its own last component.
    EXPECT_EQ(IndexLocation::externalVolumeName("/media/ann/Backup/Index", table), "Backup");
    EXPECT_EQ(IndexLocation::externalVolumeName("/run/media/ann/Stick/x", table), "Stick");
    EXPECT_EQ(IndexLocation::externalVolumeName("/srv/archive/Orvane", table), "archive");
    EXPECT_EQ(IndexLocation::externalVolumeName("/home/ann/Index", table), std::nullopt);
    EXPECT_EQ(IndexLocation::externalVolumeName("/media", table), std::nullopt);
    // Backup is a prefix of the mounted Backup 2 but a different volume, so whole components have
    // to match. A path on no external volume counts as connected.
    EXPECT_FALSE(IndexLocation::indexVolumeIsConnected("/media/ann/Backup/Index", table));
    EXPECT_TRUE(IndexLocation::indexVolumeIsConnected("/media/ann/Backup 2/Index", table));
    EXPECT_TRUE(IndexLocation::indexVolumeIsConnected("/home/ann/Index", table));
}

TEST_F(IndexLocationTest, CloudAndNetworkFoldersAreRefused) {
    mounts.mounts = {MountEntry{"/", "ext4"}, MountEntry{(root() / "nas").string(), "nfs4"}};
    auto state = open();
    // The test creates none of these folders, so the verdict rests on the path and the mount
    // table. For nas the nfs4 entry has to win over the ext4 entry for the root, which also
    // contains it.
    const std::pair<fs::path, CloudProvider> refused[] = {
        {home() / "Dropbox" / "Index", CloudProvider::dropbox},
        {home() / "Nextcloud", CloudProvider::other},
        {root() / "nas" / "Index", CloudProvider::networkShare},
    };
    for (const auto& [folder, provider] : refused) {
        const auto outcome = state->requestIndexRelocation(folder);
        EXPECT_EQ(outcome.kind, AppState::RelocationOutcome::Kind::refused) << folder;
        EXPECT_EQ(outcome.provider, provider) << folder;
    }
    // A refusal stages nothing, so the next launch stays where it is.
    EXPECT_TRUE(keys().empty());
}

TEST_F(IndexLocationTest, RelaunchQuitsOnlyOnceTheNewInstanceRuns) {
    auto state = open();
    newInstanceStarts = false;
    EXPECT_FALSE(state->relaunch());
    EXPECT_EQ(quits, 0);
    newInstanceStarts = true;
    EXPECT_TRUE(state->relaunch());
    // Counts attempts, the failed one included, while quits rises just for the one that succeeded.
    EXPECT_EQ(instancesStarted, 2);
    EXPECT_EQ(quits, 1);
}

TEST_F(IndexLocationTest, ResetGesture) {
    // The held keys must match exactly: one key too many, as in the second case, is no request,
    // and neither is one too few.
    const std::pair<unsigned, bool> cases[] = {
        {AppState::shift | AppState::control | AppState::option, true},
        {AppState::shift | AppState::control | AppState::option | AppState::command, false},
        {AppState::shift | AppState::control, false},
        {0, false},
    };
    for (const auto& [held, requested] : cases) {
        auto e = environment();
        e.heldModifiers = [held] { return held; };
        AppState state(settings, main, e);
        EXPECT_EQ(state.takeGestureResetRequest(), requested) << held;
    }
}

TEST_F(IndexLocationTest, ASecondStateOnTheSameIndexIsRefusedUnderEverySpelling) {
    fs::create_directories(appFolder());
    fs::create_directory_symlink(appFolder(), root() / "link");
    const auto qa = root() / "qa";
    fs::create_directories(qa);
    struct Case {
        const char* what;
        // qaHeld is for the state that stays open, qaSecond for the one that must be refused.
        std::optional<fs::path> qaHeld, qaSecond;  // absent: the application folder
        fs::path secondApplicationFolder;
    };
    const Case cases[] = {
        {"trailing slash", {}, {}, appFolder().string() + "/"},
        {"dot segment", {}, {}, appFolder() / "." / ""},
        {"through a link", {}, {}, root() / "link"},
        {"isolated folder with a slash", qa, fs::path(qa.string() + "/"), appFolder()},
    };
    for (const auto& c : cases) {
        qaFolder = c.qaHeld;
        auto held = open();
        auto e = environment();
        e.applicationFolder = c.secondApplicationFolder;
        e.qaIndexDirectory = c.qaSecond;
        // Cleared in each round, so that a message from the case before cannot satisfy the check.
        fatalMessage.clear();
        EXPECT_THROW(std::make_unique<AppState>(settings, main, e), std::runtime_error) << c.what;
        // The message names the resolved folder, whichever spelling the second state was given.
        const auto folder = IndexLocation::canonicalFolder(c.qaHeld.value_or(appFolder()));
        EXPECT_EQ(fatalMessage, "Orvane is already running with the library at \u201C" + folder.string() +
                                    "\u201D. Quit that Orvane before opening it again.")
            << c.what;
        // The refusal must end with the first state. The one opened next is a temporary and closes
        // at once, which frees the index for the following case.
        held.reset();
        // Once the first has closed, the same spelling opens.
        EXPECT_NO_THROW(std::make_unique<AppState>(settings, main, e)) << c.what;
    }
}

TEST_F(IndexLocationTest, TheLibraryIsForItsOwnerAlone) {
    const mode_t saved = ::umask(022);  // what an older version ran with
    auto mode = [](const fs::path& path) {
        // Zeroed, so that a failed lstat yields mode 0 and not a stray value.
        struct stat st {};
        EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
        return st.st_mode & 0777;
    };
    // An older install: everything readable by every user.
    makeIndexWith("Old");
    fs::create_directories(appFolder() / "Links");
    { std::ofstream(appFolder() / "indexing-crash-strikes.json") << "{}"; }
    { std::ofstream(appFolder() / "Links" / "a.webloc") << "x"; }
    // The iterator yields what lies inside the folder but not the folder itself, whose mode is
    // therefore set separately.
    for (const auto& entry : fs::recursive_directory_iterator(appFolder())) {
        fs::permissions(entry.path(), entry.is_directory() ? fs::perms(0755) : fs::perms(0644));
    }
    fs::permissions(appFolder(), fs::perms(0755));
    // A chosen folder is the user's: only the index files in it change.
    fs::create_directories(chosen());
    fs::permissions(chosen(), fs::perms(0755));
    { std::ofstream(chosen() / "notes.txt") << "the user's own"; }
    fs::permissions(chosen() / "notes.txt", fs::perms(0644));

    {
        auto state = open();
        EXPECT_TRUE(state->store().cairnsFacet().createCairn("New", std::nullopt));  // the log exists while the store is open
        // The empty name stands for the application folder itself, which is tightened along with
        // Links.
        for (const char* name : {"", "Links"}) EXPECT_EQ(mode(appFolder() / name), 0700u) << name;
        for (const char* name : {"index.db", "index.db-wal", "index.db-shm", "index.lock",
                                 "indexing-crash-strikes.json", "Links/a.webloc"}) {
            EXPECT_EQ(mode(appFolder() / name), 0600u) << name;
        }
        const auto backup = root() / "backup.orvaneorg";
        ASSERT_FALSE(state->exportOrganizing(backup));
        // The umask of 022 would give a new file 0644, so the export has to restrict its mode by
        // itself, although it lies outside the library.
        EXPECT_EQ(mode(backup), 0600u);
    }
    settings.setValue("indexDirectoryPath", chosen().string());
    {
        auto state = open();  // a new index there
        EXPECT_TRUE(state->store().cairnsFacet().createCairn("New", std::nullopt));
        // In a folder others can read, the modes of the files are the sole protection, so they
        // must be 0600 here too.
        for (const char* name : {"index.db", "index.db-wal", "index.db-shm", "index.lock"}) {
            EXPECT_EQ(mode(chosen() / name), 0600u) << name;
        }
        EXPECT_EQ(mode(chosen()), 0755u);
        EXPECT_EQ(mode(chosen() / "notes.txt"), 0644u);
    }
    ::umask(saved);
}

}  // namespace
}  // namespace orvane
