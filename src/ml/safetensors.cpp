#include "ml/safetensors.h"

#include "base/atomic_file.h"
#include "base/large_pages.h"
#include "ml/model_json.h"

#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>

#ifndef MADV_COLLAPSE
#define MADV_COLLAPSE 25  // Linux 6.1's, which the C library's headers may not name yet
#endif

namespace orvane {

namespace {

// Weights are read at the memory's full speed only when the processor's
// address translations keep up: the file is mapped at an address aligned to
// 2 MiB, and large pages are asked for, so that the page cache's large folios
// can be mapped whole (one translation for 2 MiB instead of 512).
void* mapAligned(int fd, std::uint64_t size) {
    void* reserved = reserveAlignedRange(size);
    if (!reserved) return ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    void* mapped = ::mmap(reserved, size, PROT_READ, MAP_PRIVATE | MAP_FIXED, fd, 0);
    if (mapped == MAP_FAILED) {
        ::munmap(reserved, size);
        return ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    }
    ::madvise(mapped, size, MADV_HUGEPAGE);
    return mapped;
}

// Resident bytes of the mapping that starts at `start`, and of them those
// mapped in 2 MiB pages, from the kernel's account of the process's mappings.
struct Residence {
    double bytes = 0, inLargePages = 0;
};
Residence residenceOf(const void* start) {
    std::ifstream smaps("/proc/self/smaps");
    const auto wanted = reinterpret_cast<std::uintptr_t>(start);
    Residence r;
    bool inside = false;
    const auto kilobytes = [](const std::string& line) {
        return 1024.0 * std::strtod(line.c_str() + line.find(':') + 1, nullptr);
    };
    for (std::string line; std::getline(smaps, line);) {
        const std::size_t space = line.find(' ');
        if (space == std::string::npos || line[space - 1] != ':') {  // a mapping's first line: "start-end perms ..."
            if (inside) break;
            inside = std::strtoull(line.c_str(), nullptr, 16) == wanted;
        } else if (inside && line.starts_with("Rss:")) {
            r.bytes = kilobytes(line);
        } else if (inside && line.starts_with("FilePmdMapped:")) {
            r.inLargePages = kilobytes(line);
        }
    }
    return r;
}

// Whether most of the file's whole 2 MiB pages are mapped as such.
bool mostlyInLargePages(const void* mapped, std::uint64_t size) {
    const double whole = static_cast<double>(size / kLargePageBytes * kLargePageBytes);
    return residenceOf(mapped).inLargePages >= whole / 2;
}

// Set once a file read again came out in small pages all the same: the
// system keeps files so (a file system without large pages in its cache, an
// older kernel, memory too fragmented), and later files are read once.
std::atomic<bool> filesStaySmall{false};

// Reads the mapped file in whole, in large pages where the system can. A
// file written in small pieces stays in the cache in pieces of the size it
// was written in, which the mapping can only map 4 KiB at a time, however it
// is aligned: a collapse into large pages where the kernel does that for
// files (Linux 6.1 and later, as configured), else the cache's pages are
// dropped and the file read again through the mapping, whose faults read
// 2 MiB at a time. The mapping is replaced in place, never unmapped, so that
// no other thread's mapping can take its addresses meanwhile. False when the
// file could not be mapped again.
bool readIn(int fd, void* mapped, std::uint64_t size) {
    if (size < kLargePageBytes) return true;
    if (::madvise(mapped, size, MADV_POPULATE_READ) != 0) return true;  // before Linux 5.14: read as touched
    const bool aligned = reinterpret_cast<std::uintptr_t>(mapped) % kLargePageBytes == 0;
    if (!aligned || filesStaySmall.load() || mostlyInLargePages(mapped, size)) return true;
    if (::madvise(mapped, size, MADV_COLLAPSE) == 0 && mostlyInLargePages(mapped, size)) return true;
    if (::mmap(mapped, size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED | MAP_NORESERVE, -1, 0) == MAP_FAILED)
        return true;  // still the file's mapping
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    if (::mmap(mapped, size, PROT_READ, MAP_PRIVATE | MAP_FIXED, fd, 0) == MAP_FAILED) return false;
    ::madvise(mapped, size, MADV_HUGEPAGE);
    ::madvise(mapped, size, MADV_POPULATE_READ);
    if (!mostlyInLargePages(mapped, size)) filesStaySmall = true;
    return true;
}

bool fail(std::string* error, std::string message) {
    if (error) *error = std::move(message);
    return false;
}

std::size_t dtypeBytes(DType dtype) { return dtype == DType::F32 || dtype == DType::U32 ? 4 : 2; }

std::optional<DType> parseDType(const std::string& text) {
    if (text == "F32") return DType::F32;
    if (text == "F16") return DType::F16;
    if (text == "BF16") return DType::BF16;
    if (text == "U32") return DType::U32;
    return std::nullopt;
}

const char* dtypeName(DType dtype) {
    switch (dtype) {
        case DType::F32: return "F32";
        case DType::F16: return "F16";
        case DType::BF16: return "BF16";
        case DType::U32: return "U32";
    }
    return "?";
}

std::string shapeText(const std::vector<std::int64_t>& shape) {
    std::string text = "[";
    for (std::size_t i = 0; i < shape.size(); ++i) {
        if (i) text += ", ";
        text += std::to_string(shape[i]);
    }
    return text + "]";
}

std::uint64_t readLE64(const std::uint8_t* p) {
    std::uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
    return v;
}

// Parses one header entry; every number is checked before it is trusted.
bool parseEntry(const std::string& name, const nlohmann::json& entry, std::uint64_t dataBytes, TensorInfo& info,
                std::string* error) {
    const std::string where = "tensor \"" + name + "\": ";
    if (!entry.is_object()) return fail(error, where + "entry is not an object");
    const auto dtype = entry.find("dtype");
    const auto shape = entry.find("shape");
    const auto offsets = entry.find("data_offsets");
    if (dtype == entry.end() || !dtype->is_string()) return fail(error, where + "missing dtype");
    const auto parsed = parseDType(dtype->get<std::string>());
    if (!parsed) return fail(error, where + "unsupported dtype " + dtype->get<std::string>());
    info.dtype = *parsed;
    if (shape == entry.end() || !shape->is_array()) return fail(error, where + "missing shape");
    if (shape->size() > kSafeTensorsMaxRank) return fail(error, where + "too many dimensions");
    std::uint64_t count = 1;
    info.shape.clear();
    for (const auto& dim : *shape) {
        if (!dim.is_number_unsigned()) return fail(error, where + "shape holds a value that is not a size");
        const std::uint64_t d = dim.get<std::uint64_t>();
        if (d > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) ||
            (d != 0 && count > std::numeric_limits<std::uint64_t>::max() / 8 / d))
            return fail(error, where + "shape is too large");
        count *= d;
        info.shape.push_back(static_cast<std::int64_t>(d));
    }
    if (offsets == entry.end() || !offsets->is_array() || offsets->size() != 2 || !(*offsets)[0].is_number_unsigned() ||
        !(*offsets)[1].is_number_unsigned())
        return fail(error, where + "missing data_offsets");
    info.begin = (*offsets)[0].get<std::uint64_t>();
    info.end = (*offsets)[1].get<std::uint64_t>();
    if (info.begin > info.end || info.end > dataBytes)
        return fail(error, where + "data_offsets lie outside the file");
    if (info.end - info.begin != count * dtypeBytes(info.dtype))
        return fail(error, where + "byte length does not match shape " + shapeText(info.shape));
    return true;
}

}  // namespace

