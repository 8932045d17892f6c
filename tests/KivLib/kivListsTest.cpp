/*
 * Checks the pointer list TList: growth, range checks, shifting, sorting, searching and the ways
 * it lets go of its items. The fixture tests store made-up addresses, which is enough where the
 * list only moves pointers. The ownership tests store real objects that count their freeing in a
 * TLifeCounts or run an action during it, which shows when an item is freed and what state the
 * list is in at that moment. Clearing or freeing a list leaves its items alive, so tests that hand
 * it heap objects call FreeItems or a detaching variant before freeing the list.
 */
#include "KivLib/kivLists.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "KivLib/zuExceptions.h"
#include "support/TestSupport.h"

namespace {

// Items keep a reference to this record, so it must outlive them. FreedIds keeps the order of
// freeing.
struct TLifeCounts {
    int Made = 0;
    int Freed = 0;
    std::vector<int> FreedIds;
};

// A plain object that counts its making and freeing.
class TTrackedItem : public TCommonObject {
public:
    TTrackedItem(TLifeCounts& counts, int id) : Id(id), FCounts(counts) { ++FCounts.Made; }
    // Counts before the base teardown, while the object is still whole. Only Dispose counts as
    // freeing: an item on the stack that just goes out of scope leaves Freed unchanged.
    void Dispose() override
    {
        ++FCounts.Freed;
        FCounts.FreedIds.push_back(Id);
        TCommonObject::Dispose();
    }
    int Id;

private:
    TLifeCounts& FCounts;
};

// Freed rises when the object is really torn down, not at each _Release, so it shows whether
// another holder kept it alive.
class TTrackedShared : public TCommonRefObject {
public:
    explicit TTrackedShared(TLifeCounts& counts) : FCounts(counts) { ++FCounts.Made; }
    void Dispose() override
    {
        ++FCounts.Freed;
        TCommonRefObject::Dispose();
    }

private:
    TLifeCounts& FCounts;
};

// Adds nothing but a class of its own, for telling an exact class from an inherited one in the
// class searches.
class TDerivedItem : public TTrackedItem {
public:
    using TTrackedItem::TTrackedItem;
};

// Runs an action while it is being freed.
class TActionOnFree : public TCommonObject {
public:
    explicit TActionOnFree(std::function<void()> action) : FAction(std::move(action)) {}
    void Dispose() override
    {
        // If the action throws, the base teardown below is skipped.
        FAction();
        TCommonObject::Dispose();
    }

private:
    std::function<void()> FAction;
};

// A list that frees its items when it goes, as owners of lists do.
struct TListFixture : ::testing::Test {
    TList* List = New<TList>();
    // Frees the list alone. The markers in it are not objects, so freeing them as items would use
    // invalid addresses.
    void TearDown() override { Free(List); }

    // Gives a distinct non-null address for each small n, such as 0x1050 for 5. It may be stored
    // and compared, but never dereferenced.
    TCommonObject* Marker(int n) { return reinterpret_cast<TCommonObject*>(static_cast<uintptr_t>(0x1000 + 16 * n)); }
    std::vector<TCommonObject*> Items() const
    {
        std::vector<TCommonObject*> v;
        for (int32_t i = 0; i < List->Count(); ++i)
            v.push_back(List->Get(i));
        return v;
    }
};

// The sign of the difference gives the order; the ids used here are small enough for the
// subtraction not to overflow.
int32_t CompareIds(TCommonObject* a, TCommonObject* b)
{
    return static_cast<TTrackedItem*>(a)->Id - static_cast<TTrackedItem*>(b)->Id;
}

// The data pointer must lead to a non-zero int, the modulus.
int32_t CompareIdsModulo(void* data, TCommonObject* a, TCommonObject* b)
{
    int m = *static_cast<int*>(data);
    return static_cast<TTrackedItem*>(a)->Id % m - static_cast<TTrackedItem*>(b)->Id % m;
}

}  // namespace

