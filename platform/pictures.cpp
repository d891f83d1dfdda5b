// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/pictures.h"

#include <QFont>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <algorithm>

namespace caltrim {
namespace {

// Both drawings are made on a canvas of this size and scaled to the area.
constexpr double kCanvasWidth = 160;
// All coordinates below are in these canvas units, with y growing downwards.
constexpr double kCanvasHeight = 100;

// The highlight sits up and to the left of the centre by a third of the radius. The dark hole is
// drawn last, over the shaded disc. Leaves the painter with no pen, so a caller that wants
// outlines afterwards must set one.
void terminal(QPainter& p, QPointF centre, double radius, QColor colour) {
    QRadialGradient shine(centre - QPointF(radius / 3, radius / 3), radius * 1.4);
    shine.setColorAt(0, colour.lighter(170));
    shine.setColorAt(0.5, colour);
    shine.setColorAt(1, colour.darker(160));
    p.setPen(QPen(QColor(40, 40, 40), 0.6));
    p.setBrush(shine);
    p.drawEllipse(centre, radius, radius);
    p.setBrush(QColor(30, 30, 30));
    p.setPen(Qt::NoPen);
    p.drawEllipse(centre, radius * 0.35, radius * 0.35);
}

void calibratorPanel(QPainter& p) {
    // Case with rack ears.
    p.setPen(QPen(QColor(70, 74, 82), 0.8));
    // Later shapes cover earlier ones. The ears come first, so the case, which starts at x 8,
    // hides the inner edge of the left ear, which spans 2 to 10.
    p.setBrush(QColor(150, 155, 165));
    p.drawRoundedRect(QRectF(2, 16, 8, 68), 1.5, 1.5);
    p.drawRoundedRect(QRectF(150, 16, 8, 68), 1.5, 1.5);
    // Gradient points are canvas coordinates, not relative to the shape: 14 to 86 is the height of
    // the case drawn below, and both must move together.
    QLinearGradient body(0, 14, 0, 86);
    body.setColorAt(0, QColor(226, 229, 234));
    body.setColorAt(1, QColor(184, 189, 198));
    p.setBrush(body);
    p.drawRoundedRect(QRectF(8, 14, 144, 72), 3, 3);

    // Display with a reading.
    p.setPen(QPen(QColor(50, 55, 60), 0.8));
    p.setBrush(QColor(28, 42, 34));
    p.drawRoundedRect(QRectF(16, 24, 64, 24), 1.5, 1.5);
    QFont digits(QStringLiteral("DejaVu Sans Mono"));
    // Sized in pixels, so the digits are measured in canvas units and scale with the drawing; a
    // point size would also depend on the device's resolution.
    digits.setPixelSize(9);
    digits.setBold(true);
    p.setFont(digits);
    p.setPen(QColor(124, 242, 154));
    p.drawText(QRectF(18, 26, 60, 14), Qt::AlignRight | Qt::AlignVCenter,
               QStringLiteral("10.00000 V"));
    QFont small(QStringLiteral("DejaVu Sans"));
    small.setPixelSize(4);
    p.setFont(small);
    p.drawText(QRectF(18, 40, 60, 6), Qt::AlignLeft | Qt::AlignVCenter,
               QStringLiteral("OPR  1 kHz"));

    // Soft keys under the display.
    p.setPen(QPen(QColor(80, 84, 90), 0.5));
    p.setBrush(QColor(96, 102, 112));
    // The keys start at 17, 29.6, 42.2, 54.8 and 67.4; the last ends at 76.4, within the display's
    // 16 to 80.
    for (int i = 0; i < 5; ++i)
        p.drawRoundedRect(QRectF(17 + i * 12.6, 52, 9, 4), 0.8, 0.8);

    // Keypad.
    for (int row = 0; row < 4; ++row) {
        for (int col = 0; col < 3; ++col) {
            // Only the bottom right key is blue.
            p.setBrush(row == 3 && col == 2 ? QColor(58, 112, 190) : QColor(245, 246, 248));
            // The last column ends at x 116, clear of the terminal plate at 124.
            p.drawRoundedRect(QRectF(88 + col * 10, 24 + row * 10, 8, 7), 1, 1);
        }
    }

    // Output terminals: HI and LO, sense pair.
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(205, 208, 214));
    p.drawRoundedRect(QRectF(124, 20, 24, 58), 2, 2);
    terminal(p, QPointF(136, 30), 5, QColor(200, 30, 30));
    terminal(p, QPointF(136, 47), 5, QColor(35, 35, 35));
    terminal(p, QPointF(131, 66), 3, QColor(200, 30, 30));
    terminal(p, QPointF(141, 66), 3, QColor(35, 35, 35));

    // Power switch and standby lamp.
    p.setPen(QPen(QColor(60, 60, 60), 0.5));
    p.setBrush(QColor(60, 60, 64));
    p.drawRoundedRect(QRectF(16, 68, 10, 8), 1, 1);
    p.setBrush(QColor(250, 180, 40));
    p.drawEllipse(QPointF(32, 72), 1.5, 1.5);
}

// Strokes the same path three times, from wide to narrow: the 4.2 dark line shows 0.6 on either
// side of the 3 wide coloured one, and a thin light line shifted up and left gives the shine.
// Without NoBrush the curve would be filled as an area.
void cable(QPainter& p, const QPainterPath& path, QColor colour) {
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(colour.darker(170), 4.2, Qt::SolidLine, Qt::RoundCap));
    p.drawPath(path);
    p.setPen(QPen(colour, 3, Qt::SolidLine, Qt::RoundCap));
    p.drawPath(path);
    p.setPen(QPen(colour.lighter(150), 0.8, Qt::SolidLine, Qt::RoundCap));
    p.drawPath(path.translated(-0.6, -0.6));
}

