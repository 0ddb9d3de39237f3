#pragma once

#include "platform/DialogTemplate.h"

// The template of that ID, or null.
const DialogTemplate* QuillonTemplate(int id);
