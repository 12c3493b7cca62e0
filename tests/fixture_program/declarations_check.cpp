// Compiles the fixture translation's declarations of the host functions beside the program's
// own: a host function whose type differs from what generated code declares fails to build here
// ("conflicting declaration"), before a call could pass its arguments wrongly.
#include "funcs.h"
#include "moravex/replacements.h"
#include "tavric/pi.h"
#include "tavriciled/controller_pak.h"
#include "tavriciled/game_patches.h"
