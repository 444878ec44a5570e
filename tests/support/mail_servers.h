#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

// The real servers of scripts/mail-servers, seen from a test that runs inside it (pipster_add_test with
// SERVERS): Dovecot POP3 on 127.0.0.1:110 (STLS offered) and 995 (TLS), the same Dovecot's IMAP on 143
// (STARTTLS offered) and 993 (TLS) with IDLE, an SMTP server on 127.0.0.1:25 that stores every message it
// receives, and on demand a submission server (Postfix) on 465 (TLS) and 587 (STARTTLS) that takes mail
// after AUTH with a POP3 account and hands it on to the one on 25 (and on 1465 and 1587 only from the
// login's own address). POP3 and IMAP share the accounts and
// read the same Maildir (IMAP's INBOX); IMAP's IDLE reports a message Deliver puts there half a second
// later (inotify tells Dovecot at once; it then gathers changes for 0.5 s).
// Neither 110 nor 143 insists on TLS first: a client that sends its password in plain text is served, so
// a test of a client that must refuse to do so sees the client's own choice.
// MailServers reads the control folder from PIPSTER_MAIL_SERVERS and works on its files: accounts and their
// Maildirs, the spool of received messages for SMTP, and the control script that stops and starts a
// server and ends sessions. All failures throw std::runtime_error.
//
// One test executable shares one instance: give each test its own account names and clear the spool
// (ClearReceived) before a test that counts received messages.
class MailServers {
public:
    static constexpr const char* kHost = "127.0.0.1";
    static constexpr std::uint16_t kPop3Port = 110;
    static constexpr std::uint16_t kSmtpPort = 25;
    static constexpr std::uint16_t kPop3TlsPort = 995;
    static constexpr std::uint16_t kSubmissionTlsPort = 465;
    static constexpr std::uint16_t kSubmissionPort = 587;
    static constexpr std::uint16_t kSubmissionLoginOnlyPort = 2465; // TLS, AUTH LOGIN only
    // As kSubmissionTlsPort and kSubmissionPort, but mail only from the address the login owns: the
    // account of that very name (Postfix's reject_sender_login_mismatch). Another sender is refused at
    // RCPT TO on the first (Postfix's delayed reject), at MAIL FROM on the second.
    static constexpr std::uint16_t kSenderCheckedTlsPort = 1465;
    static constexpr std::uint16_t kSenderCheckedPort = 1587;
    static constexpr std::uint16_t kImapTlsPort = 993;
    static constexpr std::uint16_t kImapPort = 143;
    // IMAP on both ports as on kHost, but its capabilities, before and after the login, lack IDLE (the
    // command itself still works: a client must not send it unlisted).
    static constexpr const char* kNoIdleHost = "127.0.1.5";
    // IMAP on kImapPort alone, which offers no STARTTLS (a client must give it no password).
    static constexpr const char* kNoStartTlsHost = "127.0.1.6";
    // The name the servers' certificate (signed by CertificateAuthority) gives beside 127.0.0.1 (and
    // kNoIdleHost and kNoStartTlsHost).
    static constexpr const char* kCertifiedName = "localhost";
    // Dovecot's TLS ports (POP3 and IMAP) on these addresses show a certificate that names another host,
    // one that has expired, and a self-signed one (SelfSignedCertificate).
    static constexpr const char* kWrongNameHost = "127.0.1.2";
    static constexpr const char* kExpiredHost = "127.0.1.3";
    static constexpr const char* kSelfSignedHost = "127.0.1.4";

    struct ReceivedMail {
        std::string mailFrom;            // MAIL FROM address without < >, empty for the null sender
        std::vector<std::string> rcptTo; // each RCPT TO address without < >, in the order given
        std::string data;                // DATA bytes as received after dot-unstuffing, line ends included
    };

    // Reads PIPSTER_MAIL_SERVERS; throws when it is not set (the test does not run in scripts/mail-servers).
    MailServers();
    explicit MailServers(std::filesystem::path controlFolder);

