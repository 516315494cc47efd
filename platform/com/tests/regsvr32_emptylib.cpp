// A library for the register tool's tests that loads but has neither registration entry point.
extern "C" __attribute__((visibility("default"))) int LumetraRegsvr32EmptyLibrary() { return 0; }
