#pragma once
// Turning synchronous faults into exceptions.
//
// While a FaultGuard lives on a thread, a fault that the thread itself raises
// (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP) is thrown as the matching
// se_translator exception from the faulting instruction, and the stack
// unwinds to the nearest handler, running destructors on the way. A fault
// outside every guard goes to the unhandled-fault handler (the crash
// reporter), and then the process ends as the signal would have ended it.
//
// Needs GCC with -fnon-call-exceptions on the guarded code
// (KORVALA_FAULT_TRANSLATION); elsewhere a guard only marks the scope and
// faults end the process through the unhandled-fault handler.

#include <cstdint>

#include "platform/crash/exception_pointers.h"

namespace korvala::platform {

// true when this build can translate faults into exceptions.
bool faultTranslationAvailable();

// Installs the process's fault handlers; later calls do nothing. Previously
// installed handlers are kept and restored by removeFaultHandlers().
void installFaultHandlers();
void removeFaultHandlers();

// Called (on the faulting thread, inside the signal handler) for a fault that
// no guard covers. Its answer is ignored: the process ends afterwards.
using UnhandledFaultHandler = int (*)(const ExceptionPointers*);
UnhandledFaultHandler setUnhandledFaultHandler(UnhandledFaultHandler handler);

class FaultGuard {
public:
    FaultGuard();
    ~FaultGuard();
    FaultGuard(const FaultGuard&) = delete;
    FaultGuard& operator=(const FaultGuard&) = delete;
};

// The system exception code for a POSIX signal and its si_code.
std::uint32_t exceptionCodeForSignal(int signal, int signalCode);

}  // namespace korvala::platform
