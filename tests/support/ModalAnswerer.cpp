/*
 * Stands in for the user while it lives: it installs a modal handler that records each run and
 * then answers it, so code that opens a dialog does not wait for input.
 */
#include "tests/support/ModalAnswerer.h"

#include "platform/Dialog.h"

ModalAnswerer::ModalAnswerer() {
    SetModalHandler([this](const ModalRun& run) {
        m_runs.push_back(
            {run.kind, run.title.ToUtf8(), run.text.ToUtf8(), run.exclamation, run.templateId});
        if (run.kind == ModalKind::Dialog) {
            if (auto it = m_actions.find(run.templateId); it != m_actions.end()) {
                // Returns without the default OK, since the action ends the dialog itself.
                it->second(*run.dialog);
                return;
            }
        }
        EndModal(IDOK);
    });
}

ModalAnswerer::~ModalAnswerer() {
    // The handler captures this object, so it must not outlast it.
    SetModalHandler({});
}

void ModalAnswerer::OnDialog(UINT templateId, std::function<void(CDialog&)> action) {
    m_actions[templateId] = std::move(action);
}

std::vector<std::string> ModalAnswerer::MessageTexts() const {
    std::vector<std::string> texts;
    for (const Shown& run : m_runs) {
        if (run.kind == ModalKind::MessageBox)
            texts.push_back(run.text);
    }
    return texts;
}