    const std::filesystem::path& ControlFolder() const { return folder_; }

    // How an account's mail is kept. Maildir: files that Deliver, DeleteMessage, RemoveAllMessages and
    // Messages change and read behind Dovecot's back, as the tests need; Dovecot finds out by looking
    // through the folder, so each change costs it time that grows with the mailbox. Indexed: Dovecot's own
    // mdbox, as servers with large mailboxes keep mail: its index is the record, so mail goes in only
    // through Dovecot (DeliverThroughLmtp), which indexes it on the way.
    enum class Store { Maildir, Indexed };

    // A new account with an empty mailbox. The name and the password are bytes: anything but NUL, CR and
    // LF (and ':' in the name); 8-bit bytes such as Windows-1250 letters are fine. An account that already
    // exists cannot be created again (Dovecot may go on using a changed password for a second).
    void CreateAccount(const std::string& user, const std::string& password, Store store = Store::Maildir);

    // Puts one message (raw bytes, as a POP3 client will receive them; LF or CR LF line ends, Dovecot
    // counts sizes with CR LF) into the Maildir of a Store::Maildir account, after the messages delivered
    // before it, and returns its identifier.
    std::string Deliver(const std::string& user, std::string_view message);
    // Gives the message these bytes under its name: Dovecot keeps its UID (and so its POP3 UIDL) and lists
    // its new size. For use only while no session of the account is open: Dovecot's record of the
    // mailbox's sizes (its index) is made anew. Throws when there is no such message.
    void RewriteMessage(const std::string& user, const std::string& id, std::string_view message);
    // Hands the message to Dovecot's LMTP for the account, as a mail server hands on what it received:
    // Dovecot stores it after the messages before it, adds its own trace lines at the top (Return-Path,
    // Delivered-To, Received) and indexes it at once. For accounts of either store.
    void DeliverThroughLmtp(const std::string& user, std::string_view message);
    // Removes the message; throws when there is no such message.
    void DeleteMessage(const std::string& user, const std::string& id);
    void RemoveAllMessages(const std::string& user);
    // The identifiers of the messages in the account's Maildir (those Dovecot has not deleted), in
    // delivery order.
    std::vector<std::string> Messages(const std::string& user) const;

    // The messages the SMTP server received, in arrival order.
    std::vector<ReceivedMail> Received() const;
    // Waits until at least `count` messages have arrived or the time is up, then returns them all: the
    // caller checks the count.
    std::vector<ReceivedMail>
    WaitForReceived(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
    void ClearReceived();

    // The test authority's certificate (PEM), and the self-signed one, both made for this run.
    std::filesystem::path CertificateAuthority() const;
    std::filesystem::path SelfSignedCertificate() const;
    // The servers' logs as they stand. Dovecot's holds IMAP's lines too ("imap-login:", "imap(USER)").
    std::string Pop3Log() const;
    std::string SubmissionLog() const;

    // Starts the submission server unless it runs already (it takes a second or two, so only the tests
    // that need it start it); returns once it accepts connections.
    void StartSubmissionServer();

    // Stop returns once the server's ports refuse connections, start once they accept them again.
    void StopSmtpServer();
    void StartSmtpServer();
    // Dovecot: stopping POP3 stops IMAP too, and starting it starts both.
    void StopPop3Server();
    void StartPop3Server();

    // Ends the account's sessions (Dovecot's doveadm kick, which ends its POP3 sessions as well; '*' and
    // '?' in the name are patterns to it); returns once Dovecot has none left. A session whose login has
    // just been answered counts. Throws when there is none to end within 2 s, or when they do not end
    // within 10 s.
    void KickImap(const std::string& user);

    // The md5 hex digest of `bytes`: Dovecot finds an account's passwd-file by it (%Mu).
    static std::string Md5Hex(std::string_view bytes);

private:
    std::filesystem::path AccountFolder(const std::string& user) const;
    std::filesystem::path Maildir(const std::string& user) const;
    void Control(const char* action, const char* argument) const;

    std::filesystem::path folder_;
};
