// Under AddressSanitizer the software rasteriser's generated code allocates
// memory it keeps until the process ends, through frames the leak checker
// cannot name or suppress. Leak checking is off for this program only;
// every other check of the sanitizer stays on.

#if defined(__SANITIZE_ADDRESS__)
extern "C" int __lsan_is_turned_off() {
    return 1;
}
#endif
