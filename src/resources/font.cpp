#include "resources/font.h"
void fonts_init() {}
