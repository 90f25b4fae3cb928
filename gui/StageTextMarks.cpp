#include "gui/StageTextMarks.h"

#include "run/Stages.h"

#include <QLineEdit>

namespace {

// Light enough that the text stays as readable as on white.
const QColor kMarkColor(255, 214, 214);

} // namespace

StageTextMarks::StageTextMarks(QLineEdit &stages, QLineEdit &maxFailed)
{
    // The same parsers as the update's, so a text marked here is one the update refuses.
    watch(stages, [](const QString &text) {
        QString error;
        return parseStages(text, &error) ? QString() : error;
    });
    watch(maxFailed, [](const QString &text) {
        QString error;
        return parseMaxFailed(text, &error) ? QString() : error;
    });
}

void StageTextMarks::watch(QLineEdit &edit, std::function<QString(const QString &text)> problem)
{
    const Field &field = m_fields.emplace_back(Field{&edit, edit.toolTip(), edit.palette()});
    connect(&edit, &QLineEdit::textChanged, this,
            [this, &field, problem = std::move(problem)](const QString &text) { show(field, problem(text)); });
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
