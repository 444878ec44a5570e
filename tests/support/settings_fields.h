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
inline auto Fields(const TShownSettings& c) {
    return std::tuple_cat(std::tie(c.Pop3Server, c.SmtpServer, c.AccountName, c.Password, c.PhoneNumber,
                                   c.IntervalMinutes, c.QuietFrom, c.QuietTo, c.EurotelChosen,
                                   c.OtherGatewayChosen, c.OtherGatewayAddress, c.OtherGatewayTextPlace,
                                   c.AutoStart),
                          Fields(c.Format));
}
