/*
 * Checks callEntryPoint and catchFailure, which run a body, catch whatever it throws and turn it
 * into an HRESULT plus per-thread error text. A parameterised suite throws one kind of exception
 * per case and compares the exact text left in errorInfo. Separate tests cover three things: the
 * success path, the fields kept for each failure kind, and a translated processor fault reaching
 * the installed crash reporter's prompt only once.
 */
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>

#include "faults.h"
#include "platform/com/error_info.h"
#include "platform/com/hresult_exception.h"
#include "platform/crash/crash_reporter.h"
#include "platform/entry_point.h"
#include "scratch.h"

namespace {

using namespace korvala::platform;

// One thrown kind: the body to run, the exact error text expected afterwards, and whether the case
// raises a processor fault that must first be translated into a C++ exception.
struct TextCase {
    const char* name;
    std::function<void()> body;
    std::string text;
    bool needsTranslation = false;
    // Lets gtest print a case by its name rather than as the raw bytes of the struct, which holds
    // a std::function.
    friend void PrintTo(const TextCase& c, std::ostream* os) { *os << c.name; }
};

class EntryPointTexts : public ::testing::TestWithParam<TextCase> {};

TEST_P(EntryPointTexts, CatchHelperBuildsTheFixedText) {
    const TextCase& c = GetParam();
    // A fault cannot be caught where translation is unavailable, so that case is skipped rather
    // than left to crash the whole test process.
    if (c.needsTranslation && !faultTranslationAvailable())
        GTEST_SKIP();
    // Cleared first so the comparison sees only the text this call wrote, not something left on
    // this thread by an earlier test.
    clearErrorInfo();
    HRESULT hr = callEntryPoint("CHalvornDocument::syncEvent", c.body);
    // Every kind in the table gives E_FAIL, including the thrown HRESULT exceptions and the
    // non-standard throws.
    EXPECT_EQ(hr, E_FAIL);
    EXPECT_EQ(errorInfo(), c.text);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, EntryPointTexts,
    ::testing::Values(
        TextCase{
            "standard", [] { throw std::runtime_error("Zero Element ID! - Element::Element"); },
            "CHalvornDocument::syncEvent(): std::exception:\nZero Element ID! - Element::Element"},
        TextCase{"hresult", [] { throw HResultException(D3DERR_DEVICELOST, "lost"); },
                 "HRESULT( D3DERR_DEVICELOST ) in CHalvornDocument::syncEvent"},
        TextCase{"hresult_unknown_code", [] { throw HResultException(makeHresult(0x80001234u)); },
                 "HRESULT( Unknown ) in CHalvornDocument::syncEvent"},
        TextCase{"translated", korvala::test::writeThroughNull,
                 "CHalvornDocument::syncEvent(): se_translator::exception:\nThe thread attempted "
                 "to read from or write to a virtual address for which it does not have the "
                 "appropriate access",
                 true},
        TextCase{"int", [] { throw 42; }, "CHalvornDocument::syncEvent: unknown exception"},
        TextCase{"text", [] { throw "plain text"; },
                 "CHalvornDocument::syncEvent: unknown exception"}),
    [](const auto& info) { return std::string(info.param.name); });

// A body returning an HRESULT has it passed through, and a void body counts as S_OK. The error
// info set beforehand must survive both calls, because only a failure writes it.
TEST(EntryPoint, SuccessAnswersTheBodysResultAndLeavesErrorInfoAlone) {
    setErrorInfo("earlier");
    EXPECT_EQ(callEntryPoint("X::y", [] { return S_FALSE; }), S_FALSE);
    EXPECT_EQ(callEntryPoint("X::y", [] {}), S_OK);
    EXPECT_EQ(errorInfo(), "earlier");
}

TEST(EntryPoint, ClassificationKeepsTheDetailsOfEachKind) {
    // catchFailure gives an empty result when nothing is thrown, otherwise the classified failure.
    // The HResult kind keeps its code, its symbolic name and its title.
    auto f = catchFailure([] { throw HResultException(E_OUTOFMEMORY, "", "Title"); });
    ASSERT_TRUE(f);
    EXPECT_EQ(f->kind, CaughtFailure::Kind::HResult);
    EXPECT_EQ(f->code, E_OUTOFMEMORY);
    EXPECT_EQ(f->hresultText, "E_OUTOFMEMORY");
    EXPECT_EQ(f->title, "Title");

    // A thrown std::string becomes the Text kind carrying the string. A thrown string literal, by
    // contrast, is reported as unknown in the text table above.
    f = catchFailure([] { throw std::string("thrown text"); });
    ASSERT_TRUE(f);
    EXPECT_EQ(f->kind, CaughtFailure::Kind::Text);
    EXPECT_EQ(f->message, "thrown text");

    EXPECT_FALSE(catchFailure([] {}));
}

// Two faults in a row but a single prompt: the reporter is expected to offer the first translated
// fault and stay quiet on the second. KORVALA_TEMP points at a scratch folder for the test's
// duration, and the prompt always answers no.
TEST(EntryPoint, TranslatedFaultIsOfferedToTheReporterOnce) {
    if (!faultTranslationAvailable())
        GTEST_SKIP();
    korvala::test::ScratchFolder temp;
    korvala::test::ScopedEnv env("KORVALA_TEMP", temp.path().string());
    int prompts = 0;
    CrashReporterConfig config;
    config.askYesNo = [&](const std::string&, const std::string&) {
        ++prompts;
        return false;
    };
    installCrashReporter(config);
    for (int i = 0; i < 2; ++i) {
        auto f = catchFailure([] { korvala::test::divideByZero(); });
        ASSERT_TRUE(f);
        EXPECT_EQ(f->kind, CaughtFailure::Kind::Translated);
        EXPECT_EQ(f->typeName, "se_translator::int_divide_by_zero");
    }
    // Uninstalled before the count is checked and before the locals that its callback refers to by
    // reference go out of scope.
    uninstallCrashReporter();
    EXPECT_EQ(prompts, 1);
}

}  // namespace