std::size_t TensorInfo::elementCount() const {
    std::size_t n = 1;
    for (auto d : shape) n *= static_cast<std::size_t>(d);
    return n;
}

std::shared_ptr<SafeTensorsFile> SafeTensorsFile::open(const std::string& path, std::string* error, Reading reading) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        fail(error, "cannot open " + path + ": " + std::strerror(errno));
        return nullptr;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        fail(error, path + " is not a regular file");
        return nullptr;
    }
    const auto size = static_cast<std::uint64_t>(st.st_size);
    if (size < 8) {
        ::close(fd);
        fail(error, path + " is truncated: no header length");
        return nullptr;
    }
    void* mapped = mapAligned(fd, size);
    int mapError = errno;
    if (mapped != MAP_FAILED && reading == Reading::readIn && !readIn(fd, mapped, size)) {
        mapError = errno;
        ::munmap(mapped, size);
        mapped = MAP_FAILED;
    }
    ::close(fd);
    if (mapped == MAP_FAILED) {
        fail(error, "cannot map " + path + ": " + std::strerror(mapError));
        return nullptr;
    }
    std::shared_ptr<SafeTensorsFile> file(new SafeTensorsFile());
    file->path_ = path;
    file->map_ = static_cast<const std::uint8_t*>(mapped);
    file->mapSize_ = size;

    const std::uint64_t headerBytes = readLE64(file->map_);
    if (headerBytes > kSafeTensorsMaxHeaderBytes) {
        fail(error, path + ": header length " + std::to_string(headerBytes) + " exceeds the limit");
        return nullptr;
    }
    if (headerBytes > size - 8) {
        fail(error, path + " is truncated: header runs past the end of the file");
        return nullptr;
    }
    const auto* headerStart = reinterpret_cast<const char*>(file->map_ + 8);
    std::string refused;
    auto parsed = ModelJson::parse(std::string_view(headerStart, static_cast<std::size_t>(headerBytes)),
                                         kSafeTensorsMaxHeaderBytes, ModelJson::kMaxIndexValues, refused);
    if (!refused.empty()) {
        fail(error, path + ": header is not readable: " + refused);
        return nullptr;
    }
    const nlohmann::json header = parsed ? std::move(*parsed) : nlohmann::json();
    if (!header.is_object()) {
        fail(error, path + ": header is not a JSON object");
        return nullptr;
    }
    file->data_ = file->map_ + 8 + headerBytes;
    const std::uint64_t dataBytes = size - 8 - headerBytes;
    for (const auto& [name, entry] : header.items()) {
        if (name == "__metadata__") continue;
        TensorInfo info;
        if (!parseEntry(name, entry, dataBytes, info, error)) {
            if (error) *error = path + ": " + *error;
            return nullptr;
        }
        file->tensors_.emplace(name, std::move(info));
    }
    return file;
}

