/*
 * Builds a group box with an optional blue caption and stops that blue from spreading to the
 * controls inside it.
 */
#include "app/ui/group_box.h"

#include <QApplication>
#include <QGroupBox>

QGroupBox* MakeGroupBox(QWidget* parent, const QString& caption, const QRect& place, bool blue) {
    auto* group = new QGroupBox(caption, parent);
    group->setGeometry(place);
    if (blue) {
        QPalette palette = group->palette();
        palette.setColor(QPalette::WindowText, Qt::blue);
        group->setPalette(palette);
    }
    return group;
}

// Reaches the direct children that exist at the call, so it must run after they are created. A box
// nested in the group passes its new palette on to its own contents.
void KeepContentsBlack(QGroupBox* group) {
    for (QWidget* child : group->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        // Black while usable; a disabled control takes the desktop's disabled text, as outside a box.
        QPalette palette = child->palette();
        palette.setColor(QPalette::Active, QPalette::WindowText, Qt::black);
        palette.setColor(QPalette::Inactive, QPalette::WindowText, Qt::black);
        palette.setColor(QPalette::Disabled, QPalette::WindowText,
                         QApplication::palette(child).color(QPalette::Disabled, QPalette::WindowText));
        child->setPalette(palette);
    }
}
