#pragma once

#include <QButtonGroup>

class QRadioButton;

// The items of a radio group as one choice, numbered from 0 in the order
// given, as the settings file keeps it; -1 when none is chosen.
class RadioChoice : public QButtonGroup
{
    Q_OBJECT
public:
    RadioChoice(QObject *parent, std::initializer_list<QRadioButton *> items);

    int index() const { return checkedId(); }
    // A value out of range is clamped.
    void setIndex(int index);
};
