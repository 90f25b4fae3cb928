/*
 * Paints a chart of recent diagnostic runs. Bars show failed recorders against the left axis, and
 * a line shows devices with problems against the right axis. Retry runs are drawn as hatched
 * outlines and are left out of the line and of the device axis maximum. setPoints and setPending
 * swap the data or mark it as still being read, and each asks for a repaint. The whole layout
 * follows the font metrics.
 */
#include "gui/FleetChart.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>

namespace {

const QColor kFailedColour(0xD3, 0x2F, 0x2F);
const QColor kProblemColour(0x19, 0x76, 0xD2);

// Four steps give five tick labels per axis, from 0 to the top.
constexpr int kGridSteps = 4;

} // namespace

QList<int> FleetChart::axisTicks(int maximum)
{
    // A round whole step, 1, 2 or 5 times a power of ten, so every label is
    // a whole number.
    int step = 1;
    // Example: a maximum of 37 tries steps 1, 2 and 5 (tops 4, 8 and 20), then 10, whose top of 40
    // is enough, giving ticks 0, 10, 20, 30, 40. A maximum of 0 or up to 4 keeps step 1, so the
    // top tick is never zero.
    for (int power = 1; step * kGridSteps < maximum; power *= 10) {
        for (int m : {1, 2, 5}) {
            step = m * power;
            if (step * kGridSteps >= maximum)
                break;
        }
    }
    QList<int> ticks;
    for (int i = 0; i <= kGridSteps; ++i)
        ticks << step * i;
    return ticks;
}

QString FleetChart::dateLabel(int i) const
{
    // The history keeps the writer's offset; the operator reads his own clock.
    return m_points.at(i).started.toLocalTime().toString(QStringLiteral("dd.MM HH:mm"));
}

FleetChart::FleetChart(QWidget *parent)
    : QWidget(parent)
{
    setMinimumHeight(180);
}

void FleetChart::setPoints(const QList<HistoryStore::FleetPoint> &points)
{
    m_points = points;
    m_pending = false;
    update();
}

void FleetChart::setPending()
{
    // With no points and the flag set, the title shows "…" and the plot shows the reading message
    // instead of the empty-history one.
    m_points.clear();
    m_pending = true;
    update();
}

