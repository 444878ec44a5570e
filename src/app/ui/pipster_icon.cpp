#include "app/ui/pipster_icon.h"

#include <QPainter>
#include <QPainterPath>

QPixmap PipsterPixmap(int size) {
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.scale(size / 32.0, size / 32.0);

    // The phone: a dark body with a light screen, standing at the right.
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0x2b, 0x3a, 0x55));
    p.drawRoundedRect(QRectF(17.5, 3, 12.5, 26), 2.5, 2.5);
    p.setBrush(QColor(0x9f, 0xe0, 0x8a));
    p.drawRect(QRectF(19.5, 6, 8.5, 11));
    p.setBrush(QColor(0xc8, 0xd2, 0xe0));
    for (int row = 0; row < 2; ++row)
        for (int col = 0; col < 3; ++col)
            p.drawRect(QRectF(19.8 + col * 3, 19.5 + row * 3.5, 2, 2));

    // The letter in front of it, flying in from the left.
    const QRectF envelope(2, 9, 19, 13);
    p.setPen(QPen(QColor(0x1d, 0x4f, 0x91), 1.2));
    p.setBrush(QColor(0xff, 0xf6, 0xd5));
    p.drawRect(envelope);
    QPainterPath flap;
    flap.moveTo(envelope.topLeft());
    flap.lineTo(envelope.center().x(), envelope.top() + 7.5);
    flap.lineTo(envelope.topRight());
    p.setBrush(Qt::NoBrush);
    p.drawPath(flap);

    // Motion lines behind the letter.
    p.setPen(QPen(QColor(0xd9, 0x3a, 0x2b), 1.4, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(0.8, 25), QPointF(6, 25));
    p.drawLine(QPointF(2.5, 27.5), QPointF(10, 27.5));
    return pixmap;
}

QIcon PipsterIcon() {
    QIcon icon;
    for (int size : {16, 22, 24, 32, 48, 64, 128})
        icon.addPixmap(PipsterPixmap(size));
    return icon;
}
