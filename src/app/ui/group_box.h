#pragma once

class QGroupBox;
class QRect;
class QString;
class QWidget;

// A group box of the window at its place. In a blue one only the caption is blue: once its controls are
// created, KeepContentsBlack gives them back the black text they would otherwise take from the box, and
// the desktop's colour for the caption of a disabled control.
QGroupBox* MakeGroupBox(QWidget* parent, const QString& caption, const QRect& place, bool blue);
void KeepContentsBlack(QGroupBox* group);
