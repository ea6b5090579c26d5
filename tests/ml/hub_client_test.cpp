/*
 * Runs the hub client, and the loader built on it, against a real HTTP conversation over loopback
 * sockets, with no outside network needed. HubClientTest writes a tiny model to disk and reads it
 * back into a map of path to content, which a test hands to a FakeHub. The hub answers from its
 * own thread while the test thread calls the client, so what both touch goes through one mutex. A
 * test sets up misbehaviour before the transfer, then checks the returned result, the files on
 * disk and the hub's request log.
 */
#include "ml/hub_client.h"

#include "base/key_value_store.h"
#include "base/log.h"
#include "base/manual_executor.h"
#include "ml/e5_embedder.h"
#include "ml/e5_loader.h"
#include "ml/tiny_model.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

namespace orvane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A small HTTP/1.1 server on 127.0.0.1 serving one repository the way the hub
// does: a file list with sizes, and files with range requests. It can cut a
// file's first transfer halfway and lie about sizes.
class FakeHub {
public:
    explicit FakeHub(std::map<std::string, std::string> files) : files_(std::move(files)) {
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // Port 0 lets the kernel pick a free port, so test processes running side by side don't
        // collide. getsockname then tells which one it was, for endpoint() to hand out.
        addr.sin_port = 0;
        ::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        ::listen(listener_, 16);
        socklen_t len = sizeof addr;
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
        // Started last, because serve() reads listener_ without the lock and clients need port_ to
        // be known.
        thread_ = std::thread([this] { serve(); });
    }
    // Shutting the listening socket down makes a blocked accept return an error, which is how
    // serve() learns to leave its loop. The join has to come before the members go away, since the
    // thread uses them, and destroying a thread that is still joinable would end the process.
    ~FakeHub() {
        ::shutdown(listener_, SHUT_RDWR);
        ::close(listener_);
        thread_.join();
    }

    std::string endpoint() const { return "http://127.0.0.1:" + std::to_string(port_); }
    void cutOnce(const std::string& path) { std::lock_guard l(mutex_); cut_.insert(path); }
    void announce(const std::string& path, std::uint64_t size) { std::lock_guard l(mutex_); announced_[path] = size; }
    void listExtra(const std::string& path) { std::lock_guard l(mutex_); extra_.push_back(path); }
    // Returns a copy taken under the lock, so the caller can search it while the hub goes on
    // logging.
    std::vector<std::string> requests() const { std::lock_guard l(mutex_); return requests_; }

private:
    // Connections are handled one after another, so the order of requests_ is the order of the
    // answers. Closing the descriptor here, after handle() returns, is also what ends a transfer
    // that was cut short.
    void serve() {
        for (;;) {
            const int fd = ::accept(listener_, nullptr, nullptr);
            if (fd < 0) return;
            handle(fd);
            ::close(fd);
        }
    }

