// The drop shelf's and the hot key's decisions, and the X key grab on a private server.
#include "base/key_value_store.h"
#include "platform/x11_key_grab.h"
#include "ui/shell/drop_shelf_layout.h"
#include "ui/kit/hot_key_choice.h"
#include "xvfb_server.h"

#include <gtest/gtest.h>

using namespace orvane;

namespace {

// Numbers the ids upward from 100, so three files become 100, 101 and 102. The cases vary only in
// how many ids there are, not in their values.
DropOutcome outcome(std::size_t files, int cairns) {
    DropOutcome o;
    for (std::size_t i = 0; i < files; ++i) o.fileIds.push_back(static_cast<std::int64_t>(100 + i));
    o.cairnsCreated = cairns;
    return o;
}

}  // namespace

TEST(DropSummary, NamesWhatWasAdded) {
    struct Case {
        std::size_t files;
        int cairns;
        const char* text;
    };
    // Each side takes its own singular and plural, and a lone Cairn is "a Cairn" while a lone file
    // is "1 item". The Inbox is named only when files come without a Cairn; with neither the text
    // is empty.
    for (const Case& c : {Case{0, 1, "Added a Cairn"}, Case{1, 1, "Added 1 item and a Cairn"},
                          Case{2, 1, "Added 2 items and a Cairn"}, Case{1, 0, "Added 1 item to the Inbox"},
                          Case{3, 0, "Added 3 items to the Inbox"}, Case{1, 2, "Added 1 item and 2 Cairns"},
                          Case{4, 5, "Added 4 items and 5 Cairns"}, Case{0, 2, "Added 2 Cairns"},
                          Case{0, 0, ""}}) {
        const DropOutcome o = outcome(c.files, c.cairns);
        EXPECT_EQ(dropSummary(o), c.text) << c.files << " files, " << c.cairns << " Cairns";
        // Must agree with the text: {0, 0} is the one case that added nothing and the one with an
        // empty summary.
        EXPECT_EQ(o.addedSomething(), c.files > 0 || c.cairns > 0);
    }
}

// The size limits are applied in an order that matters once the screen is too small. On 300 by 200
// the right limit is 300 - 344 - 8 = -52 and beats the left margin of 8, while the bottom limit of
// -44 loses to the top margin of 8.
TEST(ShelfPosition, StaysInsideTheFreeAreaNearEveryCorner) {
    // A screen at (1920, 0) whose top 32 px hold a panel.
    const ShelfRect area{1920, 32, 1600, 868};
    // The area spans x 1920 to 3520 and y 32 to 900, so with 8 px margins the shelf's corner may
    // lie at x 1928 to 3168 and y 40 to 656.
    const int w = 344, h = 236;
    struct Case {
        ShelfPoint pointer;
        ShelfPoint expected;
    };
    // At the bottom right the proposal is (3519 - 20, 899 + 12) = (3499, 911), pulled back to
    // (3168, 656). At the top left only x moves, from 1901 to 1928, as y = 45 is already below the
    // margin.
    for (const Case& c : {
             Case{{2000, 400}, {1980, 412}},                             // free: 20 left of, 12 below the pointer
             Case{{1921, 33}, {1928, 45}},                                // top left: left margin
             Case{{3519, 33}, {3520 - w - 8, 45}},                        // top right: right margin
             Case{{1921, 899}, {1928, 900 - h - 8}},                      // bottom left: bottom margin
             Case{{3519, 899}, {3520 - w - 8, 900 - h - 8}},              // bottom right
         }) {
        const ShelfPoint at = shelfPosition(c.pointer, w, h, area);
        EXPECT_EQ(at, c.expected) << c.pointer.x << "," << c.pointer.y;
        EXPECT_GE(at.x, area.x + 8);
        EXPECT_GE(at.y, area.y + 8);
        EXPECT_LE(at.x + w, area.x + area.width - 8);
        EXPECT_LE(at.y + h, area.y + area.height - 8);
    }
    // Too small a screen: the top and the right limits win.
    EXPECT_EQ(shelfPosition({50, 50}, w, h, ShelfRect{0, 0, 300, 200}), (ShelfPoint{300 - w - 8, 8}));
    // No screen: the proposal stands.
    EXPECT_EQ(shelfPosition({50, 50}, w, h, std::nullopt), (ShelfPoint{30, 62}));
}

