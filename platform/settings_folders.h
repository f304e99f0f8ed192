#pragma once
// Where the kit keeps what lasts beyond a run, without Qt: the settings folder (the same one
// that holds kit.ini) and the data folder for records. Both follow the XDG base directories.
#include <string>

namespace platform {

// $XDG_CONFIG_HOME/Talvo, or ~/.config/Talvo.
std::string settingsFolder();
// $XDG_DATA_HOME/Talvo, or ~/.local/share/Talvo.
std::string dataFolder();
// Creates the folder and its missing parents (new ones private to the user); true when it exists.
bool makeFolders(const std::string& path);

}  // namespace platform
