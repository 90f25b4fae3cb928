/*
 * Shows a finished run in a window of its own. A ResultsModel holds the rows and a
 * QSortFilterProxyModel sorts them. The main table and a narrow address-only view laid over its
 * left edge both read through that same proxy and share one selection model. showResults fills the
 * model, the header text, the warning and the chart; the overload without fleet points leaves the
 * chart pending for fillHistory. placeAddresses has to run after every change of column width,
 * header height or table size, so the overlay keeps matching the table's first column.
 */
#include "gui/ResultsWindow.h"

#include "platform/Dialogs.h"
#include "run/Stages.h"
#include "gui/CsvFile.h"

#include "ui_ResultsWindow.h"

#include <QApplication>
#include <QClipboard>
#include <QHeaderView>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QSortFilterProxyModel>

namespace {

// Quotes a field only when it holds a comma, a quote, CR or LF, and doubles each inner quote:
// a"b,c becomes "a""b,c". Any other text comes back unchanged.
QString csvField(QString text)
{
    if (text.contains(QLatin1Char(',')) || text.contains(QLatin1Char('"')) || text.contains(QLatin1Char('\n'))
        || text.contains(QLatin1Char('\r'))) {
        text.replace(QLatin1Char('"'), QStringLiteral("\"\""));
        text = QLatin1Char('"') + text + QLatin1Char('"');
    }
    return text;
}

QString jobWords(RunJob job)
{
    // Any job other than Diagnostics is worded as a change of software versions.
    return job == RunJob::Diagnostics ? QStringLiteral("Диагностика") : QStringLiteral("Смена версий ПО");
}

} // namespace

QString resultsSummary(const RunResults &run)
{
    // Every unserved recorder counts in failed first; the not-processed ones are then taken out of
    // it. With 10 recorders, 3 unserved and 1 of those not processed, this reads "обслужено 7 из
    // 10, неудачно 2, не обработано 1".
    int failed = 0;
    int stopped = 0;
    for (const RecorderOutcome &o : run.recorders) {
        failed += o.served ? 0 : 1;
        // A recorder the stopped job never got through is neither served nor failed.
        stopped += notProcessed(o) ? 1 : 0;
    }
    QString text = QStringLiteral("Итоги: обслужено %1 из %2, неудачно %3")
                       .arg(run.recorders.size() - failed)
                       .arg(run.recorders.size())
                       .arg(failed - stopped);
    // The not-processed part appears only when the job left some recorders untouched.
    if (stopped > 0)
        text += QStringLiteral(", не обработано %1").arg(stopped);
    return text;
}

