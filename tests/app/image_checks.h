#pragma once
// Pixel counts over screenshots of the viewer window.

#include <QImage>
#include <QRect>
#include <cstdlib>

namespace korvala::test {

// Pixels of rect that stand out from their row's background (the colour at
// the rect's left edge, the background gradient) by more than threshold:
// what a drawn model covers.
inline long modelPixels(const QImage& image, const QRect& rect, int threshold = 60) {
    long count = 0;
    for (int y = rect.top(); y <= rect.bottom(); ++y) {
        const QRgb background = image.pixel(rect.left(), y);
        for (int x = rect.left(); x <= rect.right(); ++x) {
            const QRgb p = image.pixel(x, y);
            count += std::abs(qRed(p) - qRed(background)) +
                         std::abs(qGreen(p) - qGreen(background)) +
                         std::abs(qBlue(p) - qBlue(background)) >
                     threshold;
        }
    }
    return count;
}

inline long modelPixels(const QImage& image) { return modelPixels(image, image.rect()); }

// Pixels of rect that differ between two pictures.
inline long changedPixels(const QImage& a, const QImage& b, const QRect& rect) {
    long count = 0;
    for (int y = rect.top(); y <= rect.bottom(); ++y)
        for (int x = rect.left(); x <= rect.right(); ++x)
            count += a.pixel(x, y) != b.pixel(x, y);
    return count;
}

}  // namespace korvala::test