void FleetChart::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.fillRect(rect(), palette().base());
    const QFontMetrics fm = fontMetrics();
    const int line = fm.height();

    p.setPen(palette().text().color());
    p.drawText(QRect(8, 4, width() - 16, line), Qt::AlignLeft,
               QStringLiteral("Последние %1 запусков диагностики")
                   .arg(m_pending ? QStringLiteral("…") : QString::number(m_points.size())));
    // Legend on the title line.
    const QString failedText = QStringLiteral("Неудачных регистраторов");
    const QString problemText = QStringLiteral("Устройств с неполадками");
    const QString retryText = QStringLiteral("П: повтор неудачных");
    // Starts the legend far enough left that its three entries end near the right margin. Each
    // entry is a swatch with a 16-pixel advance before its text, and the entries are spaced 20
    // pixels apart.
    int x = width() - 8 - fm.horizontalAdvance(problemText) - 20 - fm.horizontalAdvance(failedText) - 20
        - fm.horizontalAdvance(retryText) - 52;
    p.fillRect(QRect(x, 4 + line / 4, 12, line / 2), kFailedColour);
    p.drawText(QPoint(x + 16, 4 + fm.ascent()), failedText);
    x += 16 + fm.horizontalAdvance(failedText) + 20;
    p.setPen(QPen(kFailedColour, 1.5));
    p.setBrush(QBrush(kFailedColour, Qt::BDiagPattern));
    p.drawRect(QRectF(x, 4 + line / 4, 12, line / 2));
    p.setBrush(Qt::NoBrush);
    p.setPen(palette().text().color());
    p.drawText(QPoint(x + 16, 4 + fm.ascent()), retryText);
    x += 16 + fm.horizontalAdvance(retryText) + 20;
    p.setPen(QPen(kProblemColour, 2));
    p.drawLine(x, 4 + line / 2, x + 12, 4 + line / 2);
    p.setPen(palette().text().color());
    p.drawText(QPoint(x + 16, 4 + fm.ascent()), problemText);

    // Room for four digits plus a gap. The same width is reserved on the right for the device
    // labels, so the plot sits centred.
    const int leftLabels = fm.horizontalAdvance(QStringLiteral("0000")) + 6;
    const QRect plot(8 + leftLabels, 12 + line, width() - 2 * (8 + leftLabels), height() - 24 - 2 * line);
    // The title and legend are already drawn when a window this small skips the plot.
    if (plot.width() < 20 || plot.height() < 20)
        return;
    if (m_points.isEmpty()) {
        p.drawText(plot, Qt::AlignCenter,
                   m_pending ? QStringLiteral("Чтение истории…") : QStringLiteral("В истории ещё нет запусков диагностики"));
        return;
    }

    int maxFailed = 0;
    int maxProblems = 0;
    for (const HistoryStore::FleetPoint &pt : m_points) {
        maxFailed = std::max(maxFailed, pt.failed);
        // Retry runs add no point to the device line, so they must not stretch its axis either.
        if (!pt.retry)
            maxProblems = std::max(maxProblems, pt.problemDevices);
    }
    const QList<int> failedTicks = axisTicks(maxFailed);
    const QList<int> problemTicks = axisTicks(maxProblems);
    // The last tick is each axis's top. It is at least the maximum, so bars and points stay inside
    // the plot, and at least 4, so the divisions below never divide by zero.
    const int topFailed = failedTicks.last();
    const int topProblems = problemTicks.last();

    // Grid and both axes: failed recorders on the left, devices on the right.
    const QColor grid = palette().mid().color();
    for (int i = 0; i <= kGridSteps; ++i) {
        // Row 0 is the bottom edge, drawn solid as the baseline; the rows above are dotted.
        const int y = plot.bottom() - plot.height() * i / kGridSteps;
        p.setPen(QPen(grid, 1, i == 0 ? Qt::SolidLine : Qt::DotLine));
        p.drawLine(plot.left(), y, plot.right(), y);
        p.setPen(kFailedColour);
        p.drawText(QRect(8, y - line / 2, leftLabels - 4, line), Qt::AlignRight | Qt::AlignVCenter,
                   QString::number(failedTicks[i]));
        p.setPen(kProblemColour);
        p.drawText(QRect(plot.right() + 4, y - line / 2, leftLabels, line), Qt::AlignLeft | Qt::AlignVCenter,
                   QString::number(problemTicks[i]));
    }

    const int n = int(m_points.size());
    // Each run gets an equal slot with the bar at 60 percent of it; for example, a 600-pixel plot
    // with 20 runs gives 30-pixel slots and 18-pixel bars.
    const double slot = double(plot.width()) / n;
    QPainterPath problems;
    QList<QPointF> dots;
    for (int i = 0; i < n; ++i) {
        const HistoryStore::FleetPoint &pt = m_points[i];
        const double centre = plot.left() + slot * (i + 0.5);
        const double barHeight = double(plot.height()) * pt.failed / topFailed;
        const QRectF bar(centre - slot * 0.3, plot.bottom() - barHeight, slot * 0.6, barHeight);
        // A retry adds no point, so the line joins the runs on either side of it directly.
        if (pt.retry) {
            // Outlined, with a mark over it: a retry, not the fleet's state.
            p.setPen(QPen(kFailedColour, 1.5));
            p.setBrush(QBrush(kFailedColour, Qt::BDiagPattern));
            p.drawRect(bar);
            p.drawText(QRectF(centre - slot / 2, bar.top() - line, slot, line), Qt::AlignCenter,
                       QStringLiteral("П"));
            continue;
        }
        p.fillRect(bar, kFailedColour);
        const QPointF point(centre, plot.bottom() - double(plot.height()) * pt.problemDevices / topProblems);
        // The first run that is not a retry starts the path. The check is on dots rather than on
        // i, because leading retries add nothing.
        if (dots.isEmpty())
            problems.moveTo(point);
        else
            problems.lineTo(point);
        dots << point;
    }
    p.setPen(QPen(kProblemColour, 2));
    p.setBrush(Qt::NoBrush);
    p.drawPath(problems);
    p.setBrush(kProblemColour);
    for (const QPointF &dot : dots)
        p.drawEllipse(dot, 2.5, 2.5);

    // Dates under the first, middle and last run.
    p.setPen(palette().text().color());
    // With one run the same date is drawn three times in one place; with two, the middle and last
    // labels coincide.
    for (int i : {0, n / 2, n - 1}) {
        const QString date = dateLabel(i);
        const int w = fm.horizontalAdvance(date);
        const int cx = int(plot.left() + slot * (i + 0.5));
        // Keeps the first and last dates inside the widget instead of centring them past its
        // edges.
        const int left = std::clamp(cx - w / 2, 0, width() - w);
        p.drawText(QPoint(left, plot.bottom() + 4 + fm.ascent()), date);
    }
}
