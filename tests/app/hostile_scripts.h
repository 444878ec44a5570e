#pragma once

// Scripted dialogues of a well-behaved POP3 and SMTP server for the watch's account "eva" / "heslo" and
// the gateway address of ValidSettings, from which the hostile tests build the misbehaving ones.
#include "app/watch.h"
#include "support/scripted_server.h"

#include <initializer_list>
#include <string>
#include <string_view>

namespace hostile {

using scripted::Join;
using scripted::Script;

inline std::string Top(const std::string& from, const std::string& subject) {
    return "+OK\r\nFrom: " + from + "\r\nDate: Sat, 23 Sep 2000 13:43:55 +0200\r\nMessage-ID: <" + subject +
           "@example.cz>\r\nSubject: " + subject + "\r\n\r\nbody\r\n.\r\n";
}
inline const std::string TopA = Top("Eva <eva@example.cz>", "Prvni");
inline const std::string TopB = Top("Petr <petr@example.cz>", "Druhy");

// Greeting, USER, PASS and the LIST command.
inline Script UpToListOf(const std::string& user, const std::string& password) {
    return {scripted::Say("+OK ready\r\n"),       scripted::Expect("USER " + user), scripted::Say("+OK\r\n"),
            scripted::Expect("PASS " + password), scripted::Say("+OK\r\n"),         scripted::Expect("LIST")};
}
inline const Script UpToList = UpToListOf("eva", "heslo");

// The login answered with the given listing lines (CR LF ended).
inline Script Login(const std::string& listing) {
    return Join({UpToList, {scripted::Say("+OK\r\n" + listing + ".\r\n")}});
}
// Two messages: the scan asks CAPA first; this server does not pipeline.
inline const Script LoginTwo = Join(
    {Login("1 100\r\n2 200\r\n"), {scripted::Expect("CAPA"), scripted::Say("-ERR unknown command\r\n")}});
inline const Script ScanTwo = {scripted::Expect("TOP 2 1"), scripted::Say(TopB), scripted::Expect("TOP 1 1"),
                               scripted::Say(TopA)};
inline const Script Quit = {scripted::Expect("QUIT"), scripted::Say("+OK bye\r\n")};
inline const Script GoodPop3 = Join({LoginTwo, ScanTwo, Quit});

// The SMTP dialogue of one notice up to the DATA command.
inline const Script SmtpUpToData = {
    scripted::Say("220 ready\r\n"), scripted::ExpectPrefix("HELO "),
    scripted::Say("250 hello\r\n"), scripted::Expect("MAIL FROM: <603123@sms.eurotel.cz>"),
    scripted::Say("250 ok\r\n"),    scripted::Expect("RCPT TO: <603123@sms.eurotel.cz>"),
    scripted::Say("250 ok\r\n"),    scripted::Expect("DATA")};

// The stage a hostile cycle is to fail in, and the status text it fails with.
enum class Failing { Connect, Scan, Disconnect, Send };

inline std::string_view FailureText(Failing stage) {
    switch (stage) {
    case Failing::Connect:
        return watch_text::ConnectFailed;
    case Failing::Scan:
        return watch_text::ScanFailed;
    case Failing::Disconnect:
        return watch_text::DisconnectFailed;
    case Failing::Send:
        return watch_text::SendFailed;
    }
    return {};
}

} // namespace hostile
