#pragma once

#include <QString>
#include <functional>

// Hands documents and web addresses to the desktop. Tests install their own
// to see what would have been opened.
class Shell
{
public:
    virtual ~Shell() = default;
    // Opens a file with the desktop's default viewer and returns at once.
    // A relative name is looked up in the current directory at the time of the call.
    // False when the file is missing or no launcher could be started; when
    // the launcher gives up later (no viewer for the file), viewerFailed is
    // called then, from the event loop.
    virtual bool openDocument(const QString &fileName, const std::function<void()> &viewerFailed) = 0;
    virtual void openUrl(const QString &url) = 0;
};

Shell &shell();
void setShell(Shell *replacement);
