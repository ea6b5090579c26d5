#include "store/fingerprint.h"

#include <openssl/evp.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <memory>

#include "base/text.h"

namespace orvane {

namespace {

// One block of the file in memory at a time, whatever its size.
constexpr std::size_t kBlockBytes = 1 << 20;

struct FileCloser {
    int fd;
    ~FileCloser() { ::close(fd); }  // a failure to close changes nothing that was read
};

struct DigestDeleter {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

// SHA-256, looked up once: naming it by EVP_sha256() looks it up in OpenSSL's
// provider store on every use, under a lock the threads that read files in
// parallel all take. Null when the library has no such digest.
const EVP_MD* sha256() {
    static const EVP_MD* const digest = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    return digest;
}

// A context of this thread's, set up for SHA-256; null when it cannot be.
EVP_MD_CTX* freshContext() {
    // Made once a thread and set afresh for every digest.
    thread_local const std::unique_ptr<EVP_MD_CTX, DigestDeleter> context(EVP_MD_CTX_new());
    if (!context || !sha256() || EVP_DigestInit_ex2(context.get(), sha256(), nullptr) != 1) return nullptr;
    return context.get();
}

// "<byte count>-<digest in lower-case hex>" once every byte went into the context.
std::optional<std::string> finished(EVP_MD_CTX* context, std::uint64_t counted) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digestLength = 0;
    if (EVP_DigestFinal_ex(context, digest, &digestLength) != 1) return std::nullopt;
    std::string text = std::to_string(counted) + "-";
    for (unsigned int i = 0; i < digestLength; ++i) appendHexByte(text, digest[i]);
    return text;
}

}  // namespace

std::optional<std::string> Fingerprint::ofBytes(std::string_view bytes) {
    EVP_MD_CTX* context = freshContext();
    if (!context || EVP_DigestUpdate(context, bytes.data(), bytes.size()) != 1) return std::nullopt;
    return finished(context, bytes.size());
}

bool Fingerprint::isWellFormed(std::string_view text) {
    constexpr std::size_t kDigestDigits = 64;
    const std::size_t hyphen = text.find('-');
    if (hyphen == 0 || hyphen == std::string_view::npos || hyphen > 20) return false;
    if (text.size() - hyphen - 1 != kDigestDigits) return false;
    const auto digit = [](char c) { return c >= '0' && c <= '9'; };
    const auto hex = [&](char c) { return digit(c) || (c >= 'a' && c <= 'f'); };
    return std::all_of(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(hyphen), digit) &&
           std::all_of(text.begin() + static_cast<std::ptrdiff_t>(hyphen) + 1, text.end(), hex);
}

std::optional<std::string> Fingerprint::compute(const std::filesystem::path& file) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    FileCloser closer{fd};

    EVP_MD_CTX* context = freshContext();
    if (!context) return std::nullopt;

    // Each thread's block is made once, left unfilled: a fresh zeroed block a
    // file cost a megabyte of page faults and clearing for every small file.
    thread_local const std::unique_ptr<std::uint8_t[]> block =
        std::make_unique_for_overwrite<std::uint8_t[]>(kBlockBytes);
    std::uint64_t counted = 0;
    for (;;) {
        const ssize_t got = ::read(fd, block.get(), kBlockBytes);
        if (got < 0) {
            if (errno == EINTR) continue;
            return std::nullopt;
        }
        if (got == 0) break;
        if (EVP_DigestUpdate(context, block.get(), static_cast<std::size_t>(got)) != 1) return std::nullopt;
        counted += static_cast<std::uint64_t>(got);
    }

    // A size other than what was read means the file was cut short or grew
    // after the last read: the digest belongs to no state the file was in.
    struct stat st {};
    if (::fstat(fd, &st) == 0 && static_cast<std::uint64_t>(st.st_size) != counted) return std::nullopt;

    return finished(context, counted);
}

}  // namespace orvane
