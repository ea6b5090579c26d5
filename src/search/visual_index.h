#pragma once
// VisualIndex: every image's feature vector in memory, and the images that look
// most like a given one by Euclidean distance.
//
// Rows live in one row-major matrix. The first vector sets the dimension for the
// life of the index (removeAll keeps it); vectors of another length are dropped
// silently. A file has at most one live row: appending it again marks its old
// row dead (file id -1, never returned) rather than moving anything, so appends
// stay amortised constant time. Every call holds one lock throughout.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace orvane {

class VisualIndex {
public:
    struct Hit {
        std::int64_t fileId = 0;
        std::string path;
        float distance = 0;
    };

    VisualIndex();
    ~VisualIndex();
    VisualIndex(const VisualIndex&) = delete;
    VisualIndex& operator=(const VisualIndex&) = delete;

    // Every row gone; the dimension stays what it was.
    void removeAll();
    // Replaces the file's row; ignored when the length differs from the dimension.
    void append(std::int64_t fileId, const std::string& path, const std::vector<float>& vector);
    // Marks the file's row dead; nothing when it has none.
    void removeFile(std::int64_t fileId);
    // The at most k live rows other than the file's own within `maxDistance` of it,
    // nearest first; equal distances keep the order in which rows were added.
    // Empty when the file has no live row.
    std::vector<Hit> similar(std::int64_t fileId, std::size_t k, float maxDistance) const;

    std::size_t rowCount() const;       // dead rows included
    std::int64_t tombstones() const;    // rows marked dead since the last removeAll
    std::int64_t liveRows() const;      // rows not marked dead, under one hold of the lock
    std::size_t dimension() const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace orvane