TEST(HotKeyChoice, ReadsStoredValuesOnlyWhenTheyAreWholeNumbersInRange) {
    MemoryKeyValueStore settings;
    // An empty store yields the standard choice, label included.
    EXPECT_EQ(HotKeyChoice::read(settings), (HotKeyChoice{11, 6144, "⌃⌥B"}));

    struct Case {
        KeyValue stored;
        std::uint32_t keyCode;
    };
    // Text counts only when all of it is a number, and booleans and fractions are refused, not
    // converted. The range is that of 32 unsigned bits: 0xffffffff is taken, while -1 and 1 << 32
    // fall back to 11.
    for (const Case& c : {Case{std::int64_t{45}, 45}, Case{std::string("45"), 45}, Case{std::string("B"), 11},
                          Case{std::string("45x"), 11}, Case{std::string(""), 11}, Case{true, 11}, Case{4.5, 11},
                          Case{std::int64_t{-1}, 11}, Case{std::int64_t{1} << 32, 11},
                          Case{std::int64_t{0xffffffff}, 0xffffffff}}) {
        // The same key is overwritten each time, so a refused value has to give the standard 11
        // and not the 45 accepted before it.
        settings.setValue(HotKeyChoice::kKeyCodeKey, c.stored);
        EXPECT_EQ(HotKeyChoice::read(settings).keyCode, c.keyCode) << c.stored.index();
    }
    settings.setValue(HotKeyChoice::kModifiersKey, std::string("lots"));
    EXPECT_EQ(HotKeyChoice::read(settings).modifiers, 6144u);

    const HotKeyChoice chosen{45, HotKeyChoice::kCommand | HotKeyChoice::kShift, "⇧⌘N"};
    chosen.store(settings);
    EXPECT_EQ(HotKeyChoice::read(settings), chosen);
    // The code is written as an integer, although read() would take the text "45" as well.
    EXPECT_EQ(settings.value(HotKeyChoice::kKeyCodeKey), KeyValue(std::int64_t{45}));
}

TEST(HotKeyChoice, MapsOntoXKeysAndNamesThem) {
    const HotKeyChoice standard;
    EXPECT_EQ(standard.keysym(), 'b');
    EXPECT_EQ(standard.x11Modifiers(), (1 << 2) | (1 << 3));  // Control, Mod1 (Alt)
    // Command becomes Mod4 (1 << 6), the usual Super key, and Shift is bit 0.
    EXPECT_EQ(HotKeyChoice({49, HotKeyChoice::kCommand | HotKeyChoice::kShift, {}}).x11Modifiers(), (1 << 6) | 1);
    EXPECT_EQ(HotKeyChoice({122, 0, {}}).keysym(), 0xffbeu);  // F1
    EXPECT_FALSE(HotKeyChoice({52, 0, {}}).keysym());         // no key has that code

    EXPECT_EQ(hotKeyLabel(11, 6144), "⌃⌥B");
    // A mask keeps no order, so the label sets one of its own: ⌃, then ⇧, then ⌘.
    EXPECT_EQ(hotKeyLabel(49, HotKeyChoice::kCommand | HotKeyChoice::kShift | HotKeyChoice::kControl), "⌃⇧⌘Space");
    EXPECT_EQ(readableHotKeyLabel("⌃⌥B"), "Ctrl+Alt+B");
    EXPECT_EQ(readableHotKeyLabel("⇧⌘F5"), "Shift+Super+F5");
    EXPECT_EQ(trayToolTip("⌃⌥B"),
              "Orvane — click here or press Ctrl+Alt+B for the drop shelf, then drop files and folders on it");

    // A recorded key: held Shift reports the capital letter; the code is the same.
    const std::optional<HotKeyChoice> recorded = HotKeyChoice::fromKeysym('N', HotKeyChoice::kShift | 0x10000);
    ASSERT_TRUE(recorded);
    // The extra 0x10000 bit is dropped and only Shift is kept, so the result compares equal to a
    // plain ⇧N.
    EXPECT_EQ(*recorded, (HotKeyChoice{45, HotKeyChoice::kShift, "⇧N"}));
    EXPECT_FALSE(HotKeyChoice::fromKeysym(0x1008ff13, 0));  // a media key has no code here
}

