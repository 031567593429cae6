/*
 * Runs the desktop window around the local server: activation builds the menus and the web view,
 * shows a loading page and starts the server, and a readiness probe then switches the view to the
 * server's page. Page requests such as dialogs, file choices, speech messages and downloads arrive
 * as WebKit signals and are answered with GTK dialogs or scripts. Work that is put off goes
 * through the main queue with a weak copy of alive_, so it does nothing once the object is being
 * destroyed. Quitting stops speech first, then the probe and the server.
 */
#include "app/platform/velk_app_delegate.h"

#include <glib-unix.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <utility>

#include "app/core/download_name.h"
#include "app/core/page_policy.h"
#include "app/core/speech_bridge.h"
#include "app/platform/file_manager.h"

namespace velk::app {
namespace {

constexpr const char* kApplicationId = "org.velk.Velk";
constexpr const char* kWindowTitle = "Velk 七步工作坊 · 星槎大学澜岫学院";
constexpr int kWindowWidth = 1280;
constexpr int kWindowHeight = 840;
constexpr int kMinimumWidth = 900;
constexpr int kMinimumHeight = 620;

constexpr const char* kLoadingPage = R"HTML(<!DOCTYPE html>
<html><head><meta charset="utf-8"><style>
body { margin: 0; height: 100vh; display: grid; place-items: center;
       font-family: system-ui, sans-serif; background: #f7f6f3; color: #1b1b1b; }
h2 { margin: 0 0 8px 0; }
p { margin: 0; color: #666; }
</style></head><body><div style="text-align: center">
<h2>星槎大学 · 澜岫学院</h2>
<p>正在启动 Velk 本地工作坊服务…</p>
</div></body></html>)HTML";

// Menus: the first menu carries the program's name, as desktop menu bars
// show no menu without a title.
constexpr const char* kApplicationMenuTitle = "Velk";
constexpr const char* kOpenInBrowser = "在浏览器中打开";
constexpr const char* kOpenOutputFolder = "打开本机报告目录";
constexpr const char* kReloadPage = "重新加载界面";
constexpr const char* kQuit = "退出 Velk";
constexpr const char* kEditMenuTitle = "编辑";
constexpr const char* kUndo = "撤销";
constexpr const char* kRedo = "重做";
constexpr const char* kCut = "剪切";
constexpr const char* kCopy = "拷贝";
constexpr const char* kPaste = "粘贴";
constexpr const char* kSelectAll = "全选";

constexpr const char* kStartupTitle = "Velk 启动提示";
constexpr const char* kNoRuntime = "未找到内置 Kern 服务运行时，请重新安装 Velk。";
constexpr const char* kLaunchFailedPrefix = "无法启动本地服务：";
constexpr const char* kStartupTimedOut = "等待本地工作坊服务启动超时，请退出后重试。";
constexpr const char* kOkButton = "好";

constexpr const char* kAlertTitle = "Velk 提示";
constexpr const char* kConfirmTitle = "Velk 确认";
constexpr const char* kConfirmButton = "确定";
constexpr const char* kCancelButton = "取消";
constexpr int kPromptFieldWidth = 320;
constexpr int kPromptFieldHeight = 24;

constexpr const char* kSavedTitle = "PDF 导出完成";
constexpr const char* kSavedPrefix = "已保存至下载目录：\n";
constexpr const char* kShowInFileManager = "在文件管理器中显示";
constexpr const char* kDone = "完成";
constexpr const char* kDownloadFailedTitle = "PDF 下载失败";
constexpr const char* kDownloadEndedScriptStart = "window.dispatchEvent(new CustomEvent(\"velk-download\", { detail: ";
constexpr const char* kDownloadEndedScriptEnd = " }));";

// The values are positive because GTK's own responses are negative. Closing a dialog by its window
// button or Escape therefore never equals kFirstButton and takes the cancelling path.
enum Response { kFirstButton = 1, kSecondButton = 2 };

// Linux has no system gate for speech recognition or the microphone: the
// sound server itself decides, and a refusal shows as a failed recording.
class OpenSpeechPermissions : public SpeechPermissions {
 public:
  void request_recognition(std::function<void(bool)> answer) override { answer(true); }
  void request_microphone(std::function<void(bool)> answer) override { answer(true); }
};

// GLib gives null when the user has no download folder configured; "Downloads" in the home folder
// is used then. The folder is not created here.
std::filesystem::path download_folder() {
  const char* folder = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
  if (folder != nullptr && folder[0] != '\0') return folder;
  return std::filesystem::path(g_get_home_dir()) / "Downloads";
}

// Builds a modal dialog without buttons; the caller adds them and presents it. The texts go
// through "%s" because they can come from the page, where a percent sign would otherwise be read
// as a format.
GtkWidget* message_dialog(GtkWidget* parent, GtkMessageType type, const char* message, const std::string& detail) {
  GtkWidget* dialog =
      gtk_message_dialog_new(GTK_WINDOW(parent), GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                             type, GTK_BUTTONS_NONE, "%s", message);
  if (!detail.empty()) gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", detail.c_str());
  // The title names the dialog for the window manager and assistive tools.
  gtk_window_set_title(GTK_WINDOW(dialog), message);
  // The program's shortcuts (Ctrl+Q above all) work while a dialog has the
  // focus, as they do in the main window.
  if (GtkApplication* application = gtk_window_get_application(GTK_WINDOW(parent))) {
    gtk_window_set_application(GTK_WINDOW(dialog), application);
  }
  return dialog;
}

// Runs the handler on the dialog's response and then destroys the dialog. The handler runs first,
// so it can still read widgets inside the dialog, as the prompt's text field needs. The heap copy
// is deleted together with the signal connection, so it is freed even when no response ever comes.
template <class Handler>
void on_response(GtkWidget* dialog, Handler handler) {
  auto* stored = new Handler(std::move(handler));
  g_signal_connect_data(
      dialog, "response", G_CALLBACK(+[](GtkDialog* self, int response, gpointer data) {
        (*static_cast<Handler*>(data))(response);
        gtk_window_destroy(GTK_WINDOW(self));
      }),
      stored, [](gpointer data, GClosure*) { delete static_cast<Handler*>(data); }, GConnectFlags(0));
}

}  // namespace

// The controller is given the recognizer and the permissions by dereferencing them, so both have
// to exist before it is made.
VelkAppDelegate::VelkAppDelegate() : app_support_dir_(app_support_dir()) {
  recognizer_ = std::make_unique<PocketsphinxRecognizer>(find_speech_model(app_folders(app_support_dir_).models));
  permissions_ = std::make_unique<OpenSpeechPermissions>();
  speech_controller_ = std::make_unique<NativeSpeechController>(main_queue_, audio_input_, *recognizer_, *permissions_);
}

// Clearing the flag first turns work that is still queued into a no-op. The probe and the
// controller then go before the application and while the recognizer and permissions the
// controller was given still exist.
VelkAppDelegate::~VelkAppDelegate() {
  *alive_ = false;
  probe_.reset();
  speech_controller_.reset();
  if (application_ != nullptr) g_object_unref(application_);
}

// Blocks in the main loop until the application quits and gives its exit status. The window and
// the server are not made here but in on_activate, which does not run in a second start that hands
// over to the first.
int VelkAppDelegate::run(int argc, char** argv) {
  // One Velk per desktop session: a second start hands its activation to the
  // running one (which brings its window forward) and ends, so one server
  // serves one window. Without a session bus every start runs on its own.
  application_ = gtk_application_new(kApplicationId, G_APPLICATION_DEFAULT_FLAGS);
  g_signal_connect(application_, "activate", G_CALLBACK(on_activate), this);
  g_signal_connect(application_, "shutdown", G_CALLBACK(on_shutdown), this);
  // A desktop logout or a Ctrl-C in the terminal quits like the menu does,
  // so the server never outlives the window.
  g_unix_signal_add(SIGTERM, on_quit_signal, this);
  g_unix_signal_add(SIGINT, on_quit_signal, this);
  return g_application_run(G_APPLICATION(application_), argc, argv);
}

// GLib calls this from the main loop and not from the signal handler itself, so ordinary calls are
// allowed. Staying installed matters: with the source removed, a second Ctrl-C during shutdown
// would get the default action and kill the program before the server is stopped.
gboolean VelkAppDelegate::on_quit_signal(gpointer self) {
  g_application_quit(G_APPLICATION(static_cast<VelkAppDelegate*>(self)->application_));
  return G_SOURCE_CONTINUE;
}

void VelkAppDelegate::on_activate(GtkApplication*, gpointer self) {
  auto* delegate = static_cast<VelkAppDelegate*>(self);
  // A further activation only brings the existing window forward; building again would start a
  // second server.
  if (delegate->window_ != nullptr) {
    gtk_window_present(GTK_WINDOW(delegate->window_));
    return;
  }
  // The window comes before the server start because the startup alerts use it as their parent.
  delegate->setup_menus();
  delegate->setup_window();
  delegate->start_backend_and_load();
}

// Runs once the application is quitting, whether through the menu, the window's close button or a
// signal. Speech is stopped while the loop can still run its queued work, and the probe goes
// before the server so that it does not report on a server being stopped on purpose.
void VelkAppDelegate::on_shutdown(GtkApplication*, gpointer self) {
  auto* delegate = static_cast<VelkAppDelegate*>(self);
  delegate->speech_controller_->stop();
  // The stop is queued like every request to the controller; run it before
  // the loop is gone.
  while (g_main_context_pending(nullptr)) g_main_context_iteration(nullptr, FALSE);
  delegate->probe_.reset();
  delegate->stop_server();
}

// The watches are removed before the process object goes, since they poll its descriptors and
// their callbacks use server_process_ unchecked. Does nothing when no server was started or it was
// already stopped.
void VelkAppDelegate::stop_server() {
  if (!server_process_) return;
  unwatch_server();
  // Sends nothing to a server that has already exited; otherwise waits until
  // it has shut down cleanly.
  server_process_->stop(SIGTERM);
  server_process_.reset();
}

void VelkAppDelegate::watch_server() {
  // Its standard error is read as it comes, so the server never blocks on a
  // full pipe and its last line is at hand when it ends.
  server_error_watch_ = g_unix_fd_add(
      server_process_->error_fd(), GIOCondition(G_IO_IN | G_IO_HUP | G_IO_ERR),
      +[](int, GIOCondition, gpointer self) -> gboolean {
        auto* delegate = static_cast<VelkAppDelegate*>(self);
        delegate->server_process_->read_errors();
        // The descriptor turns to -1 at the end of the pipe. The watch must end then, because a
        // pipe at its end stays readable and would wake the loop without pause.
        if (delegate->server_process_->error_fd() >= 0) return G_SOURCE_CONTINUE;
        // The id is cleared because returning G_SOURCE_REMOVE already removes the source;
        // unwatch_server would otherwise try to remove it again.
        delegate->server_error_watch_ = 0;
        return G_SOURCE_REMOVE;
      },
      this);
  // Without an exit descriptor the server's end is noticed only when a probe callback asks
  // ended().
  if (server_process_->exit_fd() < 0) return;
  server_exit_watch_ = g_unix_fd_add(
      server_process_->exit_fd(), G_IO_IN,
      +[](int, GIOCondition, gpointer self) -> gboolean {
        auto* delegate = static_cast<VelkAppDelegate*>(self);
        // Cleared before handle_server_end, which calls unwatch_server while this source is still
        // being dispatched; the return value then removes it.
        delegate->server_exit_watch_ = 0;
        delegate->handle_server_end();
        return G_SOURCE_REMOVE;
      },
      this);
}

// An id of 0 means no watch, so this can be called at any time and repeatedly.
void VelkAppDelegate::unwatch_server() {
  for (guint* watch : {&server_error_watch_, &server_exit_watch_}) {
    if (*watch != 0) g_source_remove(*watch);
    *watch = 0;
  }
}

// Reached from the exit watch and from the probe's callbacks, whichever notices the end first. A
// server that still runs makes it return without any effect.
void VelkAppDelegate::handle_server_end() {
  if (!server_process_) return;
  std::optional<ServerEnd> end = server_process_->ended();
  if (!end) return;
  unwatch_server();
  // A server that ends after the page was loaded is noticed by the page.
  if (server_ready_) return;
  // The probe ends here so that no time-out alert follows the one about the server's end.
  probe_.reset();
  // The child is gone and cannot hold the port itself, so a port in use now belongs to another
  // program, which explains the end better than the server's last error line.
  show_startup_alert(local_port_taken(kServerPort) ? port_taken_text(kServerPort) : server_ended_text(*end));
}

void VelkAppDelegate::setup_menus() {
  struct ActionEntry {
    const char* name;
    const char* accelerator;
    void (*activate)(VelkAppDelegate&);
  };
  // Static because each signal connection keeps a pointer to its entry, and these are used long
  // after this method has returned.
  static const ActionEntry kActions[] = {
      {"open-in-browser", "<Control>b", [](VelkAppDelegate& d) { d.open_in_browser_action(); }},
      {"open-output-folder", "<Control>o", [](VelkAppDelegate& d) { d.open_output_folder(); }},
      {"reload-page", "<Control>r", [](VelkAppDelegate& d) { d.reload_page(); }},
      {"quit", "<Control>q", [](VelkAppDelegate& d) { g_application_quit(G_APPLICATION(d.application_)); }},
      {"undo", "<Control>z", [](VelkAppDelegate& d) { d.editing_command(WEBKIT_EDITING_COMMAND_UNDO, "text.undo"); }},
      {"redo", "<Control><Shift>z",
       [](VelkAppDelegate& d) { d.editing_command(WEBKIT_EDITING_COMMAND_REDO, "text.redo"); }},
      {"cut", "<Control>x", [](VelkAppDelegate& d) { d.editing_command(WEBKIT_EDITING_COMMAND_CUT, "clipboard.cut"); }},
      {"copy", "<Control>c",
       [](VelkAppDelegate& d) { d.editing_command(WEBKIT_EDITING_COMMAND_COPY, "clipboard.copy"); }},
      {"paste", "<Control>v",
       [](VelkAppDelegate& d) { d.editing_command(WEBKIT_EDITING_COMMAND_PASTE, "clipboard.paste"); }},
      {"select-all", "<Control>a",
       [](VelkAppDelegate& d) { d.editing_command(WEBKIT_EDITING_COMMAND_SELECT_ALL, "selection.select-all"); }},
  };
  using Binding = std::pair<VelkAppDelegate*, const ActionEntry*>;
  for (const ActionEntry& entry : kActions) {
    GSimpleAction* action = g_simple_action_new(entry.name, nullptr);
    // The binding pairs this object with one entry, as the signal passes only a single data
    // pointer. It is deleted with the connection.
    g_signal_connect_data(
        action, "activate", G_CALLBACK(+[](GSimpleAction*, GVariant*, gpointer data) {
          auto* binding = static_cast<Binding*>(data);
          binding->second->activate(*binding->first);
          // Done after each action, since a menu click has moved the focus off the page. It leaves
          // the focus alone when a dialog is the active window.
          binding->first->return_focus_to_page();
        }),
        new Binding(this, &entry), [](gpointer data, GClosure*) { delete static_cast<Binding*>(data); },
        GConnectFlags(0));
    g_action_map_add_action(G_ACTION_MAP(application_), G_ACTION(action));
    // The application's action map holds its own reference.
    g_object_unref(action);
    // Actions in the application's map are addressed with the "app." prefix: "quit" becomes
    // "app.quit", which the menu items below have to match exactly.
    std::string detailed = std::string("app.") + entry.name;
    const char* accelerators[] = {entry.accelerator, nullptr};
    gtk_application_set_accels_for_action(application_, detailed.c_str(), accelerators);
  }

  GMenu* menubar = g_menu_new();
  GMenu* application_menu = g_menu_new();
  GMenu* pages = g_menu_new();
  g_menu_append(pages, kOpenInBrowser, "app.open-in-browser");
  g_menu_append(pages, kOpenOutputFolder, "app.open-output-folder");
  g_menu_append(pages, kReloadPage, "app.reload-page");
  GMenu* quitting = g_menu_new();
  g_menu_append(quitting, kQuit, "app.quit");
  // Sections are drawn with a separator between them, which sets quitting apart from the page
  // commands.
  g_menu_append_section(application_menu, nullptr, G_MENU_MODEL(pages));
  g_menu_append_section(application_menu, nullptr, G_MENU_MODEL(quitting));
  g_menu_append_submenu(menubar, kApplicationMenuTitle, G_MENU_MODEL(application_menu));

  GMenu* edit_menu = g_menu_new();
  GMenu* history = g_menu_new();
  g_menu_append(history, kUndo, "app.undo");
  g_menu_append(history, kRedo, "app.redo");
  GMenu* clipboard = g_menu_new();
  g_menu_append(clipboard, kCut, "app.cut");
  g_menu_append(clipboard, kCopy, "app.copy");
  g_menu_append(clipboard, kPaste, "app.paste");
  g_menu_append(clipboard, kSelectAll, "app.select-all");
  g_menu_append_section(edit_menu, nullptr, G_MENU_MODEL(history));
  g_menu_append_section(edit_menu, nullptr, G_MENU_MODEL(clipboard));
  g_menu_append_submenu(menubar, kEditMenuTitle, G_MENU_MODEL(edit_menu));

  gtk_application_set_menubar(application_, G_MENU_MODEL(menubar));
  // The parent menus and the application keep references of their own, so those from g_menu_new
  // are dropped here.
  for (GMenu* menu : {pages, quitting, application_menu, history, clipboard, edit_menu, menubar}) g_object_unref(menu);
}

// Takes one command under two names, WebKit's and GTK's, and picks by the active window. With a
// prompt open, Ctrl+C runs "clipboard.copy" on its focused field; in the main window it runs
// WebKit's copy command on the page.
void VelkAppDelegate::editing_command(const char* web_command, const char* widget_action) {
  // A dialog's field edits itself. In the main window the page is the only
  // thing that edits, also when the command comes from a menu click, which
  // has taken GTK's focus away from the page for the moment.
  GtkWindow* active = gtk_application_get_active_window(application_);
  if (active != nullptr && GTK_WIDGET(active) != window_) {
    // A dialog without a focused widget ignores the command, and it is not passed on to the page
    // behind.
    if (GtkWidget* focus = gtk_root_get_focus(GTK_ROOT(active))) {
      gtk_widget_activate_action(focus, widget_action, nullptr);
    }
    return;
  }
  if (web_view_ == nullptr) return;
  // The page's selection is live again before the command acts on it.
  gtk_widget_grab_focus(GTK_WIDGET(web_view_));
  webkit_web_view_execute_editing_command(web_view_, web_command);
}

void VelkAppDelegate::return_focus_to_page() {
  GtkWindow* active = gtk_application_get_active_window(application_);
  // No active window is treated like the main window; only another window, such as a dialog, keeps
  // its focus.
  if (web_view_ == nullptr || (active != nullptr && GTK_WIDGET(active) != window_)) return;
  gtk_widget_grab_focus(GTK_WIDGET(web_view_));
  // A menu closes after its item has run and gives the focus to the menu bar
  // then; the page takes it back once the menu is gone.
  main_queue_.post([this, alive = std::weak_ptr<bool>(alive_)] {
    std::shared_ptr<bool> token = alive.lock();
    if (!token || !*token || web_view_ == nullptr) return;
    // Asked again because the action may have opened a dialog since the first check, and that
    // dialog should keep the focus.
    GtkWindow* now_active = gtk_application_get_active_window(application_);
    if (now_active == nullptr || GTK_WIDGET(now_active) == window_) gtk_widget_grab_focus(GTK_WIDGET(web_view_));
  });
}

// Builds the web view, connects its signals and then shows it in the window. The speech handler
// and the signals are in place before the first load, so no message or request from a page comes
// too early.
void VelkAppDelegate::setup_window() {
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler(content, kSpeechHandlerName, nullptr);
  // The signal's detail is the handler's name, so on_script_message receives only messages posted
  // to that handler.
  std::string signal = std::string("script-message-received::") + kSpeechHandlerName;
  g_signal_connect(content, signal.c_str(), G_CALLBACK(on_script_message), this);

  WebKitSettings* settings = webkit_settings_new();
  // Media streams have to be enabled before a page can ask for the microphone or camera at all;
  // whether it gets them is decided in on_permission_request. Sound may start without a click.
  g_object_set(settings, "javascript-can-open-windows-automatically", TRUE, "media-playback-requires-user-gesture",
               FALSE, "enable-media-stream", TRUE, "enable-back-forward-navigation-gestures", FALSE, nullptr);

  // The controller calls this for its events. The token is checked first because it can outlast
  // the delegate's usable state.
  speech_controller_->on_event = [this, alive = std::weak_ptr<bool>(alive_)](const Json& event) {
    if (std::shared_ptr<bool> token = alive.lock(); token && *token) send_speech_event(event);
  };

  // The engine's own storage stays apart from the workshops: data under the
  // data folder's WebKit/, cache under $XDG_CACHE_HOME/Velk/WebKit/.
  std::string web_data = (app_support_dir_ / "WebKit").string();
  std::string web_cache = (std::filesystem::path(g_get_user_cache_dir()) / "Velk" / "WebKit").string();
  WebKitNetworkSession* session = webkit_network_session_new(web_data.c_str(), web_cache.c_str());
  // Built with g_object_new because the content manager and the network session can be given to a
  // web view only at construction.
  web_view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", content, "settings", settings,
                                           "network-session", session, nullptr));
  // The view now holds its own references to the three objects.
  g_object_unref(session);
  g_object_unref(content);
  g_object_unref(settings);
  // Events and menu actions can still arrive while the window is being torn
  // down at quit; from then on they find no web view.
  g_signal_connect(
      web_view_, "destroy",
      G_CALLBACK(+[](GtkWidget*, gpointer self) { static_cast<VelkAppDelegate*>(self)->web_view_ = nullptr; }), this);
  g_signal_connect(web_view_, "script-dialog", G_CALLBACK(on_script_dialog), this);
  g_signal_connect(web_view_, "run-file-chooser", G_CALLBACK(on_file_chooser), this);
  g_signal_connect(web_view_, "permission-request", G_CALLBACK(on_permission_request), this);
  g_signal_connect(web_view_, "load-changed",
                   G_CALLBACK(+[](WebKitWebView* view, WebKitLoadEvent event, gpointer self) {
                     // Only the commit counts: from that moment the new document has replaced the
                     // old one. The address is kept for the permission check.
                     if (event != WEBKIT_LOAD_COMMITTED) return;
                     const char* uri = webkit_web_view_get_uri(view);
                     static_cast<VelkAppDelegate*>(self)->committed_page_uri_ = uri != nullptr ? uri : "";
                   }),
                   this);
  g_signal_connect(web_view_, "create", G_CALLBACK(on_create), this);
  g_signal_connect(web_view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
  // Downloads are announced by the session and not by the view, so this also covers those started
  // from on_decide_policy.
  g_signal_connect(webkit_web_view_get_network_session(web_view_), "download-started", G_CALLBACK(on_download_started),
                   this);

  window_ = gtk_application_window_new(application_);
  gtk_window_set_title(GTK_WINDOW(window_), kWindowTitle);
  gtk_window_set_default_size(GTK_WINDOW(window_), kWindowWidth, kWindowHeight);
  gtk_widget_set_size_request(window_, kMinimumWidth, kMinimumHeight);
  gtk_application_window_set_show_menubar(GTK_APPLICATION_WINDOW(window_), TRUE);
  gtk_window_set_child(GTK_WINDOW(window_), GTK_WIDGET(web_view_));
  // Closing the window quits the program.
  g_signal_connect(window_, "close-request", G_CALLBACK(+[](GtkWindow*, gpointer self) -> gboolean {
                     g_application_quit(G_APPLICATION(static_cast<VelkAppDelegate*>(self)->application_));
                     // FALSE lets GTK go on and close the window itself.
                     return FALSE;
                   }),
                   this);
  gtk_window_present(GTK_WINDOW(window_));
  gtk_widget_grab_focus(GTK_WIDGET(web_view_));
  // Stays on show until the probe reports the server ready and its page is loaded in place of this
  // one.
  webkit_web_view_load_html(web_view_, kLoadingPage, nullptr);
}

// Prepares the folders, launches the server and begins probing it. Each failure that shows an
// alert returns before server_process_ is set, so the loading page stays and nothing is watched or
// stopped later.
void VelkAppDelegate::start_backend_and_load() {
  std::optional<std::filesystem::path> resources = resource_dir_of_executable();
  if (!resources) return;
  AppFolders folders = app_folders(app_support_dir_);
  // The folders are created before the launch description is worked out from them.
  create_app_folders(folders);
  std::optional<ProcessSpec> spec = server_launch_spec(*resources, folders);
  if (!spec) {
    show_startup_alert(kNoRuntime);
    return;
  }
  // A server started now could not bind, and what answers on the port is not
  // this window's server.
  if (local_port_taken(kServerPort)) {
    show_startup_alert(port_taken_text(kServerPort));
    return;
  }
  Outcome<std::unique_ptr<ServerProcess>> launched = ServerProcess::launch(*spec);
  if (!launched) {
    show_startup_alert(kLaunchFailedPrefix + launched.error());
    return;
  }
  server_process_ = std::move(launched).value();
  // Watching starts before the probe, so a server that gives up at once is noticed without waiting
  // for the probe's time-out.
  watch_server();

  std::weak_ptr<bool> alive = alive_;
  // Moves a probe callback to the main thread and checks the token there, not where the callback
  // was made, because the delegate may go away while the work is queued.
  auto on_main = [this, alive](std::function<void()> work) {
    main_queue_.post([alive, work = std::move(work)] {
      if (std::shared_ptr<bool> token = alive.lock(); token && *token) work();
    });
  };
  // Both outcomes count only while this window's server still runs; its end
  // has an alert of its own.
  auto still_starting = [this] {
    // ended() also catches an end that the exit watch has not delivered yet. Then the alert about
    // the end is shown in place of the probe's outcome, so an answer from another program on the
    // port is not taken for this server.
    if (!server_process_ || server_process_->ended()) {
      handle_server_end();
      return false;
    }
    return true;
  };
  ReadinessProbe::Callbacks callbacks;
  callbacks.ready = [this, on_main, still_starting] {
    on_main([this, still_starting] {
      if (!still_starting()) return;
      // From here on handle_server_end shows no startup alert.
      server_ready_ = true;
      if (web_view_ != nullptr) webkit_web_view_load_uri(web_view_, server_page_url().c_str());
    });
  };
  callbacks.timed_out = [this, on_main, still_starting] {
    on_main([this, still_starting] {
      if (still_starting()) show_startup_alert(kStartupTimedOut);
    });
  };
  // Created last, as its callbacks rely on server_process_ being set.
  probe_ = std::make_unique<ReadinessProbe>(server_probe_url(), ProbeSchedule{}, std::move(callbacks));
}

void VelkAppDelegate::show_startup_alert(const std::string& informative_text) {
  // Also for whoever started Velk from a terminal, and for its logs.
  g_printerr("%s：%s\n", kStartupTitle, informative_text.c_str());
  GtkWidget* dialog = message_dialog(window_, GTK_MESSAGE_WARNING, kStartupTitle, informative_text);
  gtk_dialog_add_button(GTK_DIALOG(dialog), kOkButton, kFirstButton);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), kFirstButton);
  // Nothing depends on the answer, but the handler is still needed because on_response is what
  // closes the dialog.
  on_response(dialog, [](int) {});
  gtk_window_present(GTK_WINDOW(dialog));
}

