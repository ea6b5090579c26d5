#pragma once
// The video-scroll probe (ORVANE_QA_VIDEO_SCROLL, the value the path of a
// video; with ORVANE_QA_INDEX_DIR): scrolling over a video in the media player
// must never move its playhead. The probe opens the player on the video in a
// window of its own, 800 by 600, sends scroll gestures over its middle along
// three roads, measures how far the playhead moved after each, prints how many
// wheel events the player's scroll guard swallowed and a verdict, and ends the
// process with 0 whatever the verdict: a script reads the RESULT line.
//
// One gesture is 22 wheel events of 12 pixels down, identical but for their
// phase: one beginning, twenty updates, one end. The roads, in the order run:
//   "direct-to-hit"     the widget under the middle handles each event itself,
//                       called directly (nothing else sees it)
//   "window.sendEvent"  the player's window dispatches each event at once, as
//                       it does what the window system delivers
//   "postToPid"         each event is posted to this process's event queue and
//                       reaches the window from there while the probe waits

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace orvane {

class AppState;

namespace VideoScrollProbe {

inline constexpr const char* kVariable = "ORVANE_QA_VIDEO_SCROLL";
inline constexpr int kGestureEvents = 22;
// A playhead that moved further than this, in seconds, was scrubbed.
inline constexpr double kLargestStill = 0.05;

// The closing lines from each road's movement in seconds: one line per road
// in the order of their names, the guard's count, the times and the verdict.
std::vector<std::string> closingLines(const std::map<std::string, double>& moved, int swallowed, double timeAfter);

// "hit chain: " and the type names from the widget under the middle up to the
// player (not included), then "  [target = " and the first name, or "nil".
std::string chainLine(const std::vector<std::string>& names);

// The entry called at launch: with both variables present it opens the
// player and runs the probe on the main thread, then ends the process.
void runIfRequested(AppState& state);

}  // namespace VideoScrollProbe

}  // namespace orvane
