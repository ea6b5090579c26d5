// A struct of hooks lists its members once, beside them; the list must name
// every member, and the check names the required ones left unset.

#include "base/unset_members.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

namespace orvane {
namespace {

struct Reach {
    std::function<void()> open;
    int* counter = nullptr;
    static constexpr auto members() {
        return memberList(requiredMember("open", &Reach::open), requiredMember("counter", &Reach::counter));
    }
};

struct Hooks : Reach {
    std::function<void(int)> show;
    std::shared_ptr<int> shared;
    std::function<double()> now;
    std::optional<std::string> label;
    static constexpr auto members() {
        return memberList(baseMembers<Reach>(), requiredMember("show", &Hooks::show),
                          requiredMember("shared", &Hooks::shared),
                          optionalMember("now", &Hooks::now, "the system clock stands in"),
                          optionalMember("label", &Hooks::label, "a value"));
    }
};

// A member added without a line in the list, or one line given twice.
struct Forgotten {
    std::function<void()> open;
    std::function<void()> added;
    static constexpr auto members() { return memberList(requiredMember("open", &Forgotten::open)); }
};
struct Twice {
    std::function<void()> open;
    std::function<void()> close;
    static constexpr auto members() {
        return memberList(requiredMember("open", &Twice::open), requiredMember("open", &Twice::open));
    }
};

static_assert(listsEveryMember<Reach>());
static_assert(listsEveryMember<Hooks>());
static_assert(!listsEveryMember<Forgotten>(), "a member missing from the list is refused");
static_assert(!listsEveryMember<Twice>(), "a member listed twice is refused");

TEST(UnsetMembers, NamesTheRequiredMembersLeftUnsetTheBasesIncluded) {
    Hooks hooks;
    EXPECT_EQ(unsetMembers(hooks), (std::vector<std::string>{"open", "counter", "show", "shared"}));
    int count = 0;
    hooks.open = [] {};
    hooks.counter = &count;
    hooks.show = [](int) {};
    EXPECT_EQ(unsetMembers(hooks), std::vector<std::string>{"shared"});
    hooks.shared = std::make_shared<int>(1);
    EXPECT_TRUE(unsetMembers(hooks).empty());
}

}  // namespace
}  // namespace orvane
