#pragma once
// FontFamilyPicker: the pop-up of installed font families for the preview
// font: "System Default" (the empty name), a separator, then every family in
// plain code-point order (upper-case initials before lower-case ones), each
// drawn in its own typeface. The family list is read once per process, off the
// main thread, by prewarm() at launch; a picker made before that has finished
// reads it at once. Families installed while Orvane runs appear next launch.

#include <QComboBox>

#include <functional>
#include <string>
#include <vector>

namespace orvane {

class FontFamilyPicker : public QComboBox {
    Q_OBJECT
public:
    static constexpr const char* kSystemDefault = "System Default";

    // `chosen` is called with the family the user picks ("" for the system font).
    FontFamilyPicker(const std::string& selection, std::function<void(const std::string&)> chosen,
                     int sampleSize, int width, QWidget* parent = nullptr);

    // Selects the entry of `family`; a family that is not installed leaves the selection as it is.
    void selectFamily(const std::string& family);

    // Reads and sorts the installed families on a background thread, once.
    static void prewarm();
    // The installed families, sorted; read now when prewarm() has not finished.
    static const std::vector<std::string>& families();
    // `names` in the picker's order: by their bytes, which for UTF-8 is code-point order.
    static std::vector<std::string> sortedFamilies(std::vector<std::string> names);

private:
    std::function<void(const std::string&)> chosen_;
};

}  // namespace orvane
