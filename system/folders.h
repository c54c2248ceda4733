// Where the program and its data live: its own executable and parameters, and
// the per-user, all-users and system folders that stand in for the Windows
// special folders. Every folder honours an environment override, so that tests
// and packagers can move it.
#pragma once

#include <string>
#include <vector>

namespace sys {

// The full path of the running executable (of the file now at that path when
// the program was replaced while running); empty on failure.
std::string GetExecutablePath();

// The parameters this process was started with, parameter 0 (the program as
// it was named) first; empty on failure.
std::vector<std::string> GetProgramParameters();

// $XDG_CONFIG_HOME when it is an absolute path, else $HOME/.config (the home
// folder from the password database when HOME is unset); no trailing '/';
// empty when no home folder is known. Not created.
std::string GetXdgConfigHome();

// The per-user application-data folder: the XDG configuration folder, created
// (mode 0700) when missing; no trailing '/'; empty on failure.
std::string GetUserAppDataFolder();

// The all-users application-data folder: $QUORLYN_COMMON_APPDATA_DIR when set,
// else /var/lib; created when missing; no trailing '/'; empty on failure.
std::string GetCommonAppDataFolder();

// The system configuration folder that holds the machine-wide registry hive:
// $QUORLYN_SYSTEM_CONFIG_DIR when set, else /etc/quorlyn. Not created.
std::string GetSystemConfigFolder();

// Creates `dir` and every missing parent with `mode`; true when it exists as a
// folder afterwards.
bool ForceDirectories(const std::string& dir, unsigned mode = 0777);

// `path` without trailing '/' characters (the root folder keeps its '/').
std::string ExcludeTrailingPathDelimiter(std::string path);

}  // namespace sys