TEST(GlobalHotKeyAvailability, WaylandAndMissingDisplaysSaySo) {
    // An empty Wayland display name counts the same as none.
    EXPECT_FALSE(globalHotKeyUnavailableReason(":0", nullptr, "x11"));
    EXPECT_FALSE(globalHotKeyUnavailableReason(":0", "", nullptr));
    // A Wayland session is refused even though an X display is there too.
    const auto wayland = globalHotKeyUnavailableReason(":0", "wayland-0", "wayland");
    ASSERT_TRUE(wayland);
    EXPECT_NE(wayland->find("Wayland"), std::string::npos);
    // The session type alone is enough to refuse, without a Wayland display name.
    EXPECT_TRUE(globalHotKeyUnavailableReason(":1", nullptr, "wayland"));
    EXPECT_TRUE(globalHotKeyUnavailableReason(nullptr, nullptr, nullptr));
}

// Gives each test an X server of its own, so the grabs and the typed keys never touch the
// desktop's. Without the tools the tests are skipped, not failed.
class X11KeyGrabTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!haveXdotool()) GTEST_SKIP() << "xdotool is not installed";
        server_ = XvfbServer::start();
        if (!server_) GTEST_SKIP() << "Xvfb could not start";
    }
    // Types `keys`, then counts what reached `grab`.
    int pressesAfter(X11KeyGrab& grab, const std::string& keys) {
        EXPECT_TRUE(server_->typeKeys(keys));
        grab.sync();
        // Taking the presses also clears them: the first test expects 1, then 0, then 1 from the
        // same grab.
        return grab.takePresses();
    }
    // Outlives the grabs, which are locals of the test bodies and so close before the server goes.
    std::unique_ptr<XvfbServer> server_;
};

TEST_F(X11KeyGrabTest, TakesTheCombinationWhateverTheLocksAndReleasesIt) {
    auto grab = X11KeyGrab::open(server_->display());
    ASSERT_TRUE(grab);
    ASSERT_TRUE(grab->grab('b', (1 << 2) | (1 << 3)));
    EXPECT_EQ(pressesAfter(*grab, "ctrl+alt+b"), 1);
    EXPECT_EQ(pressesAfter(*grab, "b ctrl+b alt+b ctrl+alt+shift+b"), 0);  // other combinations pass
    // X reports a lock as one more modifier, so an exact grab would miss the key while Caps Lock
    // is on. The second Caps_Lock turns it off again for the next line.
    EXPECT_EQ(pressesAfter(*grab, "Caps_Lock ctrl+alt+b Caps_Lock"), 1);
    EXPECT_EQ(pressesAfter(*grab, "Num_Lock ctrl+alt+b Num_Lock"), 1);
    EXPECT_EQ(pressesAfter(*grab, "ctrl+alt+b ctrl+alt+b"), 2);

    // A new grab replaces the old one, with no release() in between.
    ASSERT_TRUE(grab->grab('n', 1 << 2));
    EXPECT_EQ(pressesAfter(*grab, "ctrl+alt+b"), 0);  // the old combination is released
    EXPECT_EQ(pressesAfter(*grab, "ctrl+n"), 1);
    grab->release();
    EXPECT_FALSE(grab->grabbed());
    EXPECT_EQ(pressesAfter(*grab, "ctrl+n"), 0);
}

TEST_F(X11KeyGrabTest, ACombinationAnotherClientHoldsIsRefused) {
    auto first = X11KeyGrab::open(server_->display());
    auto second = X11KeyGrab::open(server_->display());
    ASSERT_TRUE(first && second);
    ASSERT_TRUE(first->grab('b', 1 << 2));
    // X gives a key with its modifiers to one client at a time, so the second request is turned
    // down and leaves that grab empty.
    EXPECT_FALSE(second->grab('b', 1 << 2));
    EXPECT_FALSE(second->grabbed());
    EXPECT_TRUE(second->grab('b', (1 << 2) | 1));  // Ctrl+Shift+B is free
    EXPECT_FALSE(X11KeyGrab::open(":987654"));
}
