#include "lx/ui/LxViewPictures.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

#include <cmath>

namespace {

constexpr double cPi = 3.14159265358979323846;

// Classic frame: a small camera on the left whose lens glint turns, and signal arcs
// on the right that fill up in four steps.
QImage DrawClassicIcon(int index)
{
    QImage img(cLxClassicIconSize, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);

    // Camera body and lens.
    p.setPen(QPen(QColor(40, 40, 40), 1));
    p.setBrush(QColor(96, 104, 120));
    p.drawRoundedRect(QRectF(2.5, 9.5, 20, 14), 2, 2);
    p.setBrush(QColor(60, 64, 72));
    p.drawRect(QRectF(8.5, 6.5, 8, 3));
    p.setBrush(QColor(20, 24, 32));
    p.drawEllipse(QPointF(12.5, 16.5), 5, 5);
    const double a = index * 2 * cPi / cLxClassicFrames;
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(170, 220, 255));
    p.drawEllipse(QPointF(12.5 + 3 * std::cos(a), 16.5 - 3 * std::sin(a)), 1.5, 1.5);

    // Signal arcs.
    const int lit = index % 4; // 0..3 arcs lit
    for (int k = 0; k < 3; ++k) {
        const QColor c = k < lit ? QColor(0, 120, 215) : QColor(180, 190, 200);
        p.setPen(QPen(c, 2.5, Qt::SolidLine, Qt::RoundCap));
        p.setBrush(Qt::NoBrush);
        const double r = 6 + 7 * k;
        p.drawArc(QRectF(22 - r, 16 - r, 2 * r, 2 * r), -40 * 16, 80 * 16);
    }
    // A dot marking the second half of the cycle keeps all sixteen frames apart.
    p.setPen(Qt::NoPen);
    p.setBrush(index < 8 ? QColor(0, 160, 60) : QColor(220, 120, 0));
    p.drawEllipse(QPointF(47.5, 4.5), 2.5, 2.5);
    p.end();
    return img;
}

// Modern base: a disc with a camera glyph.
QImage DrawModernBase()
{
    QImage img(cLxModernIconSize, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(255, 255, 255, 60));
    p.drawEllipse(QRectF(2, 2, 44, 44));
    p.setBrush(QColor(255, 255, 255));
    p.drawRoundedRect(QRectF(14, 19, 16, 11), 2, 2);
    QPainterPath lens;
    lens.moveTo(30, 22);
    lens.lineTo(35, 19);
    lens.lineTo(35, 30);
    lens.lineTo(30, 27);
    lens.closeSubpath();
    p.drawPath(lens);
    p.end();
    return img;
}

// Modern frame n (1..11): a spinner arc at the n-th of eleven positions.
QImage DrawModernFrame(int n)
{
    QImage img(cLxModernIconSize, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.setBrush(Qt::NoBrush);
    const int start = 90 * 16 - (n - 1) * 360 * 16 / (cLxModernFrames - 1);
    p.setPen(QPen(QColor(255, 255, 255), 4, Qt::SolidLine, Qt::RoundCap));
    p.drawArc(QRectF(4, 4, 40, 40), start, -90 * 16);
    p.setPen(QPen(QColor(255, 255, 255, 110), 4, Qt::SolidLine, Qt::RoundCap));
    p.drawArc(QRectF(4, 4, 40, 40), start - 100 * 16, -60 * 16);
    p.end();
    return img;
}

// Direction cursor: an arrow at angle deg (0 right, 90 up), a ring for the centre,
// a barred ring for stop.
QCursor DrawCursor(int number)
{
    QPixmap pix(32, 32);
    pix.fill(Qt::transparent);
    QPainter p(&pix);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(Qt::black, 1));
    p.setBrush(Qt::white);
    auto arrow = [&](double deg) {
        QPainterPath path;
        path.moveTo(14, 0);
        path.lineTo(2, -9);
        path.lineTo(2, -4);
        path.lineTo(-12, -4);
        path.lineTo(-12, 4);
        path.lineTo(2, 4);
        path.lineTo(2, 9);
        path.closeSubpath();
        p.save();
        p.translate(16, 16);
        p.rotate(-deg);
        p.drawPath(path);
        p.restore();
    };
    switch (number) {
    case 1982: arrow(180); break;
    case 1983: arrow(0); break;
    case 1984: arrow(90); break;
    case 1985: arrow(270); break;
    case 1986: arrow(225); break;
    case 1987: arrow(135); break;
    case 1988: arrow(315); break;
    case 1989: arrow(45); break;
    case 1990:
        p.drawEllipse(QPointF(16, 16), 9, 9);
        p.setBrush(Qt::black);
        p.drawEllipse(QPointF(16, 16), 3, 3);
        break;
    default:
        p.setPen(QPen(Qt::black, 3));
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(QPointF(16, 16), 10, 10);
        p.drawLine(QPointF(9, 23), QPointF(23, 9));
        break;
    }
    p.end();
    return QCursor(pix, 16, 16);
}

} // namespace

TLxViewPictures::TLxViewPictures()
{
    for (int i = 0; i < cLxClassicFrames; ++i)
        FPictures.emplace(ClassicIconName(i), DrawClassicIcon(i));
    FPictures.emplace(ModernFrameName(0), DrawModernBase());
    for (int n = 1; n < cLxModernFrames; ++n)
        FPictures.emplace(ModernFrameName(n), DrawModernFrame(n));
    for (int number = 1982; number <= 1991; ++number)
        FCursors.emplace(number, DrawCursor(number));
}

const TLxViewPictures& TLxViewPictures::Instance()
{
    static const TLxViewPictures pictures;
    return pictures;
}

const QImage& TLxViewPictures::Picture(const QString& name) const
{
    static const QImage empty;
    const auto it = FPictures.find(name);
    return it == FPictures.end() ? empty : it->second;
}

QString TLxViewPictures::ClassicIconName(int index)
{
    return QStringLiteral("LXACAMANI_%1").arg(index, 2, 10, QLatin1Char('0'));
}

QString TLxViewPictures::ModernFrameName(int n)
{
    return QStringLiteral("LXACAMANI_%1").arg(200 + n);
}

QCursor TLxViewPictures::Cursor(int number) const
{
    const auto it = FCursors.find(number);
    return it == FCursors.end() ? QCursor(Qt::ArrowCursor) : it->second;
}
