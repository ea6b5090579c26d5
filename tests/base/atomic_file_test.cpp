/*
 * Checks that a write either replaces a file whole or leaves the old one as it was, using real
 * files in a new folder under /tmp. The tests write through writeFileAtomically, given either a
 * string or a producer that fills a stream, then look at the result with readWholeFile, stat or
 * access. Counting the folder's entries shows whether a temporary file stayed behind. The last two
 * tests turn to the temporary files themselves: which leftovers a write removes, and under what
 * name a new one appears.
 */
#include "base/atomic_file.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

using namespace orvane;

namespace {
std::string makeTempFolder() {
    // mkdtemp overwrites the X's in place, so this must be a writable array and not a pointer to a
    // literal. The returned pointer refers to this array and is copied into the string before the
    // array goes away.
    char pattern[] = "/tmp/orvane-atomic-XXXXXX";
    return ::mkdtemp(pattern);
}
int entries(const std::string& folder) {
    int n = 0;
    DIR* d = ::opendir(folder.c_str());
    while (dirent* e = ::readdir(d)) {
        // Every folder lists itself and its parent; skipping both makes an empty folder count as
        // 0. A subfolder counts as one entry and is not looked into.
        if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") ++n;
    }
    ::closedir(d);
    return n;
}
}  // namespace

TEST(AtomicFile, ReplacesContentsAndLeavesNoTemporaryFiles) {
    const std::string folder = makeTempFolder();
    const std::string path = folder + "/state.json";
    ASSERT_TRUE(writeFileAtomically(path, "first"));
    ASSERT_TRUE(writeFileAtomically(path, std::string(100000, 'x')));
    std::string back;
    ASSERT_TRUE(readWholeFile(path, back, 1 << 20));
    EXPECT_EQ(back, std::string(100000, 'x'));
    // Two writes have run, so a single entry means that neither left its temporary file beside
    // state.json.
    EXPECT_EQ(entries(folder), 1);

    std::string error;
    EXPECT_FALSE(readWholeFile(path, back, 10, &error));  // over the cap
    EXPECT_NE(error.find("larger"), std::string::npos);
    std::system(("rm -rf " + folder).c_str());
}

TEST(AtomicFile, FailureLeavesTheOldFileAndSaysWhy) {
    std::string error;
    std::error_code code;
    EXPECT_FALSE(writeFileAtomically("/nonexistent-orvane-folder/x.json", "data", &error, &code));
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(code, std::errc::no_such_file_or_directory);

    const std::string folder = makeTempFolder();
    const std::string path = folder + "/keep.txt";
    // The good file is written first, so that the failed write below has a neighbour that it could
    // damage.
    ASSERT_TRUE(writeFileAtomically(path, "old"));
    ::mkdir((folder + "/sub").c_str(), 0700);
    // Renaming a file over a folder fails: the temporary file must be cleaned up.
    EXPECT_FALSE(writeFileAtomically(folder + "/sub", "new", &error, &code));
    EXPECT_EQ(code, std::errc::is_a_directory);  // the rename's answer, not the clean-up's after it
    std::string back;
    ASSERT_TRUE(readWholeFile(path, back, 100));
    EXPECT_EQ(back, "old");
    // The two are keep.txt and sub; a third would be the temporary file of the failed rename.
    EXPECT_EQ(entries(folder), 2);
    std::system(("rm -rf " + folder).c_str());
}

TEST(AtomicFile, StreamedContentsLandWholeOrNotAtAll) {
    const std::string folder = makeTempFolder();
    const std::string path = folder + "/big.json";
    // More than the stream's buffer, so it is written in several pieces.
    ASSERT_TRUE(writeFileAtomically(path, [](std::ostream& out) {
        // The lines come to 1,088,890 bytes, just over 1 << 20, which is why the reads in this
        // test allow 1 << 22.
        for (int i = 0; i < 100000; ++i) out << "line " << i << '\n';
        return true;
    }));
    std::string back;
    ASSERT_TRUE(readWholeFile(path, back, 1 << 22));
    EXPECT_EQ(back.substr(0, 14), "line 0\nline 1\n");
    EXPECT_EQ(back.substr(back.size() - 11), "line 99999\n");

    // A producer that gives up leaves the old file and no temporary one.
    EXPECT_FALSE(writeFileAtomically(path, [](std::ostream& out) {
        // A whole mebibyte goes out before the producer answers false, so the refusal comes when
        // there is already output to throw away.
        out << std::string(1 << 20, 'x');
        return false;
    }));
    std::string again;
    ASSERT_TRUE(readWholeFile(path, again, 1 << 22));
    EXPECT_EQ(again, back);
    EXPECT_EQ(entries(folder), 1);
    std::system(("rm -rf " + folder).c_str());
}

