/*
 * Installs one process-wide handler for five fault signals, keeping each previous disposition, and
 * decides per fault whether to throw it or report it. The handler, onFault, fills an
 * ExceptionPointers from the siginfo and the machine context, maps the signal to a system
 * exception code, and throws it through se_translator::translate. It throws only when translation
 * is compiled in, the fault is synchronous and the thread holds at least one FaultGuard. Any other
 * fault goes to the registered unhandled-fault handler; then the previous disposition is
 * reinstalled and the fault repeats or is re-raised under it. FaultGuard installs the handlers
 * lazily, gives its thread an alternate signal stack and counts nesting per thread.
 */
#include "platform/crash/fault_guard.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <mutex>

#include "platform/crash/se_translator.h"

namespace korvala::platform {

namespace {

// The order matters: g_previous[i] holds the disposition that was in place for kSignals[i] before
// installFaultHandlers ran.
constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP};
constexpr int kSignalCount = sizeof kSignals / sizeof kSignals[0];

// Written only under g_installMutex, read back by removeFaultHandlers and, inside the handler, by
// restorePreviousAndResume.
struct sigaction g_previous[kSignalCount];
std::atomic<bool> g_installed{false};
std::mutex g_installMutex;
std::atomic<UnhandledFaultHandler> g_unhandled{nullptr};

// Nesting count of live FaultGuards on this thread; a fault is translated only while it is above
// zero, so guards on other threads do not cover this one.
thread_local int t_guardDepth = 0;

// Each guarded thread gets a stack of its own for the handler, so that a
// stack overflow can still be reported.
struct AltStack {
    void* memory = nullptr;
    std::size_t size = 0;
    bool mine = false;

    // Later calls do nothing once memory is set. An alternate stack already in place is reused
    // without being owned, so the destructor leaves it alone; otherwise 64 KiB is allocated and
    // registered, and freed again if registration fails.
    void ensure() {
        if (memory)
            return;
        stack_t current{};
        if (sigaltstack(nullptr, &current) == 0 && !(current.ss_flags & SS_DISABLE)) {
            memory = current.ss_sp;  // someone (a sanitizer) already gave us one
            return;
        }
        size = 64 * 1024;
        memory = std::malloc(size);
        if (!memory)
            return;
        stack_t ss{};
        ss.ss_sp = memory;
        ss.ss_size = size;
        if (sigaltstack(&ss, nullptr) == 0) {
            mine = true;
        } else {
            std::free(memory);
            memory = nullptr;
        }
    }
    ~AltStack() {
        if (!mine)
            return;
        stack_t ss{};
        ss.ss_flags = SS_DISABLE;
        sigaltstack(&ss, nullptr);
        std::free(memory);
    }
};
thread_local AltStack t_altStack;

int indexOf(int signal) {
    for (int i = 0; i < kSignalCount; ++i) {
        if (kSignals[i] == signal)
            return i;
    }
    return -1;
}

// True when the address lies below the first 4096 bytes above the stack's low end and at most
// guard + 64 KiB beneath it. Example: with a 4096-byte guard the margin is 69632, so low - 100
// counts and low + 5000 does not. A failed attribute query answers false, leaving the fault an
// access violation.
bool nearStackLimit(const void* address) {
    pthread_attr_t attr;
    if (pthread_getattr_np(pthread_self(), &attr) != 0)
        return false;
    void* low = nullptr;
    std::size_t size = 0;
    std::size_t guard = 0;
    pthread_attr_getstack(&attr, &low, &size);
    pthread_attr_getguardsize(&attr, &guard);
    pthread_attr_destroy(&attr);
    auto a = reinterpret_cast<std::uintptr_t>(address);
    auto l = reinterpret_cast<std::uintptr_t>(low);
    std::uintptr_t margin = guard + 64 * 1024;
    return a < l + 4096 && a + margin >= l;
}

void restorePreviousAndResume(int signal, siginfo_t* info) {
    // indexOf gives -1 only for signals outside kSignals, and then nothing is reinstalled; onFault
    // is registered for the listed signals alone.
    int i = indexOf(signal);
    if (i >= 0)
        sigaction(signal, &g_previous[i], nullptr);
    // A fault raised by an instruction repeats when the handler returns and
    // then meets the previous disposition; a signal sent by someone is re-sent.
    if (info->si_code <= 0)
        raise(signal);
}

void onFault(int signal, siginfo_t* info, void* context) {
    ExceptionPointers p;
    p.record.signal = signal;
    p.record.signalCode = info->si_code;
    p.record.address = info->si_addr;
    p.context = context;
#if defined(__x86_64__)
    // Only x86-64 reads the instruction pointer from the context; elsewhere instruction stays
    // null.
    if (context) {
        auto* uc = static_cast<ucontext_t*>(context);
        p.record.instruction = reinterpret_cast<const void*>(uc->uc_mcontext.gregs[REG_RIP]);
    }
#endif
    p.record.code = exceptionCodeForSignal(signal, info->si_code);
    // A SIGSEGV near the stack's low end is reported as stack_overflow instead of
    // access_violation.
    if (signal == SIGSEGV && nearStackLimit(info->si_addr)) {
        p.record.code = se_translator::codes::stack_overflow;
    }

    // Only faults of the thread's own instructions are translated; a signal
    // sent with kill() has si_code <= 0.
    bool synchronous = info->si_code > 0;
#if KORVALA_FAULT_TRANSLATION
    // translate never returns, so a translated fault skips the unhandled-fault handler and the
    // disposition restore below.
    if (synchronous && t_guardDepth > 0) {
        p.context = nullptr;  // the handler's frame is about to go away
        se_translator::translate(p);
    }
#else
    (void)synchronous;
#endif
    // Reached for unguarded faults, for signals sent by others, and for every fault in builds
    // without translation; the handler's return value is dropped.
    if (UnhandledFaultHandler handler = g_unhandled.load())
        handler(&p);
    restorePreviousAndResume(signal, info);
}

}  // namespace

