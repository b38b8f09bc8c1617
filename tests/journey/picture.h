#pragma once
// Measured properties of a screenshot of the view: which pixels the model
// covers, how bright they are and how far their shades spread, which
// colours are present, what changed between two pictures.

#include <QImage>
#include <QRect>
#include <vector>

namespace korvala::test {

int luminance(QRgb c);

// The pixels that stand out from the view's background. The background
// runs in horizontal bands (a vertical gradient or a plain colour), so each
// row's most common colour near the picture's two ends is taken as its
// background; a pixel belongs to
// the model when it differs from that by more than threshold (summed over
// the three channels). area: the part of the picture to look at (all when
// empty).
struct ModelPixels {
    std::vector<QRgb> colours;
    std::vector<QPoint> points;  // where each colour is
    QRect bounds;
    long count() const { return long(colours.size()); }
};
ModelPixels modelPixels(const QImage& image, QRect area = {}, int threshold = 40);

// The largest connected piece of the model's pixels: the model itself, not
// the overlays (tree text, labels, badges) drawn beside it.
ModelPixels mainPart(const QImage& image, QRect area = {}, int threshold = 40);

// Mean luminance (0..255) and its standard deviation over the pixels.
struct Shades {
    double mean = 0;
    double spread = 0;
};
Shades shadesOf(const std::vector<QRgb>& colours);

// The luminance levels that each hold at least minShare of the pixels
// (within +-2 levels), at least gap levels apart, strongest first.
std::vector<int> distinctShades(const std::vector<QRgb>& colours, double minShare = 0.08,
                                int gap = 12);

// The colours that each hold at least minShare of the pixels (colours
// within 16 levels a channel counted together), at least gap apart
// (summed over the channels), strongest first.
std::vector<QRgb> distinctColours(const std::vector<QRgb>& colours, double minShare = 0.05,
                                  int gap = 60);

// Pixels of area for which the predicate holds.
template <typename Predicate>
long countPixels(const QImage& image, QRect area, Predicate predicate) {
    if (area.isEmpty())
        area = image.rect();
    long n = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            n += predicate(image.pixel(x, y)) ? 1 : 0;
    return n;
}

// Pixels that differ by more than threshold (summed channels) between two
// pictures of the same size.
long changedPixels(const QImage& a, const QImage& b, QRect area = {}, int threshold = 24);

// The selection colour (pure green, lit) and the red of highlight edges
// and outlines.
bool selectionGreen(QRgb c);
bool highlightRed(QRgb c);

// A point on the sample machine's plate after Fit All, outside the
// transparent guard: on the plate's front left side, which runs up to the
// left from the lowest point of the model's picture, a few pixels above
// its lower edge.
QPoint samplePlatePoint(const ModelPixels& model);

// The width over the height of the box around the pixels;
// 0 when none.
double aspectOf(const ModelPixels& pixels);

}  // namespace korvala::test
