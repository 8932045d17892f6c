// The pseudo-random generator of the transitions: one shared linear
// congruential sequence, so that a seed always gives the same pattern.
//
// Threads: one global seed without a lock; the transitions seed and read it
// on the thread that draws them.
#pragma once

#include <cstdint>

constexpr uint32_t RandomMultiplier = 1664525;
constexpr uint32_t RandomIncrement = 1013904223;

void SetRandomSeed(uint32_t seed);
// seed := seed * 1664525 + 1013904223 (modulo 2^32); the new seed.
uint32_t NextRandom();
// The next seed's low 23 bits as the fraction of a float between 1 and 2,
// minus 1: a value in [0, 1).
float NextRandomSingle();
