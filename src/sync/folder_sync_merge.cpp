// The organisation merge: a union of every machine's snapshot under the
// tombstones, with same-named Cairns, tags and smart folders joined.

#include "sync/folder_sync.h"

#include "base/text.h"

#include <algorithm>
#include <array>
#include <set>
#include <unordered_map>
#include <unordered_set>

namespace orvane {

namespace {

using namespace sync_files;

// An element with the time of each of its N fields (one for an element that
// changes as a whole).
template <class T, std::size_t N>
struct Timed {
    T element;
    std::array<double, N> at{};
};

// Insertion-ordered table of the newest version of each element's fields: a
// later offer replaces a field only when that field changed strictly later, so
// ties keep what was offered first (this machine's snapshot).
template <class T, std::size_t N = 1>
class Table {
public:
    using Take = void (*)(T& to, const T& from);
    explicit Table(std::array<Take, N> take = {}) : take_(take) {}

    void offer(const std::string& key, const T& element, const std::array<double, N>& at) {
        const auto it = index_.find(key);
        if (it == index_.end()) {
            if (*std::max_element(at.begin(), at.end()) <= -1) return;
            index_.emplace(key, entries_.size());
            entries_.push_back({key, {element, at}});
            return;
        }
        auto& stored = entries_[it->second].second;
        for (std::size_t i = 0; i < N; ++i) {
            if (!(stored.at[i] < at[i])) continue;
            if (take_[i]) take_[i](stored.element, element); else stored.element = element;
            stored.at[i] = at[i];
        }
    }
    const std::vector<std::pair<std::string, Timed<T, N>>>& entries() const { return entries_; }
    void eraseIf(const std::function<bool(const std::string&)>& drop) {
        std::erase_if(entries_, [&](const auto& entry) { return drop(entry.first); });
        index_.clear();
        for (std::size_t i = 0; i < entries_.size(); ++i) index_.emplace(entries_[i].first, i);
    }
    const Timed<T, N>* find(const std::string& key) const {
        const auto it = index_.find(key);
        return it == index_.end() ? nullptr : &entries_[it->second].second;
    }

private:
    std::array<Take, N> take_;
    std::vector<std::pair<std::string, Timed<T, N>>> entries_;
    std::unordered_map<std::string, std::size_t> index_;
};

using Cairn = PortableOrg::Cairn;
using Tag = PortableOrg::Tag;
// The fields of a Cairn and a tag that change on their own, in the order of their times.
constexpr std::array<const char*, 5> kCairnFields{"name", "notes", "color", "parent", "position"};
constexpr std::array<Table<Cairn, 5>::Take, 5> kCairnTakes{
    [](Cairn& to, const Cairn& from) { to.name = from.name; },
    [](Cairn& to, const Cairn& from) { to.notes = from.notes; },
    [](Cairn& to, const Cairn& from) { to.color = from.color; },
    [](Cairn& to, const Cairn& from) { to.parentGuid = from.parentGuid; },
    [](Cairn& to, const Cairn& from) { to.position = from.position; },
};
constexpr std::array<const char*, 2> kTagFields{"name", "color"};
constexpr std::array<Table<Tag, 2>::Take, 2> kTagTakes{
    [](Tag& to, const Tag& from) { to.name = from.name; },
    [](Tag& to, const Tag& from) { to.color = from.color; },
};

// When `key` of `org` last changed: its own time, else the snapshot's.
double changedAt(const PortableOrg& org, double at, const std::string& key) {
    const auto it = org.changedAt.find(key);
    return it == org.changedAt.end() ? at : it->second;
}
template <std::size_t N>
std::array<double, N> fieldTimes(const PortableOrg& org, double at, std::string_view category, const std::string& guid,
                                 const std::array<const char*, N>& fields) {
    std::array<double, N> times{};
    if (org.changedAt.empty()) {
        times.fill(at);
        return times;
    }
    for (std::size_t i = 0; i < N; ++i) times[i] = changedAt(org, at, fieldKey(category, guid, fields[i]));
    return times;
}

std::optional<double> tombstoneTime(const FolderSync::Tombstones& tombstones, std::string_view category,
                                    std::string_view key) {
    const auto it = tombstones.find(tombstoneKey(category, key));
    if (it == tombstones.end()) return std::nullopt;
    return it->second;
}

// Whether a relation stored with time `at` was deleted after it was last asserted.
bool deletedAfter(const FolderSync::Tombstones& tombstones, std::string_view category, std::string_view key,
                  double at) {
    const auto deleted = tombstoneTime(tombstones, category, key);
    return deleted && at < *deleted;
}

// loser → winner for the elements of one kind, grouped by `reconcileKey`; the
// smallest guid of a group wins.
template <class T, std::size_t N, class KeyOf>
FolderSync::Remap canonicalRemap(const Table<T, N>& table, KeyOf reconcileKey) {
    std::map<std::string, std::vector<std::string>> groups;
    for (const auto& [guid, timed] : table.entries()) groups[reconcileKey(timed.element)].push_back(guid);
    FolderSync::Remap remap;
    for (auto& [key, guids] : groups) {
        if (guids.size() < 2) continue;
        const std::string winner = *std::min_element(guids.begin(), guids.end());
        for (const auto& guid : guids) {
            if (guid != winner) remap.emplace(guid, winner);
        }
    }
    return remap;
}

const std::string& mapped(const FolderSync::Remap& remap, const std::string& guid) {
    const auto it = remap.find(guid);
    return it == remap.end() ? guid : it->second;
}

template <class T, std::size_t N>
std::vector<std::string> guidsOf(const Table<T, N>& table) {
    std::vector<std::string> guids;
    for (const auto& entry : table.entries()) guids.push_back(entry.first);
    return guids;
}

// A parent chain that loops (a hostile or damaged snapshot, or two machines
// that nested two Cairns each in the other) is cut: the Cairn whose parent
// link closes the loop goes to the top level.
void breakParentCycles(std::vector<PortableOrg::Cairn>& cairns) {
    std::unordered_map<std::string, std::size_t> byGuid;
    for (std::size_t i = 0; i < cairns.size(); ++i) byGuid.emplace(cairns[i].guid, i);
    for (auto& cairn : cairns) {
        if (cairn.parentGuid && !byGuid.contains(*cairn.parentGuid)) cairn.parentGuid.reset();
    }
    // 0 unvisited, 1 on the current walk, 2 settled.
    std::vector<int> mark(cairns.size(), 0);
    for (std::size_t start = 0; start < cairns.size(); ++start) {
        std::vector<std::size_t> walk;
        std::size_t at = start;
        while (mark[at] == 0) {
            mark[at] = 1;
            walk.push_back(at);
            if (!cairns[at].parentGuid) break;
            const std::size_t parent = byGuid.at(*cairns[at].parentGuid);
            if (mark[parent] == 1) {
                cairns[at].parentGuid.reset();
                break;
            }
            at = parent;
        }
        for (auto i : walk) mark[i] = 2;
    }
}

}  // namespace

std::vector<std::pair<std::string, std::vector<std::string>>> FolderSync::groupsByWinner(
    const std::vector<std::string>& guids, const Remap& remap) {
    std::map<std::string, std::vector<std::string>> groups;
    std::vector<std::string> order;
    for (const auto& guid : guids) {
        const std::string& winner = mapped(remap, guid);
        auto [it, fresh] = groups.try_emplace(winner);
        if (fresh) order.push_back(winner);
        it->second.push_back(guid);
    }
    std::vector<std::pair<std::string, std::vector<std::string>>> out;
    for (const auto& winner : order) {
        auto members = std::move(groups[winner]);
        std::sort(members.begin(), members.end());
        members.erase(std::unique(members.begin(), members.end()), members.end());
        out.emplace_back(winner, std::move(members));
    }
    return out;
}

PortableOrg FolderSync::mergeOrg(const std::vector<TimedOrg>& snapshots, const Tombstones& tombstones,
                                 Remap* joinedCairns) {
    Table<Cairn, 5> cairns(kCairnTakes);
    Table<Tag, 2> tags(kTagTakes);
    Table<PortableOrg::SmartFolder> smartFolders;
    Table<PortableOrg::DisplayName> displayNames;
    Table<PortableOrg::Membership> memberships;
    Table<PortableOrg::FileTag> fileTags;
    Table<PortableOrg::Favorite> favorites;

    // 1. The union: each field from whoever changed it last.
    for (const auto& [org, at] : snapshots) {
        const auto whole = [&org, at = at](std::string_view category, const std::string& key) {
            return std::array<double, 1>{changedAt(org, at, tombstoneKey(category, key))};
        };
        for (const auto& c : org.cairns) cairns.offer(c.guid, c, fieldTimes(org, at, kCairn, c.guid, kCairnFields));
        for (const auto& t : org.tags) tags.offer(t.guid, t, fieldTimes(org, at, kTag, t.guid, kTagFields));
        for (const auto& s : org.smartFolders) smartFolders.offer(s.guid, s, whole(kSmart, s.guid));
        for (const auto& d : org.displayNames) {
            displayNames.offer(d.fileFingerprint, d, whole(kDisplayName, d.fileFingerprint));
        }
        for (const auto& m : org.memberships) {
            const std::string key = relationKey(m.cairnGuid, m.fileFingerprint);
            memberships.offer(key, m, whole(kMembership, key));
        }
        for (const auto& t : org.fileTags) {
            const std::string key = relationKey(t.fileFingerprint, t.tagGuid);
            fileTags.offer(key, t, whole(kFileTag, key));
        }
        for (const auto& f : org.favorites) {
            const std::string key = relationKey(f.kind, f.ref);
            favorites.offer(key, f, whole(kFavorite, key));
        }
    }

    // 2. Deleted objects stay deleted, whenever they were published.
    const auto tombstoned = [&](std::string_view category) {
        return [&tombstones, category](const std::string& guid) {
            return tombstoneTime(tombstones, category, guid).has_value();
        };
    };
    cairns.eraseIf(tombstoned(kCairn));
    tags.eraseIf(tombstoned(kTag));
    smartFolders.eraseIf(tombstoned(kSmart));

    // 3. Same-name reconciliation. Cairns group under the parents the snapshots
    // give, before any parent is remapped.
    const Remap cairnRemap = canonicalRemap(cairns, [](const Cairn& c) {
        return relationKey(c.parentGuid.value_or(""), lowercased(c.name));
    });
    if (joinedCairns) *joinedCairns = cairnRemap;
    const Remap tagRemap = canonicalRemap(tags, [](const Tag& t) { return lowercased(t.name); });
    const Remap smartRemap = canonicalRemap(
        smartFolders, [](const PortableOrg::SmartFolder& s) { return relationKey(lowercased(s.name), s.criteria); });

    PortableOrg out;
    const auto stamp = [&out](std::string key, double at) { out.changedAt[std::move(key)] = at; };
    // 4. Cairns: the winner's identity, the first colour and notes among the members.
    for (const auto& [winner, members] : groupsByWinner(guidsOf(cairns), cairnRemap)) {
        const auto& won = *cairns.find(winner);
        Cairn cairn = won.element;
        if (cairn.parentGuid) cairn.parentGuid = mapped(cairnRemap, *cairn.parentGuid);
        cairn.color.reset();
        cairn.notes.clear();
        auto times = won.at;
        for (const auto& member : members) {
            const auto* m = cairns.find(member);
            if (!cairn.color && m->element.color) {
                cairn.color = m->element.color;
                times[2] = m->at[2];
            }
            if (cairn.notes.empty() && !m->element.notes.empty()) {
                cairn.notes = m->element.notes;
                times[1] = m->at[1];
            }
        }
        for (std::size_t i = 0; i < kCairnFields.size(); ++i) stamp(fieldKey(kCairn, winner, kCairnFields[i]), times[i]);
        out.cairns.push_back(std::move(cairn));
    }
    breakParentCycles(out.cairns);
    // 5. Tags: the winner's identity, the first colour among the members.
    for (const auto& [winner, members] : groupsByWinner(guidsOf(tags), tagRemap)) {
        const auto& won = *tags.find(winner);
        Tag tag = won.element;
        tag.color.reset();
        auto times = won.at;
        for (const auto& member : members) {
            if (const auto* m = tags.find(member); !tag.color && m->element.color) {
                tag.color = m->element.color;
                times[1] = m->at[1];
            }
        }
        for (std::size_t i = 0; i < kTagFields.size(); ++i) stamp(fieldKey(kTag, winner, kTagFields[i]), times[i]);
        out.tags.push_back(std::move(tag));
    }
    // 6. Smart folders: the winners, unchanged.
    for (const auto& [guid, timed] : smartFolders.entries()) {
        if (smartRemap.contains(guid)) continue;
        out.smartFolders.push_back(timed.element);
        stamp(tombstoneKey(kSmart, guid), timed.at[0]);
    }

    // 7. Memberships: deleted ones, those of deleted Cairns and duplicates dropped.
    std::unordered_set<std::string> seen;
    for (const auto& [key, timed] : memberships.entries()) {
        if (deletedAfter(tombstones, kMembership, key, timed.at[0])) continue;
        PortableOrg::Membership m = timed.element;
        m.cairnGuid = mapped(cairnRemap, m.cairnGuid);
        m.fileName.reset();
        if (tombstoneTime(tombstones, kCairn, m.cairnGuid)) continue;
        const std::string mappedKey = relationKey(m.cairnGuid, m.fileFingerprint);
        if (!seen.insert(mappedKey).second) continue;
        stamp(tombstoneKey(kMembership, mappedKey), timed.at[0]);
        out.memberships.push_back(std::move(m));
    }
    // 8. File tags likewise.
    seen.clear();
    for (const auto& [key, timed] : fileTags.entries()) {
        if (deletedAfter(tombstones, kFileTag, key, timed.at[0])) continue;
        PortableOrg::FileTag t = timed.element;
        t.tagGuid = mapped(tagRemap, t.tagGuid);
        t.fileName.reset();
        if (tombstoneTime(tombstones, kTag, t.tagGuid)) continue;
        const std::string mappedKey = relationKey(t.fileFingerprint, t.tagGuid);
        if (!seen.insert(mappedKey).second) continue;
        stamp(tombstoneKey(kFileTag, mappedKey), timed.at[0]);
        out.fileTags.push_back(std::move(t));
    }
    // 9. Favourites follow their Cairn or tag to its winner.
    seen.clear();
    for (const auto& [key, timed] : favorites.entries()) {
        if (deletedAfter(tombstones, kFavorite, key, timed.at[0])) continue;
        PortableOrg::Favorite f = timed.element;
        if (f.kind == "cairn") f.ref = mapped(cairnRemap, f.ref);
        if (f.kind == "tag") f.ref = mapped(tagRemap, f.ref);
        const std::string mappedKey = relationKey(f.kind, f.ref);
        if (!seen.insert(mappedKey).second) continue;
        stamp(tombstoneKey(kFavorite, mappedKey), timed.at[0]);
        out.favorites.push_back(std::move(f));
    }
    // 10. Display names unless removed after they were last set.
    for (const auto& [fingerprint, timed] : displayNames.entries()) {
        if (deletedAfter(tombstones, kDisplayName, fingerprint, timed.at[0])) continue;
        PortableOrg::DisplayName d = timed.element;
        d.fileName.reset();
        stamp(tombstoneKey(kDisplayName, fingerprint), timed.at[0]);
        out.displayNames.push_back(std::move(d));
    }
    // 11. File notes are not merged.
    out.version = 1;
    out.normalize();
    return out;
}

}  // namespace orvane
