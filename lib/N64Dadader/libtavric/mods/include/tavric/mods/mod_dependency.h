#pragma once
// One mod that another mod depends on, as its manifest names it.

#include <string>

#include "tavric/version.h"

namespace tavric::mods {

struct ModDependency {
    std::string mod_id;
    Version version; // the lowest version that satisfies the dependency; 0.0.0 when none is named
    bool optional = false;
};

} // namespace tavric::mods
