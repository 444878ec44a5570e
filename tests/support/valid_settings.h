#pragma once

#include "app/settings.h"
#include "sms/format.h"

#include <string>

// Settings that pass every Start check and watch `user` at `host`: the default SMS format, Eurotel phone
// 603123, every 5 minutes, quiet from 22 to 7 (tests fix the hour they run at).
inline TSettings ValidSettings(const std::string& host, const std::string& user, const std::string& password,
                               bool autoStart = false) {
    TSettings settings;
    static_cast<TSmsFormat&>(settings) = DefaultSmsFormat();
    settings.Pop3Server = host;
    settings.SmtpServer = host;
    settings.AccountName = user;
    settings.Password = password;
    settings.PhoneNumber = "603123";
    settings.IntervalMinutes = 5;
    settings.QuietFrom = 22;
    settings.QuietTo = 7;
    settings.Operator = opEurotel;
    settings.AutoStart = autoStart;
    return settings;
}
