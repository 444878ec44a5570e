#pragma once

#include <QObject>
#include <QRect>
#include <QSystemTrayIcon>

#include <functional>

// Tells a double click on the tray icon, with any mouse button. The platforms report it unevenly: the X11
// notification area reports a left double click as one, but a middle or right double click as a single
// click, the second press reaching only the icon's own window as a double-click event; a notification
// host over D-Bus may report each click as an activation of its own. So three things count as one double
// click: a DoubleClick activation, a double-click mouse event over the icon's place on the screen, and
// two clicks of the same button within the desktop's double-click interval. Reports that follow within
// that interval belong to the same double click.
class TTrayDoubleClick : public QObject {
    Q_OBJECT

public:
    // Becomes a child of `icon` and watches the application's mouse events.
    explicit TTrayDoubleClick(QSystemTrayIcon* icon);

    // The icon's place on the screen, and a clock in milliseconds; tests stand in for the platform.
    std::function<QRect()> IconGeometry;
    std::function<qint64()> Now;

signals:
    void DoubleClicked();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void Activated(QSystemTrayIcon::ActivationReason reason);
    void Report();
    bool WithinInterval(qint64 since) const;

    QSystemTrayIcon::ActivationReason lastClick_ = QSystemTrayIcon::Unknown;
    qint64 lastClickTime_ = 0;
    bool reported_ = false;
    qint64 lastReportTime_ = 0;
};
