#include "gui/StageQuestion.h"

#include "platform/Dialogs.h"

StageQuestion::StageQuestion(const StageEnd &end)
    : m_end(end)
{
}

QString StageQuestion::text() const
{
    QString text = QStringLiteral("Этап %1 из %2 окончен: обслужено %3, неудачно %4.\r")
                       .arg(m_end.stage)
                       .arg(m_end.stages)
                       .arg(m_end.served)
                       .arg(m_end.failed);
    if (m_end.limit > 0)
        text += QStringLiteral("Порог неудач: %1 (стоп, когда неудачи достигнут порога).\r").arg(m_end.limit);
    text += QStringLiteral("Следующий этап %1 из %2: регистраторов %3.\rНачать следующий этап ?")
                .arg(m_end.nextStage)
                .arg(m_end.stages)
                .arg(m_end.nextSize);
    return text;
}

bool StageQuestion::ask() const
{
    return dialogs().confirm(QStringLiteral("Следующий этап"), text()) == Dialogs::Answer::Yes;
}
