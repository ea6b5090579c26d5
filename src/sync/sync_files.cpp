/*
 * Provides the stateless pieces folder sync is built from: composing and checking keys, digesting
 * an organisation field by field, cleaning one that came from another machine, and reading and
 * stamping files. The same key forms run through all of it: tombstoneKey and relationKey build
 * them, isWellFormedTombstoneKey takes them apart, and the deletion list is stored under them. A
 * deletion list is read by feeding parser events to TombstoneReader, which fills two maps; these
 * are then cut to their bound, and inForce weighs one against the other.
 */
#include "sync/sync_files.h"

#include "base/atomic_file.h"
#include "base/capped_json.h"
#include "store/fingerprint.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <limits>
#include <sstream>
#include <system_error>

#include <sys/stat.h>

namespace orvane::sync_files {

// Returns at most the given number of bytes without splitting a UTF-8 character, so the result may
// be up to three bytes shorter for valid text.
std::string cutText(const std::string& text, std::size_t limit) {
    if (text.size() <= limit) return text;
    // text[end] is the first byte left out, and it exists because the text is longer than the
    // limit. While it continues a character, the cut moves back. For "aé" (61 C3 A9) and limit 2,
    // A9 continues, so the cut moves to 1 and "a" remains.
    std::size_t end = limit;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    return text.substr(0, end);
}


using nlohmann::json;

// Written only where no readme exists yet, so a change to this text does not reach folders that
// already have one.
const std::string_view kReadmeText =
    "This folder is managed by Orvane to sync your library's index and\n"
    "organization between your computers. Each computer owns one sub-folder named after\n"
    "its device id. Please don't move, edit, or delete these files by hand —\n"
    "Orvane keeps them in sync automatically. Your documents themselves are never\n"
    "stored here, but the index holds the text read from them.";

// The category must not hold the separator, since the reader splits at the first one; the key may.
std::string tombstoneKey(std::string_view category, std::string_view key) {
    std::string out(category);
    out += kCategorySeparator;
    out += key;
    return out;
}

// Neither part may hold the part separator: splitPair refuses a key with more than one. The order
// of the parts matters too, as each is checked by its position.
std::string relationKey(std::string_view first, std::string_view second) {
    std::string out(first);
    out += kPartSeparator;
    out += second;
    return out;
}

// Names one field of one element for fieldDigests. It is not a deletion key: for a cairn or tag,
// isWellFormedTombstoneKey refuses it because more than a guid follows the category.
std::string fieldKey(std::string_view category, std::string_view guid, std::string_view field) {
    std::string out = tombstoneKey(category, guid);
    out += kPartSeparator;
    out += field;
    return out;
}

namespace {

// FNV-1a over the parts, each ended by a byte no text holds.
std::uint64_t digestOfParts(std::initializer_list<std::string_view> parts) {
    std::uint64_t hash = 14695981039346656037ull;
    for (const auto part : parts) {
        // Bytes are taken as unsigned, since a negative char would spread its sign into the upper
        // bits. The multiplication wraps at 64 bits, as the hash intends.
        for (const unsigned char c : part) hash = (hash ^ c) * 1099511628211ull;
        // The end mark keeps the borders between parts: without it {"ab", "c"} and {"a", "bc"}
        // would give the same digest.
        hash = (hash ^ 0xFFu) * 1099511628211ull;
    }
    return hash;
}

// Lets an absent value digest differently from an empty one. The view points into the optional,
// which must outlive it.
std::string_view orNone(const std::optional<std::string>& text) { return text ? std::string_view(*text) : "\x01"; }

}  // namespace

// Comparing two of these maps shows which fields were added, removed or changed. Cairns and tags
// get one entry per field, so a new name and a new colour can be told apart.
std::map<std::string, std::uint64_t> fieldDigests(const PortableOrg& org) {
    std::map<std::string, std::uint64_t> out;
    for (const auto& c : org.cairns) {
        out[fieldKey(kCairn, c.guid, "name")] = digestOfParts({c.name});
        out[fieldKey(kCairn, c.guid, "notes")] = digestOfParts({c.notes});
        out[fieldKey(kCairn, c.guid, "color")] = digestOfParts({orNone(c.color)});
        out[fieldKey(kCairn, c.guid, "parent")] = digestOfParts({orNone(c.parentGuid)});
        out[fieldKey(kCairn, c.guid, "position")] = digestOfParts({std::to_string(c.position)});
    }
    for (const auto& t : org.tags) {
        out[fieldKey(kTag, t.guid, "name")] = digestOfParts({t.name});
        out[fieldKey(kTag, t.guid, "color")] = digestOfParts({orNone(t.color)});
    }
    // A smart folder has a single entry, so a change to its name or its criteria counts as a
    // change to the whole.
    for (const auto& s : org.smartFolders) out[tombstoneKey(kSmart, s.guid)] = digestOfParts({s.name, s.criteria});
    // Memberships, file tags and favourites have nothing to edit; the key being there is the whole
    // information, hence the constant 0.
    for (const auto& m : org.memberships) out[tombstoneKey(kMembership, relationKey(m.cairnGuid, m.fileFingerprint))] = 0;
    for (const auto& t : org.fileTags) out[tombstoneKey(kFileTag, relationKey(t.fileFingerprint, t.tagGuid))] = 0;
    for (const auto& f : org.favorites) out[tombstoneKey(kFavorite, relationKey(f.kind, f.ref))] = 0;
    for (const auto& d : org.displayNames) out[tombstoneKey(kDisplayName, d.fileFingerprint)] = digestOfParts({d.name});
    return out;
}

// The keys in each set carry no category, unlike those of fieldDigests; the category is the key of
// the outer map.
KeySets keys(const PortableOrg& org) {
    KeySets sets;
    for (auto category : {kCairn, kTag, kSmart, kMembership, kFileTag, kFavorite, kDisplayName}) {
        // The bare lookup creates an empty set, so a category without elements is present too.
        sets[std::string(category)];
    }
    for (const auto& c : org.cairns) sets[std::string(kCairn)].insert(c.guid);
    for (const auto& t : org.tags) sets[std::string(kTag)].insert(t.guid);
    for (const auto& s : org.smartFolders) sets[std::string(kSmart)].insert(s.guid);
    for (const auto& m : org.memberships) sets[std::string(kMembership)].insert(relationKey(m.cairnGuid, m.fileFingerprint));
    for (const auto& t : org.fileTags) sets[std::string(kFileTag)].insert(relationKey(t.fileFingerprint, t.tagGuid));
    for (const auto& f : org.favorites) sets[std::string(kFavorite)].insert(relationKey(f.kind, f.ref));
    for (const auto& d : org.displayNames) sets[std::string(kDisplayName)].insert(d.fileFingerprint);
    return sets;
}

namespace {

// Guids use lowercase letters and device ids capitals, so the two tests are not interchangeable.
// Comparing ranges keeps the result independent of the locale.
bool isLowerHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }
bool isUpperHex(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); }

