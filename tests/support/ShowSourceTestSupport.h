// Show descriptions written in the tests as lines of text, and the show
// source and slide producer over one, for the tests of the show model and
// of what stands on it.
#pragma once

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "KivLib/kivIniFile.h"
#include "YalLib2/YalClasses/kivYalFileAccessor2.h"
#include "YalLib2/YalClasses/kivYalSlideRandom.h"
#include "YalLib2/YalClasses/kivYalSlideUtils3.h"
#include "YalLib2/YalClasses/kivYalSource2.h"
#include "support/StreamTestSupport.h"

// The lines, each ended with CR LF, read as one description.
inline TOwned<TIniFile> IniFromLines(const std::vector<std::string>& lines)
{
    std::string text;
    for (const std::string& line : lines)
        text += line + "\r\n";
    auto ini = MakeOwned<TIniFile>();
    auto stream = ProbeWith(text);
    EXPECT_TRUE(ini->LoadFromStream(stream.get()));
    return ini;
}

// A slide producer owning its source, which owns the description of the
// lines; the accessor (on the host's real files) outlives both. The show's
// random draws start from seed 1. Raises what the source raises.
struct TTestProducer {
    explicit TTestProducer(const std::vector<std::string>& lines)
    {
        SeedShowRandom(1);
        Accessor.reset(CreateDefaultFileAccessor());
        auto ini = IniFromLines(lines);
        TYalSource* source = New<TYalSource>(Accessor.get(), true, ini.get());
        ini.release();
        Producer = MakeOwned<TSlideProducer>(source, true);
    }
    TOwned<TFileAccessor> Accessor;
    TOwned<TSlideProducer> Producer;
};