TEST_F(TListFixture, CapacityGrowsInTheFixedSteps)
{
    std::vector<int32_t> capacities;
    for (int i = 0; i < 300; ++i) {
        ASSERT_EQ(List->Add(Marker(i)), i);
        // Notes a capacity only when it changes, so the vector ends up holding the growth steps.
        if (capacities.empty() || capacities.back() != List->Capacity())
            capacities.push_back(List->Capacity());
    }
    // Steps of 4 lead up to 12, steps of 16 up to 76, and from there the capacity doubles, ending
    // at 304 for 300 items.
    EXPECT_EQ(capacities, (std::vector<int32_t>{4, 8, 12, 28, 44, 60, 76, 152, 304}));
    EXPECT_EQ(List->Count(), 300);
    EXPECT_EQ(List->Get(299), Marker(299));
    EXPECT_EQ(List->Get(300), nullptr);  // a spare slot reads nil
}

TEST_F(TListFixture, GrowRefusesNothingAndTheLimit)
{
    // A refused Grow returns false and leaves count and capacity alone. The limit itself is
    // already too much, even for an empty list.
    EXPECT_FALSE(List->Grow(0));
    EXPECT_FALSE(List->Grow(-3));
    EXPECT_FALSE(List->Grow(MaxListSize));
    EXPECT_EQ(List->Count(), 0);
    EXPECT_EQ(List->Capacity(), 0);
    // Grow adds nil items to the count, and the capacity follows the same steps as Add: 70 does
    // not fit in 60, so it becomes 76.
    ASSERT_TRUE(List->Grow(70));
    EXPECT_EQ(List->Count(), 70);
    EXPECT_EQ(List->Capacity(), 76);
    EXPECT_EQ(List->Get(69), nullptr);
}

TEST_F(TListFixture, OutOfRangeReadsNilAndPutFailsTheCheck)
{
    List->Add(Marker(0));
    List->Add(Marker(1));
    EXPECT_EQ(List->Get(-1), nullptr);
    EXPECT_EQ(List->Get(2), nullptr);
    EXPECT_EQ(List->First(), Marker(0));
    EXPECT_EQ(List->Last(), Marker(1));
    // Reading outside the count gives nil, but Put there raises, even at the index just past the
    // last item.
    EXPECT_THROW(List->Put(2, Marker(5)), EAbort);
    EXPECT_THROW(List->Put(-1, Marker(5)), EAbort);
    List->Put(1, Marker(5));
    EXPECT_EQ(Items(), (std::vector<TCommonObject*>{Marker(0), Marker(5)}));

    // Delete and Extract ignore an index outside the list instead of raising as Put does.
    List->Delete(2);
    List->Delete(-1);
    EXPECT_EQ(List->Extract(7), nullptr);
    EXPECT_EQ(List->Count(), 2);

    List->Clear();
    EXPECT_EQ(List->First(), nullptr);
    EXPECT_EQ(List->Last(), nullptr);
}

TEST_F(TListFixture, SetItemGrowsWithNilItems)
{
    // Unlike Put, SetItem may write past the end: index 5 on an empty list makes the count 6 and
    // leaves nil in slots 0 to 4. A negative index or one at the limit still raises and changes
    // nothing.
    List->SetItem(5, Marker(5));
    EXPECT_EQ(Items(), (std::vector<TCommonObject*>{nullptr, nullptr, nullptr, nullptr, nullptr, Marker(5)}));
    List->SetItem(2, Marker(2));
    EXPECT_EQ(List->Get(2), Marker(2));
    EXPECT_EQ(List->Count(), 6);
    EXPECT_THROW(List->SetItem(-1, Marker(0)), EAbort);
    EXPECT_THROW(List->SetItem(MaxListSize, Marker(0)), EAbort);
    EXPECT_EQ(List->Count(), 6);
}

