// Fixtures shared by the native suites: every test starts from the module's state at load, on
// a freshly booted stand-in machine, with the fake NTLM package installed.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "tests/standin/controls.h"
#include "tests/support/fake_security_package.h"
#include "tests/support/module_state.h"
#include "tests/support/test_host.h"

// Names each case of a parameterised suite after its name field.
struct CaseName {
    template <typename Case>
    std::string operator()(const ::testing::TestParamInfo<Case>& row) const {
        return row.param.name;
    }
};

class StandinTest : public ::testing::Test {
  protected:
    StandinTest() { resetModuleState(); }
    ~StandinTest() override { resetModuleState(); }
};

class PackageTest : public StandinTest {
  protected:
    FakeSecurityPackage package;
};

#ifdef ZEPAUTH_MODULE_PATH
// Loads the module afresh for every test, so that its state is the state at load.
class HostTest : public PackageTest {
  protected:
    HostTest() : host(ZEPAUTH_MODULE_PATH) {}
    void SetUp() override { ASSERT_TRUE(host.ok()) << host.error(); }
    // Unloading does not release the staged commands' context; a host ends with a shutdown.
    void TearDown() override {
        standinHeapClearFaults();
        if (host.ok()) {
            host.run("ZEPAUTH_SHUTDOWN", {});
        }
    }
    TestHost host;
};
#endif
