#pragma once

#include "run/RunView.h"

enum class HookPoint { BeforeRun, EachRecorder, AfterRun };

// What serving one recorder of a diagnostics run reads beyond the FTP
// settings: which tables to fetch (the tab "Статистика").
class DiagnosticsRecorderView : public virtual RecorderView
{
public:
    virtual bool devicesOn() const = 0;             // CheckBox4
    virtual bool channelsOn() const = 0;            // CheckBox5
};

// What the diagnostics run reads of its host beyond the frame: the tab
// "Статистика", the hooks and the last report's name.
class DiagnosticsView : public virtual RunView, public virtual DiagnosticsRecorderView
{
public:
    virtual QString qualityThresholdText() const = 0; // Edit5
    virtual QString minVoltageText() const = 0;     // Edit9
    virtual bool datedReportName() const = 0;       // CheckBox6
    virtual bool viewReport() const = 0;            // CheckBox2
    virtual bool hookEnabled(HookPoint point) const = 0;      // CheckBox9/10/11
    virtual QString hookCommand(HookPoint point) const = 0;   // Edit6/7/8
    virtual QString lastReportName() const = 0;
    virtual void setLastReportName(const QString &name) = 0;
    // Told of each recorder the run counts as failed; the window needs nothing of it.
    virtual void recorderFailed(const QString &address) { Q_UNUSED(address); }
};
