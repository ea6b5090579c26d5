#pragma once
// The members of a struct of hooks and connections that were left unset. The
// place that builds a window or a service fills such a struct; a member it
// forgets is skipped silently by the code that reads it. So each struct lists
// its members beside them, in a static `members()`:
//
//     struct Hooks {
//         std::function<void()> open;
//         std::function<double()> now;  // absent: the system clock
//         static constexpr auto members() {
//             return memberList(requiredMember("open", &Hooks::open),
                                 //                               optionalMember("now", &Hooks::now, "the system clock stands in"));
//         }
//     };
//
// `unsetMembers(hooks)` names the required ones still empty, and a test of the
// real wiring asks for them. The build refuses a list that leaves out a member
// of the struct or names one twice, so a new hook cannot be forgotten in it.

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

namespace orvane {

// A member the builder must set.
template <class Owner, class Member>
struct RequiredMember {
    const char* name;
    Member Owner::*member;
};
// A member that may stay unset, and why (a default stands in, or the service it
// reaches is not built yet), or a plain value that is no hook. It is never listed.
template <class Owner, class Member>
struct OptionalMember {
    const char* name;
    Member Owner::*member;
    const char* reason;
};
// The members a struct takes from its base, which lists them itself.
template <class Base>
struct BaseMembers {};

template <class Owner, class Member>
constexpr RequiredMember<Owner, Member> requiredMember(const char* name, Member Owner::*member) {
    return {name, member};
}
template <class Owner, class Member>
constexpr OptionalMember<Owner, Member> optionalMember(const char* name, Member Owner::*member, const char* reason) {
    return {name, member, reason};
}
template <class Base>
constexpr BaseMembers<Base> baseMembers() {
    return {};
}
template <class... Entry>
constexpr std::tuple<Entry...> memberList(Entry... entries) {
    return {entries...};
}

namespace unset_members_detail {

// Stands for any one member (or base) in a braced initialisation.
struct AnyMember {
    template <class T>
    operator T&() const noexcept;
};
template <class T, std::size_t... I>
constexpr bool bracesWith(std::index_sequence<I...>) {
    return requires { T{(void(I), AnyMember{})...}; };
}
// The number of bases and members of an aggregate: the most initialisers its braces take.
template <class T, std::size_t N = 0>
constexpr std::size_t fieldCount() {
    if constexpr (!bracesWith<T>(std::make_index_sequence<N + 1>{})) {
        return N;
    } else {
        return fieldCount<T, N + 1>();
    }
}

template <class A, class B>
constexpr bool sameMember(const A& a, const B& b) {
    if constexpr (requires { a.member; } && requires { b.member; }) {
        if constexpr (std::is_same_v<decltype(a.member), decltype(b.member)>) {
            return a.member == b.member;
        } else {
            return false;
        }
    } else {
        return std::is_same_v<A, B>;  // the same base twice
    }
}
template <class Tuple, std::size_t... I>
constexpr bool allDistinct(const Tuple& entries, std::index_sequence<I...>) {
    bool distinct = true;
    auto against = [&](const auto& entry, auto index) {
        std::size_t j = 0;
        std::apply([&](const auto&... other) {
            ((distinct = distinct && (j++ <= index || !sameMember(entry, other))), ...);
        }, entries);
    };
    (against(std::get<I>(entries), I), ...);
    return distinct;
}

template <class R, class... A>
bool isSet(const std::function<R(A...)>& f) {
    return static_cast<bool>(f);
}
template <class T>
bool isSet(T* pointer) {
    return pointer != nullptr;
}
template <class T>
bool isSet(const std::shared_ptr<T>& pointer) {
    return pointer != nullptr;
}

}  // namespace unset_members_detail

// True when `T::members()` names each of T's bases and members exactly once.
template <class T>
constexpr bool listsEveryMember() {
    constexpr auto entries = T::members();
    constexpr std::size_t listed = std::tuple_size_v<std::remove_const_t<decltype(entries)>>;
    return std::is_aggregate_v<T> && unset_members_detail::fieldCount<T>() == listed &&
           unset_members_detail::allDistinct(entries, std::make_index_sequence<listed>{});
}

// The names of the required members of `hooks` (its bases' included) still unset.
template <class T>
std::vector<std::string> unsetMembers(const T& hooks) {
    static_assert(listsEveryMember<T>(),
                  "members() must name every member of the struct once: a hook missing from it is never checked");
    std::vector<std::string> names;
    std::apply([&](const auto&... entry) {
        auto visit = [&]<class E>(const E& e) {
            if constexpr (requires { e.reason; }) {
                // may stay unset
            } else if constexpr (requires { e.member; }) {
                if (!unset_members_detail::isSet(hooks.*(e.member))) names.emplace_back(e.name);
            } else {
                []<class Base>(BaseMembers<Base>, const T& whole, std::vector<std::string>& into) {
                    for (auto& name : unsetMembers(static_cast<const Base&>(whole))) into.push_back(std::move(name));
                }(e, hooks, names);
            }
        };
        (visit(entry), ...);
    }, T::members());
    return names;
}

}  // namespace orvane