    // One send may take just part of the data, hence the loop. MSG_NOSIGNAL turns a write to a
    // client that has hung up into an error return; otherwise SIGPIPE would kill the whole test
    // process.
    static void sendAll(int fd, const std::string& data) {
        std::size_t sent = 0;
        while (sent < data.size()) {
            const ssize_t n = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) return;
            sent += static_cast<std::size_t>(n);
        }
    }

    void handle(int fd) {
        std::string request;
        char buffer[4096];
        // The header can arrive in several pieces, so reading goes on until the blank line that
        // ends it. A client that closes earlier gets no answer and leaves no entry in the log.
        while (request.find("\r\n\r\n") == std::string::npos) {
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0) return;
            request.append(buffer, static_cast<std::size_t>(n));
        }
        std::istringstream lines(request);
        std::string method, target;
        lines >> method >> target;
        std::uint64_t rangeStart = 0;
        bool ranged = false;
        // The 13 skips the length of "Range: bytes=", and stoull stops at the first non-digit, so
        // "bytes=500-" gives 500. An end position, if sent, is ignored.
        if (const auto at = request.find("Range: bytes="); at != std::string::npos) {
            ranged = true;
            rangeStart = std::stoull(request.substr(at + 13));
        }
        // Held until the answer is sent, so a test calling requests() or cutOnce() meanwhile waits
        // for the transfer to finish.
        std::lock_guard lock(mutex_);
        // A ranged request is logged as the target plus " from N", which lets a test tell a
        // resumed transfer from a fresh one.
        requests_.push_back(target + (ranged ? " from " + std::to_string(rangeStart) : ""));
        const std::string repo = "/intfloat/multilingual-e5-small";
        if (target == "/api/models" + repo + "/revision/main?blobs=true") {
            std::string body = R"({"id": "intfloat/multilingual-e5-small", "siblings": [)";
            bool first = true;
            for (const auto& [path, content] : files_) {
                // An announced size changes the listing alone; the file's own answer still carries
                // its true length.
                const auto size = announced_.count(path) ? announced_[path] : content.size();
                body += (first ? "" : ", ") + std::string(R"({"rfilename": ")") + path + R"(", "size": )" +
                        std::to_string(size) + "}";
                first = false;
            }
            // Each extra entry starts with a comma, which relies on files_ having put at least one
            // entry before it. These names have no content behind them, so asking for one that
            // isn't in files_ gives a 404.
            for (const auto& path : extra_) body += R"(, {"rfilename": ")" + path + R"(", "size": 1})";
            body += "]}";
            sendAll(fd, "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                            std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
            return;
        }
        const std::string prefix = repo + "/resolve/main/";
        const auto file = target.starts_with(prefix) ? files_.find(target.substr(prefix.size())) : files_.end();
        if (file == files_.end()) {
            sendAll(fd, "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
            return;
        }
        const std::string& content = file->second;
        // For a 10-byte file and a start of 4, this sends 6 bytes with "Content-Range: bytes
        // 4-9/10". A start at or past the end falls through to the full 200 answer below. Cuts
        // don't apply to answers sent from here.
        if (ranged && rangeStart < content.size()) {
            const std::string rest = content.substr(rangeStart);
            sendAll(fd, "HTTP/1.1 206 Partial Content\r\nContent-Length: " + std::to_string(rest.size()) +
                            "\r\nContent-Range: bytes " + std::to_string(rangeStart) + "-" +
                            std::to_string(content.size() - 1) + "/" + std::to_string(content.size()) +
                            "\r\nConnection: close\r\n\r\n" + rest);
            return;
        }
        const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(content.size()) +
                                 "\r\nConnection: close\r\n\r\n";
        // erase returns how many entries it removed, so the cut happens once and the next request
        // gets the whole file. The header still promises the full length, which is how the client
        // can tell that half is missing.
        if (cut_.erase(file->first)) {
            sendAll(fd, head + content.substr(0, content.size() / 2));  // the connection drops halfway
            return;
        }
        sendAll(fd, head + content);
    }

    std::map<std::string, std::string> files_;
    std::map<std::string, std::uint64_t> announced_;
    std::vector<std::string> extra_;
    std::set<std::string> cut_;
    std::vector<std::string> requests_;
    mutable std::mutex mutex_;
    int listener_ = -1;
    int port_ = 0;
    std::thread thread_;
};

// A file that can't be opened gives an empty string rather than an error.
std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// The folder name holds the process id and the test name, so tests running in parallel stay apart;
// anything left by an earlier run is removed first. The two files added by hand match none of
// patterns_, so they show whether unwanted files are skipped.
class HubClientTest : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = fs::temp_directory_path() / ("orvane-hub-" + std::to_string(::getpid()) + "-" +
                                             ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(root_);
        testing::TinyModel::create((root_ / "source").string());
        for (const auto& entry : fs::recursive_directory_iterator(root_ / "source"))
            if (entry.is_regular_file())
                files_[fs::relative(entry.path(), root_ / "source").string()] = readFile(entry.path());
        files_["README.md"] = "not wanted";
        files_["onnx/model.onnx"] = "not wanted either";
        setLogToStderr(false);
    }
    void TearDown() override {
        fs::remove_all(root_);
        setLogToStderr(true);
    }

    const std::vector<std::string> patterns_ = {"*.safetensors", "*.json", "*.txt", "*.model"};
    fs::path root_;
    std::map<std::string, std::string> files_;
};

