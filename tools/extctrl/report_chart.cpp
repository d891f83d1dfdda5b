#include "tools/extctrl/report_chart.h"

#include <QBuffer>
#include <QDateTime>
#include <QFont>
#include <QFontMetricsF>
#include <QGraphicsItem>
#include <QGraphicsScene>
#include <QPainter>
#include <QSvgGenerator>
#include <QtCharts/QChart>
#include <QtCharts/QDateTimeAxis>
#include <QtCharts/QLegend>
#include <QtCharts/QLineSeries>
#include <QtCharts/QScatterSeries>
#include <QtCharts/QValueAxis>
#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <optional>
#include <utility>
#include <vector>

#include "core/identity.h"
#include "core/number_text.h"

namespace caltrim::extctrl {
namespace {

constexpr int kWidth = 640;
constexpr int kHeight = 360;
constexpr qint64 kDayMs = 86400000;

bool gain(const Series& series) {
    return series.factor.kind == FactorKind::Gain;
}

// A factor as drawn: gain factors as parts per million off unity, so that
// the axis reads as the sizes do; other factors in counts.
double drawn(const Series& series, double value) {
    return gain(series) ? (value / kGainUnity - 1) * 1e6 : value;
}

// A drift rate for a legend: ppm to a tenth, counts to a hundredth written
// plainly; with `sign`, a "+" before a value above zero as written.
QString rateText(const Series& series, double rate, bool sign) {
    std::string text = gain(series) ? fixedNumberText(rate, 1)
                                    : plainNumberText(std::round(rate * 100) / 100 + 0.0);
    if (sign && text.front() != '-' && text.find_first_of("123456789") != std::string::npos) {
        text.insert(0, 1, '+');
    }
    return QString::fromStdString(text);
}

qreal msecs(std::int64_t seconds) {
    return static_cast<qreal>(seconds) * 1000.0;
}

QScatterSeries* markers(const QString& name, QScatterSeries::MarkerShape shape, const QColor& fill,
                        qreal size) {
    auto* series = new QScatterSeries;
    series->setName(name);
    series->setMarkerShape(shape);
    series->setMarkerSize(size);
    series->setColor(fill);
    series->setBorderColor(fill.darker(140));
    return series;
}

QPen styledPen(const QColor& colour, qreal width, Qt::PenStyle style = Qt::SolidLine) {
    QPen pen(colour);
    pen.setWidthF(width);
    pen.setStyle(style);
    return pen;
}

// A line, through marked points unless there are too many to tell apart.
QLineSeries* line(const QString& name, const QColor& colour, qreal width, bool points) {
    auto* series = new QLineSeries;
    series->setName(name);
    series->setPointsVisible(points);
    series->setPen(styledPen(colour, width));
    return series;
}

// The charts' text: as large as the page's small print, in the page's face.
QFont textFont() {
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(12);
    return font;
}

// A chart with the factor's look: no animation, a plain background.
QChart* newChart() {
    auto* chart = new QChart;
    chart->setAnimationOptions(QChart::NoAnimation);
    chart->setTheme(QChart::ChartThemeLight);
    chart->setBackgroundRoundness(0);
    // A plain white, not the theme's gradient: the SVG then defines no
    // gradient, whose id every chart of a page would repeat.
    chart->setBackgroundBrush(Qt::white);
    chart->setMargins(QMargins(4, 4, 4, 4));
    return chart;
}

// Keeps the lowest and highest finite value appended (to a part) or
// widened by.
struct Extent {
    double low = INFINITY, high = -INFINITY;
    void widen(double y) {
        if (!std::isfinite(y)) return;
        low = std::min(low, y);
        high = std::max(high, y);
    }
    void append(QXYSeries* target, std::int64_t time, double y) {
        if (!std::isfinite(y)) return;
        target->append(msecs(time), y);
        widen(y);
    }
};

// The times a chart's dated axis covers, in seconds, before the day added
// either side.
struct TimeSpan {
    std::int64_t first = 0, last = 0;
    bool empty = true;
    void widen(std::int64_t time) {
        first = empty ? time : std::min(first, time);
        last = empty ? time : std::max(last, time);
        empty = false;
    }
    // The ends of the dated axis, in milliseconds: a day either side, so that
    // the first and last marks are not cut.
    qreal axisStart() const { return msecs(first) - kDayMs; }
    qreal axisEnd() const { return msecs(last) + kDayMs; }
};

// The span of the series' events.
TimeSpan eventSpan(const Series& series) {
    TimeSpan span;
    for (const SeriesPoint& p : series.points) {
        span.widen(p.time);
    }
    return span;
}

// The legend below the axes, laid out here: Qt Charts' own keeps its entries
// in one row and cuts their names short when they do not fit. Each part with
// a name has an entry, its sample drawn with the part's own pen and brush
// (a part without a name is the second of a pair whose first names both);
// rows wrap before an entry that would run past the chart's edge.
void addLegend(QChart* chart, const std::vector<QXYSeries*>& parts) {
    chart->legend()->hide();
    const QFont font = textFont();
    const QFontMetricsF metrics(font);
    constexpr qreal kSample = 28, kGap = 5, kSpacing = 18, kEdge = 8;
    const qreal rowHeight = std::ceil(metrics.height()) + 4;
    struct Entry {
        QXYSeries* part;
        qreal width;
    };
    std::vector<std::vector<Entry>> rows;
    std::vector<qreal> rowWidths;
    for (QXYSeries* part : parts) {
        if (part->name().isEmpty()) continue;
        const qreal width = kSample + kGap + metrics.horizontalAdvance(part->name());
        if (rows.empty() || rowWidths.back() + kSpacing + width > kWidth - 2 * kEdge) {
            rows.emplace_back();
            rowWidths.push_back(-kSpacing);
        }
        rows.back().push_back({part, width});
        rowWidths.back() += kSpacing + width;
    }
    const qreal height = rowHeight * static_cast<qreal>(rows.size());
    chart->setMargins(QMargins(4, 4, 4, 4 + static_cast<int>(std::ceil(height))));
    const QColor textColour(0x40, 0x40, 0x44);
    qreal y = kHeight - 4 - height;
    for (std::size_t r = 0; r < rows.size(); ++r, y += rowHeight) {
        qreal x = std::round((kWidth - rowWidths[r]) / 2);
        const qreal middle = y + rowHeight / 2;
        for (const Entry& entry : rows[r]) {
            QXYSeries* part = entry.part;
            if (const auto* marks = qobject_cast<QScatterSeries*>(part)) {
                const qreal size = std::min<qreal>(marks->markerSize(), 14);
                const QRectF box(x + (kSample - size) / 2, middle - size / 2, size, size);
                QAbstractGraphicsShapeItem* mark = nullptr;
                if (marks->markerShape() == QScatterSeries::MarkerShapeRectangle) {
                    mark = new QGraphicsRectItem(box, chart);
                } else {
                    mark = new QGraphicsEllipseItem(box, chart);
                }
                mark->setPen(marks->pen());
                mark->setBrush(marks->brush());
            } else {
                auto* stroke = new QGraphicsLineItem(x, middle, x + kSample, middle, chart);
                stroke->setPen(part->pen());
                if (part->pointsVisible()) {
                    const qreal size = std::max<qreal>(4, part->pen().widthF() * 3);
                    auto* dot = new QGraphicsEllipseItem(x + (kSample - size) / 2,
                                                         middle - size / 2, size, size, chart);
                    dot->setPen(Qt::NoPen);
                    dot->setBrush(part->pen().color());
                }
            }
            auto* label = new QGraphicsSimpleTextItem(part->name(), chart);
            label->setFont(font);
            label->setBrush(textColour);
            label->setPos(x + kSample + kGap, middle - metrics.height() / 2);
            x += entry.width + kSpacing;
        }
    }
}

// A value axis and the parts drawn against it.
struct Scale {
    QString title;
    std::vector<QXYSeries*> parts;
    Extent extent;
};

// Level lines on a scale from `from` to `to` (milliseconds), one at each
// value; the first carries `name` and the others none, so that the set has
// one legend entry.
void addLevels(Scale& scale, const QString& name, std::initializer_list<double> values,
               const QPen& pen, qreal from, qreal to) {
    bool first = true;
    for (const double value : values) {
        if (!std::isfinite(value)) continue;
        auto* level = new QLineSeries;
        level->setName(first ? name : QString());
        level->setPen(pen);
        level->append(from, value);
        level->append(to, value);
        scale.extent.widen(value);
        scale.parts.push_back(level);
        first = false;
    }
}

// Adds the parts that have points (and drops the others), a dated axis over
// `span` and a value axis for each scale over its extent: the first on the
// left, the second on the right (without grid lines of its own; both then
// symmetric about zero, so that their zeros are one line). A scale
// after the first is left out when none of its parts is drawn. Each part is
// attached to the dated axis and its own scale's axis only. The legend lists
// the parts drawn, in order.
void finishChart(QChart* chart, const TimeSpan& span, std::vector<Scale> scales) {
    auto* timeAxis = new QDateTimeAxis;
    timeAxis->setFormat(QStringLiteral("yyyy-MM-dd"));
    timeAxis->setTickCount(6);
    timeAxis->setTitleText(QStringLiteral("date (UTC)"));
    timeAxis->setRange(
        QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(span.axisStart()), Qt::UTC),
        QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(span.axisEnd()), Qt::UTC));
    const auto style = [](QAbstractAxis* axis) {
        axis->setLabelsFont(textFont());
        QFont title = textFont();
        title.setBold(true);
        axis->setTitleFont(title);
    };
    style(timeAxis);
    chart->addAxis(timeAxis, Qt::AlignBottom);
    std::vector<QXYSeries*> legend;
    for (std::size_t i = 0; i < scales.size(); ++i) {
        Scale& scale = scales[i];
        std::vector<QXYSeries*> shown;
        for (QXYSeries* part : scale.parts) {
            if (part->count() == 0) {
                delete part;
            } else {
                shown.push_back(part);
            }
        }
        if (shown.empty() && i > 0) continue;
        auto* valueAxis = new QValueAxis;
        valueAxis->setTitleText(scale.title);
        Extent e = scale.extent;
        if (scales.size() > 1 && std::isfinite(e.low) && std::isfinite(e.high)) {
            // Two value axes share one zero line: each is made symmetric
            // about zero, so that a rate is never read against the other
            // axis' threshold.
            const double reach = std::max(std::fabs(e.low), std::fabs(e.high));
            e.low = -reach;
            e.high = reach;
        }
        if (std::isfinite(e.low) && std::isfinite(e.high)) {
            const double pad = std::max((e.high - e.low) * 0.08, e.high == e.low ? 1.0 : 0.0);
            valueAxis->setRange(e.low - pad, e.high + pad);
            valueAxis->applyNiceNumbers();
        }
        valueAxis->setLabelFormat(QStringLiteral("%.6g"));
        if (i > 0) valueAxis->setGridLineVisible(false);
        style(valueAxis);
        chart->addAxis(valueAxis, i == 0 ? Qt::AlignLeft : Qt::AlignRight);
        for (QXYSeries* part : shown) {
            chart->addSeries(part);
            part->attachAxis(timeAxis);
            part->attachAxis(valueAxis);
            legend.push_back(part);
        }
    }
    addLegend(chart, legend);
}

} // namespace

