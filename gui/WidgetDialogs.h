#pragma once

#include "platform/Dialogs.h"

// The program's boxes as Qt widgets: message boxes, the input box, the
// file-open dialog, and our own modal windows. The window program installs
// them with setProgramDialogs().
Dialogs &widgetDialogs();
