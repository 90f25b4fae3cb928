#pragma once

#include "run/HistoryStore.h"

#include <QWidget>

// The fleet over the last diagnostics runs, painted: bars for the recorders
// that failed, a line for the devices with problems, oldest run on the left.
// A retry of some recorders gets an outlined bar and no point on the line:
// it did not look at the whole fleet.
class FleetChart : public QWidget
{
    Q_OBJECT
public:
    explicit FleetChart(QWidget *parent = nullptr);

    void setPoints(const QList<HistoryStore::FleetPoint> &points);
    // The history is still being read: no runs yet, and no claim that there are none.
    void setPending();
    bool pending() const { return m_pending; }
    const QList<HistoryStore::FleetPoint> &points() const { return m_points; }

    QSize sizeHint() const override { return QSize(640, 220); }

    // The values at the axis's five grid lines, bottom to top: whole numbers
    // in even steps, the top at or above maximum.
    static QList<int> axisTicks(int maximum);
    // The date under run i, in this computer's local time.
    QString dateLabel(int i) const;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QList<HistoryStore::FleetPoint> m_points;
    bool m_pending = false;
};