void VelkAppDelegate::open_in_browser_action() { open_in_browser(server_page_url().c_str()); }

void VelkAppDelegate::open_output_folder() {
  std::filesystem::path output = app_folders(app_support_dir_).output;
  std::error_code ec;
  // The folder may have been removed since the start, so it is made again. An error is ignored and
  // the opening is tried anyway.
  std::filesystem::create_directories(output, ec);
  open_folder(output);
}

void VelkAppDelegate::reload_page() {
  if (web_view_ != nullptr) webkit_web_view_reload(web_view_);
}

// Shows the page's alert(), confirm() and prompt() as GTK dialogs. It returns at once while the
// page's script stays blocked; the answer is given from the response handler.
gboolean VelkAppDelegate::on_script_dialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer self) {
  auto* delegate = static_cast<VelkAppDelegate*>(self);
  WebKitScriptDialogType type = webkit_script_dialog_get_dialog_type(dialog);
  // FALSE leaves the question about leaving a page to WebKit's own handling.
  if (type == WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM) return FALSE;
  std::string message = webkit_script_dialog_get_message(dialog);
  // Answered later, when the user has chosen; the page waits until then.
  webkit_script_dialog_ref(dialog);
  // Has to run exactly once for each dialog: closing lets the page's script continue, and the
  // unref balances the reference taken above.
  auto finish = [dialog] {
    webkit_script_dialog_close(dialog);
    webkit_script_dialog_unref(dialog);
  };
  GtkWidget* window = nullptr;
  if (type == WEBKIT_SCRIPT_DIALOG_ALERT) {
    window = message_dialog(delegate->window_, GTK_MESSAGE_INFO, kAlertTitle, message);
    gtk_dialog_add_button(GTK_DIALOG(window), kOkButton, kFirstButton);
    on_response(window, [finish](int) { finish(); });
  } else if (type == WEBKIT_SCRIPT_DIALOG_CONFIRM) {
    window = message_dialog(delegate->window_, GTK_MESSAGE_QUESTION, kConfirmTitle, message);
    gtk_dialog_add_button(GTK_DIALOG(window), kConfirmButton, kFirstButton);
    gtk_dialog_add_button(GTK_DIALOG(window), kCancelButton, kSecondButton);
    on_response(window, [dialog, finish](int response) {
      // Any other response, closing the dialog included, answers false.
      webkit_script_dialog_confirm_set_confirmed(dialog, response == kFirstButton);
      finish();
    });
  } else {
    // A prompt shows its message as the main text and has no secondary text, unlike the other two,
    // which have a fixed title above the message.
    window = message_dialog(delegate->window_, GTK_MESSAGE_QUESTION, message.c_str(), "");
    GtkWidget* field = gtk_entry_new();
    gtk_widget_set_size_request(field, kPromptFieldWidth, kPromptFieldHeight);
    const char* default_text = webkit_script_dialog_prompt_get_default_text(dialog);
    gtk_editable_set_text(GTK_EDITABLE(field), default_text != nullptr ? default_text : "");
    // Enter in the field triggers the default response set below, the confirm button.
    gtk_entry_set_activates_default(GTK_ENTRY(field), TRUE);
    gtk_box_append(GTK_BOX(gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(window))), field);
    gtk_dialog_add_button(GTK_DIALOG(window), kConfirmButton, kFirstButton);
    gtk_dialog_add_button(GTK_DIALOG(window), kCancelButton, kSecondButton);
    // Without a text the page's prompt() gives null, not "".
    on_response(window, [dialog, finish, field](int response) {
      // The field still exists here because on_response destroys the dialog only after the
      // handler.
      if (response == kFirstButton) {
        webkit_script_dialog_prompt_set_text(dialog, gtk_editable_get_text(GTK_EDITABLE(field)));
      }
      finish();
    });
  }
  gtk_dialog_set_default_response(GTK_DIALOG(window), kFirstButton);
  gtk_window_present(GTK_WINDOW(window));
  // TRUE tells WebKit that the dialog is handled, so it shows none of its own.
  return TRUE;
}

