#pragma once
// The page formats every part of the system agrees on; the server passes the
// same texts on the command line.
#include <optional>
#include <string_view>

namespace velk::pdf {

// Viewport sizes are CSS pixels (the web view's frame), page sizes PDF points.
struct PixelSize {
  int width;
  int height;
};

struct PointSize {
  double width;
  double height;
};

class ExportFormat {
 public:
  enum Case { a4Landscape, a4Portrait, a1Landscape };

  constexpr ExportFormat(Case value) : value_(value) {}
  static std::optional<ExportFormat> fromRawValue(std::string_view raw);

  std::string_view rawValue() const;
  PixelSize viewportSize() const;
  PointSize targetPageSize() const;
  bool isPaginatedPortrait() const { return value_ == a4Portrait; }

  friend bool operator==(ExportFormat a, ExportFormat b) { return a.value_ == b.value_; }

 private:
  Case value_;
};

inline constexpr std::string_view kDefaultFormatText = "a4-landscape";

}  // namespace velk::pdf
