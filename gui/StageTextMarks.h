#pragma once

#include <QObject>
#include <QPalette>
#include <QString>

#include <functional>
#include <list>

class QLineEdit;

// The stage text and the failure threshold are read only when an update
// starts, the history's days when a run ends; one that could not be read is
// marked in its field as soon as it is typed (or loaded): a reddish
// background, and the reason above the field's own help in its tooltip. A
// text that is read clears the mark.
class StageTextMarks : public QObject
{
    Q_OBJECT
public:
    StageTextMarks(QLineEdit &stages, QLineEdit &maxFailed);
    // Marks edit while problem(its text) tells a reason.
    void watch(QLineEdit &edit, std::function<QString(const QString &text)> problem);

private:
    struct Field
    {
        QLineEdit *edit;
        QString help;      // the tooltip the form gives
        QPalette palette;  // the palette the form gives
    };
    void show(const Field &field, const QString &error);

    std::list<Field> m_fields;  // stays where it is as fields are added
};
