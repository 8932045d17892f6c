#include "KivLib/winHookChain.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <stdexcept>
#include <vector>

namespace {

struct TEntry : THookLink {
    explicit TEntry(int id) : Id(id) {}
    int Id;
};

using TChain = THookChain<TEntry>;

// A chain of entries 1 to n (in that list order) whose walk records the
// ids it visits and runs the action given for an id, if any.
class HookChain : public testing::Test {
protected:
    void TearDown() override
    {
        Chain.Clear();
        EXPECT_EQ(LiveHookLinks(), 0u);
    }

    void Fill(int n)
    {
        for (int id = n; id >= 1; --id) {
            auto* e = New<TEntry>(id);
            Entries[id] = e;
            Chain.Push(e);
        }
    }

    std::vector<int> Walk()
    {
        std::vector<int> seen;
        Chain.Walk([&](TEntry& e) {
            seen.push_back(e.Id);
            auto a = Actions.find(e.Id);
            if (a != Actions.end())
                a->second();
        });
        return seen;
    }

    std::vector<int> Linked() const
    {
        std::vector<int> ids;
        // A walk with no actions sees exactly the linked entries.
        Chain.Walk([&](TEntry& e) { ids.push_back(e.Id); });
        return ids;
    }

    bool Remove(int id)
    {
        return Chain.RemoveFirst([&](const TEntry& e) { return e.Id == id; });
    }

    TChain Chain;
    std::map<int, TEntry*> Entries;
    std::map<int, std::function<void()>> Actions;
};

TEST_F(HookChain, NewestFirstAndRemovalOfTheFirstMatch)
{
    Fill(3);
    auto* twin = New<TEntry>(2);
    Chain.Push(twin);
    EXPECT_EQ(Walk(), (std::vector<int>{2, 1, 2, 3}));
    EXPECT_EQ(Chain.Count(), 4u);
    EXPECT_TRUE(Remove(2));
    EXPECT_EQ(Linked(), (std::vector<int>{1, 2, 3}));
    EXPECT_FALSE(Remove(7));
    EXPECT_TRUE(Remove(2));
    EXPECT_FALSE(Remove(2));
    EXPECT_EQ(LiveHookLinks(), 2u);
    EXPECT_TRUE(Remove(1));
    EXPECT_TRUE(Remove(3));
    EXPECT_TRUE(Chain.Empty());
    EXPECT_EQ(LiveHookLinks(), 0u);
}

// Entry 2's handler removes entries during its call: the walk goes on with
// what is still linked, and nothing removed is called.
TEST_F(HookChain, AHandlerMayRemoveAnyEntryDuringItsCall)
{
    struct {
        std::vector<int> Removed;
        std::vector<int> Called;
        std::vector<int> Left;
    } cases[] = {
        {{2}, {1, 2, 3, 4}, {1, 3, 4}},     // itself
        {{3}, {1, 2, 4}, {1, 2, 4}},        // the next one
        {{2, 3}, {1, 2, 4}, {1, 4}},        // itself, then the next
        {{3, 2}, {1, 2, 4}, {1, 4}},        // the next, then itself
        {{3, 4}, {1, 2}, {1, 2}},           // the next and the one after it
        {{4, 3}, {1, 2}, {1, 2}},           // the same backwards
        {{2, 4, 3}, {1, 2}, {1}},           // itself and everything behind it
        {{1}, {1, 2, 3, 4}, {2, 3, 4}},     // one already called
        {{1, 2, 3, 4}, {1, 2}, {}},         // all of them
        {{4, 1, 3, 2}, {1, 2}, {}},         // all of them, in any order
    };
    for (auto& c : cases) {
        Fill(4);
        Actions[2] = [&] {
            for (int id : c.Removed)
                EXPECT_TRUE(Remove(id));
        };
        EXPECT_EQ(Walk(), c.Called) << ::testing::PrintToString(c.Removed);
        EXPECT_EQ(Linked(), c.Left) << ::testing::PrintToString(c.Removed);
        // Nothing is held after the walk: only linked entries live.
        EXPECT_EQ(LiveHookLinks(), c.Left.size()) << ::testing::PrintToString(c.Removed);
        Chain.Clear();
        Actions.clear();
    }
}

TEST_F(HookChain, RemovalInsideANestedWalkIsSeenByTheOuterWalk)
{
    Fill(4);
    int depth = 0;
    std::vector<int> nested;
    Actions[2] = [&] {
        if (depth++ == 0)
            nested = Walk();
        --depth;
    };
    Actions[3] = [&] {
        for (int id : {4, 3, 2, 1})
            Remove(id);
    };
    EXPECT_EQ(Walk(), (std::vector<int>{1, 2}));
    EXPECT_EQ(nested, (std::vector<int>{1, 2, 3}));
    EXPECT_TRUE(Chain.Empty());
    EXPECT_EQ(LiveHookLinks(), 0u);
}

TEST_F(HookChain, EntriesPushedDuringAWalkRunFromTheNextWalkOn)
{
    Fill(3);
    Actions[2] = [&] {
        Chain.Push(New<TEntry>(9));
        Remove(2);
    };
    EXPECT_EQ(Walk(), (std::vector<int>{1, 2, 3}));
    Actions.clear();
    EXPECT_EQ(Walk(), (std::vector<int>{9, 1, 3}));
}

TEST_F(HookChain, ClearingDuringAWalkEndsItAndFreesEverythingAfterwards)
{
    Fill(4);
    Actions[2] = [&] { Chain.Clear(); };
    EXPECT_EQ(Walk(), (std::vector<int>{1, 2}));
    EXPECT_EQ(LiveHookLinks(), 0u);
}

TEST_F(HookChain, AnExceptionOfAHandlerReleasesTheWalksReference)
{
    Fill(3);
    Actions[2] = [&] {
        Remove(2);
        Remove(3);
        throw std::runtime_error("handler");
    };
    EXPECT_THROW(Walk(), std::runtime_error);
    EXPECT_EQ(LiveHookLinks(), 1u);
    EXPECT_EQ(Entries[1]->RefCount(), 1);
    Actions.clear();
    EXPECT_EQ(Walk(), (std::vector<int>{1}));
}

TEST_F(HookChain, LongChainsGoWithoutRecursion)
{
    constexpr int n = 300000;
    Fill(n);
    Chain.Clear();
    EXPECT_EQ(LiveHookLinks(), 0u);

    // The first entry's handler removes all: the walk alone keeps the chain
    // of removed entries, which goes when the walk lets the first one go.
    Fill(n);
    int calls = 0;
    Chain.Walk([&](TEntry&) {
        ++calls;
        for (int id = 1; id <= n; ++id)
            Chain.RemoveFirst([](const TEntry&) { return true; });
        EXPECT_EQ(LiveHookLinks(), size_t(n));
    });
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(LiveHookLinks(), 0u);
}

}  // namespace
