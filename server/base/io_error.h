#pragma once
#include <string>

namespace velk {

// The system's text for an I/O error: "No such file or directory (os error 2)".
std::string io_error_text(int error_number);

}  // namespace velk
