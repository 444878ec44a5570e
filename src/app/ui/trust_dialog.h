#pragma once

#include "net/errors.h"

#include <QDialog>
#include <QString>

class QLabel;
class QPushButton;

// Asks the user whether to trust a server's own certificate, which no trusted authority signed: the
// server, the certificate's subject, issuer, validity and SHA-256 fingerprint, and the buttons to trust it
// or not. It waits for nobody: the watch goes on while it is open, and Trusted comes when the user trusts.
class TTrustDialog : public QDialog {
    Q_OBJECT

public:
    TTrustDialog(QWidget* parent, const QString& server, const TCertificate& certificate);

    // For tests that read and click it as a user would.
    QLabel* Details() const { return details_; }
    QPushButton* TrustButton() const { return trust_; }
    QPushButton* DistrustButton() const { return distrust_; }

signals:
    // The PEM of the certificate the user chose to trust.
    void Trusted(const QString& pem);

private:
    QLabel* details_;
    QPushButton* trust_;
    QPushButton* distrust_;
};
