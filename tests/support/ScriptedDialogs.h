#pragma once

#include "support/ScriptedBoxes.h"

#include <QDialog>
#include <QQueue>
#include <functional>

// Dialogs for the window tests: the scripted boxes, and the program's own
// modal windows worked by queued functions.
class ScriptedDialogs : public ScriptedBoxes
{
public:
    // Modal windows: a function that works the dialog and returns its result.
    // Each opening is logged as "modal|objectName".
    QQueue<std::function<int(QDialog &)>> modalAnswers;

    int execModal(QDialog &dialog) override;
};