ResultsWindow::ResultsWindow(QWidget *parent)
    : QWidget(parent, Qt::Window)
    , m_ui(std::make_unique<Ui::ResultsWindow>())
    , m_model(new ResultsModel(this))
    , m_proxy(new QSortFilterProxyModel(this))
{
    m_ui->setupUi(this);
    QTableView *table = m_ui->ResultsTable;
    m_proxy->setSourceModel(m_model);
    // The proxy sorts by SortRole, so the sort order need not follow the text shown in a cell.
    m_proxy->setSortRole(ResultsModel::SortRole);
    table->setModel(m_proxy);

    // A second view of the same rows over the table's first column: it does
    // not scroll sideways, so each row keeps its address in sight. A form
    // cannot lay one view over another, so it is made here.
    m_addresses = new QTableView(table);
    m_addresses->setObjectName(QStringLiteral("ResultsAddresses"));
    m_addresses->setModel(m_proxy);
    // With the table's own selection model, a row picked in either view is highlighted in both.
    m_addresses->setSelectionModel(table->selectionModel());
    m_addresses->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_addresses->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_addresses->setFocusPolicy(Qt::NoFocus);
    m_addresses->setFrameShape(QFrame::NoFrame);
    m_addresses->verticalHeader()->hide();
    m_addresses->horizontalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    m_addresses->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_addresses->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_addresses->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    m_addresses->setSortingEnabled(true);
    // The table's viewport goes below the overlay, so the overlay is drawn over the rows rather
    // than hidden by them.
    table->viewport()->stackUnder(m_addresses);
    // Each view's vertical scroll bar drives the other's; setValue with the value a bar already
    // has emits no valueChanged, so the pair does not loop.
    connect(m_addresses->verticalScrollBar(), &QAbstractSlider::valueChanged, table->verticalScrollBar(),
            &QAbstractSlider::setValue);
    connect(table->verticalScrollBar(), &QAbstractSlider::valueChanged, m_addresses->verticalScrollBar(),
            &QAbstractSlider::setValue);
    // Any column resize places the overlay again, so it takes the new width of column 0.
    connect(table->horizontalHeader(), &QHeaderView::sectionResized, this, [this] { placeAddresses(); });
    // A click on either «Адрес» header sorts the table; both show the order.
    connect(m_addresses->horizontalHeader(), &QHeaderView::sortIndicatorChanged, this,
            [table](int column, Qt::SortOrder order) {
                // The table sorts only when the overlay's indicator differs from its own, so the
                // two handlers do not sort each other again and again.
                if (table->horizontalHeader()->sortIndicatorSection() != column
                    || table->horizontalHeader()->sortIndicatorOrder() != order)
                    table->sortByColumn(column, order);
            });
    connect(table->horizontalHeader(), &QHeaderView::sortIndicatorChanged, this,
            [this](int column, Qt::SortOrder order) {
                // The blocker keeps this update from firing the overlay's sortIndicatorChanged,
                // which would come back into the handler above.
                QSignalBlocker quiet(m_addresses->horizontalHeader());
                m_addresses->horizontalHeader()->setSortIndicator(column, order);
            });
    // The table's resize and show events reach eventFilter, which places the overlay again.
    table->installEventFilter(this);

    connect(m_ui->SelectFailedButton, &QPushButton::clicked, this, [this] { emit selectFailed(failedAddresses()); });
    connect(m_ui->CopyCsvButton, &QPushButton::clicked, this, &ResultsWindow::copyCsv);
    connect(m_ui->SaveCsvButton, &QPushButton::clicked, this, &ResultsWindow::saveCsv);
    connect(m_ui->CloseButton, &QPushButton::clicked, this, &QWidget::close);
}

ResultsWindow::~ResultsWindow() = default;

void ResultsWindow::showResults(const RunResults &run, const QList<ResultsModel::Row> &rows,
                                const QList<HistoryStore::FleetPoint> &fleet, const QString &warning)
{
    // A new run always opens sorted ascending by the outcome column, whatever order the operator
    // chose before.
    m_model->setRun(run.job, rows, run.staged);
    m_ui->ResultsTable->sortByColumn(m_model->outcomeColumn(), Qt::AscendingOrder);
    // Columns are sized to content before placeAddresses, because the overlay copies the new width
    // of column 0.
    m_ui->ResultsTable->resizeColumnsToContents();
    placeAddresses();
    // The start shows date and time and the finish shows time only, followed by the summary line
    // of the status bar.
    QString header = QStringLiteral("%1, %2 – %3. %4.")
                         .arg(jobWords(run.job), run.started.toString(QStringLiteral("dd.MM.yyyy HH:mm:ss")),
                              run.finished.toString(QStringLiteral("HH:mm:ss")), resultsSummary(run));
    if (!run.report.isEmpty())
        header += QStringLiteral(" Отчет: %1.").arg(run.report);
    // Stage details appear only for a staged run, and an empty stage text reads «нет».
    if (run.staged) {
        header += QStringLiteral(" Этапы: %1").arg(run.stages.isEmpty() ? QStringLiteral("нет") : run.stages);
        if (!run.maxFailed.isEmpty())
            header += QStringLiteral(", порог неудач %1 (стоп, когда неудачи этапа достигнут его)").arg(run.maxFailed);
        header += QLatin1Char('.');
        // The stored key is turned back into a StopReason; None adds nothing to the header.
        const StopReason stop = stopReasonFromKey(run.stopReason);
        if (stop != StopReason::None)
            header += QStringLiteral(" Задание остановлено: %1.").arg(stopReasonWords(stop));
    }
    m_ui->ResultsHeader->setText(header);
    m_ui->ResultsWarning->setText(warning);
    m_ui->ResultsWarning->setVisible(!warning.isEmpty());
    // The button is disabled when no recorder failed outright; not-processed ones do not count, as
    // in failedAddresses.
    m_ui->SelectFailedButton->setEnabled(!failedAddresses().isEmpty());
    m_ui->FleetChart->setPoints(fleet);
}

