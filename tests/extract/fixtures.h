#pragma once
// Small generated files for the extraction tests: a private temporary folder
// removed at the end of each test, and ZIP containers written with libarchive.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orvane::test {

class TempFolder {
public:
    TempFolder();
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::string& path() const { return path_; }
    // Writes `bytes` to `name` inside the folder and returns the full path.
    std::string write(std::string_view name, std::string_view bytes) const;
    std::string zip(std::string_view name, const std::vector<std::pair<std::string, std::string>>& members) const;

private:
    std::string path_;
};

// UTF-16 code units of an ASCII or BMP UTF-8 text, as bytes.
std::string utf16(std::u16string_view text, bool littleEndian);

}  // namespace orvane::test
