// pipster_fill_mailbox USER PASSWORD COUNT: inside scripts/mail-servers, creates the account and puts the
// first COUNT generated messages into its Maildir, in order, so that message n of POP3 is SampleMessage(n -
// 1).
#include "sample_mail.h"

#include "support/mail_servers.h"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s USER PASSWORD COUNT\n", argv[0]);
        return 2;
    }
    try {
        MailServers servers;
        const std::string user = argv[1];
        servers.CreateAccount(user, argv[2]);
        const std::size_t count = std::strtoul(argv[3], nullptr, 10);
        std::size_t bytes = 0;
        for (std::size_t index = 0; index < count; ++index) {
            const std::string message = SampleMessage(index);
            bytes += message.size();
            servers.Deliver(user, message);
        }
        std::printf("%s: %zu messages, %zu bytes\n", user.c_str(), count, bytes);
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "pipster_fill_mailbox: %s\n", failure.what());
        return 1;
    }
    return 0;
}
