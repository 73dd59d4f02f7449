#pragma once
void fonts_init();
