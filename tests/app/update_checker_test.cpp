/*
 * Checks how a release feed is parsed, how version numbers are ordered, and how the two together
 * decide whether an update is offered. The same feed text goes through the whole path: first to
 * the parsing and deciding functions directly, then through a checker with a replaced fetch
 * function, and finally over HTTP from a small server on the loopback address. A checker delivers
 * its result through the main executor, so the tests wait for that post and run it before they
 * read the result.
 */
#include "app/update_checker.h"

#include "base/key_value_store.h"
#include "base/manual_executor.h"
#include "base/signalling_executor.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <thread>
#include <mutex>
#include <optional>

using namespace orvane;

namespace {

// The older release comes first, so taking the first item, or comparing versions as text, would
// pick the wrong one. The first item carries its version in enclosure attributes and the second in
// an element of its own. The third has none, so three items parse to two.
constexpr const char* kFeed = R"(<?xml version="1.0"?>
<rss version="2.0" xmlns:rel="http://example.org/release-ns">
  <channel>
    <title>Orvane</title>
    <item>
      <title>Orvane 1.9</title>
      <link>https://example.org/orvane/1.9</link>
      <enclosure url="https://example.org/orvane-1.9.tar" rel:version="1.9" rel:shortVersionString="1.9 beta"/>
    </item>
    <item>
      <title>Orvane 1.10</title>
      <rel:version>1.10</rel:version>
      <link>file:///etc/passwd</link>
    </item>
    <item><title>No version, skipped</title></item>
  </channel>
</rss>)";

// Serves one HTTP response with `body` on a port of this machine.
class OneShotServer {
public:
    // The socket is bound and listening before the thread starts, so a client can connect as soon
    // as the constructor returns, even if the thread has not yet reached accept.
    explicit OneShotServer(std::string body) : body_(std::move(body)) {
        listener_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // The port is still zero here, which lets the system pick a free one; getsockname then
        // reads back the number that url() needs.
        bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        socklen_t length = sizeof address;
        getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        listen(listener_, 1);
        thread_ = std::thread([this] {
            // Blocks until a client connects or the destructor shuts the listener down; in the
            // second case accept fails and the thread ends.
            const int client = accept(listener_, nullptr, nullptr);
            if (client < 0) return;
            char request[4096];
            [[maybe_unused]] const auto got = recv(client, request, sizeof request, 0);
            const std::string response = "HTTP/1.1 200 OK\r\nContent-Type: application/rss+xml\r\nContent-Length: " +
                                         std::to_string(body_.size()) + "\r\nConnection: close\r\n\r\n" + body_;
            std::size_t sent = 0;
            while (sent < response.size()) {
                // A large body may go out in several parts. A client that refuses the feed can
                // hang up in the middle, and without MSG_NOSIGNAL the resulting SIGPIPE would end
                // the whole test process.
                const auto n = send(client, response.data() + sent, response.size() - sent, MSG_NOSIGNAL);
                if (n <= 0) break;
                sent += static_cast<std::size_t>(n);
            }
            close(client);
        });
    }
    ~OneShotServer() {
        // The shutdown wakes a thread still waiting in accept, so the join cannot hang when no
        // client came. The descriptor is closed after the join because the thread uses it until
        // then.
        shutdown(listener_, SHUT_RDWR);
        thread_.join();
        close(listener_);
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/appcast.xml"; }

private:
    std::string body_;
    int listener_ = -1;
    int port_ = 0;
    std::thread thread_;
};

}  // namespace

TEST(Appcast, ReadsVersionsFromElementsOrEnclosureAttributesAndDropsNonWebLinks) {
    const auto items = parseAppcast(kFeed);
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0].version, "1.9");
    EXPECT_EQ(items[0].displayVersion, "1.9 beta");
    EXPECT_EQ(items[0].link, "https://example.org/orvane/1.9");
    EXPECT_EQ(items[1].version, "1.10");
    // With no separate display version in the item, the plain version is shown instead.
    EXPECT_EQ(items[1].displayVersion, "1.10");
    EXPECT_EQ(items[1].link, "");  // a file address from a feed is never offered
    // A feed cut off in the middle gives no items at all, not a half-read one.
    EXPECT_TRUE(parseAppcast("<rss><channel><item>").empty());
    EXPECT_TRUE(parseAppcast("").empty());
}

TEST(Appcast, ComparesVersionsNumberByNumber) {
    struct Case {
        const char* a;
        const char* b;
        int expected;
    };
    // Parts compare as numbers, so 10 beats 9 although "1.10" sorts before "1.9" as text. Missing
    // parts count as zero, which makes "1.2" equal to "1.2.0" and the empty string equal to "0".
    for (const Case& c : {Case{"1.10", "1.9", 1}, Case{"1.2", "1.2.0", 0}, Case{"0.1.0", "0.1.1", -1},
                          Case{"2", "10", -1}, Case{"", "0", 0}}) {
        EXPECT_EQ(compareVersions(c.a, c.b), c.expected) << c.a << " vs " << c.b;
    }
}

