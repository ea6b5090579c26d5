#pragma once
// The decisions of the media player, apart from any widget: what the shuttle keys
// J, K and L do to the playback rate, which key presses reach the player, and
// what its heads-up box says and for how long. The player widget
// (ui/preview/media_player_preview.h) reads the player's state, asks these
// and applies the answer.

#include <array>
#include <atomic>
#include <chrono>
#include <functional>
#include <set>
#include <string>

namespace orvane {

namespace Shuttle {

// The rate ladder of J and L.
inline constexpr std::array<float, 5> speeds{1, 2, 4, 8, 16};

// The heads-up box hides this long after the last thing it showed.
inline constexpr std::chrono::milliseconds kHudHide{1200};
// The box: its height, the margin beside its text, its gap below the top edge.
inline constexpr int kHudHeight = 28;
inline constexpr int kHudPadding = 10;
inline constexpr int kHudTop = 14;

// What the player knows of the file it plays.
struct Item {
    bool exists = false;
    bool atEnd = false;  // the current time is at or after the length
    bool canPlayReverse = false;
    bool canPlayFastReverse = false;
    bool canPlayFastForward = false;
};

// What a key asks of the player: nothing, a pause, or playing at a rate,
// whether to go back to the start first, and the text of the heads-up box
// (empty: it shows nothing).
struct Step {
    enum class Does { nothing, pause, play };
    Does does = Does::nothing;
    float rate = 0;  // when playing; negative is backwards
    bool seekToStart = false;
    std::string flash;
    bool operator==(const Step&) const = default;
};

// The ladder step after `rate` in the asked direction: 1 when stopped or
// running the other way, else the entry after the first one at or above
// |rate| − 0.01, capped at 16.
float nextSpeed(float rate, bool forward);

// K: pause when playing either way, else play forward at 1 (from the start
// when at the end). Nothing without a player.
Step togglePlayPause(bool hasPlayer, float rate, const Item& item);

// L (forward) and J (backward). Nothing without a player; J on an item that
// cannot play backwards only says so.
Step shuttle(bool hasPlayer, float rate, bool forward, const Item& item);

// "▶ 16×", "◀ 1×".
std::string rateText(float speed, bool forward);

// A key press as the player's key filter sees it.
struct KeyPress {
    bool inPlayersWindow = false;  // the player is shown and the key goes to its window
    bool control = false, alt = false, meta = false;  // Shift does not count
    bool editingText = false;      // a text field of that window has the keyboard
    std::string characters;        // the text the key types, modifiers ignored
};

enum class KeyAction { passOn, togglePlayPause, forward, backward };

// K plays or pauses, L and J shuttle, whatever the case (Shift-L acts as L);
// every other key, and every key with Ctrl, Alt or Meta held, while text is
// edited or in another window, passes on.
KeyAction route(const KeyPress& press);

}  // namespace Shuttle

namespace QAVideoScroll {

// Scroll-wheel events the players swallowed over themselves, for the
// video-scroll self-test; only the players' scroll guard raises it.
inline std::atomic<int> swallowed{0};

}  // namespace QAVideoScroll

}  // namespace orvane
