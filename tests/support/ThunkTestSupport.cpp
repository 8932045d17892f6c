/*
 * Puts recording functions in front of the executable-page gate, which note each block or flush
 * and pass the call on. They are plain functions, so they find the recorder and the gate it
 * replaced through two file-level variables; the constructor fills both before it installs the
 * hooks.
 */
#include "ThunkTestSupport.h"

#include "KivLib/zuExceptions.h"

namespace {
TPageGateRecorder* Active = nullptr;
TExecutablePageGate Saved;

void* RecordAlloc(size_t size)
{
    if (Active->Refuse)
        return nullptr;
    void* p = Saved.AllocPages(size);
    // A failed allocation is not recorded, so LiveBlocks counts only blocks that were really given
    // out.
    if (p)
        Active->Allocated.push_back(size);
    return p;
}

void RecordFree(void* base, size_t size)
{
    Active->Freed.push_back(size);
    Saved.FreePages(base, size);
}

void RecordFlush(const void* address, size_t size)
{
    Active->Flushed.emplace_back(address, size);
    Saved.FlushCode(address, size);
}
}  // namespace

TPageGateRecorder::TPageGateRecorder() : FSaved(ExecutablePageGate())
{
    Saved = FSaved;
    Active = this;
    SetExecutablePageGate({RecordAlloc, RecordFree, RecordFlush});
}

TPageGateRecorder::~TPageGateRecorder()
{
    SetExecutablePageGate(FSaved);
    Active = nullptr;
}

void ThunkMemoryTest::TearDown()
{
    EXPECT_EQ(ThunkMemory(), nullptr);
    EXPECT_EQ(Gate.LiveBlocks(), 0u);
}

std::string AbortText(const std::function<void()>& call)
{
    try {
        call();
    } catch (const EAbort& e) {
        return e.Message();
    }
    return "(no EAbort)";
}

std::string AssertionFailureIn(const char* file)
{
    return std::string("Asseertion with message: 'Assertion failure' (") + file + ", line: ";
}
