/*
 * Checks the keyboard control of media playback from key press to player command. route turns a
 * press into an action. togglePlayPause and shuttle take whether there is a player, the current
 * rate and what the item can do, and return a Step with the command, the new rate, a seek flag and
 * the text to flash. nextSpeed is the bare ladder of rates that those steps follow. Plain values
 * go in and come out, so no test needs a real player or depends on another.
 */
#include "library/media_playback.h"

#include <gtest/gtest.h>

using namespace orvane;
using namespace orvane::Shuttle;

namespace {

// Tests copy this item and flip single fields, so a different result can only come from the
// flipped field.
Item playable() { return Item{true, false, true, true, true}; }

}  // namespace

// The ladder from each rate in each direction.
TEST(Shuttle, TheLadderStepsUpToSixteenAndRestartsAtOneTheOtherWay) {
    struct Case {
        float rate;
        bool forward;
        float next;
    };
    // A rate off the ladder counts as a nearby rung: 1.5 goes on to 4 as 2 does, 1.009 and 0.5 go
    // on to 2 as 1 does.
    const Case cases[] = {
        {0, true, 1},   {1, true, 2},   {2, true, 4},    {4, true, 8},   {8, true, 16},
        {16, true, 16}, {1.5, true, 4}, {-4, true, 1},   {0, false, 1},  {-1, false, 2},
        {-8, false, 16}, {-16, false, 16}, {2, false, 1}, {0.5, true, 2}, {1.009f, true, 2},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(nextSpeed(c.rate, c.forward), c.next) << c.rate << (c.forward ? " L" : " J");
    }
}

TEST(Shuttle, KeysPlayPauseAndShuttleWithTheirFlashes) {
    using Does = Step::Does;
    EXPECT_EQ(shuttle(true, 8, true, playable()), (Step{Does::play, 16, false, "\u25B6 16\u00D7"}));
    // At the top rung the key still yields a play step with its flash, so the press is answered.
    EXPECT_EQ(shuttle(true, 16, true, playable()), (Step{Does::play, 16, false, "\u25B6 16\u00D7"}));
    EXPECT_EQ(shuttle(true, -4, true, playable()), (Step{Does::play, 1, false, "\u25B6 1\u00D7"}));
    EXPECT_EQ(shuttle(true, 2, false, playable()), (Step{Does::play, -1, false, "\u25C0 1\u00D7"}));
    EXPECT_EQ(togglePlayPause(true, -2, playable()), (Step{Does::pause, 0, false, "Paused"}));
    EXPECT_EQ(togglePlayPause(true, 0, playable()), (Step{Does::play, 1, false, "\u25B6 1\u00D7"}));

    // At the end K and L start over; J does not seek.
    Item atEnd = playable();
    atEnd.atEnd = true;
    EXPECT_TRUE(togglePlayPause(true, 0, atEnd).seekToStart);
    EXPECT_TRUE(shuttle(true, 0, true, atEnd).seekToStart);
    EXPECT_FALSE(shuttle(true, 0, false, atEnd).seekToStart);

    // Without a player the keys do nothing (the filter still takes them).
    EXPECT_EQ(togglePlayPause(false, 0, playable()), Step{});
    EXPECT_EQ(shuttle(false, 1, true, playable()), Step{});
}

TEST(Shuttle, WhatTheItemCannotDoHoldsTheRate) {
    Item noReverse = playable();
    noReverse.canPlayReverse = false;
    const Step j = shuttle(true, 2, false, noReverse);
    // The refusal is a step that does nothing but still carries a flash.
    EXPECT_EQ(j.does, Step::Does::nothing);
    EXPECT_EQ(j.flash, "Can\u2019t play this backwards");

    Item slowOnly = playable();
    slowOnly.canPlayFastForward = false;
    slowOnly.canPlayFastReverse = false;
    // The ladder would give 8 here; without fast play the rate falls back to 1, and the flash
    // names that rate, not 8.
    EXPECT_EQ(shuttle(true, 4, true, slowOnly).rate, 1);
    EXPECT_EQ(shuttle(true, -4, false, slowOnly).rate, -1);
    EXPECT_EQ(shuttle(true, 4, true, slowOnly).flash, "\u25B6 1\u00D7");
}

TEST(Shuttle, TheKeyFilterPassesOnWhatIsNotMeantForThePlayer) {
    struct Case {
        KeyPress press;
        KeyAction action;
    };
    const Case cases[] = {
        {{true, false, false, false, false, "k"}, KeyAction::togglePlayPause},
        {{true, false, false, false, false, "L"}, KeyAction::forward},  // Shift-L
        {{true, false, false, false, false, "j"}, KeyAction::backward},
        {{true, true, false, false, false, "l"}, KeyAction::passOn},   // Ctrl
        {{true, false, true, false, false, "l"}, KeyAction::passOn},   // Alt
        {{true, false, false, true, false, "l"}, KeyAction::passOn},   // Meta
        {{true, false, false, false, true, "k"}, KeyAction::passOn},   // typing in a field
        {{false, false, false, false, false, "k"}, KeyAction::passOn},  // another window
        {{true, false, false, false, false, "x"}, KeyAction::passOn},
        {{true, false, false, false, false, ""}, KeyAction::passOn},
    };
    for (const auto& c : cases) EXPECT_EQ(route(c.press), c.action) << c.press.characters;
}
