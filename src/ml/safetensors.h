#pragma once
// Safetensors files: an 8-byte little-endian header length, a JSON header naming
// each tensor's dtype, shape and byte range, then the raw data. Model files are
// downloaded from outside and treated as hostile: the header is capped, every
// dtype, shape and range is checked against the file before anything is read,
// and the data is mapped read-only, never copied unless it must be converted.

#include "ml/tensor.h"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvane {

// U32 holds packed quantised weights; it is read as raw words, never as floats.
enum class DType { F32, F16, BF16, U32 };

// Largest JSON header accepted; real model headers are a few hundred kilobytes.
inline constexpr std::uint64_t kSafeTensorsMaxHeaderBytes = 100ull * 1024 * 1024;
// Deepest tensor rank accepted.
inline constexpr std::size_t kSafeTensorsMaxRank = 8;

struct TensorInfo {
    DType dtype = DType::F32;
    std::vector<std::int64_t> shape;
    std::uint64_t begin = 0;  // byte range inside the data section
    std::uint64_t end = 0;
    std::size_t elementCount() const;
};

class SafeTensorsFile : public std::enable_shared_from_this<SafeTensorsFile> {
public:
    // What open does with the file's data: maps it, its pages read as they are
    // first touched; or reads it all in at once, where the system can in the
    // processor's 2 MiB pages (readIn), for weights that every pass reads.
    enum class Reading { onTouch, readIn };

    // Maps and validates a file. Absent (with `error` saying why) when the file
    // cannot be read or any part of its header does not describe the file.
    // With Reading::readIn the whole file is read before open returns; where
    // the system's cache holds it in small pages (a file written a few
    // kilobytes at a time, as a download writes it), which would cost the
    // processor a translation every 4 KiB of each pass, those pages are
    // dropped and the file read again 2 MiB at a time (once a process: where
    // that leaves a file in small pages, later files are not read twice).
    static std::shared_ptr<SafeTensorsFile> open(const std::string& path, std::string* error = nullptr,
                                                 Reading reading = Reading::onTouch);
    ~SafeTensorsFile();
    SafeTensorsFile(const SafeTensorsFile&) = delete;
    SafeTensorsFile& operator=(const SafeTensorsFile&) = delete;

    const std::string& path() const { return path_; }
    const std::map<std::string, TensorInfo, std::less<>>& tensors() const { return tensors_; }
    const TensorInfo* find(std::string_view name) const;

    // The first byte of a tensor's data inside the mapping (valid while the file
    // lives; not necessarily aligned). `info` must come from this file.
    const std::uint8_t* bytes(const TensorInfo& info) const { return data_ + info.begin; }

    // The tensor as 32-bit floats, checked against `expectedShape` (U32 tensors are refused). F32 data that
    // is suitably aligned is borrowed from the mapping (which the block keeps
    // alive); F16 and BF16 are converted.
    std::optional<FloatBlock> floats(std::string_view name, const std::vector<std::int64_t>& expectedShape,
                                     std::string* error = nullptr) const;

    // The share of the file's resident bytes that are mapped in 2 MiB pages
    // (0 when none are resident, or where the system does not say).
    double largePageShare() const;

private:
    SafeTensorsFile() = default;
    std::string path_;
    const std::uint8_t* map_ = nullptr;
    std::size_t mapSize_ = 0;
    const std::uint8_t* data_ = nullptr;  // start of the data section
    std::map<std::string, TensorInfo, std::less<>> tensors_;
};

// One tensor to write: values are stored in `dtype` (rounded for F16 and BF16);
// a U32 tensor is written from `words` instead.
struct NamedTensor {
    std::string name;
    std::vector<std::int64_t> shape;
    std::vector<float> values;
    DType dtype = DType::F32;
    std::vector<std::uint32_t> words;
};

// Writes a safetensors file (atomically). Used to build model files for tests and benchmarks.
bool writeSafeTensors(const std::string& path, const std::vector<NamedTensor>& tensors, std::string* error = nullptr);

// Half-precision conversions, exact in the direction to float.
float halfToFloat(std::uint16_t h);
float bfloat16ToFloat(std::uint16_t b);
std::uint16_t floatToHalf(float f);
std::uint16_t floatToBfloat16(float f);

}  // namespace orvane
