#pragma once

#include "app/settings.h"

#include <tuple>

// Field by field, so that a failed comparison names the field.
inline auto Fields(const TSmsFormat& f) {
    return std::tie(f.IncludeHeader, f.HeaderText, f.IncludeUnreadCount, f.UnreadLabel, f.IncludeNewMailInfo,
                    f.NewMailLabel, f.IncludeSender, f.IncludeDate, f.IncludeHours, f.IncludeMinutes,
                    f.IncludeSeconds, f.IncludeSize, f.IncludeSubject, f.SubjectMaxChars);
}
inline auto Fields(const TSettings& s) {
    return std::tuple_cat(std::tie(s.Pop3Server, s.SmtpServer, s.AccountName, s.Password, s.PhoneNumber,
                                   s.IntervalMinutes, s.QuietFrom, s.QuietTo, s.Operator, s.AutoStart),
                          Fields(static_cast<const TSmsFormat&>(s)));
}
inline auto Fields(const TSettingsControls& c) {
    return std::tuple_cat(std::tie(c.Edit1, c.Edit4, c.Edit2, c.Edit3, c.Edit6, c.ComboBox1, c.ComboBox2,
                                   c.ComboBox3, c.RadioButton1, c.RadioButton3, c.Edit10, c.ComboBox4,
                                   c.CheckBox1),
                          Fields(c.Format));
}
