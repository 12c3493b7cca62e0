#pragma once
// printf-style formatting into a std::string of any length, for the recording device's log lines.

#include <string>

namespace Vexil::test {

std::string format(const char* pattern, ...) __attribute__((format(printf, 1, 2)));

} // namespace Vexil::test
