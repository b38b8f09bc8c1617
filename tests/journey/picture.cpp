/*
 * Measures screenshots of the view for the journey tests. Each row's background is estimated from
 * the picture's two end strips, and modelMask marks the pixels that differ from it; modelPixels
 * gathers those pixels, while mainPart keeps only the largest 8-connected piece of them. Both run
 * the area through clipped and modelMask first, then add each kept pixel's colour, position and
 * bounds. The other functions summarise a pixel set's shades or colours, count differences between
 * two pictures, classify the selection and highlight colours, and pick a point on the sample
 * plate.
 */
#include "tests/journey/picture.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <unordered_map>

namespace korvala::test {

// The weights sum to 1000, so the result stays within 0..255 and is truncated; white (255,255,255)
// gives 255000/1000 = 255.
int luminance(QRgb c) {
    return (299 * qRed(c) + 587 * qGreen(c) + 114 * qBlue(c)) / 1000;
}

namespace {

// Alpha is ignored; the result runs 0..765, e.g. (200,0,0) against (180,10,0) gives 20+10+0 = 30.
int distance(QRgb a, QRgb b) {
    return std::abs(qRed(a) - qRed(b)) + std::abs(qGreen(a) - qGreen(b)) +
           std::abs(qBlue(a) - qBlue(b));
}

// Which pixels of area stand out from their row's background.
std::vector<char> modelMask(const QImage& image, const QRect& area, int threshold) {
    // Sized to the whole image and indexed y*width+x, so pixels outside area stay 0.
    std::vector<char> mask(std::size_t(image.width()) * std::size_t(image.height()), 0);
    std::unordered_map<QRgb, int> counts;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        // The row's background: its most common colour near the picture's
        // left and right ends, where a centred model does not reach.
        counts.clear();
        // Kept when the loop below sees no pixel, which happens when the picture is six or fewer
        // pixels wide.
        QRgb background = image.pixel(0, y);
        int best = 0;
        // For a width of 1200 the strip is 100, so columns 3..99 and 1100..1196 are counted.
        const int strip = std::max(4, image.width() / 12);
        for (int x = 3; x < image.width() - 3; ++x) {
            if (x >= strip && x < image.width() - strip)
                continue;
            // Alpha is masked off so equal RGB values share one count; the strict > lets the
            // colour that first reaches the top count win ties.
            const int n = ++counts[image.pixel(x, y) & 0xFFFFFF];
            if (n > best) {
                best = n;
                background = image.pixel(x, y);
            }
        }
        for (int x = area.left(); x <= area.right(); ++x)
            mask[std::size_t(y) * std::size_t(image.width()) + std::size_t(x)] =
                distance(image.pixel(x, y), background) > threshold;
    }
    return mask;
}

void add(ModelPixels& out, const QImage& image, int x, int y) {
    out.colours.push_back(image.pixel(x, y));
    out.points.emplace_back(x, y);
    // A default QRect is empty, so the first pixel starts the box and later ones widen it.
    out.bounds = out.bounds.isEmpty() ? QRect(x, y, 1, 1) : out.bounds.united(QRect(x, y, 1, 1));
}

QRect clipped(const QImage& image, QRect area) {
    // An empty area means the whole picture; any other area is cut to the picture, so the loops
    // never read outside it.
    return area.isEmpty() ? image.rect() : area.intersected(image.rect());
}

}  // namespace

ModelPixels modelPixels(const QImage& image, QRect area, int threshold) {
    area = clipped(image, area);
    const std::vector<char> mask = modelMask(image, area, threshold);
    ModelPixels out;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            if (mask[std::size_t(y) * std::size_t(image.width()) + std::size_t(x)])
                add(out, image, x, y);
    return out;
}

ModelPixels mainPart(const QImage& image, QRect area, int threshold) {
    // A view's frame lines run along its edges and would join everything
    // that touches them into one piece.
    area = clipped(image, area).intersected(image.rect().adjusted(3, 3, -3, -3));
    const int w = image.width();
    const std::vector<char> mask = modelMask(image, area, threshold);
    // Pieces by flood fill over 8 neighbours; the biggest is kept.
    std::vector<int> piece(mask.size(), 0);
    std::vector<int> sizes{0};
    std::vector<std::pair<int, int>> stack;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x) {
            const std::size_t i = std::size_t(y) * std::size_t(w) + std::size_t(x);
            if (!mask[i] || piece[i])
                continue;
            const int id = int(sizes.size());
            sizes.push_back(0);
            piece[i] = id;
            stack.emplace_back(x, y);
            // Each pixel is labelled when pushed, so it is pushed once and counted once when
            // popped, into sizes.back(), the piece just opened.
            while (!stack.empty()) {
                const auto [px, py] = stack.back();
                stack.pop_back();
                ++sizes.back();
                for (int dy = -1; dy <= 1; ++dy)
                    for (int dx = -1; dx <= 1; ++dx) {
                        const int nx = px + dx, ny = py + dy;
                        // Neighbours outside area are skipped, so pieces never cross its border.
                        if (!area.contains(nx, ny))
                            continue;
                        const std::size_t n = std::size_t(ny) * std::size_t(w) + std::size_t(nx);
                        if (mask[n] && !piece[n]) {
                            piece[n] = id;
                            stack.emplace_back(nx, ny);
                        }
                    }
            }
        }
    // max_element returns the first maximum, so a tie goes to the piece found first in row order;
    // with no marked pixels, sizes is {0} and the result is empty.
    const int biggest = int(std::max_element(sizes.begin(), sizes.end()) - sizes.begin());
    ModelPixels out;
    if (biggest == 0)
        return out;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            if (piece[std::size_t(y) * std::size_t(w) + std::size_t(x)] == biggest)
                add(out, image, x, y);
    return out;
}

