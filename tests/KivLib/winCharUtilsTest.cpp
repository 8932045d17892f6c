/*
 * Checks the length and copy helpers for zero-terminated 8-bit strings, with null sources and
 * short buffers among the cases. Both copy functions must write the same text, but one returns its
 * end and the other its start.
 */
#include "KivLib/winCharUtils.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

TEST(CharUtils, LengthOfNilIsZero)
{
    EXPECT_EQ(StrLenA(nullptr), 0);
    EXPECT_EQ(StrLenA(""), 0);
    EXPECT_EQ(StrLenA("abc"), 3);
}

TEST(CharUtils, CopiesStayWithinTheDestinationAndAreTerminated)
{
    struct TCase {
        const char* Source;
        size_t Capacity;
        std::string Copied;
    };
    for (TCase c : {TCase{"abc", 8, "abc"}, TCase{"abc", 4, "abc"}, TCase{"abcdef", 4, "abc"},
                    TCase{"abc", 1, ""}, TCase{nullptr, 8, ""}}) {
        // One byte more than the largest capacity, so the byte just past the capacity can be
        // checked.
        char buffer[9];
        std::memset(buffer, '#', sizeof buffer);
        // The capacity includes the closing zero, so "abcdef" with 4 keeps "abc".
        char* end = StrECopyA(buffer, c.Capacity, c.Source);
        EXPECT_EQ(std::string(buffer), c.Copied);
        EXPECT_EQ(end, buffer + c.Copied.size());
        EXPECT_EQ(buffer[c.Capacity], '#') << "nothing is written past the capacity";
        EXPECT_EQ(StrCopyA(buffer, c.Capacity, c.Source), buffer);
        EXPECT_EQ(std::string(buffer), c.Copied);
    }
    char untouched = '#';
    EXPECT_EQ(StrECopyA(&untouched, 0, "abc"), &untouched);
    EXPECT_EQ(StrCopyA(&untouched, 0, "abc"), &untouched);
    EXPECT_EQ(untouched, '#');
}

}  // namespace
