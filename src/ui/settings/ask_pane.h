#pragma once
// AskPane: the settings pane of Ask Orvane. The switch that turns answering on
// or off for the whole application and, while it is on, the catalog of local
// models with each one's state read from the disk and the engine: download,
// pause, resume and delete (asked first). The pane keeps nothing of its own:
// its rows are rebuilt whenever the engine reports a change.

#include "base/unset_members.h"

#include <QWidget>

#include <cstdint>
#include <functional>
#include <string>

class QCheckBox;
class QLabel;

namespace orvane {

class KeyValueStore;
class LocalModelEngine;
struct LocalModel;
namespace settings_parts {
class Card;
}

namespace ask_pane_text {

enum class RowState { downloading, onThisComputer, notDownloaded, paused };

RowState rowState(bool downloading, bool downloaded, std::int64_t bytesOnDisk);
// "2 GB" from 1 GB up (rounded, halves away from zero), else whole "MB".
std::string approxSize(double approxGB);
// The line under a model's detail in every state but downloading.
std::string statusLine(RowState state, std::int64_t bytesOnDisk, double approxGB);
// "43%" for 0.437.
std::string percent(double fraction);

}  // namespace ask_pane_text

class AskPane : public QWidget {
    Q_OBJECT
public:
    struct Hooks {
        // Closes the Ask panel of the open library window, if one is open.
        std::function<void()> closeAskPanel;

        // Every member, and whether the one who builds it must set it.
        static constexpr auto members() {
            using S = Hooks;
            return memberList(requiredMember("closeAskPanel", &S::closeAskPanel));
        }
        // The required members still unset.
        std::vector<std::string> unsetMembers() const { return orvane::unsetMembers(*this); }
    };

    // `engine` holds the Big engine's catalog models, `standard` the standard model.
    AskPane(KeyValueStore& settings, LocalModelEngine& engine, LocalModelEngine& standard,
            std::function<std::uint64_t()> physicalMemory, bool answeringEnabled, Hooks hooks,
            QWidget* parent = nullptr);
    // What it was given to reach outside itself.
    const Hooks& hooks() const { return hooks_; }
    ~AskPane() override;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void rebuildRows();
    QWidget* modelRow(LocalModelEngine& engine, const LocalModel& model);
    void confirmDelete(LocalModelEngine& engine, const LocalModel& model);
    void answeringToggled(bool on);

    KeyValueStore& settings_;
    LocalModelEngine& engine_;
    LocalModelEngine& standard_;
    std::function<std::uint64_t()> physicalMemory_;
    Hooks hooks_;
    std::uint64_t observer_ = 0, standardObserver_ = 0;
    QCheckBox* enabled_ = nullptr;
    QWidget* models_ = nullptr;  // the heading, card and footer shown while answering is on
    settings_parts::Card* standardCard_ = nullptr;
    settings_parts::Card* card_ = nullptr;
};

}  // namespace orvane
