#pragma once

#include <QIcon>
#include <QPixmap>

// The program's own icon, painted in code: a letter on its way to a phone, for the window, the tray and
// the picture in the window.
QPixmap PipsterPixmap(int size);
QIcon PipsterIcon();
