#pragma once

#include "platform/DialogTemplate.h"

// The program's dialog templates and Qt resources, for AfxRegisterResources.
AppResources QuillonResources();
