#pragma once

#include <atomic>

#include "platform/Types.h"

class CQuillonDlg;

// Written by the feed scan before it starts a worker (8-bit device path).
extern char g_szEpisodePath[500];
// 1 from a STOP tap until the worker that sees it clears it.
extern std::atomic<int> g_bStopDownload;

// Starts a worker for g_strEpisodeUrl and g_szEpisodePath. The worker gets
// its own copies with its start, so a later scan that rewrites the globals
// does not change what it downloads or where.
void StartEpisodeDownload(CQuillonDlg* dialog);

// The worker procedure; `param` is the job StartEpisodeDownload made, which
// it owns. Always returns 0.
UINT EpisodeDownloadProc(LPVOID param);
