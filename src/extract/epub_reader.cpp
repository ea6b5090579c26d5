// EPUB books and the zipped office formats, read member by member into memory.
// Nothing is unpacked to disk, and only regular files are members, so neither a
// package path, a manifest entry nor a link stored in the archive can reach a
// file outside the book.

#include <algorithm>

#include "base/file_name.h"
#include "base/log.h"
#include "base/text.h"
#include "base/uri.h"
#include "extract/readers.h"
#include "extract/xml_document.h"
#include "extract/zip_archive.h"

namespace orvane::TextExtractor {
namespace detail {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The whole read of one book or document, however many passes it takes.
constexpr auto kUnpackBudget = 120s;
// A chapter is text (read at most 48 MiB of it anyway); a workbook part can be large.
constexpr std::size_t kMaxBookMemberBytes = 64u << 20;
// Eight members of the largest allowed size fill this total (8 × 64 MiB).
constexpr std::size_t kMaxBookBytes = 512u << 20;
// An office document reaches its total after only two members of this size.
constexpr std::size_t kMaxOfficeMemberBytes = 256u << 20;
constexpr std::size_t kMaxOfficeBytes = 512u << 20;

// The EPUB standard fixes this name; the file says where the book's package document lies.
constexpr const char* kContainer = "META-INF/container.xml";

// One read of a container under the caps and the time left of its budget.
class ContainerReader {
public:
    // The deadline is set once, at construction, so parsing between two reads also uses up the
    // budget. Only a reference to `path` is kept, so the caller's string must outlive the reader.
    ContainerReader(const std::string& path, std::size_t maxMember, std::size_t maxTotal)
        : path_(path), deadline_(Clock::now() + kUnpackBudget) {
        limits_.maxEntryBytes = maxMember;
        limits_.maxTotalBytes = maxTotal;
    }

    // Reads all members the predicate accepts in one pass. Absent means the pass failed; a pass
    // that matched nothing gives an empty map.
    std::optional<Members> read(const std::function<bool(std::string_view)>& wanted) {
        if (!arm()) return std::nullopt;
        auto members = ZipArchive::readMembers(path_, wanted, limits_, &error_);
        if (!members) return note();
        Members out;
        // When the archive holds a name twice, the later member replaces the earlier one.
        for (ZipMember& m : *members) out[std::move(m.name)] = std::move(m.data);
        return out;
    }

    std::optional<std::string> readOne(std::string_view name) {
        if (!arm()) return std::nullopt;
        auto data = ZipArchive::readMember(path_, name, limits_, &error_);
        if (!data) note();
        return data;
    }

    // Reports the latest error. `failed_` is needed because `error_` holds a value even before
    // anything has gone wrong.
    bool tooLarge() const { return failed_ && error_ == ArchiveError::tooLarge; }

private:
    // Must run before each read, as it hands over only the time still left. If 45 of the 120
    // seconds are gone, the next read gets 75,000 ms.
    bool arm() {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - Clock::now());
        // The cast drops fractions, so less than one millisecond counts as none and a read is not
        // started with a budget of zero.
        if (left.count() <= 0) {
            error_ = ArchiveError::timedOut;
            note();
            return false;
        }
        limits_.budget = left;
        return true;
    }

    // Returns nullopt so that read() can record a failure and return in one statement.
    std::nullopt_t note() {
        failed_ = true;
        // After a timeout in spineOrder, bookDocuments still attempts its main read, which times
        // out again. The flag keeps that to one log line.
        if (error_ == ArchiveError::timedOut && !logged_) {
            logged_ = true;
            const std::size_t slash = path_.rfind('/');
            log("Orvane: unzip of ", slash == std::string::npos ? path_ : path_.substr(slash + 1),
                " overran its time budget — skipping this ePub");
        }
        return std::nullopt;
    }

