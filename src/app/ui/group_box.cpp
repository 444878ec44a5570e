#include "app/ui/group_box.h"

#include <QGroupBox>

namespace {

void SetTextColour(QWidget* widget, Qt::GlobalColor colour) {
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, colour);
    widget->setPalette(palette);
}

} // namespace

QGroupBox* MakeGroupBox(QWidget* parent, const QString& caption, const QRect& place, bool blue) {
    auto* group = new QGroupBox(caption, parent);
    group->setGeometry(place);
    if (blue)
        SetTextColour(group, Qt::blue);
    return group;
}

void KeepContentsBlack(QGroupBox* group) {
    for (QWidget* child : group->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        SetTextColour(child, Qt::black);
}
