// OpenCASCADE allocates process-lifetime registries (memory managers, type
// tables, driver tables) that it never frees. LeakSanitizer reads this hook
// in sanitized builds; elsewhere it is an unused function.
extern "C" const char* __lsan_default_suppressions() { return "leak:libTK\n"; }
