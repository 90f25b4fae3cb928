/*
 * Builds the question asked between two update stages from a StageEnd and asks it through
 * dialogs(). planText describes a staged plan for the update's confirmation, using the view's
 * checked rows and its stage and threshold texts. ReadableLog is a scope guard: while it lives,
 * the tab widget is enabled, but each focusable control on its first three pages except the log is
 * disabled; its destructor restores both.
 */
#include "gui/StageQuestion.h"

#include "platform/Dialogs.h"

#include <QTabWidget>

StageQuestion::StageQuestion(const StageEnd &end)
    : m_end(end)
{
}

QString StageQuestion::text() const
{
    // Lines are separated by CR alone, as in the window's other message texts.
    QString text = QStringLiteral("Этап %1 из %2 окончен: обслужено %3, неудачно %4.\r")
                       .arg(m_end.stage)
                       .arg(m_end.stages)
                       .arg(m_end.served)
                       .arg(m_end.failed);
    // A limit of 0 means there is no threshold, and no line is written for it.
    if (m_end.limit > 0)
        text += QStringLiteral("Порог неудач: %1 (стоп, когда неудачи достигнут порога).\r").arg(m_end.limit);
    if (!m_end.failures.isEmpty())
        text += QStringLiteral("Неудачные регистраторы этапа и причины: в подробностях (их можно скопировать).\r");
    text += QStringLiteral("Следующий этап %1 из %2: регистраторов %3.\rНачать следующий этап ?")
                .arg(m_end.nextStage)
                .arg(m_end.stages)
                .arg(m_end.nextSize);
    return text;
}

QString StageQuestion::details() const
{
    // Details are empty when the stage had no failures.
    return m_end.failures.join(QLatin1Char('\n'));
}

bool StageQuestion::ask() const
{
    // Two answers: go on with the next stage, or stop the job here.
    return dialogs().choose(QStringLiteral("Следующий этап"), text(), details(), QStringLiteral("Продолжить"),
                            QStringLiteral("Остановить"))
        == Dialogs::Answer::Yes;
}

QString StageQuestion::planText(const UpdateView &view)
{
    // The checked rows are what the plan splits into stage sizes.
    int checked = 0;
    for (int row = 0; row < view.rowCount(); ++row)
        checked += view.rowChecked(row) ? 1 : 0;
    StagePlan plan;
    const auto parsedStages = parseStages(view.stagesSetting(), nullptr);
    const auto parsedLimit = parseMaxFailed(view.maxFailedSetting(), nullptr);
    // An unreadable stage or threshold text gives an empty result here; the update itself refuses
    // such texts and says why.
    if (!parsedStages || !parsedLimit)
        return QString();
    plan.stages = *parsedStages;
    plan.maxFailed = *parsedLimit;
    // An unstaged plan adds nothing to the confirmation.
    if (!plan.staged())
        return QString();
    QStringList sizes;
    for (int size : plan.sizes(checked))
        sizes << QString::number(size);
    QString text = QStringLiteral("\rРегистраторов: %1, этапы: %2").arg(checked).arg(sizes.join(QStringLiteral(", ")));
    if (!plan.stages.isEmpty())
        text += QStringLiteral(" (%1)").arg(stagesText(plan.stages));
    if (plan.maxFailed)
        text += QStringLiteral(", порог неудач: %1").arg(maxFailedText(plan.maxFailed));
    return text + QLatin1Char('.');
}

ReadableLog::ReadableLog(QTabWidget &tabs, QWidget &log)
    : m_tabs(tabs)
    , m_wasEnabled(tabs.isEnabled())
{
    // Enabled tabs mean no run lock holds, so nothing is changed, and the destructor does nothing
    // either.
    if (m_wasEnabled)
        return;
    // Only the controls on the pages, each by itself: the frames that hold
    // them (and the log's own scroll bars) stay enabled.
    for (QWidget *page : {tabs.widget(0), tabs.widget(1), tabs.widget(2)}) {
        if (!page)
            continue;
        for (QWidget *child : page->findChildren<QWidget *>()) {
            const bool control = child->focusPolicy() != Qt::NoFocus && child != &log && !log.isAncestorOf(child);
            // Widgets already disabled by themselves are skipped, so the destructor does not
            // enable what was disabled before.
            if (control && !child->testAttribute(Qt::WA_ForceDisabled)) {
                child->setEnabled(false);
                m_held << child;
            }
        }
    }
    tabs.setEnabled(true);
}

ReadableLog::~ReadableLog()
{
    if (m_wasEnabled)
        return;
    // The tabs are disabled first; the held controls enabled after that still stay disabled
    // through their parent until the lock is released.
    m_tabs.setEnabled(false);
    for (QWidget *child : m_held)
        child->setEnabled(true);
}
