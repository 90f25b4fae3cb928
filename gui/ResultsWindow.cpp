#include "gui/ResultsWindow.h"

#include "platform/Dialogs.h"
#include "run/Stages.h"
#include "gui/CsvFile.h"
#include "gui/FleetChart.h"

#include <QApplication>
#include <QClipboard>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QSortFilterProxyModel>
#include <QTableView>
#include <QVBoxLayout>

namespace {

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
    return job == RunJob::Diagnostics ? QStringLiteral("Диагностика") : QStringLiteral("Смена версий ПО");
}

} // namespace

QString resultsSummary(const RunResults &run)
{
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
    if (stopped > 0)
        text += QStringLiteral(", не обработано %1").arg(stopped);
    return text;
}

ResultsWindow::ResultsWindow(QWidget *parent)
    : QWidget(parent, Qt::Window)
    , m_model(new ResultsModel(this))
    , m_proxy(new QSortFilterProxyModel(this))
{
    setObjectName(QStringLiteral("ResultsWindow"));
    setWindowTitle(QStringLiteral("Результаты запуска"));
    resize(1120, 600);

    m_header = new QLabel(this);
    m_header->setObjectName(QStringLiteral("ResultsHeader"));
    m_header->setWordWrap(true);
    m_warning = new QLabel(this);
    m_warning->setObjectName(QStringLiteral("ResultsWarning"));
    m_warning->setWordWrap(true);
    m_warning->setStyleSheet(QStringLiteral("color: #b71c1c"));
    m_warning->hide();

    m_proxy->setSourceModel(m_model);
    m_proxy->setSortRole(ResultsModel::SortRole);
    m_table = new QTableView(this);
    m_table->setObjectName(QStringLiteral("ResultsTable"));
    m_table->setModel(m_proxy);
    m_table->setSortingEnabled(true);
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->verticalHeader()->hide();
    m_table->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    m_table->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    m_table->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);

    // A second view of the same rows over the table's first column: it does
    // not scroll sideways, so each row keeps its address in sight.
    m_addresses = new QTableView(m_table);
    m_addresses->setObjectName(QStringLiteral("ResultsAddresses"));
    m_addresses->setModel(m_proxy);
    m_addresses->setSelectionModel(m_table->selectionModel());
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
    m_table->viewport()->stackUnder(m_addresses);
    connect(m_addresses->verticalScrollBar(), &QAbstractSlider::valueChanged, m_table->verticalScrollBar(),
            &QAbstractSlider::setValue);
    connect(m_table->verticalScrollBar(), &QAbstractSlider::valueChanged, m_addresses->verticalScrollBar(),
            &QAbstractSlider::setValue);
    connect(m_table->horizontalHeader(), &QHeaderView::sectionResized, this, [this] { placeAddresses(); });
    // A click on either «Адрес» header sorts the table; both show the order.
    connect(m_addresses->horizontalHeader(), &QHeaderView::sortIndicatorChanged, this,
            [this](int column, Qt::SortOrder order) {
                if (m_table->horizontalHeader()->sortIndicatorSection() != column
                    || m_table->horizontalHeader()->sortIndicatorOrder() != order)
                    m_table->sortByColumn(column, order);
            });
    connect(m_table->horizontalHeader(), &QHeaderView::sortIndicatorChanged, this,
            [this](int column, Qt::SortOrder order) {
                QSignalBlocker quiet(m_addresses->horizontalHeader());
                m_addresses->horizontalHeader()->setSortIndicator(column, order);
            });
    m_table->installEventFilter(this);

    m_chart = new FleetChart(this);
    m_chart->setObjectName(QStringLiteral("FleetChart"));

    m_selectFailed = new QPushButton(QStringLiteral("Выделить неудачные"), this);
    m_selectFailed->setObjectName(QStringLiteral("SelectFailedButton"));
    m_selectFailed->setToolTip(QStringLiteral("Отметить в списке только неудачные регистраторы, чтобы повторить для них запуск"));
    auto *copy = new QPushButton(QStringLiteral("Копировать"), this);
    copy->setObjectName(QStringLiteral("CopyCsvButton"));
    copy->setToolTip(QStringLiteral("Копировать таблицу в буфер обмена (CSV)"));
    auto *save = new QPushButton(QStringLiteral("Сохранить CSV..."), this);
    save->setObjectName(QStringLiteral("SaveCsvButton"));
    auto *close = new QPushButton(QStringLiteral("Закрыть"), this);
    close->setObjectName(QStringLiteral("CloseButton"));

    auto *buttons = new QHBoxLayout;
    buttons->addWidget(m_selectFailed);
    buttons->addWidget(copy);
    buttons->addWidget(save);
    buttons->addStretch();
    buttons->addWidget(close);

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(m_header);
    layout->addWidget(m_warning);
    layout->addWidget(m_table, 3);
    layout->addLayout(buttons);
    layout->addWidget(m_chart, 2);

    connect(m_selectFailed, &QPushButton::clicked, this, [this] { emit selectFailed(failedAddresses()); });
    connect(copy, &QPushButton::clicked, this, &ResultsWindow::copyCsv);
    connect(save, &QPushButton::clicked, this, &ResultsWindow::saveCsv);
    connect(close, &QPushButton::clicked, this, &QWidget::close);
}

