#pragma once
// The preview of a file no other preview draws: its large thumbnail (or its
// type icon), name, kind, size and dates, read fresh from the disk, and
// "Open With": the file's default application on a click, the others from the
// button's menu. A desktop entry, an executable or an AppImage is shown in the
// file manager instead of being run. An archive lists the files in it, as the
// index read them.

#include "ui/preview/preview_dispatch.h"

class QLabel;
class QListWidget;
class QToolButton;

namespace orvane {

class PreviewLoader;

class GenericPreview : public PreviewWidget {
    Q_OBJECT
public:
    // The picture's side in points.
    static constexpr int kPictureSide = 160;
    static constexpr int kSmallestPicture = 48;
    // The height the name, facts, dates and button take below the picture.
    static constexpr int kRoomForFacts = 190;

    GenericPreview(const PreviewRequest& request, const PreviewServices& services, QWidget* parent = nullptr);

    // The facts line ("Plain text · 12 KB") and the dates line as shown.
    QString factsText() const;
    QString datesText() const;
    // The header's dates: "Modified …" always, a dash when nobody knows it (a
    // file another computer listed without dates), never 1970; "Created …"
    // only when known, as many file systems keep no such date.
    static QString datesLine(double modified, double created);
    QToolButton* openButton() const { return open_; }
    // An archive's list of files; none for other files.
    QListWidget* listing() const { return listing_; }
    // Done once the disk's facts have replaced the index's.
    bool factsLoaded() const { return factsLoaded_; }

protected:
    void changeEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    struct DiskFacts;
    void showFacts(std::int64_t size, double modified, double created);
    void refreshPicture();
    void fillOpenMenu();
    void showListing(const std::string& listing);

    RecordItem record_;
    PreviewServices services_;
    QLabel* picture_ = nullptr;
    QLabel* name_ = nullptr;
    QLabel* facts_ = nullptr;
    QLabel* dates_ = nullptr;
    QToolButton* open_ = nullptr;
    QLabel* listingTitle_ = nullptr;
    QListWidget* listing_ = nullptr;
    PreviewLoader* loader_ = nullptr;
    bool factsLoaded_ = false;
};

}  // namespace orvane
