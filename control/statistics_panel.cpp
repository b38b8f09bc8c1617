#include "control/statistics_panel.h"

#include <cmath>
#include <limits>

#include "platform/number_text.h"

namespace Nimbrel {

using korvala::platform::formatText;

std::string polygonText(long visible, long total) {
    if (total <= 10000)
        return formatText("%ld/%ld", visible, total);
    return formatText("%ldK/%ldK", visible / 1000, total / 1000);
}

const char* performanceRating(double f) {
    if (f == 0)
        return "N\\A";
    if (f < 5)
        return "Poor";
    if (f < 15)
        return "Average";
    if (f < 25)
        return "Good";
    return "Excellent";
}

std::string statisticsText(const StatisticsNumbers& n, double f) {
    // A rate beyond int (a frame measured in no time) is shown as the largest
    // int rather than whatever the conversion happens to give.
    long rate = 0;
    if (std::isfinite(f))
        rate = f >= double(std::numeric_limits<int>::max()) ? std::numeric_limits<int>::max()
                                                            : long(f);
    return formatText(
        "\nStatistics\n\nVRAM Usage: %ldMB/%ldMB\nCurrent FPS: %ld\nVisible components: "
        "%ld/%ld\nVisible polygons: %s\nOverall performance: %s",
        n.videoMemoryUsed, n.videoMemoryAvailable, rate, n.visibleComponents, n.totalComponents,
        polygonText(n.visiblePolygons, n.totalPolygons).c_str(), performanceRating(f));
}

}  // namespace Nimbrel
