// The organisation merge: a union of every machine's snapshot under the
// tombstones, with same-named Cairns, tags and smart folders joined.

#include "sync/folder_sync.h"

#include "base/text.h"

#include <algorithm>
#include <set>
#include <unordered_map>
#include <unordered_set>

namespace orvane {

namespace {

using namespace sync_files;

template <class T>
struct Timed {
    T element;
    double at = 0;
};

// Insertion-ordered table of the newest element under each key: a later
// snapshot replaces an element only when it was published strictly later.
template <class T>
class Table {
public:
    void offer(const std::string& key, const T& element, double at) {
        const auto it = index_.find(key);
        if (it == index_.end()) {
            if (at <= -1) return;
            index_.emplace(key, entries_.size());
            entries_.push_back({key, {element, at}});
        } else if (entries_[it->second].second.at < at) {
            entries_[it->second].second = {element, at};
        }
    }
    const std::vector<std::pair<std::string, Timed<T>>>& entries() const { return entries_; }
    void eraseIf(const std::function<bool(const std::string&)>& drop) {
        std::erase_if(entries_, [&](const auto& entry) { return drop(entry.first); });
        index_.clear();
        for (std::size_t i = 0; i < entries_.size(); ++i) index_.emplace(entries_[i].first, i);
    }
    const T* find(const std::string& key) const {
        const auto it = index_.find(key);
        return it == index_.end() ? nullptr : &entries_[it->second].second.element;
    }

private:
    std::vector<std::pair<std::string, Timed<T>>> entries_;
    std::unordered_map<std::string, std::size_t> index_;
};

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
template <class T, class KeyOf>
FolderSync::Remap canonicalRemap(const Table<T>& table, KeyOf reconcileKey) {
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

template <class T>
std::vector<std::string> guidsOf(const Table<T>& table) {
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

PortableOrg FolderSync::mergeOrg(const std::vector<TimedOrg>& snapshots, const Tombstones& tombstones) {
    Table<PortableOrg::Cairn> cairns;
    Table<PortableOrg::Tag> tags;
    Table<PortableOrg::SmartFolder> smartFolders;
    Table<PortableOrg::DisplayName> displayNames;
    Table<PortableOrg::Membership> memberships;
    Table<PortableOrg::FileTag> fileTags;
    Table<PortableOrg::Favorite> favorites;

    // 1. The union, newest snapshot winning.
    for (const auto& [org, at] : snapshots) {
        for (const auto& c : org.cairns) cairns.offer(c.guid, c, at);
        for (const auto& t : org.tags) tags.offer(t.guid, t, at);
        for (const auto& s : org.smartFolders) smartFolders.offer(s.guid, s, at);
        for (const auto& d : org.displayNames) displayNames.offer(d.fileFingerprint, d, at);
        for (const auto& m : org.memberships) memberships.offer(relationKey(m.cairnGuid, m.fileFingerprint), m, at);
        for (const auto& t : org.fileTags) fileTags.offer(relationKey(t.fileFingerprint, t.tagGuid), t, at);
        for (const auto& f : org.favorites) favorites.offer(relationKey(f.kind, f.ref), f, at);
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
    const Remap cairnRemap = canonicalRemap(cairns, [](const PortableOrg::Cairn& c) {
        return relationKey(c.parentGuid.value_or(""), lowercased(c.name));
    });
    const Remap tagRemap = canonicalRemap(tags, [](const PortableOrg::Tag& t) { return lowercased(t.name); });
    const Remap smartRemap = canonicalRemap(
        smartFolders, [](const PortableOrg::SmartFolder& s) { return relationKey(lowercased(s.name), s.criteria); });

    PortableOrg out;
    // 4. Cairns: the winner's identity, the first colour and notes among the members.
    for (const auto& [winner, members] : groupsByWinner(guidsOf(cairns), cairnRemap)) {
        PortableOrg::Cairn cairn = *cairns.find(winner);
        if (cairn.parentGuid) cairn.parentGuid = mapped(cairnRemap, *cairn.parentGuid);
        cairn.color.reset();
        cairn.notes.clear();
        for (const auto& member : members) {
            const auto* m = cairns.find(member);
            if (!cairn.color && m->color) cairn.color = m->color;
            if (cairn.notes.empty() && !m->notes.empty()) cairn.notes = m->notes;
        }
        out.cairns.push_back(std::move(cairn));
    }
    breakParentCycles(out.cairns);
    // 5. Tags: the winner's identity, the first colour among the members.
    for (const auto& [winner, members] : groupsByWinner(guidsOf(tags), tagRemap)) {
        PortableOrg::Tag tag = *tags.find(winner);
        tag.color.reset();
        for (const auto& member : members) {
            if (const auto* m = tags.find(member); !tag.color && m->color) tag.color = m->color;
        }
        out.tags.push_back(std::move(tag));
    }
    // 6. Smart folders: the winners, unchanged.
    for (const auto& [guid, timed] : smartFolders.entries()) {
        if (!smartRemap.contains(guid)) out.smartFolders.push_back(timed.element);
    }

    // 7. Memberships: deleted ones, those of deleted Cairns and duplicates dropped.
    std::unordered_set<std::string> seen;
    for (const auto& [key, timed] : memberships.entries()) {
        if (deletedAfter(tombstones, kMembership, key, timed.at)) continue;
        PortableOrg::Membership m = timed.element;
        m.cairnGuid = mapped(cairnRemap, m.cairnGuid);
        m.fileName.reset();
        if (tombstoneTime(tombstones, kCairn, m.cairnGuid)) continue;
        if (!seen.insert(relationKey(m.cairnGuid, m.fileFingerprint)).second) continue;
        out.memberships.push_back(std::move(m));
    }
    // 8. File tags likewise.
    seen.clear();
    for (const auto& [key, timed] : fileTags.entries()) {
        if (deletedAfter(tombstones, kFileTag, key, timed.at)) continue;
        PortableOrg::FileTag t = timed.element;
        t.tagGuid = mapped(tagRemap, t.tagGuid);
        t.fileName.reset();
        if (tombstoneTime(tombstones, kTag, t.tagGuid)) continue;
        if (!seen.insert(relationKey(t.fileFingerprint, t.tagGuid)).second) continue;
        out.fileTags.push_back(std::move(t));
    }
    // 9. Favourites follow their Cairn or tag to its winner.
    seen.clear();
    for (const auto& [key, timed] : favorites.entries()) {
        if (deletedAfter(tombstones, kFavorite, key, timed.at)) continue;
        PortableOrg::Favorite f = timed.element;
        if (f.kind == "cairn") f.ref = mapped(cairnRemap, f.ref);
        if (f.kind == "tag") f.ref = mapped(tagRemap, f.ref);
        if (!seen.insert(relationKey(f.kind, f.ref)).second) continue;
        out.favorites.push_back(std::move(f));
    }
    // 10. Display names unless removed after they were last set.
    for (const auto& [fingerprint, timed] : displayNames.entries()) {
        if (deletedAfter(tombstones, kDisplayName, fingerprint, timed.at)) continue;
        PortableOrg::DisplayName d = timed.element;
        d.fileName.reset();
        out.displayNames.push_back(std::move(d));
    }
    // 11. File notes are not merged.
    out.version = 1;
    out.normalize();
    return out;
}

}  // namespace orvane
