/*
 * Reads the kernels' source, from a path the build supplies as a string literal, into one string,
 * or throws on failure.
 */
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "speed_kernels.h"

namespace n64tavric_test {

std::string speed_kernels_source() {
    std::ifstream in(N64TAVRIC_SPEED_KERNELS_SOURCE, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    if (!in) {
        throw std::runtime_error("cannot read " N64TAVRIC_SPEED_KERNELS_SOURCE);
    }
    return text.str();
}

} // namespace n64tavric_test
