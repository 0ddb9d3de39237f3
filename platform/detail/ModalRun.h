#pragma once

#include <functional>

#include "platform/Testing.h"

// Runs of modal windows report themselves here, so that a test's handler
// (SetModalHandler) can answer them, and register how EndModal ends them.
void NotifyModalRun(const ModalRun& run);
void PushModalEnder(std::function<void(int)> ender);
void PopModalEnder();