TEST_F(TListFixture, InsertDeleteExtractAndRemoveShiftTheItems)
{
    // The four accepted inserts give 1, then 1 3, then 1 2 3, then 0 1 2 3. Index 5 is then
    // refused, because only indexes up to the count of 4 are allowed.
    EXPECT_TRUE(List->Insert(0, Marker(1)));
    EXPECT_TRUE(List->Insert(1, Marker(3)));  // at the count: appends
    EXPECT_TRUE(List->Insert(1, Marker(2)));
    EXPECT_TRUE(List->Insert(0, Marker(0)));
    EXPECT_FALSE(List->Insert(5, Marker(9)));
    EXPECT_FALSE(List->Insert(-1, Marker(9)));
    EXPECT_EQ(Items(), (std::vector<TCommonObject*>{Marker(0), Marker(1), Marker(2), Marker(3)}));

    List->Delete(1);
    EXPECT_EQ(Items(), (std::vector<TCommonObject*>{Marker(0), Marker(2), Marker(3)}));
    EXPECT_EQ(List->Get(3), nullptr);
    EXPECT_EQ(List->Extract(2), Marker(3));
    EXPECT_EQ(Items(), (std::vector<TCommonObject*>{Marker(0), Marker(2)}));

    List->Add(Marker(0));
    EXPECT_EQ(List->IndexOf(Marker(0)), 0);
    EXPECT_EQ(List->Remove(Marker(0)), 0);  // only the first of two
    EXPECT_EQ(Items(), (std::vector<TCommonObject*>{Marker(2), Marker(0)}));
    EXPECT_EQ(List->Remove(Marker(7)), -1);
    EXPECT_EQ(List->IndexOf(Marker(7)), -1);

    List->Exchange(0, 1);
    EXPECT_EQ(Items(), (std::vector<TCommonObject*>{Marker(0), Marker(2)}));
    // Exchange raises on a bad index, where Insert just returns false.
    EXPECT_THROW(List->Exchange(0, 2), EAbort);
}

TEST_F(TListFixture, DeleteLeavesNilInTheVacatedSlots)
{
    for (int i = 0; i < 4; ++i)
        List->Add(Marker(i));
    // Shifting 0 1 2 3 down by one leaves a second copy of 3 in the last slot unless that slot is
    // cleared. The Grow below would bring such a leftover back into view.
    List->Delete(0);
    List->Delete(0);
    // Grown back without storing: the slots that were vacated read nil.
    ASSERT_TRUE(List->Grow(2));
    EXPECT_EQ(Items(), (std::vector<TCommonObject*>{Marker(2), Marker(3), nullptr, nullptr}));
}

TEST_F(TListFixture, SetCount)
{
    for (int i = 0; i < 5; ++i)
        List->Add(Marker(i));  // capacity 8
    // Counts outside the allowed range are ignored without raising.
    List->SetCount(-1);
    List->SetCount(MaxListSize);
    EXPECT_EQ(List->Count(), 5);

    // Shrinking keeps the array, so the capacity stays at 8.
    List->SetCount(2);
    EXPECT_EQ(List->Count(), 2);
    EXPECT_EQ(List->Capacity(), 8);
    List->SetCount(4);  // within the capacity: the dropped items do not return
    EXPECT_EQ(Items(), (std::vector<TCommonObject*>{Marker(0), Marker(1), nullptr, nullptr}));

    List->SetCount(13);  // past the capacity: exactly the count
    EXPECT_EQ(List->Capacity(), 13);
    EXPECT_EQ(List->Get(12), nullptr);
    EXPECT_EQ(List->Add(Marker(13)), 13);
    EXPECT_EQ(List->Capacity(), 29);  // the step rule from 13
}

TEST(List, ClearAndTeardownFreeNoItem)
{
    TLifeCounts counts;
    // Lives on the stack, so the list must never free it. Each way of dropping it below, up to
    // freeing the list itself, has to leave Freed at 0.
    TTrackedItem a(counts, 1);
    auto* list = New<TList>();
    list->Add(&a);
    list->Clear();
    // Clear gives up the array too, unlike shrinking with SetCount.
    EXPECT_EQ(list->Capacity(), 0);
    list->Add(&a);
    list->SetCount(0);
    list->Add(&a);
    list->Delete(0);
    list->Add(&a);
    Free(list);
    EXPECT_EQ(counts.Freed, 0);
}

TEST(List, FreeItemsFreesPlainItemsAndReleasesSharedOnes)
{
    TLifeCounts plain, shared;
    auto* kept = New<TTrackedShared>(shared);
    kept->_AddRef();  // also held elsewhere
    auto* list = New<TList>();
    list->Add(New<TTrackedItem>(plain, 1));
    list->Add(nullptr);
    list->Add(kept);
    list->Add(New<TTrackedShared>(shared));
    list->Add(New<TTrackedItem>(plain, 2));
    // Goes from front to back and passes over the nil item. The shared object without another
    // holder is freed, while the kept one only loses a reference; the test's own _Release then
    // ends it.
    list->FreeItems();

    EXPECT_EQ(list->Count(), 0);
    EXPECT_EQ(plain.Made, 2);
    EXPECT_EQ(plain.Freed, 2);
    EXPECT_EQ(plain.FreedIds, (std::vector<int>{1, 2}));
    EXPECT_EQ(shared.Made, 2);
    EXPECT_EQ(shared.Freed, 1);  // the one held elsewhere lives on
    EXPECT_EQ(kept->RefCount(), 1);
    kept->_Release();
    EXPECT_EQ(shared.Freed, 2);
    Free(list);
}