// A favourite's reference as its kind says it must look; other kinds carry a
// stored reference of bounded length that the store maps back or ignores.
constexpr std::size_t kMaxOtherReferenceBytes = 4096;
bool isWellFormedFavorite(std::string_view kind, std::string_view ref) {
    if (kind == "cairn" || kind == "tag") return isWellFormedGuid(ref);
    if (kind == "file") return Fingerprint::isWellFormed(ref);
    // An empty reference passes for these kinds, but an empty kind does not. A reference of 4096
    // bytes is accepted, one of 4097 refused.
    return !kind.empty() && kind.size() <= 64 && ref.size() <= kMaxOtherReferenceBytes;
}

// Accepts exactly one separator. Either half may be empty, so callers still check both, and the
// views are valid only as long as the key's text.
std::pair<std::string_view, std::string_view> splitPair(std::string_view key, bool& ok) {
    const auto at = key.find(kPartSeparator);
    ok = at != std::string_view::npos && key.find(kPartSeparator, at + 1) == std::string_view::npos;
    if (!ok) return {};
    return {key.substr(0, at), key.substr(at + 1)};
}

}  // namespace

// The length test also turns away empty text, for which all_of alone would be true.
bool isWellFormedGuid(std::string_view text) {
    return text.size() == 32 && std::all_of(text.begin(), text.end(), isLowerHex);
}

