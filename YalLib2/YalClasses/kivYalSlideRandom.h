// The slide order of a show and the show's random draws.
//
// A play position maps to the section "Slide" followed by (the order's slide
// number at that position + 1). Without [Main] "ProjectFilePath" the order
// is the identity; with it, the order is shared process-wide under the exact
// text of that key and kept until the program ends, so reopening the same
// project keeps the same (possibly shuffled) order.
//
// Random draws: one process-wide generator (a Mersenne twister) behind a
// lock, seeded once from the clock, or by SeedShowRandom so that tests
// repeat exactly. Every draw below n is uniform (no modulo bias), and the
// shuffles are Fisher-Yates, so every order is equally likely.
//
// Threads: the orders and the generator each have their own lock; any
// thread.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "KivLib/kivIniStorage.h"

// The buckets of the shared orders' list.
constexpr int32_t SlideOrderBuckets = 251;
// Keys ShuffleIndexList draws (below this).
constexpr int32_t ShuffleKeyRange = 1000000;

// Seeds the generator: from then on the draws repeat for the same seed.
void SeedShowRandom(uint32_t seed);
// A uniform integer in [0, n); 0 for n below 2.
int32_t ShowRandomBelow(int32_t n);
// A uniform integer below 2^24.
int32_t RandomSeed24();

// One slide of an order: its number and the key it was sorted by.
struct TSlideIndexPair {
    int32_t Index = 0;
    int32_t Key = 0;
};

// Shuffles pairs[0 .. count - 1] (count cut to high + 1 and the span) into a
// uniformly random order; the keys become fresh draws below ShuffleKeyRange,
// ascending along the new order (as a sort of the pairs by key leaves them).
void ShuffleIndexList(std::span<TSlideIndexPair> pairs, int32_t high, int32_t count);
// Shuffles values[0 .. count - 1] (count cut to high + 1 and the span)
// uniformly.
void ShuffleGroupOrder(std::span<int32_t> values, int32_t high, int32_t count);

class TSlideRandomList : public TCommonObject {
public:
    // The identity order of [Main] "opt_slidescount" slides (none below 0),
    // shuffled when [Main] "opt_random" is on. [Main] must exist.
    explicit TSlideRandomList(TIniStorage* description);

    int32_t Count();
    // The slide number at the play position; the order grows first to
    // position + 1 entries (new entries their own positions). A negative
    // position is its own number.
    int32_t SlideAt(int32_t position);

private:
    std::vector<TSlideIndexPair> FPairs;
};

// The shared order of the project, nil when [Main] "ProjectFilePath" is
// empty or there is no [Main]; made on first request.
TSlideRandomList* GetSlideRandomList(TIniStorage* description);
// The section "Slide" followed by (the order's slide number at the play
// position + 1), nil when the description has none.
TIniSection* GetSlideSection(TIniStorage* description, int32_t position);
// The number of the section that play position shows (1-based).
int32_t SlideSectionNumber(TIniStorage* description, int32_t position);