    const std::string& path_;
    Clock::time_point deadline_;
    ZipLimits limits_;
    ArchiveError error_ = ArchiveError::unreadable;
    bool failed_ = false;
    bool logged_ = false;
};

// Absent for a broken escape or a result that is not UTF-8.
std::optional<std::string> decodedReference(std::string_view text) {
    // "chapter%201.xhtml" becomes "chapter 1.xhtml", the form in which the archive stores the
    // name.
    auto decoded = percentDecoded(text);
    if (!decoded || !isValidUTF8(*decoded)) return std::nullopt;
    return decoded;
}

// A path inside the book from a folder and a relative reference, with "." and
// ".." resolved; absent when it is absolute or climbs above the book's root.
std::optional<std::string> resolvedMember(std::string_view folder, std::string_view reference) {
    // Callers decode percent escapes first, so an escaped slash or ".." is seen here in its plain
    // form.
    if (reference.empty() || reference.front() == '/') return std::nullopt;
    std::vector<std::string_view> parts;
    const std::string joined = folder.empty() ? std::string(reference) : std::string(folder) + "/" + std::string(reference);
    // `parts` holds views into `joined`, which must stay unchanged until the result is put
    // together. Folder "OEBPS/text" with "../img/./a.xhtml" drops "text" and ".", giving
    // "OEBPS/img/a.xhtml".
    std::string_view rest = joined;
    while (!rest.empty()) {
        const std::size_t slash = rest.find('/');
        const std::string_view part = rest.substr(0, slash);
        rest = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash + 1);
        if (part.empty() || part == ".") continue;
        if (part == "..") {
            if (parts.empty()) return std::nullopt;
            parts.pop_back();
            continue;
        }
        parts.push_back(part);
    }
    // A reference such as "a/.." ends at the root itself, which is a folder and not a member.
    if (parts.empty()) return std::nullopt;
    std::string out;
    for (const std::string_view part : parts) {
        if (!out.empty()) out += '/';
        out += part;
    }
    return out;
}

// The members the spine lists, in reading order; empty when any step fails.
std::vector<std::string> spineOrder(ContainerReader& reader) {
    // The way leads from the container file to the package document, then through its manifest (id
    // to file) to its spine (ids in reading order).
    const auto container = reader.readOne(kContainer);
    if (!container) return {};
    const auto containerDoc = parseXML(*container);
    if (!containerDoc) return {};
    // Matching on local-name() finds the element whatever namespace or prefix the file uses. Only
    // the first rootfile is followed.
    const pugi::xml_node rootfile = selectFirst(*containerDoc, "//*[local-name()='rootfile']");
    if (!rootfile || rootfile.type() != pugi::node_element || !rootfile.attribute("full-path")) return {};
    const auto fullPath = decodedReference(rootfile.attribute("full-path").value());
    if (!fullPath) return {};
    const auto packagePath = resolvedMember("", *fullPath);
    if (!packagePath) return {};
    const auto package = reader.readOne(*packagePath);
    if (!package) return {};
    const auto packageDoc = parseXML(*package);
    if (!packageDoc) return {};
    const std::size_t slash = packagePath->rfind('/');
    // Manifest references are relative to the package's folder: for "OEBPS/content.opf" the base
    // is "OEBPS", for "content.opf" it is empty.
    const std::string base = slash == std::string::npos ? std::string() : packagePath->substr(0, slash);

    std::map<std::string, std::string, std::less<>> manifest;
    for (const pugi::xml_node& item : select(*packageDoc, "//*[local-name()='manifest']/*[local-name()='item']")) {
        const pugi::xml_attribute id = item.attribute("id"), href = item.attribute("href");
        if (!id || !href) continue;
        // An item whose reference cannot be decoded is skipped alone. When an id is repeated, the
        // last item wins.
        if (auto decoded = decodedReference(href.value())) manifest[id.value()] = std::move(*decoded);
    }
    std::vector<std::string> order;
    for (const pugi::xml_node& itemref : select(*packageDoc, "//*[local-name()='spine']/*[local-name()='itemref']")) {
        const auto it = manifest.find(std::string_view(itemref.attribute("idref").value()));
        if (it == manifest.end()) continue;
        // Spine entries with an unknown id or a path that leaves the book are dropped, and the
        // others keep their order.
        if (auto member = resolvedMember(base, it->second)) order.push_back(std::move(*member));
    }
    return order;
}

