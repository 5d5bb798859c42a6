// What every InitializeSecurityContextA call of the module passes, whichever path makes it:
// the target "InetSvcs", no requirements, zero reserved values, the native data
// representation, a handle for the new context, and one token buffer as the output.
#pragma once

#include <gtest/gtest.h>

#include "tests/support/fake_security_package.h"

inline bool sameHandle(const SecHandle& a, const SecHandle& b) {
    return a.dwLower == b.dwLower && a.dwUpper == b.dwUpper;
}

inline void expectFixedContextValues(const FakeCall& call) {
    EXPECT_EQ(call.target, "InetSvcs");
    EXPECT_EQ(call.contextRequirements, 0u);
    EXPECT_EQ(call.reserved1, 0u);
    EXPECT_EQ(call.reserved2, 0u);
    EXPECT_EQ(call.dataRepresentation, SECURITY_NATIVE_DREP);
    EXPECT_TRUE(call.newContextGiven);
    ASSERT_TRUE(call.outputGiven);
    EXPECT_EQ(call.outputVersion, SECBUFFER_VERSION);
    EXPECT_EQ(call.outputBufferCount, 1u);
    EXPECT_EQ(call.outputType, SECBUFFER_TOKEN);
}
