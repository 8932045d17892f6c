/*
 * Turns play positions into slide sections and supplies the random draws that shuffle them.
 * GetSlideSection asks SlideSectionNumber, which gets the project's shared order from
 * GetSlideRandomList, reads the slide index with SlideAt and adds 1; without a shared order the
 * position itself is used. The unit's start routine makes the locks and the hash list, so it must
 * have run before a draw or a shared lookup.
 */
#include "YalLib2/YalClasses/kivYalSlideRandom.h"

#include <algorithm>
#include <chrono>
#include <random>

#include "KivLib/SysLock.h"
#include "KivLib/kivHashLists.h"
#include "KivLib/kivIniUtils.h"
#include "KivLib/zuExceptions.h"
#include "KivLib/zuUnits.h"
#include "YalLib2/YalClasses/kivYalShowOptions.h"

namespace {

// The largest order a position may grow: a play position past it is taken
// as its own slide number without growing the order.
constexpr int32_t MostOrderEntries = 1 << 22;

struct TShowRandom {
    TCriticalSection* Lock = nullptr;
    std::mt19937 Engine;
    bool Seeded = false;
};
TShowRandom Random;

// Orders finds an order by its project text, while All is the list by which the orders are freed
// at the end. Lock guards both, and also the pairs inside an order when Count and SlideAt read or
// grow them.
struct TSlideOrders {
    THashList* Orders = nullptr;
    TCriticalSection* Lock = nullptr;
    std::vector<TSlideRandomList*> All;
};
TSlideOrders Orders;

// Draws under the generator's lock; seeds from the clock on first use.
template <class F>
auto Draw(F f)
{
    // Held while f runs, so a whole shuffle takes its draws in one unbroken run.
    TScopedLock<TCriticalSection> lock(Random.Lock);
    if (!Random.Seeded) {
        Random.Engine.seed(static_cast<uint32_t>(std::chrono::steady_clock::now().time_since_epoch().count()));
        Random.Seeded = true;
    }
    return f(Random.Engine);
}

void StartSlideRandom()
{
    Random.Lock = New<TCriticalSection>();
    Orders.Orders = New<THashList>(SlideOrderBuckets);
    Orders.Lock = New<TCriticalSection>();
}

void FinishSlideRandom()
{
    for (TSlideRandomList* order : Orders.All)
        Free(order);
    Orders.All.clear();
    FreeAndNil(Orders.Orders);
    FreeAndNil(Orders.Lock);
    FreeAndNil(Random.Lock);
    Random.Seeded = false;
}

TUnitRegistration Unit(TUnitOrder::kivYalSlideRandom, "kivYalSlideRandom", StartSlideRandom, FinishSlideRandom);

std::u16string SectionName(int32_t number)
{
    // Decimal digits and the minus sign are ASCII, so each char widens unchanged: 12 gives
    // "Slide12".
    const std::string digits = std::to_string(number);
    return SlideSectionPrefix + std::u16string(digits.begin(), digits.end());
}

}  // namespace

void SeedShowRandom(uint32_t seed)
{
    TScopedLock<TCriticalSection> lock(Random.Lock);
    Random.Engine.seed(seed);
    // Keeps the first Draw from replacing this seed with the clock's.
    Random.Seeded = true;
}

int32_t ShowRandomBelow(int32_t n)
{
    // The distribution needs a lower bound not above the upper one; n = 0 would ask for 0 to -1.
    if (n < 2)
        return 0;
    return Draw([n](std::mt19937& engine) { return std::uniform_int_distribution<int32_t>(0, n - 1)(engine); });
}

int32_t RandomSeed24()
{
    return ShowRandomBelow(1 << 24);
}

void ShuffleIndexList(std::span<TSlideIndexPair> pairs, int32_t high, int32_t count)
{
    // Worked out in 64 bits so that high + 1 cannot overflow. Count 10, high 4 and 8 pairs give 5.
    count = std::min<int64_t>({count, int64_t(high) + 1, int64_t(pairs.size())});
    // A single pair still goes on: it has nothing to swap but gets a fresh key.
    if (count < 1)
        return;
    Draw([&](std::mt19937& engine) {
        // The range includes i, so a pair may stay where it is. Four pairs have 4, 3 and 2 choices
        // in turn, which makes 24 equally likely orders.
        for (int32_t i = count - 1; i > 0; --i)
            std::swap(pairs[i], pairs[std::uniform_int_distribution<int32_t>(0, i)(engine)]);
        // Fresh keys, ascending along the new order as a sort by key leaves
        // them.
        std::uniform_int_distribution<int32_t> key(0, ShuffleKeyRange - 1);
        std::vector<int32_t> keys(static_cast<size_t>(count));
        for (int32_t& k : keys)
            k = key(engine);
        // The keys are sorted on their own and dealt out by position, so equal keys cannot disturb
        // the shuffled order: draws 700, 20, 20 become 20, 20, 700.
        std::sort(keys.begin(), keys.end());
        for (int32_t i = 0; i < count; ++i)
            pairs[i].Key = keys[i];
        return 0;
    });
}