bool faultTranslationAvailable() {
    return KORVALA_FAULT_TRANSLATION != 0;
}

// Example: SIGFPE with FPE_INTDIV gives int_divide_by_zero, an unlisted FPE si_code falls back to
// flt_invalid_operation, and a signal outside the five gives 0, which translate throws as the base
// se_translator::exception.
std::uint32_t exceptionCodeForSignal(int signal, int signalCode) {
    namespace c = se_translator::codes;
    switch (signal) {
        case SIGSEGV:
            return c::access_violation;
        case SIGBUS:
            return signalCode == BUS_ADRALN ? c::datatype_misalignment : c::in_page_error;
        case SIGFPE:
            switch (signalCode) {
                case FPE_INTDIV:
                    return c::int_divide_by_zero;
                case FPE_INTOVF:
                    return c::int_overflow;
                case FPE_FLTDIV:
                    return c::flt_divide_by_zero;
                case FPE_FLTOVF:
                    return c::flt_overflow;
                case FPE_FLTUND:
                    return c::flt_underflow;
                case FPE_FLTRES:
                    return c::flt_inexact_result;
                case FPE_FLTINV:
                    return c::flt_invalid_operation;
                case FPE_FLTSUB:
                    return c::array_bounds_exceeded;
                default:
                    return c::flt_invalid_operation;
            }
        case SIGILL:
            return (signalCode == ILL_PRVOPC || signalCode == ILL_PRVREG) ? c::priv_instruction
                                                                          : c::illegal_instruction;
        case SIGTRAP:
            return signalCode == TRAP_TRACE ? c::single_step : c::breakpoint;
        default:
            return 0;
    }
}

// Double-checked: the acquire load skips the mutex once installed, and the second check under the
// lock stops two racing first callers from both saving into g_previous, where the second would
// save the first one's handler.
void installFaultHandlers() {
    if (g_installed.load(std::memory_order_acquire))
        return;
    std::lock_guard lock(g_installMutex);
    if (g_installed.load(std::memory_order_relaxed))
        return;
    struct sigaction action {};
    action.sa_sigaction = onFault;
    // NODEFER: the handler may leave by throwing, never reaching sigreturn,
    // so the signal must not stay blocked afterwards.
    action.sa_flags = SA_SIGINFO | SA_NODEFER | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    for (int i = 0; i < kSignalCount; ++i)
        sigaction(kSignals[i], &action, &g_previous[i]);
    // SA_ONSTACK has an effect only on threads that registered an alternate stack, so only this
    // thread's is set up here and each FaultGuard sets up its own.
    t_altStack.ensure();
    g_installed.store(true, std::memory_order_release);
}

// Reinstalls the saved dispositions; a later installFaultHandlers saves afresh whatever is current
// then.
void removeFaultHandlers() {
    std::lock_guard lock(g_installMutex);
    if (!g_installed.load())
        return;
    for (int i = 0; i < kSignalCount; ++i)
        sigaction(kSignals[i], &g_previous[i], nullptr);
    g_installed.store(false);
}

// Returns the previous handler so a caller can chain to it or put it back; the atomic exchange
// lets onFault read it without a lock.
UnhandledFaultHandler setUnhandledFaultHandler(UnhandledFaultHandler handler) {
    return g_unhandled.exchange(handler);
}

// Installing comes first, so the handlers exist before the depth marks the thread as guarded. The
// alternate stack is ensured here too, because installFaultHandlers sets one up only for the
// thread that installs first.
FaultGuard::FaultGuard() {
    installFaultHandlers();
    t_altStack.ensure();
    ++t_guardDepth;
}

// The count falls as each guard leaves scope, including during unwinding from a translated fault,
// so an enclosing guard still covers the code after the catch.
FaultGuard::~FaultGuard() {
    --t_guardDepth;
}

}  // namespace korvala::platform
