// Copying the selected files and pasting files into the library.

#include "library/library_clipboard.h"

#include "base/log.h"
#include "library/library_view_model.h"
#include "store/index_store_files.h"

#include <glib.h>

#include <set>
#include <unordered_set>

namespace orvane {

namespace FileClipboard {

namespace {

std::string uriOf(const std::string& path) {
    gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
    std::string out = uri ? uri : "";
    g_free(uri);
    return out;
}

// A local absolute path, or empty. The path's bytes come back exactly as they
// were escaped, whatever their encoding.
std::string pathOf(std::string_view line) {
    const std::string uri(line);
    gchar* host = nullptr;
    gchar* file = g_filename_from_uri(uri.c_str(), &host, nullptr);
    std::string out;
    const bool local = !host || std::string_view(host) == "localhost";
    if (file && local && file[0] == '/') out = file;
    g_free(file);
    g_free(host);
    return out;
}

std::vector<std::string> lines(std::string_view text) {
    std::vector<std::string> out;
    while (!text.empty()) {
        const auto end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.remove_suffix(1);
        if (!line.empty()) out.emplace_back(line);
    }
    return out;
}

}  // namespace

ClipboardData encode(const std::vector<std::string>& paths) {
    std::string uriList, copied = "copy", plain;
    for (const auto& path : paths) {
        const std::string uri = uriOf(path);
        if (uri.empty()) continue;
        uriList += uri + "\r\n";
        copied += "\n" + uri;
        if (!plain.empty()) plain += '\n';
        plain += path;
    }
    if (uriList.empty()) return {};
    return {{std::string(kUriList), uriList}, {std::string(kCopiedFiles), copied}, {std::string(kPlainText), plain}};
}

std::vector<std::string> decode(const ClipboardData& data) {
    for (const auto type : kPasteTypes) {
        const auto found = data.find(std::string(type));
        if (found == data.end()) continue;
        if (found->second.size() > kMaxBytes) {
            log("Orvane paste: ", type, " of ", found->second.size(), " bytes is over the limit; not read");
            continue;
        }
        auto entries = lines(found->second);
        // The copied-files list starts with what the file manager meant: "copy" or "cut".
        if (type == kCopiedFiles && !entries.empty() && (entries.front() == "copy" || entries.front() == "cut")) {
            entries.erase(entries.begin());
        }
        std::vector<std::string> paths;
        std::unordered_set<std::string> seen;
        for (const auto& entry : entries) {
            if (entry.starts_with('#')) continue;
            std::string path = pathOf(entry);
            if (!path.empty() && seen.insert(path).second) paths.push_back(std::move(path));
        }
        if (!paths.empty()) return paths;
    }
    return {};
}

}  // namespace FileClipboard

namespace {
std::vector<RecordItem> files(const std::vector<RecordItem>& rows, bool withMissing) {
    std::vector<RecordItem> out;
    for (const auto& r : rows) {
        if (r.id >= 0 && (withMissing || !r.missing)) out.push_back(r);
    }
    return out;
}
}  // namespace

ClipboardData LibraryViewModel::copiedSelection() const {
    std::vector<std::string> paths;
    for (const auto& r : files(selectedRecords(), false)) paths.push_back(r.path);
    return FileClipboard::encode(paths);
}

void LibraryViewModel::copySelectionToClipboard() {
    const ClipboardData data = copiedSelection();
    if (!data.empty() && connections_.writeClipboard) connections_.writeClipboard(data);
}

void LibraryViewModel::pasteFromClipboard() {
    if (connections_.readClipboard) paste(connections_.readClipboard());
}

void LibraryViewModel::paste(const ClipboardData& data) {
    const auto paths = FileClipboard::decode(data);
    if (paths.empty() || !connections_.importPaths) return;
    std::optional<std::int64_t> into;
    if (selection_) {
        if (const auto* c = std::get_if<SidebarItem::Cairn>(&selection_->value)) into = c->id;
    }
    connections_.importPaths(paths, whenImported(paths, into));
}

std::function<void(std::vector<std::int64_t>)> LibraryViewModel::whenImported(const std::vector<std::string>& paths,
                                                                               std::optional<std::int64_t> into) {
    // Files the library holds already are not part of the import: undoing the
    // import must not take them, and what they carry, out of the library.
    std::set<std::int64_t> known;
    for (const auto& path : paths) {
        if (const auto id = store_.filesFacet().fileId(path)) known.insert(*id);
    }
    std::weak_ptr<LibraryViewModel> weak = weak_from_this();
    return [weak, into, known](std::vector<std::int64_t> ids) {
        auto self = weak.lock();
        if (!self) return;
        std::vector<std::int64_t> fresh, held;
        for (const auto id : ids) (known.count(id) ? held : fresh).push_back(id);
        self->filesImported(fresh, into);
        if (into && !held.empty()) self->addFiles(held, *into);
    };
}

void LibraryViewModel::quickLookSelection() {
    std::vector<std::string> paths;
    for (const auto& r : files(selectedRecords(), true)) paths.push_back(r.path);
    if (!paths.empty() && connections_.quickLook) connections_.quickLook(paths);
}

void LibraryViewModel::printSelection() { printRecords(selectedRecords()); }

void LibraryViewModel::printRecords(const std::vector<RecordItem>& records) {
    const auto chosen = files(records, true);
    if (connections_.printRecords) {
        connections_.printRecords(chosen);
    } else if (connections_.beep) {
        connections_.beep();  // nothing can print here
    }
}

}  // namespace orvane