SafeTensorsFile::~SafeTensorsFile() {
    if (map_) ::munmap(const_cast<std::uint8_t*>(map_), mapSize_);
}

double SafeTensorsFile::largePageShare() const {
    const Residence r = residenceOf(map_);
    return r.bytes > 0 ? r.inLargePages / r.bytes : 0;
}

const TensorInfo* SafeTensorsFile::find(std::string_view name) const {
    const auto it = tensors_.find(name);
    return it == tensors_.end() ? nullptr : &it->second;
}

std::optional<FloatBlock> SafeTensorsFile::floats(std::string_view name, const std::vector<std::int64_t>& expectedShape,
                                                  std::string* error) const {
    const TensorInfo* info = find(name);
    if (!info) {
        fail(error, "missing tensor \"" + std::string(name) + "\"");
        return std::nullopt;
    }
    if (info->shape != expectedShape) {
        fail(error, "tensor \"" + std::string(name) + "\" has shape " + shapeText(info->shape) + ", expected " +
                        shapeText(expectedShape));
        return std::nullopt;
    }
    if (info->dtype == DType::U32) {
        fail(error, "tensor \"" + std::string(name) + "\" holds packed words, not floats");
        return std::nullopt;
    }
    const std::uint8_t* bytes = data_ + info->begin;
    const std::size_t count = info->elementCount();
    if (info->dtype == DType::F32 && std::endian::native == std::endian::little &&
        reinterpret_cast<std::uintptr_t>(bytes) % alignof(float) == 0) {
        FloatBlock block;
        block.data = reinterpret_cast<const float*>(bytes);
        block.size = count;
        block.owner = shared_from_this();
        return block;
    }
    std::vector<float> values(count);
    for (std::size_t i = 0; i < count; ++i) {
        if (info->dtype == DType::F32) {
            std::uint32_t u = 0;
            for (int b = 3; b >= 0; --b) u = (u << 8) | bytes[i * 4 + b];
            values[i] = std::bit_cast<float>(u);
        } else {
            const std::uint16_t u = static_cast<std::uint16_t>(bytes[i * 2] | (bytes[i * 2 + 1] << 8));
            values[i] = info->dtype == DType::F16 ? halfToFloat(u) : bfloat16ToFloat(u);
        }
    }
    return FloatBlock::owning(std::move(values));
}