Shades shadesOf(const std::vector<QRgb>& colours) {
    Shades s;
    if (colours.empty())
        return s;
    double sum = 0, squares = 0;
    for (QRgb c : colours) {
        const double l = luminance(c);
        sum += l;
        squares += l * l;
    }
    const double n = double(colours.size());
    s.mean = sum / n;
    // Population variance as mean of squares minus squared mean, floored at 0 against rounding;
    // luminances 100 and 200 give mean 150, 25000-22500 = 2500, spread 50.
    s.spread = std::sqrt(std::max(0.0, squares / n - s.mean * s.mean));
    return s;
}

std::vector<int> distinctShades(const std::vector<QRgb>& colours, double minShare, int gap) {
    std::vector<int> histogram(256, 0);
    for (QRgb c : colours)
        ++histogram[std::size_t(luminance(c))];
    // Each level's weight with its close neighbours: antialiasing and
    // dithering spread one face over a few levels.
    std::vector<std::pair<int, int>> levels;
    // Level l's weight sums levels l-2..l+2, so a face split over 100 and 101 scores fully at
    // both.
    for (int l = 0; l < 256; ++l) {
        int w = 0;
        for (int d = -2; d <= 2; ++d)
            if (l + d >= 0 && l + d < 256)
                w += histogram[std::size_t(l + d)];
        levels.emplace_back(w, l);
    }
    // Descending by weight, then by higher level on equal weight.
    std::sort(levels.rbegin(), levels.rend());
    std::vector<int> chosen;
    const double needed = minShare * double(colours.size());
    for (const auto& [weight, level] : levels) {
        // Stops at the first level below the share; levels with zero weight are never chosen, even
        // when minShare is 0.
        if (weight < needed || weight == 0)
            break;
        // Greedy: with gap 12, once 100 is chosen, 108 is skipped and 115 is kept.
        const bool apart = std::all_of(chosen.begin(), chosen.end(),
                                       [&](int c) { return std::abs(c - level) >= gap; });
        if (apart)
            chosen.push_back(level);
    }
    return chosen;
}

std::vector<QRgb> distinctColours(const std::vector<QRgb>& colours, double minShare, int gap) {
    std::unordered_map<int, int> bins;
    for (QRgb c : colours)
        ++bins[(qRed(c) >> 4) << 8 | (qGreen(c) >> 4) << 4 | (qBlue(c) >> 4)];
    std::vector<std::pair<int, int>> ranked;
    for (const auto& [bin, n] : bins)
        ranked.emplace_back(n, bin);
    std::sort(ranked.rbegin(), ranked.rend());
    std::vector<QRgb> chosen;
    const double needed = minShare * double(colours.size());
    for (const auto& [n, bin] : ranked) {
        if (n < needed)
            break;
        // The middle of the bin: key 3169 gives (200,104,24).
        const QRgb centre =
            qRgb((bin >> 8) * 16 + 8, (bin >> 4 & 15) * 16 + 8, (bin & 15) * 16 + 8);
        const bool apart = std::all_of(chosen.begin(), chosen.end(),
                                       [&](QRgb c) { return distance(c, centre) >= gap; });
        if (apart)
            chosen.push_back(centre);
    }
    return chosen;
}

long changedPixels(const QImage& a, const QImage& b, QRect area, int threshold) {
    // -1 marks pictures of different sizes.
    if (a.size() != b.size())
        return -1;
    if (area.isEmpty())
        area = a.rect();
    long n = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            n += distance(a.pixel(x, y), b.pixel(x, y)) > threshold ? 1 : 0;
    return n;
}

bool selectionGreen(QRgb c) {
    // Green must lead both other channels by more than double plus 30: (40,150,40) passes, since
    // 150 > 110.
    return qGreen(c) > 90 && qGreen(c) > 2 * qRed(c) + 30 && qGreen(c) > 2 * qBlue(c) + 30;
}

bool highlightRed(QRgb c) {
    return qRed(c) > 150 && qGreen(c) < 80 && qBlue(c) < 80;
}

QPoint samplePlatePoint(const ModelPixels& model) {
    // Points are stored in row order and the comparison is strict, so this keeps the leftmost
    // pixel of the lowest row.
    QPoint lowest = model.points.front();
    for (const QPoint& p : model.points)
        if (p.y() > lowest.y())
            lowest = p;
    // A quarter of the box's width to the left: width 400 with the lowest point at x 620 gives
    // column 520.
    const int x = lowest.x() - model.bounds.width() / 4;
    int bottom = -1;
    for (const QPoint& p : model.points)
        if (p.x() == x)
            bottom = std::max(bottom, p.y());
    // Five pixels above the lowest model pixel in that column; a column with no model pixel leaves
    // bottom at -1.
    return QPoint(x, bottom - 5);
}

double aspectOf(const ModelPixels& pixels) {
    if (pixels.bounds.isEmpty())
        return 0;
    // A 300 by 200 box gives 1.5.
    return double(pixels.bounds.width()) / double(pixels.bounds.height());
}

}  // namespace korvala::test
