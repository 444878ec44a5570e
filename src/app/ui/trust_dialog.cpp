/*
 * Builds a window that shows a server's certificate and lets the user accept or refuse it. The
 * constructor does all the work: it lays out the question, a table of the certificate's details
 * and two buttons, then wires the buttons. Accepting emits the certificate's PEM through Trusted;
 * storing it is left to whoever is connected.
 */
#include "app/ui/trust_dialog.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

QString Text(const std::string& utf8) {
    return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}

} // namespace

TTrustDialog::TTrustDialog(QWidget* parent, const QString& server, const TCertificate& certificate)
    : QDialog(parent) {
    setObjectName("TrustDialog");
    setWindowTitle(QStringLiteral("Důvěřovat certifikátu serveru?"));
    setModal(false);
    // Closing deletes the dialog, so it must be created with new, and a pointer to it is not valid
    // for long after.
    setAttribute(Qt::WA_DeleteOnClose);
    auto* question = new QLabel(
        QStringLiteral("Certifikát serveru %1 nepodepsala žádná certifikační autorita, které Pipster "
                       "důvěřuje; takový mívají firemní a vlastní servery.\n\n"
                       "Důvěřujte mu jen tehdy, když otisk souhlasí s tím, který vám sdělil správce serveru. "
                       "Pipster ho pak uloží do souboru certifikaty.pem; jiný certifikát téhož serveru znovu "
                       "odmítne.")
            .arg(server),
        this);
    question->setWordWrap(true);
    details_ = new QLabel(this);
    details_->setObjectName("Details");
    details_->setTextFormat(Qt::RichText);
    details_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // Escapes both cells, as the label renders rich text: a "<" in a certificate's subject shows
    // as itself and starts no tag.
    const auto row = [](const QString& name, const QString& value) {
        return "<tr><td><b>" + name.toHtmlEscaped() + "</b>&nbsp;</td><td>" + value.toHtmlEscaped() +
               "</td></tr>";
    };
    QString fingerprint = Text(certificate.Sha256);
    // At three characters a byte, 16 bytes take 48; a shorter text stays on one line.
    if (fingerprint.size() > 48)
        fingerprint.insert(48, '\n'); // two lines of 16 bytes
    // The line break becomes a tag only after row has escaped the fingerprint; put in earlier,
    // "<br>" would show as text.
    details_->setText("<table>" + row(QStringLiteral("Server:"), server) +
                      row(QStringLiteral("Vydán pro:"), Text(certificate.Subject)) +
                      row(QStringLiteral("Vydal:"), Text(certificate.Issuer)) +
                      row(QStringLiteral("Platný od:"), Text(certificate.NotBefore)) +
                      row(QStringLiteral("Platný do:"), Text(certificate.NotAfter)) +
                      row(QStringLiteral("Otisk SHA-256:"), fingerprint).replace('\n', "<br>") + "</table>");
    auto* buttons = new QDialogButtonBox(this);
    trust_ = buttons->addButton(QStringLiteral("&Důvěřovat"), QDialogButtonBox::AcceptRole);
    distrust_ = buttons->addButton(QStringLiteral("&Nedůvěřovat"), QDialogButtonBox::RejectRole);
    distrust_->setDefault(true); // Enter never trusts by accident
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(question);
    layout->addWidget(details_);
    layout->addWidget(buttons);
    // A wrapped label gets its height for its width only when the dialog keeps the size its layout asks.
    question->setFixedWidth(440);
    layout->setSizeConstraint(QLayout::SetFixedSize);
    // The handler keeps its own copy, since the click comes long after the constructor's
    // certificate reference may have ended.
    const QString pem = Text(certificate.Pem);
    connect(buttons, &QDialogButtonBox::accepted, this, [this, pem] {
        emit Trusted(pem);
        accept();
    });
    // Refusing emits no Trusted, and neither does Escape, which QDialog also turns into reject.
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
}
