// The organisation snapshot: canonical order, equality, summary and its JSON form.

#include "store/portable_json.h"
#include "store/smart_criteria.h"

#include <algorithm>
#include <cmath>

namespace orvane {

using portable::compareText;
using portable::Fields;
using portable::json;
using portable::sameOptionalText;
using portable::sameText;

namespace {

// The DOM of a document is several times its size; this bounds the tree a
// hostile file can make (an element of a relation array is four values).
constexpr std::size_t kMaxOrgValues = 4'000'000;
// A change time's key is a category and one or two identifiers.
constexpr std::size_t kMaxChangeKeyBytes = 8192;

// An absent value adds no key at all, rather than a null. A value that is present but empty is
// still written, as "".
void putOptional(json& object, const char* key, const std::optional<std::string>& value) {
    if (value) object[key] = *value;
}

// `less` must be a strict ordering that gives false for ties. Elements with equal keys then keep
// their incoming order, so sorting a second time changes nothing.
template <class T, class Less>
void stableSortBy(std::vector<T>& items, Less less) {
    std::stable_sort(items.begin(), items.end(), less);
}

// Orders by one text field, then (when given) by a second.
template <class T>
auto byText(std::string T::*first, std::string T::*second = nullptr) {
    // The member pointers are captured by value because the closure outlives this call.
    return [first, second](const T& a, const T& b) {
        // compareText is three-way: below zero means `a` comes first. The second field is read
        // only on a tie, and without one a tie gives false, which the sort takes as equal. With
        // two fields, (B,1), (A,2), (A,1) sorts to (A,1), (A,2), (B,1).
        const int c = compareText(a.*first, b.*first);
        if (c != 0 || second == nullptr) return c < 0;
        return compareText(a.*second, b.*second) < 0;
    };
}

// T appears only in the return type, so each caller has to name it, as in readArray<Cairn>. `read`
// cannot skip an element: each one yields an item, in document order.
template <class T, class Read>
std::vector<T> readArray(const Fields& fields, const char* key, Read read) {
    const auto& array = fields.array(key);
    std::vector<T> items;
    // The reservation follows the number of elements already parsed, not a count that the document
    // claims.
    items.reserve(array.size());
    for (std::size_t i = 0; i < array.size(); ++i) {
        // The label carries the element's place, counted from zero: the third Cairn is
        // "cairns[2]".
        items.push_back(read(Fields(array[i], std::string(key) + "[" + std::to_string(i) + "]")));
    }
    return items;
}

template <class T, class Write>
json writeArray(const std::vector<T>& items, Write write) {
    // A default-constructed json is null, so starting from json::array() is what makes an empty
    // vector come out as [] and stay readable as an array.
    json array = json::array();
    for (const auto& item : items) array.push_back(write(item));
    return array;
}

}  // namespace

bool PortableOrg::Cairn::operator==(const Cairn& o) const {
    return sameText(guid, o.guid) && sameText(name, o.name) && sameOptionalText(parentGuid, o.parentGuid) &&
           position == o.position && sameOptionalText(color, o.color) && sameText(notes, o.notes);
}
bool PortableOrg::Tag::operator==(const Tag& o) const {
    return sameText(guid, o.guid) && sameText(name, o.name) && sameOptionalText(color, o.color);
}
bool PortableOrg::SmartFolder::operator==(const SmartFolder& o) const {
    return sameText(guid, o.guid) && sameText(name, o.name) && sameText(criteria, o.criteria);
}
// `fileName` counts here although normalize() does not sort by it. Two memberships with the same
// Cairn and file but different names are unequal, yet tie in the sort.
bool PortableOrg::Membership::operator==(const Membership& o) const {
    return sameText(cairnGuid, o.cairnGuid) && sameText(fileFingerprint, o.fileFingerprint) &&
           sameOptionalText(fileName, o.fileName);
}
bool PortableOrg::FileTag::operator==(const FileTag& o) const {
    return sameText(fileFingerprint, o.fileFingerprint) && sameText(tagGuid, o.tagGuid) && sameOptionalText(fileName, o.fileName);
}
bool PortableOrg::Favorite::operator==(const Favorite& o) const { return sameText(kind, o.kind) && sameText(ref, o.ref); }
bool PortableOrg::DisplayName::operator==(const DisplayName& o) const {
    return sameText(fileFingerprint, o.fileFingerprint) && sameText(name, o.name) && sameOptionalText(fileName, o.fileName);
}
bool PortableOrg::FileNote::operator==(const FileNote& o) const {
    return sameText(fileFingerprint, o.fileFingerprint) && sameText(notes, o.notes) && sameOptionalText(fileName, o.fileName);
}

// An array added to the struct has to be added here and in normalize(), summary(), toJSON() and
// fromJSON(); nothing ties these lists together.
bool PortableOrg::operator==(const PortableOrg& o) const {
    return version == o.version && cairns == o.cairns && tags == o.tags && smartFolders == o.smartFolders &&
           memberships == o.memberships && fileTags == o.fileTags && favorites == o.favorites &&
           displayNames == o.displayNames && fileNotes == o.fileNotes;
}

// Elements with the same key keep their relative order even when their other fields differ, so
// duplicates that arrive in a different order stay different after normalising. `changedAt` needs
// no step here because a std::map is already ordered by key.
void PortableOrg::normalize() {
    stableSortBy(cairns, byText(&Cairn::guid));
    stableSortBy(tags, byText(&Tag::guid));
    stableSortBy(smartFolders, byText(&SmartFolder::guid));
    stableSortBy(memberships, byText(&Membership::cairnGuid, &Membership::fileFingerprint));
    stableSortBy(fileTags, byText(&FileTag::fileFingerprint, &FileTag::tagGuid));
    stableSortBy(favorites, byText(&Favorite::kind, &Favorite::ref));
    stableSortBy(displayNames, byText(&DisplayName::fileFingerprint, &DisplayName::name));
    stableSortBy(fileNotes, byText(&FileNote::fileFingerprint));
}

// The nouns do not change with the number: a single tag gives "1 tags".
std::string PortableOrg::summary() const {
    return std::to_string(cairns.size()) + " cairns, " + std::to_string(tags.size()) + " tags, " +
           std::to_string(smartFolders.size()) + " smart folders, " + std::to_string(memberships.size()) +
           " memberships, " + std::to_string(fileTags.size()) + " file-tags, " + std::to_string(favorites.size()) +
           " favorites, " + std::to_string(displayNames.size()) + " names, " + std::to_string(fileNotes.size()) +
           " notes";
}

// Arrays are written in their present order, since this const method does not sort. Call
// normalize() first when equal content must give equal bytes.
std::string PortableOrg::toJSON(JSONLayout layout) const {
    json root = json::object();
    root["version"] = version;
    root["cairns"] = writeArray(cairns, [](const Cairn& c) {
        // nlohmann makes an object of a braced list only when each entry is a pair that starts
        // with a string; an entry of another shape would turn the whole list into an array.
        json o = {{"guid", c.guid}, {"name", c.name}, {"position", c.position}, {"notes", c.notes}};
        putOptional(o, "parentGuid", c.parentGuid);
        putOptional(o, "color", c.color);
        return o;
    });
    root["tags"] = writeArray(tags, [](const Tag& t) {
        json o = {{"guid", t.guid}, {"name", t.name}};
        putOptional(o, "color", t.color);
        return o;
    });
    root["smartFolders"] = writeArray(smartFolders, [](const SmartFolder& s) {
        return json{{"guid", s.guid}, {"name", s.name}, {"criteria", s.criteria}};
    });
    root["memberships"] = writeArray(memberships, [](const Membership& m) {
        json o = {{"cairnGuid", m.cairnGuid}, {"fileFingerprint", m.fileFingerprint}};
        putOptional(o, "fileName", m.fileName);
        return o;
    });
    root["fileTags"] = writeArray(fileTags, [](const FileTag& t) {
        json o = {{"fileFingerprint", t.fileFingerprint}, {"tagGuid", t.tagGuid}};
        putOptional(o, "fileName", t.fileName);
        return o;
    });
    root["favorites"] = writeArray(favorites, [](const Favorite& f) { return json{{"kind", f.kind}, {"ref", f.ref}}; });
    root["displayNames"] = writeArray(displayNames, [](const DisplayName& d) {
        json o = {{"fileFingerprint", d.fileFingerprint}, {"name", d.name}};
        putOptional(o, "fileName", d.fileName);
        return o;
    });
    root["fileNotes"] = writeArray(fileNotes, [](const FileNote& n) {
        json o = {{"fileFingerprint", n.fileFingerprint}, {"notes", n.notes}};
        putOptional(o, "fileName", n.fileName);
        return o;
    });
    // The test is on the map, not on what survives the filter below: a map holding only non-finite
    // times still writes an empty object.
    if (!changedAt.empty()) {
        json times = json::object();
        for (const auto& [key, at] : changedAt) {
            // JSON has no spelling for NaN or infinity, so such an entry is dropped by itself and
            // the others are kept.
            if (std::isfinite(at)) times[key] = at;
        }
        root["changedAt"] = std::move(times);
    }
    return portable::dumped(root, layout);
}

// The snapshot is built inside the lambda and returned only after its last step, so a failure
// midway never exposes a half-filled one.
std::optional<PortableOrg> PortableOrg::fromJSON(std::string_view text, std::string* error) {
    return portable::readGuarded<PortableOrg>(
        [&] {
            // At four values for each relation element, the value cap leaves room for about one
            // million of them across all arrays.
            const json root = portable::parseCapped(text, {.maxBytes = kMaxJSONBytes, .maxValues = kMaxOrgValues});
            const Fields top(root, "organisation snapshot");
            PortableOrg org;
            // The version is stored as read and not compared with 1 here; a caller that depends on
            // it must check it.
            org.version = top.integer("version");
            org.cairns = readArray<Cairn>(top, "cairns", [](const Fields& f) {
                // The initialiser is positional and must follow the member order in the struct.
                // Swapping two text fields would still compile and silently exchange their
                // contents.
                return Cairn{f.text("guid"), f.text("name"), f.optionalText("parentGuid"), f.integer("position"),
                             f.optionalText("color"), f.text("notes")};
            });
            org.tags = readArray<Tag>(top, "tags", [](const Fields& f) {
                return Tag{f.text("guid"), f.text("name"), f.optionalText("color")};
            });
            // The criteria text is not parsed here, so a string that SmartCriteria::fromJSON would
            // refuse still passes through unchanged.
            org.smartFolders = readArray<SmartFolder>(top, "smartFolders", [](const Fields& f) {
                return SmartFolder{f.text("guid"), f.text("name"), f.text("criteria")};
            });
            org.memberships = readArray<Membership>(top, "memberships", [](const Fields& f) {
                return Membership{f.text("cairnGuid"), f.text("fileFingerprint"), f.optionalText("fileName")};
            });
            org.fileTags = readArray<FileTag>(top, "fileTags", [](const Fields& f) {
                // The fingerprint comes first here, whereas Membership starts with the Cairn's
                // guid.
                return FileTag{f.text("fileFingerprint"), f.text("tagGuid"), f.optionalText("fileName")};
            });
            org.favorites = readArray<Favorite>(top, "favorites", [](const Fields& f) {
                return Favorite{f.text("kind"), f.text("ref")};
            });
            org.displayNames = readArray<DisplayName>(top, "displayNames", [](const Fields& f) {
                return DisplayName{f.text("fileFingerprint"), f.text("name"), f.optionalText("fileName")};
            });
            org.fileNotes = readArray<FileNote>(top, "fileNotes", [](const Fields& f) {
                return FileNote{f.text("fileFingerprint"), f.text("notes"), f.optionalText("fileName")};
            });
            // Optional and read leniently: a time that is not a finite number
            // of seconds, or a key beyond the bound, is passed by.
            if (root.is_object()) {
                // This goes to the json value directly because a missing or non-object "changedAt"
                // must not fail the document, as a missing array does.
                if (const auto times = root.find("changedAt"); times != root.end() && times->is_object()) {
                    for (const auto& [key, at] : times->items()) {
                        // The type test must come before get<double>(), which throws on a string
                        // and would lose the whole snapshot for one bad time. A key of exactly
                        // 8192 bytes is still accepted.
                        if (!at.is_number() || key.size() > kMaxChangeKeyBytes) continue;
                        const double value = at.get<double>();
                        // Zero is kept and negative times are dropped: {"a": -1, "b": "x", "c": 5}
                        // leaves only "c".
                        if (std::isfinite(value) && value >= 0) org.changedAt.emplace(key, value);
                    }
                }
            }
            return org;
        },
        error);
}

std::optional<PortableOrg> PortableOrg::readFile(const std::string& path, std::string* error) {
    return portable::readSnapshotFile<PortableOrg>(path, error);
}

}  // namespace orvane