// Groups of 8, 4, 4, 4 and 12 characters put the dashes at 8, 13, 18 and 23, and 24 + 12 makes 36.
// What passes holds no slash or dot, so as a folder name it is a single path component.
bool isDeviceId(std::string_view text) {
    if (text.size() != 36) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash ? text[i] != '-' : !isUpperHex(text[i])) return false;
    }
    return true;
}

// Splits at the first category separator, then lets the category decide the form of the rest.
// Categories with a single id are settled before splitPair, which would refuse them for having no
// second part.
bool isWellFormedTombstoneKey(std::string_view key) {
    const auto at = key.find(kCategorySeparator);
    if (at == std::string_view::npos) return false;
    const auto category = key.substr(0, at);
    const auto rest = key.substr(at + 1);
    if (category == kCairn || category == kTag || category == kSmart) return isWellFormedGuid(rest);
    if (category == kDisplayName) return Fingerprint::isWellFormed(rest);
    bool ok = false;
    const auto [first, second] = splitPair(rest, ok);
    if (!ok) return false;
    if (category == kMembership) return isWellFormedGuid(first) && Fingerprint::isWellFormed(second);
    if (category == kFileTag) return Fingerprint::isWellFormed(first) && isWellFormedGuid(second);
    if (category == kFavorite) return isWellFormedFavorite(first, second);
    // A category not listed above is refused even when its pair is well formed.
    return false;
}

// Removes elements whose keys are malformed and returns how many went. Parent links, file names
// and notes that are cleared do not count.
std::size_t sanitizeRemoteOrg(PortableOrg& org) {
    std::size_t dropped = 0;
    // Counts by the change in size: a list of 5 with 2 malformed entries adds 2.
    const auto keepIf = [&dropped](auto& list, auto&& keep) {
        const auto before = list.size();
        std::erase_if(list, [&](const auto& element) { return !keep(element); });
        dropped += before - list.size();
    };
    keepIf(org.cairns, [](const PortableOrg::Cairn& c) { return isWellFormedGuid(c.guid); });
    for (auto& c : org.cairns) {
        // A bad parent costs only the link; the cairn itself stays, without a parent. Guids were
        // checked just before, so the comparison is between well-formed ones.
        if (c.parentGuid && (!isWellFormedGuid(*c.parentGuid) || *c.parentGuid == c.guid)) c.parentGuid.reset();
    }
    keepIf(org.tags, [](const PortableOrg::Tag& t) { return isWellFormedGuid(t.guid); });
    keepIf(org.smartFolders, [](const PortableOrg::SmartFolder& s) { return isWellFormedGuid(s.guid); });
    keepIf(org.memberships, [](const PortableOrg::Membership& m) {
        return isWellFormedGuid(m.cairnGuid) && Fingerprint::isWellFormed(m.fileFingerprint);
    });
    keepIf(org.fileTags, [](const PortableOrg::FileTag& t) {
        return Fingerprint::isWellFormed(t.fileFingerprint) && isWellFormedGuid(t.tagGuid);
    });
    keepIf(org.favorites, [](const PortableOrg::Favorite& f) { return isWellFormedFavorite(f.kind, f.ref); });
    keepIf(org.displayNames,
           [](const PortableOrg::DisplayName& d) { return Fingerprint::isWellFormed(d.fileFingerprint); });
    // Files are matched by fingerprint; the names the other machine gave them are not carried
    // over.
    for (auto& m : org.memberships) m.fileName.reset();
    for (auto& t : org.fileTags) t.fileName.reset();
    for (auto& d : org.displayNames) d.fileName.reset();
    org.fileNotes.clear();
    return dropped;
}

