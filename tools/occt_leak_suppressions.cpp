// OpenCASCADE allocates process-lifetime registries (memory managers, type
// tables, driver tables) that it never frees. LeakSanitizer reads these hooks
// in sanitized builds; elsewhere they are unused functions. The list of
// suppressions used stays off standard error, which the programs keep for
// their own messages.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libTK\n";
}
extern "C" const char* __lsan_default_options() {
    return "print_suppressions=0";
}
