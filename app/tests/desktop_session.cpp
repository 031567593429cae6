/*
 * Drives an X display from test code and inspects it, partly through Xlib and partly by running
 * xdotool, xwd, xwdtopnm and pnmtopng. The free functions that use Xlib open a connection of their
 * own and close it before they return, so they share no state; CoveringWindow keeps its connection
 * for as long as it lives. Pictures pass from xwd through xwdtopnm into a Screenshot, whose pixels
 * the two polling capture functions test before they take the picture that goes to disk. The
 * functions with a time limit poll through wait_until.
 */
#include "app/tests/desktop_session.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <signal.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstring>
#include <sstream>
#include <thread>

#include "server/base/process.h"

namespace velk::app::testing {
namespace {

// A tool that could not be run gives an empty string, the same as one that printed nothing, so
// callers see a failure only as missing output.
std::string run_tool(const std::string& program, std::vector<std::string> args, const std::string& input = {}) {
  Outcome<ProcessOutput> run = run_to_completion({program, std::move(args), {}, {}}, input);
  return run ? run.value().standard_output : std::string();
}

// Finds a window with the title among the children of `parent`.
std::optional<Window> find_titled(Display* display, Window parent, const std::string& title, Atom net_name, Atom utf8,
                                  Window other_than) {
  Window root_return, parent_return, *children = nullptr;
  unsigned count = 0;
  if (!XQueryTree(display, parent, &root_return, &parent_return, &children, &count)) return std::nullopt;
  // Depth first, bottom window first: a child is tested before its own descendants, and the loop
  // ends at the first match.
  std::optional<Window> found;
  for (unsigned i = 0; i < count && !found; ++i) {
    Atom type;
    int format;
    unsigned long items, after;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display, children[i], net_name, 0, 1024, False, utf8, &type, &format, &items, &after,
                           &data) == Success &&
        data != nullptr) {
      // Xlib puts a zero byte after the property data, so it can be compared as a C string.
      if (title == reinterpret_cast<char*>(data) && children[i] != other_than) {
        XWindowAttributes attributes;
        // IsViewable needs the window and all its ancestors to be mapped, so a window that has its
        // title but is not yet shown does not match.
        if (XGetWindowAttributes(display, children[i], &attributes) && attributes.map_state == IsViewable) {
          found = children[i];
        }
      }
      XFree(data);
    }
    // A window manager may put a client window inside a frame of its own, so the titled window
    // need not be a direct child of the root.
    if (!found) found = find_titled(display, children[i], title, net_name, utf8, other_than);
  }
  if (children != nullptr) XFree(children);
  return found;
}

}  // namespace

std::uint32_t Screenshot::pixel(int x, int y) const {
  // Rows run from the top, three bytes to a pixel: in a picture 100 wide, pixel (2, 1) starts at
  // byte (1 * 100 + 2) * 3 = 306. The point must lie inside the picture.
  std::size_t at = (std::size_t(y) * std::size_t(width) + std::size_t(x)) * 3;
  return (std::uint32_t(rgb[at]) << 16) | (std::uint32_t(rgb[at + 1]) << 8) | rgb[at + 2];
}

int Screenshot::count(int x0, int y0, int x1, int y1, std::uint32_t colour) const {
  int n = 0;
  // The far edges are exclusive and are cut to the picture, so a rectangle may reach past its
  // right or bottom side. x0 and y0 must not be negative.
  for (int y = y0; y < y1 && y < height; ++y) {
    for (int x = x0; x < x1 && x < width; ++x) n += pixel(x, y) == colour;
  }
  return n;
}

