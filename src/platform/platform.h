// The three Windows services the library uses (a message box, the Windows
// directory and integer keys of a settings file) behind one small interface.
// The *_win32.cpp files call the real functions; the *_posix.cpp files are
// the stand-ins used everywhere else.
#pragma once

#include <string>

#include "scancolor/scancolor.h"

namespace scancolor::platform {

// Shows the message through the handler installed with SetMessageHandler, or
// through the platform default (a modal box on Windows, standard error
// elsewhere). Returns when the message has been acknowledged.
void ShowMessage(const char* text, const char* caption);

// Null restores the platform default.
void SetMessageHandler(KS_MessageHandler handler);

// The platform default behind ShowMessage.
void DefaultMessage(const char* text, const char* caption);

// The directory that holds the settings file: GetWindowsDirectoryA on
// Windows; elsewhere $WINDIR when set and not empty, else "/etc".
std::string WindowsDirectory();

// WindowsDirectory() joined with "pexlor.ini" by the platform's separator.
std::string SettingsFilePath();

// GetPrivateProfileIntA(section, key, defaultValue, path): the integer value
// of a key, or defaultValue when the file, section or key is missing.
int ReadProfileInt(const char* section, const char* key, int defaultValue, const std::string& path);

// A new, empty file with a name no other file has, in the folder of `path`
// (the file `path` names need not exist), created exclusively with the
// permissions a new file gets; its name, or "" when none could be created.
std::string CreateTempFileBeside(const char* path);

// Moves the file `from` over `to`, replacing a file already there: rename
// on POSIX, MoveFileExA with MOVEFILE_REPLACE_EXISTING on Windows. True on
// success; on failure both files are as they were.
bool MoveFileOver(const char* from, const char* to);

}  // namespace scancolor::platform
