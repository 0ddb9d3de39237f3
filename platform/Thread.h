#pragma once

#include "platform/Types.h"

using AFX_THREADPROC = UINT (*)(LPVOID);

class CWinThread;

// Starts `proc(param)` on a thread of its own, at once. The thread object
// belongs to the platform and goes with the thread; callers need not keep it.
CWinThread* AfxBeginThread(AFX_THREADPROC proc, LPVOID param, int priority = THREAD_PRIORITY_NORMAL,
                           UINT stackSize = 0, DWORD createFlags = 0, void* security = nullptr);

// UI thread: marks the windows as closing (see BeginShutdown), waits until
// every thread started by AfxBeginThread has ended, then clears the mark.
void AfxJoinWorkerThreads();

// Threads started by AfxBeginThread that have not ended yet.
int AfxRunningWorkerThreads();
