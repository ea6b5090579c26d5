#pragma once
// RecordMapping: the portable snapshots as records of the user's record
// database (platform/cloud_record_store.h) and back. Every element of a
// snapshot — one Cairn, one tag, one file's chunks, one machine — becomes one
// record of type "SyncRecord" in the zone "Library", named by its kind, a
// colon and its key ("cairn:<guid>", "membership:<cairn guid>|<fingerprint>").
// Its content is the element's compact JSON: inline in "payload" for every
// kind but "index", which always travels as an "asset" file.
//
// No state, no network, no database: the functions only build and read
// records, and may run on any thread. Readers skip what does not decode.

#include "platform/cloud_record_store.h"
#include "store/portable_snapshots.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvane {

class RecordMapping {
public:
    RecordMapping() = delete;

    static constexpr std::string_view kZone = "Library";
    static constexpr std::string_view kRecordType = "SyncRecord";
    // Another machine's payload or asset larger than this is not read.
    static constexpr std::size_t kMaxElementBytes = std::size_t{64} << 20;

    // A payload record named kind:key holding the element's JSON; an element
    // that cannot be encoded gets an empty payload (and reads back as nothing).
    static CloudRecord record(std::string_view kind, std::string_view key, const PortableDevice& device);
    static CloudRecord record(std::string_view kind, std::string_view key, const PortablePresence& presence);
    // An asset record whose file, named by a new UUID and ".json", is written
    // into `assetDir` (made when missing); absent with the reason in `error`.
    static std::optional<CloudRecord> assetRecord(std::string_view kind, std::string_view key,
                                                  const PortableIndex::FileIndex& file,
                                                  const std::filesystem::path& assetDir, std::string& error);

    // The text of the record's name before its first colon; the whole name without one.
    static std::string kindOf(const CloudRecord& record);

    // One record per Cairn, tag, smart folder, membership, file tag, favourite
    // and display name, in that order, each group in the snapshot's order.
    // File notes have no record.
    static std::vector<CloudRecord> records(const PortableOrg& org);
    // Version 1, the elements of the seven kinds (duplicates kept), no notes, normalised.
    static PortableOrg portableOrg(const std::vector<CloudRecord>& records);
    // One "index" asset record per file; absent with the first failure's reason
    // (files written before it stay in `assetDir`).
    static std::optional<std::vector<CloudRecord>> recordsFromIndex(const std::vector<PortableIndex::FileIndex>& files,
                                                                    const std::filesystem::path& assetDir,
                                                                    std::string& error);
    // Version 1 and the "index" records' files, normalised.
    static PortableIndex portableIndex(const std::vector<CloudRecord>& records);

    // The element a device or presence record holds: its payload when it has
    // one (a payload that does not decode yields nothing, whatever the asset),
    // else its asset file.
    static std::optional<PortableDevice> device(const CloudRecord& record);
    static std::optional<PortablePresence> presence(const CloudRecord& record);
};

}  // namespace orvane
