// Desktop integration through GIO.

#include "platform/desktop_launcher.h"

#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <memory>

namespace orvane::DesktopLauncher {

namespace {

template <class T>
struct GObjectDeleter {
    void operator()(T* p) const {
        if (p) g_object_unref(p);
    }
};
// Takes over the reference it is given without adding one, so it suits calls that return a
// reference the caller must release.
template <class T>
using GRef = std::unique_ptr<T, GObjectDeleter<T>>;

// Consumes `err`: the message is copied before the error is freed. It returns false so that a
// caller can report and leave in one statement; `fallback` serves when GIO gave no error.
bool failed(GError* err, std::string& error, const char* fallback) {
    error = err ? err->message : fallback;
    if (err) g_error_free(err);
    return false;
}

std::string uriOf(const std::string& path) {
    GRef<GFile> file(g_file_new_for_path(path.c_str()));
    gchar* uri = g_file_get_uri(file.get());
    std::string out = uri ? uri : "";
    g_free(uri);
    return out;
}

// Guessed from the name alone, as no data is passed: the file is not opened and need not exist.
std::string contentTypeOf(const std::string& path) {
    gboolean uncertain = FALSE;
    gchar* type = g_content_type_guess(path.c_str(), nullptr, 0, &uncertain);
    std::string out = type ? type : "";
    g_free(type);
    return out;
}

}  // namespace

bool isLaunchable(const std::string& path) {
    std::string lower = path;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    // Decided by the name, in any letter case, before the disk is asked.
    if (lower.ends_with(".desktop")) return true;
    struct stat st {};
    // Directories usually carry execute bits too, hence the test for a regular file. stat follows
    // links, so a link to a program counts.
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH));
}

bool openWithDefault(const std::string& path, std::string& error) {
    GError* err = nullptr;
    if (g_app_info_launch_default_for_uri(uriOf(path).c_str(), nullptr, &err)) return true;
    return failed(err, error, "no application opens this file");
}

bool openWith(const std::string& path, const std::string& appId, std::string& error) {
    GRef<GDesktopAppInfo> app(g_desktop_app_info_new(appId.c_str()));
    if (!app) {
        error = "the application " + appId + " is not installed";
        return false;
    }
    GRef<GFile> file(g_file_new_for_path(path.c_str()));
    // A one-element list on the stack that borrows `file`; both outlive the launch call, and
    // neither is freed through the list.
    GList files{file.get(), nullptr, nullptr};
    GError* err = nullptr;
    if (g_app_info_launch(G_APP_INFO(app.get()), &files, nullptr, &err)) return true;
    return failed(err, error, "the application did not start");
}

bool showInFileManager(const std::string& path, std::string& error) {
    GError* err = nullptr;
    GRef<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &err));
    if (bus) {
        const std::string uri = uriOf(path);
        const gchar* uris[] = {uri.c_str(), nullptr};
        // Waits at most 5000 milliseconds for the reply, blocking the caller. The call takes over
        // the floating GVariant with the arguments, so only the reply needs releasing.
        GVariant* reply = g_dbus_connection_call_sync(
            bus.get(), "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
            "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &err);
        if (reply) {
            g_variant_unref(reply);
            return true;
        }
    }
    // Set by the failed connection or by the failed call, never by both, since the call is made
    // only with a connection. The fallback reports its own error.
    if (err) g_error_free(err);
    // No file manager on the bus: the folder, opened by its default application.
    GRef<GFile> file(g_file_new_for_path(path.c_str()));
    GRef<GFile> parent(g_file_get_parent(file.get()));
    if (!parent) {
        error = "the file has no folder";
        return false;
    }
    gchar* dir = g_file_get_path(parent.get());
    const std::string folder = dir ? dir : "/";
    g_free(dir);
    return openWithDefault(folder, error);
}

std::vector<DesktopApp> applicationsFor(const std::string& path) {
    const std::string type = contentTypeOf(path);
    if (type.empty()) return {};
    GAppInfo* chosen = g_app_info_get_default_for_type(type.c_str(), FALSE);
    // Copied before `chosen` is released, because the id belongs to that object.
    const std::string defaultId = chosen && g_app_info_get_id(chosen) ? g_app_info_get_id(chosen) : "";
    if (chosen) g_object_unref(chosen);
    std::vector<DesktopApp> out;
    GList* all = g_app_info_get_all_for_type(type.c_str());
    for (GList* it = all; it; it = it->next) {
        auto* info = static_cast<GAppInfo*>(it->data);
        const char* id = g_app_info_get_id(info);
        // An application without an id is left out because openWith finds it by id alone; a
        // repeated id keeps its first place in the list.
        if (!id || std::any_of(out.begin(), out.end(), [&](const DesktopApp& a) { return a.id == id; })) continue;
        const char* name = g_app_info_get_display_name(info);
        out.push_back({id, name ? name : id, id == defaultId});
    }
    // Frees the list and drops its reference on each application; the entries in `out` hold their
    // own copies of the strings.
    g_list_free_full(all, g_object_unref);
    return out;
}

}  // namespace orvane::DesktopLauncher
