// Trusting a server's own certificate from the window, against Dovecot's certificate variants: the
// self-signed one is offered, trusted into certifikaty.pem and the next cycle logs in; expired and
// wrong-name ones are never offered; a different certificate of the same host is refused again.
#include "app/trusted_certificates.h"
#include "app/ui/main_window.h"
#include "app/ui/trust_dialog.h"
#include "net/tcpip.h"
#include "support/mail_servers.h"
#include "support/sample_message.h"
#include "support/scripted_server.h"
#include "window_test_support.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <sys/stat.h>

namespace {

// Reads in binary, so the bytes come back unchanged for exact comparison. A file that can't be
// opened gives an empty string, not an error.
std::string FileText(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// The fingerprint as openssl's own tool gives it.
std::string Fingerprint(const std::filesystem::path& certificate) {
    // The single quotes keep a path with spaces in it one word for the shell.
    const std::string command = "openssl x509 -noout -fingerprint -sha256 -in '" + certificate.string() + "'";
    std::FILE* output = popen(command.c_str(), "r");
    // A SHA-256 fingerprint is 32 hex pairs and 31 colons, 95 characters, so one read holds the
    // line with its label.
    char line[256] = {};
    const bool read = output && std::fgets(line, sizeof line, output);
    if (output)
        pclose(output);
    std::string text = read ? line : "";
    // Drops the label up to the equals sign: "x=AB:CD" becomes "AB:CD". With no equals sign, npos
    // + 1 wraps to 0 and the text stays whole.
    text = text.substr(text.find('=') + 1);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    return text;
}

// The trust dialogs open now.
std::vector<TTrustDialog*> OpenDialogs() {
    std::vector<TTrustDialog*> dialogs;
    // Qt lists hidden top-level widgets too, so a dialog that was closed but not yet deleted is
    // left out by its visibility.
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* dialog = qobject_cast<TTrustDialog*>(widget); dialog && dialog->isVisible())
            dialogs.push_back(dialog);
    return dialogs;
}

class TrustDialog : public testing::Test {
protected:
    void SetUp() override {
        StartWinsock(); // each window's close stops the socket layer
        // The test's name is the account, which gives each test a mailbox of its own.
        user = testing::UnitTest::GetInstance()->current_test_info()->name();
        servers.CreateAccount(user, "heslo");
        servers.Deliver(user, Message("Dotaz"));
        // Emptied last, so that a test counts only the notices its own window sends.
        servers.ClearReceived();
        // Only the path is set here; the file doesn't exist until a test copies one there or
        // trusts a certificate.
        trustFile = dir.Path() / std::string(TrustedCertificatesFileName);
    }

    // A window watching `pop3Server`, its first cycle ended.
    std::unique_ptr<TForm1> Watch(const std::string& pop3Server) {
        TSettings settings = ValidSettings(MailServers::kHost, user, "heslo");
        settings.Pop3Server = pop3Server;
        // Saved before the launch, because the window finds its data.dat in the working directory.
        EXPECT_TRUE(SaveSettings(dir.SettingsFile().string(), settings));
        auto form = Launch();
        form->Button1Click();
        WaitForCycle(*form);
        return form;
    }

    // Calls the timer's handler directly instead of waiting out the interval, and returns when
    // that cycle has ended.
    static void Tick(TForm1& form) {
        form.Watch().Timer2Timer();
        WaitForCycle(form);
    }

