#include "submission/mail.h"

#include "mailtext/mail_text.h"
#include "net/local_host_name.h"

#include <ctime>

namespace {

using TClock = std::chrono::system_clock;

// The date and time the clock shows: its second, not a rounded one.
std::tm LocalTime(TClock::time_point time) {
    const std::time_t seconds = TClock::to_time_t(std::chrono::floor<std::chrono::seconds>(time));
    std::tm local{};
    localtime_r(&seconds, &local);
    return local;
}

// Seconds since 1970 on the local clock, not UTC, as the Message-ID has always counted them, taken to the
// nearest whole number (a half goes up).
long long LocalSeconds(TClock::time_point time) {
    const auto nearest = std::chrono::floor<std::chrono::seconds>(time + std::chrono::milliseconds(500));
    return static_cast<long long>(nearest.time_since_epoch().count()) + LocalTime(nearest).tm_gmtoff;
}

} // namespace

T_MailNews::T_MailNews(TComponent* owner) : T_Vox_Component(owner) {}

TClock::time_point T_MailNews::Now() const {
    return TClock::now();
}

std::string T_MailNews::MessageIdHost() const {
    return LocalHostName();
}

void T_MailNews::Action() {
    std::vector<std::string> lines = {
        "From: " + WithinOneLine(From),
        "Message-ID: <" + std::to_string(LocalSeconds(Now())) + "@" + MessageIdHost() + ">",
        "Date: " + MailDate(LocalTime(Now())),
        "Subject: " + WithinOneLine(Subject),
    };
    lines.insert(lines.end(), MailText.begin(), MailText.end());
    if (!Sender.empty())
        lines.push_back("Sender: " + WithinOneLine(Sender));
    if (!References.empty())
        lines.push_back("References: " + WithinOneLine(References));
    if (!ReplyTo.empty())
        lines.push_back("Reply-To: " + WithinOneLine(ReplyTo));
    for (const std::string& line : Header)
        lines.push_back(WithinOneLine(line));
    lines.emplace_back();
    lines.insert(lines.end(), Body.begin(), Body.end());
    MailText = std::move(lines);
}

T_Mail::T_Mail(TComponent* owner) : T_MailNews(owner) {}

T_Mail::~T_Mail() {
    SetSMTP(nullptr); // the T_SMTP must not tell a mail that is gone
}

void T_Mail::SetSMTP(T_SMTP* smtp) {
    if (smtp_)
        smtp_->RemoveLink(this);
    smtp_ = smtp;
    if (smtp_)
        smtp_->AddLink(this);
}

std::string T_Mail::MessageIdHost() const {
    return smtp_ ? smtp_->LookUpLocalHost() : T_MailNews::MessageIdHost();
}

void T_Mail::LinkFreed(T_Vox_Component* component) {
    if (component == smtp_)
        smtp_ = nullptr;
}

void T_Mail::Action() {
    if (!smtp_ || Recipients.empty() || From.empty())
        return;
    const bool mailFromSetHere = smtp_->MailFrom.empty();
    if (mailFromSetHere)
        smtp_->MailFrom = Sender.empty() ? From : Sender;
    if (Disclose_Receipts)
        MailText.push_back("To: disclosed recipients list");
    else
        for (const std::string& line : Recipients)
            MailText.push_back("To: " + WithinOneLine(line));
    smtp_->MailTo = Recipients;
    for (const std::string& line : CC) {
        MailText.push_back("CC: " + WithinOneLine(line));
        smtp_->MailTo.push_back(line);
    }
    smtp_->MailTo.insert(smtp_->MailTo.end(), BCC.begin(), BCC.end());
    T_MailNews::Action();
    smtp_->MailText = MailText;
    try {
        smtp_->Action();
    } catch (...) {
        CleanUp(mailFromSetHere);
        throw;
    }
    CleanUp(mailFromSetHere);
}

void T_Mail::CleanUp(bool mailFromSetHere) {
    if (mailFromSetHere)
        smtp_->MailFrom.clear();
    MailText.clear();
}
