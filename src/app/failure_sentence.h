#pragma once

#include "net/errors.h"
#include "net/server_address.h"

#include <exception>
#include <string>
#include <string_view>

// What the user reads when a check fails, in Czech (UTF-8): one sentence for each kind of failure
// (errors.h), naming the server, followed by the server's own words where it gave any. The window's
// tooltip, tray hint and notification, the headless program's standard error and the command line's check
// all show these sentences. The English texts of the exceptions stay for the trace.

// The sentence once checks work again after a failure.
inline constexpr std::string_view ChecksWorkAgainSentence = "Kontrola pošty opět funguje.";

// "Server pop.example.cz odmítl přihlášení. Odpověď serveru: [AUTH] Authentication failed." `detail` is
// added where the kind alone says too little (Unspecified, ConnectFailed, CertificateRefused): the
// failure's own text.
std::string FailureSentence(TFailureKind kind, std::string_view server, std::string_view serverWords,
                            std::string_view detail = {});

// The sentence for whatever a network stage raised at `server`: the kind and words of an ETcpIpError, the
// text of any other exception as its detail; every occurrence of the password masked.
std::string FailureSentence(std::exception_ptr failure, std::string_view server, std::string_view password);

// The host a server field names, as the sentences name the server; the field itself when it is malformed.
std::string ServerName(std::string_view field, TMailService service);

// What the user may read of a failure: the exception's text (a system error also in the system's words),
// with every occurrence of the password masked. Empty for a failure that is no std::exception.
std::string FailureReason(std::exception_ptr failure, std::string_view password);
