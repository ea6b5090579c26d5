/*
 * Exercises writing and reading of safetensors files: an eight-byte little-endian header length, a
 * JSON header, then raw tensor data. Well-formed files mostly come from writeSafeTensors and are
 * read back through SafeTensorsFile, while malformed or misaligned ones are put together by hand
 * so that a single property is off. Besides values, the tests check how long mappings live, which
 * error a refusal reports and whether weights end up in large pages. That last part depends on the
 * system, so it probes first and skips where the comparison would mean nothing.
 */
#include "ml/safetensors.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

namespace orvane {
namespace {

// The directory name joins the process id and the test name, so tests running in parallel do not
// overwrite each other's files. TearDown runs after a failed assertion too, so the files do not
// pile up.
class SafeTensorsTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = std::filesystem::temp_directory_path() /
               ("orvane-safetensors-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(dir_);
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    std::string path(const std::string& name) const { return (dir_ / name).string(); }

    // A file with the given header and `dataBytes` zero bytes of data.
    std::string rawFile(const std::string& header, std::size_t dataBytes, std::uint64_t declaredLength = 0) {
        std::string bytes(8, '\0');
        // Zero means "use the header's real size", so a file that declares a zero length cannot be
        // made here.
        const std::uint64_t length = declaredLength ? declaredLength : header.size();
        // Lowest byte first: a length of 300 (0x12c) is stored as 2c 01 followed by six zero
        // bytes.
        for (int b = 0; b < 8; ++b) bytes[b] = static_cast<char>((length >> (8 * b)) & 0xff);
        bytes += header;
        bytes += std::string(dataBytes, '\0');
        // The name is fixed, so a second call in the same test overwrites the first file.
        const std::string p = path("raw.safetensors");
        std::ofstream(p, std::ios::binary) << bytes;
        return p;
    }

    std::filesystem::path dir_;
};

TEST_F(SafeTensorsTest, RoundTripsEveryDtype) {
    // 65504 is the largest finite half-precision value, and 1e-3 has no exact half or BF16 form,
    // so the narrow types are tried at the edge of their range and with rounding.
    const std::vector<float> values = {0.0f, 1.0f, -2.5f, 3.140625f, 65504.0f, 1e-3f};
    const std::string p = path("m.safetensors");
    ASSERT_TRUE(writeSafeTensors(p, {{"a", {2, 3}, values, DType::F32},
                                     {"b", {6}, values, DType::F16},
                                     {"c", {3, 2}, values, DType::BF16}}));
    std::string error;
    auto file = SafeTensorsFile::open(p, &error);
    ASSERT_TRUE(file) << error;
    EXPECT_EQ(file->tensors().size(), 3u);

    auto a = file->floats("a", {2, 3}, &error);
    ASSERT_TRUE(a) << error;
    EXPECT_EQ(std::vector<float>(a->data, a->data + a->size), values);
    auto b = file->floats("b", {6});
    auto c = file->floats("c", {3, 2});
    ASSERT_TRUE(b && c);
    for (std::size_t i = 0; i < values.size(); ++i) {
        // Half keeps 11 significant bits, a rounding error of at most about 0.05% for these
        // values; BF16 keeps 8, about 0.4%, hence the looser bound. BF16 cannot hold 65504, for
        // example, and its neighbour 65536 is 32 away, well inside the 655 allowed.
        EXPECT_NEAR(b->data[i], values[i], std::abs(values[i]) * 1e-3 + 1e-6) << i;
        EXPECT_NEAR(c->data[i], values[i], std::abs(values[i]) * 1e-2 + 1e-6) << i;
    }
    // A borrowed block keeps the mapping alive after the file object is dropped.
    const float first = a->data[1];
    file.reset();
    EXPECT_EQ(first, 1.0f);
    EXPECT_EQ(a->data[2], -2.5f);
}

// Lines of /proc/self/maps: one a mapping.
std::size_t mappingCount() {
    std::ifstream maps("/proc/self/maps");
    std::size_t lines = 0;
    for (std::string line; std::getline(maps, line);) ++lines;
    return lines;
}

TEST_F(SafeTensorsTest, AFileLeavesNoMappingBehindOnceDropped) {
    // A size that is no multiple of a page: the mapping's end must still be freed whole.
    const std::string p = path("m.safetensors");
    ASSERT_TRUE(writeSafeTensors(p, {{"a", {3, 331}, std::vector<float>(993, 0.5f), DType::F32}}));
    // The offsets claim 99 bytes where 16 exist, so this file is refused at open; the loop below
    // checks that a refused open leaves no mapping either.
    const std::string hostile = rawFile(R"({"a":{"dtype":"F32","shape":[4],"data_offsets":[0,99]}})", 16);
    SafeTensorsFile::open(p);  // warms up whatever the first open allocates
    const std::size_t before = mappingCount();
    for (int i = 0; i < 8; ++i) {
        auto file = SafeTensorsFile::open(p);
        ASSERT_TRUE(file);
        // Index 992 is the last of the 3 * 331 = 993 floats, so this reads the very end of the
        // data. The block is a temporary and is gone before the mappings are counted.
        EXPECT_EQ(file->floats("a", {3, 331})->data[992], 0.5f);
        EXPECT_FALSE(SafeTensorsFile::open(hostile));
    }
    EXPECT_EQ(mappingCount(), before);
}

TEST_F(SafeTensorsTest, PackedWordsRoundTripAndAreNotFloats) {
    const std::vector<std::uint32_t> words = {0u, 1u, 0xdeadbeefu, 0xffffffffu};
    const std::string p = path("packed.safetensors");
    ASSERT_TRUE(writeSafeTensors(p, {{"w", {2, 2}, {}, DType::U32, words}}));
    // An entry may not carry both floats and packed words, even when the counts fit the shape.
    EXPECT_FALSE(writeSafeTensors(path("bad.safetensors"), {{"w", {2, 2}, {1, 2, 3, 4}, DType::U32, words}}));
    auto file = SafeTensorsFile::open(p);
    ASSERT_TRUE(file);
    const TensorInfo* info = file->find("w");
    ASSERT_TRUE(info);
    EXPECT_EQ(info->dtype, DType::U32);
    std::vector<std::uint32_t> read(4);
    std::memcpy(read.data(), file->bytes(*info), 16);
    EXPECT_EQ(read, words);
    std::string error;
    EXPECT_FALSE(file->floats("w", {2, 2}, &error));
    EXPECT_NE(error.find("packed"), std::string::npos);
}

TEST_F(SafeTensorsTest, HalfConversionsHandleSpecialValues) {
    // The smallest half subnormal is 2^-24, about 5.96e-8. 7e-8 is 1.17 of those steps and rounds
    // to 1; 1e-7 is 1.68 steps and rounds to 2, so truncation would fail the next line.
    EXPECT_EQ(halfToFloat(floatToHalf(7e-8f)), halfToFloat(1));  // rounds to the smallest subnormal
    EXPECT_EQ(halfToFloat(floatToHalf(1e-7f)), halfToFloat(2));
    EXPECT_TRUE(std::isinf(halfToFloat(floatToHalf(1e6f))));
    EXPECT_TRUE(std::isnan(halfToFloat(floatToHalf(NAN))));
    EXPECT_TRUE(std::isnan(bfloat16ToFloat(floatToBfloat16(NAN))));
    EXPECT_EQ(halfToFloat(floatToHalf(-0.5f)), -0.5f);
}

TEST_F(SafeTensorsTest, RefusesHostileFiles) {
    struct Case {
        const char* what;
        std::string header;
        std::size_t dataBytes;
        std::uint64_t declaredLength;
        const char* message;
    };
    // The expected message shows that a file was refused for the intended reason. Other fields are
    // kept plausible for that purpose: the I64 case has the right 8 bytes, and shape [3] needs 12
    // bytes but gets 8. In the overflow case the product is 2^96, which wraps to 0 in 64 bits, so
    // an unchecked multiplication would miss it.
    const std::vector<Case> cases = {
        {"header length beyond the cap", "{}", 0, kSafeTensorsMaxHeaderBytes + 1, "exceeds the limit"},
        {"header length past the end", "{}", 0, 4096, "truncated"},
        {"header not JSON", "{\"a\": ", 0, 0, "not a JSON object"},
        {"header a list", "[1, 2]", 0, 0, "not a JSON object"},
        {"offsets past the end", R"({"a":{"dtype":"F32","shape":[4],"data_offsets":[0,16]}})", 8, 0, "outside"},
        {"offsets reversed", R"({"a":{"dtype":"F32","shape":[0],"data_offsets":[8,0]}})", 8, 0, "outside"},
        {"unsupported dtype", R"({"a":{"dtype":"I64","shape":[1],"data_offsets":[0,8]}})", 8, 0, "unsupported dtype"},
        {"shape does not match the bytes", R"({"a":{"dtype":"F32","shape":[3],"data_offsets":[0,8]}})", 8, 0,
         "does not match"},
        {"negative dimension", R"({"a":{"dtype":"F32","shape":[-2],"data_offsets":[0,8]}})", 8, 0, "not a size"},
        {"overflowing shape",
         R"({"a":{"dtype":"F32","shape":[4294967296,4294967296,4294967296],"data_offsets":[0,8]}})", 8, 0,
         "too large"},
        {"missing offsets", R"({"a":{"dtype":"F32","shape":[2]}})", 8, 0, "data_offsets"},
        {"entry not an object", R"({"a":3})", 0, 0, "not an object"},
    };
    for (const auto& c : cases) {
        std::string error;
        EXPECT_FALSE(SafeTensorsFile::open(rawFile(c.header, c.dataBytes, c.declaredLength), &error)) << c.what;
        EXPECT_NE(error.find(c.message), std::string::npos) << c.what << ": " << error;
    }
    // Three bytes cannot even hold the eight-byte length field.
    std::ofstream(path("short.safetensors"), std::ios::binary) << "abc";
    std::string error;
    EXPECT_FALSE(SafeTensorsFile::open(path("short.safetensors"), &error));
    EXPECT_NE(error.find("truncated"), std::string::npos);
    EXPECT_FALSE(SafeTensorsFile::open(path("absent.safetensors"), &error));
}

TEST_F(SafeTensorsTest, TensorReadsCheckNameAndShape) {
    const std::string p = path("m.safetensors");
    ASSERT_TRUE(writeSafeTensors(p, {{"w", {2, 2}, {1, 2, 3, 4}, DType::F32}}));
    auto file = SafeTensorsFile::open(p);
    ASSERT_TRUE(file);
    std::string error;
    // [4] has as many elements as [2, 2], so comparing element counts alone would let this
    // through.
    EXPECT_FALSE(file->floats("w", {4}, &error));
    EXPECT_NE(error.find("has shape [2, 2], expected [4]"), std::string::npos) << error;
    EXPECT_FALSE(file->floats("v", {2, 2}, &error));
    EXPECT_NE(error.find("missing tensor"), std::string::npos);
}

TEST_F(SafeTensorsTest, MisalignedF32DataIsCopied) {
    // A header whose length is not a multiple of 4 leaves the data unaligned.
    const std::string header = R"({"a":{"dtype":"F32","shape":[2],"data_offsets":[0,8]}} )";
    std::string bytes(8, '\0');
    // Setting one byte is enough while the header stays under 256 bytes. It has 55 characters,
    // counting the trailing space that JSON permits, so the data starts at offset 63, and 63 % 4
    // is 3.
    bytes[0] = static_cast<char>(header.size());
    bytes += header;
    const float values[2] = {1.5f, -7.0f};
    bytes.append(reinterpret_cast<const char*>(values), sizeof values);
    std::ofstream(path("odd.safetensors"), std::ios::binary) << bytes;
    // Guards the premise: if an edit to the header happened to align the data, the test would pass
    // without trying the unaligned case.
    ASSERT_NE((8 + header.size()) % 4, 0u);
    auto file = SafeTensorsFile::open(path("odd.safetensors"));
    ASSERT_TRUE(file);
    auto block = file->floats("a", {2});
    ASSERT_TRUE(block);
    EXPECT_EQ(block->data[0], 1.5f);
    EXPECT_EQ(block->data[1], -7.0f);
}

// A copy of the file at `from` written `piece` bytes at a time and flushed, as a download writes it.
void copyInPieces(const std::string& from, const std::string& to, std::size_t piece) {
    std::ifstream in(from, std::ios::binary);
    // A raw descriptor makes each piece its own write call; a stream could gather or split them in
    // its buffer.
    const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(out, 0);
    std::vector<char> bytes(piece);
    // A short last read sets the stream's fail state but still leaves its bytes in gcount, so the
    // second condition writes them. The read after that yields a count of 0 and ends the loop.
    while (in.read(bytes.data(), static_cast<std::streamsize>(piece)) || in.gcount() > 0)
        ASSERT_EQ(::write(out, bytes.data(), static_cast<std::size_t>(in.gcount())), in.gcount());
    ::fsync(out);
    ::close(out);
}

// Reads one byte of every page of the tensor's data.
unsigned touchAll(const SafeTensorsFile& file, const TensorInfo& info) {
    unsigned sum = 0;
    for (std::uint64_t at = 0; at < info.end - info.begin; at += 4096) sum += file.bytes(info)[at];
    return sum;
}

TEST_F(SafeTensorsTest, WeightsWrittenInSmallPiecesAreReadInInLargePages) {
    // Four large pages of packed words, each word its own index.
    std::vector<std::uint32_t> words((std::size_t(8) << 20) / 4);
    // Distinct values make a page read into the wrong place show up in the final memcmp.
    for (std::size_t i = 0; i < words.size(); ++i) words[i] = static_cast<std::uint32_t>(i);
    const std::string whole = path("whole.safetensors"), pieces = path("pieces.safetensors");
    ASSERT_TRUE(writeSafeTensors(whole, {{"w", {static_cast<std::int64_t>(words.size())}, {}, DType::U32, words}}));
    copyInPieces(whole, pieces, 64 * 1024);
    {
        // First probe: if even a file written in one go does not reach large pages when mapped,
        // there is nothing to compare. The inner scope drops the mapping before the next open.
        auto file = SafeTensorsFile::open(whole);
        ASSERT_TRUE(file);
        touchAll(*file, *file->find("w"));
        if (file->largePageShare() < 0.5) GTEST_SKIP() << "this system keeps no file in large pages";
    }
    {
        // Second probe: if the file written in pieces already gets large pages by default, a high
        // share after readIn would prove nothing.
        auto file = SafeTensorsFile::open(pieces);
        ASSERT_TRUE(file);
        touchAll(*file, *file->find("w"));
        if (file->largePageShare() >= 0.5) GTEST_SKIP() << "this system keeps a file written in pieces in large pages";
    }
    std::string error;
    auto file = SafeTensorsFile::open(pieces, &error, SafeTensorsFile::Reading::readIn);
    ASSERT_TRUE(file) << error;
    // Unlike in the probes, nothing has touched the data yet, so the large pages must be in place
    // as soon as open returns.
    EXPECT_GE(file->largePageShare(), 0.75);  // all but the pages the header and the end share
    const TensorInfo& info = *file->find("w");
    EXPECT_EQ(std::memcmp(file->bytes(info), words.data(), info.end - info.begin), 0);
}

}  // namespace
}  // namespace orvane
