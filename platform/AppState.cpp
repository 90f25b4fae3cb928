#include "platform/AppState.h"

#include <atomic>

namespace {
// Read by the waits of every thread that serves a recorder, set by the window.
std::atomic<bool> g_ending{false};
}

bool applicationEnding()
{
    return g_ending.load();
}

void setApplicationEnding(bool ending)
{
    g_ending.store(ending);
}
