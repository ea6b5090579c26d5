/*
 * Turns a key press and the player's current rate into one Step for the caller to carry out.
 * route() names the action, then togglePlayPause() or shuttle() builds the Step, with nextSpeed()
 * climbing the ladder. No state is kept here, so the rate passed in is the only memory of earlier
 * presses.
 */
#include "library/media_playback.h"

#include <cmath>

namespace orvane {

namespace Shuttle {

namespace {
// A rate read back from the player may sit a hair off its ladder step.
constexpr float kRateSlack = 0.01f;
}  // namespace

float nextSpeed(float rate, bool forward) {
    if (rate == 0 || (forward ? rate < 0 : rate > 0)) return 1;
    // Without the slack a rate of 2.005 would miss the 2 entry, match 4 and return 8; less 0.01 it
    // matches 2 and returns 4.
    const float a = std::fabs(rate) - kRateSlack;
    for (std::size_t i = 0; i < speeds.size(); ++i) {
        if (speeds[i] >= a) return speeds[std::min(i + 1, speeds.size() - 1)];
    }
    return speeds.back();
}

std::string rateText(float speed, bool forward) {
    return std::string(forward ? "\u25B6 " : "\u25C0 ") + std::to_string(static_cast<long long>(speed)) + "\u00D7";
}

Step togglePlayPause(bool hasPlayer, float rate, const Item& item) {
    if (!hasPlayer) return {};
    if (rate != 0) return {Step::Does::pause, 0, false, "Paused"};
    return {Step::Does::play, 1, item.exists && item.atEnd, rateText(1, true)};
}

Step shuttle(bool hasPlayer, float rate, bool forward, const Item& item) {
    if (!hasPlayer) return {};
    float speed = nextSpeed(rate, forward);
    if (forward) {
        // Falls back to 1 rather than refusing, so the key still gives normal play.
        if (speed > 1 && item.exists && !item.canPlayFastForward) speed = 1;
        return {Step::Does::play, speed, item.exists && item.atEnd, rateText(speed, true)};
    }
    if (item.exists && !item.canPlayReverse) return {Step::Does::nothing, 0, false, "Can\u2019t play this backwards"};
    if (speed > 1 && item.exists && !item.canPlayFastReverse) speed = 1;
    return {Step::Does::play, -speed, false, rateText(speed, false)};
}

KeyAction route(const KeyPress& press) {
    if (!press.inPlayersWindow || press.control || press.alt || press.meta || press.editingText) {
        return KeyAction::passOn;
    }
    // An empty text leaves here, before characters[0] is read.
    if (press.characters.size() != 1) return KeyAction::passOn;
    switch (press.characters[0]) {
    case 'k': case 'K': return KeyAction::togglePlayPause;
    case 'l': case 'L': return KeyAction::forward;
    case 'j': case 'J': return KeyAction::backward;
    default: return KeyAction::passOn;
    }
}

}  // namespace Shuttle

}  // namespace orvane
