// The program the sanitizer build of CI makes its precompiled test header with; it is never run.
int main() { return 0; }
