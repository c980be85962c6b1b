// A program of one part's library linked whole with the parts below it
// (host/tests/CMakeLists.txt): that it links is the check; it does nothing.
int main() { return 0; }