std::string leanSvg(std::string svg) {
    // Each pass takes out the groups that hold nothing but blanks; a group
    // left empty by that goes in the next.
    for (bool removed = true; removed;) {
        removed = false;
        std::string out;
        out.reserve(svg.size());
        std::size_t at = 0;
        for (;;) {
            const std::size_t open = svg.find("<g", at);
            if (open == std::string::npos) break;
            const std::size_t tagEnd = svg.find('>', open);
            const bool isGroup =
                open + 2 < svg.size() &&
                (svg[open + 2] == ' ' || svg[open + 2] == '\n' || svg[open + 2] == '>');
            if (tagEnd == std::string::npos || !isGroup || svg[tagEnd - 1] == '/') {
                out.append(svg, at, open + 2 - at);
                at = open + 2;
                continue;
            }
            std::size_t next = svg.find_first_not_of(" \t\r\n", tagEnd + 1);
            if (next != std::string::npos && svg.compare(next, 4, "</g>") == 0) {
                out.append(svg, at, open - at);
                at = svg.find_first_not_of(" \t\r\n", next + 4);
                if (at == std::string::npos) at = svg.size();
                removed = true;
                continue;
            }
            out.append(svg, at, tagEnd + 1 - at);
            at = tagEnd + 1;
        }
        out.append(svg, at, std::string::npos);
        svg = std::move(out);
    }
    return svg;
}