TEST(AtomicFile, NewFileIsTheOwnersAloneAndAReplacedOneKeepsItsMode) {
    const std::string folder = makeTempFolder();
    auto mode = [](const std::string& path) {
        struct stat st {};
        EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
        // The mask drops the file type bits of st_mode and keeps the permissions, so the result
        // compares directly with 0600 and the like.
        return st.st_mode & 0777;
    };
    const mode_t saved = ::umask(0);  // the loosest umask must not open a new file to others
    const std::string fresh = folder + "/fresh";
    ASSERT_TRUE(writeFileAtomically(fresh, "x"));
    EXPECT_EQ(mode(fresh), 0600u);
    for (const mode_t given : {mode_t{0644}, mode_t{0640}, mode_t{0600}}) {
        // to_string prints the mode in decimal, so 0644 gives the name kept-420. It only has to
        // differ between rounds, since each round needs a file that does not exist yet.
        const std::string path = folder + "/kept-" + std::to_string(given);
        ASSERT_TRUE(writeFileAtomically(path, "old"));
        // chmod ignores the umask, so the file has exactly the given mode before it is replaced.
        ASSERT_EQ(::chmod(path.c_str(), given), 0);
        // The first write passed a string; this one passes a producer, so keeping the mode is
        // checked on the streamed form. Naming std::function spells out which overload is meant.
        ASSERT_TRUE(writeFileAtomically(path, std::function<bool(std::ostream&)>([](std::ostream& out) {
            out << "new";
            return true;
        })));
        EXPECT_EQ(mode(path), given);
    }
    // umask can only be read by setting it, and it answers with the previous mask. This one call
    // therefore restores the saved mask and shows that it was still 0. The mask belongs to the
    // whole process, so leaving it at 0 would affect later tests.
    EXPECT_EQ(::umask(saved), 0u) << "the write changed the umask";
    std::system(("rm -rf " + folder).c_str());
}

TEST(AtomicFile, TemporaryFilesOfAnInterruptedWriteAreRemovedButNotThoseInUse) {
    const std::string folder = makeTempFolder();
    const std::string path = folder + "/state.json";
    const std::string abandoned = path + ".tmp-Ab12Cd";
    const std::string abandonedHidden = folder + "/.state.json.tmp-Ef34Gh";  // a shared file's
    const std::string inUse = path + ".tmp-Zz99Yy";
    const std::string unrelated = folder + "/other.json.tmp-Ab12Cd";
    for (const auto& name : {abandoned, abandonedHidden, inUse, unrelated}) ASSERT_TRUE(writeFileAtomically(name, "half"));
    // A writer in another process holds its temporary file locked while it writes.
    const int held = ::open(inUse.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    // A flock lock belongs to the open file description, not to the process. A second open of the
    // same file conflicts with it even from here, so this descriptor can play the other process.
    ASSERT_EQ(::flock(held, LOCK_EX), 0);

    // No separate clean-up is called: writing state.json is itself what removes the leftovers of
    // state.json.
    ASSERT_TRUE(writeFileAtomically(path, "whole"));
    EXPECT_NE(::access(abandoned.c_str(), F_OK), 0);
    EXPECT_NE(::access(abandonedHidden.c_str(), F_OK), 0);
    EXPECT_EQ(::access(inUse.c_str(), F_OK), 0);
    // It has the same ending as the abandoned file but belongs to other.json, so a write of
    // state.json must not touch it.
    EXPECT_EQ(::access(unrelated.c_str(), F_OK), 0);
    ::close(held);
    std::system(("rm -rf " + folder).c_str());
}

// A file in a shared folder is written under a hidden temporary name, which
// a file manager or a sync service that passes by hidden names never shows.
TEST(AtomicFile, ASharedFileIsWrittenUnderAHiddenTemporaryName) {
    const std::string folder = makeTempFolder();
    const auto created = [&](const std::function<bool()>& write) {
        // The kernel queues events while the write runs, so they can be read afterwards. Without
        // IN_NONBLOCK the read loop would wait forever once the queue is empty; with it, read
        // fails and the loop ends.
        const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        EXPECT_GE(watch, 0);
        // IN_CREATE reports a name made by opening a new file but not one that arrives by a
        // rename. The final name is therefore not listed, and one write gives exactly one name.
        EXPECT_GE(::inotify_add_watch(watch, folder.c_str(), IN_CREATE), 0);
        EXPECT_TRUE(write());
        std::vector<std::string> names;
        alignas(inotify_event) char buffer[4096];
        for (ssize_t n; (n = ::read(watch, buffer, sizeof buffer)) > 0;) {
            for (char* at = buffer; at < buffer + n;) {
                const auto* event = reinterpret_cast<const inotify_event*>(at);
                if (event->len > 0) names.emplace_back(event->name);
                // Events vary in size: the name follows the fixed part, and len includes its
                // padding. Stepping by sizeof(inotify_event) alone would land inside the name.
                at += sizeof(inotify_event) + event->len;
            }
        }
        ::close(watch);
        return names;
    };
    const auto shared = created([&] { return writeSharedFileAtomically(folder + "/org.json", "{}"); });
    ASSERT_EQ(shared.size(), 1u);
    // rfind with position 0 can match only at the start, so this tests for a prefix; the rest of
    // the name differs from run to run.
    EXPECT_EQ(shared.front().rfind(".org.json.tmp-", 0), 0u) << shared.front();
    // Other files keep their temporary beside them, where their own clean-ups look.
    const auto own = created([&] { return writeFileAtomically(folder + "/state.json", "{}"); });
    ASSERT_EQ(own.size(), 1u);
    EXPECT_EQ(own.front().rfind("state.json.tmp-", 0), 0u) << own.front();
    std::system(("rm -rf " + folder).c_str());
}
