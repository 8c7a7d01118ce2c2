#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

namespace Zenket::Testing
{

/** CI runs with CI=true. There a machine that lacks what a test needs is a broken CI
    machine, and CTest would count the skip as a pass. */
inline bool isContinuousIntegration() noexcept
{
    const auto* value = std::getenv ("CI");
    return value != nullptr && std::strcmp (value, "true") == 0;
}

/** Tests labelled `ui` open windows; scripts/run-tests.sh serves them a virtual X server. */
inline bool hasDisplay() noexcept
{
    const auto* value = std::getenv ("DISPLAY");
    return value != nullptr && *value != '\0';
}

inline testing::TestPartResult::Type skipOrFailResult() noexcept
{
    return isContinuousIntegration() ? testing::TestPartResult::kFatalFailure : testing::TestPartResult::kSkip;
}

inline const char* skipOrFailSummary() noexcept
{
    return isContinuousIntegration() ? "Failed, as CI=true, where a test may not skip" : "Skipped";
}

} // namespace Zenket::Testing

/** Ends a test that cannot run on this machine (a missing locale, say): a skip, or a
    failure under CI=true. Use it like GTEST_SKIP(): ZENKET_SKIP_OR_FAIL() << "why". */
#define ZENKET_SKIP_OR_FAIL()                                                                            \
    return ::testing::internal::AssertHelper (::Zenket::Testing::skipOrFailResult(), __FILE__, __LINE__, \
                                              ::Zenket::Testing::skipOrFailSummary())                    \
        = ::testing::Message()
