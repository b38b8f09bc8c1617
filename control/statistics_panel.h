#pragma once
// The statistics panel's text: the engine's counters, the measured frame
// rate and a rating of it, laid out as the panel shows them.

#include <string>

namespace Nimbrel {

// The engine document's counters by property index: 1 visible components,
// 4 total components, 2 visible polygons, 5 total polygons, 15 video memory
// used and 16 available (MB).
struct StatisticsNumbers {
    long visibleComponents = 0;
    long totalComponents = 0;
    long visiblePolygons = 0;
    long totalPolygons = 0;
    long videoMemoryUsed = 0;
    long videoMemoryAvailable = 0;
};

// "visible/total", or both in thousands ("5K/10K") above 10,000 in total.
std::string polygonText(long visible, long total);

// "N\A" for exactly 0 frames per second, then "Poor" below 5, "Average"
// below 15, "Good" below 25, "Excellent" from 25 on.
const char* performanceRating(double framesPerSecond);

// The whole panel text, starting with an empty line and "Statistics".
std::string statisticsText(const StatisticsNumbers& numbers, double framesPerSecond);

}  // namespace Nimbrel