// Answers a file input on the page with the desktop's own chooser. The request is settled later in
// the response handler, by the chosen paths or by a cancel, so the page is not left waiting.
gboolean VelkAppDelegate::on_file_chooser(WebKitWebView*, WebKitFileChooserRequest* request, gpointer self) {
  auto* delegate = static_cast<VelkAppDelegate*>(self);
  GtkFileChooserNative* chooser = gtk_file_chooser_native_new(nullptr, GTK_WINDOW(delegate->window_),
                                                              GTK_FILE_CHOOSER_ACTION_OPEN, nullptr, nullptr);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
  gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(chooser),
                                       webkit_file_chooser_request_get_select_multiple(request));
  // Keeps the request alive until the user answers; the response handler gives this reference
  // back.
  g_object_ref(request);
  g_signal_connect(chooser, "response", G_CALLBACK(+[](GtkNativeDialog* native, int response, gpointer data) {
                     auto* chosen_for = static_cast<WebKitFileChooserRequest*>(data);
                     std::vector<std::string> paths;
                     if (response == GTK_RESPONSE_ACCEPT) {
                       GListModel* files = gtk_file_chooser_get_files(GTK_FILE_CHOOSER(native));
                       for (guint i = 0; i < g_list_model_get_n_items(files); ++i) {
                         auto* file = G_FILE(g_list_model_get_item(files, i));
                         // A chosen file without a local path, for instance on some remote
                         // location, has none to give and is skipped.
                         if (char* path = g_file_get_path(file)) {
                           paths.emplace_back(path);
                           g_free(path);
                         }
                         g_object_unref(file);
                       }
                       g_object_unref(files);
                     }
                     // Covers both a cancelled chooser and a choice in which no file had a local
                     // path.
                     if (paths.empty()) {
                       webkit_file_chooser_request_cancel(chosen_for);
                     } else {
                       std::vector<const char*> pointers;
                       for (const std::string& path : paths) pointers.push_back(path.c_str());
                       // WebKit expects the list to end with a null pointer. The strings stay
                       // owned by paths, which outlives the call.
                       pointers.push_back(nullptr);
                       webkit_file_chooser_request_select_files(chosen_for, pointers.data());
                     }
                     g_object_unref(chosen_for);
                     // A native chooser is not a widget owned by a window, so the reference from
                     // its creation is released here.
                     g_object_unref(native);
                   }),
                   request);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
  return TRUE;
}

