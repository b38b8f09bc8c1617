#pragma once
// Faults (bad memory accesses, division by zero, illegal instructions, traps)
// raised inside guarded code come back as exceptions of this family, one
// class per system exception code, so entry points can catch them with an
// ordinary catch clause and answer with a failure instead of dying.

#include <cstdint>

#include "platform/crash/exception_pointers.h"

namespace se_translator {

using korvala::platform::ExceptionPointers;

// The description text of a system exception code; "Unknown Exception" for
// any code not in the table.
const char* name_of(std::uint32_t code);

// Base of the family; also thrown itself for codes without a class of their
// own. Holds a copy of the fault's record. Thrown by value, caught by reference.
class exception {
public:
    explicit exception(const ExceptionPointers& pointers) : pointers_(pointers) {}
    const ExceptionPointers* pointers() const { return &pointers_; }
    std::uint32_t code() const { return pointers_.record.code; }
    const char* name() const { return name_of(code()); }
    // "se_translator::access_violation", or "se_translator::exception".
    const char* type_name() const;

private:
    ExceptionPointers pointers_;
};

#define KORVALA_SE_CLASS(cls)       \
    class cls : public exception {  \
    public:                         \
        using exception::exception; \
    };
KORVALA_SE_CLASS(guard_page)
KORVALA_SE_CLASS(datatype_misalignment)
KORVALA_SE_CLASS(breakpoint)
KORVALA_SE_CLASS(single_step)
KORVALA_SE_CLASS(access_violation)
KORVALA_SE_CLASS(in_page_error)
KORVALA_SE_CLASS(invalid_handle)
KORVALA_SE_CLASS(no_memory)
KORVALA_SE_CLASS(illegal_instruction)
KORVALA_SE_CLASS(noncontinuable_exception)
KORVALA_SE_CLASS(invalid_disposition)
KORVALA_SE_CLASS(array_bounds_exceeded)
KORVALA_SE_CLASS(flt_denormal_operand)
KORVALA_SE_CLASS(flt_divide_by_zero)
KORVALA_SE_CLASS(flt_inexact_result)
KORVALA_SE_CLASS(flt_invalid_operation)
KORVALA_SE_CLASS(flt_overflow)
KORVALA_SE_CLASS(flt_stack_check)
KORVALA_SE_CLASS(flt_underflow)
KORVALA_SE_CLASS(int_divide_by_zero)
KORVALA_SE_CLASS(int_overflow)
KORVALA_SE_CLASS(priv_instruction)
KORVALA_SE_CLASS(stack_overflow)
KORVALA_SE_CLASS(microsoft_cpp)
#undef KORVALA_SE_CLASS

// Throws the class of the table for the record's code.
[[noreturn]] void translate(const ExceptionPointers& pointers);

// System exception codes.
namespace codes {
inline constexpr std::uint32_t guard_page = 0x80000001u;
inline constexpr std::uint32_t datatype_misalignment = 0x80000002u;
inline constexpr std::uint32_t breakpoint = 0x80000003u;
inline constexpr std::uint32_t single_step = 0x80000004u;
inline constexpr std::uint32_t access_violation = 0xC0000005u;
inline constexpr std::uint32_t in_page_error = 0xC0000006u;
inline constexpr std::uint32_t invalid_handle = 0xC0000008u;
inline constexpr std::uint32_t no_memory = 0xC0000017u;
inline constexpr std::uint32_t illegal_instruction = 0xC000001Du;
inline constexpr std::uint32_t noncontinuable_exception = 0xC0000025u;
inline constexpr std::uint32_t invalid_disposition = 0xC0000026u;
inline constexpr std::uint32_t array_bounds_exceeded = 0xC000008Cu;
inline constexpr std::uint32_t flt_denormal_operand = 0xC000008Du;
inline constexpr std::uint32_t flt_divide_by_zero = 0xC000008Eu;
inline constexpr std::uint32_t flt_inexact_result = 0xC000008Fu;
inline constexpr std::uint32_t flt_invalid_operation = 0xC0000090u;
inline constexpr std::uint32_t flt_overflow = 0xC0000091u;
inline constexpr std::uint32_t flt_stack_check = 0xC0000092u;
inline constexpr std::uint32_t flt_underflow = 0xC0000093u;
inline constexpr std::uint32_t int_divide_by_zero = 0xC0000094u;
inline constexpr std::uint32_t int_overflow = 0xC0000095u;
inline constexpr std::uint32_t priv_instruction = 0xC0000096u;
inline constexpr std::uint32_t stack_overflow = 0xC00000FDu;
inline constexpr std::uint32_t microsoft_cpp = 0xE06D7363u;
}  // namespace codes

}  // namespace se_translator
