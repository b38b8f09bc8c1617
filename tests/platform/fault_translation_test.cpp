/*
 * Exercises the translation of processor faults into C++ exceptions. Inside a FaultGuard scope, a
 * real fault from the helpers in faults.h is thrown as the se_translator class chosen by its
 * exception code, and the test catches it like any other exception. The parameterised suite raises
 * each fault three times to show the process keeps working. Other tests check the descriptive
 * text, the destruction of locals during unwinding, and a guard on a second thread. The last tests
 * call name_of, translate and exceptionCodeForSignal directly with hand-built inputs, so they need
 * no fault.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>

#include "faults.h"
#include "platform/crash/fault_guard.h"
#include "platform/crash/se_translator.h"

namespace {

using namespace korvala::platform;
namespace codes = se_translator::codes;

// Fixture that skips every test in builds without fault translation, so a fault is never raised
// where nothing would turn it into an exception.
class FaultTranslation : public ::testing::Test {
protected:
    void SetUp() override {
        if (!faultTranslationAvailable())
            GTEST_SKIP() << "this build does not translate faults";
    }
};

// One fault: the function that raises it, the exception code it must translate to, and the type
// name the thrown class must report.
struct FaultCase {
    const char* name;
    std::function<void()> fault;
    std::uint32_t code;
    const char* typeName;
    friend void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }
};

// Combines the skipping fixture with the parameter, so the parameterised fault cases skip exactly
// like the plain fixture tests.
class FaultKinds : public FaultTranslation, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(FaultKinds, GuardedFaultComesBackAsItsClassAndTheProcessLivesOn) {
    const FaultCase& c = GetParam();
    // Several times over: a fault must not leave its signal blocked.
    for (int round = 0; round < 3; ++round) {
        bool caught = false;
        try {
            // Constructed fresh inside the try each round, so every fault is raised under its own
            // guard. The guard's scope ends as the exception leaves the block.
            FaultGuard guard;
            c.fault();
        } catch (const se_translator::exception& e) {
            caught = true;
            EXPECT_EQ(e.code(), c.code);
            EXPECT_STREQ(e.type_name(), c.typeName);
            // name() must agree with the table lookup that name_of performs for the same code.
            EXPECT_STREQ(e.name(), se_translator::name_of(c.code));
            // The exception carries the fault's record, and the code inside that record must match
            // the one the exception reports.
            ASSERT_NE(e.pointers(), nullptr);
            EXPECT_EQ(e.pointers()->record.code, c.code);
        }
        EXPECT_TRUE(caught) << c.name << " round " << round;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Faults, FaultKinds,
    ::testing::Values(FaultCase{"null_write", korvala::test::writeThroughNull,
                                codes::access_violation, "se_translator::access_violation"},
                      FaultCase{"int_div_zero", [] { korvala::test::divideByZero(); },
                                codes::int_divide_by_zero, "se_translator::int_divide_by_zero"},
                      FaultCase{"ud2", korvala::test::executeIllegalInstruction,
                                codes::illegal_instruction, "se_translator::illegal_instruction"},
                      FaultCase{"int3", korvala::test::hitBreakpoint, codes::breakpoint,
                                "se_translator::breakpoint"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(FaultTranslation, NullWriteIsCaughtAsAccessViolationWithItsText) {
    try {
        FaultGuard guard;
        korvala::test::writeThroughNull();
        FAIL() << "the write did not fault";
    } catch (const se_translator::access_violation& e) {
        // The exact table text for the access-violation code.
        EXPECT_STREQ(e.name(),
                     "The thread attempted to read from or write to a virtual address for which it "
                     "does not have the appropriate access");
        // The recorded address is null, the target the write went through.
        EXPECT_EQ(e.pointers()->record.address, nullptr);
    }
}

TEST_F(FaultTranslation, DivisionByZeroIsCaughtAsIntDivideByZero) {
    try {
        FaultGuard guard;
        korvala::test::divideByZero();
        FAIL() << "the division did not fault";
    } catch (const se_translator::int_divide_by_zero& e) {
        // The exact table text for the integer divide-by-zero code.
        EXPECT_STREQ(
            e.name(),
            "The thread attempted to divide an integer value by an integer divisor of zero");
    }
}

// Both Counter objects must be destroyed while the translated exception propagates: the outer one
// in the guarded scope and the inner one in the lambda where the fault happens. That brings the
// count to 2.
TEST_F(FaultTranslation, UnwindingRunsTheDestructorsOfTheFaultingScopes) {
    int destroyed = 0;
    // Adds one to the referenced int when destroyed, so the count shows which scopes were unwound.
    struct Counter {
        int& n;
        ~Counter() { ++n; }
    };
    try {
        FaultGuard guard;
        Counter outer{destroyed};
        [&] {
            Counter inner{destroyed};
            korvala::test::writeThroughNull();
        }();
    } catch (const se_translator::exception&) {
    }
    EXPECT_EQ(destroyed, 2);
}

// A guard set up on a worker thread catches that thread's own fault. seen is read only after join,
// which orders the worker's write before the check.
TEST_F(FaultTranslation, FaultOnAnotherThreadIsCaughtThere) {
    std::uint32_t seen = 0;
    std::thread worker([&] {
        try {
            FaultGuard guard;
            korvala::test::divideByZero();
        } catch (const se_translator::exception& e) {
            seen = e.code();
        }
    });
    worker.join();
    EXPECT_EQ(seen, codes::int_divide_by_zero);
}

// Each listed code maps to its table text. Codes outside the table, including zero and all bits
// set, give the fallback "Unknown Exception".
TEST(SeTranslatorNames, NameOfGivesTheTableTextAndUnknownOtherwise) {
    struct Row {
        std::uint32_t code;
        const char* text;
    };
    const Row rows[] = {
        {0x80000001u, "Guard Page Exception"},
        {0x80000003u, "A breakpoint was encountered"},
        {0xC0000008u, "Invalid Handle Exception"},
        {0xC0000017u,
         "The allocation attempt failed because of a lack of available memory or heap corruption."},
        {0xC0000090u,
         "This exception represents any floating-point exception not included in this list"},
        {0xC00000FDu, "The thread used up its stack"},
        {0xE06D7363u, "Microsoft C++ Exception"},
        {0x00000000u, "Unknown Exception"},
        {0xC0000007u, "Unknown Exception"},
        {0xFFFFFFFFu, "Unknown Exception"},
    };
    for (const Row& r : rows)
        EXPECT_STREQ(se_translator::name_of(r.code), r.text) << std::hex << r.code;
}

// translate throws the class that matches the record's code. A code with no class of its own must
// come out as the base exception, which is checked by placing a catch for a derived class first.
TEST(SeTranslatorNames, UnknownCodeIsThrownAsTheBaseClass) {
    ExceptionPointers p;
    p.record.code = 0x12345678u;
    try {
        se_translator::translate(p);
    } catch (const se_translator::access_violation&) {
        FAIL() << "thrown as a derived class";
    } catch (const se_translator::exception& e) {
        EXPECT_EQ(e.code(), 0x12345678u);
        EXPECT_STREQ(e.name(), "Unknown Exception");
        EXPECT_STREQ(e.type_name(), "se_translator::exception");
    }
}

// Maps a POSIX signal plus its si_code detail to the exception code a translated fault carries.
// One signal can split into several codes by that detail, as SIGFPE does here with seven.
TEST(SignalMapping, SignalsAndCodesMapToTheirExceptionCodes) {
    struct Row {
        int signal;
        int signalCode;
        std::uint32_t code;
    };
    const Row rows[] = {
        {SIGSEGV, SEGV_MAPERR, codes::access_violation},
        {SIGSEGV, SEGV_ACCERR, codes::access_violation},
        {SIGBUS, BUS_ADRALN, codes::datatype_misalignment},
        {SIGBUS, BUS_ADRERR, codes::in_page_error},
        {SIGFPE, FPE_INTDIV, codes::int_divide_by_zero},
        {SIGFPE, FPE_INTOVF, codes::int_overflow},
        {SIGFPE, FPE_FLTDIV, codes::flt_divide_by_zero},
        {SIGFPE, FPE_FLTOVF, codes::flt_overflow},
        {SIGFPE, FPE_FLTUND, codes::flt_underflow},
        {SIGFPE, FPE_FLTRES, codes::flt_inexact_result},
        {SIGFPE, FPE_FLTINV, codes::flt_invalid_operation},
        {SIGILL, ILL_ILLOPN, codes::illegal_instruction},
        {SIGILL, ILL_PRVOPC, codes::priv_instruction},
        {SIGTRAP, TRAP_BRKPT, codes::breakpoint},
        {SIGTRAP, TRAP_TRACE, codes::single_step},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(exceptionCodeForSignal(r.signal, r.signalCode), r.code)
            << "signal " << r.signal << " code " << r.signalCode;
    }
}

}  // namespace
