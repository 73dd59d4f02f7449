// Placeholder until the scene export is built: it writes nothing.
#include "editor/pov_export.h"

int editor_export_pov(const char *)
{
    return 0;
}
