#pragma once
// The name and function of each UI export, as handed to the export registry.

#include <span>

#include "tavric/contract.h"

namespace tavricui::api {

struct ExportEntry {
    const char* name;
    GameFunction* function;
};

// The 70 style setters.
std::span<const ExportEntry> style_setter_exports();

} // namespace tavricui::api
