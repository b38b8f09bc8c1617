// Qt's web engine frees some of its objects, at page teardown, through a
// pointer whose static type is smaller than the object; AddressSanitizer
// reports each as a new-delete type mismatch from frames inside the engine.
// Programs that host the engine read this default in sanitized builds (an
// ASAN_OPTIONS setting still wins); elsewhere it is an unused function. Every
// other check stays on.
extern "C" const char* __asan_default_options() {
    return "new_delete_type_mismatch=0";
}
