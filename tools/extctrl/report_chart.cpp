#include "tools/extctrl/report_chart.h"

#include <QBuffer>
#include <QDateTime>
#include <QFont>
#include <QGraphicsScene>
#include <QPainter>
#include <QSvgGenerator>
#include <QtCharts/QChart>
#include <QtCharts/QDateTimeAxis>
#include <QtCharts/QLegendMarker>
#include <QtCharts/QLineSeries>
#include <QtCharts/QScatterSeries>
#include <QtCharts/QValueAxis>
#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <optional>

#include "core/identity.h"

namespace caltrim::extctrl {
namespace {

constexpr int kWidth = 640;
constexpr int kHeight = 360;
constexpr qint64 kDayMs = 86400000;

// A factor as drawn: gain factors as parts per million off unity, so that
// the axis reads as the sizes do; other factors in counts.
double drawn(const Series& series, double value) {
    return series.factor.kind == FactorKind::Gain ? (value / kGainUnity - 1) * 1e6 : value;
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

// A line, through marked points unless there are too many to tell apart.
QLineSeries* line(const QString& name, const QColor& colour, qreal width, bool points) {
    auto* series = new QLineSeries;
    series->setName(name);
    series->setPointsVisible(points);
    QPen pen(colour);
    pen.setWidthF(width);
    series->setPen(pen);
    return series;
}

// The charts' text: as large as the page's small print, in the page's face.
QFont textFont() {
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(12);
    return font;
}

// A chart with the factor's look: no animation, a plain background, the
// legend below.
QChart* newChart() {
    auto* chart = new QChart;
    chart->setAnimationOptions(QChart::NoAnimation);
    chart->setTheme(QChart::ChartThemeLight);
    chart->setBackgroundRoundness(0);
    // A plain white, not the theme's gradient: the SVG then defines no
    // gradient, whose id every chart of a page would repeat.
    chart->setBackgroundBrush(Qt::white);
    chart->setMargins(QMargins(4, 4, 4, 4));
    chart->legend()->setAlignment(Qt::AlignBottom);
    chart->legend()->setFont(textFont());
    return chart;
}

// Adds the series that have points (and drops the others), a dated axis
// over the series' events and a value axis over [low, high].
void finishChart(QChart* chart, const Series& series, std::initializer_list<QXYSeries*> parts,
                 const QString& valueTitle, double low, double high) {
    for (QXYSeries* part : parts) {
        if (part->count() == 0) {
            delete part;
            continue;
        }
        chart->addSeries(part);
    }
    auto* timeAxis = new QDateTimeAxis;
    timeAxis->setFormat(QStringLiteral("yyyy-MM-dd"));
    timeAxis->setTickCount(6);
    timeAxis->setTitleText(QStringLiteral("date (UTC)"));
    qint64 first = 0, last = 0;
    for (const SeriesPoint& p : series.points) {
        const qint64 t = p.time * 1000;
        first = &p == &series.points.front() ? t : std::min(first, t);
        last = &p == &series.points.front() ? t : std::max(last, t);
    }
    // A day either side, so that the first and last marks are not cut.
    timeAxis->setRange(QDateTime::fromMSecsSinceEpoch(first - kDayMs, Qt::UTC),
                       QDateTime::fromMSecsSinceEpoch(last + kDayMs, Qt::UTC));
    auto* valueAxis = new QValueAxis;
    valueAxis->setTitleText(valueTitle);
    if (std::isfinite(low) && std::isfinite(high)) {
        const double pad = std::max((high - low) * 0.08, high == low ? 1.0 : 0.0);
        valueAxis->setRange(low - pad, high + pad);
        valueAxis->applyNiceNumbers();
    }
    valueAxis->setLabelFormat(QStringLiteral("%.6g"));
    for (QAbstractAxis* axis :
         {static_cast<QAbstractAxis*>(timeAxis), static_cast<QAbstractAxis*>(valueAxis)}) {
        axis->setLabelsFont(textFont());
        QFont title = textFont();
        title.setBold(true);
        axis->setTitleFont(title);
    }
    chart->addAxis(timeAxis, Qt::AlignBottom);
    chart->addAxis(valueAxis, Qt::AlignLeft);
    for (QAbstractSeries* part : chart->series()) {
        part->attachAxis(timeAxis);
        part->attachAxis(valueAxis);
    }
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
std::string svgOf(QChart* chart, int width, int height) {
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

// Keeps the lowest and highest finite value appended.
struct Extent {
    double low = INFINITY, high = -INFINITY;
    void append(QXYSeries* target, std::int64_t time, double y) {
        if (!std::isfinite(y)) return;
        target->append(msecs(time), y);
        low = std::min(low, y);
        high = std::max(high, y);
    }
};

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
    finishChart(chart, series, {left, found, flagged, refused, failed, read},
                series.factor.kind == FactorKind::Gain ? QStringLiteral("ppm off unity")
                                                       : QStringLiteral("counts"),
                extent.low, extent.high);
    return svgOf(chart, kWidth, kHeight);
}

std::string sizeChartSvg(const Series& series) {
    if (series.adjustments == 0) return {};
    QChart* chart = newChart();
    const QColor blue(0x1f, 0x5f, 0xa8);
    QXYSeries* sizes = dense(series)
                           ? static_cast<QXYSeries*>(
                                 line(QStringLiteral("size of the adjustment"), blue, 1, false))
                           : markers(QStringLiteral("size of the adjustment"),
                                     QScatterSeries::MarkerShapeRectangle, blue, 9);
    auto* rates =
        line(QStringLiteral("drift per 30 days"), QColor(0x8a, 0x3f, 0xb0), 1.4, !dense(series));
    Extent extent;
    extent.low = extent.high = 0; // zero always shows
    for (const SeriesPoint& p : series.points) {
        if (p.size) extent.append(sizes, p.time, *p.size);
        if (p.driftPer30Days) extent.append(rates, p.time, *p.driftPer30Days);
    }
    finishChart(chart, series, {sizes, rates},
                series.factor.kind == FactorKind::Gain ? QStringLiteral("ppm of unity")
                                                       : QStringLiteral("counts"),
                extent.low, extent.high);
    return svgOf(chart, kWidth, kHeight);
}

} // namespace caltrim::extctrl
