// SPDX-License-Identifier: GPL-3.0-or-later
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
    // Counts are whole numbers: written in plain digits, never with an
    // exponent (10000120, not 1.00001e+07).
    bool counts = false;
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
        valueAxis->setLabelFormat(scale.counts ? QStringLiteral("%.0f") : QStringLiteral("%.6g"));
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

namespace {

// Whether an attribute of an element `name` changes nothing: a default value,
// the identity transform, or a group's font (every text names its own).
bool idleAttribute(std::string_view name, std::string_view attribute, std::string_view value) {
    if (attribute == "transform") return value == "matrix(1,0,0,1,0,0)";
    if (attribute == "stroke-opacity" || attribute == "fill-opacity") return value == "1";
    if (attribute == "vector-effect") return value == "none";
    if (attribute == "stroke-dashoffset") return value == "0";
    if (name == "g") return attribute.starts_with("font-");
    if (name == "text")
        return (attribute == "font-weight" && value == "400") ||
               (attribute == "font-style" && value == "normal");
    return false;
}

bool blank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

using Attributes = std::vector<std::pair<std::string, std::string>>;

const std::string* valueOf(const Attributes& attributes, std::string_view name) {
    for (const auto& [key, value] : attributes)
        if (key == name) return &value;
    return nullptr;
}

// An opening or empty tag ("<name a="v" ...>") read: its name, its
// attributes in order, whether it is empty ("/>"); nullopt when it is not
// one this pass understands (left as it stands).
struct Tag {
    std::string name;
    Attributes attributes;
    bool empty = false;
};
std::optional<Tag> readTag(std::string_view text) {
    Tag tag;
    tag.empty = text.size() >= 2 && text[text.size() - 2] == '/';
    std::size_t at = 1;
    while (at < text.size() && !blank(text[at]) && text[at] != '/' && text[at] != '>')
        ++at;
    tag.name = std::string(text.substr(1, at - 1));
    for (;;) {
        while (at < text.size() && blank(text[at]))
            ++at;
        if (at >= text.size() || text[at] == '/' || text[at] == '>') return tag;
        const std::size_t equals = text.find('=', at);
        if (equals == std::string_view::npos || equals + 1 >= text.size() ||
            text[equals + 1] != '"')
            return std::nullopt;
        const std::size_t close = text.find('"', equals + 2);
        if (close == std::string_view::npos) return std::nullopt;
        tag.attributes.emplace_back(text.substr(at, equals - at),
                                    text.substr(equals + 2, close - equals - 2));
        at = close + 1;
    }
}

std::string tagText(const std::string& name, const Attributes& attributes, bool empty) {
    std::string out = "<" + name;
    for (const auto& [key, value] : attributes)
        out += ' ' + key + "=\"" + value + '"';
    out += empty ? "/>" : ">";
    return out;
}

// A group being rebuilt.
struct Group {
    std::string open, content;
    // What its elements inherit: the enclosing groups' presentation
    // attributes with its own.
    Attributes inherited;
    // The opening tag of the group that content ends with, if it ends
    // with one.
    std::string lastGroup;
    bool endsWithGroup = false;
    // The polyline content ends with, if it does: its attributes but its
    // points, and where its points' closing quote stands.
    std::string lastLine;
    std::size_t lastLineQuote = 0;
    bool endsWithLine = false;
};

// The last point of a polyline's points ("1,2 3,4 " gives "3,4").
std::string_view lastPoint(std::string_view points) {
    while (!points.empty() && points.back() == ' ')
        points.remove_suffix(1);
    const std::size_t space = points.rfind(' ');
    return space == std::string_view::npos ? points : points.substr(space + 1);
}

} // namespace

