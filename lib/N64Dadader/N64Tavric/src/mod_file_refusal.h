#pragma once
// How the readers of a mod's two files refuse them: one line on standard output, which the caller
// gets as its reason as well.

#include <string>

namespace N64Tavric::detail {

void refuse_mod_files(std::string line, std::string* reason);

} // namespace N64Tavric::detail
