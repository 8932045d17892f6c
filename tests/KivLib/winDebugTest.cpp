/*
 * Checks that thread ids become four hex digits, or eight once they exceed 0xFFFF.
 */
#include "KivLib/winDebug.h"

#include <gtest/gtest.h>

namespace {

TEST(DebugOutput, ThreadPrefix)
{
    EXPECT_EQ(ThreadPrefix(0x1A), u"$001A ");
    EXPECT_EQ(ThreadPrefix(0xFFFF), u"$FFFF ");
    EXPECT_EQ(ThreadPrefix(0x10000), u"$00010000 ");
    EXPECT_EQ(ThreadPrefix(0xABCDEF12), u"$ABCDEF12 ");
}

}  // namespace
