// The file catalogue, device and presence records and their JSON forms.

#include "store/portable_json.h"

#include <algorithm>
#include <cmath>

namespace orvane {

using portable::Fields;
using portable::json;
using portable::sameOptionalText;
using portable::sameText;

namespace {

// A catalogue entry is up to eight values; this bounds the tree a hostile file can make.
constexpr std::size_t kMaxCatalogValues = 8'000'000;

// A date worth writing and keeping: known and finite.
std::optional<double> knownDate(std::optional<double> at) {
    // The finiteness test also catches NaN, which would pass the `<= 0` comparison. Zero and
    // negative numbers come back as nullopt, the same as a date that was never set.
    if (!at || !std::isfinite(*at) || *at <= 0) return std::nullopt;
    return at;
}
// A device or presence record is a handful of values.
constexpr std::size_t kMaxRecordValues = 10'000;

}  // namespace

// ---- Catalogue ----

bool PortableCatalog::Entry::operator==(const Entry& o) const {
    // Texts are compared by canonical equivalence but the dates exactly, so an unset date differs
    // from a stored 0 although toJSON writes neither.
    return sameText(fingerprint, o.fingerprint) && sameText(name, o.name) && size == o.size && sameText(kind, o.kind) &&
           modified == o.modified && created == o.created && added == o.added;
}

// The lists are compared position by position: two catalogues with the same entries in another
// order are unequal until both have been normalized.
bool PortableCatalog::operator==(const PortableCatalog& o) const { return version == o.version && files == o.files; }

void PortableCatalog::normalize() {
    // A stable sort leaves entries with equivalent fingerprints in the order they had. Duplicates
    // are kept, not merged.
    std::stable_sort(files.begin(), files.end(), [](const Entry& a, const Entry& b) {
        return portable::compareText(a.fingerprint, b.fingerprint) < 0;
    });
}

// Entries are written in their present order, so output that must not depend on insertion order
// needs normalize() first.
std::string PortableCatalog::toJSON(JSONLayout layout) const {
    // Starting from an explicit array makes an empty catalogue write `"files":[]`. A default json
    // value would be null, which fromJSON refuses for this key.
    json entries = json::array();
    for (const auto& e : files) {
        json entry = {{"fingerprint", e.fingerprint}, {"name", e.name}, {"size", e.size}, {"kind", e.kind}};
        // Dates are filtered here as well as on reading, because an entry built in memory can hold
        // 0 or a non-finite number. The key is then left out.
        if (const auto at = knownDate(e.modified)) entry["modified"] = *at;
        if (const auto at = knownDate(e.created)) entry["created"] = *at;
        if (const auto at = knownDate(e.added)) entry["added"] = *at;
        entries.push_back(std::move(entry));
    }
    return portable::dumped({{"version", version}, {"files", std::move(entries)}}, layout);
}

// Reads all or nothing: a ReadError from the parse or from one bad field leaves the lambda, and
// readGuarded turns it into nullopt and a message.
std::optional<PortableCatalog> PortableCatalog::fromJSON(std::string_view text, std::string* error) {
    return portable::readGuarded<PortableCatalog>(
        [&] {
            const json root = portable::parseCapped(text, {.maxBytes = kMaxJSONBytes, .maxValues = kMaxCatalogValues});
            const Fields top(root, "catalogue");
            PortableCatalog catalog;
            // The version is kept as read, whatever integer it is.
            catalog.version = top.integer("version");
            // This refers to the array inside `root`, which lives until the lambda returns, so the
            // entries are not copied.
            const auto& entries = top.array("files");
            catalog.files.reserve(entries.size());
            for (std::size_t i = 0; i < entries.size(); ++i) {
                // The index goes into the error text, for instance `files[3]: required key "name"
                // is missing or null`.
                const Fields f(entries[i], "files[" + std::to_string(i) + "]");
                // The values are positional and must follow the order in which Entry declares its
                // members. A date of the wrong type fails the document, while a missing, null,
                // zero or negative one becomes unset.
                catalog.files.push_back({f.text("fingerprint"), f.text("name"), f.integer("size"), f.text("kind"),
                                         knownDate(f.optionalNumber("modified")), knownDate(f.optionalNumber("created")),
                                         knownDate(f.optionalNumber("added"))});
            }
            return catalog;
        },
        error);
}

std::optional<PortableCatalog> PortableCatalog::readFile(const std::string& path, std::string* error) {
    return portable::readSnapshotFile<PortableCatalog>(path, error);
}

// ---- Device ----

bool PortableDevice::operator==(const PortableDevice& o) const {
    return sameText(id, o.id) && sameText(name, o.name) && lastSeen == o.lastSeen;
}

std::optional<std::string> PortableDevice::toJSON(JSONLayout layout) const {
    // The reader requires `lastSeen`, so it can't be left out like a catalogue date. The JSON
    // library would write NaN or infinity as null, which fromJSON refuses, so no record is
    // produced at all.
    if (!std::isfinite(lastSeen)) return std::nullopt;
    return portable::dumped({{"id", id}, {"name", name}, {"lastSeen", lastSeen}}, layout);
}

std::optional<PortableDevice> PortableDevice::fromJSON(std::string_view text, std::string* error) {
    return portable::readGuarded<PortableDevice>(
        [&] {
            const json root = portable::parseCapped(text, {.maxBytes = kMaxJSONBytes, .maxValues = kMaxRecordValues});
            const Fields f(root, "device record");
            // `lastSeen` does not pass through knownDate: zero and negative numbers are accepted
            // here.
            return PortableDevice{f.text("id"), f.text("name"), f.number("lastSeen")};
        },
        error);
}

std::optional<PortableDevice> PortableDevice::readFile(const std::string& path, std::string* error) {
    return portable::readSnapshotFile<PortableDevice>(path, error);
}

// ---- Presence ----

bool PortablePresence::operator==(const PortablePresence& o) const {
    // An unset volume name or UUID differs from an empty one.
    return sameText(deviceId, o.deviceId) && sameText(fingerprint, o.fingerprint) && sameOptionalText(volumeUUID, o.volumeUUID) &&
           sameOptionalText(volumeName, o.volumeName) && volumeRemovable == o.volumeRemovable && updatedAt == o.updatedAt;
}

std::optional<std::string> PortablePresence::toJSON(JSONLayout layout) const {
    // As for a device, a required time that JSON cannot express means no record.
    if (!std::isfinite(updatedAt)) return std::nullopt;
    json o = {{"deviceId", deviceId},
              {"fingerprint", fingerprint},
              {"volumeRemovable", volumeRemovable},
              {"updatedAt", updatedAt}};
    // Unset volume fields are left out instead of written as null. The reader takes both forms as
    // unset.
    if (volumeUUID) o["volumeUUID"] = *volumeUUID;
    if (volumeName) o["volumeName"] = *volumeName;
    return portable::dumped(o, layout);
}

std::optional<PortablePresence> PortablePresence::fromJSON(std::string_view text, std::string* error) {
    return portable::readGuarded<PortablePresence>(
        [&] {
            const json root = portable::parseCapped(text, {.maxBytes = kMaxJSONBytes, .maxValues = kMaxRecordValues});
            const Fields f(root, "presence record");
            return PortablePresence{f.text("deviceId"),        f.text("fingerprint"),     f.optionalText("volumeUUID"),
                                    f.optionalText("volumeName"), f.boolean("volumeRemovable"), f.number("updatedAt")};
        },
        error);
}

}  // namespace orvane
