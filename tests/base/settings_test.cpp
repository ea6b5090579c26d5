#include "base/key_value_store.h"
#include "base/settings_keys.h"
#include "base/settings_sync.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <thread>

using namespace orvane;

TEST(Settings, EachKeyIsDeclaredOnceWithItsTypeAndDefault) {
    std::set<std::string_view> keys;
    for (const DeclaredSetting& setting : declaredSettings()) {
        EXPECT_TRUE(keys.insert(setting.key).second) << "declared twice: " << setting.key;
    }
    struct Expected {
        std::string_view key;
        KeyValue fallback;
    };
    const Expected expected[] = {
        {"orvane.ai.enabled", true},
        {"linkedCairnsEnabled", false},
        {"appearanceMode", std::string("system")},
        {"defaultIconViewSize", 64.0},
        {"iconViewSize", 64.0},
        {"previewFontName", std::string()},
        {"previewFontSize", 13.0},
        {"showSidebarCounts", true},
        {"sidebarShowUntagged", true},
        {"sidebarSectionOrder", std::string("favorites,cairns,tags,search")},
        {"sidebarTextSize", std::string("medium")},
        {"sidebarIconColor", std::string("automatic")},
        {"sidebarIconColorCustom", std::string()},
        {"dropzoneKeyCode", std::int64_t{11}},
        {"dropzoneModifiers", std::int64_t{6144}},
        {"dropzoneKeyLabel", std::string("⌃⌥B")},
        {"ocrComicPages", false},
        {"pendingFactoryReset", false},
        {"syncMethod", std::string("off")},
    };
    const auto all = declaredSettings();
    for (const Expected& want : expected) {
        SCOPED_TRACE(std::string(want.key));
        const auto found = std::find_if(all.begin(), all.end(), [&](const auto& s) { return s.key == want.key; });
        ASSERT_NE(found, all.end());
        EXPECT_EQ(found->fallback, want.fallback);  // the variant compares the type too
    }
}

TEST(Settings, NumbersWithLimitsReadBackClampedAndTheStoredValueStays) {
    struct Case {
        const RangedSetting& setting;
        std::optional<KeyValue> stored;
        double read;
    };
    const Case cases[] = {
        {Settings::iconViewSize, KeyValue(200.0), 128},
        {Settings::iconViewSize, KeyValue(10.0), 40},
        {Settings::iconViewSize, KeyValue(96.0), 96},
        {Settings::iconViewSize, KeyValue(std::string("large")), 64},
        {Settings::iconViewSize, KeyValue(std::nan("")), 64},
        {Settings::iconViewSize, std::nullopt, 64},
        {Settings::defaultIconViewSize, KeyValue(std::int64_t{500}), 128},
        {Settings::previewFontSize, KeyValue(4.0), 8},
        {Settings::previewFontSize, KeyValue(60.0), 48},
        {Settings::previewFontSize, KeyValue(std::string("20")), 20},
    };
    for (const Case& c : cases) {
        MemoryKeyValueStore store;
        if (c.stored) store.setValue(c.setting.key, *c.stored);
        EXPECT_EQ(readSetting(store, c.setting), c.read) << c.setting.key;
        EXPECT_EQ(store.contains(c.setting.key), c.stored.has_value());  // stored as it was
    }
}

TEST(Settings, ListenersHearEveryWriteAndRemovalUntilStopped) {
    MemoryKeyValueStore store;
    std::vector<std::string> heard;
    std::uint64_t selfStopping = 0;
    int selfStoppingCalls = 0;
    {
        SettingsNotice notice(store, [&](std::string_view key) { heard.emplace_back(key); });
        selfStopping = store.notify([&](std::string_view) {
            ++selfStoppingCalls;
            store.stopNotifying(selfStopping);
        });
        store.setValue("appearanceMode", std::string("dark"));
        store.removeValue("appearanceMode");
        store.removeValue("never-set");
    }
    store.setValue("after", true);
    EXPECT_EQ(heard, (std::vector<std::string>{"appearanceMode", "appearanceMode", "never-set"}));
    EXPECT_EQ(selfStoppingCalls, 1);

    // A listener that writes a setting hears its own write, on the same thread.
    int depth = 0;
    SettingsNotice chained(store, [&](std::string_view key) {
        ++depth;
        if (key == "first") store.setValue("second", true);
    });
    store.setValue("first", true);
    EXPECT_EQ(depth, 2);
    EXPECT_EQ(store.boolValue("second"), true);
}

