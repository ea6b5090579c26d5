#pragma once
// Small pieces the file-view tests share.

#include "store/library_records.h"
#include "ui/files/thumbnail_cache.h"

#include <string>

namespace orvane::testing {

// Makes no thumbnails: the cache keeps the type icons.
class NoThumbnails final : public ThumbnailMaker {
public:
    std::optional<QImage> make(const std::string&, int) override { return std::nullopt; }
};

// A plain file record named `name` under "/docs".
inline RecordItem fileRecord(std::int64_t id, std::string name) {
    RecordItem record;
    record.id = id;
    record.name = std::move(name);
    record.path = "/docs/" + record.name;
    return record;
}

}  // namespace orvane::testing
