/*
 * Checks the memory that thunks are placed in at two levels: a single TVirtualPage with its chain
 * of pieces, and AllocThunkMemory and FreeThunkMemory, which spread requests over the pages of one
 * shared allocator. The fixture's Gate records the blocks obtained and given back and can be told
 * to refuse. Failed checks come back from AbortText as text. A test has to free each thunk it
 * took, because the shared allocator goes away only with the last one.
 */
#include "KivLib/winVirtualMemoryManager.h"

#include <gtest/gtest.h>

#include <tuple>
#include <vector>

#include "KivLib/zuExceptions.h"
#include "support/ThunkTestSupport.h"

namespace {

// (offset from the page's base, size, free) of each piece.
using TPieces = std::vector<std::tuple<size_t, size_t, bool>>;

// Walks the chain from the first piece, so a test can compare a split or a merge as a whole.
// Offsets stand in for addresses, because the base is not known in advance.
TPieces PiecesOf(const TVirtualPage& page)
{
    TPieces out;
    for (const TVirtualPointer* p = page.FirstPiece(); p; p = p->Next)
        out.emplace_back(size_t(p->Address - page.Base()), p->Size, p->Free != 0);
    return out;
}

// The text that a failed check in that source file starts with. rfind(Failure, 0) can match only
// at position 0, so a result of 0 means that the text begins with it.
const std::string Failure = AssertionFailureIn("winVirtualMemoryManager.cpp");

using VirtualMemory = ThunkMemoryTest;

TEST_F(VirtualMemory, PageSizesAreWholePagesAndSizeZeroFails)
{
    // Sizes are rounded up to a multiple of 4096: 13 gives 4096 and 4097 gives 8192, while an
    // exact multiple stays as it is.
    struct {
        size_t Request, Size;
    } cases[] = {{1, 4096}, {13, 4096}, {4096, 4096}, {4097, 8192}, {3 * 4096, 3 * 4096}};
    for (auto c : cases) {
        auto* page = New<TVirtualPage>(c.Request);
        EXPECT_EQ(page->Size(), c.Size) << c.Request;
        EXPECT_EQ(page->FreeCount(), c.Size);
        EXPECT_EQ(PiecesOf(*page), (TPieces{{0, c.Size, true}}));
        Free(page);
    }
    EXPECT_EQ(Gate.Allocated, (std::vector<size_t>{4096, 4096, 4096, 8192, 3 * 4096}));
    // Each page is freed before the next is made, so both lists have the same order.
    EXPECT_EQ(Gate.Freed, Gate.Allocated);
    EXPECT_EQ(AbortText([] { New<TVirtualPage>(0); }).rfind(Failure, 0), 0u);
}

TEST_F(VirtualMemory, PiecesAreTakenFirstFitFromTheFrontAndSplit)
{
    auto* page = New<TVirtualPage>(4096);
    uint8_t* base = page->Base();
    EXPECT_EQ(page->Alloc(20), base);
    EXPECT_EQ(page->Alloc(13), base + 20);
    // 20 + 13 = 33 bytes are taken, which leaves 4096 - 33 = 4063 in one free piece.
    EXPECT_EQ(PiecesOf(*page), (TPieces{{0, 20, false}, {20, 13, false}, {33, 4063, true}}));
    EXPECT_EQ(page->FreeCount(), 4063u);
    // A freed hole is reused by a request it can hold, the rest stays free.
    page->Release(base);
    EXPECT_EQ(page->Alloc(8), base);
    EXPECT_EQ(PiecesOf(*page), (TPieces{{0, 8, false}, {8, 12, true}, {20, 13, false}, {33, 4063, true}}));
    // An exact fit is not split; nothing fits in a full page.
    EXPECT_EQ(page->Alloc(4063), base + 33);
    // The hole at offset 8 is all that is left, and its 12 bytes are one too few.
    EXPECT_EQ(page->Alloc(13), nullptr);
    EXPECT_EQ(page->Alloc(12), base + 8);
    EXPECT_EQ(page->FreeCount(), 0u);
    EXPECT_EQ(page->Alloc(1), nullptr);
    Free(page);
}

TEST_F(VirtualMemory, ReleasedNeighboursMergeIntoOneFreePiece)
{
    auto* page = New<TVirtualPage>(4096);
    uint8_t* a = static_cast<uint8_t*>(page->Alloc(16));
    uint8_t* b = static_cast<uint8_t*>(page->Alloc(32));
    uint8_t* c = static_cast<uint8_t*>(page->Alloc(48));
    // Both neighbours are still in use, so this release merges nothing and leaves a hole of 32
    // bytes.
    page->Release(b);
    EXPECT_EQ(PiecesOf(*page), (TPieces{{0, 16, false}, {16, 32, true}, {48, 48, false}, {96, 4000, true}}));
    page->Release(a);  // absorbs the free piece behind it
    EXPECT_EQ(PiecesOf(*page), (TPieces{{0, 48, true}, {48, 48, false}, {96, 4000, true}}));
    page->Release(c);  // is absorbed by the piece before it and absorbs the one behind
    EXPECT_EQ(PiecesOf(*page), (TPieces{{0, 4096, true}}));
    EXPECT_EQ(page->FreeCount(), 4096u);
    Free(page);
}

TEST_F(VirtualMemory, ReleasingWhatNoUsedPieceHoldsFailsAndChangesNothing)
{
    auto* page = New<TVirtualPage>(4096);
    uint8_t* a = static_cast<uint8_t*>(page->Alloc(16));
    uint8_t* b = static_cast<uint8_t*>(page->Alloc(16));
    page->Release(b);
    // The released b has merged with the free rest, so one free piece starts exactly at b; that
    // makes b the start of a free piece in the loop below.
    TPieces before = PiecesOf(*page);
    // Inside a piece; the start of a free piece (a second release); outside.
    for (uint8_t* wrong : {a + 4, b, a + 4096})
        EXPECT_EQ(AbortText([&] { page->Release(wrong); }).rfind(Failure, 0), 0u);
    EXPECT_EQ(PiecesOf(*page), before);
    EXPECT_EQ(page->FreeCount(), 4096u - 16);
    // The used piece can still be released after the three failed attempts.
    page->Release(a);
    Free(page);
}

TEST_F(VirtualMemory, ThunksSharePagesAndTheLastReleaseFreesTheAllocator)
{
    std::vector<void*> thunks;
    for (int i = 0; i < 3; ++i)
        thunks.push_back(AllocThunkMemory(20));
    ASSERT_NE(ThunkMemory(), nullptr);
    EXPECT_EQ(ThunkMemory()->PageCount(), 1u);
    // Pieces lie end to end, 20 bytes apart, with no header or padding between them.
    EXPECT_EQ(static_cast<uint8_t*>(thunks[1]), static_cast<uint8_t*>(thunks[0]) + 20);
    EXPECT_EQ(static_cast<uint8_t*>(thunks[2]), static_cast<uint8_t*>(thunks[0]) + 40);
    EXPECT_EQ(Gate.Allocated, (std::vector<size_t>{4096}));
    // Released out of order: the page must stay as long as the third thunk is in use.
    FreeThunkMemory(thunks[1]);
    FreeThunkMemory(thunks[0]);
    EXPECT_EQ(ThunkMemory()->PageCount(), 1u);
    EXPECT_TRUE(Gate.Freed.empty());
    FreeThunkMemory(thunks[2]);
    EXPECT_EQ(Gate.Freed, (std::vector<size_t>{4096}));
    EXPECT_EQ(ThunkMemory(), nullptr);
}

TEST_F(VirtualMemory, AFullPageLeadsToTheNextAndAFreedPageLeavesTheOrder)
{
    // 4096 / 32: the first page holds 128 pieces of 32 bytes.
    std::vector<void*> first;
    for (int i = 0; i < 128; ++i)
        first.push_back(AllocThunkMemory(32));
    EXPECT_EQ(ThunkMemory()->PageCount(), 1u);
    void* second = AllocThunkMemory(32);
    // The second page has only 4096 - 32 = 4064 bytes left, so this request needs a page of its
    // own.
    void* third = AllocThunkMemory(4096);
    ASSERT_EQ(ThunkMemory()->PageCount(), 3u);
    // Kept as pointers, because the indexes move down by one when the first page goes.
    const TVirtualPage* secondPage = ThunkMemory()->Page(1);
    const TVirtualPage* thirdPage = ThunkMemory()->Page(2);
    EXPECT_TRUE(secondPage->Contains(second));
    EXPECT_TRUE(thirdPage->Contains(third));
    // The first page goes when wholly free; the others keep their order.
    for (void* p : first)
        FreeThunkMemory(p);
    ASSERT_EQ(ThunkMemory()->PageCount(), 2u);
    EXPECT_EQ(ThunkMemory()->Page(0), secondPage);
    EXPECT_EQ(ThunkMemory()->Page(1), thirdPage);
    // A small request is served by the first page with room.
    void* again = AllocThunkMemory(32);
    EXPECT_TRUE(secondPage->Contains(again));
    for (void* p : {second, third, again})
        FreeThunkMemory(p);
    // The last small request fitted into an existing page, so no fourth block was asked for.
    EXPECT_EQ(Gate.Allocated.size(), 3u);
    EXPECT_EQ(Gate.Freed.size(), 3u);
}

TEST_F(VirtualMemory, PiecesBeyondTheFirst4096BytesOfALargeBlockCanBeReleased)
{
    void* big = AllocThunkMemory(5000);  // a block of two pages
    void* small = AllocThunkMemory(100);  // in its second page
    ASSERT_EQ(ThunkMemory()->PageCount(), 1u);
    // This address lies more than 4096 bytes into the block, so rounding it down to a multiple of
    // 4096 would not give the block's base. The release has to find the page by its whole range.
    EXPECT_EQ(static_cast<uint8_t*>(small), static_cast<uint8_t*>(big) + 5000);
    FreeThunkMemory(small);
    // The large piece is still in use, so the block stays, with 8192 - 5000 = 3192 bytes free.
    EXPECT_EQ(ThunkMemory()->Page(0)->FreeCount(), 8192u - 5000);
    FreeThunkMemory(big);
    EXPECT_EQ(Gate.Freed, (std::vector<size_t>{8192}));
}

TEST_F(VirtualMemory, NoExecutableMemoryFailsTheCheckAndLeavesNothingBehind)
{
    Gate.Refuse = true;
    EXPECT_EQ(AbortText([] { AllocThunkMemory(20); }).rfind(Failure, 0), 0u);
    // The failed request must not leave an empty allocator behind.
    EXPECT_EQ(ThunkMemory(), nullptr);
    Gate.Refuse = false;
    // An address no page holds.
    void* p = AllocThunkMemory(20);
    // The thunk taken above keeps a page in place, so this release fails on the address and not
    // for want of an allocator.
    int elsewhere = 0;
    EXPECT_EQ(AbortText([&] { FreeThunkMemory(&elsewhere); }).rfind(Failure, 0), 0u);
    FreeThunkMemory(p);
}

TEST_F(VirtualMemory, TheDefaultGateGivesNoMemory)
{
    // A gate with all its members empty. After it is set, both functions must still be callable:
    // one gives null, the other simply returns.
    TExecutablePageGate none = {};
    SetExecutablePageGate(none);
    EXPECT_EQ(ExecutablePageGate().AllocPages(4096), nullptr);
    ExecutablePageGate().FlushCode(nullptr, 0);
    EXPECT_EQ(AbortText([] { AllocThunkMemory(20); }).rfind(Failure, 0), 0u);
    EXPECT_EQ(ThunkMemory(), nullptr);
    // The recorder's destructor puts the platform's gate back.
}

}  // namespace
