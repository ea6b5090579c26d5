// Model downloads as a person meets them, through the real hub client from a
// hub on the loopback interface: files that arrive damaged or short are
// fetched once more and then reported; a disk without room is refused before
// anything moves, and a disk that fills up (a small memory file system of its
// own) stops the download and removes the unfinished file; a download killed
// halfway resumes after a relaunch; a load never starts a download; and the
// question before a download refuses or warns of a model too large.

#include "answer/engine_fixture.h"
#include "answer/local_model.h"
#include "answer/local_model_engine.h"
#include "answer/loopback_hub.h"
#include "ml/hub_client.h"

#include <gtest/gtest.h>

#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

namespace orvane {
namespace {

namespace fs = std::filesystem;
using testing::EngineTest;
using testing::pumpUntil;
using Kind = HubClient::Result::Kind;

const std::vector<std::string> kPatterns = {"*.safetensors", "*.json"};

// A download killed halfway, and one onto a disk that fills up, run in a
// process of their own: this test program started again with one of the
// variables below set, which does the download and ends before any test runs.
// A child forked from the test itself, where the hub's threads run, could stop
// for good in a lock one of them held at the fork (as it did under the address
// sanitizer, in its allocator).
constexpr const char* kDownloadChildVariable = "ORVANE_TEST_DOWNLOAD_CHILD";
constexpr const char* kSmallDiskChildVariable = "ORVANE_TEST_SMALL_DISK_CHILD";

bool hasPartialFiles(const std::string& folder) {
    std::error_code ec;
    for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        if (it->path().string().ends_with(HubClient::kPartialSuffix)) return true;
    return false;
}

// "ENDPOINT\nMODEL\nFOLDER": downloads the model into the folder.
[[maybe_unused]] const bool kRanAsDownloadChild = [] {
    const char* spec = std::getenv(kDownloadChildVariable);
    if (!spec) return false;
    std::istringstream lines(spec);
    std::string endpoint, model, folder;
    std::getline(lines, endpoint);
    std::getline(lines, model);
    std::getline(lines, folder);
    (void)HubClient(endpoint).snapshot(model, "main", kPatterns, folder);
    ::_exit(0);
}();

// "ENDPOINT\nMODEL\nFOLDER\nBYTES\nREPORT": in a mount namespace of its own
// (which only a process of one thread may enter), FOLDER becomes a memory file
// system of BYTES, and the model is downloaded into it with no margin and a
// free-space figure that lies, as one does when something else fills the disk
// after the check. REPORT gets the result's kind, its sentence and "leftovers"
// or "clean"; "none" when this machine allows no such namespace.
[[maybe_unused]] const bool kRanAsSmallDiskChild = [] {
    const char* spec = std::getenv(kSmallDiskChildVariable);
    if (!spec) return false;
    std::istringstream lines(spec);
    std::string endpoint, model, folder, bytes, report;
    for (std::string* field : {&endpoint, &model, &folder, &bytes, &report}) std::getline(lines, *field);
    const uid_t uid = ::getuid();
    const gid_t gid = ::getgid();
    const auto write = [](const char* path, const std::string& text) { std::ofstream(path) << text; };
    const auto none = [&] {
        write(report.c_str(), "none");
        ::_exit(0);
    };
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) none();
    write("/proc/self/setgroups", "deny");
    write("/proc/self/uid_map", std::to_string(uid) + " " + std::to_string(uid) + " 1");
    write("/proc/self/gid_map", std::to_string(gid) + " " + std::to_string(gid) + " 1");
    if (::mount("none", folder.c_str(), "tmpfs", 0, ("size=" + bytes).c_str()) != 0) none();
    HubClient::Options options;
    options.diskMargin = 0;
    options.freeSpace = [](const std::string&) { return std::optional<std::uint64_t>(1ull << 40); };
    const auto result = HubClient(endpoint, options).snapshot(model, "main", kPatterns, folder);
    std::ofstream(report) << static_cast<int>(result.kind) << "\n"
                          << result.sentence() << "\n"
                          << (hasPartialFiles(folder) ? "leftovers" : "clean");
    ::_exit(0);
}();

// Starts this program again with `variable` set to `spec`; its process id.
pid_t startChild(const char* variable, const std::string& spec) {
    std::vector<std::string> environment;
    for (char** entry = environ; *entry; ++entry) environment.emplace_back(*entry);
    environment.push_back(std::string(variable) + "=" + spec);
    std::vector<char*> envp;
    for (auto& entry : environment) envp.push_back(entry.data());
    envp.push_back(nullptr);
    char program[] = "/proc/self/exe";
    char* argv[] = {program, nullptr};
    pid_t child = -1;
    return ::posix_spawn(&child, program, nullptr, nullptr, argv, envp.data()) == 0 ? child : -1;
}

pid_t startDownloadChild(const std::string& endpoint, const std::string& model, const std::string& folder) {
    return startChild(kDownloadChildVariable, endpoint + "\n" + model + "\n" + folder);
}

class ModelDownloadTest : public EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        testing::writeTinySnapshot((root_ / "source").string());
        files_ = testing::snapshotFiles((root_ / "source").string());
        destination_ = (root_ / "models" / "m").string();
    }
    std::string read(const std::string& relative) const {
        std::ifstream in(fs::path(destination_) / relative, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    std::size_t fetches(const testing::LoopbackHub& hub, const std::string& path) const {
        const auto requests = hub.requests();
        return static_cast<std::size_t>(std::count_if(requests.begin(), requests.end(), [&](const std::string& r) {
            return r.starts_with("/" + small().id + "/resolve/main/" + path);
        }));
    }
    bool leftovers() const { return hasPartialFiles(destination_); }

    std::map<std::string, std::string> files_;
    std::string destination_;
    const std::string shard_ = "model-00002-of-00002.safetensors";
    const std::string config_ = "config.json";
};

TEST_F(ModelDownloadTest, AFileThatArrivesDamagedOrShortIsFetchedOnceMoreThenReported) {
    struct Case {
        const char* what;
        std::string path;
        int damagedTimes;        // transfers with wrong bytes of the right size
        bool cutShort;           // every transfer ends early, as a whole response
        bool ok;                 // the snapshot completes
    };
    for (const Case& c : {Case{"a weight file damaged once", shard_, 1, false, true},
                          Case{"a small file damaged once", config_, 1, false, true},
                          Case{"a weight file always damaged", shard_, -1, false, false},
                          Case{"a weight file always cut short", shard_, 0, true, false}}) {
        SCOPED_TRACE(c.what);
        fs::remove_all(destination_);
        testing::LoopbackHub hub({{small().id, files_}});
        if (c.damagedTimes != 0) hub.damage(c.path, c.damagedTimes);
        if (c.cutShort) hub.cutShort(c.path, files_[c.path].size() / 3);
        const auto result = HubClient(hub.endpoint()).snapshot(small().id, "main", kPatterns, destination_);
        EXPECT_EQ(result.ok, c.ok) << result.error;
        EXPECT_EQ(fetches(hub, c.path), 2u);
        EXPECT_FALSE(leftovers());
        if (c.ok) {
            EXPECT_EQ(read(c.path), files_[c.path]);
            continue;
        }
        EXPECT_EQ(result.kind, Kind::damaged);
        EXPECT_FALSE(fs::exists(fs::path(destination_) / c.path));
        EXPECT_TRUE(result.sentence().starts_with("A downloaded file did not match the model hub’s checksum twice"))
            << result.sentence();
        // Resume fetches it again, and with a sound copy on the hub it completes.
        testing::LoopbackHub mended({{small().id, files_}});
        EXPECT_TRUE(HubClient(mended.endpoint()).snapshot(small().id, "main", kPatterns, destination_).ok);
        EXPECT_EQ(read(c.path), files_[c.path]);
        EXPECT_EQ(fetches(mended, c.path), 1u);
    }
}

TEST_F(ModelDownloadTest, ADamagedFileLeftFromBeforeIsFetchedAgain) {
    testing::LoopbackHub hub({{small().id, files_}});
    ASSERT_TRUE(HubClient(hub.endpoint()).snapshot(small().id, "main", kPatterns, destination_).ok);
    std::string damaged = files_[shard_];
    damaged[damaged.size() / 2] ^= 1;
    std::ofstream(fs::path(destination_) / shard_, std::ios::binary | std::ios::trunc) << damaged;
    ASSERT_TRUE(HubClient(hub.endpoint()).snapshot(small().id, "main", kPatterns, destination_).ok);
    EXPECT_EQ(read(shard_), files_[shard_]);
    EXPECT_EQ(fetches(hub, shard_), 2u);
    EXPECT_EQ(fetches(hub, config_), 1u) << "a sound file is not fetched twice";
}

TEST_F(ModelDownloadTest, TooLittleFreeSpaceIsSaidBeforeAnythingMoves) {
    testing::LoopbackHub hub({{small().id, files_}});
    HubClient::Options options;
    options.diskMargin = 1000;
    options.freeSpace = [](const std::string&) { return std::optional<std::uint64_t>(1500); };
    const auto result = HubClient(hub.endpoint(), options).snapshot(small().id, "main", kPatterns, destination_);
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.kind, Kind::noSpace);
    EXPECT_EQ(result.bytesFree, 1500u);
    EXPECT_TRUE(result.sentence().starts_with("There isn’t enough free space on the disk: the download needs "))
        << result.sentence();
    EXPECT_EQ(hub.requests().size(), 1u) << "only the file list was asked for";
    EXPECT_FALSE(leftovers());
}

