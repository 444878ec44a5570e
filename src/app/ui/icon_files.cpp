// Build tool: writes the program's icon, as PipsterPixmap paints it, into a hicolor icon theme folder, so
// that the desktop shows the same picture as the window and the tray.
//
//   pipster_icon_files FOLDER SIZE...     writes FOLDER/SIZExSIZE/apps/pipster.png for each SIZE
#include "app/ui/pipster_icon.h"

#include <QDir>
#include <QGuiApplication>

#include <cstdio>
#include <string>

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fputs("usage: pipster_icon_files FOLDER SIZE...\n", stderr);
        return 2;
    }
    // The build has no display, and painting a pixmap needs none.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const QString folder = QString::fromLocal8Bit(argv[1]);
    for (int i = 2; i < argc; ++i) {
        const int size = std::stoi(argv[i]);
        const QString apps = QStringLiteral("%1/%2x%2/apps").arg(folder).arg(size);
        if (!QDir().mkpath(apps) || !PipsterPixmap(size).save(apps + "/pipster.png", "PNG")) {
            std::fprintf(stderr, "pipster_icon_files: cannot write %s/pipster.png\n", qPrintable(apps));
            return 1;
        }
    }
    return 0;
}