namespace {

// The chart drawn into SVG: the <svg> element alone, for a page.
std::string svgOf(QChart* chart) {
    constexpr int width = kWidth, height = kHeight;
    QGraphicsScene scene;
    scene.addItem(chart);
    chart->setGeometry(QRectF(0, 0, width, height));
    scene.setSceneRect(0, 0, width, height);
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    QSvgGenerator generator;
    generator.setOutputDevice(&buffer);
    generator.setSize(QSize(width, height));
    generator.setViewBox(QRect(0, 0, width, height));
    generator.setTitle(QStringLiteral("factor series"));
    {
        QPainter painter(&generator);
        painter.setRenderHint(QPainter::Antialiasing);
        scene.render(&painter, QRectF(0, 0, width, height), QRectF(0, 0, width, height));
    }
    std::string svg = buffer.data().toStdString();
    if (const auto start = svg.find("<svg"); start != std::string::npos) svg.erase(0, start);
    return leanSvg(std::move(svg));
}

// Beyond this many events a chart draws its values as lines alone: marks
// would run together and make the page heavy.
constexpr std::size_t kMarkedEvents = 60;

bool dense(const Series& series) {
    return series.points.size() > kMarkedEvents;
}

} // namespace

std::string seriesChartSvg(const Series& series) {
    QChart* chart = newChart();
    auto* left = line(QStringLiteral("as left"), QColor(0x1f, 0x5f, 0xa8), 1.6, !dense(series));
    const QColor green(0x2a, 0x9d, 0x4a);
    QXYSeries* found =
        dense(series)
            ? static_cast<QXYSeries*>(line(QStringLiteral("as found"), green, 1, false))
            : markers(QStringLiteral("as found"), QScatterSeries::MarkerShapeCircle, green, 8);
    auto* flagged = markers(QStringLiteral("flagged"), QScatterSeries::MarkerShapeCircle,
                            QColor(0, 0, 0, 0), 16);
    flagged->setBorderColor(QColor(0xc8, 0x20, 0x20));
    QPen ring(QColor(0xc8, 0x20, 0x20));
    ring.setWidthF(2);
    flagged->setPen(ring);
    auto* refused = markers(QStringLiteral("refused"), QScatterSeries::MarkerShapeRectangle,
                            QColor(0xf0, 0x90, 0x20), 10);
    auto* failed = markers(QStringLiteral("failed"), QScatterSeries::MarkerShapeRectangle,
                           QColor(0xc8, 0x20, 0x20), 10);
    auto* read = markers(QStringLiteral("read back"), QScatterSeries::MarkerShapeCircle,
                         QColor(0x80, 0x80, 0x80), 7);

    // Marks of runs that left no value sit at the factor as last known.
    std::optional<double> known;
    for (const SeriesPoint& p : series.points) {
        if (!known && p.found) known = p.found;
        if (!known && p.left) known = p.left;
    }
    Extent extent;
    const auto plot = [&](QXYSeries* target, std::int64_t time, double value) {
        extent.append(target, time, drawn(series, value));
    };
    for (const SeriesPoint& p : series.points) {
        const std::optional<double> value = p.found ? p.found : known;
        switch (p.outcome) {
        case FactorOutcome::Adjusted:
            if (p.found) plot(found, p.time, *p.found);
            if (p.left) plot(left, p.time, *p.left);
            if (p.flags != 0 && (p.left || value)) plot(flagged, p.time, p.left ? *p.left : *value);
            break;
        case FactorOutcome::Refused:
            if (value) plot(refused, p.time, *value);
            break;
        case FactorOutcome::Failed:
            if (value) plot(failed, p.time, *value);
            break;
        case FactorOutcome::Read:
            if (p.found) plot(read, p.time, *p.found);
            break;
        }
        if (p.left) {
            known = p.left;
        } else if (p.found) {
            known = p.found;
        }
    }
    finishChart(chart, eventSpan(series),
                {{gain(series) ? QStringLiteral("ppm off unity") : QStringLiteral("counts"),
                  {left, found, flagged, refused, failed, read},
                  extent}});
    return svgOf(chart);
}

