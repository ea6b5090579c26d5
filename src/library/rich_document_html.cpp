/*
 * Runs pandoc on a document and serves later requests from a cache folder. convert looks for a
 * finished entry, then for a remembered failure, and only then runs pandoc in a draft folder,
 * which it renames to the entry's digest name. Because entries appear by rename, finding the HTML
 * file is enough to know that an entry is whole. The mutex guards failedKeys_ alone and is not
 * held while pandoc runs, so two threads may convert the same document at once; the rename settles
 * which result stays.
 */
#include "library/rich_document_html.h"

#include "base/atomic_file.h"
#include "base/child_process.h"
#include "base/file_name.h"
#include "base/log.h"
#include "base/temporary_files.h"
#include "library/media_remux.h"
#include "platform/xdg_folders.h"

#include <algorithm>
#include <cstdlib>
#include <system_error>

namespace orvane {

namespace {

namespace fs = std::filesystem;

constexpr const char* kHtmlName = "document.html";
// Pictures go here, inside the entry; the HTML names them relative to it.
constexpr const char* kMediaName = "media";
// Entries being made: a conversion writes its own and renames it into place.
constexpr const char* kNewEntryPrefix = ".new-";

// Borrowed, never deleted here: a converter given to setShared must outlive its use.
RichDocumentHtml* sharedConverter = nullptr;

void removeQuietly(const fs::path& path) {
    std::error_code ec;
    fs::remove_all(path, ec);
}

// A complete entry: its HTML is there (it is renamed into place whole).
std::optional<RichDocumentHtml::Converted> complete(const fs::path& entry) {
    std::error_code ec;
    if (!fs::is_regular_file(entry / kHtmlName, ec)) return std::nullopt;
    // Used now: the trim keeps it longer than entries not looked at.
    fs::last_write_time(entry, fs::file_time_type::clock::now(), ec);
    // `ec` is not checked: an entry whose time could not be updated is still served.
    return RichDocumentHtml::Converted{entry / kHtmlName, entry / kMediaName};
}

}  // namespace

std::optional<std::string_view> RichDocumentHtml::formatOf(std::string_view extension) {
    if (extension == "docx") return "docx";
    if (extension == "odt") return "odt";
    if (extension == "rtf") return "rtf";
    return std::nullopt;
}

RichDocumentHtml::RichDocumentHtml(fs::path cacheFolder, std::optional<std::string> pandoc)
    : folder_(std::move(cacheFolder)), pandoc_(std::move(pandoc)) {}

RichDocumentHtml& RichDocumentHtml::shared() {
    // Tested before the static below, so the search for pandoc waits until the application's own
    // converter is needed. That search runs once per process.
    if (sharedConverter) return *sharedConverter;
    static RichDocumentHtml application(defaultCacheFolder(), findExecutable("pandoc"));
    return application;
}

void RichDocumentHtml::setShared(RichDocumentHtml* converter) { sharedConverter = converter; }

fs::path RichDocumentHtml::defaultCacheFolder() {
    if (const auto cache = XdgFolders::cacheHome()) return *cache / "Orvane" / "documents";
    static const PrivateFolder scratch("orvane-documents-");
    // An empty path means no folder could be made; converts then answers false for every file.
    return scratch.path().empty() ? fs::path() : fs::path(scratch.path());
}

bool RichDocumentHtml::converts(const std::string& file) const {
    // An empty folder must be refused, since entry paths would otherwise be relative to the
    // working directory.
    return pandoc_ && !folder_.empty() && formatOf(lowercasedExtension(file));
}

std::vector<std::string> RichDocumentHtml::arguments(std::string_view format, const std::string& source) {
    // The media name is relative because convert runs pandoc inside the draft, so the links in the
    // HTML still hold after the rename. The "--" keeps a source that begins with a dash from being
    // read as an option.
    return {"+RTS", kPandocHeap, "-RTS",
            // Reads nothing but the document: no linked pictures, no included files.
            "--sandbox", "--from=" + std::string(format), "--to=html5", std::string("--extract-media=") + kMediaName,
            "--", source};
}

std::optional<fs::path> RichDocumentHtml::entryOf(const std::string& file, std::string* key) const {
    const auto attributes = MediaRemux::versionOf(file);
    if (!attributes || attributes->size > kLargestSource) return std::nullopt;
    // Size and modification time are part of the key, so an edited document gets a new entry and
    // leaves an earlier failure behind.
    const std::string cacheKey = MediaRemux::cacheKey(file, attributes->size, attributes->mtime);
    if (key) *key = cacheKey;
    return folder_ / MediaRemux::cacheDigest(cacheKey);
}

std::optional<RichDocumentHtml::Converted> RichDocumentHtml::cached(const std::string& file) const {
    if (!converts(file)) return std::nullopt;
    const auto entry = entryOf(file, nullptr);
    return entry ? complete(*entry) : std::nullopt;
}

std::optional<RichDocumentHtml::Converted> RichDocumentHtml::convert(const std::string& file,
                                                                     const std::atomic<bool>* cancel) {
    if (!converts(file)) return std::nullopt;
    std::string key;
    const auto entry = entryOf(file, &key);
    if (!entry) return std::nullopt;
    if (auto done = complete(*entry)) return done;
    {
        std::lock_guard lock(mutex_);
        if (failedKeys_.contains(key)) return std::nullopt;
    }
    // For outcomes blamed on the document, a timeout included. A cancel, or a draft that cannot be
    // made or written, returns without it, so a later call tries again.
    const auto fail = [&]() -> std::optional<Converted> {
        std::lock_guard lock(mutex_);
        failedKeys_.insert(key);
        return std::nullopt;
    };

    std::error_code ec;
    fs::create_directories(folder_, ec);
    // mkdtemp replaces the six X's in place. The draft lies inside folder_ so that the rename
    // stays within one folder. An error from create_directories shows up as a failure here.
    std::string pattern = (folder_ / kNewEntryPrefix).string() + "XXXXXX";
    if (!::mkdtemp(pattern.data())) return std::nullopt;
    const fs::path draft = pattern;

    ChildProcessRequest request;
    request.executable = *pandoc_;
    // The path is made absolute because pandoc runs in the draft folder. Dereferencing formatOf
    // relies on the converts check above.
    request.arguments = arguments(*formatOf(lowercasedExtension(file)), fs::absolute(file, ec).string());
    request.workingDirectory = draft.string();
    request.timeoutSeconds = kBudgetSeconds;
    request.outputLimit = kLargestHtml;
    request.cancel = cancel;
    const ChildProcessResult result = runChildProcess(request);
    if (!result.succeeded() || result.outputTruncated || result.standardOutput.empty()) {
        removeQuietly(draft);
        if (result.cancelled) return std::nullopt;
        if (result.timedOut) log("Orvane preview: pandoc overran its budget on ", file, "; its plain text is shown");
        return fail();
    }
    if (!writeFileAtomically((draft / kHtmlName).string(), result.standardOutput)) {
        removeQuietly(draft);
        return std::nullopt;
    }
    fs::rename(draft, *entry, ec);
    // Another conversion of the same document may have put its own there first.
    if (ec) removeQuietly(draft);
    // Looked up again whatever the rename gave, so the thread that lost the race returns the
    // winner's entry.
    auto done = complete(*entry);
    if (done) trimCache(folder_, *entry);
    return done;
}

void RichDocumentHtml::trimCache(const fs::path& folder, const fs::path& keep, std::uint64_t limit) {
    // Another thread's draft is its to finish or remove.
    MediaRemux::trimCache(folder, keep, limit, kNewEntryPrefix);
}

}  // namespace orvane
