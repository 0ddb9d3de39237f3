#pragma once

// Keeping the machine awake while an episode downloads.

// Called once per block received, from any thread. Cheap: the hold on the
// session's idle timer is taken or renewed at most once a second, never a
// D-Bus call per block; it lapses a few seconds after the last call. A silent
// no-op without a session/system bus or when no inhibitor service answers.
void SystemIdleTimerReset();
