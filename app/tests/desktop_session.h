#pragma once
// Driving the real Velk program on the test's X display: a bundle copied to
// a fresh folder, the program started with its own home, its windows found by
// title, keys pressed, the screen captured and the window closed the way a
// window manager closes it.
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace velk::app::testing {

struct Screenshot {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgb;            // width * height * 3
  std::uint32_t pixel(int x, int y) const;  // 0xRRGGBB
  // Pixels in the rectangle with exactly this colour.
  int count(int x0, int y0, int x1, int y1, std::uint32_t colour) const;
};

// The whole screen, or the part of it that one window takes; the PNG is
// written to `png` for a person to look at.
Screenshot capture_screen(const std::filesystem::path& png, std::optional<unsigned long> window = std::nullopt);

// Waits (up to `limit`) until a window whose title is exactly `title` is
// mapped, other than `other_than`; returns its X id.
std::optional<unsigned long> wait_for_window(const std::string& title, std::chrono::seconds limit,
                                             unsigned long other_than = 0);
// Places the window over the middle of the screen and on top, waits until
// it has been drawn (a quarter of it at least in its `background`), then writes its picture to
// `png`.
bool capture_drawn_window(unsigned long window, std::uint32_t background, const std::filesystem::path& png,
                          std::chrono::seconds limit);

// Waits until a dialog has been drawn (text in its top third, its button's
// label in its bottom third), then writes its picture to `png`.
bool capture_dialog(unsigned long window, const std::filesystem::path& png, std::chrono::seconds limit);

// Gives the window the keyboard focus and presses the key ("Return", "Escape").
void press_key(unsigned long window, const std::string& key);
// Gives the window the keyboard focus and types the text.
void type_text(unsigned long window, const std::string& text);
// Moves the pointer to the point of the screen and clicks its first button.
void click_at(int x, int y);
// Asks the window to close, as a window manager's close button does.
void request_close(unsigned long window);

// A plain window of another program over the given part of the screen,
// mapped on top while it lives.
class CoveringWindow {
 public:
  CoveringWindow(int x, int y, int width, int height);
  ~CoveringWindow();
  CoveringWindow(const CoveringWindow&) = delete;
  CoveringWindow& operator=(const CoveringWindow&) = delete;
  unsigned long id() const { return window_; }

 private:
  void* display_ = nullptr;
  unsigned long window_ = 0;
};

// A menu or other popup window (override-redirect) mapped now, if any.
std::optional<unsigned long> shown_popup();

// True when the top-level window `upper` is stacked above `lower`.
bool stacked_above(unsigned long upper, unsigned long lower);

// Repeats `check` until it is true or `limit` has passed.
bool wait_until(const std::function<bool()>& check, std::chrono::seconds limit);

// The exit status of the child once it ends within `limit`.
std::optional<int> wait_for_exit(pid_t pid, std::chrono::seconds limit);
bool process_alive(pid_t pid);

}  // namespace velk::app::testing
