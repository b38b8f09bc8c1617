#pragma once
// Small functions that really fault, kept out of the optimiser's and the
// sanitizers' reach so that the processor itself raises the fault.

namespace korvala::test {

__attribute__((noinline, no_sanitize("address", "undefined"))) inline void writeThroughNull() {
    // Both volatile: the pointer so the compiler cannot know it is null, the
    // target so the store cannot be dropped.
    volatile int* volatile target = nullptr;
    *target = 42;
}

__attribute__((noinline, no_sanitize("undefined"))) inline int divideByZero() {
    volatile int zero = 0;
    volatile int one = 1;
    volatile int result = one / zero;  // stored, so the division cannot be dropped
    return result;
}

__attribute__((noinline)) inline void executeIllegalInstruction() {
    asm volatile("ud2");
}

__attribute__((noinline)) inline void hitBreakpoint() {
    asm volatile("int3");
}

}  // namespace korvala::test
