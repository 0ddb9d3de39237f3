#pragma once

#include <cstddef>
#include <initializer_list>
#include <vector>

// Message maps: a static table per class binding (event, control ID) to a
// handler, walked by one dispatcher. Handlers are plain members without
// arguments or result.

class CCmdTarget;

enum class Notify {
    Clicked,    // a button was tapped
    SelChange,  // the user changed a list's or combo box's selection
    DblClk,     // a list entry was double-tapped
    Change,     // an edit control's text changed
    Close,      // the window was asked to close (control ID 0)
    Command,    // a command's key or menu entry (the command's ID, see AddCommand)
};

using AFX_PMSG = void (CCmdTarget::*)();

struct MessageMapEntry {
    template <class T>
    MessageMapEntry(Notify e, int controlId, void (T::*member)())
        : event(e), id(controlId), handler(static_cast<AFX_PMSG>(member)) {}

    Notify event;
    int id;
    AFX_PMSG handler;
};

class MessageMap {
public:
    MessageMap(const MessageMap* base, std::initializer_list<MessageMapEntry> entries)
        : m_base(base), m_entries(entries) {}

    // The entry for the event in this map or the first base map that has one.
    const MessageMapEntry* Find(Notify event, int id) const;
    size_t Size() const { return m_entries.size(); }
    const MessageMapEntry& operator[](size_t i) const { return m_entries[i]; }

private:
    const MessageMap* m_base;
    std::vector<MessageMapEntry> m_entries;
};

class CCmdTarget {
public:
    virtual ~CCmdTarget() = default;
    // The class's own map; the base class's is empty.
    virtual const MessageMap* GetMessageMap() const;
    // Calls the handler bound to the event; false when none is.
    bool Dispatch(Notify event, int id);
};