// The count stays at 3 during every teardown, so FreeItems empties the list only after the last
// item. An item may therefore still look at the list while it is being freed.
TEST(List, FreeItemsSeesTheItemsStillInTheList)
{
    auto* list = New<TList>();
    std::vector<int32_t> countsSeen;
    for (int i = 0; i < 3; ++i)
        list->Add(New<TActionOnFree>([&] { countsSeen.push_back(list->Count()); }));
    list->FreeItems();
    EXPECT_EQ(countsSeen, (std::vector<int32_t>{3, 3, 3}));
    Free(list);
}

TEST(List, FreeItemsSurvivesItemsThatEmptyTheList)
{
    // An item whose teardown clears the list must not make the loop read
    // past the released array (ASan watches this).
    TLifeCounts counts;
    auto* list = New<TList>();
    list->Add(New<TActionOnFree>([&] { list->Clear(); }));
    auto* orphan = New<TTrackedItem>(counts, 1);
    list->Add(orphan);
    // The first teardown takes the count from 2 to 0, so the loop has to look at the count again
    // before it goes on to index 1.
    list->FreeItems();
    EXPECT_EQ(list->Count(), 0);
    EXPECT_EQ(counts.Freed, 0);  // taken out before its turn: not freed
    Free(orphan);
    Free(list);
}

TEST(List, DetachAndFreeItemsEmptiesTheListFirst)
{
    TLifeCounts counts;
    auto* list = New<TList>();
    auto* late = New<TTrackedItem>(counts, 99);
    std::vector<int32_t> countsSeen;
    list->Add(New<TActionOnFree>([&] {
        countsSeen.push_back(list->Count());
        list->Add(late);
    }));
    list->Add(New<TTrackedItem>(counts, 1));
    list->Add(New<TActionOnFree>([&] { countsSeen.push_back(list->Count()); }));
    // The list is empty before the first teardown, which therefore sees 0 and adds the late item;
    // the third item then sees 1. Only items present at the call are freed, so 99 waits for the
    // next FreeItems.
    list->DetachAndFreeItems();

    EXPECT_EQ(countsSeen, (std::vector<int32_t>{0, 1}));
    EXPECT_EQ(counts.FreedIds, (std::vector<int>{1}));
    ASSERT_EQ(list->Count(), 1);  // added meanwhile: stays
    EXPECT_EQ(list->Get(0), late);
    list->FreeItems();
    EXPECT_EQ(counts.FreedIds, (std::vector<int>{1, 99}));
    Free(list);
}

TEST(List, FreeListItemsDetachedHidesTheListFromTheItems)
{
    // Static, so the actions reach the variable itself without capturing it and see it change.
    static TList* Holder = nullptr;
    Holder = New<TList>();
    std::vector<bool> sawList;
    Holder->Add(New<TActionOnFree>([&] { sawList.push_back(Holder != nullptr); }));
    Holder->Add(New<TActionOnFree>([&] { sawList.push_back(Holder != nullptr); }));
    TList* list = Holder;
    // Sets the caller's variable to nil while the items are freed, then puts the same, now empty,
    // list back.
    FreeListItemsDetached(Holder);
    EXPECT_EQ(sawList, (std::vector<bool>{false, false}));
    EXPECT_EQ(Holder, list);
    EXPECT_EQ(list->Count(), 0);

    // Restored also when an item's teardown raises.
    auto* failing = New<TActionOnFree>([] { throw Exception("teardown fails"); });
    Holder->Add(failing);
    {
        TDebugOutCapture quiet;
        // The plain Exception raised in the teardown reaches the caller as EAbort.
        EXPECT_THROW(FreeListItemsDetached(Holder), EAbort);
    }
    EXPECT_EQ(Holder, list);
    // Clear frees no item, so it makes sure the list holds no pointer to the failing item before
    // that is deleted.
    list->Clear();
    delete failing;  // a failed teardown keeps the storage; the test gives it back
    FreeAndNil(Holder);
    // A nil list is accepted and stays nil.
    TList* none = nullptr;
    FreeListItemsDetached(none);
    EXPECT_EQ(none, nullptr);
}

