// Under AddressSanitizer the software rasteriser's generated code keeps
// memory until the process ends, through frames the leak checker cannot
// name or suppress. Leak checking is off for this program only.

#if defined(__SANITIZE_ADDRESS__)
extern "C" int __lsan_is_turned_off() {
    return 1;
}
#endif