std::string leanSvg(std::string svg) {
    // One pass over the tags: attributes that change nothing go (defaults,
    // and what an element inherits from its group anyway), blanks between
    // elements go (not within a text), a group that holds nothing goes, a
    // group next to one with the same attributes joins it, and a polyline
    // that goes on from where the one before it ended joins it (a chart's
    // line is drawn a segment at a time).
    std::vector<Group> open(1);
    bool inText = false;
    std::size_t at = 0;
    const auto leave = [](Group& group) { group.endsWithGroup = group.endsWithLine = false; };
    while (at < svg.size()) {
        if (svg[at] != '<') {
            const std::size_t next = std::min(svg.find('<', at), svg.size());
            const std::string_view text(svg.data() + at, next - at);
            if (inText || !std::all_of(text.begin(), text.end(), blank)) {
                open.back().content.append(text);
                leave(open.back());
            }
            at = next;
            continue;
        }
        const std::size_t end = svg.find('>', at);
        if (end == std::string::npos) {
            open.back().content.append(svg, at, std::string::npos);
            break;
        }
        const std::string_view text(svg.data() + at, end + 1 - at);
        at = end + 1;
        if (text.starts_with("</g>") && open.size() > 1) {
            Group closed = std::move(open.back());
            open.pop_back();
            Group& parent = open.back();
            if (closed.content.empty()) continue;
            if (parent.endsWithGroup && parent.lastGroup == closed.open) {
                parent.content.resize(parent.content.size() - 4); // its "</g>"
                parent.content += closed.content + "</g>";
            } else {
                parent.content += closed.open + closed.content + "</g>";
            }
            parent.lastGroup = std::move(closed.open);
            parent.endsWithGroup = true;
            parent.endsWithLine = false;
            continue;
        }
        Group& current = open.back();
        const std::optional<Tag> tag =
            text.starts_with("</") || text.starts_with("<!") || text.starts_with("<?")
                ? std::nullopt
                : readTag(text);
        if (!tag) {
            leave(current);
            if (text == "</text>") inText = false;
            current.content.append(text);
            if (!inText) current.content += '\n';
            continue;
        }
        Attributes kept;
        for (const auto& [key, value] : tag->attributes) {
            if (idleAttribute(tag->name, key, value)) continue;
            const std::string* from = valueOf(current.inherited, key);
            if (key != "transform" && from && *from == value) continue;
            kept.emplace_back(key, value);
        }
        if (tag->name == "g" && !tag->empty) {
            Group group;
            group.open = tagText("g", kept, false);
            group.inherited = current.inherited;
            for (const auto& [key, value] : kept) {
                if (key == "transform") continue;
                if (std::string* known = const_cast<std::string*>(valueOf(group.inherited, key))) {
                    *known = value;
                } else {
                    group.inherited.emplace_back(key, value);
                }
            }
            // A group opened straight after one closed may join it.
            current.endsWithLine = false;
            open.push_back(std::move(group));
            continue;
        }
        if (tag->name == "polyline" && tag->empty) {
            Attributes rest;
            const std::string* points = nullptr;
            for (const auto& attribute : kept) {
                if (attribute.first == "points") {
                    points = &attribute.second;
                } else {
                    rest.push_back(attribute);
                }
            }
            const std::string others = tagText("polyline", rest, true);
            if (points && current.endsWithLine && current.lastLine == others) {
                const std::string_view before(current.content.data(), current.lastLineQuote);
                std::string_view more(*points);
                const std::string_view joint = lastPoint(before.substr(before.rfind('"') + 1));
                while (!more.empty() && more.front() == ' ')
                    more.remove_prefix(1);
                if (more.starts_with(joint) &&
                    (more.size() == joint.size() || more[joint.size()] == ' ')) {
                    more.remove_prefix(joint.size());
                    std::string tail = current.content.substr(current.lastLineQuote);
                    current.content.resize(current.lastLineQuote);
                    while (!current.content.empty() && current.content.back() == ' ')
                        current.content.pop_back();
                    current.content.append(more);
                    current.lastLineQuote = current.content.size();
                    current.content += tail;
                    continue;
                }
            }
            current.content += tagText("polyline", kept, true);
            leave(current);
            if (points) {
                current.lastLine = others;
                current.lastLineQuote = current.content.rfind('"');
                current.endsWithLine = true;
            }
            current.content += '\n';
            continue;
        }
        leave(current);
        if (tag->name == "text" && !tag->empty) inText = true;
        current.content += tagText(tag->name, kept, tag->empty);
        if (tag->empty) current.content += '\n';
    }
    // Groups never closed are kept as they stand.
    while (open.size() > 1) {
        Group closed = std::move(open.back());
        open.pop_back();
        open.back().content += closed.open + closed.content;
    }
    std::string lean = std::move(open.front().content);
    // Nothing defined, nothing said: the generator's empty definitions and
    // its signature go too.
    for (const std::string_view idle : {std::string_view("<defs></defs>\n"),
                                        std::string_view("<desc>Generated with Qt</desc>\n")}) {
        if (const std::size_t found = lean.find(idle); found != std::string::npos)
            lean.erase(found, idle.size());
    }
    return lean;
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

std::string seriesChartSvg(const Series& series, const SeriesStatus& status) {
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
        case FactorOutcome::MaySet:
            // Where the factor may now stand.
            if (p.left || value) plot(failed, p.time, p.left ? *p.left : *value);
            break;
        }
        // Any flagged event is ringed (an out-of-tolerance refusal too).
        if (p.flags != 0 && (p.left || value)) plot(flagged, p.time, p.left ? *p.left : *value);
        if (p.left) {
            known = p.left;
        } else if (p.found) {
            known = p.found;
        }
    }
    // The trend: the least-squares line through the visits' factors as left,
    // one segment per level (a step beyond the threshold begins a level).
    TimeSpan span = eventSpan(series);
    std::vector<QXYSeries*> trendLines;
    if (const std::optional<Trend>& trend = status.trend) {
        const double base = drawn(series, trend->reference);
        const QPen pen = styledPen(QColor(0xd0, 0x6a, 0x00), 1.6, Qt::DashLine);
        for (const Trend::Segment& segment : trend->segments) {
            if (segment.from == segment.to) continue;
            auto* part = new QLineSeries;
            part->setPen(pen);
            if (trendLines.empty())
                part->setName(
                    QStringLiteral("trend of as left: %1 %2 per 30 days")
                        .arg(rateText(series, trend->slopePer30Days, true),
                             gain(series) ? QStringLiteral("ppm") : QStringLiteral("counts")));
            extent.append(part, segment.from, base + segment.atFrom);
            extent.append(part, segment.to, base + segment.atTo);
            trendLines.push_back(part);
        }
        span.widen(trend->from);
        span.widen(trend->to);
    }
    std::vector<QXYSeries*> parts = {left, found};
    parts.insert(parts.end(), trendLines.begin(), trendLines.end());
    parts.insert(parts.end(), {flagged, refused, failed, read});
    finishChart(chart, span,
                {{gain(series) ? QStringLiteral("ppm off unity") : QStringLiteral("counts"),
                  std::move(parts), extent, !gain(series)}});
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
                {},
                !gain(series)};
    Scale drift{QStringLiteral("drift of as left (%1 per 30 days)").arg(unit), {}, {}};
    sizes.extent.widen(0);
    drift.extent.widen(0);
    const QString sizeName = QStringLiteral("size of the adjustment");
    QXYSeries* size = dense(series)
                          ? static_cast<QXYSeries*>(line(sizeName, blue, 1, false))
                          : markers(sizeName, QScatterSeries::MarkerShapeRectangle, blue, 9);
    auto* rates = line(QStringLiteral("drift of as left per 30 days"), purple, 1.4, !dense(series));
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
        QString name = QStringLiteral("trend of as left, recent window: %1")
                           .arg(rateText(series, slope, true));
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

