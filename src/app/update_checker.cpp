/*
 * Downloads an appcast feed away from the main loop, finds its newest release and reports how that
 * compares with the running version. A check reads the feed address from the settings, fetches and
 * evaluates on the worker's queue, then posts to the main loop, where running_ falls, the listener
 * is told and the callback gets the result. running_ rises before the work is queued, so a second
 * request is ignored until that post has run.
 */
#include "app/update_checker.h"

#include "base/executor.h"
#include "base/key_value_store.h"
#include "base/serial_queue.h"
#include "base/settings_keys.h"
#include "base/text.h"

#include <curl/curl.h>
#include <pugixml.hpp>

#include <charconv>
#include <cstring>

namespace orvane {

namespace {

// A feed answers in seconds; a stalled server must not hold the check (or the
// process leaving) for long.
constexpr long kConnectSeconds = 10;
constexpr long kTotalSeconds = 20;
constexpr long kMaxRedirects = 5;

// pugixml does not resolve namespaces, so the prefix is cut off the raw name: "a:version" and
// "version" both give "version".
std::string_view localName(const char* name) {
    std::string_view n(name);
    const auto colon = n.rfind(':');
    return colon == std::string_view::npos ? n : n.substr(colon + 1);
}

bool isWebAddress(std::string_view url) {
    return url.starts_with("https://") || url.starts_with("http://");
}

// The first child element, or attribute of the enclosure, with this local name.
std::string field(const pugi::xml_node& item, std::string_view name) {
    for (const auto& child : item.children()) {
        if (child.type() == pugi::node_element && localName(child.name()) == name) return child.text().get();
    }
    for (const auto& child : item.children()) {
        if (localName(child.name()) != "enclosure") continue;
        for (const auto& attribute : child.attributes()) {
            if (localName(attribute.name()) == name) return attribute.value();
        }
    }
    return {};
}

std::string trimmed(std::string_view text) { return std::string(trimmedASCIIWhitespace(text)); }

// curl hands over the body in pieces. The limit is tested on the sum before appending, so a feed
// of exactly 2 MiB (2 << 20 = 2,097,152 bytes) still passes.
std::size_t appendBody(char* data, std::size_t size, std::size_t count, void* userData) {
    auto* body = static_cast<std::string*>(userData);
    const std::size_t bytes = size * count;
    // Returning less than was handed over makes curl abandon the transfer.
    if (body->size() + bytes > UpdateChecker::kMaxFeedBytes) return 0;
    body->append(data, bytes);
    return bytes;
}

}  // namespace

std::vector<AppcastItem> parseAppcast(std::string_view xml) {
    pugi::xml_document doc;
    // Plain parsing: no external entities, no DTD processing.
    if (!doc.load_buffer(xml.data(), xml.size(), pugi::parse_default)) return {};
    std::vector<AppcastItem> items;
    for (const auto& node : doc.select_nodes("//*[local-name()='item']")) {
        const pugi::xml_node item = node.node();
        AppcastItem entry;
        entry.version = trimmed(field(item, "version"));
        if (entry.version.empty()) continue;
        entry.displayVersion = trimmed(field(item, "shortVersionString"));
        if (entry.displayVersion.empty()) entry.displayVersion = entry.version;
        entry.title = trimmed(field(item, "title"));
        std::string link = trimmed(field(item, "link"));
        if (isWebAddress(link)) entry.link = std::move(link);
        items.push_back(std::move(entry));
    }
    return items;
}

// Walks both strings together: "1.10" against "1.9" passes 1 = 1, then finds 10 > 9 and gives 1. A
// string that has run out goes on yielding 0, which makes "1.2" and "1.2.0" equal. Leading digits
// count, so "4b" reads as 4.
int compareVersions(std::string_view a, std::string_view b) {
    // Reads the next number of a dotted version; a missing or non-numeric part counts as 0.
    auto next = [](std::string_view& v) -> unsigned long long {
        const auto dot = v.find('.');
        const std::string_view part = v.substr(0, dot);
        v = dot == std::string_view::npos ? std::string_view() : v.substr(dot + 1);
        unsigned long long n = 0;
        std::from_chars(part.data(), part.data() + part.size(), n);
        return n;
    };
    while (!a.empty() || !b.empty()) {
        const auto x = next(a);
        const auto y = next(b);
        if (x != y) return x < y ? -1 : 1;
    }
    return 0;
}

UpdateCheckResult evaluateAppcast(std::string_view xml, std::string_view currentVersion) {
    const auto items = parseAppcast(xml);
    UpdateCheckResult result;
    if (items.empty()) {
        result.message = "The update feed could not be read.";
        return result;
    }
    const AppcastItem* newest = &items.front();
    for (const auto& item : items) {
        // Strictly greater: among equal versions the first stays, and the feed need not be sorted.
        if (compareVersions(item.version, newest->version) > 0) newest = &item;
    }
    if (compareVersions(newest->version, currentVersion) > 0) {
        result.kind = UpdateCheckResult::Kind::updateAvailable;
        result.newest = *newest;
    } else {
        result.kind = UpdateCheckResult::Kind::upToDate;
    }
    return result;
}

UpdateChecker::Fetched UpdateChecker::fetchOverHttp(const std::string& url) {
    Fetched fetched;
    if (!isWebAddress(url)) {
        fetched.error = "The update feed address must begin with https:// or http://.";
        return fetched;
    }
    // The static runs curl's global start-up once, before a handle is made here; a failure is
    // remembered and makes later calls fail too.
    static const bool initialised = [] { return curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; }();
    CURL* curl = initialised ? curl_easy_init() : nullptr;
    if (!curl) {
        fetched.error = "The network library could not be started.";
        return fetched;
    }
    // Zeroed so that its first character tells below whether curl wrote a message; it has to live
    // until the handle is cleaned up.
    char errorText[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    // The prefix test above sees only the first address, so redirects need their own limit to web
    // protocols.
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, kMaxRedirects);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, kConnectSeconds);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, kTotalSeconds);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_USERAGENT, "Orvane/1");
    // Turns an HTTP status of 400 or more into a failure, so an error page is not parsed as a
    // feed.
    curl_easy_setopt(curl, CURLOPT_FAILONERROR, 1L);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorText);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, appendBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &fetched.body);
    const CURLcode code = curl_easy_perform(curl);
    curl_easy_cleanup(curl);
    if (code == CURLE_OK) {
        fetched.ok = true;
    } else {
        fetched.body.clear();
        // Tested first because a refusal by appendBody comes back as this code, and curl's own
        // text would not mention the size.
        fetched.error = code == CURLE_WRITE_ERROR ? std::string("The update feed is too large.")
                        : errorText[0]            ? std::string(errorText)
                                                  : std::string(curl_easy_strerror(code));
    }
    return fetched;
}

