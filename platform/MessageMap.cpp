/*
 * Resolves an event and control ID to a member function by searching the class's own map first and
 * then its bases, so a derived entry overrides a base's, and calls it on the target.
 */
#include "platform/MessageMap.h"

const MessageMapEntry* MessageMap::Find(Notify event, int id) const {
    for (const MessageMap* map = this; map != nullptr; map = map->m_base) {
        for (const MessageMapEntry& entry : map->m_entries) {
            if (entry.event == event && entry.id == id)
                return &entry;
        }
    }
    return nullptr;
}

const MessageMap* CCmdTarget::GetMessageMap() const {
    static const MessageMap empty(nullptr, {});
    return &empty;
}

bool CCmdTarget::Dispatch(Notify event, int id) {
    const MessageMapEntry* entry = GetMessageMap()->Find(event, id);
    if (entry == nullptr)
        return false;
    (this->*(entry->handler))();
    return true;
}