Screenshot capture_screen(const std::filesystem::path& png, std::optional<unsigned long> window) {
  std::vector<std::string> args = {"-silent"};
  if (window) {
    args.insert(args.end(), {"-id", std::to_string(*window)});
  } else {
    args.push_back("-root");
  }
  std::string xwd = run_tool("xwd", args);
  std::string ppm = run_tool("xwdtopnm", {}, xwd);
  Screenshot shot;
  std::istringstream in(ppm);
  // If either tool gave no output, this stays empty and the function returns a 0 x 0 Screenshot,
  // which the polling callers take as "not yet".
  std::string magic;
  int max_value = 0;
  in >> magic >> shot.width >> shot.height >> max_value;
  // One whitespace byte ends the PPM header and the reads above stop in front of it. Left in
  // place, it would shift every sample by a byte.
  in.get();
  // xwdtopnm writes 16-bit samples when windows of deeper visuals are shown.
  if (magic != "P6" || (max_value != 255 && max_value != 65535)) return {};
  const std::size_t samples = std::size_t(shot.width) * std::size_t(shot.height) * 3;
  const std::size_t bytes_per_sample = max_value == 255 ? 1 : 2;
  std::string data(samples * bytes_per_sample, '\0');
  in.read(data.data(), std::streamsize(data.size()));
  shot.rgb.resize(samples);
  // 16-bit PPM samples have their high byte first, so the first byte of each pair is the sample
  // cut to 8 bits: 0xABCD becomes 0xAB.
  for (std::size_t i = 0; i < samples; ++i) shot.rgb[i] = std::uint8_t(data[i * bytes_per_sample]);
  // An empty path asks for the pixels alone. Otherwise the PNG is made from the same PPM data, so
  // the file and the returned pixels show the same moment.
  if (!png.empty()) {
    std::filesystem::create_directories(png.parent_path());
    std::string bytes = run_tool("pnmtopng", {}, ppm);
    if (FILE* out = std::fopen(png.c_str(), "wb")) {
      std::fwrite(bytes.data(), 1, bytes.size(), out);
      std::fclose(out);
    }
  }
  return shot;
}

