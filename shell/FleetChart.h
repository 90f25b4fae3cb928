#pragma once

#include "run/HistoryStore.h"

#include <QWidget>

// The fleet over the last diagnostics runs, painted: bars for the recorders
// that failed, a line for the devices with problems, oldest run on the left.
class FleetChart : public QWidget
{
    Q_OBJECT
public:
    explicit FleetChart(QWidget *parent = nullptr);

    void setPoints(const QList<HistoryStore::FleetPoint> &points);
    const QList<HistoryStore::FleetPoint> &points() const { return m_points; }

    QSize sizeHint() const override { return QSize(640, 220); }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QList<HistoryStore::FleetPoint> m_points;
};