std::string errorChartSvg(const Series& series, const SeriesRules& rules) {
    Scale errors{QStringLiteral("as-found error (% of tolerance)"), {}, {}};
    const QColor green(0x2a, 0x9d, 0x4a), red(0xc8, 0x20, 0x20), grey(0x70, 0x70, 0x70);
    auto* within = markers(QStringLiteral("as found, first run of a visit"),
                           QScatterSeries::MarkerShapeCircle, green, dense(series) ? 5 : 8);
    auto* beyond =
        markers(QStringLiteral("out of tolerance"), QScatterSeries::MarkerShapeRectangle, red, 11);
    errors.parts = {within, beyond};
    errors.extent.widen(0);
    TimeSpan span;
    for (const SeriesPoint& p : series.points) {
        if (!p.asFoundError) continue;
        const bool out = (p.flags & kOutOfTolerance) != 0;
        errors.extent.append(out ? beyond : within, p.time, *p.asFoundError);
        span.widen(p.time);
    }
    if (span.empty) {
        delete within;
        delete beyond;
        return {};
    }
    QChart* chart = newChart();
    addLevels(errors, QStringLiteral("tolerance \u00b1100 %"),
              {kToleranceLimitPercent, -kToleranceLimitPercent}, styledPen(red, 1.2, Qt::DashLine),
              span.axisStart(), span.axisEnd());
    addLevels(errors,
              QStringLiteral("target \u00b1%1 %")
                  .arg(QString::fromStdString(plainNumberText(rules.targetPercent))),
              {rules.targetPercent, -rules.targetPercent}, styledPen(grey, 1, Qt::DotLine),
              span.axisStart(), span.axisEnd());
    finishChart(chart, span, {std::move(errors)});
    return svgOf(chart);
}

} // namespace caltrim::extctrl
