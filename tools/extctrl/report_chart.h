// SPDX-License-Identifier: GPL-3.0-or-later
// One factor series as a chart (as found and as left against a dated axis,
// refusals and failures marked), drawn by Qt Charts into SVG by Qt SVG.
#pragma once

#include <string>

#include "history/factor_series.h"

namespace caltrim::extctrl {

// The factor as found and as left (flagged events ringed) with the trend of
// the factor as left, as one <svg> element (no XML declaration) for a page.
// Needs the application object of Qt Widgets.
std::string seriesChartSvg(const Series& series, const SeriesStatus& status);

// The series' control chart: the size of each adjustment against the
// threshold (dashed lines at plus and minus it) on the left axis, the drift
// per 30 days between visits and the recent window's trend with its k = 2
// band on the right axis, over the same dated axis; empty when the series
// has no adjustment.
std::string sizeChartSvg(const Series& series, const SeriesStatus& status);

// The host's as-found error of each visit in percent of the tolerance,
// against the tolerance's limits (dashed lines at plus and minus 100 %)
// and the interval's target share (dotted); empty when no visit has one.
std::string errorChartSvg(const Series& series, const SeriesRules& rules);

// `svg` without the groups that hold nothing (the painter opens one for every
// change of its state, drawn or not): a chart of a page is a few kilobytes,
// not a hundred and fifty.
std::string leanSvg(std::string svg);

} // namespace caltrim::extctrl
