#pragma once

#include "run/Stages.h"

// The question between two stages of an update: how the stage that ended
// went, the threshold, and what the next one would serve. It is asked through
// the dialog seam, so a test scripts the answer and reads the text.
class StageQuestion
{
public:
    explicit StageQuestion(const StageEnd &end);

    QString text() const;
    // True when the operator wants the next stage. The box runs its own event
    // loop: the window stays alive while it waits.
    bool ask() const;

private:
    StageEnd m_end;
};
