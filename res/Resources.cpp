#include "res/Resources.h"

#include "res/Templates.h"

// Generated from quillon.qrc by the resource compiler, in this folder's
// objects; what Q_INIT_RESOURCE(quillon) calls.
int qInitResources_quillon();

AppResources QuillonResources() {
    return {&QuillonTemplate, &qInitResources_quillon};
}