void ShuffleGroupOrder(std::span<int32_t> values, int32_t high, int32_t count)
{
    count = std::min<int64_t>({count, int64_t(high) + 1, int64_t(values.size())});
    if (count < 2)
        return;
    Draw([&](std::mt19937& engine) {
        for (int32_t i = 0; i < count - 1; ++i) {
            // Starting at i leaves the values before it settled.
            const int32_t j = std::uniform_int_distribution<int32_t>(i, count - 1)(engine);
            if (j != i)
                std::swap(values[i], values[j]);
        }
        return 0;
    });
}

// ---- TSlideRandomList ------------------------------------------------------------------------

TSlideRandomList::TSlideRandomList(TIniStorage* description)
{
    TIniSection* main = description ? description->FindSection(MainSection) : nullptr;
    KivAssert(main != nullptr);
    // A stored count of -5 gives an empty order, and 5000000 is cut to 4194304.
    const int32_t count = std::clamp(IniReadInteger(main, SlidesCountOption, DefaultSlidesCount), 0, MostOrderEntries);
    FPairs.resize(static_cast<size_t>(count));
    for (int32_t i = 0; i < count; ++i)
        FPairs[i].Index = i;
    if (IniReadBool(main, RandomOption, false))
        ShuffleIndexList(FPairs, count - 1, count);
}

int32_t TSlideRandomList::Count()
{
    TScopedLock<TCriticalSection> lock(Orders.Lock);
    return static_cast<int32_t>(FPairs.size());
}

int32_t TSlideRandomList::SlideAt(int32_t position)
{
    if (position < 0 || position >= MostOrderEntries)
        return position;
    TScopedLock<TCriticalSection> lock(Orders.Lock);
    // With 3 slides, position 5 appends the indexes 3, 4 and 5 and returns 5; the entries already
    // there keep their order, shuffled or not.
    while (static_cast<int32_t>(FPairs.size()) <= position)
        FPairs.push_back({static_cast<int32_t>(FPairs.size()), 0});
    return FPairs[position].Index;
}

TSlideRandomList* GetSlideRandomList(TIniStorage* description)
{
    KivAssert(description != nullptr);
    TIniSection* main = description->FindSection(MainSection);
    if (!main)
        return nullptr;
    const std::u16string project = main->ReadString(ProjectFilePathOption, u"");
    if (project.empty())
        return nullptr;
    TScopedLock<TCriticalSection> lock(Orders.Lock);
    TKeyItem* item = Orders.Orders->GetOrAdd(project);
    // An item without entries means the order is not built yet. If building throws, the item stays
    // empty and the next call tries again.
    if (item->Count() == 0) {
        // Unlocked while building, so the generator's lock that a shuffle takes is never nested
        // inside this one.
        lock.Unlock();
        auto order = MakeOwned<TSlideRandomList>(description);
        TScopedLock<TCriticalSection> again(Orders.Lock);
        // Another thread may have made it meanwhile: the first one stays.
        TKeyItem* now = Orders.Orders->GetOrAdd(project);
        if (now->Count() == 0) {
            now->Add(order.get());
            Orders.All.push_back(order.get());
            return order.release();
        }
        // The order built here was not released, so its local owner frees it on return.
        return static_cast<TSlideRandomList*>(now->Get(0));
    }
    return static_cast<TSlideRandomList*>(item->Get(0));
}

int32_t SlideSectionNumber(TIniStorage* description, int32_t position)
{
    KivAssert(description != nullptr);
    TSlideRandomList* order = GetSlideRandomList(description);
    // Indexes count from 0 and sections from 1: an order holding 4 at position 0 gives section 5.
    return (order ? order->SlideAt(position) : position) + 1;
}

TIniSection* GetSlideSection(TIniStorage* description, int32_t position)
{
    return description->FindSection(SectionName(SlideSectionNumber(description, position)));
}
