// The headless frame dump of the show probe: the one frame the player would
// draw at a show time, as the calls a recording drawer receives.
//
// The slides around the time are made as the player makes them: a slide
// producer on the show's source with the screen set, a show time fixed at
// the time, and a slide cache updated until it builds nothing more, so that
// its containers are the window the loader would hand the engine. A root
// item with the source's hider colour and unsharp values gets them and is
// drawn once through the recording drawer (on a device rectangle of the
// screen's size, the slide rectangle the producer's).
//
// The lines stay the same from run to run for the same show, time, screen
// and seed of the show's random draws: slides are named by their number
// ("slide 4", "lead-in"), never by address.
//
// Raises what making the slides raises (the caller prints it).
#pragma once

#include <string>
#include <vector>

#include "KivLib/zuTypes.h"

class TYalSource;

// Used when the show names no screen size ("opt_scr_width",
// "opt_scr_height").
constexpr TPoint DefaultDumpScreen{640, 480};

// The show's screen size, else DefaultDumpScreen.
TPoint ShowScreenSize(TYalSource* source);

// A header line ("frame: 4250 ms, screen 640 x 480, slide (0,0,640,480)"),
// the slides held and the root's items, then the drawer's calls of the
// frame, two spaces in; or, when no slide has started at the time, a line
// saying that nothing is drawn. A screen of 0 x 0 is the show's size.
std::vector<std::string> DumpFrame(TYalSource* source, double time, TPoint screen);

// A time in whole ms, as the probe prints every time.
std::string MsText(double ms);

// "WxH" with both sides from 1 to MaxDumpScreenSide, else false.
constexpr int32_t MaxDumpScreenSide = 16384;
bool ParseScreenSize(const std::string& text, TPoint& size);
