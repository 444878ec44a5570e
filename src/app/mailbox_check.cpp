/*
 * Runs one check of a mailbox from start to finish. CheckMailbox builds fresh clients, Scan takes
 * the chosen one through login, header scan and logout, and Stage wraps each of these steps so
 * that the first one to throw ends the run with its text in Failure. CheckReport then turns the
 * filled TMailboxCheck into the lines the user reads.
 */
#include "app/mailbox_check.h"

#include "app/bookkeeping.h"
#include "app/failure_sentence.h"
#include "app/mailboxes.h"
#include "app/summary_line.h"
#include "app/trace_file.h"
#include "app/watch.h"
#include "net/server_address.h"
#include "sms/compose.h"
#include "submission/smtp.h"

#include <exception>
#include <functional>

namespace {

std::string SecurityText(TSecurity security) {
    switch (security) {
    case TSecurity::Plain:
        return "bez šifrování";
    case TSecurity::Tls:
        return "TLS";
    case TSecurity::StartTls:
        return "STARTTLS";
    }
    return "";
}

// A field that cannot be parsed comes back as typed. By the forms in server_forms.h,
// "pop.example.cz" becomes "pop.example.cz, port 110, POP3, bez šifrování".
std::string ServerText(const std::string& field) {
    const TMailService service = MailboxService(field);
    const std::optional<TServerAddress> address = ParseServerAddress(field, service);
    if (!address)
        return field;
    return address->Host + ", port " + std::to_string(address->Port) + ", " +
           (service == TMailService::Imap ? "IMAP" : "POP3") + ", " + SecurityText(address->Security);
}

// Runs `stage`; on a failure stores the stage's text and the failure's Czech sentence and says so.
bool Stage(TMailboxCheck& check, std::string_view failed, const TSettings& settings,
           const std::function<void()>& stage) {
    try {
        stage();
        return true;
    } catch (...) {
        // Done inside the handler, because std::current_exception gives the exception only while
        // it is being handled. The password goes along so that the sentence can mask it.
        const std::string server = ServerName(settings.Pop3Server, MailboxService(settings.Pop3Server));
        check.Failure =
            std::string(failed) + "\n" + FailureSentence(std::current_exception(), server, settings.Password);
        return false;
    }
}

bool Scan(TMailboxCheck& check, TMailbox& mailbox, const TSettings& settings,
          std::vector<std::string>& summaries) {
    mailbox.Hostname = settings.Pop3Server;
    mailbox.UserName = settings.AccountName;
    mailbox.Password = settings.Password;
    // The || stops at the first failed stage: ScanHeaders runs only after a successful Login, and
    // a failure in either returns without calling Logout.
    if (!Stage(check, watch_text::ConnectFailed, settings, [&] { mailbox.Login(); }) ||
        !Stage(check, watch_text::ScanFailed, settings, [&] { mailbox.ScanHeaders(); }))
        return false;
    summaries = SummaryLines(mailbox.Summaries);
    // A failed logout fails the whole check, although summaries is already filled by then.
    return Stage(check, watch_text::DisconnectFailed, settings, [&] { mailbox.Logout(); });
}

} // namespace

TMailboxCheck CheckMailbox(const TSettings& settings, const std::string& trustFile, TTraceFile* trace,
                           const sockets::CancelSignal* cancel) {
    TMailboxCheck check;
    check.Server = ServerText(settings.Pop3Server);
    TMailboxes mailboxes(cancel);
    T_SMTP smtp(nullptr); // sends nothing; only the trace hooks want one
    mailboxes.Pop3.TrustFile = mailboxes.Imap.TrustFile = trustFile;
    // Hooked up before Scan, so that the login is traced too.
    if (trace != nullptr)
        TraceDialogue(mailboxes.Pop3, mailboxes.Imap, smtp, *trace);
    std::vector<std::string> summaries;
    if (!Scan(check, mailboxes.For(settings.Pop3Server), settings, summaries))
        return check;
    check.Succeeded = true;
    check.MessageCount = summaries.size();
    // A first cycle starts with no list of what it saw before and nothing pending.
    TSeenLines previous;
    std::vector<std::string> pending;
    previous.Take(0, summaries, nullptr, pending);
    if (!pending.empty())
        check.SmsText = ComposeSmsText(settings, summaries.size(), pending);
    return check;
}

std::string CheckReport(const TMailboxCheck& check) {
    std::string report = "Server: " + check.Server + "\n";
    if (!check.Succeeded)
        return report + check.Failure + "\n";
    report += "Zpráv ve schránce: " + std::to_string(check.MessageCount) + "\n";
    // SmsText is empty in this case, since CheckMailbox composes it only when something is
    // pending.
    if (check.MessageCount == 0)
        return report + "SMS: žádná, schránka je prázdná\n";
    return report + "SMS: " + check.SmsText + "\n";
}
