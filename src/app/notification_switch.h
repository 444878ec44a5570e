#pragma once

#include <string>
#include <string_view>

// Whether the window shows desktop notifications, the user's choice from the tray menu. It is kept in a
// file of its own beside data.dat, so that data.dat keeps its 24 lines: "1" or "0" and CR LF.
inline constexpr std::string_view NotificationSwitchFileName = "upozorneni.dat";

// AppDir + "/" + NotificationSwitchFileName.
std::string NotificationSwitchPath(std::string_view appDir);

// On unless the file says "0": a missing or unreadable file leaves them on, as they are at first.
bool LoadNotificationSwitch(const std::string& path);
// False when the file could not be written; the old one then stays.
[[nodiscard]] bool SaveNotificationSwitch(const std::string& path, bool on);