TEST(List, SortOrdersByTheCompareFunction)
{
    TLifeCounts counts;
    auto* list = New<TList>();
    for (int id : {5, 3, 9, 1, 7, 3, 0})
        list->Add(New<TTrackedItem>(counts, id));
    // The repeated id 3 checks that equal items are both kept.
    list->Sort(CompareIds);
    std::vector<int> ids;
    for (int32_t i = 0; i < list->Count(); ++i)
        ids.push_back(static_cast<TTrackedItem*>(list->Get(i))->Id);
    EXPECT_EQ(ids, (std::vector<int>{0, 1, 3, 3, 5, 7, 9}));

    int modulo = 4;
    list->SortWithData(CompareIdsModulo, &modulo);
    ids.clear();
    for (int32_t i = 0; i < list->Count(); ++i)
        ids.push_back(static_cast<TTrackedItem*>(list->Get(i))->Id % modulo);
    // Only the remainders are compared, since several ids share one: 1, 5 and 9 all give 1. The
    // order among equal items is left open.
    EXPECT_EQ(ids, (std::vector<int>{0, 1, 1, 1, 3, 3, 3}));
    list->FreeItems();
    EXPECT_EQ(counts.Freed, 7);
    Free(list);
}

TEST(List, ListSorterFindsAnItemByKey)
{
    TLifeCounts counts;
    auto* list = New<TList>();
    for (int id : {10, 20, 30})
        list->Add(New<TTrackedItem>(counts, id));
    TTrackedItem probe(counts, 25);
    // The search relies on the list already being in the order of the compare function, as the ids
    // 10, 20, 30 are.
    TListSorter sorter(list, CompareIds);
    int32_t index = -1;
    EXPECT_FALSE(sorter.Find(&probe, index));
    // On a miss the index is where the key would be inserted: 25 belongs before 30, at 2. A hit on
    // 30 gives 2 as well, so only the return value tells them apart.
    EXPECT_EQ(index, 2);
    probe.Id = 30;
    EXPECT_TRUE(sorter.Find(&probe, index));
    EXPECT_EQ(index, 2);
    list->FreeItems();
    Free(list);
}

TEST(List, FindClassAndFindNextClassWalkInstancesOfAClass)
{
    TLifeCounts counts;
    TCommonObject other;
    TTrackedItem base(counts, 1);
    TDerivedItem derived(counts, 2);
    auto* list = New<TList>();
    // Holds other, derived, nil, base, other at indexes 0 to 4. All of them live on the stack or
    // are nil, so the test frees the list but not its items.
    for (TCommonObject* o : {&other, static_cast<TCommonObject*>(&derived), static_cast<TCommonObject*>(nullptr),
                             static_cast<TCommonObject*>(&base), &other})
        list->Add(o);

    std::vector<int32_t> found;
    int32_t index = -1;
    // Each FindNextClass goes on after the index it is given. A derived instance matches its base
    // class, nil is skipped, and a search that runs out leaves the index at the count, 5.
    for (bool more = list->FindClass(ClassRef<TTrackedItem>(), index); more;
         more = list->FindNextClass(ClassRef<TTrackedItem>(), index))
        found.push_back(index);
    EXPECT_EQ(found, (std::vector<int32_t>{1, 3}));
    EXPECT_EQ(index, 5);

    // The other way round does not match: the base item at index 3 is no TDerivedItem.
    EXPECT_TRUE(list->FindClass(ClassRef<TDerivedItem>(), index));
    EXPECT_EQ(index, 1);
    EXPECT_FALSE(list->FindNextClass(ClassRef<TDerivedItem>(), index));
    EXPECT_EQ(index, 5);
    EXPECT_FALSE(list->FindClass(ClassRef<TCommonRefObject>(), index));
    EXPECT_EQ(index, 5);
    Free(list);
}
