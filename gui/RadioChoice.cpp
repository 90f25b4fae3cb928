#include "gui/RadioChoice.h"

#include <QRadioButton>

RadioChoice::RadioChoice(QObject *parent, std::initializer_list<QRadioButton *> items)
    : QButtonGroup(parent)
{
    int id = 0;
    for (QRadioButton *item : items)
        addButton(item, id++);
}

void RadioChoice::setIndex(int index)
{
    index = qBound(-1, index, int(buttons().size()) - 1);
    if (index >= 0) {
        button(index)->setChecked(true);
        return;
    }
    // An exclusive group never lets its last button go; "none" needs it lifted.
    setExclusive(false);
    for (QAbstractButton *radio : buttons())
        radio->setChecked(false);
    setExclusive(true);
}
