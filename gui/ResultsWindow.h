#pragma once

#include "run/HistoryStore.h"
#include "gui/ResultsModel.h"

#include <QWidget>
#include <memory>

class QSortFilterProxyModel;
class QTableView;

namespace Ui {
class ResultsWindow;
}

// The results of the last run, in a window of its own beside the main window:
// one row per recorder, failed ones first, the change since each recorder's
// previous run, the fleet chart of the last diagnostics runs, and the buttons
// that check the failed recorders for a retry and copy or save the table.
class ResultsWindow : public QWidget
{
    Q_OBJECT
public:
    explicit ResultsWindow(QWidget *parent = nullptr);
    ~ResultsWindow() override;

    void showResults(const RunResults &run, const QList<ResultsModel::Row> &rows,
                     const QList<HistoryStore::FleetPoint> &fleet, const QString &warning);
    // The run's rows at once, its history to follow by fillHistory(): the
    // change and streak columns and the chart show "…" till then.
    void showResults(const RunResults &run, const QList<ResultsModel::Row> &rows, const QString &warning);
    void fillHistory(const QList<ResultsModel::Row> &rows, const QList<HistoryStore::FleetPoint> &fleet,
                     const QString &warning);
    bool historyPending() const;

    QStringList failedAddresses() const;
    // The table as shown (sorted as shown), comma-separated, CR LF line ends.
    QString csv() const;
    ResultsModel &model() { return *m_model; }

signals:
    // «Выделить неудачные»: the recorders to check, all others unchecked.
    void selectFailed(const QStringList &addresses);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    // The address column stays at the left edge while the table scrolls sideways.
    void placeAddresses();
    void copyCsv();
    void saveCsv();

    // The form names the chart's class ::FleetChart: uic gives each widget a
    // member named after it, and a member FleetChart hides the class FleetChart.
    std::unique_ptr<Ui::ResultsWindow> m_ui;
    ResultsModel *m_model;
    QSortFilterProxyModel *m_proxy;
    QTableView *m_addresses;  // the address column, laid over the table's
};

// The one-line summary of a run that the status bar shows.
QString resultsSummary(const RunResults &run);