// The download child on a disk of `bytes` at `folder`, ended: what it
// reported, empty when it wrote nothing.
std::string inSmallDisk(const std::string& endpoint, const std::string& model, const std::string& folder,
                        std::size_t bytes) {
    const std::string report = folder + ".report";
    const pid_t child = startChild(kSmallDiskChildVariable, endpoint + "\n" + model + "\n" + folder + "\n" +
                                                                std::to_string(bytes) + "\n" + report);
    if (child < 0) return {};
    int status = 0;
    ::waitpid(child, &status, 0);
    std::ifstream in(report);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST_F(ModelDownloadTest, ADiskThatFillsStopsTheDownloadAndRemovesTheUnfinishedFile) {
    testing::LoopbackHub hub({{small().id, files_}});
    fs::create_directories(destination_);
    // Room for the files before the second shard, in whole pages, and part of it.
    constexpr std::size_t kPage = 4096, kSlack = 4 * kPage;
    std::size_t room = kSlack;
    for (const auto& [path, content] : files_)
        if (path < shard_) room += (content.size() + kPage - 1) / kPage * kPage;
    ASSERT_GT(files_[shard_].size(), kSlack + kPage) << "the shard must not fit";
    const auto report = inSmallDisk(hub.endpoint(), small().id, destination_, room);
    ASSERT_FALSE(report.empty()) << "the download child wrote no report";
    if (report == "none") GTEST_SKIP() << "this machine allows no private memory file system (user namespaces are off)";
    std::istringstream lines(report);
    std::string kind, sentence, files;
    std::getline(lines, kind);
    std::getline(lines, sentence);
    std::getline(lines, files);
    EXPECT_EQ(kind, std::to_string(static_cast<int>(Kind::diskFull))) << sentence;
    EXPECT_TRUE(sentence.starts_with("The disk is full: the download stopped and its unfinished file was removed."))
        << sentence;
    EXPECT_EQ(files, "clean");
}

TEST_F(ModelDownloadTest, ADownloadKilledHalfwayResumesAfterARelaunch) {
    testing::LoopbackHub hub({{small().id, files_}});
    hub.holdOnce(shard_);
    const std::string endpoint = hub.endpoint();
    const pid_t child = startDownloadChild(endpoint, small().id, destination_);
    ASSERT_GT(child, 0);
    hub.waitUntilHolding();
    const fs::path partial = fs::path(destination_) / (shard_ + HubClient::kPartialSuffix);
    // Killed once some of the shard is on disk: what the process had not written yet is lost.
    std::error_code ec;
    for (int i = 0; i < 100000 && fs::file_size(partial, ec) == 0; ++i) ::usleep(200);
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    hub.release();
    const std::uint64_t kept = fs::file_size(partial, ec);
    ASSERT_GT(kept, 0u);

    const auto result = HubClient(endpoint).snapshot(small().id, "main", kPatterns, destination_);
    ASSERT_TRUE(result.ok) << result.error;
    EXPECT_EQ(read(shard_), files_[shard_]);
    const auto requests = hub.requests();
    EXPECT_NE(std::find(requests.begin(), requests.end(),
                        "/" + small().id + "/resolve/main/" + shard_ + " from " + std::to_string(kept)),
              requests.end());
    EXPECT_FALSE(leftovers());
}

TEST_F(ModelDownloadTest, ALoadNeverStartsADownloadAndSaysWhyTheModelIsMissing) {
    testing::LoopbackHub hub({{small().id, files_}});
    settings_.setValue(HubClient::kEndpointKey, hub.endpoint());
    engine_ = makeEngine();
    engine_->setModel(small());
    bool done = false;
    engine_->ensureLoaded([&] { done = true; });
    pumpUntil(main_, [&] { return done; });
    EXPECT_EQ(engine_->state(), LocalModelEngine::State::idle());
    EXPECT_TRUE(hub.requests().empty());
    EXPECT_EQ(engine_->stateMessage(), "Qwen3 4B isn’t on this computer yet. Download it (~2 GB) from the engine menu "
                                       "or in Settings ▸ Ask Orvane.");

    // Once the person said yes, a load waits for the download and then loads.
    engine_->startDownload(small());
    done = false;
    engine_->ensureLoaded([&] { done = true; });
    pumpUntil(main_, [&] { return done; });
    EXPECT_EQ(engine_->state(), LocalModelEngine::State::ready()) << engine_->state().message;

    // A download that failed says why in the state's sentence.
    testing::LoopbackHub broken({{middle().id, files_}});
    broken.damage(shard_, -1);
    settings_.setValue(HubClient::kEndpointKey, broken.endpoint());
    engine_->setModel(middle());
    engine_->startDownload(middle());
    pumpUntil(main_, [&] { return engine_->downloadProgress().empty(); });
    EXPECT_TRUE(engine_->stateMessage().starts_with("Qwen3 14B isn’t on this computer: its download stopped. A "
                                                    "downloaded file did not match"))
        << engine_->stateMessage();
}

TEST(ModelDownloadQuestion, NamesSizeSpaceAndMemoryAndRefusesOrWarnsWhatDoesNotFit) {
    using Verdict = LocalModel::DownloadQuestion::Verdict;
    const auto& catalog = LocalModel::catalog();
    constexpr std::uint64_t kGiB = 1ull << 30, kMargin = 512ull << 20;
    struct Case {
        std::size_t model;
        std::uint64_t memory;
        std::optional<std::uint64_t> free;
        Verdict verdict;
        const char* accept;
        const char* warning;  // the start of it
    };
    for (const Case& c : {
             Case{0, 16 * kGiB, 100 * kGiB, Verdict::fits, "Download", ""},
             Case{2, 24 * kGiB, 100 * kGiB, Verdict::tightMemory, "Download Anyway",
                  "Qwen3 30B needs more memory than this computer has to run well"},
             Case{3, 16 * kGiB, 100 * kGiB, Verdict::tooLarge, "",
                  "Qwen3 32B needs more memory than this computer has: the model alone takes about 18 GB. Choose "
                  "Qwen3 4B instead."},
             Case{1, 64 * kGiB, 5 * kGiB, Verdict::noSpace, "", "There isn’t enough free space"},
             Case{0, 16 * kGiB, std::nullopt, Verdict::fits, "Download", ""},
         }) {
        const auto q = catalog[c.model].downloadQuestion(c.memory, c.free, 0, kMargin);
        SCOPED_TRACE(catalog[c.model].name);
        EXPECT_EQ(q.verdict, c.verdict);
        EXPECT_EQ(q.accept, c.accept);
        EXPECT_TRUE(q.warning.starts_with(c.warning)) << q.warning;
        EXPECT_EQ(q.title, "Download " + catalog[c.model].name + "?");
        EXPECT_NE(q.text.find(c.free ? " free." : "an unknown amount of free space"), std::string::npos) << q.text;
    }
    EXPECT_EQ(catalog[0].downloadQuestion(16 * kGiB, 100 * kGiB, 0, kMargin).text,
              "Qwen3 4B downloads once from the model hub: about 2.3 GB. The disk that will hold it has 107.37 GB "
              "free. This computer has 16 GB of memory, enough to run it.");
}

}  // namespace
}  // namespace orvane
