/*
 * Draws the program icon with QPainter in a fixed 64-by-64 coordinate space that is scaled to the
 * requested size, so every size shows the same picture. The pixmap function wraps the image, and
 * programIcon() gathers four rendered sizes into one QIcon.
 */
#include "gui/ProgramIcon.h"

#include <QPainter>
#include <QPainterPath>

QImage programIconImage(int size)
{
    // Premultiplied ARGB is filled transparent, so everything outside the house stays see-through.
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    // Every coordinate below is in 64ths. At size 16 the factor is 0.25, so the roof's peak (32,
    // 6) lands at (8, 1.5).
    p.scale(size / 64.0, size / 64.0);

    // Roof and walls.
    QPainterPath roof;
    roof.moveTo(4, 30);
    roof.lineTo(32, 6);
    roof.lineTo(60, 30);
    roof.closeSubpath();
    p.setPen(QPen(QColor(120, 30, 20), 2));
    p.setBrush(QColor(200, 60, 40));
    p.drawPath(roof);
    p.setPen(QPen(QColor(60, 60, 70), 2));
    p.setBrush(QColor(235, 225, 200));
    p.drawRect(QRectF(10, 30, 44, 30));

    // The recorder's screen with a pulse line across it.
    p.setBrush(QColor(20, 60, 40));
    p.drawRoundedRect(QRectF(16, 35, 32, 20), 3, 3);
    p.setPen(QPen(QColor(90, 255, 120), 2));
    p.setBrush(Qt::NoBrush);
    // The points stay inside the screen rectangle, which spans x 16–48 and y 35–55.
    const QPointF pulse[] = {{18, 46}, {25, 46}, {28, 39}, {32, 52}, {36, 43}, {38, 46}, {46, 46}};
    p.drawPolyline(pulse, int(std::size(pulse)));
    p.end();
    return image;
}

QPixmap programIconPixmap(int size)
{
    return QPixmap::fromImage(programIconImage(size));
}

QIcon programIcon()
{
    QIcon icon;
    // Each size is rendered from the vector drawing, so small sizes are not downscaled copies of a
    // large one.
    for (int size : {16, 32, 48, 64})
        icon.addPixmap(programIconPixmap(size));
    return icon;
}