gboolean VelkAppDelegate::on_permission_request(WebKitWebView*, WebKitPermissionRequest* request, gpointer self) {
  // Other kinds of request, such as notifications, are left to WebKit's default handling.
  if (!WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request)) return FALSE;
  auto* delegate = static_cast<VelkAppDelegate*>(self);
  // Only the local workshop page may listen or film, and it never has to
  // ask. The web engine names no requesting frame here; it refuses frames of
  // other origins the camera and microphone by itself (the page delegates
  // them to none), so the origin that asks is that of the document shown.
  // That is the committed one: the view's address already names a page that
  // is still loading while the old document can still ask.
  if (media_capture_allowed(delegate->committed_page_uri_)) {
    webkit_permission_request_allow(request);
  } else {
    webkit_permission_request_deny(request);
  }
  return TRUE;
}

// Null refuses the request for a new view, so window.open or a link to a new window does not give
// the page a second window.
GtkWidget* VelkAppDelegate::on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

gboolean VelkAppDelegate::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                           WebKitPolicyDecisionType type, gpointer) {
  // Navigation and new-window decisions are left to WebKit; only a response that has arrived can
  // be turned into a download.
  if (type != WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  auto* response_decision = WEBKIT_RESPONSE_POLICY_DECISION(decision);
  WebKitURIResponse* response = webkit_response_policy_decision_get_response(response_decision);
  const char* mime = webkit_uri_response_get_mime_type(response);
  const char* uri = webkit_uri_response_get_uri(response);
  // A missing type stays without a value and so differs from an empty one.
  std::optional<std::string_view> mime_type;
  if (mime != nullptr) mime_type = mime;
  if (response_is_download(webkit_response_policy_decision_is_mime_type_supported(response_decision), mime_type,
                           uri != nullptr ? uri : "")) {
    // Turns the response into a download, which the session then announces to on_download_started.
    // TRUE below tells WebKit that the decision is made.
    webkit_policy_decision_download(decision);
    return TRUE;
  }
  return FALSE;
}

void VelkAppDelegate::on_script_message(WebKitUserContentManager*, JSCValue* value, gpointer self) {
  auto* delegate = static_cast<VelkAppDelegate*>(self);
  // The page is expected to post an object; a bare string or number is dropped before it is turned
  // into JSON.
  if (!jsc_value_is_object(value)) return;
  char* json = jsc_value_to_json(value, 0);
  if (json == nullptr) return;
  std::optional<SpeechBridgeMessage> message = parse_speech_bridge_message(json);
  // The parsed message holds only an action and a flag, nothing that points into this text.
  g_free(json);
  if (!message) return;
  switch (message->action) {
    case SpeechBridgeMessage::Action::start: delegate->speech_controller_->start(); break;
    case SpeechBridgeMessage::Action::stop: delegate->speech_controller_->stop(); break;
    case SpeechBridgeMessage::Action::set_muted: delegate->speech_controller_->set_muted(message->muted); break;
  }
}

void VelkAppDelegate::send_speech_event(const Json& event) { evaluate_in_page(speech_event_script(event)); }

// Runs the script later on the main loop, not inside the caller's signal handler. The queued work
// owns the text and looks at web_view_ only when it runs, as the view can be destroyed in between.
void VelkAppDelegate::evaluate_in_page(std::string script) {
  main_queue_.post([this, alive = std::weak_ptr<bool>(alive_), script = std::move(script)] {
    std::shared_ptr<bool> token = alive.lock();
    if (!token || !*token || web_view_ == nullptr) return;
    webkit_web_view_evaluate_javascript(web_view_, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
  });
}

// The destination is asked for before the end is reported. The entry made in on_decide_destination
// tells the two ending handlers where the file went.
void VelkAppDelegate::on_download_started(WebKitNetworkSession*, WebKitDownload* download, gpointer self) {
  g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), self);
  g_signal_connect(download, "finished", G_CALLBACK(on_download_finished), self);
  g_signal_connect(download, "failed", G_CALLBACK(on_download_failed), self);
}

