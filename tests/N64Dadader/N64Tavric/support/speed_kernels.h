#pragma once
// The kernels of the live translator's speed goals (speed_kernels.c): the native build, and the
// text of the same source for the MIPS cross compiler.
//
// The native build uses -O2 with the vectoriser and the library-call patterns off, because the
// console has no vector unit and the MIPS build calls no library function.

#include <string>

extern "C" {
unsigned int kernel_crc32(const unsigned char* data, unsigned int size);
void kernel_copy_words(unsigned int* destination, const unsigned int* source, unsigned int count);
void kernel_insertion_sort(int* values, int count);
void kernel_matrix_multiply(float* out, const float* a, const float* b, int repeat);
}

namespace n64tavric_test {

// The text of speed_kernels.c. Throws std::runtime_error when the file cannot be read.
std::string speed_kernels_source();

} // namespace n64tavric_test
