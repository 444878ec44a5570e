/*
 * Picks the client by what MailboxService makes of the server field, with POP3 the answer for
 * anything but IMAP.
 */
#include "app/mailboxes.h"

#include "net/server_address.h"

TMailboxes::TMailboxes(const sockets::CancelSignal* cancel) {
    Pop3.SetCancelSignal(cancel);
    Imap.SetCancelSignal(cancel);
}

TMailbox& TMailboxes::For(const std::string& serverField) {
    if (MailboxService(serverField) == TMailService::Imap)
        return Imap;
    return Pop3;
}

void TMailboxes::LeaveAll() {
    Imap.Leave();
    Pop3.Leave();
}
