#pragma once

#include <QObject>
#include <QString>

class QSystemTrayIcon;

// Tells the user at the desk: a notification through org.freedesktop.Notifications on the session bus,
// which every Linux desktop serves, or the tray icon's balloon where no such service runs (nor can be
// started by the bus). Nothing waits for the service: what it answers comes back through the event loop.
class TDesktopNotifications : public QObject {
    Q_OBJECT

public:
    TDesktopNotifications(QSystemTrayIcon* tray, QObject* parent);

    void Show(const QString& summary, const QString& body);

private:
    bool ServiceAvailable() const;
    void Notify(const QString& summary, const QString& body);

    QSystemTrayIcon* tray_;
};
