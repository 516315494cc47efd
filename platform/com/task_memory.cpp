// The task allocator: memory handed across a COM call, freed by whoever receives it.
#include <win/unknwn.h>

#include <cstdlib>

LPVOID CoTaskMemAlloc(SIZE_T size) { return std::malloc(size ? size : 1); }

void CoTaskMemFree(LPVOID memory) { std::free(memory); }
