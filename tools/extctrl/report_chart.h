// One factor series as a chart (as found and as left against a dated axis,
// refusals and failures marked), drawn by Qt Charts into SVG by Qt SVG.
#pragma once

#include <string>

#include "core/factor_series.h"

namespace caltrim::extctrl {

// The factor as found and as left (flagged adjustments ringed), as one <svg>
// element (no XML declaration) for a page. Needs the application object of
// Qt Widgets.
std::string seriesChartSvg(const Series& series);

// The size of each adjustment and the drift per 30 days before it, on the
// same dated axis; empty when the series has no adjustment.
std::string sizeChartSvg(const Series& series);

// `svg` without the groups that hold nothing (the painter opens one for every
// change of its state, drawn or not): a chart of a page is a few kilobytes,
// not a hundred and fifty.
std::string leanSvg(std::string svg);

} // namespace caltrim::extctrl
