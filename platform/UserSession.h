#pragma once
// Who runs the program and where: the host's and the user's names for a record of
// what was done, the program's folder for what it keeps across runs, and the values of
// the environment that steer it.

#include <string>

namespace platform {

// The host's name; empty when the system does not tell.
std::string HostName();
// The name of the user the program runs as; the user's number where no name is known.
std::string UserName();
// The program's folder for what it keeps across runs (not made here):
// $XDG_STATE_HOME/zanferupdate, else ~/.local/state/zanferupdate; on Windows
// %LOCALAPPDATA%\ZanferUpdate. Empty when the system names no such place.
std::string AppStateFolder();
// The folder and the name joined with the system's separator.
std::string PathInFolder(const std::string& folder, const std::string& name);
// The variable's value; empty when it is not set.
std::string EnvironmentValue(const char* name);

}  // namespace platform