gboolean VelkAppDelegate::on_decide_destination(WebKitDownload* download, const char* suggested, gpointer self) {
  auto* delegate = static_cast<VelkAppDelegate*>(self);
  WebKitURIResponse* response = webkit_download_get_response(download);
  const char* mime = response != nullptr ? webkit_uri_response_get_mime_type(response) : nullptr;
  std::optional<std::string_view> mime_type;
  if (mime != nullptr) mime_type = mime;
  std::filesystem::path destination =
      unique_download_path(download_folder(), suggested != nullptr ? suggested : "", mime_type);
  // Remembered per download, so several can run side by side. The entry is removed by whichever of
  // the failed and finished handlers runs first.
  delegate->download_destinations_[download] = destination;
  webkit_download_set_destination(download, destination.c_str());
  return TRUE;
}

void VelkAppDelegate::on_download_finished(WebKitDownload* download, gpointer self) {
  auto* delegate = static_cast<VelkAppDelegate*>(self);
  auto found = delegate->download_destinations_.find(download);
  // A failed download is finished too, but its entry is already gone.
  if (found == delegate->download_destinations_.end()) return;
  // Copied before the entry is erased, since the dialog needs the path later.
  std::filesystem::path file = found->second;
  delegate->download_destinations_.erase(found);
  // The page is told first; the dialog follows from the main queue, after WebKit's signal has
  // returned.
  delegate->tell_page_download_ended(download, std::nullopt);
  delegate->main_queue_.post([delegate, alive = std::weak_ptr<bool>(delegate->alive_), file] {
    if (std::shared_ptr<bool> token = alive.lock(); token && *token) delegate->show_saved_dialog(file);
  });
}

