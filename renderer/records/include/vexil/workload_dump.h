#pragma once
// A stable text form of a workload: one line per record, floats with four decimals, addresses and
// words in fixed-width hexadecimal, null rectangles as "null" and absent values as "-". Golden
// tests of the renderer compare against it, and the display-list tool prints it; a change of the
// form changes every golden file, so extend it only by adding fields at the end of a line or new
// kinds of line.

#include <string>

#include "vexil/workload.h"

namespace Vexil {

std::string dumpWorkload(const Workload& workload);

} // namespace Vexil