    // Each test's window is a local variable, so it is destroyed before these members, while the
    // servers and the working directory still exist.
    MailServers servers;
    std::string user;
    TWorkingDir dir;
    std::filesystem::path trustFile;
};

// Carries no port; the last test appends one.
const std::string SelfSigned = "pop3s://" + std::string(MailServers::kSelfSignedHost);

TEST_F(TrustDialog, SelfSignedCertificateIsOfferedOnceTrustedAndTheNextCycleLogsIn) {
    const std::string authority = FileText(servers.CertificateAuthority());
    std::filesystem::copy_file(servers.CertificateAuthority(), trustFile); // what the user put there
    auto form = Watch(SelfSigned);
    // The panel shows the general failure, and its tooltip gives the cause.
    EXPECT_EQ(form->ControlsForTests().Panels[1]->text(),
              Utf8("Nepodařilo se připojit k poštovnímu serveru !!!"));
    EXPECT_TRUE(form->ControlsForTests().Panels[1]->toolTip().contains(
        Utf8("Certifikát serveru 127.0.1.4 byl odmítnut: je podepsaný sám sebou.")));
    auto dialogs = OpenDialogs();
    ASSERT_EQ(dialogs.size(), 1u);
    const QString details = dialogs[0]->Details()->text();
    // 47 characters are 16 hex pairs and 15 colons, the first half of the fingerprint, so the
    // check doesn't depend on how the dialog joins the two halves.
    for (const std::string& shown : {std::string("127.0.1.4"), std::string("CN=127.0.1.4"),
                                     Fingerprint(servers.SelfSignedCertificate()).substr(0, 47)})
        EXPECT_TRUE(details.contains(Utf8(shown))) << shown << " in " << details.toStdString();

    Tick(*form); // the watch goes on while the dialog waits, and it is not offered again
    EXPECT_EQ(form->ControlsForTests().Panels[1]->text(),
              Utf8("Nepodařilo se připojit k poštovnímu serveru !!!"));
    EXPECT_EQ(OpenDialogs().size(), 1u);

    dialogs[0]->TrustButton()->click();
    EXPECT_EQ(FileText(trustFile), authority + FileText(servers.SelfSignedCertificate()))
        << "appended, what was there kept";
    struct stat status {};
    ASSERT_EQ(stat(trustFile.c_str(), &status), 0);
    // The mask drops the file type and keeps the permission bits: only the owner may read and
    // write.
    EXPECT_EQ(status.st_mode & 07777, 0600u);
    WaitForCycle(*form); // the cycle that trusting ran at once
    EXPECT_EQ(form->ControlsForTests().Panels[1]->text(), "");
    // The one message SetUp delivered.
    EXPECT_EQ(form->ControlsForTests().Label10->text(), "1");
    EXPECT_EQ(servers.WaitForReceived(1).size(), 1u);
    EXPECT_TRUE(OpenDialogs().empty());
    form->close();
}

TEST_F(TrustDialog, DistrustChangesNothingAndIsNotAskedAgain) {
    auto form = Watch(SelfSigned);
    auto dialogs = OpenDialogs();
    ASSERT_EQ(dialogs.size(), 1u);
    dialogs[0]->DistrustButton()->click();
    // No file was put there beforehand, so its absence shows that refusing writes nothing.
    EXPECT_FALSE(std::filesystem::exists(trustFile));
    Tick(*form);
    EXPECT_EQ(form->ControlsForTests().Panels[1]->text(),
              Utf8("Nepodařilo se připojit k poštovnímu serveru !!!"));
    EXPECT_TRUE(OpenDialogs().empty()) << "not offered again in this run";
    form->close();
}

TEST_F(TrustDialog, ExpiredAndWrongNameCertificatesAreNeverOffered) {
    // The authority is in the file before either window starts; the sentences expected below name
    // the expiry and the host name as the cause.
    std::filesystem::copy_file(servers.CertificateAuthority(), trustFile);
    const struct {
        const char* host;
        const char* sentence;
    } cases[] = {
        {MailServers::kExpiredHost, "Certifikát serveru 127.0.1.3 byl odmítnut: jeho platnost vypršela."},
        {MailServers::kWrongNameHost,
         "Certifikát serveru 127.0.1.2 byl odmítnut: je vydán pro jiné jméno serveru."},
    };
    for (const auto& c : cases) {
        auto form = Watch(std::string("pop3s://") + c.host);
        EXPECT_TRUE(form->ControlsForTests().Panels[1]->toolTip().contains(Utf8(c.sentence)));
        EXPECT_TRUE(OpenDialogs().empty()) << c.host;
        // SetUp started the layer for the first window only, so the next one needs it started
        // again.
        form.reset(); // its end stops the socket layer
        StartWinsock();
    }
}

// What was trusted is that certificate, not the host: another one it shows later is refused and asked about.
TEST_F(TrustDialog, AnotherCertificateOfTheSameHostIsRefusedAgain) {
    auto form = Watch(SelfSigned);
    // Asserted, because the next line takes the first element.
    ASSERT_EQ(OpenDialogs().size(), 1u);
    OpenDialogs()[0]->TrustButton()->click();
    WaitForCycle(*form);
    // The trusted certificate has to work first, or the refusal below would prove nothing about
    // the new one.
    ASSERT_EQ(form->ControlsForTests().Panels[1]->text(), "");

    const std::filesystem::path key = dir.Path() / "other.key";
    const std::filesystem::path other = dir.Path() / "other.pem";
    // Same name and address as the trusted certificate and still in date, so what differs is the
    // key and with it the fingerprint. -nodes leaves the key unencrypted, to be loaded without a
    // passphrase.
    const std::string make =
        "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout '" + key.string() +
        "' -out '" + other.string() +
        "' -days 30 -subj /CN=127.0.1.4 -addext subjectAltName=IP:127.0.1.4 2>/dev/null";
    ASSERT_EQ(std::system(make.c_str()), 0);
    // The script holds nothing but a failed handshake, so a client that went on to log in would
    // deviate from it.
    scripted::ScriptedServer impostor({{scripted::ExpectHandshakeFailure()}}, MailServers::kSelfSignedHost,
                                      {other.string(), key.string()}, scripted::TlsStart::FirstByte);
    // This click ends the running watch so that the address can be changed; the second one starts
    // it again.
    form->Button1Click();
    form->ControlsForTests().Edit1->setText(Utf8(SelfSigned + ":" + std::to_string(impostor.Port())));
    form->Button1Click();
    WaitForCycle(*form);
    EXPECT_TRUE(form->ControlsForTests().Panels[1]->toolTip().contains(
        Utf8("Certifikát serveru 127.0.1.4 byl odmítnut: je podepsaný sám sebou.")));
    const auto dialogs = OpenDialogs();
    ASSERT_EQ(dialogs.size(), 1u) << "a certificate not offered before";
    // Host and subject match the first dialog's, so the fingerprint is what tells that the new
    // certificate is being offered.
    EXPECT_TRUE(dialogs[0]->Details()->text().contains(Utf8(Fingerprint(other).substr(0, 47))));
    EXPECT_EQ(impostor.Finish(), "");
    form->close();
}

} // namespace