void ResultsWindow::showResults(const RunResults &run, const QList<ResultsModel::Row> &rows, const QString &warning)
{
    // Delegates with no fleet points, then marks the chart pending; historyPending reads that
    // state back from the chart.
    showResults(run, rows, {}, warning);
    m_ui->FleetChart->setPending();
}

void ResultsWindow::fillHistory(const QList<ResultsModel::Row> &rows, const QList<HistoryStore::FleetPoint> &fleet,
                                const QString &warning)
{
    // Only the rows' history, the sizes, the warning and the chart change here; the header text
    // stays as showResults set it.
    m_model->setHistory(rows);
    m_ui->ResultsTable->resizeColumnsToContents();
    placeAddresses();
    m_ui->ResultsWarning->setText(warning);
    m_ui->ResultsWarning->setVisible(!warning.isEmpty());
    m_ui->FleetChart->setPoints(fleet);
}

bool ResultsWindow::historyPending() const
{
    return m_ui->FleetChart->pending();
}

bool ResultsWindow::eventFilter(QObject *watched, QEvent *event)
{
    // The event still goes on to the base class, so the table gets its resize and show as usual.
    if (watched == m_ui->ResultsTable && (event->type() == QEvent::Resize || event->type() == QEvent::Show))
        placeAddresses();
    return QWidget::eventFilter(watched, event);
}

void ResultsWindow::placeAddresses()
{
    const QTableView *table = m_ui->ResultsTable;
    // Columns are hidden again on each call, so any column the proxy gains after the last
    // placement is hidden as well.
    for (int c = 1; c < m_proxy->columnCount(); ++c)
        m_addresses->setColumnHidden(c, true);
    m_addresses->setColumnHidden(0, false);
    m_addresses->setColumnWidth(0, table->columnWidth(0));
    m_addresses->horizontalHeader()->setFixedHeight(table->horizontalHeader()->height());
    m_addresses->verticalHeader()->setDefaultSectionSize(table->verticalHeader()->defaultSectionSize());
    // The overlay sits inside the table's frame. Its height is the header plus the viewport only,
    // so the horizontal scroll bar below stays uncovered and usable.
    m_addresses->setGeometry(table->frameWidth(), table->frameWidth(), table->columnWidth(0),
                             table->viewport()->height() + table->horizontalHeader()->height());
    // The scroll position is copied last, after the row height, so both views show the same rows.
    m_addresses->verticalScrollBar()->setValue(table->verticalScrollBar()->value());
}

QStringList ResultsWindow::failedAddresses() const
{
    QStringList failed;
    // Walks the model in its own order, not the sorted view's order; recorders that were not
    // processed are left out.
    for (int i = 0; i < m_model->rowCount(); ++i)
        if (!m_model->row(i).outcome.served && !notProcessed(m_model->row(i).outcome))
            failed << m_model->row(i).outcome.address;
    return failed;
}

QString ResultsWindow::csv() const
{
    QStringList lines;
    QStringList fields;
    // Header texts come from the proxy with line breaks turned into spaces, so each header stays
    // one CSV field on one line.
    for (int c = 0; c < m_proxy->columnCount(); ++c)
        fields << csvField(m_proxy->headerData(c, Qt::Horizontal).toString().replace(QLatin1Char('\n'), QLatin1Char(' ')));
    lines << fields.join(QLatin1Char(','));
    // Rows are read through the proxy in the order shown, as display text.
    for (int r = 0; r < m_proxy->rowCount(); ++r) {
        fields.clear();
        for (int c = 0; c < m_proxy->columnCount(); ++c)
            fields << csvField(m_proxy->index(r, c).data().toString());
        lines << fields.join(QLatin1Char(','));
    }
    // Every line ends in CR LF, the last one too: a header and two rows give "h\r\nr1\r\nr2\r\n".
    return lines.join(QStringLiteral("\r\n")) + QStringLiteral("\r\n");
}

void ResultsWindow::copyCsv()
{
    QApplication::clipboard()->setText(csv());
}

void ResultsWindow::saveCsv()
{
    // saveCsvAs is given results.csv as the name to offer, and the whole call runs inside guarded.
    guarded([this] { saveCsvAs(QStringLiteral("results.csv"), csv()); });
}