TEST(Settings, StoppingAListenerWaitsForItsCallOnAnotherThread) {
    MemoryKeyValueStore store;
    std::atomic<bool> inCall{false};
    std::atomic<bool> release{false};
    std::atomic<bool> finished{false};
    auto notice = std::make_unique<SettingsNotice>(store, [&](std::string_view) {
        inCall = true;
        while (!release) std::this_thread::yield();
        finished = true;
    });
    std::thread writer([&] { store.setValue("k", true); });
    while (!inCall) std::this_thread::yield();
    std::thread stopper([&] {
        notice.reset();
        EXPECT_TRUE(finished.load());  // the call had ended before the stop returned
    });
    release = true;
    stopper.join();
    writer.join();
}

TEST(SettingsSync, TheSelfTestPassesWithItsLine) {
    EXPECT_EQ(SettingsSync::verifyMirror(), "PASS: settings mirror both directions (3 keys), unsynced keys untouched");
}

namespace {
// Counts the times it was asked to sync, and lets a test write from inside a pull.
class CountingStore final : public KeyValueStore {
public:
    std::optional<KeyValue> value(std::string_view key) const override { return inner.value(key); }
    void setValue(std::string_view key, KeyValue value) override {
        inner.setValue(key, std::move(value));
        announce(key);
    }
    void removeValue(std::string_view key) override { inner.removeValue(key); }
    std::vector<std::string> keys() const override { return inner.keys(); }
    void syncNow() override { ++syncs; }
    MemoryKeyValueStore inner;
    int syncs = 0;
};
}  // namespace

TEST(SettingsSync, CopiesOnlyMirroredKeysThatTheOtherSideHolds) {
    MemoryKeyValueStore local;
    CountingStore remote;
    SettingsSync mirror(local, remote, {"appearanceMode", "sidebarTextSize"});
    local.setValue("appearanceMode", std::string("keep-me"));
    mirror.pullRemoteToLocal(mirror.keys());  // the remote holds nothing: nothing changes
    EXPECT_EQ(local.stringValue("appearanceMode"), "keep-me");

    remote.setValue("appearanceMode", std::string("dark"));
    remote.setValue("sidebarTextSize", std::string("large"));
    remote.setValue("untracked", std::string("remote-only"));
    mirror.remoteChanged(std::vector<std::string>{"sidebarTextSize", "untracked"});
    EXPECT_EQ(local.stringValue("sidebarTextSize"), "large");
    EXPECT_EQ(local.stringValue("appearanceMode"), "keep-me");  // not named by the change
    EXPECT_FALSE(local.contains("untracked"));
    mirror.remoteChanged(std::nullopt);  // names nothing: every mirrored key
    EXPECT_EQ(local.stringValue("appearanceMode"), "dark");

    local.setValue("sidebarTextSize", std::string("small"));
    mirror.flush();
    EXPECT_EQ(remote.stringValue("sidebarTextSize"), "small");
    EXPECT_EQ(remote.syncs, 1);
}

TEST(SettingsSync, AFlushDuringAPullPushesNothingBack) {
    CountingStore local;
    CountingStore remote;
    SettingsSync mirror(local, remote, {"appearanceMode"});
    // The local store announces the pull's own write, and its listener flushes.
    SettingsNotice flushOnChange(local, [&](std::string_view) { mirror.flush(); });
    remote.setValue("appearanceMode", std::string("dark"));
    mirror.pullRemoteToLocal({"appearanceMode"});
    EXPECT_EQ(local.stringValue("appearanceMode"), "dark");
    EXPECT_FALSE(mirror.applying());
    EXPECT_EQ(remote.syncs, 0);
    // A change made outside a pull is pushed and the remote side synced.
    local.setValue("appearanceMode", std::string("light"));
    EXPECT_EQ(remote.stringValue("appearanceMode"), "light");
    EXPECT_EQ(remote.syncs, 1);
}