bool wait_until(const std::function<bool()>& check, std::chrono::seconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  // The check runs at least once, even with a limit of zero. The deadline is looked at only
  // between checks, so a slow check can overrun it.
  while (!check()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

// X gives no window the id 0, so an `other_than` of 0 excludes nothing.
std::optional<unsigned long> wait_for_window(const std::string& title, std::chrono::seconds limit,
                                             unsigned long other_than) {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return std::nullopt;
  Atom net_name = XInternAtom(display, "_NET_WM_NAME", False);
  Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
  std::optional<Window> found;
  wait_until(
      [&] {
        // The assignment keeps the last search's result outside the lambda; after a time-out it is
        // empty, because that search failed too.
        return (found = find_titled(display, DefaultRootWindow(display), title, net_name, utf8, other_than))
            .has_value();
      },
      limit);
  XCloseDisplay(display);
  if (!found) return std::nullopt;
  return static_cast<unsigned long>(*found);
}

bool capture_drawn_window(unsigned long window, std::uint32_t background, const std::filesystem::path& png,
                          std::chrono::seconds limit) {
  // What a window manager does with a dialog: over the middle of its parent,
  // on top.
  run_tool("xdotool", {"windowmove", "--sync", std::to_string(window), "400", "300"});
  run_tool("xdotool", {"windowraise", std::to_string(window)});
  return wait_until(
      [&] {
        Screenshot shot = capture_screen({}, window);
        if (shot.width == 0 || shot.height == 0) return false;
        // Multiplying keeps the quarter test in whole numbers: a 400 x 300 window has 120000
        // pixels and passes from 30000 in the background colour.
        if (shot.count(0, 0, shot.width, shot.height, background) * 4 < shot.width * shot.height) return false;
        // A second capture makes the file, so nothing is written to disk while the window is still
        // being drawn.
        capture_screen(png, window);
        return true;
      },
      limit);
}

bool capture_dialog(unsigned long window, const std::filesystem::path& png, std::chrono::seconds limit) {
  // Counts pixels in rows y0 up to but not including y1 whose lowest byte, the blue one, is under
  // 0x60. Red and green are ignored.
  auto dark_in = [](const Screenshot& shot, int y0, int y1) {
    int n = 0;
    for (int y = y0; y < y1; ++y) {
      for (int x = 0; x < shot.width; ++x) n += (shot.pixel(x, y) & 0xff) < 0x60;
    }
    return n;
  };
  return wait_until(
      [&] {
        Screenshot shot = capture_screen({}, window);
        // Under three rows, height / 3 is 0 and the top third would be empty.
        if (shot.width == 0 || shot.height < 3) return false;
        // With a height of 90 these are rows 0 to 29 and 60 to 89, and each band needs 20 dark
        // pixels.
        if (dark_in(shot, 0, shot.height / 3) < 20 || dark_in(shot, shot.height * 2 / 3, shot.height) < 20) {
          return false;
        }
        int light = 0;
        for (int y = 0; y < shot.height; ++y) {
          for (int x = 0; x < shot.width; ++x) light += (shot.pixel(x, y) & 0xff) > 0xe0;
        }
        // At least half of the window must be light. A window that is still all black passes the
        // dark tests above and is turned away here.
        if (light * 2 < shot.width * shot.height) return false;
        capture_screen(png, window);
        return true;
      },
      limit);
}

void press_key(unsigned long window, const std::string& key) {
  // One xdotool run carries both commands in order, and --sync holds the key back until the window
  // has the focus.
  run_tool("xdotool", {"windowfocus", "--sync", std::to_string(window), "key", "--clearmodifiers", key});
}

void type_text(unsigned long window, const std::string& text) {
  run_tool("xdotool", {"windowfocus", "--sync", std::to_string(window), "type", "--delay", "50", text});
}

void click_at(int x, int y) {
  // The click goes to whatever window lies under the point, so the target must not be covered.
  run_tool("xdotool", {"mousemove", "--sync", std::to_string(x), std::to_string(y), "click", "1"});
}

CoveringWindow::CoveringWindow(int x, int y, int width, int height) {
  Display* display = XOpenDisplay(nullptr);
  // Stored before the null test, because the destructor uses it to tell whether there is anything
  // to release.
  display_ = display;
  if (display == nullptr) return;
  window_ =
      XCreateSimpleWindow(display, DefaultRootWindow(display), x, y, unsigned(width), unsigned(height), 0, 0, 0x404040);
  // This must come before the mapping: a MapNotify sent before the client selects it is lost, and
  // the loop below would wait forever.
  XSelectInput(display, window_, StructureNotifyMask);
  XMapRaised(display, window_);
  // Returns once the server has mapped it.
  for (XEvent event;;) {
    XNextEvent(display, &event);
    if (event.type == MapNotify && event.xmap.window == window_) break;
  }
}

CoveringWindow::~CoveringWindow() {
  if (display_ == nullptr) return;
  auto* display = static_cast<Display*>(display_);
  XDestroyWindow(display, window_);
  XCloseDisplay(display);
}

std::optional<unsigned long> shown_popup() {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return std::nullopt;
  Window root_return, parent_return, *children = nullptr;
  unsigned count = 0;
  std::optional<unsigned long> found;
  if (XQueryTree(display, DefaultRootWindow(display), &root_return, &parent_return, &children, &count)) {
    for (unsigned i = 0; i < count && !found; ++i) {
      XWindowAttributes attributes;
      // GTK keeps 1 x 1 helper windows off the screen; a menu is larger.
      if (XGetWindowAttributes(display, children[i], &attributes) && attributes.override_redirect &&
          attributes.map_state == IsViewable && attributes.width > 20 && attributes.height > 20) {
        found = children[i];
      }
    }
  }
  if (children != nullptr) XFree(children);
  XCloseDisplay(display);
  return found;
}

bool stacked_above(unsigned long upper, unsigned long lower) {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return false;
  Window root_return, parent_return, *children = nullptr;
  unsigned count = 0;
  // -1 marks a window that is not a direct child of the root. If either stays at -1 the answer is
  // false.
  int upper_at = -1, lower_at = -1;
  // The root's children come bottom first.
  if (XQueryTree(display, DefaultRootWindow(display), &root_return, &parent_return, &children, &count)) {
    for (unsigned i = 0; i < count; ++i) {
      if (children[i] == upper) upper_at = int(i);
      if (children[i] == lower) lower_at = int(i);
    }
  }
  if (children != nullptr) XFree(children);
  XCloseDisplay(display);
  return upper_at >= 0 && lower_at >= 0 && upper_at > lower_at;
}

void request_close(unsigned long window) {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return;
  XEvent event;
  std::memset(&event, 0, sizeof event);
  // A WM_PROTOCOLS message that names WM_DELETE_WINDOW is only a request: the program decides what
  // to do, and this function does not wait for it.
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = long(XInternAtom(display, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  // With an empty event mask the server sends the event to the client that created the window,
  // whatever events that client selected.
  XSendEvent(display, window, False, NoEventMask, &event);
  XFlush(display);
  XCloseDisplay(display);
}

std::optional<int> wait_for_exit(pid_t pid, std::chrono::seconds limit) {
  std::optional<int> status;
  wait_until(
      [&] {
        int raw = 0;
        // WNOHANG gives 0 while the child still runs. Success reaps the child, so its status can
        // be fetched only once.
        if (::waitpid(pid, &raw, WNOHANG) != pid) return false;
        // Uses the shell's convention: exit status 3 gives 3, and death by SIGTERM (15) gives 128
        // + 15 = 143.
        status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
        return true;
      },
      limit);
  return status;
}

// Signal 0 tests for the process without sending anything. An error other than ESRCH, such as
// EPERM, still means that it exists. A child that ended but was not reaped counts as alive.
bool process_alive(pid_t pid) { return ::kill(pid, 0) == 0 || errno != ESRCH; }

}  // namespace velk::app::testing