void VelkAppDelegate::on_download_failed(WebKitDownload* download, GError* error, gpointer self) {
  auto* delegate = static_cast<VelkAppDelegate*>(self);
  auto found = delegate->download_destinations_.find(download);
  // A download can fail before it got a destination; the folder it would have gone to is examined
  // then.
  std::filesystem::path folder =
      found != delegate->download_destinations_.end() ? found->second.parent_path() : download_folder();
  // Erasing the entry is what keeps on_download_finished, which follows a failure too, from
  // announcing a saved file.
  if (found != delegate->download_destinations_.end()) delegate->download_destinations_.erase(found);
  // The web engine names a folder it cannot write into only as a cancelled
  // load, so the folder is looked at first.
  std::error_code ec;
  // Cancelled is the starting value and remains when no other cause is recognized, a network error
  // with the code for cancelled included.
  DownloadFailure failure = DownloadFailure::cancelled;
  // The folder must both exist and be writable. This outranks the reported error: with a read-only
  // folder the result is folder_unusable even when WebKit reports a cancelled load.
  if (!std::filesystem::is_directory(folder, ec) || ::access(folder.c_str(), W_OK) != 0) {
    failure = DownloadFailure::folder_unusable;
  } else if (error != nullptr && g_error_matches(error, WEBKIT_DOWNLOAD_ERROR, WEBKIT_DOWNLOAD_ERROR_DESTINATION)) {
    failure = DownloadFailure::file_unwritable;
  } else if (error != nullptr &&
             (g_error_matches(error, WEBKIT_DOWNLOAD_ERROR, WEBKIT_DOWNLOAD_ERROR_NETWORK) ||
              (error->domain == WEBKIT_NETWORK_ERROR && error->code != WEBKIT_NETWORK_ERROR_CANCELLED))) {
    failure = DownloadFailure::connection_lost;
  }
  std::string description = download_failure_text(failure, folder);
  delegate->tell_page_download_ended(download, description);
  delegate->main_queue_.post([delegate, alive = std::weak_ptr<bool>(delegate->alive_), description] {
    if (std::shared_ptr<bool> token = alive.lock(); token && *token) delegate->show_failure_dialog(description);
  });
}

