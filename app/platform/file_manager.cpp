/*
 * Opens folders and web addresses with the desktop's default handler, and asks the file manager
 * over the session bus to show a file selected. That request is asynchronous; when there is no bus
 * or the call fails, the file's folder is opened instead.
 */
#include "app/platform/file_manager.h"

#include <gio/gio.h>

#include <string>

namespace velk::app {
namespace {

constexpr const char* kFileManagerName = "org.freedesktop.FileManager1";
constexpr const char* kFileManagerPath = "/org/freedesktop/FileManager1";

void launch_uri(const char* uri) {
  GError* error = nullptr;
  if (!g_app_info_launch_default_for_uri(uri, nullptr, &error)) {
    g_warning("could not open %s: %s", uri, error != nullptr ? error->message : "unknown error");
  }
  g_clear_error(&error);
}

// Gives an empty string when the path cannot be turned into a URI, as with a relative path;
// open_folder then does nothing.
std::string uri_of(const std::filesystem::path& path) {
  gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
  std::string text = uri != nullptr ? uri : "";
  g_free(uri);
  return text;
}

// Carries the fallback folder to the reply, which arrives after reveal_in_file_manager has
// returned. on_show_items_done owns and deletes it.
struct RevealRequest {
  std::filesystem::path folder;
};

void on_show_items_done(GObject* source, GAsyncResult* result, gpointer data) {
  auto* request = static_cast<RevealRequest*>(data);
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
  if (reply != nullptr) {
    g_variant_unref(reply);
  } else {
    g_clear_error(&error);
    open_folder(request->folder);
  }
  delete request;
}

}  // namespace

void open_folder(const std::filesystem::path& folder) {
  std::string uri = uri_of(folder);
  if (!uri.empty()) launch_uri(uri.c_str());
}

// The parse is only a check that the text is a URI with a scheme; the original text is what gets
// launched.
void open_in_browser(const char* url) {
  GUri* parsed = g_uri_parse(url, G_URI_FLAGS_NONE, nullptr);
  if (parsed == nullptr) return;
  g_uri_unref(parsed);
  launch_uri(url);
}

void reveal_in_file_manager(const std::filesystem::path& file) {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (bus == nullptr) {
    open_folder(file.parent_path());
    return;
  }
  GVariantBuilder uris;
  g_variant_builder_init(&uris, G_VARIANT_TYPE("as"));
  g_variant_builder_add(&uris, "s", uri_of(file).c_str());
  // Without a file manager on the bus the call fails quickly (no activation
  // wait beyond the time-out) and the folder is opened instead.
  g_dbus_connection_call(bus, kFileManagerName, kFileManagerPath, kFileManagerName, "ShowItems",
                         g_variant_new("(ass)", &uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
                         on_show_items_done, new RevealRequest{file.parent_path()});
  // The pending call keeps its own reference to the connection.
  g_object_unref(bus);
}

}  // namespace velk::app
