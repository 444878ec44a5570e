#pragma once

#include <string_view>

// The forms a server field takes (server_address.h), in the words of the window's tooltips and of
// `pipster --help` (UTF-8).
inline constexpr std::string_view Pop3ServerForms =
    "pop.example.cz – bez šifrování, port 110\n"
    "pop3s://pop.example.cz[:port] nebo pop.example.cz:995 – TLS\n"
    "pop3://pop.example.cz[:port] – STLS\n"
    "imaps://imap.example.cz[:port] nebo imap.example.cz:993 – IMAP s TLS, nová pošta hlášena ihned\n"
    "imap://imap.example.cz[:port] – IMAP se STARTTLS";
inline constexpr std::string_view SmtpServerForms =
    "smtp.example.cz – bez šifrování a bez přihlášení, port 25\n"
    "smtps://[účet@]smtp.example.cz[:port] nebo smtp.example.cz:465 – TLS\n"
    "smtp://[účet@]smtp.example.cz[:port] nebo smtp.example.cz:587 – STARTTLS\n"
    "Přihlašuje se účtem a heslem schránky, není-li uveden jiný účet.\n"
    "Je-li účet e-mailová adresa, odchází SMS z této adresy.";
