/*
 * Show picks the route for each message: the tray balloon when ServiceAvailable finds no service,
 * otherwise a GetCapabilities call whose finished handler goes on to Notify. Availability is
 * looked up anew each time, so a service that appears or goes away later changes the route. The
 * reply to Notify is not read.
 */
#include "app/ui/desktop_notifications.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusReply>
#include <QStringList>
#include <QSystemTrayIcon>
#include <QVariantMap>

namespace {

const QString Service = QStringLiteral("org.freedesktop.Notifications");
const QString Path = QStringLiteral("/org/freedesktop/Notifications");

QDBusMessage Call(const QString& method) {
    // The interface bears the same name as the service, so Service is passed for both.
    return QDBusMessage::createMethodCall(Service, Path, Service, method);
}

} // namespace

TDesktopNotifications::TDesktopNotifications(QSystemTrayIcon* tray, QObject* parent)
    : QObject(parent), tray_(tray) {}

bool TDesktopNotifications::ServiceAvailable() const {
    const QDBusConnection bus = QDBusConnection::sessionBus();
    // Without a session bus there is no interface to ask, and the tray takes the message.
    const QDBusConnectionInterface* daemon = bus.isConnected() ? bus.interface() : nullptr;
    if (daemon == nullptr)
        return false;
    if (daemon->isServiceRegistered(Service))
        return true;
    const QDBusReply<QStringList> activatable = daemon->activatableServiceNames();
    return activatable.isValid() && activatable.value().contains(Service);
}

void TDesktopNotifications::Show(const QString& summary, const QString& body) {
    if (!ServiceAvailable()) {
        // With no visible icon or no balloon support the message is dropped.
        if (tray_->isVisible() && QSystemTrayIcon::supportsMessages())
            tray_->showMessage(summary, body, QSystemTrayIcon::Information);
        return;
    }
    // A service that reads markup in the body would take a server's "<" or "&" for some: it is asked first.
    auto* watcher =
        new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(Call("GetCapabilities")), this);
    // Show has returned by the time this runs, so both texts are captured by value.
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, summary, body](QDBusPendingCallWatcher* call) {
                const QDBusPendingReply<QStringList> capabilities = *call;
                // A failed reply counts as no markup. With markup "a<b" is sent as "a&lt;b",
                // otherwise unchanged.
                const bool markup =
                    capabilities.isValid() && capabilities.value().contains(QStringLiteral("body-markup"));
                Notify(summary, markup ? body.toHtmlEscaped() : body);
                call->deleteLater();
            });
}

void TDesktopNotifications::Notify(const QString& summary, const QString& body) {
    QDBusMessage notify = Call(QStringLiteral("Notify"));
    const QVariantMap hints{{QStringLiteral("desktop-entry"), QStringLiteral("cz.pipster.Pipster")}};
    // Order and types follow the Notify signature: 0u, unsigned, replaces no earlier notification,
    // and -1 leaves the expiry to the service.
    notify << QStringLiteral("Pipster") << 0u << QStringLiteral("pipster") << summary << body << QStringList()
           << hints << -1;
    QDBusConnection::sessionBus().send(notify);
}
