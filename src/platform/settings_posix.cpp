#include "platform/platform.h"

// Placeholder until the settings reader lands: every key reads as its default.
namespace scancolor::platform {

std::string WindowsDirectory() { return "/etc"; }

std::string SettingsFilePath() { return WindowsDirectory() + "/pexlor.ini"; }

int ReadProfileInt(const char*, const char*, int defaultValue, const std::string&) {
  return defaultValue;
}

}  // namespace scancolor::platform
