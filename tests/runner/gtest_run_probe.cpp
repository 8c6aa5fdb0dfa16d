// A GoogleTest program for the wrapper's test (gtest_run_test.sh), one case per way a run ends;
// it is run with a filter, never as a test of its own.
#include <gtest/gtest.h>

#include <cstdlib>

namespace {

TEST(Probe, Passes) { SUCCEED(); }

TEST(Probe, Fails) { ADD_FAILURE() << "the failing case of the probe"; }

// As code under test that ends the process would: status 0 before the run is over.
TEST(Probe, ExitsWithZero) { std::exit(0); }

}  // namespace
