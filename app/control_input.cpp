/*
 * Translates between Qt input and the control's numbers: virtualKeyOf maps Qt key codes to
 * virtual-key codes, and controlCursor turns the control's cursor numbers into QCursors. Tool
 * cursors are painted on demand by draw. It builds one path of unfilled strokes and one of filled
 * heads on a transparent 32-pixel pixmap, and strokes each path through outlined. controlCursor
 * keeps every drawn image in a static map, so each tool cursor is painted once. The other listed
 * numbers map to toolkit shapes, and any remaining number gets the arrow.
 */
#include "app/control_input.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <map>

#include "control/navigation_state.h"

namespace korvala::app {

unsigned virtualKeyOf(int qtKey) {
    // Qt's codes for these two ranges equal their upper-case ASCII codes, which is what the
    // virtual-key codes use, so they pass through unchanged.
    if ((qtKey >= Qt::Key_A && qtKey <= Qt::Key_Z) || (qtKey >= Qt::Key_0 && qtKey <= Qt::Key_9))
        return unsigned(qtKey);  // the same as their ASCII upper case
    // F1 to F24 are contiguous in both numberings, so an offset is enough: F5 is Key_F1 + 4,
    // giving 0x70 + 4 = 0x74.
    if (qtKey >= Qt::Key_F1 && qtKey <= Qt::Key_F24)
        return 0x70u + unsigned(qtKey - Qt::Key_F1);
    switch (qtKey) {
        case Qt::Key_Backspace:
            return 0x08;
        case Qt::Key_Tab:
        // Shift+Tab arrives as Backtab; it is given Tab's code, so both map to the same key.
        case Qt::Key_Backtab:
            return 0x09;
        case Qt::Key_Return:
        // Enter on the keypad and Return share one code, as the two Alt keys do below.
        case Qt::Key_Enter:
            return 0x0D;
        case Qt::Key_Shift:
            return 0x10;
        case Qt::Key_Control:
            return 0x11;
        case Qt::Key_Alt:
        case Qt::Key_AltGr:
            return 0x12;
        case Qt::Key_Pause:
            return 0x13;
        case Qt::Key_CapsLock:
            return 0x14;
        case Qt::Key_Escape:
            return 0x1B;
        case Qt::Key_Space:
            return 0x20;
        case Qt::Key_PageUp:
            return 0x21;
        case Qt::Key_PageDown:
            return 0x22;
        case Qt::Key_End:
            return 0x23;
        case Qt::Key_Home:
            return 0x24;
        case Qt::Key_Left:
            return 0x25;
        case Qt::Key_Up:
            return 0x26;
        case Qt::Key_Right:
            return 0x27;
        case Qt::Key_Down:
            return 0x28;
        case Qt::Key_Insert:
            return 0x2D;
        case Qt::Key_Delete:
            return 0x2E;
        case Qt::Key_Meta:
            return 0x5B;
        case Qt::Key_Menu:
            return 0x5D;
        // A key with no case here gives 0; the frame's key handling passes that 0 on to
        // findKeyBinding like any other code.
        default:
            return 0;
    }
}

namespace {

// Width and height of every painted cursor; the hot spot defaults to its centre, (16, 16).
constexpr int kSize = 32;

// Drawn twice, wide in white and narrow in black, so the cursor shows on
// the dark and on the light end of the background gradient.
void outlined(QPainter& p, const QPainterPath& path, bool filled) {
    // The wide white pass has no brush, so a filled head's inside is painted only once, in black,
    // by the second pass.
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(Qt::white, 5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.drawPath(path);
    p.setPen(QPen(Qt::black, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(filled ? QBrush(Qt::black) : QBrush(Qt::NoBrush));
    p.drawPath(path);
}

QPainterPath arrowHead(QPointF tip, QPointF direction) {
    // side is direction turned a quarter turn; for a unit direction the head is 5 pixels long and
    // 7 wide. For tip (26, 12) and direction (0, -1), side is (1, 0) and the base corners are
    // (29.5, 17) and (22.5, 17).
    const QPointF side(-direction.y(), direction.x());
    QPainterPath head;
    head.moveTo(tip);
    head.lineTo(tip - direction * 5 + side * 3.5);
    head.lineTo(tip - direction * 5 - side * 3.5);
    head.closeSubpath();
    return head;
}

// A painted cursor with its hot spot in pixmap coordinates.
struct CursorImage {
    QPixmap pixmap;
    int hotX, hotY;
};

CursorImage draw(int cursor) {
    QPixmap pixmap(kSize, kSize);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath lines, heads;
    // Only the zoom and fly cases move the hot spot away from the centre.
    int hotX = kSize / 2, hotY = kSize / 2;
    switch (cursor) {
        case Nimbrel::kCursorRotate: {
            // Three quarters of a circle with an arrow at its end.
            lines.arcMoveTo(QRectF(6, 6, 20, 20), 90);
            // Qt's angles run counter-clockwise from the right, so the arc starts at the top (16,
            // 6) and sweeps 270 degrees over the left and bottom to the right side (26, 16), where
            // the head at (26, 12) points on upward.
            lines.arcTo(QRectF(6, 6, 20, 20), 90, 270);
            heads = arrowHead(QPointF(26, 12), QPointF(0, -1));
            break;
        }
        case Nimbrel::kCursorZoom:
            // A magnifier with a plus: the lens is the hot spot.
            lines.addEllipse(QRectF(3, 3, 17, 17));
            lines.moveTo(17, 17);
            lines.lineTo(28, 28);
            lines.moveTo(7.5, 11.5);
            lines.lineTo(15.5, 11.5);
            lines.moveTo(11.5, 7.5);
            lines.lineTo(11.5, 15.5);
            // The lens circle's centre is at 3 + 17 / 2 = 11.5; the hot spot is the whole pixel
            // 11, 11.
            hotX = hotY = 11;
            break;
        case Nimbrel::kCursorPan:
            // Four arrows out of the middle.
            lines.moveTo(16, 5);
            lines.lineTo(16, 27);
            lines.moveTo(5, 16);
            lines.lineTo(27, 16);
            heads = arrowHead(QPointF(16, 2), QPointF(0, -1));
            heads.addPath(arrowHead(QPointF(16, 30), QPointF(0, 1)));
            heads.addPath(arrowHead(QPointF(2, 16), QPointF(-1, 0)));
            heads.addPath(arrowHead(QPointF(30, 16), QPointF(1, 0)));
            break;
        case Nimbrel::kCursorFly:
            // A dart pointing forward (up), with its wings.
            heads.moveTo(16, 2);
            heads.lineTo(27, 26);
            heads.lineTo(16, 20);
            heads.lineTo(5, 26);
            heads.closeSubpath();
            // The hot spot sits on the dart's tip at (16, 2), not on its middle.
            hotY = 2;
            break;
        case Nimbrel::kCursorWalk:
            // Two footprints, one ahead of the other.
            heads.addEllipse(QRectF(7, 13, 7, 12));
            heads.addEllipse(QRectF(8, 26, 5, 4));
            heads.addEllipse(QRectF(18, 3, 7, 12));
            heads.addEllipse(QRectF(19, 16, 5, 4));
            break;
        case Nimbrel::kCursorMeasure:
            // Cross hairs with a ruler's ticks below them.
            lines.moveTo(16, 3);
            lines.lineTo(16, 13);
            lines.moveTo(16, 19);
            lines.lineTo(16, 29);
            lines.moveTo(3, 16);
            lines.lineTo(13, 16);
            lines.moveTo(19, 16);
            lines.lineTo(29, 16);
            // Ticks fall at x = 20, 23, 26 and 29; odd x (23, 29) end at 27 and even x (20, 26) at
            // 29, so short and long ticks alternate.
            for (int x = 20; x <= 29; x += 3) {
                lines.moveTo(x, 24);
                lines.lineTo(x, x % 2 ? 27 : 29);
            }
            heads.addRect(QRectF(15, 15, 2, 2));
            break;
        // Any number without its own case also gets the track image, but controlCursor calls draw
        // only for the seven tool numbers.
        default:  // track
            lines.moveTo(16, 6);
            lines.lineTo(16, 13);
            lines.moveTo(16, 19);
            lines.lineTo(16, 26);
            lines.moveTo(6, 16);
            lines.lineTo(13, 16);
            lines.moveTo(19, 16);
            lines.lineTo(26, 16);
            heads.addEllipse(QRectF(14.5, 14.5, 3, 3));
            break;
    }
    // An empty path skips its pass: fly and walk have no strokes, and zoom has no heads.
    if (!lines.isEmpty())
        outlined(p, lines, false);
    if (!heads.isEmpty())
        outlined(p, heads, true);
    // Painting ends here, before the pixmap is copied into the returned value.
    p.end();
    return {pixmap, hotX, hotY};
}

}  // namespace

QCursor controlCursor(int cursor) {
    switch (cursor) {
        case Nimbrel::kCursorRotate:
        case Nimbrel::kCursorZoom:
        case Nimbrel::kCursorPan:
        case Nimbrel::kCursorFly:
        case Nimbrel::kCursorWalk:
        case Nimbrel::kCursorMeasure:
        case Nimbrel::kCursorTrack: {
            // Drawn once; pixmaps belong to the user-interface thread.
            static std::map<int, CursorImage> images;
            auto it = images.find(cursor);
            if (it == images.end())
                it = images.emplace(cursor, draw(cursor)).first;
            return QCursor(it->second.pixmap, it->second.hotX, it->second.hotY);
        }
        // Only the numbers below get a toolkit shape; any other number, including 32512, reaches
        // the arrow in the default case.
        case 32513:
            return QCursor(Qt::IBeamCursor);
        case 32514:
            return QCursor(Qt::WaitCursor);
        case 32515:
            return QCursor(Qt::CrossCursor);
        case 32646:
            return QCursor(Qt::SizeAllCursor);
        case 32648:
            return QCursor(Qt::ForbiddenCursor);
        case 32649:
            return QCursor(Qt::PointingHandCursor);
        case 32650:
            return QCursor(Qt::BusyCursor);
        default:
            return QCursor(Qt::ArrowCursor);
    }
}

}  // namespace korvala::app
