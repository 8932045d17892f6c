// The composite soundtrack description: a sound name that holds a whole
// description instead of naming a file, namely CompositeSoundtrackId
// followed by an ini document in its one-line form (kivIni2Str). Any number
// of sound files lie on one timeline, each with its start, offset, length
// and volume envelopes, with optional envelopes over the whole mix. Several
// descriptions may follow one another in one text; readers merge them.
//
// Here: the model (TCompositeParams, TCompositeItem, TVolumeParamsList,
// TVolumeParams and their points and prepared segments), reading, writing
// and merging, the "VolumeParams" text of the music options, and the
// frame-by-frame evaluation of envelopes that the mixer uses: seek the set
// at the start of every block, then advance it by one frame per frame and
// multiply by the product gain.
//
// Plain objects used by one thread at a time. Raises nothing for a bad
// description (the answers are false or empty).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "KivLib/Music/MusicTypes.h"
#include "KivLib/kivIniFile.h"
#include "KivLib/zuTypes.h"

// The identifier a composite soundtrack name begins with.
constexpr const char16_t* CompositeSoundtrackId = u"9213AB40-17BB-458F-9C4C-1806F44BEB65";
constexpr size_t CompositeSoundtrackIdLength = 36;

// A "FadeCount" above this (or below 0) ends the item list.
constexpr int32_t CompositeMaxFadeCount = 1000000;
// The fades at both ends of every item, in ms.
constexpr int32_t CompositeItemFadeMs = 10;
// Gains within this band around 1 count as unity.
constexpr double UnityGainLow = 0.99;
constexpr double UnityGainHigh = 1.01;

constexpr const char16_t* VolumeParamsSkippedText = u"!!! VolumeParams: pair skipped, not two integers: ";

// A time in ms as a byte position of whole 4-byte frames of the default
// sound format, rounded toward zero.
int64_t CompositeMsToBytes(int64_t ms);

struct TVolumeItem {
    int32_t Time = 0;   // ms from the item's start
    int32_t Level = 0;  // thousandths
};

struct TVolumeItem2 {
    int64_t Position = 0;  // bytes from the item's start
    double Step = 0;       // gain per 4-byte frame from the previous point
    bool Last = false;
    double Target = 0;
    bool Flat = false;
};

class TVolumeParams : public TCommonObject {
public:
    void AddPoint(int32_t time, int32_t level) { FPoints.push_back({time, level}); }
    int32_t GetPointCount() const { return int32_t(FPoints.size()); }
    const std::vector<TVolumeItem>& Points() const { return FPoints; }
    const std::vector<TVolumeItem2>& Segments() const { return FSegments; }

    void Load(TIniFile& ini, const std::u16string& name);
    void Save(TIniFile& ini, const std::u16string& name) const;

    void Prepare(int32_t lengthMs);
    void SeekTo(int64_t position);
    // The gain step of the frame at the position; an envelope without
    // segments reports ended with step 0. Runs once per envelope per frame:
    // while the position stays inside the cached segment it answers here.
    double Advance(int64_t position, bool& ended, bool& flat)
    {
        const int32_t c = FCachedSegment;
        if (position >= 0 && c >= 0 && c < int32_t(FSegments.size()) - 2 && FSegments[size_t(c)].Position < position &&
            position < FSegments[size_t(c) + 1].Position) {
            ended = false;
            flat = FSegments[size_t(c) + 1].Flat;
            return FSegments[size_t(c) + 1].Step;
        }
        return AdvanceSearching(position, ended, flat);
    }
    void SetGain(double gain)
    {
        FGain = gain;
        FUnity = gain > UnityGainLow && gain < UnityGainHigh;
    }

    double Gain() const { return FGain; }
    bool Unity() const { return FUnity; }
    bool Temporary() const { return FTemporary; }
    void SetTemporary(bool on) { FTemporary = on; }

private:
    double FirstLevel() const;
    double AdvanceSearching(int64_t position, bool& ended, bool& flat);

    std::vector<TVolumeItem> FPoints;
    std::vector<TVolumeItem2> FSegments;
    double FGain = 0;
    bool FTemporary = false;
    int32_t FCachedSegment = -1;
    bool FUnity = false;
};

