/*
 * Keeps one sorted list of font families for the whole process and fills a combo box from it.
 * prewarm reads the list on a background thread and posts it to the main thread; families() reads
 * it on the spot if it is not there yet, and the first result to arrive is kept. The cache has no
 * lock, so it may be touched on the main thread only. Each item carries its family name as data,
 * empty for the system default, and both reporting and finding a choice go by that data.
 */
#include "ui/settings/font_family_picker.h"

#include "base/background_threads.h"
#include "base/log.h"

#include <QApplication>
#include <QFontDatabase>
#include <QPointer>

#include <algorithm>
#include <atomic>
#include <optional>
#include <system_error>

namespace orvane {

namespace {

// Set once on the main thread, never replaced.
std::optional<std::vector<std::string>>& cachedFamilies() {
    static std::optional<std::vector<std::string>> families;
    return families;
}

std::atomic<bool> prewarmStarted{false};

// Runs on either thread, so it returns the list and leaves the cache to its caller.
std::vector<std::string> readFamilies() {
    std::vector<std::string> names;
    for (const QString& family : QFontDatabase::families()) names.push_back(family.toStdString());
    return FontFamilyPicker::sortedFamilies(std::move(names));
}

}  // namespace

std::vector<std::string> FontFamilyPicker::sortedFamilies(std::vector<std::string> names) {
    // unique drops only neighbouring duplicates, so the sort must come first: B, A, B becomes A,
    // B.
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    return names;
}

void FontFamilyPicker::prewarm() {
    // exchange returns the old value, so only the first call gets past it. The flag stays set if
    // the thread cannot start, and families() then does the reading.
    if (cachedFamilies() || prewarmStarted.exchange(true)) return;
    try {
        BackgroundThreads::start([] {
            auto families = readFamilies();
            // Queued to the application object so that the cache is written on the main thread.
            QMetaObject::invokeMethod(qApp, [families = std::move(families)]() mutable {
                if (!cachedFamilies()) cachedFamilies() = std::move(families);
            }, Qt::QueuedConnection);
        });
    } catch (const std::system_error& error) {
        log("Orvane: the font list is read when first needed (no thread: ", error.what(), ")");
    }
}

const std::vector<std::string>& FontFamilyPicker::families() {
    // Does not wait for a prewarm still under way; that result is dropped when it arrives.
    if (!cachedFamilies()) cachedFamilies() = readFamilies();
    return *cachedFamilies();
}

FontFamilyPicker::FontFamilyPicker(const std::string& selection, std::function<void(const std::string&)> chosen,
                                   int sampleSize, int width, QWidget* parent)
    : QComboBox(parent), chosen_(std::move(chosen)) {
    setObjectName("fontFamilyPicker");
    setFixedWidth(width);
    setMaxVisibleItems(16);
    addItem(kSystemDefault, QString());
    // The separator takes index 1, so families start at index 2.
    insertSeparator(1);
    for (const std::string& family : families()) {
        const QString name = QString::fromStdString(family);
        addItem(name, name);
        QFont face(name);
        face.setPointSize(sampleSize);
        setItemData(count() - 1, face, Qt::FontRole);
    }
    selectFamily(selection);
    // activated comes from a person's choice and not from setCurrentIndex, so selectFamily does
    // not call chosen_.
    connect(this, &QComboBox::activated, this, [this](int index) {
        if (chosen_) chosen_(itemData(index).toString().toStdString());
    });
}

void FontFamilyPicker::selectFamily(const std::string& family) {
    // An empty name finds the system default entry. A family not in the list gives -1, and the
    // current choice stays.
    const int index = findData(QString::fromStdString(family));
    if (index >= 0) setCurrentIndex(index);
}

}  // namespace orvane
