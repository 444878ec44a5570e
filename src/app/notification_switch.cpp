/*
 * Keeps one on/off flag through the settings file helpers; loading judges the first byte alone, so
 * "0" and "01" both mean off, an empty file on.
 */
#include "app/notification_switch.h"

#include "app/settings.h"

std::string NotificationSwitchPath(std::string_view appDir) {
    return std::string(appDir) + "/" + std::string(NotificationSwitchFileName);
}

bool LoadNotificationSwitch(const std::string& path) {
    const auto bytes = ReadFileBesideSettings(path);
    return !bytes || !bytes->starts_with('0');
}

bool SaveNotificationSwitch(const std::string& path, bool on) {
    return ReplaceFileBesideSettings(path, on ? "1\r\n" : "0\r\n");
}