class TVolumeParamsList : public TCommonObject {
public:
    explicit TVolumeParamsList(bool fadeFlag) : FFadeFlag(fadeFlag) {}
    void Dispose() override;

    TVolumeParams* AddEnvelope();
    int32_t Count() const { return int32_t(FEnvelopes.size()); }
    // Read only: a long list loaded from a description shares one object
    // among its envelopes without points.
    const TVolumeParams* Envelope(int32_t i) const { return FEnvelopes[size_t(i)]; }
    void Clear();

    bool Load(TIniFile& ini, const std::u16string& section);
    // Drops the temporary envelopes first.
    void Save(TIniFile& ini, const std::u16string& section);

    void Prepare(int32_t lengthMs);
    void SeekTo(int64_t position);
    // Every envelope advanced at position + 1 (a point lying exactly at the
    // position counts as passed); all ended is true for an empty set.
    void AdvanceAll(int64_t position, bool& allEnded)
    {
        allEnded = true;
        for (TVolumeParams* e : FDistinct) {
            bool ended = false, flat = false;
            const double step = e->Advance(position + 1, ended, flat);
            if (!flat)
                e->SetGain(e->Gain() + step);
            allEnded = allEnded && ended;
        }
    }
    // The product of the gains outside the unity band; all unity when none
    // contributed.
    double GetGain(bool& allUnity) const
    {
        double gain = 1;
        allUnity = true;
        for (const TVolumeParams* e : FDistinct) {
            if (e->Unity())
                continue;
            gain *= e->Gain();
            allUnity = false;
        }
        return gain;
    }

private:
    void DropTemporary();
    // The one empty envelope a long loaded list shares, added once more.
    void AddSharedEmpty();

    // Every envelope in order; an envelope without points of a long loaded
    // list is the shared one.
    std::vector<TVolumeParams*> FEnvelopes;
    // Each object once, in order: what is owned, prepared and evaluated
    // (envelopes without points are alike: each makes the set silent).
    std::vector<TVolumeParams*> FDistinct;
    TVolumeParams* FShared = nullptr;
    bool FFadeFlag;
};

class TCompositeItem : public TCommonObject {
public:
    TCompositeItem();
    void Dispose() override;

    bool Load(TIniFile& ini, int32_t index);
    void Save(TIniFile& ini, int32_t index, int32_t shift);
    TVolumeParams* AddEnvelope() { return FEnvelopes->AddEnvelope(); }
    // Pairs "a:b" separated by ",": a sample position at 44100 per second,
    // b a level in 16.16. One envelope gets a point per pair; a pair that is
    // not two integers is skipped and logged.
    void ParseVolumeParams(const std::u16string& text, int32_t startTime);

    std::u16string FileName;
    int32_t TimeLine = 0;
    int32_t BeginTime = 0;
    int32_t Duration = 0;
    TVolumeParamsList* Envelopes() const { return FEnvelopes; }

private:
    TVolumeParamsList* FEnvelopes = nullptr;
};

using TCompositeItemFactory = TCompositeItem* (*)();

class TCompositeParams : public TCommonObject {
public:
    // Items are made by the factory (TCompositeItem by default).
    explicit TCompositeParams(TCompositeItemFactory itemClass = nullptr);
    void Dispose() override;

    bool LoadFromString(const std::u16string& text);
    std::u16string SaveToString();
    void FillMediaInfo(TMediaInfo& info) const;

    TCompositeItem* AddItem(const std::u16string& fileName, int32_t timeLine);
    void RemoveItem(TCompositeItem* item);
    TVolumeParams* AddMainEnvelope();

    int32_t Duration = 0;
    const std::vector<TCompositeItem*>& Items() const { return FItems; }
    // Nil until needed.
    TVolumeParamsList* MainEnvelopes() const { return FMain; }

private:
    void Clear();

    std::vector<TCompositeItem*> FItems;
    TCompositeItemFactory FItemClass;
    TVolumeParamsList* FMain = nullptr;
};

bool IsCompositeName(const std::u16string& name);
bool GetCompositeMediaInfo(const std::u16string& text, TMediaInfo& info);
// A new document (the caller frees it) holding every description of the
// text merged into one.
TIniFile* MergeCompositeDescriptions(const std::u16string& text);
