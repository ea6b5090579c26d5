// Built-in self-checks of the record mapping on fixed inputs.

#include "selftest/record_mapping_checks.h"

#include "base/temporary_files.h"
#include "selftest/portable_round_trips.h"
#include "sync/record_mapping.h"

#include <cstring>
#include <filesystem>
#include <vector>

namespace orvane {

namespace {

// Base64 of the little-endian bytes of 32-bit floats, as every portable index writes vectors.
std::string vectorBase64(const std::vector<float>& values) {
    // Four bytes for each float, copied bit for bit in the machine's own byte order, so no
    // rounding through text can creep in. Three values make 12 bytes and 16 Base64 characters.
    std::vector<std::uint8_t> bytes(values.size() * sizeof(float));
    std::memcpy(bytes.data(), values.data(), bytes.size());
    return base64Encoded(bytes);
}

}  // namespace

// Converts to records and back and compares the whole organisation with the one that went in. The
// PASS line gives the record count, so a reader can notice when the sample changes size.
std::string verifyRecordRoundTrip() {
    // The organisation the store's own round trip checks, without its notes (which have no record).
    PortableOrg org = sampleOrganisation();
    org.fileNotes.clear();
    const auto records = RecordMapping::records(org);
    if (!(RecordMapping::portableOrg(records) == org)) return "FAIL: org ↔ SyncRecord differed";
    return "PASS: org ↔ SyncRecord round-trip lossless — " + std::to_string(records.size()) + " records";
}

std::string verifyIndexRecordRoundTrip() {
    PortableIndex index;
    // The two files cover opposite cases: "fp-A" has two chunks with vectors of their own and no
    // vector for the file, while "fp-B" has no chunks and a file vector of four floats.
    index.files = {
        {"fp-A",
         {{0, "hello world", vectorBase64({0.1f, 0.2f, 0.3f})}, {1, "second chunk", vectorBase64({0.4f, -0.5f, 0.6f})}},
         std::nullopt},
        {"fp-B", {}, vectorBase64({1, 2, 3, 4})},
    };
    // index.files is both the input and the yardstick of the comparison below, so it is normalised
    // before either use.
    index.normalize();
    // The mapping makes the asset folder inside this private one, removed on every path.
    const PrivateFolder folder("orvane-records-");
    if (folder.path().empty()) return "FAIL: index ↔ SyncRecord threw — no temporary folder";
    std::string error;
    const auto records =
        RecordMapping::recordsFromIndex(index.files, std::filesystem::path(folder.path()) / "assets", error);
    // No records means that the mapping failed, and `error` carries the reason into the FAIL line.
    if (!records) return "FAIL: index ↔ SyncRecord threw — " + error;
    const PortableIndex back = RecordMapping::portableIndex(*records);
    // The mapping was given the files but not the index, so the version is checked against 1 on
    // its own.
    if (back.version != 1 || back.files != index.files) return "FAIL: index ↔ SyncRecord differed";
    return "PASS: index ↔ SyncRecord (asset) round-trip lossless — " + std::to_string(records->size()) + " records";
}

std::string verifyPresenceRecordRoundTrip() {
    // Distinct values in every field, times included, let a swapped or dropped field show up in
    // the comparison.
    const std::vector<PortableDevice> devices = {{"dev-desktop", "Robin's Desktop", 1700000000},
                                                 {"dev-laptop", "ThinkPad X1", 1700000500}};
    const std::vector<PortablePresence> presences = {
        {"dev-desktop", "fp-A", "V1", "Home", false, 1700000000},
        {"dev-laptop", "fp-A", "V2", "BackupSSD", true, 1700000400},
    };
    std::vector<CloudRecord> records;
    for (const auto& device : devices) records.push_back(RecordMapping::record("device", device.id, device));
    // The record id joins device and fingerprint, giving "dev-laptop|fp-A". Both presences share
    // the fingerprint "fp-A", so that part alone would give two records the same id.
    for (const auto& p : presences) records.push_back(RecordMapping::record("presence", p.deviceId + "|" + p.fingerprint, p));
    std::vector<PortableDevice> decodedDevices;
    std::vector<PortablePresence> decodedPresences;
    // Each pass picks its own kind out of the mixed list by the record itself and keeps the order
    // of the input, which the vector comparison at the end depends on.
    for (const auto& record : records) {
        if (RecordMapping::kindOf(record) != "device") continue;
        // A record that cannot be decoded is simply not added; the shorter list then differs from
        // the input and gives the FAIL.
        if (auto device = RecordMapping::device(record)) decodedDevices.push_back(std::move(*device));
    }
    for (const auto& record : records) {
        if (RecordMapping::kindOf(record) != "presence") continue;
        if (auto presence = RecordMapping::presence(record)) decodedPresences.push_back(std::move(*presence));
    }
    if (decodedDevices != devices) return "FAIL: device ↔ SyncRecord differed";
    if (decodedPresences != presences) return "FAIL: presence ↔ SyncRecord differed";
    return "PASS: device + presence ↔ SyncRecord round-trip lossless — " + std::to_string(devices.size()) +
           " devices, " + std::to_string(presences.size()) + " presence";
}

}  // namespace orvane
