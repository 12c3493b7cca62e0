// A small native library for the loader's tests: data of known sizes and one function.
int module_values[5] = {1, 2, 3, 4, 5};
int module_scalar = 7;
int module_add_one(int x) { return x + 1; }