// Raises a "velk-download" event in the page. The detail carries the address and whether the save
// worked; a failure gives ok false and adds a reason, while a success has no reason field.
void VelkAppDelegate::tell_page_download_ended(WebKitDownload* download, const std::optional<std::string>& failure) {
  // A page that saves a file cannot see the save fail behind its click; it
  // knows its download by the address it gave the link.
  WebKitURIRequest* request = webkit_download_get_request(download);
  const char* address = request != nullptr ? webkit_uri_request_get_uri(request) : nullptr;
  if (address == nullptr) return;
  Json detail = {{"url", address}, {"ok", !failure.has_value()}};
  if (failure) detail["reason"] = *failure;
  // The detail goes into the script as JSON text, so quotes in an address or reason are escaped
  // and cannot end the expression early.
  evaluate_in_page(kDownloadEndedScriptStart + to_wire_text(detail) + kDownloadEndedScriptEnd);
}

void VelkAppDelegate::show_saved_dialog(const std::filesystem::path& file) {
  GtkWidget* dialog = message_dialog(window_, GTK_MESSAGE_INFO, kSavedTitle, kSavedPrefix + file.filename().string());
  gtk_dialog_add_button(GTK_DIALOG(dialog), kShowInFileManager, kFirstButton);
  gtk_dialog_add_button(GTK_DIALOG(dialog), kDone, kSecondButton);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), kFirstButton);
  // The path is captured by value because the caller's reference is gone when the user answers.
  on_response(dialog, [file](int response) {
    if (response == kFirstButton) reveal_in_file_manager(file);
  });
  gtk_window_present(GTK_WINDOW(dialog));
}

// The text also goes to standard error, so a failed download leaves a trace after the dialog is
// closed.
void VelkAppDelegate::show_failure_dialog(const std::string& description) {
  g_printerr("%s：%s\n", kDownloadFailedTitle, description.c_str());
  GtkWidget* dialog = message_dialog(window_, GTK_MESSAGE_WARNING, kDownloadFailedTitle, description);
  gtk_dialog_add_button(GTK_DIALOG(dialog), kOkButton, kFirstButton);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), kFirstButton);
  on_response(dialog, [](int) {});
  gtk_window_present(GTK_WINDOW(dialog));
}

}  // namespace velk::app
