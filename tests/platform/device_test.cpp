// This machine's identity and symbol, over a scratch sysfs tree.

// GCC 12 reads members of <regex>'s own states as maybe uninitialized when the
// code is built for AddressSanitizer (scripts/sanitize), a known false alarm.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

#include "platform/device.h"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>

#include <stdlib.h>

namespace orvane {
namespace {

class FakeSys : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (std::filesystem::temp_directory_path() / "orvane-sys-XXXXXX").string();
        ASSERT_TRUE(mkdtemp(pattern.data()));
        root = pattern;
    }
    void TearDown() override { std::filesystem::remove_all(root); }
    void write(const std::filesystem::path& relative, const std::string& text) {
        std::filesystem::create_directories((root / relative).parent_path());
        std::ofstream(root / relative) << text;
    }
    std::filesystem::path root;
};

TEST_F(FakeSys, SymbolFromBatteryAndModel) {
    EXPECT_EQ(Device::symbol(root), "desktopcomputer") << "nothing readable";
    write("class/dmi/id/product_name", "Macmini9,1\n");
    EXPECT_EQ(Device::hardwareModel(root), "Macmini9,1");
    EXPECT_EQ(Device::symbol(root), "macmini");
    // A wireless mouse's battery is not the machine's.
    write("class/power_supply/hidpp_battery_0/type", "Battery\n");
    write("class/power_supply/hidpp_battery_0/scope", "Device\n");
    write("class/power_supply/AC/type", "Mains\n");
    EXPECT_FALSE(Device::hasInternalBattery(root));
    write("class/power_supply/BAT0/type", "Battery\n");
    EXPECT_TRUE(Device::hasInternalBattery(root));
    EXPECT_EQ(Device::symbol(root), "macbook");
}

TEST(DeviceSymbol, ModelTable) {
    const std::pair<const char*, const char*> cases[] = {
        {"iMac21,1", "desktopcomputer"}, {"MACMINI9,1", "macmini"}, {"Mac14,13 MacStudio", "macstudio"},
        {"MacPro7,1", "macpro.gen3"},    {"ThinkCentre M70q", "desktopcomputer"}, {"", "desktopcomputer"},
    };
    for (const auto& [model, symbol] : cases) EXPECT_EQ(Device::symbolFor(false, model), symbol) << model;
    EXPECT_EQ(Device::symbolFor(true, "MacPro7,1"), "macbook");
}

TEST(DeviceIdentity, MadeOnceAndKept) {
    MemoryKeyValueStore settings;
    const auto id = Device::id(settings);
    EXPECT_TRUE(std::regex_match(id, std::regex("[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}"))) << id;
    EXPECT_EQ(settings.stringValue("deviceIdentityUUID"), id);
    EXPECT_EQ(Device::id(settings), id);
    MemoryKeyValueStore other;
    other.setValue("deviceIdentityUUID", std::string("KEPT"));
    EXPECT_EQ(Device::id(other), "KEPT");
}

TEST(DeviceIdentity, SettingsCopiedToAnotherMachineMakeANewIdentityThere) {
    char pattern[] = "/tmp/orvane-machine-id-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::filesystem::path folder = pattern;
    const auto here = folder / "here";
    const auto there = folder / "there";
    std::ofstream(here) << "0123456789abcdef0123456789abcdef\n";
    std::ofstream(there) << "fedcba9876543210fedcba9876543210\n";
    MemoryKeyValueStore settings;
    settings.setValue("deviceIdentityUUID", std::string("MADE-BEFORE-TIES"));
    EXPECT_EQ(Device::id(settings, here), "MADE-BEFORE-TIES");  // adopted by this machine
    EXPECT_EQ(Device::id(settings, here), "MADE-BEFORE-TIES");
    const auto moved = Device::id(settings, there);
    EXPECT_NE(moved, "MADE-BEFORE-TIES");
    EXPECT_EQ(Device::id(settings, there), moved);
    EXPECT_EQ(Device::id(settings, folder / "unreadable"), moved);
    const auto tag = settings.stringValue("deviceIdentityMachine");
    ASSERT_TRUE(tag);
    EXPECT_EQ(tag->find("fedcba"), std::string::npos);  // never the machine id itself
    std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace orvane
