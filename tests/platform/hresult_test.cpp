/*
 * Checks the HRESULT helpers. Success is decided by the top bit, and hresultFromWin32 builds
 * failure codes from system error numbers. hresultName looks codes up in a table. HResultException
 * carries a code, text, description and title, and falls back to the thread's error info when it
 * has no description. That error info is kept separately for each thread.
 */
#include <gtest/gtest.h>

#include <thread>

#include "platform/com/error_info.h"
#include "platform/com/hresult_exception.h"
#include "platform/com/hresult_names.h"

namespace {

using namespace korvala::platform;

// S_FALSE counts as success even though it is non-zero; only a code with the sign bit set fails.
TEST(Hresult, SuccessAndFailureFollowTheTopBit) {
    EXPECT_TRUE(SUCCEEDED(S_OK));
    EXPECT_TRUE(SUCCEEDED(S_FALSE));
    EXPECT_TRUE(FAILED(E_FAIL));
    EXPECT_TRUE(FAILED(D3DERR_DEVICELOST));
    EXPECT_EQ(static_cast<std::uint32_t>(D3DERR_DEVICELOST), 0x88760868u);
    EXPECT_EQ(static_cast<std::uint32_t>(E_INVALIDARG), 0x80070057u);
}

// 10061 is 0x274D, and adding the failure bit and facility 7 gives 0x8007274D. Zero, and values
// already negative such as E_FAIL, come back unchanged.
TEST(Hresult, Win32ErrorsGetFacilitySevenZeroAndNegativePassUnchanged) {
    EXPECT_EQ(static_cast<std::uint32_t>(hresultFromWin32(10061)), 0x8007274Du);
    EXPECT_EQ(hresultFromWin32(0), 0);
    EXPECT_EQ(hresultFromWin32(-5), -5);
    EXPECT_EQ(hresultFromWin32(E_FAIL), E_FAIL);
}

// A code that is absent from the table is named "Unknown".
TEST(Hresult, NamesComeFromTheTable) {
    struct Row {
        HRESULT code;
        const char* name;
    };
    const Row rows[] = {
        {S_OK, "S_OK"},
        {E_OUTOFMEMORY, "E_OUTOFMEMORY"},
        {E_POINTER, "E_POINTER"},
        {D3DERR_DEVICELOST, "D3DERR_DEVICELOST"},
        {D3DERR_OUTOFVIDEOMEMORY, "D3DERR_OUTOFVIDEOMEMORY"},
        {hresultFromWin32(10061), "WSAECONNREFUSED"},
        {makeHresult(0x8000ABCDu), "Unknown"},
    };
    for (const Row& r : rows)
        EXPECT_EQ(hresultName(r.code), r.name);
}

TEST(HResultException, CarriesCodeNameDescriptionAndTitle) {
    HResultException e(D3DERR_DEVICENOTRESET, "Reset failed", "Device");
    EXPECT_EQ(e.code(), D3DERR_DEVICENOTRESET);
    EXPECT_EQ(e.text(), "D3DERR_DEVICENOTRESET");
    EXPECT_EQ(e.description(), "Reset failed");
    EXPECT_STREQ(e.what(), "Reset failed");
    EXPECT_EQ(e.title(), "Device");
}

// With no description, the exception takes a line feed followed by what setErrorInfo left on this
// thread. Once that is cleared, the description is the line feed alone.
TEST(HResultException, EmptyDescriptionTakesLineFeedAndTheThreadsErrorInfo) {
    setErrorInfo("the engine's own explanation");
    HResultException e(E_FAIL);
    EXPECT_EQ(e.description(), "\nthe engine's own explanation");
    clearErrorInfo();
    EXPECT_EQ(HResultException(E_FAIL).description(), "\n");
}

// With four strings, the second becomes text() in place of the table name, and the fourth becomes
// title().
TEST(HResultException, GivenTextReplacesTheSymbolicName) {
    HResultException e(hresultFromWin32(10061), "Connection refused", "ctx\nConnection refused",
                       "Connection Error: ");
    EXPECT_EQ(e.text(), "Connection refused");
    EXPECT_EQ(e.title(), "Connection Error: ");
}

// A success code is handed back to the caller unchanged. A failure throws with the given
// description.
TEST(HResultException, ThrowIfFailedThrowsOnlyFailures) {
    EXPECT_EQ(throwIfFailed(S_FALSE), S_FALSE);
    try {
        throwIfFailed(E_INVALIDARG, "bad");
        FAIL();
    } catch (const HResultException& e) {
        EXPECT_EQ(e.code(), E_INVALIDARG);
        EXPECT_EQ(e.description(), "bad");
    }
}

// A new thread starts with empty error info. It neither sees nor changes what the main thread set.
TEST(ErrorInfo, IsPerThread) {
    setErrorInfo("main");
    std::string seen = "unset";
    std::thread([&] { seen = errorInfo(); }).join();
    EXPECT_EQ(seen, "");
    EXPECT_EQ(errorInfo(), "main");
}

}  // namespace
