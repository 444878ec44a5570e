#pragma once

#include "net/component.h"
#include "submission/smtp.h"

#include <chrono>
#include <string>
#include <vector>

// What a mail and a news article have in common. Action composes the message into MailText: the From,
// Message-ID, Date and Subject lines, the lines MailText already held, then Sender, References and Reply-To
// when they are not empty, the Header lines, an empty line and the Body lines. No MIME headers, no
// folding or encoding; only a CR or LF byte in a header text becomes a space, so that no text can add a
// header line of its own. Raises nothing.
class T_MailNews : public T_Vox_Component {
public:
    explicit T_MailNews(TComponent* owner);

    std::string Sender;
    std::string From;
    std::vector<std::string> Body;
    std::vector<std::string> Header; // complete extra header lines
    std::string Subject;
    std::string References;
    std::string ReplyTo;
    std::vector<std::string> MailText;

    virtual void Action();

protected:
    // The clock read for the Message-ID and for the Date line.
    virtual std::chrono::system_clock::time_point Now() const;
    // The host name of the Message-ID: the local host's, looked up within LocalNameLookupLimit.
    virtual std::string MessageIdHost() const;
};

// A mail delivered through the T_SMTP it links to. Action writes the To and CC lines, fills the envelope
// of SMTP (MailFrom from Sender or else From, unless the caller set one; MailTo from Recipients, CC and
// BCC), composes the rest and runs the Action of SMTP. Afterwards, whether the delivery returned or
// raised, MailText is empty again and a MailFrom set by this call is cleared; whatever SMTP raised then
// travels on unchanged. Does nothing without SMTP, without Recipients or without From.
class T_Mail : public T_MailNews {
public:
    explicit T_Mail(TComponent* owner);
    ~T_Mail() override;

    T_SMTP* SMTP() const { return smtp_; }
    // Links this mail to `smtp` (none only detaches), so that it learns when that component goes away.
    void SetSMTP(T_SMTP* smtp);

    // When set, one fixed To line stands in the message in place of the recipients.
    bool Disclose_Receipts = false;
    std::vector<std::string> Recipients;
    std::vector<std::string> CC;
    std::vector<std::string> BCC; // reach the envelope only

    void Action() override;
    void LinkFreed(T_Vox_Component* component) override;

protected:
    // Looked up as SMTP looks it up: within its time limit and its cancel signal.
    std::string MessageIdHost() const override;

private:
    void CleanUp(bool mailFromSetHere);

    T_SMTP* smtp_ = nullptr;
};
