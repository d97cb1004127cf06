#pragma once

#include <gtest/gtest.h>

#include <string>

namespace glimra::test {

// Before every test: a fresh home (home, config, data, cache, runtime and temporary folders
// below the process's sandbox, in the environment) and the shared instances back to how a new
// process finds them, so a whole test binary gives the same results as one test per process.
class FreshState : public ::testing::EmptyTestEventListener {
public:
    explicit FreshState(std::string sandboxRoot);

    void OnTestStart(const ::testing::TestInfo& test) override;

    // Points HOME, XDG_* and TMPDIR at new folders below `root`; returns the case's folder.
    static std::string makeHome(const std::string& root, const std::string& name);
    // Resets every shared instance the tests touch.
    static void resetShared();

private:
    std::string root;
    int cases = 0;
};

} // namespace glimra::test
