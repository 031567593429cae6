#pragma once
// The desktop shell's only controller: the GTK application, its window with
// the web view, the menus, the local server's start and stop, the page's
// dialogs, permissions and downloads, and the speech bridge.
#include <sys/types.h>

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include "app/core/native_speech_controller.h"
#include "app/core/readiness_probe.h"
#include "app/core/server_launch.h"
#include "app/core/server_process.h"
#include "app/platform/glib_main_queue.h"
#include "app/platform/pocketsphinx_recognizer.h"
#include "app/platform/pulse_audio_input.h"

namespace velk::app {

class VelkAppDelegate {
 public:
  VelkAppDelegate();
  ~VelkAppDelegate();
  VelkAppDelegate(const VelkAppDelegate&) = delete;
  VelkAppDelegate& operator=(const VelkAppDelegate&) = delete;

  int run(int argc, char** argv);

 private:
  // start-up and quit
  static void on_activate(GtkApplication* application, gpointer self);
  static void on_shutdown(GtkApplication* application, gpointer self);
  static gboolean on_quit_signal(gpointer self);
  void setup_menus();
  void setup_window();
  void start_backend_and_load();
  void stop_server();
  void watch_server();
  void unwatch_server();
  // The server's end before it answered: the probe stops and the alert says why.
  void handle_server_end();
  void show_startup_alert(const std::string& informative_text);

  // menu actions
  void open_in_browser_action();
  void open_output_folder();
  void reload_page();
  void editing_command(const char* web_command, const char* widget_action);
  void return_focus_to_page();

  // page callbacks
  static gboolean on_script_dialog(WebKitWebView* view, WebKitScriptDialog* dialog, gpointer self);
  static gboolean on_file_chooser(WebKitWebView* view, WebKitFileChooserRequest* request, gpointer self);
  static gboolean on_permission_request(WebKitWebView* view, WebKitPermissionRequest* request, gpointer self);
  static GtkWidget* on_create(WebKitWebView* view, WebKitNavigationAction* action, gpointer self);
  static gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer self);
  static void on_script_message(WebKitUserContentManager* manager, JSCValue* value, gpointer self);

  // downloads
  static void on_download_started(WebKitNetworkSession* session, WebKitDownload* download, gpointer self);
  static gboolean on_decide_destination(WebKitDownload* download, const char* suggested, gpointer self);
  static void on_download_finished(WebKitDownload* download, gpointer self);
  static void on_download_failed(WebKitDownload* download, GError* error, gpointer self);
  void show_saved_dialog(const std::filesystem::path& file);
  void show_failure_dialog(const std::string& description);
  // The page learns how the download of its address ended: saved, or not
  // saved and why (`failure`).
  void tell_page_download_ended(WebKitDownload* download, const std::optional<std::string>& failure);

  void send_speech_event(const Json& event);
  // On the main loop, and only while the web view is there.
  void evaluate_in_page(std::string script);

  GtkApplication* application_ = nullptr;
  GtkWidget* window_ = nullptr;
  WebKitWebView* web_view_ = nullptr;
  std::unique_ptr<ServerProcess> server_process_;
  guint server_error_watch_ = 0;
  guint server_exit_watch_ = 0;
  bool server_ready_ = false;
  std::map<WebKitDownload*, std::filesystem::path> download_destinations_;
  std::filesystem::path app_support_dir_;
  // The address of the document the web view shows (not one still loading).
  std::string committed_page_uri_;

  GlibMainQueue main_queue_;
  PulseAudioInput audio_input_;
  std::unique_ptr<PocketsphinxRecognizer> recognizer_;
  std::unique_ptr<SpeechPermissions> permissions_;
  std::unique_ptr<NativeSpeechController> speech_controller_;
  std::unique_ptr<ReadinessProbe> probe_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace velk::app
