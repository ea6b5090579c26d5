/*
 * Checks the separate steps of a launch without starting a whole shell: migrating and defaulting
 * settings, choosing the appearance, deciding on a bundle rename, and claiming the single running
 * instance of a library. The settings tests run on in-memory stores, while the rename and instance
 * tests use real files, locks, sockets and child processes inside temporary folders. Environment
 * variables and the palette belong to the whole process, so a test that changes them puts them
 * back or clears them before it ends. Where two instances meet, both live in this one process and
 * share its event loop.
 */
#include "app/system_memory.h"
#include "logged_lines.h"
#include "ui/shell/appearance.h"
#include "ui/shell/bundle_rename.h"
#include "ui/shell/single_instance.h"
#include "ui/shell/user_defaults.h"

#include "base/atomic_file.h"
#include "base/key_value_store.h"
#include "base/log.h"

#include <QApplication>
#include <QLocalSocket>
#include <QPixmap>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>

using namespace orvane;

TEST(DefaultsMigration, Table) {
    struct Case {
        const char* what;
        std::map<std::string, KeyValue> before;
        std::map<std::string, KeyValue> after;  // the keys checked afterwards
    };
    // In the first row 40.0 gives way to 96.0 although appliedInstallDefaults is already true, so
    // that copy does not depend on the marker. The other rows turn on the marker: with it set, a
    // stored "large" survives; without it, an empty store gets "medium".
    const Case cases[] = {
        {"the default icon size becomes the current one at every launch",
         {{"defaultIconViewSize", 96.0}, {"iconViewSize", 40.0}, {"appliedInstallDefaults", true}},
         {{"iconViewSize", 96.0}, {"defaultIconViewSize", 96.0}}},
        {"a first launch applies the install defaults",
         {},
         {{"sidebarTextSize", std::string("medium")}, {"appliedInstallDefaults", true}}},
        {"install defaults are applied once",
         {{"appliedInstallDefaults", true}, {"sidebarTextSize", std::string("large")}},
         {{"sidebarTextSize", std::string("large")}}},
        {"completed onboarding skips the install defaults; small icons give the small text",
         {{"hasCompletedOnboarding", true}, {"sidebarSmallIcons", true}},
         {{"sidebarTextSize", std::string("small")}}},
        {"a later launch with the size removed and small icons stores small",
         {{"appliedInstallDefaults", true}, {"sidebarSmallIcons", true}},
         {{"sidebarTextSize", std::string("small")}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new store for each row, so a marker written by one migration cannot change the next.
        MemoryKeyValueStore store;
        for (const auto& [key, value] : c.before) store.setValue(key, value);
        migrateDefaults(store);
        // Only the keys listed in `after` are compared; others the migration writes go unnoticed.
        // The expected value is wrapped in an optional so that a missing key shows up as a
        // mismatch.
        for (const auto& [key, value] : c.after) EXPECT_EQ(store.value(key), std::optional<KeyValue>(value)) << key;
    }
}

TEST(RegisteredDefaults, StandInForAbsentKeysAndAreNeverStored) {
    MemoryKeyValueStore backing;
    // Two layers: what is set goes through to `backing`, while registered defaults stay in the
    // wrapper. Asking both tells a stored value from one that only stands in.
    RegisteredDefaultsStore settings(backing);
    registerPersistenceDefault(settings, false);
    EXPECT_FALSE(settings.contains("ApplePersistenceIgnoreState"));
    registerPersistenceDefault(settings, true);
    EXPECT_EQ(settings.boolValue("ApplePersistenceIgnoreState"), true);
    EXPECT_FALSE(backing.contains("ApplePersistenceIgnoreState"));

    settings.registerDefault("orvane.ai.enabled", true);
    EXPECT_EQ(settings.boolValue("orvane.ai.enabled"), true);
    settings.setValue("orvane.ai.enabled", false);  // the user's choice wins
    EXPECT_EQ(settings.boolValue("orvane.ai.enabled"), false);
    // Removing the stored choice uncovers the registered default again: setting false had hidden
    // the default, not replaced it.
    settings.removeValue("orvane.ai.enabled");
    EXPECT_EQ(settings.boolValue("orvane.ai.enabled"), true);
}

TEST(AskOrvaneDefault, FollowsMemoryUnlessForcedLow) {
    // The unsigned long long literal keeps the products in 64 bits: 16 GiB is 17,179,869,184
    // bytes, more than 32 bits hold.
    constexpr std::uint64_t GiB = 1ull << 30;
    EXPECT_TRUE(answeringEnabledByDefault(16 * GiB, std::nullopt));
    EXPECT_FALSE(answeringEnabledByDefault(8 * GiB, std::nullopt));
    // The limit is inclusive: 12,884,901,888 bytes turn answering on, and one byte less leaves it
    // off.
    EXPECT_TRUE(answeringEnabledByDefault(12 * GiB, std::nullopt));
    EXPECT_FALSE(answeringEnabledByDefault(12 * GiB - 1, std::nullopt));
    EXPECT_FALSE(answeringEnabledByDefault(64 * GiB, "1"));
    EXPECT_TRUE(answeringEnabledByDefault(64 * GiB, "true"));  // only "1" forces it off
    // The real amount differs from machine to machine, so only a reading above zero can be asked
    // for.
    EXPECT_GT(physicalMemory(), 0u);
}

TEST(AppearanceMode, ParsesOnlyTheExactRawValues) {
    EXPECT_EQ(appearanceModeFromRawValue("system"), AppearanceMode::system);
    EXPECT_EQ(appearanceModeFromRawValue("light"), AppearanceMode::light);
    EXPECT_EQ(appearanceModeFromRawValue("dark"), AppearanceMode::dark);
    // Near misses: other letter case, a leading space, an empty string and an unknown word. None
    // is trimmed or folded into a mode.
    for (const char* other : {"Dark", "DARK", " dark", "", "auto"}) {
        EXPECT_FALSE(appearanceModeFromRawValue(other).has_value()) << other;
    }
    MemoryKeyValueStore settings;
    // Both an absent key and a stored value that does not parse fall back to system, so "Dark"
    // with a capital does not give the dark mode.
    EXPECT_EQ(currentAppearanceMode(settings), AppearanceMode::system);
    settings.setValue(Appearance::kModeKey, std::string("Dark"));
    EXPECT_EQ(currentAppearanceMode(settings), AppearanceMode::system);
    settings.setValue(Appearance::kModeKey, std::string("dark"));
    EXPECT_EQ(currentAppearanceMode(settings), AppearanceMode::dark);
}

TEST(AppearanceMode, ChosenModesDecideTheShadeAndTheIcon) {
    MemoryKeyValueStore settings;
    Appearance appearance(settings);
    settings.setValue(Appearance::kModeKey, std::string("dark"));
    appearance.apply();
    EXPECT_TRUE(appearance.isDark());
    // Lightness runs from 0 to 255, so 128 splits dark window grounds from light ones without
    // fixing an exact colour.
    EXPECT_LT(QApplication::palette().color(QPalette::Window).lightness(), 128);
    settings.setValue(Appearance::kModeKey, std::string("light"));
    appearance.apply();
    EXPECT_FALSE(appearance.isDark());
    EXPECT_GE(QApplication::palette().color(QPalette::Window).lightness(), 128);
    // A QPixmap whose file cannot be loaded is null, so this fails if either icon is missing from
    // the built resources.
    for (bool dark : {false, true}) EXPECT_FALSE(QPixmap(windowIconResource(dark)).isNull());
    // The palette is shared by the whole application; clearing the key and applying again keeps
    // the forced light mode from reaching later tests.
    settings.removeValue(Appearance::kModeKey);
    appearance.apply();
}

TEST(BundleRename, DecidesByNameAndPlace) {
    // The rule asks about existing files only through this function, so the paths below need not
    // exist on the machine running the test.
    const auto nothingThere = [](const std::string&) { return false; };
    using Kind = BundleRename::Decision::Kind;
    struct Case {
        const char* path;
        bool qa;
        Kind kind;
    };
    // The name must match exactly, case included. Of the last two rows, one has only the
    // AppTranslocation folder and the other only the /private/var/folders prefix: either alone is
    // enough to leave the bundle where it is.
    const Case cases[] = {
        {"/Applications/Orvane Pellam.app", false, Kind::rename},
        {"/Applications/Orvane Pellam.app", true, Kind::leaveAlone},
        {"/Applications/orvane pellam.app", false, Kind::leaveAlone},
        {"/Applications/Orvane.app", false, Kind::leaveAlone},
        {"/Volumes/Orvane/Orvane Pellam.app", false, Kind::leaveAlone},
        {"/private/var/folders/x/AppTranslocation/1/d/Orvane Pellam.app", false, Kind::leaveAlone},
        {"/Users/a/AppTranslocation/Orvane Pellam.app", false, Kind::leaveAlone},
        {"/private/var/folders/ab/Orvane Pellam.app", false, Kind::leaveAlone},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(BundleRename::decide(c.path, c.qa, nothingThere).kind, c.kind) << c.path;
    }
    const auto renamed = BundleRename::decide("/Applications/Orvane Pellam.app", false, nothingThere);
    EXPECT_EQ(renamed.target, "/Applications/Orvane.app");
    // The predicate answers yes for the sibling path alone, so this also shows that the target is
    // looked for in the bundle's own folder.
    const auto taken = BundleRename::decide("/Applications/Orvane Pellam.app", false,
                                            [](const std::string& p) { return p == "/Applications/Orvane.app"; });
    EXPECT_EQ(taken.kind, Kind::targetExists);
}

TEST(BundleRename, TheLaunchStepMovesNothingAndSaysWhyWhereTheRuleWouldRename) {
    QTemporaryDir dir;
    const std::filesystem::path folder(dir.path().toStdString());
    const std::filesystem::path former = folder / BundleRename::kFormerName;
    std::filesystem::create_directories(former);
    // The log may already hold matching lines from earlier steps, so only those past `before`
    // count. That number must come from an earlier count(), or the start iterator would lie beyond
    // the end.
    auto linesSince = [](std::size_t before) {
        const auto lines = loggedLines("Orvane: not renaming");
        return std::vector<std::string>(lines.begin() + static_cast<std::ptrdiff_t>(before), lines.end());
    };
    auto count = [] { return loggedLines("Orvane: not renaming").size(); };

    std::size_t before = count();
    BundleRename::renameIfNeeded(former.string(), true);  // self-test runs: nothing checked, nothing logged
    EXPECT_TRUE(linesSince(before).empty());
    BundleRename::renameIfNeeded(former.string(), false);
    EXPECT_EQ(linesSince(before).size(), 1u);
    EXPECT_TRUE(std::filesystem::is_directory(former));
    EXPECT_FALSE(std::filesystem::exists(folder / BundleRename::kNewName));

    std::filesystem::create_directories(folder / BundleRename::kNewName);
    // Counted anew, so the line logged by the previous call is not taken for this one's.
    before = count();
    BundleRename::renameIfNeeded(former.string(), false);
    EXPECT_EQ(linesSince(before), (std::vector<std::string>{"Orvane: not renaming — Orvane.app already exists"}));
    EXPECT_TRUE(std::filesystem::is_directory(former));
}

TEST(BundleRename, RelaunchCommandRunsTheProgramInAFolderWithAnApostrophe) {
    QTemporaryDir dir;
    const std::filesystem::path folder = std::filesystem::path(dir.path().toStdString()) / "Bob's Apps";
    std::filesystem::create_directories(folder);
    const std::filesystem::path program = folder / "orvane";
    const std::filesystem::path marker = folder / "started";
    // The script finds its folder from $0 and leaves the marker there, so the marker appears only
    // if the program ran and its path arrived whole.
    ASSERT_TRUE(writeFileAtomically(program.string(), "#!/bin/sh\necho started > \"$(dirname \"$0\")/started\"\n"));
    std::filesystem::permissions(program, std::filesystem::perms::owner_all);

    // A process that has ended: the command's wait loop finds it gone at once.
    const pid_t ended = fork();
    // _exit leaves the child without running the exit handlers or flushing the buffers it
    // inherited from the test process.
    if (ended == 0) _exit(0);
    ASSERT_GT(ended, 0);
    // Reaping matters: until it is waited for, an ended child stays a zombie and its process id
    // still counts as existing.
    waitpid(ended, nullptr, 0);

    const std::string command = BundleRename::relaunchCommand(ended, program.string());
    // An apostrophe cannot stand inside a single-quoted shell word, so the quote is closed, an
    // escaped apostrophe added and the quote opened again: Bob's becomes 'Bob'\''s'.
    EXPECT_NE(command.find("'\\''"), std::string::npos);
    const pid_t shell = fork();
    if (shell == 0) {
        execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
        // Reached only if execl fails; 127 then makes the exit status check below fail.
        _exit(127);
    }
    int status = 0;
    waitpid(shell, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << command;
    EXPECT_TRUE(std::filesystem::exists(marker)) << command;
}

namespace {
// A socket file whose process has gone: bound, never listened on, left behind.
void leaveStaleSocket(const std::string& path) {
    // bind creates the socket file and close does not remove it, so the path stays behind with
    // nobody to accept a connection.
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    close(fd);
}
}  // namespace

TEST(SingleInstance, OneNameForEverySpellingOfTheLibraryWithOrWithoutARuntimeVariable) {
    QTemporaryDir dir;
    const std::filesystem::path library = dir.filePath("idx").toStdString();
    std::filesystem::create_directories(library);
    std::filesystem::create_directory_symlink(library, dir.filePath("link").toStdString());
    const QString name = SingleInstance::socketPathFor(library);
    ASSERT_FALSE(name.isEmpty());
    // A trailing slash, a "." component and a symbolic link all lead to the same folder. Differing
    // names would let two instances open one library.
    for (const std::filesystem::path& spelling :
         {std::filesystem::path(library.string() + "/"), library / ".", std::filesystem::path(dir.filePath("link").toStdString())}) {
        EXPECT_EQ(SingleInstance::socketPathFor(spelling), name) << spelling;
    }
    // Guards against a name that ignores its argument, which would pass the loop above.
    EXPECT_NE(SingleInstance::socketPathFor(library.parent_path()), name);

    const QByteArray saved = qgetenv("XDG_RUNTIME_DIR");
    qputenv("XDG_RUNTIME_DIR", dir.path().toUtf8());
    const QString withVariable = SingleInstance::socketPathFor(library);
    qunsetenv("XDG_RUNTIME_DIR");
    const QString without = SingleInstance::socketPathFor(library);
    // qgetenv gives a null array for an unset variable and an empty one for a variable set to
    // nothing; only the unset case is left unset.
    if (!saved.isNull()) qputenv("XDG_RUNTIME_DIR", saved);
    EXPECT_EQ(withVariable, name);
    EXPECT_EQ(without, name);
}

TEST(SingleInstance, ARunningInstanceThatDoesNotAnswerIsReportedNotJoined) {
    QTemporaryDir dir;
    const QString path = dir.filePath("orvane.socket");
    // The lock of a running instance whose socket does not answer (hung, or its listening failed).
    const int held = ::open((path + ".lock").toLocal8Bit().constData(), O_RDWR | O_CREAT, 0600);
    ASSERT_GE(held, 0);
    // flock ties the lock to this open file description, so another open of the same file
    // conflicts even within one process. That lets one test play both instances.
    ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
    SingleInstance later(path);
    EXPECT_EQ(later.claim(), SingleInstance::Claim::noAnswer);

    // A relaunched instance does not ask the one it replaces, which is quitting:
    // it waits until that one lets go.
    qputenv("ORVANE_RELAUNCHED_FROM", "1");
    // Closing the only descriptor releases the lock. It happens on another thread because claim()
    // below holds this one while it waits.
    std::thread quitting([held] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        ::close(held);
    });
    // With the lock still held, the same object reported noAnswer above; now it has to outlast the
    // 300 milliseconds and take the lock itself.
    EXPECT_EQ(later.claim(), SingleInstance::Claim::running);
    quitting.join();
    qunsetenv("ORVANE_RELAUNCHED_FROM");
}

TEST(SingleInstance, ALaterLaunchAsksTheRunningOneAndAStaleSocketIsTakenOver) {
    QTemporaryDir dir;
    const QString path = dir.filePath("orvane.socket");
    // A leftover file makes a plain bind to the same path fail as already in use, so the first
    // claim has to get past it.
    leaveStaleSocket(path.toStdString());
    SingleInstance first(path);
    ASSERT_EQ(first.claim(), SingleInstance::Claim::running);
    int activations = 0;
    QObject::connect(&first, &SingleInstance::activationRequested, [&] { ++activations; });

    SingleInstance second(path);
    EXPECT_EQ(second.claim(), SingleInstance::Claim::handedOver);
    // `first` lives in this same thread, so waiting also turns the event loop that delivers its
    // signal.
    EXPECT_TRUE(QTest::qWaitFor([&] { return activations == 1; }));

    // A peer that sends a long line without ending it is dropped, and asks for nothing.
    QLocalSocket peer;
    peer.connectToServer(path);
    ASSERT_TRUE(peer.waitForConnected());
    // 200 bytes with no line end must be more than the instance accepts for one line; a higher
    // limit there needs a longer write here, or the wait for the disconnect runs out.
    peer.write(QByteArray(200, 'a'));
    peer.waitForBytesWritten();
    EXPECT_TRUE(QTest::qWaitFor([&] { return peer.state() == QLocalSocket::UnconnectedState; }));
    // Still the one activation from `second`: the dropped peer added none.
    EXPECT_EQ(activations, 1);
}
