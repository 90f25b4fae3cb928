#pragma once

#include <QObject>
#include <QPalette>
#include <QString>

class QLineEdit;

// The stage text and the failure threshold are read only when an update
// starts; one the update could not read is marked in its field as soon as it
// is typed (or loaded): a reddish background, and the parser's reason above
// the field's own help in its tooltip. A text it reads clears the mark.
class StageTextMarks : public QObject
{
    Q_OBJECT
public:
    StageTextMarks(QLineEdit &stages, QLineEdit &maxFailed);

private:
    struct Field
    {
        QLineEdit *edit;
        QString help;      // the tooltip the form gives
        QPalette palette;  // the palette the form gives
    };
    void show(const Field &field, const QString &error);

    Field m_stages;
    Field m_maxFailed;
};
