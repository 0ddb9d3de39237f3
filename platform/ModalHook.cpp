/*
 * Keeps a stack of callbacks that close the open modal windows, so EndModal reaches the innermost
 * one, and reports each run to an optional handler; nothing here locks.
 */
#include "platform/detail/ModalRun.h"

#include <vector>

namespace {

ModalHandler g_handler;
std::vector<std::function<void(int)>> g_enders;

}  // namespace

void SetModalHandler(ModalHandler handler) {
    g_handler = std::move(handler);
}

void EndModal(int result) {
    if (!g_enders.empty())
        g_enders.back()(result);
}

void NotifyModalRun(const ModalRun& run) {
    if (g_handler)
        g_handler(run);
}

void PushModalEnder(std::function<void(int)> ender) {
    g_enders.push_back(std::move(ender));
}

void PopModalEnder() {
    if (!g_enders.empty())
        g_enders.pop_back();
}
