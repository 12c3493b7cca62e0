/* The kernels of the live translator's speed goals, written once: compiled natively into the
   benchmark and the tests from this file, and compiled for the console from the same text with
   the MIPS cross compiler. Plain C without headers, so that both compilers take it unchanged:
   `unsigned int` and `int` are 32 bits on both sides, pointers are arguments, and nothing here
   calls a library function. */

unsigned int kernel_crc32(const unsigned char* data, unsigned int size) {
    unsigned int crc = 0xFFFFFFFFu;
    for (unsigned int i = 0; i < size; i++) {
        crc ^= data[i];
        for (int bit = 0; bit < 8; bit++) {
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
        }
    }
    return ~crc;
}

void kernel_copy_words(unsigned int* destination, const unsigned int* source, unsigned int count) {
    for (unsigned int i = 0; i < count; i++) {
        destination[i] = source[i];
    }
}

void kernel_insertion_sort(int* values, int count) {
    for (int i = 1; i < count; i++) {
        int key = values[i];
        int j = i - 1;
        while (j >= 0 && values[j] > key) {
            values[j + 1] = values[j];
            j--;
        }
        values[j + 1] = key;
    }
}

/* out = a * b for 4x4 matrices in row order, `repeat` times over. */
void kernel_matrix_multiply(float* out, const float* a, const float* b, int repeat) {
    for (int r = 0; r < repeat; r++) {
        for (int i = 0; i < 4; i++) {
            for (int j = 0; j < 4; j++) {
                float sum = 0.0f;
                for (int k = 0; k < 4; k++) {
                    sum += a[i * 4 + k] * b[k * 4 + j];
                }
                out[i * 4 + j] = sum;
            }
        }
    }
}
