// A library that tests load and unload while something else walks the loaded objects. It
// holds one function, so that it is mapped and relocated like any other.
extern "C" __attribute__((visibility("default"))) int corvane_loadable_library_answer() { return 42; }
