// Helpers of the thunk and allocator tests.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "KivLib/winVirtualMemoryManager.h"

// Records the calls of the executable-page gate while it lives, passing them
// on to the gate it replaced (unless told to refuse memory). One at a time.
class TPageGateRecorder {
public:
    TPageGateRecorder();
    ~TPageGateRecorder();

    // AllocPages answers nil while set.
    bool Refuse = false;
    std::vector<size_t> Allocated;  // the size of each block given out
    std::vector<size_t> Freed;      // the size of each block given back
    std::vector<std::pair<const void*, size_t>> Flushed;

    size_t LiveBlocks() const { return Allocated.size() - Freed.size(); }

private:
    TExecutablePageGate FSaved;
};

// A test that records the page gate and checks that it leaves no thunk
// memory behind.
class ThunkMemoryTest : public testing::Test {
protected:
    void TearDown() override;
    TPageGateRecorder Gate;
};

// The message of the EAbort the call raises; "(no EAbort)" when it raises
// none.
std::string AbortText(const std::function<void()>& call);
// The start of the text of a failed "Assertion failure" check in the file.
std::string AssertionFailureIn(const char* file);