struct UpdateChecker::Worker {
    SerialQueue queue{"Orvane update check"};
};

UpdateChecker::UpdateChecker(KeyValueStore& settings, MainExecutor& main, std::string currentVersion, Fetch fetch)
    : settings_(settings),
      main_(main),
      currentVersion_(std::move(currentVersion)),
      fetch_(std::move(fetch)),
      alive_(std::make_shared<bool>(true)),
      worker_(std::make_unique<Worker>()) {}

// alive_ turns false before the wait, so a result posted meanwhile is discarded when the main loop
// reaches it.
UpdateChecker::~UpdateChecker() {
    *alive_ = false;
    worker_.reset();  // waits for a fetch in flight, bounded by its time-out
}

bool UpdateChecker::hasFeed() const { return !readSetting(settings_, Settings::updateFeedURL).empty(); }

bool UpdateChecker::canCheckForUpdates() const { return !running_ && hasFeed(); }

void UpdateChecker::checkForUpdates(std::function<void(UpdateCheckResult)> done) {
    if (!canCheckForUpdates()) return;
    running_ = true;
    if (listener_) listener_();
    const std::string url = readSetting(settings_, Settings::updateFeedURL);
    // The work gets copies of the address, the fetch function and the version. Through this it
    // uses only main_, which stays valid because the destructor waits for the queue.
    worker_->queue.async([this, url, done = std::move(done), alive = alive_, fetch = fetch_,
                          current = currentVersion_] {
        const Fetched fetched = fetch(url);
        UpdateCheckResult result;
        if (fetched.ok) {
            result = evaluateAppcast(fetched.body, current);
        } else {
            result.message = "Orvane could not check for updates: " + fetched.error;
        }
        main_.post([this, alive, done, result = std::move(result)] {
            // Checked before a member is touched, since this may be gone by now; the captured
            // shared_ptr keeps the flag itself readable.
            if (!*alive) return;
            // Lowered first, so the listener sees that no check is running and `done` may start
            // the next one.
            running_ = false;
            if (listener_) listener_();
            if (done) done(result);
        });
    });
}

}  // namespace orvane
