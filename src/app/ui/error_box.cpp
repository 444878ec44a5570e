/*
 * Reports a failure in a modal box or, where NoDisplay holds, on standard error.
 */
#include "app/ui/error_box.h"

#include <QGuiApplication>
#include <QMessageBox>
#include <QString>

#include <cstdio>
#include <string>

bool NoDisplay() {
    // The platform name is known only once the QGuiApplication exists.
    const QString platform = QGuiApplication::platformName();
    return platform == QLatin1String("offscreen") || platform == QLatin1String("minimal");
}

void ShowErrorBox(QWidget* parent, std::string_view caption, std::string_view text) {
    const auto utf8 = [](std::string_view s) {
        // A string_view need not end with a null, so its size goes along.
        return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
    };
    QMessageBox box(QMessageBox::Critical, utf8(caption), utf8(text).replace('\r', '\n'), QMessageBox::Ok,
                    parent);
    // Blocks in its own event loop until the user answers.
    box.exec();
}

void ReportEndingFailure(QWidget* parent, std::string_view caption, std::string_view text) {
    if (!NoDisplay()) {
        ShowErrorBox(parent, caption, text);
        return;
    }
    std::string message = "pipster: ";
    message += caption;
    message += '\n';
    message += text;
    // Here the caption's \r is replaced too; "a\rb" prints as two lines.
    for (char& c : message)
        if (c == '\r')
            c = '\n';
    std::fprintf(stderr, "%s\n", message.c_str());
}
