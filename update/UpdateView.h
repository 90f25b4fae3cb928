#pragma once

#include "run/RunView.h"
#include "update/UploadEntry.h"

// What the update run reads of its host beyond the frame: the tab
// "Смена версий ПО", the upload list, the log on screen and HttpCli1.
class UpdateView : public virtual RunView
{
public:
    virtual bool checkSize() const = 0;      // CheckBox7
    virtual bool deleteFirst() const = 0;    // CheckBox8
    virtual int pollMode() const = 0;        // RadioGroup1 item, -1 for none
    virtual bool pollSwitchC() const = 0;    // CheckBox12
    virtual bool commandOn() const = 0;      // CheckBox13
    virtual QString commandText() const = 0; // Edit10

    virtual int uploadCount() const = 0;
    virtual TUploadEntry &uploadEntry(int index) = 0;

    // Shows a line of the update log on screen (ListBox3), after LogUpdate wrote it.
    virtual void showLogLine(const QString &line) = 0;

    // HttpCli1.
    virtual HttpClient &http() = 0;
};
