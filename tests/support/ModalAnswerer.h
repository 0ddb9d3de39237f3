#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/Testing.h"

// Answers every modal run while it lives and records what was shown:
// message boxes get OK; a dialog gets the action set for its template, or OK.
class ModalAnswerer {
public:
    struct Shown {
        ModalKind kind;
        std::string title;
        std::string text;
        bool exclamation;
        UINT templateId;
    };

    ModalAnswerer();
    ~ModalAnswerer();
    ModalAnswerer(const ModalAnswerer&) = delete;
    ModalAnswerer& operator=(const ModalAnswerer&) = delete;

    // `action` drives the dialog and must end it (EndModal or a button).
    void OnDialog(UINT templateId, std::function<void(CDialog&)> action);
    const std::vector<Shown>& Runs() const { return m_runs; }
    std::vector<std::string> MessageTexts() const;

private:
    std::vector<Shown> m_runs;
    std::map<UINT, std::function<void(CDialog&)>> m_actions;
};
