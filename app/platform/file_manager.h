#pragma once
// Showing files to the user in the desktop's file manager.
#include <filesystem>

namespace velk::app {

// Opens the folder holding `file` with the file selected, through the
// desktop's file-manager interface; without one, opens the folder.
void reveal_in_file_manager(const std::filesystem::path& file);
// Opens a folder with the desktop's default handler.
void open_folder(const std::filesystem::path& folder);
// Opens a web address with the user's browser; a text that is no address
// does nothing.
void open_in_browser(const char* url);

}  // namespace velk::app