// `tip` is a reference point, not the end of the pin. For y 96 the body spans 84 to 94 and the pin
// 94 to 99, so a cable has to end 12 above `tip` to meet the body.
void plug(QPainter& p, QPointF tip, QColor colour) {
    p.setPen(QPen(colour.darker(170), 0.6));
    p.setBrush(colour);
    p.drawRoundedRect(QRectF(tip.x() - 3, tip.y() - 12, 6, 10), 1.5, 1.5);
    p.setBrush(QColor(200, 200, 205));
    p.setPen(QPen(QColor(120, 120, 125), 0.4));
    p.drawRect(QRectF(tip.x() - 1, tip.y() - 2, 2, 5));
}

// `y` is the axis of the probe. The parts join end to end along x: tip 20 to 34, guard to 37,
// handle to 71, where the lead starts.
void probe(QPainter& p, double y, QColor colour) {
    // Tip, finger guard, handle and the lead leaving its end.
    p.setPen(QPen(QColor(110, 110, 115), 0.4));
    p.setBrush(QColor(205, 205, 210));
    p.drawRect(QRectF(20, y - 0.6, 14, 1.2));
    p.setPen(QPen(colour.darker(170), 0.5));
    p.setBrush(colour);
    p.drawRoundedRect(QRectF(34, y - 3.5, 3, 7), 1, 1);
    p.drawRoundedRect(QRectF(37, y - 2.2, 34, 4.4), 2, 2);
    QPainterPath lead(QPointF(71, y));
    lead.cubicTo(QPointF(100, y - 4), QPointF(120, y + 6), QPointF(146, y + 1));
    cable(p, lead, colour);
}

void leadSet(QPainter& p) {
    // A pair of meter probes above the shunt.
    probe(p, 8, QColor(200, 32, 32));
    probe(p, 20, QColor(45, 45, 48));

    // Leads from the two current terminals of the shunt down to their plugs.
    QPainterPath red(QPointF(38, 66));
    // Ends at (12, 84), the top of the plug drawn for (12, 96); the black lead mirrors it about x
    // 80.
    red.cubicTo(QPointF(26, 52), QPointF(8, 56), QPointF(12, 84));
    QPainterPath black(QPointF(122, 66));
    black.cubicTo(QPointF(134, 52), QPointF(152, 56), QPointF(148, 84));
    // Drawn before the shunt, so that the terminals at (38, 68) and (122, 68) cover the ends of
    // the leads.
    cable(p, red, QColor(200, 32, 32));
    cable(p, black, QColor(45, 45, 48));
    plug(p, QPointF(12, 96), QColor(200, 32, 32));
    plug(p, QPointF(148, 96), QColor(45, 45, 48));

    // Shunt: base, resistance strips and terminal posts.
    QLinearGradient base(0, 64, 0, 90);
    base.setColorAt(0, QColor(90, 98, 110));
    base.setColorAt(1, QColor(52, 58, 68));
    p.setPen(QPen(QColor(30, 34, 40), 0.8));
    p.setBrush(base);
    p.drawRoundedRect(QRectF(26, 66, 108, 24), 3, 3);
    QLinearGradient copper(0, 56, 0, 68);
    copper.setColorAt(0, QColor(236, 170, 110));
    copper.setColorAt(1, QColor(170, 95, 45));
    p.setBrush(copper);
    p.setPen(QPen(QColor(120, 70, 35), 0.5));
    // Strips at 52, 67, 82 and 97, the last ending at 106. Their feet reach y 67, and the bar
    // drawn next, from 65 to 69, hides them.
    for (int i = 0; i < 4; ++i)
        p.drawRect(QRectF(52 + i * 15, 57, 9, 10));
    p.setBrush(QColor(190, 195, 205));
    p.drawRect(QRectF(46, 65, 68, 4));
    terminal(p, QPointF(38, 68), 6, QColor(214, 170, 60));
    terminal(p, QPointF(122, 68), 6, QColor(214, 170, 60));
    terminal(p, QPointF(52, 82), 3, QColor(214, 170, 60));
    terminal(p, QPointF(108, 82), 3, QColor(214, 170, 60));
}

} // namespace

void paintPicture(QPainter& painter, const QRectF& area, Picture picture) {
    // An empty area would give a zero or negative scale. Returning here, before save(), keeps save
    // and restore paired.
    if (area.width() <= 0 || area.height() <= 0) return;
    // The smaller ratio makes the whole canvas fit: an area of 320 x 300 gives min(2, 3) = 2, a
    // picture of 320 x 200 with 50 free above and below.
    const double scale = std::min(area.width() / kCanvasWidth, area.height() / kCanvasHeight);
    // The drawing functions change pen, brush and font freely; restore() at the end gives the
    // caller its painter back as it was.
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    // The last transformation acts first on a point: the canvas centre (80, 50) moves to the
    // origin, is scaled there and lands on the centre of the area. In another order the picture
    // would be off centre.
    painter.translate(area.center());
    painter.scale(scale, scale);
    painter.translate(-kCanvasWidth / 2, -kCanvasHeight / 2);
    switch (picture) {
    case Picture::CalibratorPanel:
        calibratorPanel(painter);
        break;
    case Picture::LeadSet:
        leadSet(painter);
        break;
    }
    painter.restore();
}

} // namespace caltrim