// ---- SyncMeta ----

std::string SyncMeta::toJSON() const {
    json out = json::object();
    out["version"] = version;
    out["orgPublishedAt"] = orgPublishedAt;
    out["deviceIcon"] = deviceIcon;
    return out.dump(-1, ' ', false, json::error_handler_t::replace);
}

// A missing key or a wrong type refuses the document, while a value out of range is replaced, so
// one odd value does not lose the rest.
std::optional<SyncMeta> SyncMeta::fromJSON(std::string_view text) {
    std::string refused;
    // Every value takes a byte at least: the size cap bounds their count.
    const auto parsed = CappedJson::parse(text, {.maxBytes = kMaxJSONBytes, .maxValues = kMaxJSONBytes}, refused);
    if (!parsed || !parsed->is_object()) return std::nullopt;
    const json& root = *parsed;
    const auto version = root.find("version");
    const auto at = root.find("orgPublishedAt");
    const auto icon = root.find("deviceIcon");
    // A version written as 1.0 is a float to the parser and is refused; orgPublishedAt below takes
    // either form.
    if (version == root.end() || !version->is_number_integer()) return std::nullopt;
    if (at == root.end() || !at->is_number() || icon == root.end() || !icon->is_string()) return std::nullopt;
    SyncMeta meta;
    meta.version = version->get<std::int64_t>();
    meta.orgPublishedAt = at->get<double>();
    meta.deviceIcon = icon->get<std::string>();
    if (!std::isfinite(meta.orgPublishedAt) || meta.orgPublishedAt < 0) meta.orgPublishedAt = 0;
    // An icon of 128 bytes is kept; a longer one is dropped whole rather than cut.
    if (meta.deviceIcon.size() > 128) meta.deviceIcon.clear();
    return meta;
}

// ---- TombstoneFile ----

namespace {

// The list nests two levels deep; a document nesting past this is no list.
constexpr std::size_t kMaxTombstoneDepth = 16;

// Parser events straight into the two maps, so that a hostile document can
// claim no more memory than its bounded entries: anything but the three known
// keys is skipped unbuilt, and the capped reader bounds its size and nesting.
class TombstoneReader : public json::json_sax_t {
public:
    TombstoneFile result;
    // Set while parsing and tested by TombstoneFile::fromJSON, since the events alone cannot tell
    // that a required key never came.
    bool sawVersion = false;
    bool sawItems = false;

