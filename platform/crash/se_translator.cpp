/*
 * Maps system exception codes to C++ exception classes and their texts. A static table pairs each
 * code with its class name and description, and name_of and exception::type_name search it
 * linearly. translate switches on the same codes to throw the matching class, falling back to the
 * base exception. The table and the switch list the same codes and must be kept in step: a code
 * with a case but no entry would throw its class yet report "Unknown Exception" and the base type
 * name.
 */
#include "platform/crash/se_translator.h"

namespace se_translator {

namespace {

// One row per known code; typeName spells the class that translate throws for that code, and text
// is what name_of returns.
struct Entry {
    std::uint32_t code;
    const char* typeName;
    const char* text;
};

// Each code appears once, so find's first match is the only one; the strings are literals with
// static lifetime, so the pointers handed out stay valid for the whole run.
constexpr Entry kTable[] = {
    {codes::guard_page, "se_translator::guard_page", "Guard Page Exception"},
    {codes::datatype_misalignment, "se_translator::datatype_misalignment",
     "The thread attempted to read or write data that is misaligned on hardware that does not "
     "provide alignment. For example, 16-bit values must be aligned on 2-byte boundaries, 32-bit "
     "values on 4-byte boundaries, and so on"},
    {codes::breakpoint, "se_translator::breakpoint", "A breakpoint was encountered"},
    {codes::single_step, "se_translator::single_step",
     "A trace trap or other single-instruction mechanism signaled that one instruction has been "
     "executed"},
    {codes::access_violation, "se_translator::access_violation",
     "The thread attempted to read from or write to a virtual address for which it does not have "
     "the appropriate access"},
    {codes::in_page_error, "se_translator::in_page_error",
     "The thread tried to access a page that was not present, and the system was unable to load "
     "the page. For example, this exception might occur if a network connection is lost while "
     "running a program over the network"},
    {codes::invalid_handle, "se_translator::invalid_handle", "Invalid Handle Exception"},
    {codes::no_memory, "se_translator::no_memory",
     "The allocation attempt failed because of a lack of available memory or heap corruption."},
    {codes::illegal_instruction, "se_translator::illegal_instruction",
     "The thread tried to execute an invalid instruction"},
    {codes::noncontinuable_exception, "se_translator::noncontinuable_exception",
     "The thread attempted to continue execution after a noncontinuable exception occurred"},
    {codes::invalid_disposition, "se_translator::invalid_disposition",
     "An exception handler returned an invalid disposition to the exception dispatcher. "
     "Programmers using a high-level language such as C should never encounter this exception"},
    {codes::array_bounds_exceeded, "se_translator::array_bounds_exceeded",
     "The thread attempted to access an array element that is out of bounds, and the underlying "
     "hardware supports bounds checking"},
    {codes::flt_denormal_operand, "se_translator::flt_denormal_operand",
     "One of the operands in a floating-point operation is denormal. A denormal value is one that "
     "is too small to represent as a standard floating-point value"},
    {codes::flt_divide_by_zero, "se_translator::flt_divide_by_zero",
     "The thread attempted to divide a floating-point value by a floating-point divisor of zero"},
    {codes::flt_inexact_result, "se_translator::flt_inexact_result",
     "The result of a floating-point operation cannot be represented exactly as a decimal "
     "fraction"},
    {codes::flt_invalid_operation, "se_translator::flt_invalid_operation",
     "This exception represents any floating-point exception not included in this list"},
    {codes::flt_overflow, "se_translator::flt_overflow",
     "The exponent of a floating-point operation is greater than the magnitude allowed by the "
     "corresponding type"},
    {codes::flt_stack_check, "se_translator::flt_stack_check",
     "The stack overflowed or underflowed as the result of a floating-point operation"},
    {codes::flt_underflow, "se_translator::flt_underflow",
     "The exponent of a floating-point operation is less than the magnitude allowed by the "
     "corresponding type"},
    {codes::int_divide_by_zero, "se_translator::int_divide_by_zero",
     "The thread attempted to divide an integer value by an integer divisor of zero"},
    {codes::int_overflow, "se_translator::int_overflow",
     "The result of an integer operation caused a carry out of the most significant bit of the "
     "result"},
    {codes::priv_instruction, "se_translator::priv_instruction",
     "The thread attempted to execute an instruction whose operation is not allowed in the "
     "current machine mode"},
    {codes::stack_overflow, "se_translator::stack_overflow", "The thread used up its stack"},
    {codes::microsoft_cpp, "se_translator::microsoft_cpp", "Microsoft C++ Exception"},
};

// Linear scan over the 24 rows; null when the code is absent, for example the 0 that
// exceptionCodeForSignal gives for an unknown signal.
const Entry* find(std::uint32_t code) {
    for (const Entry& e : kTable) {
        if (e.code == code)
            return &e;
    }
    return nullptr;
}

}  // namespace

// Never returns null. Example: codes::int_divide_by_zero gives "The thread attempted to divide an
// integer value by an integer divisor of zero", and code 0 gives "Unknown Exception".
const char* name_of(std::uint32_t code) {
    const Entry* e = find(code);
    return e ? e->text : "Unknown Exception";
}

// Looks up the stored code rather than the dynamic type, so a base exception built with a known
// code still reports that code's class name.
const char* exception::type_name() const {
    const Entry* e = find(code());
    return e ? e->typeName : "se_translator::exception";
}

// Each case throws by value a new object of the class for the code; its constructor copies the
// whole ExceptionPointers, so the record outlives the signal handler that called this. Every class
// derives from exception, so one catch of const exception& catches them all, while a catch of a
// derived class picks out a single code.
void translate(const ExceptionPointers& p) {
    switch (p.record.code) {
        case codes::guard_page:
            throw guard_page(p);
        case codes::datatype_misalignment:
            throw datatype_misalignment(p);
        case codes::breakpoint:
            throw breakpoint(p);
        case codes::single_step:
            throw single_step(p);
        case codes::access_violation:
            throw access_violation(p);
        case codes::in_page_error:
            throw in_page_error(p);
        case codes::invalid_handle:
            throw invalid_handle(p);
        case codes::no_memory:
            throw no_memory(p);
        case codes::illegal_instruction:
            throw illegal_instruction(p);
        case codes::noncontinuable_exception:
            throw noncontinuable_exception(p);
        case codes::invalid_disposition:
            throw invalid_disposition(p);
        case codes::array_bounds_exceeded:
            throw array_bounds_exceeded(p);
        case codes::flt_denormal_operand:
            throw flt_denormal_operand(p);
        case codes::flt_divide_by_zero:
            throw flt_divide_by_zero(p);
        case codes::flt_inexact_result:
            throw flt_inexact_result(p);
        case codes::flt_invalid_operation:
            throw flt_invalid_operation(p);
        case codes::flt_overflow:
            throw flt_overflow(p);
        case codes::flt_stack_check:
            throw flt_stack_check(p);
        case codes::flt_underflow:
            throw flt_underflow(p);
        case codes::int_divide_by_zero:
            throw int_divide_by_zero(p);
        case codes::int_overflow:
            throw int_overflow(p);
        case codes::priv_instruction:
            throw priv_instruction(p);
        case codes::stack_overflow:
            throw stack_overflow(p);
        case codes::microsoft_cpp:
            throw microsoft_cpp(p);
        // Codes outside the table, including 0, still unwind as the base class, so callers see
        // every fault through the same type.
        default:
            throw exception(p);
    }
}

}  // namespace se_translator
