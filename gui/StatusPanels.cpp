#include "gui/StatusPanels.h"

#include <QLabel>
#include <QStatusBar>

StatusPanels::StatusPanels(QStatusBar &bar)
    : m_recorder(new QLabel)
    , m_step(new QLabel)
    , m_count(new QLabel)
    , m_recorderText(QStringLiteral("Готов"))
{
    m_recorder->setObjectName(QStringLiteral("StatusPanel0"));
    m_recorder->setText(m_recorderText);
    m_recorder->setFixedWidth(150);
    m_step->setObjectName(QStringLiteral("StatusPanel1"));
    m_step->setMinimumWidth(50);
    m_count->setObjectName(QStringLiteral("StatusSelected"));
    for (QLabel *panel : {m_recorder, m_step, m_count})
        panel->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    bar.addWidget(m_recorder);
    bar.addWidget(m_step, 1);
    bar.addPermanentWidget(m_count);
}

void StatusPanels::setText(int panel, const QString &text)
{
    if (panel != 0) {
        m_step->setText(text);
        return;
    }
    // The recorders in work of a run with several at once outgrow the panel:
    // it shows as much as fits, the whole text as its tooltip.
    m_recorderText = text;
    const int room = m_recorder->contentsRect().width() - 2 * m_recorder->margin() - 4;
    const QString shown = m_recorder->fontMetrics().elidedText(text, Qt::ElideRight, room);
    m_recorder->setText(shown);
    m_recorder->setToolTip(shown == text ? QString() : text);
}

QString StatusPanels::text(int panel) const
{
    return panel == 0 ? m_recorderText : m_step->text();
}
