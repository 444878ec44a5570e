#pragma once

#include <QFont>

#include <vector>

class QWidget;

// The font of the window's controls. Their places were measured for DejaVu Sans Condensed at 10 pixels
// (fonts-dejavu-extra), in which every caption fits. Where that face is missing, the system gives another,
// mostly wider one, which would cut captions: FitWindowFont then takes smaller sizes until every caption
// fits again, so the window never shows a cut caption.
QFont WindowFont();

// Steps the font of `window` down a pixel at a time, to 6 pixels at least, while a caption is cut.
void FitWindowFont(QWidget* window);

// The check boxes, radio buttons and push buttons of `window` whose caption is wider than the room
// their style gives it.
std::vector<const QWidget*> CutCaptions(const QWidget* window);
