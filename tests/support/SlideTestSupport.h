// Slides built from show descriptions written in the tests: a host whose
// pictures are made in memory by name (a plain colour of the size the test
// gives; every load counted), the camera where the producer puts it, and
// the slide section of a description read into a TYalSlide.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "KivLib/kivIniFile.h"
#include "YalLib2/YalClasses/YalObjects.h"
#include "YalLib2/YalClasses/YalSlideHost.h"

struct TTestPicture {
    int32_t Width = 0;
    int32_t Height = 0;
    // 0xAARRGGBB of every pixel.
    uint32_t Color = 0xFF808080u;
};

// A picture of the size and colour, named name (owned by the caller).
TImage* MakeTestPicture(const std::u16string& name, const TTestPicture& picture);

// A background style no show uses: the slide draws no background at all.
constexpr uint8_t NoBackgroundStyle = 255;

class TTestShow {
public:
    // A slide size of width x height and the camera at (width / 2,
    // height / 2, -height).
    TTestShow(int32_t width = 800, int32_t height = 600);
    ~TTestShow();

    // Reads the description; false (with the parser's notes in Notes) when
    // it does not parse.
    bool Load(const std::string& description);
    // The section read into a new slide of the time window [start, end]; nil
    // when the section is missing. The slide draws no background, so a
    // frame holds only its objects' calls.
    TYalSlide* MakeSlide(const std::u16string& section, double start, double end);

    TYalSlideHost* Host = nullptr;
    TOwned<TIniFile> Description;
    // Pictures by name; a name not listed loads as nil.
    std::map<std::u16string, TTestPicture> Pictures;
    // Every name asked for, in order.
    std::vector<std::u16string> Loads;
    TFloatVector3 Camera;
    int32_t Width;
    int32_t Height;
};
