/*
 * Turns snapshot elements into named records and records back into elements. On the way out a
 * toJSON overload builds the object, encoded() makes it text, and the text becomes a payload or,
 * for a file's index, a file on disk. On the way in contentOf finds the text, decodeElement parses
 * it and the fromJSON overload for the element type fills it in. The two sets of overloads must
 * agree key for key, and the kind strings written must be the ones the readers test for.
 */
#include "sync/record_mapping.h"

#include "base/atomic_file.h"
#include "base/capped_json.h"
#include "base/temporary_files.h"

#include <nlohmann/json.hpp>

#include <fstream>
#include <system_error>

namespace orvane {

using nlohmann::json;

namespace {

// ---- Elements as JSON: keys are the field names; absent optionals are left out ----

void setOptional(json& object, const char* key, const std::optional<std::string>& value) {
    // A value that is present but empty is still written, so an empty colour and no colour stay
    // different after a round trip.
    if (value) object[key] = *value;
}

// Absent or null reads as none; any other type than a string throws.
std::optional<std::string> optionalText(const json& object, const char* key) {
    // Looked up with find, not at(): a missing key would make at() throw, and decodeElement would
    // then drop the whole element over an optional field.
    const auto found = object.find(key);
    if (found == object.end() || found->is_null()) return std::nullopt;
    return found->get<std::string>();
}

// The keys set without setOptional are read back with at(), so leaving one out or renaming it here
// makes fromJSON refuse the record.
json toJSON(const PortableOrg::Cairn& c) {
    json j{{"guid", c.guid}, {"name", c.name}};
    setOptional(j, "parentGuid", c.parentGuid);
    j["position"] = c.position;
    setOptional(j, "color", c.color);
    j["notes"] = c.notes;
    return j;
}
json toJSON(const PortableOrg::Tag& t) {
    json j{{"guid", t.guid}, {"name", t.name}};
    setOptional(j, "color", t.color);
    return j;
}
json toJSON(const PortableOrg::SmartFolder& s) {
    return json{{"guid", s.guid}, {"name", s.name}, {"criteria", s.criteria}};
}
json toJSON(const PortableOrg::Membership& m) {
    json j{{"cairnGuid", m.cairnGuid}, {"fileFingerprint", m.fileFingerprint}};
    setOptional(j, "fileName", m.fileName);
    return j;
}
json toJSON(const PortableOrg::FileTag& t) {
    json j{{"fileFingerprint", t.fileFingerprint}, {"tagGuid", t.tagGuid}};
    setOptional(j, "fileName", t.fileName);
    return j;
}
json toJSON(const PortableOrg::Favorite& f) { return json{{"kind", f.kind}, {"ref", f.ref}}; }
json toJSON(const PortableOrg::DisplayName& d) {
    json j{{"fileFingerprint", d.fileFingerprint}, {"name", d.name}};
    setOptional(j, "fileName", d.fileName);
    return j;
}
json toJSON(const PortableIndex::FileIndex& f) {
    // Starts as an array, so a file without chunks is written with [] rather than null.
    json chunks = json::array();
    for (const auto& c : f.chunks) chunks.push_back(json{{"ord", c.ord}, {"text", c.text}, {"vectorBase64", c.vectorBase64}});
    json j{{"fingerprint", f.fingerprint}, {"chunks", std::move(chunks)}};
    setOptional(j, "imageVectorBase64", f.imageVectorBase64);
    return j;
}

// Like the other fromJSON overloads, throws json::exception when a required key is missing or has
// the wrong type, and ignores keys it does not know. decodeElement does the catching.
void fromJSON(const json& j, PortableOrg::Cairn& c) {
    c.guid = j.at("guid").get<std::string>();
    c.name = j.at("name").get<std::string>();
    c.parentGuid = optionalText(j, "parentGuid");
    c.position = j.at("position").get<std::int64_t>();
    c.color = optionalText(j, "color");
    c.notes = j.at("notes").get<std::string>();
}
void fromJSON(const json& j, PortableOrg::Tag& t) {
    t.guid = j.at("guid").get<std::string>();
    t.name = j.at("name").get<std::string>();
    t.color = optionalText(j, "color");
}
void fromJSON(const json& j, PortableOrg::SmartFolder& s) {
    s.guid = j.at("guid").get<std::string>();
    s.name = j.at("name").get<std::string>();
    s.criteria = j.at("criteria").get<std::string>();
}
void fromJSON(const json& j, PortableOrg::Membership& m) {
    m.cairnGuid = j.at("cairnGuid").get<std::string>();
    m.fileFingerprint = j.at("fileFingerprint").get<std::string>();
    m.fileName = optionalText(j, "fileName");
}
void fromJSON(const json& j, PortableOrg::FileTag& t) {
    t.fileFingerprint = j.at("fileFingerprint").get<std::string>();
    t.tagGuid = j.at("tagGuid").get<std::string>();
    t.fileName = optionalText(j, "fileName");
}
void fromJSON(const json& j, PortableOrg::Favorite& f) {
    f.kind = j.at("kind").get<std::string>();
    f.ref = j.at("ref").get<std::string>();
}
void fromJSON(const json& j, PortableOrg::DisplayName& d) {
    d.fileFingerprint = j.at("fileFingerprint").get<std::string>();
    d.name = j.at("name").get<std::string>();
    d.fileName = optionalText(j, "fileName");
}
void fromJSON(const json& j, PortableIndex::FileIndex& f) {
    f.fingerprint = j.at("fingerprint").get<std::string>();
    // Chunks are appended, so the element must arrive empty, as decodeElement passes it. One
    // malformed chunk throws and costs the whole file's index. The vectors stay Base64 text here.
    for (const auto& c : j.at("chunks")) {
        f.chunks.push_back({c.at("ord").get<std::int64_t>(), c.at("text").get<std::string>(),
                            c.at("vectorBase64").get<std::string>()});
    }
    f.imageVectorBase64 = optionalText(j, "imageVectorBase64");
}

// Text that is not valid UTF-8 is written with U+FFFD in its place, so encoding never fails.
std::string encoded(const json& j) { return j.dump(-1, ' ', false, json::error_handler_t::replace); }

// The content of a record: "payload" first (when present it alone counts),
// else the asset's file, capped.
std::optional<std::string> contentOf(const CloudRecord& record) {
    if (record.payload) {
        // A payload of exactly 67,108,864 bytes is still read; one byte more yields nothing, and
        // the asset is not tried instead.
        if (record.payload->size() > RecordMapping::kMaxElementBytes) return std::nullopt;
        return record.payload;
    }
    if (!record.asset) return std::nullopt;
    std::string bytes;
    if (!readWholeFile(record.asset->string(), bytes, RecordMapping::kMaxElementBytes)) return std::nullopt;
    return bytes;
}

// Yields an element only when the content is a JSON object with each required field. Failures come
// back as nullopt, so a bad record costs itself and not the rest of the list. Only JSON errors are
// caught; running out of memory still reaches the caller.
template <class Element>
std::optional<Element> decodeElement(const CloudRecord& record) {
    const auto content = contentOf(record);
    if (!content) return std::nullopt;
    // Every value takes a byte at least, and a note may be as long as the record.
    std::string refused;
    const auto j = CappedJson::parse(*content,
                                     {.maxBytes = RecordMapping::kMaxElementBytes,
                                      .maxStringBytes = RecordMapping::kMaxElementBytes,
                                      .maxValues = RecordMapping::kMaxElementBytes},
                                     refused);
    if (!j || !j->is_object()) return std::nullopt;
    try {
        Element element;
        fromJSON(*j, element);
        return element;
    } catch (const json::exception&) {
        return std::nullopt;
    }
}

// Kind "tag" and key "ab" give the name "tag:ab". The kind must hold no colon, because kindOf cuts
// at the first one; the key may.
CloudRecord payloadRecord(std::string_view kind, std::string_view key, std::string payload) {
    return {std::string(RecordMapping::kZone), std::string(RecordMapping::kRecordType),
            std::string(kind) + ":" + std::string(key), std::move(payload), std::nullopt};
}

// The key is taken as a plain function pointer, from which a lambda cannot give the element type,
// so callers spell it out, as in appendRecords<O::Tag>.
template <class Element>
void appendRecords(std::vector<CloudRecord>& out, std::string_view kind, const std::vector<Element>& elements,
                   std::string (*key)(const Element&)) {
    for (const Element& element : elements) out.push_back(payloadRecord(kind, key(element), encoded(toJSON(element))));
}

template <class Element>
void appendDecoded(std::vector<Element>& out, const CloudRecord& record) {
    if (auto element = decodeElement<Element>(record)) out.push_back(std::move(*element));
}

}  // namespace

// The JSON form of devices and presences belongs to their own types, not to the overloads above,
// and device() and presence() read it back the same way.
CloudRecord RecordMapping::record(std::string_view kind, std::string_view key, const PortableDevice& device) {
    return payloadRecord(kind, key, device.toJSON().value_or(std::string()));
}

CloudRecord RecordMapping::record(std::string_view kind, std::string_view key, const PortablePresence& presence) {
    return payloadRecord(kind, key, presence.toJSON().value_or(std::string()));
}

std::optional<CloudRecord> RecordMapping::assetRecord(std::string_view kind, std::string_view key,
                                                      const PortableIndex::FileIndex& file,
                                                      const std::filesystem::path& assetDir, std::string& error) {
    std::error_code code;
    // A folder that already exists is no error here.
    std::filesystem::create_directories(assetDir, code);
    if (code) {
        error = "could not create " + assetDir.string() + ": " + code.message();
        return std::nullopt;
    }
    // Named by a new UUID, so the file name never repeats the key.
    const auto path = assetDir / (randomUUID() + ".json");
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    const std::string bytes = encoded(toJSON(file));
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Closed before the test, because buffered bytes may reach the disk only now. The one test
    // below covers a failed open, write or close, since the stream keeps its failed state.
    out.close();
    if (!out) {
        error = "could not write " + path.string();
        return std::nullopt;
    }
    CloudRecord record = payloadRecord(kind, key, {});
    // payloadRecord leaves an empty payload, not an absent one. contentOf would take that as the
    // content and never open the asset, so it has to go.
    record.payload.reset();
    record.asset = path;
    return record;
}

std::string RecordMapping::kindOf(const CloudRecord& record) { return record.name.substr(0, record.name.find(':')); }

// A name depends on the element's own key alone, so the same element yields the same record name
// on each machine. Elements that link two things have no guid of their own and join both parts
// with a bar: cairn "c1" and fingerprint "f1" give "membership:c1|f1".
std::vector<CloudRecord> RecordMapping::records(const PortableOrg& org) {
    using O = PortableOrg;
    std::vector<CloudRecord> out;
    appendRecords<O::Cairn>(out, "cairn", org.cairns, [](const O::Cairn& c) { return c.guid; });
    appendRecords<O::Tag>(out, "tag", org.tags, [](const O::Tag& t) { return t.guid; });
    appendRecords<O::SmartFolder>(out, "smartFolder", org.smartFolders, [](const O::SmartFolder& s) { return s.guid; });
    appendRecords<O::Membership>(out, "membership", org.memberships,
                                 [](const O::Membership& m) { return m.cairnGuid + "|" + m.fileFingerprint; });
    appendRecords<O::FileTag>(out, "fileTag", org.fileTags,
                              [](const O::FileTag& t) { return t.fileFingerprint + "|" + t.tagGuid; });
    appendRecords<O::Favorite>(out, "favorite", org.favorites, [](const O::Favorite& f) { return f.kind + "|" + f.ref; });
    appendRecords<O::DisplayName>(out, "displayName", org.displayNames,
                                  [](const O::DisplayName& d) { return d.fileFingerprint; });
    return out;
}

// The name decides only which list a record goes to; the element's guid or fingerprint comes from
// its JSON. Kinds without a test here, such as "device" and "index", are passed over, so a mixed
// list of records may be given.
PortableOrg RecordMapping::portableOrg(const std::vector<CloudRecord>& records) {
    PortableOrg org;
    for (const CloudRecord& record : records) {
        const std::string kind = kindOf(record);
        if (kind == "cairn") appendDecoded(org.cairns, record);
        if (kind == "tag") appendDecoded(org.tags, record);
        if (kind == "smartFolder") appendDecoded(org.smartFolders, record);
        if (kind == "membership") appendDecoded(org.memberships, record);
        if (kind == "fileTag") appendDecoded(org.fileTags, record);
        if (kind == "favorite") appendDecoded(org.favorites, record);
        if (kind == "displayName") appendDecoded(org.displayNames, record);
    }
    // Normalised once, after the last record, because the lists are complete only then.
    org.normalize();
    return org;
}

std::optional<std::vector<CloudRecord>> RecordMapping::recordsFromIndex(
    const std::vector<PortableIndex::FileIndex>& files, const std::filesystem::path& assetDir, std::string& error) {
    std::vector<CloudRecord> out;
    for (const auto& file : files) {
        // Each file gets its own asset, so the list is all or nothing: the first failed write ends
        // the loop and no partial list is returned.
        auto record = assetRecord("index", file.fingerprint, file, assetDir, error);
        if (!record) return std::nullopt;
        out.push_back(std::move(*record));
    }
    return out;
}

PortableIndex RecordMapping::portableIndex(const std::vector<CloudRecord>& records) {
    PortableIndex index;
    for (const CloudRecord& record : records) {
        if (kindOf(record) == "index") appendDecoded(index.files, record);
    }
    index.normalize();
    return index;
}

// Does not compare the record's name with the id inside it. A caller that relies on the two
// matching has to check, as LibrarySync::applyChanges does.
std::optional<PortableDevice> RecordMapping::device(const CloudRecord& record) {
    const auto content = contentOf(record);
    if (!content) return std::nullopt;
    return PortableDevice::fromJSON(*content);
}

std::optional<PortablePresence> RecordMapping::presence(const CloudRecord& record) {
    const auto content = contentOf(record);
    if (!content) return std::nullopt;
    return PortablePresence::fromJSON(*content);
}

}  // namespace orvane
