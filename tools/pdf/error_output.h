#pragma once
// Standard error carries exactly one "Error: …" line on failure, because the
// server shows that line to the user. GTK and the web engine's helper
// processes print warnings of their own, so those are sent elsewhere.
#include <string_view>

namespace velk::pdf {

// From now on, whatever the libraries or child processes write to standard
// output or standard error is discarded; write_error_line still reaches the
// real standard error.
void silence_library_output();

// Writes `line` and a line feed to the real standard error.
void write_error_line(std::string_view line);

// For faults that end the process at once (the web engine's fatal log
// messages, a lost display): "Error: " + message on the real standard error,
// unless a failure was already reported, then exit status 1 without running
// any more of the program.
[[noreturn]] void exit_with_fatal_error(std::string_view message);

}  // namespace velk::pdf
