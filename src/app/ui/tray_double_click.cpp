/*
 * Funnels the tray icon's activations and the application's mouse events into Report, which emits
 * DoubleClicked for the first sign of a double click and swallows the echoes that follow within
 * the desktop's interval.
 */
#include "app/ui/tray_double_click.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QMouseEvent>
#include <QWidget>

TTrayDoubleClick::TTrayDoubleClick(QSystemTrayIcon* icon)
    : QObject(icon), IconGeometry([icon] { return icon->geometry(); }),
      Now([] { return QDeadlineTimer::current().deadline(); }) {
    connect(icon, &QSystemTrayIcon::activated, this, &TTrayDoubleClick::Activated);
    qApp->installEventFilter(this);
}

bool TTrayDoubleClick::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::MouseButtonDblClick) {
        // The icon's window is a top-level widget of Qt's own; it is known by its place.
        const auto* window = qobject_cast<const QWidget*>(watched);
        const QRect place = IconGeometry();
        // An empty place means the icon's position is unknown, and then no mouse event counts.
        if (window != nullptr && window->isWindow() && !place.isEmpty() &&
            place.contains(static_cast<QMouseEvent*>(event)->globalPosition().toPoint()))
            Report();
    }
    return false;
}

void TTrayDoubleClick::Activated(QSystemTrayIcon::ActivationReason reason) {
    switch (reason) {
    case QSystemTrayIcon::DoubleClick:
        Report();
        return;
    case QSystemTrayIcon::Trigger:
    case QSystemTrayIcon::MiddleClick:
    case QSystemTrayIcon::Context:
        if (reason == lastClick_ && WithinInterval(lastClickTime_)) {
            // Cleared here too, because Report returns early when it drops an echo; a third click
            // could then pair with the first.
            lastClick_ = QSystemTrayIcon::Unknown;
            Report();
        } else {
            lastClick_ = reason;
            lastClickTime_ = Now();
        }
        return;
    case QSystemTrayIcon::Unknown:
        return;
    }
}

void TTrayDoubleClick::Report() {
    // A dropped report does not renew lastReportTime_: with an interval of 400 ms, reports at
    // 1000, 1300 and 1450 emit at 1000 and 1450. reported_ lets the first one through whatever the
    // clock reads.
    if (reported_ && WithinInterval(lastReportTime_))
        return;
    reported_ = true;
    lastReportTime_ = Now();
    lastClick_ = QSystemTrayIcon::Unknown;
    emit DoubleClicked();
}

bool TTrayDoubleClick::WithinInterval(qint64 since) const {
    return Now() - since <= QApplication::doubleClickInterval();
}
