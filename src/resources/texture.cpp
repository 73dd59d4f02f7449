// Placeholder until the texture manager is built: no texture loads.
#include "resources/texture.h"

unsigned texture_load(const char *)
{
    return 0;
}