std::string sizeChartSvg(const Series& series, const SeriesStatus& status) {
    if (series.adjustments == 0) return {};
    QChart* chart = newChart();
    const QString unit = gain(series) ? QStringLiteral("ppm") : QStringLiteral("counts");
    const QColor blue(0x1f, 0x5f, 0xa8), red(0xc8, 0x20, 0x20), purple(0x8a, 0x3f, 0xb0),
        orange(0xd0, 0x6a, 0x00);

    // Left: the size of each adjustment against the threshold; right: the
    // drift per 30 days between visits and the recent window's trend. Zero
    // always shows on both.
    Scale sizes{gain(series) ? QStringLiteral("size (ppm of unity)")
                             : QStringLiteral("size (counts)"),
                {},
                {}};
    Scale drift{QStringLiteral("drift (%1 per 30 days)").arg(unit), {}, {}};
    sizes.extent.widen(0);
    drift.extent.widen(0);
    const QString sizeName = QStringLiteral("size of the adjustment");
    QXYSeries* size = dense(series)
                          ? static_cast<QXYSeries*>(line(sizeName, blue, 1, false))
                          : markers(sizeName, QScatterSeries::MarkerShapeRectangle, blue, 9);
    auto* rates = line(QStringLiteral("drift per 30 days"), purple, 1.4, !dense(series));
    sizes.parts.push_back(size);
    drift.parts.push_back(rates);
    for (const SeriesPoint& p : series.points) {
        if (p.size) sizes.extent.append(size, p.time, *p.size);
        if (p.driftPer30Days) drift.extent.append(rates, p.time, *p.driftPer30Days);
    }

    TimeSpan span = eventSpan(series);
    const std::optional<Trend>& trend = status.trend;
    if (trend) {
        span.widen(trend->from);
        span.widen(trend->to);
    }
    if (status.threshold) {
        const double t = std::fabs(*status.threshold);
        addLevels(sizes,
                  QStringLiteral("threshold \u00b1%1 %2")
                      .arg(QString::fromStdString(plainNumberText(t)), unit),
                  {t, -t}, styledPen(red, 1.2, Qt::DashLine), span.axisStart(), span.axisEnd());
    }
    if (trend) {
        const double slope = trend->slopePer30Days;
        const std::optional<double>& u = trend->uncertaintyPer30Days;
        QString name =
            QStringLiteral("trend, recent window: %1").arg(rateText(series, slope, true));
        if (u) name += QStringLiteral(" \u00b1 %1").arg(rateText(series, *u, false));
        name += QStringLiteral(" %1 per 30 days").arg(unit);
        if (u) name += QStringLiteral(" (k = 2)");
        addLevels(drift, name, {slope}, styledPen(orange, 2), msecs(trend->from), msecs(trend->to));
        if (u) {
            addLevels(drift, QStringLiteral("k = 2 band"), {slope + *u, slope - *u},
                      styledPen(orange, 1.2, Qt::DotLine), msecs(trend->from), msecs(trend->to));
        }
    }
    finishChart(chart, span, {std::move(sizes), std::move(drift)});
    return svgOf(chart);
}

} // namespace caltrim::extctrl
