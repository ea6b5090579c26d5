/*
 * Fetches the files of a model repository that match given patterns into a local folder, over HTTP
 * through libcurl. The listing at one revision comes first and yields names, sizes and hashes.
 * Each wanted file is then written to a partial file, checked against the listing and renamed to
 * its final name. One Session carries the requests of a snapshot, while a Transfer per request
 * links the curl callbacks to the caller: limits and the pause flag go in, byte counts and the
 * reason for a stop come out. Partial files on disk are the only memory between runs, so which
 * exits keep or remove them decides what can be resumed.
 */
#include "ml/hub_client.h"

#include "base/display_text.h"
#include "base/key_value_store.h"
#include "base/log.h"
#include "base/settings_keys.h"
#include "ml/model_json.h"

#include <curl/curl.h>
#include <fnmatch.h>
#include <nlohmann/json.hpp>
#include <openssl/evp.h>

#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <filesystem>
#include <optional>

namespace orvane {

namespace {

namespace fs = std::filesystem;

// A transfer slower than this many bytes a second for kStallSeconds is abandoned.
constexpr long kStallBytesPerSecond = 1;
constexpr long kStallSeconds = 60;
// Bounds the connection phase only; a transfer that is running has no total limit, just the stall
// rule above.
constexpr long kConnectSeconds = 30;
constexpr long kMaxRedirects = 5;

// One entry of the listing. At most one of the two hashes is set, because parseListing looks at
// the blob id only when the entry has no large-file object.
struct RemoteFile {
    std::string path;
    std::optional<std::uint64_t> size;
    std::optional<std::string> sha256;  // large files: the hash of their content
    std::optional<std::string> blobId;  // small files: the hash of their content as a stored blob
};

// Upper-case digits are refused because fileDigest writes lower case and the two are compared as
// plain text.
bool isLowerHex(const std::string& text, std::size_t digits) {
    return text.size() == digits &&
           std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

struct DigestDeleter {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

// The lower-case hex digest of a file's bytes, after `prefix`; absent when it cannot be read.
std::optional<std::string> fileDigest(const std::string& path, const char* algorithm, const std::string& prefix) {
    const std::unique_ptr<EVP_MD_CTX, DigestDeleter> context(EVP_MD_CTX_new());
    EVP_MD* digest = EVP_MD_fetch(nullptr, algorithm, nullptr);
    // A context that could not be allocated or an unknown algorithm ends here as absent.
    // Initialising gives the context its own reference to the digest, which is why the fetched one
    // can be freed on the next line, before any data is hashed.
    const bool started = context && digest && EVP_DigestInit_ex2(context.get(), digest, nullptr) == 1;
    EVP_MD_free(digest);
    if (!started || EVP_DigestUpdate(context.get(), prefix.data(), prefix.size()) != 1) return std::nullopt;
    std::FILE* in = std::fopen(path.c_str(), "rb");
    if (!in) return std::nullopt;
    // Reading in pieces of 1 MiB keeps memory flat however large the weights are.
    std::vector<char> buffer(1 << 20);
    bool ok = true;
    for (std::size_t n; (n = std::fread(buffer.data(), 1, buffer.size(), in)) > 0;)
        if (EVP_DigestUpdate(context.get(), buffer.data(), n) != 1) ok = false;
    // A read of zero bytes ends the loop both at the end of the file and on an error; only ferror
    // tells them apart. Without it a half-read file would yield a digest that looks valid.
    ok = ok && !std::ferror(in);
    std::fclose(in);
    unsigned char bytes[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (!ok || EVP_DigestFinal_ex(context.get(), bytes, &length) != 1) return std::nullopt;
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    for (unsigned int i = 0; i < length; ++i) {
        // High half of the byte first: 0xaf gives index 10, then 15, and so "af".
        text += kDigits[bytes[i] >> 4];
        text += kDigits[bytes[i] & 15];
    }
    return text;
}

// Whether a complete file holds what the hub announced: its SHA-256 where the
// hub lists one, else its blob id; a file listed with neither passes on its size.
bool matchesAnnounced(const std::string& path, const RemoteFile& file, std::uint64_t size) {
    // An unreadable file gives an absent digest, which never equals a present one, so it counts as
    // a mismatch.
    if (file.sha256) return fileDigest(path, "SHA256", {}) == file.sha256;
    // A blob id is the SHA-1 of a short header followed by the content, as Git computes it. For a
    // file of 12 bytes the header is "blob 12" and a zero byte; the zero byte is part of the
    // string's length and is hashed too.
    if (file.blobId) return fileDigest(path, "SHA1", "blob " + std::to_string(size) + '\0') == file.blobId;
    return true;
}

// The initialiser of a function-local static runs once even when several threads start their first
// snapshot together.
void initCurlOnce() {
    static const bool done = [] { return curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; }();
    (void)done;
}

// Repository ids and revisions go into URLs: only the characters hubs use.
bool isSafeName(const std::string& text, bool slashes) {
    // Slashes are allowed for repository ids such as "group/model" but not for revisions; one at
    // either end is refused, since the name is placed between slashes in the URL.
    if (text.empty() || text.size() > 256 || text.front() == '/' || text.back() == '/') return false;
    for (char c : text) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                        c == '_' || c == '.' || (slashes && c == '/');
        if (!ok) return false;
    }
    // Refuses two dots anywhere, so "a..b" fails as well as "../a".
    return text.find("..") == std::string::npos;
}

// A listed path becomes a file under the destination: it must stay inside it.
bool isSafeRelativePath(const std::string& path) {
    if (path.empty() || path.size() > 1024 || path.front() == '/') return false;
    for (unsigned char c : path)
        if (c < 0x20 || c == 0x7f || c == '\\') return false;
    std::size_t start = 0;
    // The bound is inclusive so that a trailing slash is seen: "a/" has length 2, the second round
    // starts at 2, finds an empty part and refuses the path. For "a/b" the rounds start at 0 and
    // 2, and 4 ends the loop.
    while (start <= path.size()) {
        const std::size_t end = std::min(path.find('/', start), path.size());
        const std::string part = path.substr(start, end - start);
        if (part.empty() || part == "." || part == "..") return false;
        start = end + 1;
    }
    return true;
}

// Escapes the text between slashes and puts the slashes back, because curl would escape them too:
// "a b/c" becomes "a%20b/c".
std::string escapePath(CURL* curl, const std::string& path) {
    std::string out;
    std::size_t start = 0;
    while (start <= path.size()) {
        const std::size_t end = std::min(path.find('/', start), path.size());
        char* escaped = curl_easy_escape(curl, path.data() + start, static_cast<int>(end - start));
        if (!out.empty() || start > 0) out += '/';
        out += escaped ? escaped : "";
        curl_free(escaped);
        start = end + 1;
    }
    return out;
}

// State of one request, shared with the callbacks through their user pointer. With `file` set the
// bytes go to disk, otherwise they collect in `body`. The object must outlive the curl call; the
// file stays the caller's to close.
struct Transfer {
    const std::atomic<bool>* pause = nullptr;
    // Looked at every kSpaceCheckBytes written: true when the disk is nearly full.
    std::function<bool()> diskNearlyFull;
    // Compared with `written`, so it is a position in the file and not a number of bytes since the
    // last check.
    std::uint64_t nextSpaceCheck = 0;
    // This flag and `overflow` record why writeBody stopped, since curl reports either case as the
    // same write error.
    bool diskFull = false;
    std::function<void(std::uint64_t)> onBytes;
    std::string body;  // listing
    std::size_t bodyLimit = 0;
    std::FILE* file = nullptr;
    // Length of the file so far, including what an earlier attempt left, so limits and progress
    // hold for resumed files too.
    std::uint64_t written = 0;
    bool overflow = false;
    std::uint64_t limit = 0;  // most bytes a file may take
    CURL* curl = nullptr;
    bool resuming = false;  // asked for a range; checked at the first bytes
};

// Curl takes a return value other than the number of bytes offered as a failure and ends the
// transfer. Returning 0 is therefore how each stop below is made.
std::size_t writeBody(char* data, std::size_t size, std::size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const std::size_t n = size * count;
    if (t->file) {
        if (t->resuming) {
            t->resuming = false;
            long status = 0;
            curl_easy_getinfo(t->curl, CURLINFO_RESPONSE_CODE, &status);
            // 206 means the server sends just the requested range. Under any other status the
            // bytes start at the beginning of the file, and appending them to the old part would
            // corrupt it.
            if (status != 206) {
                // The server ignored the range and sends the whole file: start the part over.
                if (std::fflush(t->file) != 0 || ::ftruncate(fileno(t->file), 0) != 0) return 0;
                // The stream was opened for appending, so with the file cut to nothing the next
                // write lands at offset 0. The count must go back to zero with it or the limit
                // would be hit early.
                std::rewind(t->file);
                t->written = 0;
            }
        }
        // Checked before writing, and reaching the limit exactly is allowed: with a limit of 100
        // and 90 written, 10 more bytes pass and 11 stop the transfer.
        if (t->written + n > t->limit) {
            t->overflow = true;
            return 0;
        }
        if (std::fwrite(data, 1, n, t->file) != n) {
            // Read straight after the failed write, before another call can change errno. A quota
            // that is used up counts as a full disk.
            t->diskFull = errno == ENOSPC || errno == EDQUOT;
            return 0;
        }
        t->written += n;
        if (t->diskNearlyFull && t->written >= t->nextSpaceCheck) {
            t->nextSpaceCheck = t->written + HubClient::kSpaceCheckBytes;
            if (t->diskNearlyFull()) {
                t->diskFull = true;
                return 0;
            }
        }
        if (t->onBytes) t->onBytes(t->written);
        return n;
    }
    if (t->body.size() + n > t->bodyLimit) {
        t->overflow = true;
        return 0;
    }
    t->body.append(data, n);
    return n;
}

// Curl also calls this while no data arrives, so a pause takes effect during a stall. A return of
// 1 makes the request end with CURLE_ABORTED_BY_CALLBACK, which snapshot reads as a pause.
int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    const auto* t = static_cast<Transfer*>(user);
    return t->pause && t->pause->load() ? 1 : 0;
}

// Owns one curl handle for a whole snapshot. The handle may be null when curl could not create it,
// so snapshot checks it before the first request.
class Session {
public:
    explicit Session(const std::string& endpoint) : curl_(curl_easy_init()), https_(endpoint.starts_with("https:")) {}
    ~Session() {
        if (curl_) curl_easy_cleanup(curl_);
    }
    CURL* handle() const { return curl_; }

    // Performs one GET; `rangeStart` > 0 asks for the rest of a file.
    CURLcode get(const std::string& url, Transfer& t, std::uint64_t rangeStart, long& status) {
        // Clears the options of the previous request but keeps open connections for reuse. Without
        // it the range of a resumed file would also apply to the next one, since a range is set
        // only when one is needed.
        curl_easy_reset(curl_);
        curl_easy_setopt(curl_, CURLOPT_URL, url.c_str());
        curl_easy_setopt(curl_, CURLOPT_PROTOCOLS_STR, "http,https");
        // Never follow a redirect from an encrypted hub to a plain one.
        curl_easy_setopt(curl_, CURLOPT_REDIR_PROTOCOLS_STR, https_ ? "https" : "http,https");
        curl_easy_setopt(curl_, CURLOPT_FOLLOWLOCATION, 1L);
        curl_easy_setopt(curl_, CURLOPT_MAXREDIRS, kMaxRedirects);
        curl_easy_setopt(curl_, CURLOPT_CONNECTTIMEOUT, kConnectSeconds);
        curl_easy_setopt(curl_, CURLOPT_LOW_SPEED_LIMIT, kStallBytesPerSecond);
        curl_easy_setopt(curl_, CURLOPT_LOW_SPEED_TIME, kStallSeconds);
        // Keeps curl from using signals for timeouts, which would be unsound in a program with
        // several threads.
        curl_easy_setopt(curl_, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(curl_, CURLOPT_USERAGENT, "Orvane/1");
        curl_easy_setopt(curl_, CURLOPT_WRITEFUNCTION, writeBody);
        curl_easy_setopt(curl_, CURLOPT_WRITEDATA, &t);
        // Curl calls the progress function only when this is switched off; pausing depends on it.
        curl_easy_setopt(curl_, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(curl_, CURLOPT_XFERINFOFUNCTION, onProgress);
        curl_easy_setopt(curl_, CURLOPT_XFERINFODATA, &t);
        // Turns a status of 400 or more into an error, so that the text of an error page is not
        // written into a model file.
        curl_easy_setopt(curl_, CURLOPT_FAILONERROR, 1L);
        const std::string range = std::to_string(rangeStart) + "-";
        // An open range such as "1000-" skips the first 1000 bytes and asks for everything after
        // them.
        if (rangeStart > 0) curl_easy_setopt(curl_, CURLOPT_RANGE, range.c_str());
        const CURLcode code = curl_easy_perform(curl_);
        // Stays 0 when no response arrived at all.
        status = 0;
        curl_easy_getinfo(curl_, CURLINFO_RESPONSE_CODE, &status);
        return code;
    }

private:
    CURL* curl_;
    bool https_;
};

using Kind = HubClient::Result::Kind;

HubClient::Result failure(Kind kind, std::string error) {
    HubClient::Result result;
    result.error = std::move(error);
    result.kind = kind;
    return result;
}

HubClient::Result paused() {
    HubClient::Result result;
    result.paused = true;
    result.error = "paused";
    result.kind = Kind::paused;
    return result;
}

// Unknown free space is stored as 0. The sentence for noSpace is the one that shows this number,
// and snapshot returns that kind only when the free space is known.
HubClient::Result spaceFailure(Kind kind, std::uint64_t needed, std::optional<std::uint64_t> free) {
    HubClient::Result result = failure(kind, kind == Kind::diskFull ? "the disk is full" : "not enough free space");
    result.bytesNeeded = needed;
    result.bytesFree = free.value_or(0);
    return result;
}

std::optional<std::vector<RemoteFile>> parseListing(const std::string& body, std::string& error) {
    std::string refused;
    auto parsed = ModelJson::parse(body, HubClient::kMaxListingBytes, ModelJson::kMaxIndexValues, refused);
    if (!refused.empty()) {
        error = "the hub’s file list is not readable: " + refused;
        return std::nullopt;
    }
    // An absent result becomes a JSON null, which fails the object test below and gets the general
    // message.
    const nlohmann::json json = parsed ? std::move(*parsed) : nlohmann::json();
    if (!json.is_object() || !json.contains("siblings") || !json["siblings"].is_array()) {
        error = "the hub’s file list is not readable";
        return std::nullopt;
    }
    std::vector<RemoteFile> files;
    for (const auto& entry : json["siblings"]) {
        if (files.size() >= HubClient::kMaxFiles) {
            error = "the repository lists too many files";
            return std::nullopt;
        }
        if (!entry.is_object() || !entry.contains("rfilename") || !entry["rfilename"].is_string()) continue;
        RemoteFile file{entry["rfilename"].get<std::string>(), std::nullopt};
        // One bad name refuses the whole listing, even if no pattern would have selected that
        // file.
        if (!isSafeRelativePath(file.path)) {
            error = "the repository lists an unsafe file name";
            return std::nullopt;
        }
        if (const auto size = entry.find("size"); size != entry.end() && size->is_number_unsigned())
            file.size = size->get<std::uint64_t>();
        // A file kept in large-file storage: its size and hash are those of the content.
        if (const auto lfs = entry.find("lfs"); lfs != entry.end() && lfs->is_object()) {
            // Replaces a size taken from the entry itself, because the hash beside it belongs to
            // this content.
            if (const auto size = lfs->find("size"); size != lfs->end() && size->is_number_unsigned())
                file.size = size->get<std::uint64_t>();
            if (const auto sha = lfs->find("sha256"); sha != lfs->end() && sha->is_string()) {
                // A SHA-256 is 32 bytes, hence 64 digits; the SHA-1 of a blob id below is 20 bytes
                // and 40 digits.
                if (!isLowerHex(sha->get<std::string>(), 64)) {
                    error = "the repository lists a malformed hash";
                    return std::nullopt;
                }
                file.sha256 = sha->get<std::string>();
            }
        } else if (const auto blob = entry.find("blobId"); blob != entry.end() && blob->is_string()) {
            if (!isLowerHex(blob->get<std::string>(), 40)) {
                error = "the repository lists a malformed hash";
                return std::nullopt;
            }
            file.blobId = blob->get<std::string>();
        }
        files.push_back(std::move(file));
    }
    return files;
}

}  // namespace

HubClient::HubClient(std::string endpoint) : HubClient(std::move(endpoint), Options()) {}

HubClient::HubClient(std::string endpoint, Options options) : endpoint_(std::move(endpoint)), options_(std::move(options)) {
    while (!endpoint_.empty() && endpoint_.back() == '/') endpoint_.pop_back();
    // snapshot calls this function without testing it, so it must be set by the end of
    // construction.
    if (!options_.freeSpace) options_.freeSpace = freeBytes;
}

std::string HubClient::endpointFrom(const KeyValueStore& settings) {
    const std::string value = readSetting(settings, Settings::hubEndpoint);
    // An empty value or one without either scheme falls back to the default endpoint.
    return value.starts_with("https://") || value.starts_with("http://") ? value : kDefaultEndpoint;
}

std::optional<std::uint64_t> HubClient::freeBytes(const std::string& path) {
    std::error_code ec;
    // The destination may not exist before the first download, and statvfs needs an existing path,
    // so the loop below climbs to the nearest parent that exists.
    fs::path at = path.empty() ? fs::path(".") : fs::path(path);
    while (!fs::exists(at, ec) && at.has_parent_path() && at.parent_path() != at) at = at.parent_path();
    struct statvfs disk {};
    if (::statvfs(at.c_str(), &disk) != 0) return std::nullopt;
    // Counts the blocks open to ordinary users, not those reserved for root: 1000 blocks of 4096
    // bytes are 4,096,000 bytes.
    return static_cast<std::uint64_t>(disk.f_bavail) * static_cast<std::uint64_t>(disk.f_frsize);
}

std::string HubClient::Result::sentence() const {
    // An empty text means there is nothing to tell the user. The promises made here about kept or
    // removed files mirror what snapshot does before returning each kind, so change both together.
    switch (kind) {
    case Kind::none:
    case Kind::paused:
        return {};
    case Kind::unreachable:
        return "The download stopped: " + error +
               ". What arrived is kept — Resume goes on from there once the model hub can be reached.";
    case Kind::noSpace:
        return "There isn’t enough free space on the disk: the download needs " +
               byteCountText(static_cast<std::int64_t>(bytesNeeded)) + " and " +
               byteCountText(static_cast<std::int64_t>(bytesFree)) +
               " is free. Free up space, then download again.";
    case Kind::diskFull:
        return "The disk is full: the download stopped and its unfinished file was removed. Free up at least " +
               byteCountText(static_cast<std::int64_t>(bytesNeeded)) + ", then download again.";
    case Kind::damaged:
        return "A downloaded file did not match the model hub’s checksum twice and was removed (" + error +
               "). Download again; if it happens again, the hub or its mirror serves a damaged copy.";
    case Kind::refused:
        return "The model hub’s answer can’t be used: " + error + ".";
    case Kind::local:
        return "The model’s files couldn’t be written: " + error + ".";
    }
    return {};
}

HubClient::Result HubClient::snapshot(const std::string& repository, const std::string& revision,
                                      const std::vector<std::string>& patterns, const std::string& destination,
                                      const std::function<void(double)>& progress,
                                      const std::atomic<bool>* pause) const {
    // Runs in the calling thread until done, and `progress` is called on that thread as well. It
    // stops at the first failure; files already renamed into place stay, and a later call accepts
    // them after checking size and hash.
    initCurlOnce();
    if (!isSafeName(repository, true) || !isSafeName(revision, false))
        return failure(Kind::refused, "the repository name or revision is not valid");
    Session session(endpoint_);
    if (!session.handle()) return failure(Kind::local, "the download library could not start");

    // 1. The file list at the revision, with sizes and hashes.
    Transfer listing;
    listing.pause = pause;
    listing.bodyLimit = kMaxListingBytes;
    long status = 0;
    const std::string listUrl =
        endpoint_ + "/api/models/" + escapePath(session.handle(), repository) + "/revision/" +
        escapePath(session.handle(), revision) + "?blobs=true";
    CURLcode code = session.get(listUrl, listing, 0, status);
    if (code == CURLE_ABORTED_BY_CALLBACK) return paused();
    if (code != CURLE_OK)
        return failure(Kind::unreachable, std::string("the hub’s file list did not arrive (") + curl_easy_strerror(code) + ")");
    std::string error;
    auto files = parseListing(listing.body, error);
    if (!files) return failure(Kind::refused, error);
    std::vector<RemoteFile> wanted;
    for (auto& f : *files)
        for (const auto& p : patterns)
            if (fnmatch(p.c_str(), f.path.c_str(), 0) == 0) {
                // Moving leaves `f` without its path, so the loop must stop at the first match; a
                // second matching pattern would add an empty entry. With no flags, fnmatch lets
                // "*" cross slashes, so "*.json" also picks "1_Pooling/config.json".
                wanted.push_back(std::move(f));
                break;
            }
    if (wanted.empty()) return failure(Kind::refused, "the repository holds no file matching the patterns");

    std::uint64_t total = 0;
    bool sized = true;
    for (const auto& f : wanted) {
        if (f.size && *f.size > kMaxFileBytes) return failure(Kind::refused, "the repository announces a file larger than allowed");
        // A single file without a size makes the byte total useless as a measure, and progress
        // then counts files.
        if (f.size) total += *f.size; else sized = false;
    }
    std::uint64_t doneBytes = 0;
    auto report = [&](std::size_t index, std::uint64_t current) {
        if (!progress) return;
        // With 400 bytes in total, 100 done and 50 of the current file, this gives 0.375. Without
        // sizes, working on the third of four files gives 2 / 4.
        const double fraction = sized && total > 0 ? static_cast<double>(doneBytes + current) / static_cast<double>(total)
                                                   : static_cast<double>(index) / static_cast<double>(wanted.size());
        progress(std::min(1.0, fraction));
    };

    // 2. Room on the disk for what is still to come, and a margin for everything else.
    std::error_code ec;
    // Bytes missing from the files at `from` and after it. A file of 100 bytes with a part of 30
    // adds 70. Files without a size add nothing, so the sum can be lower than the real need.
    const auto stillToCome = [&](std::size_t from) {
        std::uint64_t bytes = 0;
        for (std::size_t i = from; i < wanted.size(); ++i) {
            const RemoteFile& f = wanted[i];
            if (!f.size) continue;
            const fs::path target = fs::path(destination) / f.path;
            if (fs::is_regular_file(target, ec) && fs::file_size(target, ec) == *f.size) continue;
            const fs::path partial = target.string() + kPartialSuffix;
            const std::uint64_t have = fs::is_regular_file(partial, ec) ? fs::file_size(partial, ec) : 0;
            // The minimum keeps the unsigned subtraction from wrapping when the part is longer
            // than the announced size.
            bytes += *f.size - std::min(have, *f.size);
        }
        return bytes;
    };
    // A snapshot that is already complete needs nothing and is not refused on a crowded disk.
    // Unknown free space skips the test too.
    if (const std::uint64_t needed = stillToCome(0); needed > 0) {
        const auto free = options_.freeSpace(destination);
        if (free && *free < needed + options_.diskMargin) return spaceFailure(Kind::noSpace, needed + options_.diskMargin, free);
    }
    const auto diskNearlyFull = [&] {
        const auto free = options_.freeSpace(destination);
        // Half the margin, so that other programs using some space do not stop a download just
        // begun. With a margin of 1000 bytes the start needs 1000 beyond the files, and the
        // transfer stops below 500.
        return free && *free < options_.diskMargin / 2;
    };

    // 3. Each file, resumed where a previous attempt stopped, checked, and fetched
    // once more from its start when what arrived is not what the hub announced.
    for (std::size_t i = 0; i < wanted.size(); ++i) {
        const RemoteFile& f = wanted[i];
        const fs::path target = fs::path(destination) / f.path;
        const fs::path partial = target.string() + kPartialSuffix;
        fs::create_directories(target.parent_path(), ec);
        if (ec) return failure(Kind::local, "cannot create " + target.parent_path().string() + ": " + ec.message());
        // A file without an announced size cannot be recognised as complete and is fetched again.
        if (f.size && fs::is_regular_file(target, ec) && fs::file_size(target, ec) == *f.size) {
            if (matchesAnnounced(target.string(), f, *f.size)) {
                doneBytes += *f.size;
                report(i + 1, 0);
                continue;
            }
            fs::remove(target, ec);  // a damaged copy from before: fetched again
        }
        // Runs at most twice: a good file breaks out, and a second mismatch returns.
        for (int attempt = 0;; ++attempt) {
            std::uint64_t have = fs::is_regular_file(partial, ec) ? fs::file_size(partial, ec) : 0;
            if (f.size && have > *f.size) have = 0;  // not the file we are after: start again
            // Appending keeps the part that is to be continued; "wb" empties whatever is there.
            std::FILE* out = std::fopen(partial.c_str(), have > 0 ? "ab" : "wb");
            if (!out) return failure(Kind::local, "cannot write " + partial.string());
            Transfer t;
            t.pause = pause;
            t.file = out;
            t.written = have;
            t.limit = f.size ? *f.size : kMaxFileBytes;
            t.onBytes = [&](std::uint64_t bytes) { report(i, bytes); };
            t.curl = session.handle();
            t.resuming = have > 0;
            t.diskNearlyFull = diskNearlyFull;
            t.nextSpaceCheck = have + kSpaceCheckBytes;
            const std::string url = endpoint_ + "/" + escapePath(session.handle(), repository) + "/resolve/" +
                                    escapePath(session.handle(), revision) + "/" + escapePath(session.handle(), f.path);
            code = session.get(url, t, have, status);
            // The data is forced to disk before the rename below, so that a crash does not leave
            // the final name on contents that were never stored.
            const bool flushed = std::fflush(out) == 0 && ::fsync(fileno(out)) == 0;
            // Worked out before fclose, which may change errno.
            const bool full = t.diskFull || (!flushed && (errno == ENOSPC || errno == EDQUOT));
            std::fclose(out);
            if (code == CURLE_ABORTED_BY_CALLBACK && !full) return paused();
            // Removing the part gives its space back at once. It also makes stillToCome count this
            // file in full, which is right because the next attempt starts it from zero.
            if (full) {
                fs::remove(partial, ec);
                return spaceFailure(Kind::diskFull, stillToCome(i) + options_.diskMargin, options_.freeSpace(destination));
            }
            // Tested before the curl code, because the stop in writeBody also shows up there as a
            // failed transfer and would be reported as an unreachable hub.
            if (t.overflow) {
                fs::remove(partial, ec);
                return failure(Kind::refused, f.path + " is larger than the hub announced");
            }
            // The part is left in place here, as it is on a pause, and the next snapshot continues
            // from its length.
            if (code != CURLE_OK)
                return failure(Kind::unreachable, f.path + " did not arrive (" + curl_easy_strerror(code) + ")");
            if (!flushed) return failure(Kind::local, "cannot write " + partial.string());
            const std::uint64_t got = fs::file_size(partial, ec);
            const bool whole = !f.size || got == *f.size;
            if (whole && matchesAnnounced(partial.string(), f, got)) {
                // Source and target share a directory, so the rename is a single step and the
                // final name appears only after the check has passed.
                fs::rename(partial, target, ec);
                if (ec) return failure(Kind::local, "cannot finish " + target.string() + ": " + ec.message());
                doneBytes += got;
                report(i + 1, 0);
                break;
            }
            // Without this the second attempt would resume from the bad bytes and fail the same
            // way.
            fs::remove(partial, ec);
            log("Orvane: ", f.path, " of ", repository, whole ? " does not match its hash" : " arrived short",
                attempt == 0 ? "; fetching it again" : "; removed");
            if (attempt > 0) return failure(Kind::damaged, f.path + (whole ? " had the wrong contents" : " arrived short"));
        }
    }
    // The values follow the order of Result's fields, so a change to that struct must be carried
    // over here.
    return {true, false, {}, Kind::none, 0, 0};
}

SnapshotDownloader HubClient::downloader() const {
    // Captures a copy of the client, so the returned function may outlive the object it came from.
    // Its callers learn only success or failure; the reason goes to the log.
    return [client = *this](const std::string& repository, const std::string& revision,
                            const std::vector<std::string>& patterns, const std::string& destination,
                            const std::function<void(double)>& progress) {
        const Result result = client.snapshot(repository, revision, patterns, destination, progress);
        if (!result.ok) log("Orvane: model download of ", repository, " stopped — ", result.error);
        return result.ok;
    };
}

}  // namespace orvane