void ResultsWindow::showResults(const RunResults &run, const QList<ResultsModel::Row> &rows,
                                const QList<HistoryStore::FleetPoint> &fleet, const QString &warning)
{
    m_model->setRun(run.job, rows, run.staged);
    m_table->sortByColumn(m_model->outcomeColumn(), Qt::AscendingOrder);
    m_table->resizeColumnsToContents();
    placeAddresses();
    QString header = QStringLiteral("%1, %2 – %3. %4.")
                         .arg(jobWords(run.job), run.started.toString(QStringLiteral("dd.MM.yyyy HH:mm:ss")),
                              run.finished.toString(QStringLiteral("HH:mm:ss")), resultsSummary(run));
    if (!run.report.isEmpty())
        header += QStringLiteral(" Отчет: %1.").arg(run.report);
    if (run.staged) {
        header += QStringLiteral(" Этапы: %1").arg(run.stages.isEmpty() ? QStringLiteral("нет") : run.stages);
        if (!run.maxFailed.isEmpty())
            header += QStringLiteral(", порог неудач %1 (стоп, когда неудачи этапа достигнут его)").arg(run.maxFailed);
        header += QLatin1Char('.');
        const StopReason stop = stopReasonFromKey(run.stopReason);
        if (stop != StopReason::None)
            header += QStringLiteral(" Задание остановлено: %1.").arg(stopReasonWords(stop));
    }
    m_header->setText(header);
    m_warning->setText(warning);
    m_warning->setVisible(!warning.isEmpty());
    m_selectFailed->setEnabled(!failedAddresses().isEmpty());
    m_chart->setPoints(fleet);
}

bool ResultsWindow::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_table && (event->type() == QEvent::Resize || event->type() == QEvent::Show))
        placeAddresses();
    return QWidget::eventFilter(watched, event);
}

void ResultsWindow::placeAddresses()
{
    for (int c = 1; c < m_proxy->columnCount(); ++c)
        m_addresses->setColumnHidden(c, true);
    m_addresses->setColumnHidden(0, false);
    m_addresses->setColumnWidth(0, m_table->columnWidth(0));
    m_addresses->horizontalHeader()->setFixedHeight(m_table->horizontalHeader()->height());
    m_addresses->verticalHeader()->setDefaultSectionSize(m_table->verticalHeader()->defaultSectionSize());
    m_addresses->setGeometry(m_table->frameWidth(), m_table->frameWidth(), m_table->columnWidth(0),
                             m_table->viewport()->height() + m_table->horizontalHeader()->height());
    m_addresses->verticalScrollBar()->setValue(m_table->verticalScrollBar()->value());
}

QStringList ResultsWindow::failedAddresses() const
{
    QStringList failed;
    for (int i = 0; i < m_model->rowCount(); ++i)
        if (!m_model->row(i).outcome.served && !notProcessed(m_model->row(i).outcome))
            failed << m_model->row(i).outcome.address;
    return failed;
}

QString ResultsWindow::csv() const
{
    QStringList lines;
    QStringList fields;
    for (int c = 0; c < m_proxy->columnCount(); ++c)
        fields << csvField(m_proxy->headerData(c, Qt::Horizontal).toString().replace(QLatin1Char('\n'), QLatin1Char(' ')));
    lines << fields.join(QLatin1Char(','));
    for (int r = 0; r < m_proxy->rowCount(); ++r) {
        fields.clear();
        for (int c = 0; c < m_proxy->columnCount(); ++c)
            fields << csvField(m_proxy->index(r, c).data().toString());
        lines << fields.join(QLatin1Char(','));
    }
    return lines.join(QStringLiteral("\r\n")) + QStringLiteral("\r\n");
}

void ResultsWindow::copyCsv()
{
    QApplication::clipboard()->setText(csv());
}

void ResultsWindow::saveCsv()
{
    guarded([this] { saveCsvAs(QStringLiteral("results.csv"), csv()); });
}