TEST_F(HubClientTest, TheLoaderDownloadsAndLoadsTheModelFromTheHub) {
    FakeHub hub(files_);
    ManualExecutor main;
    auto loader = E5Loader::create(main, (root_ / "mlx").string(), HubClient(hub.endpoint()).downloader());
    std::vector<double> fractions;
    loader->setObserver([&](const E5Loader::State& s) {
        if (s.kind == E5Loader::State::Kind::downloading) fractions.push_back(s.fraction);
    });
    bool done = false;
    loader->ensureLoaded([&] { done = true; });
    // The test thread runs the executor's tasks itself, pausing 1 ms between rounds. The 20000
    // rounds bound the wait to a little over 20 seconds, so a stuck load fails at the assertion
    // instead of hanging.
    for (int i = 0; i < 20000 && !done; ++i) {
        main.runUntilIdle();
        std::this_thread::sleep_for(1ms);
    }
    ASSERT_TRUE(done);
    ASSERT_EQ(loader->state(), E5Loader::State::ready()) << loader->state().message;
    EXPECT_FALSE(fs::exists(fs::path(loader->modelFolder()) / "README.md"));
    EXPECT_FALSE(fs::exists(fs::path(loader->modelFolder()) / "onnx"));
    EXPECT_EQ(readFile(fs::path(loader->modelFolder()) / "1_Pooling/config.json"), files_["1_Pooling/config.json"]);
    // Progress has to begin at 0, end at 1 and not go backwards; two reports are the least that
    // can show both ends.
    ASSERT_GE(fractions.size(), 2u);
    EXPECT_EQ(fractions.front(), 0.0);
    EXPECT_DOUBLE_EQ(fractions.back(), 1.0);
    EXPECT_TRUE(std::is_sorted(fractions.begin(), fractions.end()));

    const auto direct = E5Model::load((root_ / "source").string());
    ASSERT_TRUE(direct);
    // Equal embeddings from the downloaded copy and the source folder show that the model survived
    // the trip intact.
    EXPECT_EQ(loader->embedder()->model()->embed({"garden"}), direct->embed({"garden"}));
}

TEST_F(HubClientTest, ACutTransferIsNeverTakenForAFileAndResumesWhereItStopped) {
    FakeHub hub(files_);
    hub.cutOnce("model.safetensors");
    const fs::path dest = root_ / "snapshot";
    HubClient client(hub.endpoint());
    const auto first = client.snapshot("intfloat/multilingual-e5-small", "main", patterns_, dest.string());
    EXPECT_FALSE(first.ok);
    EXPECT_NE(first.error.find("model.safetensors"), std::string::npos) << first.error;
    EXPECT_FALSE(fs::exists(dest / "model.safetensors"));
    // Integer division, as in the hub's own cut: 1001 bytes would leave 500 in the partial file.
    const auto half = files_["model.safetensors"].size() / 2;
    EXPECT_EQ(fs::file_size(dest / "model.safetensors.incomplete"), half);
    // The loader's check sees an unfinished snapshot.
    ManualExecutor main;
    auto loader = E5Loader::create(main, (root_ / "base").string());
    // The parent must exist first, because the recursive copy creates the model folder itself but
    // not the folders above it.
    fs::create_directories(fs::path(loader->modelFolder()).parent_path());
    fs::copy(dest, loader->modelFolder(), fs::copy_options::recursive);
    EXPECT_FALSE(loader->isDownloaded());

    const auto second = client.snapshot("intfloat/multilingual-e5-small", "main", patterns_, dest.string());
    ASSERT_TRUE(second.ok) << second.error;
    EXPECT_EQ(readFile(dest / "model.safetensors"), files_["model.safetensors"]);
    EXPECT_FALSE(fs::exists(dest / "model.safetensors.incomplete"));
    // One copy is kept, because begin and end taken from two calls would belong to different
    // vectors.
    const auto requests = hub.requests();
    EXPECT_NE(std::find(requests.begin(), requests.end(),
                        "/intfloat/multilingual-e5-small/resolve/main/model.safetensors from " + std::to_string(half)),
              requests.end());
    // Files already complete are not fetched again.
    EXPECT_EQ(std::count(requests.begin(), requests.end(), "/intfloat/multilingual-e5-small/resolve/main/config.json"), 1);
}

