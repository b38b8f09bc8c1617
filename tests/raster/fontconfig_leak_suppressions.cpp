// Fontconfig keeps its configuration, made by the first lookup, for the life
// of the process. LeakSanitizer reads these hooks in sanitized builds;
// elsewhere they are unused functions. Programs that draw text link this.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig\n";
}
extern "C" const char* __lsan_default_options() {
    return "print_suppressions=0";
}
