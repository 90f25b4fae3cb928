#include "gui/StageTextMarks.h"

#include "run/Stages.h"

#include <QLineEdit>

namespace {

// Light enough that the text stays as readable as on white.
const QColor kMarkColor(255, 214, 214);

} // namespace

StageTextMarks::StageTextMarks(QLineEdit &stages, QLineEdit &maxFailed)
    : m_stages{&stages, stages.toolTip(), stages.palette()}
    , m_maxFailed{&maxFailed, maxFailed.toolTip(), maxFailed.palette()}
{
    // The same parsers as the update's, so a text marked here is one the update refuses.
    connect(&stages, &QLineEdit::textChanged, this, [this](const QString &text) {
        QString error;
        show(m_stages, parseStages(text, &error) ? QString() : error);
    });
    connect(&maxFailed, &QLineEdit::textChanged, this, [this](const QString &text) {
        QString error;
        show(m_maxFailed, parseMaxFailed(text, &error) ? QString() : error);
    });
}

void StageTextMarks::show(const Field &field, const QString &error)
{
    if (error.isEmpty()) {
        field.edit->setPalette(field.palette);
        field.edit->setToolTip(field.help);
        return;
    }
    QPalette marked = field.palette;
    marked.setColor(QPalette::Base, kMarkColor);
    field.edit->setPalette(marked);
    field.edit->setToolTip(error + QStringLiteral("\n\n") + field.help);
}