TEST(Appcast, TheNewestReleaseDecides) {
    // 1.9.5 lies between the two releases in the feed, so an update is found only if 1.10 is
    // recognised as the newest.
    auto newer = evaluateAppcast(kFeed, "1.9.5");
    EXPECT_EQ(newer.kind, UpdateCheckResult::Kind::updateAvailable);
    EXPECT_EQ(newer.newest.version, "1.10");
    EXPECT_EQ(evaluateAppcast(kFeed, "1.10").kind, UpdateCheckResult::Kind::upToDate);
    // Unreadable text has to be a failure with a message; reporting it as up to date would hide a
    // broken feed.
    const auto broken = evaluateAppcast("not a feed", "1.0");
    EXPECT_EQ(broken.kind, UpdateCheckResult::Kind::failed);
    EXPECT_FALSE(broken.message.empty());
}

TEST(UpdateChecker, NoFeedMeansNoCheckAndARunningCheckDisablesAnother) {
    MemoryKeyValueStore settings;
    orvane::testing::SignallingExecutor main;
    int fetches = 0;
    UpdateChecker checker(settings, main, "1.9", [&](const std::string& url) {
        ++fetches;
        EXPECT_EQ(url, "https://example.org/feed.xml");
        return UpdateChecker::Fetched{true, kFeed, {}};
    });
    int changes = 0;
    checker.onCanCheckChanged([&] { ++changes; });
    EXPECT_FALSE(checker.canCheckForUpdates());
    // Without a feed address the request is dropped and its callback is not called, not even with
    // a failure.
    checker.checkForUpdates([](UpdateCheckResult) { ADD_FAILURE() << "no feed, no check"; });

    settings.setValue(UpdateChecker::kFeedKey, std::string("https://example.org/feed.xml"));
    EXPECT_TRUE(checker.canCheckForUpdates());
    std::optional<UpdateCheckResult> result;
    checker.checkForUpdates([&](UpdateCheckResult r) { result = std::move(r); });
    // The check counts as running until its result has been delivered on the main executor, which
    // the test has not turned yet.
    EXPECT_FALSE(checker.canCheckForUpdates());
    // A second request is dropped rather than queued, which is why the fetch count below stays at
    // 1.
    checker.checkForUpdates([](UpdateCheckResult) { ADD_FAILURE() << "a check is already running"; });
    main.waitForPostAndRun();

    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->kind, UpdateCheckResult::Kind::updateAvailable);
    EXPECT_EQ(result->newest.displayVersion, "1.10");
    EXPECT_TRUE(checker.canCheckForUpdates());
    EXPECT_EQ(fetches, 1);
    // The answer flips three times in this test: on when the feed is set, off when the check
    // starts, on when it ends. The listener is called twice, so not every flip comes with a call.
    EXPECT_EQ(changes, 2);
}

TEST(UpdateChecker, AFailedFetchIsReportedInASentence) {
    MemoryKeyValueStore settings;
    settings.setValue(UpdateChecker::kFeedKey, std::string("https://example.org/feed.xml"));
    orvane::testing::SignallingExecutor main;
    UpdateChecker checker(settings, main, "1.0",
                          [](const std::string&) { return UpdateChecker::Fetched{false, {}, "Connection refused"}; });
    std::optional<UpdateCheckResult> result;
    checker.checkForUpdates([&](UpdateCheckResult r) { result = std::move(r); });
    main.waitForPostAndRun();
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->kind, UpdateCheckResult::Kind::failed);
    EXPECT_EQ(result->message, "Orvane could not check for updates: Connection refused");
}

TEST(UpdateChecker, FetchesOnlyWebAddresses) {
    // libcurl can read file addresses itself, so the scheme has to be refused before a local file
    // comes back as a feed.
    const auto local = UpdateChecker::fetchOverHttp("file:///etc/hostname");
    EXPECT_FALSE(local.ok);
    EXPECT_TRUE(local.body.empty());
    // Nothing listens on port 1 of this machine: curl's own failure comes back.
    const auto refused = UpdateChecker::fetchOverHttp("http://127.0.0.1:1/feed.xml");
    EXPECT_FALSE(refused.ok);
    EXPECT_FALSE(refused.error.empty());
}

TEST(UpdateChecker, FetchesAFeedOverHttpAndRefusesOneTooLarge) {
    {
        OneShotServer server(kFeed);
        const auto fetched = UpdateChecker::fetchOverHttp(server.url());
        ASSERT_TRUE(fetched.ok) << fetched.error;
        EXPECT_EQ(fetched.body, kFeed);
    }
    // One byte over the limit is the smallest body that must be refused, and the caller gets an
    // empty body instead of a shortened one.
    OneShotServer server(std::string(UpdateChecker::kMaxFeedBytes + 1, 'x'));
    const auto fetched = UpdateChecker::fetchOverHttp(server.url());
    EXPECT_FALSE(fetched.ok);
    EXPECT_EQ(fetched.error, "The update feed is too large.");
    EXPECT_TRUE(fetched.body.empty());
}