TEST_F(HubClientTest, APausedSnapshotSaysSoAndALaterOneFinishes) {
    FakeHub hub(files_);
    const fs::path dest = root_ / "snapshot";
    HubClient client(hub.endpoint());
    // Set before the call, so the first snapshot meets the pause at once. The client gets the
    // flag's address, and clearing the same flag lets the second snapshot run to its end.
    std::atomic<bool> pause{true};
    const auto paused = client.snapshot("intfloat/multilingual-e5-small", "main", patterns_, dest.string(), nullptr, &pause);
    EXPECT_FALSE(paused.ok);
    EXPECT_TRUE(paused.paused);
    pause = false;
    const auto resumed = client.snapshot("intfloat/multilingual-e5-small", "main", patterns_, dest.string(), nullptr, &pause);
    EXPECT_TRUE(resumed.ok) << resumed.error;
    EXPECT_EQ(readFile(dest / "sentencepiece.bpe.model"), files_["sentencepiece.bpe.model"]);
}

TEST_F(HubClientTest, RefusesWhatAHostileHubAnnounces) {
    const fs::path dest = root_ / "snapshot";
    {
        FakeHub hub(files_);
        // The name ends in .json like one of the wanted patterns, and joined to dest it would land
        // in root_, which is where the last check of this block looks.
        hub.listExtra("../escape.json");
        const auto r = HubClient(hub.endpoint()).snapshot("intfloat/multilingual-e5-small", "main", patterns_, dest.string());
        EXPECT_FALSE(r.ok);
        EXPECT_NE(r.error.find("unsafe"), std::string::npos) << r.error;
        EXPECT_FALSE(fs::exists(root_ / "escape.json"));
    }
    {
        FakeHub hub(files_);
        hub.announce("config.json", 10);  // sends more than it announced
        const auto r = HubClient(hub.endpoint()).snapshot("intfloat/multilingual-e5-small", "main", patterns_, dest.string());
        EXPECT_FALSE(r.ok);
        EXPECT_NE(r.error.find("larger than the hub announced"), std::string::npos) << r.error;
        EXPECT_FALSE(fs::exists(dest / "config.json"));
    }
    // The exact message matters: an error about the name, rather than about a failed connection,
    // shows that the name was what stopped the call.
    const auto bad = HubClient("http://127.0.0.1:1").snapshot("../etc", "main", patterns_, dest.string());
    EXPECT_EQ(bad.error, "the repository name or revision is not valid");
}

TEST(HubEndpointTest, TheSettingOverridesThePublicHub) {
    MemoryKeyValueStore settings;
    EXPECT_EQ(HubClient::endpointFrom(settings), HubClient::kDefaultEndpoint);
    settings.setValue(HubClient::kEndpointKey, std::string("http://127.0.0.1:8080"));
    EXPECT_EQ(HubClient::endpointFrom(settings), "http://127.0.0.1:8080");
    // An address with the file scheme is ignored in favour of the default, just as a missing
    // setting is.
    settings.setValue(HubClient::kEndpointKey, std::string("file:///etc"));
    EXPECT_EQ(HubClient::endpointFrom(settings), HubClient::kDefaultEndpoint);
}

}  // namespace
}  // namespace orvane
