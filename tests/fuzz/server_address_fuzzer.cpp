// The server field's grammar. The input is one byte (its low bit chooses POP3 or SMTP) and then the field.
#include "fuzz/finding.h"
#include "fuzz/fuzz_input.h"
#include "net/server_address.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

namespace {

bool IsHostChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '_' || c == '.';
}

// The meaning written out in the one form that says all of it.
std::string Written(const TServerAddress& address, TMailService service) {
    const std::string name = address.UserName.empty() ? "" : address.UserName + "@";
    const std::string hostPort = address.Host + ":" + std::to_string(address.Port);
    const char* scheme = service == TMailService::Pop3   ? "pop3"
                         : service == TMailService::Smtp ? "smtp"
                                                         : "imap";
    switch (address.Security) {
    case TSecurity::Plain:
        return hostPort;
    case TSecurity::Tls:
        return std::string(scheme) + "s://" + name + hostPort;
    case TSecurity::StartTls:
        return std::string(scheme) + "://" + name + hostPort;
    }
    return {};
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    FuzzInput input(data, size);
    constexpr TMailService services[] = {TMailService::Pop3, TMailService::Smtp, TMailService::Imap};
    const TMailService service = services[input.Byte() % 3];
    const std::string field(input.Rest());

    // A field without a colon names POP3, as a bare host always did.
    FUZZ_REQUIRE(field.find(':') != std::string::npos || MailboxService(field) == TMailService::Pop3);

    const auto address = ParseServerAddress(field, service);
    FUZZ_REQUIRE(ParseServerAddress(field, service) == address);
    if (!address)
        return 0;
    FUZZ_REQUIRE(!address->Host.empty());
    FUZZ_REQUIRE(std::all_of(address->Host.begin(), address->Host.end(), IsHostChar));
    FUZZ_REQUIRE(address->Port != 0);
    // Nothing that could end a command line or carry a password travels in the name.
    FUZZ_REQUIRE(address->UserName.find_first_of(std::string("\r\n\0: ", 5)) == std::string::npos);
    FUZZ_REQUIRE(service == TMailService::Smtp || address->UserName.empty());
    // A field with neither a scheme nor a port means what a bare host always meant.
    // IMAP is never plain text.
    FUZZ_REQUIRE(service != TMailService::Imap || address->Security != TSecurity::Plain);
    if (field.find(':') == std::string::npos && service != TMailService::Imap) {
        FUZZ_REQUIRE(address->Security == TSecurity::Plain);
        FUZZ_REQUIRE(address->Port == (service == TMailService::Pop3 ? Pop3Port : SmtpPort));
        FUZZ_REQUIRE(address->Host == field);
    }
    // The meaning written out reads back as itself.
    FUZZ_REQUIRE(ParseServerAddress(Written(*address, service), service) == address);
    return 0;
}