bool isMarkupDocument(std::string_view name) {
    const std::string ext = lowercasedExtension(name);
    return ext == "xhtml" || ext == "html" || ext == "htm";
}

std::vector<std::string> bookDocuments(const std::string& path, bool& tooLarge) {
    ContainerReader reader(path, kMaxBookMemberBytes, kMaxBookBytes);
    std::vector<std::string> order = spineOrder(reader);
    // A size overrun ends the read here. Other failures only leave the order empty, which leads to
    // the fallback below.
    if (reader.tooLarge()) {
        tooLarge = true;
        return {};
    }
    const std::set<std::string, std::less<>> wanted(order.begin(), order.end());
    // Without a usable spine every HTML file in the book is taken. A spine that names only missing
    // files does not trigger this and yields no documents.
    const bool fallback = order.empty();
    auto members = reader.read([&](std::string_view name) {
        return fallback ? isMarkupDocument(name) : wanted.contains(name);
    });
    if (!members) {
        tooLarge = reader.tooLarge();
        return {};
    }
    if (fallback) {
        std::vector<std::pair<std::string, std::string>> byPath;
        // Sorting on the NFC form keeps composed and decomposed spellings of a name together; the
        // stored name is kept for the lookup. The order is by bytes, so "ch10.html" comes before
        // "ch2.html".
        for (const auto& [name, bytes] : *members) byPath.emplace_back(toNFC(name), name);
        std::stable_sort(byPath.begin(), byPath.end());
        for (auto& [normalised, name] : byPath) order.push_back(std::move(name));
    }
    std::vector<std::string> documents;
    for (const std::string& name : order) {
        const auto it = members->find(name);
        if (it == members->end()) continue;  // a fragment reference or a missing file
        // Decoding gets a copy because the spine may list a document twice, and the second time
        // still needs the bytes.
        documents.push_back(decode(std::string(it->second)));
    }
    return documents;
}

}  // namespace

// `tooLarge` is set only when a size cap stopped the read, so the caller can tell that from a book
// without text.
std::optional<std::string> epubText(const std::string& path, bool& tooLarge) {
    std::vector<std::string> stripped;
    for (const std::string& document : bookDocuments(path, tooLarge)) stripped.push_back(stripHTML(document));
    const auto joined = joinedOrAbsent(stripped, "\n\n");
    if (!joined) return std::nullopt;
    const std::string_view trimmed = trimmedWhitespace(*joined);
    if (trimmed.empty()) return std::nullopt;
    return std::string(trimmed);
}

std::optional<std::string> zippedDocumentText(const std::string& path, std::string_view ext, bool& tooLarge) {
    ContainerReader reader(path, kMaxOfficeMemberBytes, kMaxOfficeBytes);
    // The filter keeps images and other media out of memory and out of the byte total.
    const auto wanted = [ext](std::string_view name) {
        const bool xml = name.ends_with(".xml");
        if (ext == "pptx") return xml && (name.starts_with("ppt/slides/") || name.starts_with("ppt/notesSlides/"));
        if (ext == "xlsx") {
            return name == "xl/sharedStrings.xml" || name == "xl/workbook.xml" ||
                   (xml && name.starts_with("xl/worksheets/"));
        }
        // Any extension other than the two above is treated as an OpenDocument file, whose text
        // lies in this member.
        return name == "content.xml";
    };
    const auto members = reader.read(wanted);
    if (!members) {
        tooLarge = reader.tooLarge();
        return std::nullopt;
    }
    if (ext == "pptx") return pptxText(*members);
    if (ext == "xlsx") return xlsxText(*members);
    return openDocumentText(*members);
}

}  // namespace detail

// Gives the decoded markup of each document with its tags still in place, unlike epubText; a size
// overrun looks like an empty book here.
std::vector<std::string> epubDocuments(const std::string& path) {
    bool tooLarge = false;
    return detail::bookDocuments(path, tooLarge);
}

}  // namespace orvane::TextExtractor
