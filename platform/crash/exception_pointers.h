#pragma once
// What is known about a fault at the moment it happened.

#include <cstdint>

namespace korvala::platform {

struct ExceptionRecord {
    std::uint32_t code = 0;             // the system exception code (0xC0000005, ...)
    int signal = 0;                     // the POSIX signal that reported it
    int signalCode = 0;                 // its si_code
    const void* address = nullptr;      // the faulting data address, where the signal gives one
    const void* instruction = nullptr;  // the faulting instruction, where known
};

struct ExceptionPointers {
    ExceptionRecord record;
    const void* context = nullptr;  // the signal's machine context; valid only inside the handler
};

}  // namespace korvala::platform
