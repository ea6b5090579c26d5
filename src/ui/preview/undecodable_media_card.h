#pragma once
// The card shown for media the player cannot open as it is: after a short
// pause it asks the remux service for a playable copy, shows the conversion's
// progress, gives way to the player on the copy as soon as it is ready, and
// explains a failure. Leaving the card stops its conversion. It keeps no state
// of its own: what it shows follows from the service's state of its file.

#include "library/media_remux.h"
#include "ui/preview/preview_dispatch.h"

class QLabel;
class QProgressBar;
class QStackedLayout;

namespace orvane {

class MediaPlayerPreview;

class UndecodableMediaCard : public PreviewWidget {
    Q_OBJECT
public:
    // The pause before the conversion is asked for, so that paging through
    // several such files starts none.
    static constexpr std::chrono::milliseconds kPrepareDelay{150};

    // `remux` null: the card says the media helper is missing.
    UndecodableMediaCard(const QString& path, MediaRemux* remux, QWidget* parent = nullptr);
    ~UndecodableMediaCard() override;

    // What the card shows now, for checks.
    QString headline() const;
    QString detail() const;
    QString caption() const;
    MediaPlayerPreview* player() const { return player_; }
    QProgressBar* progress() const { return progress_; }

private:
    void render(const MediaRemux::State& state);

    QString path_;
    MediaRemux* remux_ = nullptr;
    ObserverList<std::string, MediaRemux::State>::Token observer_ = 0;
    QStackedLayout* stack_ = nullptr;
    QWidget* status_ = nullptr;
    QLabel* symbol_ = nullptr;
    QLabel* headline_ = nullptr;
    QProgressBar* progress_ = nullptr;
    QLabel* detail_ = nullptr;
    QLabel* caption_ = nullptr;
    MediaPlayerPreview* player_ = nullptr;
};

}  // namespace orvane