    bool null() override { return scalar(); }
    bool boolean(bool) override { return scalar(); }
    bool number_integer(number_integer_t value) override { return number(static_cast<double>(value), true, value); }
    // Whole numbers without a minus sign arrive here. One above INT64_MAX is marked as no integer,
    // which rules it out as a version, and is clamped so that the conversion stays in range.
    bool number_unsigned(number_unsigned_t value) override {
        return number(static_cast<double>(value), value <= static_cast<std::uint64_t>(INT64_MAX),
                      static_cast<std::int64_t>(std::min<std::uint64_t>(value, INT64_MAX)));
    }
    bool number_float(number_float_t value, const string_t&) override { return number(value, false, 0); }
    bool string(string_t&) override { return scalar(); }
    bool binary(binary_t&) override { return false; }
    bool start_object(std::size_t) override { return open(true); }
    bool start_array(std::size_t) override { return open(false); }
    bool end_object() override { return close(); }
    bool end_array() override { return close(); }
    // Holds the latest key at whatever depth; the top of stack_ tells which object it belongs to.
    bool key(string_t& name) override {
        key_ = std::move(name);
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

private:
    // One entry per open container. Whatever opens inside "items", "revived" or an unknown key is
    // skipped, and so are its contents.
    enum class Place { top, items, revived, skipped };

    // The root must be an object. Returning false from this or another event stops the parse.
    bool open(bool object) {
        if (stack_.empty()) {
            if (!object) return false;
            stack_.push_back(Place::top);
        } else if (stack_.back() == Place::top && object && (key_ == "items" || key_ == "revived")) {
            if (key_ == "items") sawItems = true;
            stack_.push_back(key_ == "items" ? Place::items : Place::revived);
        } else {
            if (stack_.back() == Place::top && key_ == "items") return false;  // "items" of the wrong type
            // A "revived" of the wrong type is passed over, not refused. A "version" holding an
            // object or array also lands here and does not set sawVersion.
            stack_.push_back(Place::skipped);
        }
        return true;
    }
    bool close() {
        stack_.pop_back();
        return true;
    }
    // Elsewhere a scalar is ignored: text in place of a time inside "items" loses that entry, not
    // the document.
    bool scalar() {
        // A required key of the wrong type makes the document unreadable.
        if (stack_.size() == 1 && (key_ == "version" || key_ == "items")) return false;
        return true;
    }
    bool number(double value, bool isInteger, std::int64_t integer) {
        if (stack_.size() == 1) {
            if (key_ == "items") return false;
            if (key_ == "version") {
                if (!isInteger) return false;
                result.version = integer;
                sawVersion = true;
            }
            return true;
        }
        const Place place = stack_.back();
        if (place != Place::items && place != Place::revived) return true;
        auto& map = place == Place::items ? result.items : result.revived;
        // Twice the bound is read, so that bound() keeps the newest.
        if (!std::isfinite(value) || value <= 0 || !isWellFormedTombstoneKey(key_)) return true;
        // A full map takes no new keys, but a key it already holds may still move to a later time.
        if (map.size() >= 2 * TombstoneFile::kMaxItems && !map.contains(key_)) return true;
        auto& stored = map[key_];
        // A new key starts at 0 and takes the value. When a key is repeated the later time wins: 5
        // followed by 3 stays 5.
        stored = std::max(stored, value);
        return true;
    }

    std::vector<Place> stack_;
    std::string key_;
};

// Equal times are ordered by key, so the same map always loses the same entries. The early return
// also keeps the subtraction below from wrapping.
void keepNewest(std::map<std::string, double>& map, std::size_t limit) {
    if (map.size() <= limit) return;
    std::vector<std::pair<double, std::string>> byTime;
    byTime.reserve(map.size());
    for (const auto& [key, at] : map) byTime.emplace_back(at, key);
    // A partial sort is enough. With 5 entries and a limit of 3 the pivot is index 5 - 3 - 1 = 1,
    // so indexes 0 and 1 hold the two oldest, which are erased.
    std::nth_element(byTime.begin(), byTime.begin() + static_cast<std::ptrdiff_t>(map.size() - limit - 1),
                     byTime.end());
    const std::size_t surplus = map.size() - limit;
    for (std::size_t i = 0; i < surplus; ++i) map.erase(byTime[i].second);
}

}  // namespace

std::string TombstoneFile::toJSON() const {
    json out = json::object();
    out["version"] = version;
    // Written even when empty, because fromJSON refuses a list without "items"; "revived" is
    // optional there and is left out when empty.
    out["items"] = json::object();
    for (const auto& [key, at] : items) out["items"][key] = at;
    if (!revived.empty()) {
        out["revived"] = json::object();
        for (const auto& [key, at] : revived) out["revived"][key] = at;
    }
    return out.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::optional<TombstoneFile> TombstoneFile::fromJSON(std::string_view text, std::string* error) {
    TombstoneReader reader;
    std::string refused;
    if (!CappedJson::parse(text, {.maxBytes = kMaxJSONBytes, .maxDepth = kMaxTombstoneDepth}, reader, refused) ||
        !reader.sawVersion || !reader.sawItems) {
        if (error) *error = refused.empty() ? std::string("not a list of deletions") : refused;
        return std::nullopt;
    }
    // The reader lets through up to twice the bound, so the maps are cut here before anyone sees
    // them.
    reader.result.bound();
    // The result is a member of a local object, which a plain return would copy.
    return std::move(reader.result);
}

// A deletion holds only if it is later than the revival of the same key. Deleted at 100 and
// revived at 99, it is in force; revived at 100, it is not, so a tie favours keeping the element.
std::map<std::string, double> TombstoneFile::inForce() const {
    std::map<std::string, double> out;
    for (const auto& [key, at] : items) {
        const auto back = revived.find(key);
        if (back == revived.end() || back->second < at) out.emplace(key, at);
    }
    return out;
}

// Each map has its own allowance, so many revivals cannot push out deletions.
void TombstoneFile::bound() {
    keepNewest(items, kMaxItems);
    keepNewest(revived, kMaxItems);
}

// ---- Files and folders ----

std::optional<std::string> readCapped(const std::filesystem::path& path, std::size_t maxBytes) {
    std::error_code error;
    // The link itself is examined, not its target, so links are refused. So are folders and pipes,
    // before anything is opened; opening a pipe could block.
    const auto status = std::filesystem::symlink_status(path, error);
    if (error || status.type() != std::filesystem::file_type::regular) return std::nullopt;
    std::string bytes;
    if (!readWholeFile(path.string(), bytes, maxBytes)) return std::nullopt;
    return bytes;
}

std::vector<std::string> deviceFolders(const std::filesystem::path& root, std::string_view selfId) {
    std::vector<std::string> out;
    std::error_code error;
    // A folder that cannot be opened gives an empty list, and an error midway ends the loop with
    // what was found so far. The order is whatever the file system gives.
    std::filesystem::directory_iterator it(root, error);
    for (; !error && it != std::filesystem::directory_iterator(); it.increment(error)) {
        const std::string name = it->path().filename().string();
        if (name.empty() || name.front() == '.' || name == selfId || !isDeviceId(name)) continue;
        // Kept apart from the loop's error, so one entry that cannot be examined is skipped
        // without ending the listing.
        std::error_code typeError;
        if (it->symlink_status(typeError).type() != std::filesystem::file_type::directory) continue;
        out.push_back(name);
    }
    return out;
}

// Size and modification time alone can survive a change. Replacing a file by renaming normally
// changes the inode, and setting the modification time back still moves the change time.
std::optional<FileStamp> fileStamp(const std::filesystem::path& file) {
    struct stat info {};
    if (::lstat(file.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
    // Seconds are widened before multiplying: 2 s and 5 ns give 2,000,000,005.
    const auto ns = [](const timespec& t) { return std::int64_t{t.tv_sec} * 1'000'000'000 + t.tv_nsec; };
    return FileStamp{static_cast<std::uintmax_t>(info.st_size), ns(info.st_mtim), static_cast<std::uint64_t>(info.st_ino),
                     ns(info.st_ctim)};
}

// Gives 0 when none of the four files exists. The meta and device files are left out, so writing
// only those does not make a folder look newer.
std::int64_t newestMTime(const std::filesystem::path& folder) {
    std::int64_t newest = 0;
    for (auto name : {kOrgName, kIndexName, kCatalogName, kTombstonesName}) {
        if (const auto stamp = fileStamp(folder / name)) newest = std::max(newest, stamp->mtime);
    }
    return newest;
}

void writeReadmeIfNeeded(const std::filesystem::path& root) {
    const auto path = root / kReadmeName;
    std::error_code error;
    // Writes only when the name is known to be free. A dangling link counts as present, and a
    // folder that cannot be examined is left alone.
    if (std::filesystem::symlink_status(path, error).type() != std::filesystem::file_type::not_found) return;
    writeSharedFileAtomically(path.string(), kReadmeText);
}

// Touches only the shared readme and this machine's own folder, as another machine may be in the
// middle of writing in its own. A file name absent from the list is not tidied up.
void removeOwnInterruptedWrites(const std::filesystem::path& root, const std::filesystem::path& selfDir) {
    removeInterruptedWrites((root / kReadmeName).string());
    for (const auto name : {kOrgName, kMetaName, kIndexName, kCatalogName, kDeviceName, kTombstonesName}) {
        removeInterruptedWrites((selfDir / name).string());
    }
}

}  // namespace orvane::sync_files