float bfloat16ToFloat(std::uint16_t b) { return std::bit_cast<float>(static_cast<std::uint32_t>(b) << 16); }

std::uint16_t floatToBfloat16(float f) {
    std::uint32_t u = std::bit_cast<std::uint32_t>(f);
    if ((u & 0x7fffffffu) > 0x7f800000u) return static_cast<std::uint16_t>((u >> 16) | 0x40);  // keep NaN a NaN
    u += 0x7fffu + ((u >> 16) & 1);  // round to nearest even
    return static_cast<std::uint16_t>(u >> 16);
}

float halfToFloat(std::uint16_t h) {
    const std::uint32_t sign = static_cast<std::uint32_t>(h & 0x8000) << 16;
    const std::uint32_t exponent = (h >> 10) & 0x1f;
    const std::uint32_t mantissa = h & 0x3ff;
    if (exponent == 0) {
        // Zero or subnormal: mantissa · 2^-24.
        const float magnitude = static_cast<float>(mantissa) * 5.9604644775390625e-8f;
        return sign ? -magnitude : magnitude;
    }
    if (exponent == 31) return std::bit_cast<float>(sign | 0x7f800000u | (mantissa << 13));
    return std::bit_cast<float>(sign | ((exponent + 112) << 23) | (mantissa << 13));
}

std::uint16_t floatToHalf(float f) {
    const std::uint32_t u = std::bit_cast<std::uint32_t>(f);
    const std::uint16_t sign = static_cast<std::uint16_t>((u >> 16) & 0x8000);
    const std::uint32_t abs = u & 0x7fffffffu;
    if (abs > 0x7f800000u) return sign | 0x7e00;         // NaN
    if (abs >= 0x477ff000u) return sign | 0x7c00;        // overflow to infinity
    if (abs < 0x38800000u) {                             // subnormal or zero
        const float scaled = std::bit_cast<float>(abs) * 16777216.0f;  // · 2^24
        return sign | static_cast<std::uint16_t>(std::nearbyint(scaled));
    }
    std::uint32_t rounded = abs + 0xfffu + ((abs >> 13) & 1);  // round to nearest even
    return sign | static_cast<std::uint16_t>((rounded - 0x38000000u) >> 13);
}

bool writeSafeTensors(const std::string& path, const std::vector<NamedTensor>& tensors, std::string* error) {
    nlohmann::json header = nlohmann::json::object();
    std::string data;
    for (const auto& t : tensors) {
        std::size_t count = 1;
        for (auto d : t.shape) count *= static_cast<std::size_t>(d);
        const bool packed = t.dtype == DType::U32;
        if (packed && !t.values.empty()) return fail(error, "tensor \"" + t.name + "\": packed words take no values");
        if (count != (packed ? t.words.size() : t.values.size()))
            return fail(error, "tensor \"" + t.name + "\": values do not match its shape");
        const std::size_t begin = data.size();
        for (std::uint32_t w : t.words)
            for (int b = 0; b < 4; ++b) data.push_back(static_cast<char>((w >> (8 * b)) & 0xff));
        for (float v : t.values) {
            if (t.dtype == DType::F32) {
                const std::uint32_t u = std::bit_cast<std::uint32_t>(v);
                for (int b = 0; b < 4; ++b) data.push_back(static_cast<char>((u >> (8 * b)) & 0xff));
            } else {
                const std::uint16_t u = t.dtype == DType::F16 ? floatToHalf(v) : floatToBfloat16(v);
                data.push_back(static_cast<char>(u & 0xff));
                data.push_back(static_cast<char>(u >> 8));
            }
        }
        header[t.name] = {{"dtype", dtypeName(t.dtype)}, {"shape", t.shape}, {"data_offsets", {begin, data.size()}}};
    }
    std::string json = header.dump();
    // Pad the header with spaces so the data section starts 8-byte aligned.
    while ((json.size() + 8) % 8 != 0) json.push_back(' ');
    std::string out(8, '\0');
    for (int b = 0; b < 8; ++b) out[b] = static_cast<char>((static_cast<std::uint64_t>(json.size()) >> (8 * b)) & 0xff);
    out += json;
    out += data;
    return writeFileAtomically(path, out, error);
}

}  // namespace orvane
