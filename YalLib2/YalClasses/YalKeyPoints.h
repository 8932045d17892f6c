// Key points and the interpolation of a slide object's animated values.
//
// Every slide object has a TKeyPointList: its key points, each an offset
// from an anchor of the slide's timeline with a full set of values, kept in
// time order. SetTime computes the object's current values for a moment:
// the first key point's values before it, the last one's from it on, and
// between two neighbours either linearly or, for the pan (position and
// depth), zoom (scale) and rotation (the three angles) groups, along the
// group's speed curve (SpeedStorage.h) with an ease-in, constant and
// ease-out profile from the interval's first key point to its last; key
// points inside a curved interval do not stop that group. With perspective
// correction, zoom and pan move so that 1 / scale changes linearly, which
// makes a zoom look uniform on screen.
//
// The speed storages are made on first request, one constant-speed interval
// between each pair of neighbours; adding, re-anchoring and freeing key
// points keeps their key times in step with the key points' times (in whole
// milliseconds). A storage read from a show may name intervals past the key
// points: those intervals are passed over.
//
// SetTime runs for every object on every frame. It asks the anchors each
// time, but reads the key points' anchors, offsets and values from arrays of
// the list that any change through a key point or the list renews, and the
// key points' times from the last frame while the anchors stay the same.
//
// A value's modified flag is set when a setter changes it by at least the
// fourth decimal (the values times ModifiedPrecision, rounded, differ); it
// stays set until SetModified clears it. Scales never go below MinimumScale.
//
// Ownership: the list owns its key points (a key point made with an owner
// appends itself to the owner's list) and its three storages; freeing a key
// point that still belongs to a list takes it out of the list and its time
// out of the storages.
//
// Threads: a list and its key points belong to one slide object, which one
// thread uses at a time (built on the slide loader thread, then handed to
// the engine thread).
//
// Raises: the checks of the storages (SpeedStorage.h) when the storages and
// the key points disagree in count or time; the check "Assertion failure"
// for an anchor kind outside TKeyPointOrigin.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "KivLib/VectorGraphics/kivSplines.h"
#include "KivLib/kivFloatTypes.h"
#include "KivLib/kivLists.h"
#include "KivLib/zuTypes.h"
#include "YalLib2/SpeedStorage.h"

// The anchor of a key point's time: the slide's start, the end of its
// incoming transition, the start of the next transition, the end plus the
// next effect.
enum TKeyPointOrigin : uint8_t {
    koSlideBegin = 0,
    koPrevEffectEnd = 1,
    koNextEffectBegin = 2,
    koSlideEnd = 3,
};
constexpr int32_t KeyPointOriginCount = 4;

// Values are compared at this precision for the modified flag.
constexpr double ModifiedPrecision = 10000;
// The smallest scale (percent) a key point holds.
constexpr float MinimumScale = 0.001f;
// Opacity and scales (percent) of a new key point and of a new list.
constexpr float FullOpacity = 100;
constexpr float FullScale = 100;
// A speed interval is curved when its acceleration or deceleration part, in
// percent and rounded, is not 0.
constexpr long double SpeedPercent = 100;

// The animated values of a key point and the current values of a list.
struct TKeyPointValues {
    float Opacity = FullOpacity;
    float Angle = 0;  // radians
    float ScaleX = FullScale;
    float ScaleY = FullScale;
    TFloatPoint Position;
    float ZPos = 0;
    TFloatPoint CenterPos;
    float AngleX = 0;  // radians
    float AngleY = 0;  // radians
    float Blur = 0;
};

class TKeyPointList;

class TKeyPoint : public TCommonObject {
public:
    // Opacity and scales 100 through their setters (so the key point starts
    // modified), anchor koSlideBegin, offset 0; appended to the owner's
    // list (made when missing) when an owner is given.
    explicit TKeyPoint(TKeyPointList* owner);

    // With an owner that still has its list: the storages are brought in
    // step, the key point's time leaves them, and it leaves the list.
    void Dispose() override;

    // The owner's time of the anchor plus the offset; 0 without an owner.
    double GetTime() const;
    // That time truncated to whole milliseconds.
    int32_t GetTimeMs() const;
    // Stores both; with an owner, sorts its key points and brings its
    // storages in step. A kind past koSlideEnd fails the check "Assertion
    // failure".
    void SetAnchor(TKeyPointOrigin kind, double offset);

    void SetOpacity(float v);
    void SetAngle(float v);
    // Values below MinimumScale become MinimumScale.
    void SetScaleX(float v);
    void SetScaleY(float v);
    void SetPosition(const TFloatPoint& v);
    void SetZPos(float v);
    void SetCenterPos(const TFloatPoint& v);
    void SetAngleX(float v);
    void SetAngleY(float v);
    void SetBlur(float v);

    const TKeyPointValues& Values() const { return FValues; }
    TKeyPointOrigin Anchor() const { return FAnchor; }
    double Offset() const { return FOffset; }
    TKeyPointList* Owner() const { return FOwner; }
    bool Modified = false;

private:
    void Change(float& value, float v);

    TKeyPointList* FOwner;
    double FOffset = 0;
    TKeyPointOrigin FAnchor = koSlideBegin;
    // Every value starts at 0; the constructor sets opacity and scales.
    TKeyPointValues FValues{0, 0, 0, 0, {}, 0, {}, 0, 0, 0};
};

class TKeyPointList : public TSmoother {
public:
    TKeyPointList() = default;

    // Clear.
    void Dispose() override;
    // The time of the anchor on the slide's timeline, ms.
    virtual double GetAnchorTime(TKeyPointOrigin origin) = 0;
    // See the unit's description.
    virtual void SetTime(double t);

    // The key point list is taken away first (so the key points do not
    // touch the storages), then the key points are freed, then the storages.
    void Clear();

    // A new key point (appended with anchor koSlideBegin and offset 0, its
    // time added to every existing storage), then given its anchor and
    // offset, which sorts and re-syncs.
    TKeyPoint* AddKeyPoint(TKeyPointOrigin kind, double offset);
    int32_t GetCount() const;
    // Nil out of range or without key points.
    TKeyPoint* GetKeyPoint(int32_t index) const;

    bool HasModified() const;
    void SetModified(bool modified);
    // By time; equal times by address.
    void Sort();
    // Every current value into the key point through its setters.
    void CopyCurrentTo(TKeyPoint* keyPoint) const;
    // The key point's values become the current values.
    void CopyFrom(const TKeyPoint* keyPoint);
    void SetScale(float scaleY, float scaleX);
    // The values become the current values (an object reading a key point).
    void SetCurrent(const TKeyPointValues& values) { FCurrent = values; }

    // The storage of the group, made on first request (see the unit's
    // description); one key time 0 for a list without key points.
    TSpeedStorage* GetPanSpeed();
    TSpeedStorage* GetZoomSpeed();
    TSpeedStorage* GetRotateSpeed();
    // When the key times of the first existing storage differ from the key
    // points' whole-millisecond times, every storage takes those times.
    void SyncSpeedStorages();

    // The values between two key points at the time t, f being the fraction
    // of the way from P0 to P1.
    void Interpolate(const TKeyPoint* p0, const TKeyPoint* p1, double t, float f);

    const TKeyPointValues& Current() const { return FCurrent; }
    double Time() const { return FTime; }
    bool Visible() const { return FVisible; }
    bool PerspectiveCorrection = false;

private:
    friend class TKeyPoint;

    // A curved speed interval: its first and last key point, the
    // acceleration fraction and the deceleration fraction (1 - B).
    struct TCurvedInterval {
        const TKeyPoint* P;
        const TKeyPoint* Q;
        long double A;
        long double E;
    };
    // The curved interval of the storage around t (filled only then); false
    // when the storage is missing, when t lies before the next interval or
    // inside a constant-speed one.
    bool FindSpeedInterval(const TSpeedStorage* storage, double t, TCurvedInterval& interval) const;
    // The profile's value of one group value from P's to Q's at the time.
    float Profile(const TCurvedInterval& interval, float from, float to, double t);
    double PerspectiveTime(const TKeyPoint* p, const TKeyPoint* q, double t) const;
    float PerspectiveFraction(double t, float f) const;
    std::unique_ptr<TSpeedStorage> CreateSpeedStorage() const;
    TSpeedStorage* Storage(std::unique_ptr<TSpeedStorage>& storage);
    // The storages that exist: pan, zoom, rotation.
    template <class F>
    void ForEachStorage(F f);

    // What SetTime reads instead of the key points, remade after any change
    // of the list, of an anchor or of a value: every key point's anchor,
    // offset and values in list order, which anchors they use, and their
    // times for the anchor times last asked (recomputed when those change).
    struct TAnchoredOffset {
        double Offset;
        TKeyPointOrigin Anchor;
    };
    void MakeFrameArrays();
    // The values between two key points' values at the time t.
    void InterpolateValues(const TKeyPointValues& a, const TKeyPointValues& b, double t, float f);

    TOwned<TList> FKeyPoints;
    std::vector<TAnchoredOffset> FFrameOffsets;
    std::vector<TKeyPointValues> FFrameValues;
    std::vector<double> FFrameTimes;
    double FFrameAnchors[KeyPointOriginCount] = {};
    bool FFrameUsesAnchor[KeyPointOriginCount] = {};
    bool FFrameArraysValid = false;
    bool FFrameTimesValid = false;
    double FTime = 0;
    bool FVisible = false;
    std::unique_ptr<TSpeedStorage> FPanSpeed;
    std::unique_ptr<TSpeedStorage> FZoomSpeed;
    std::unique_ptr<TSpeedStorage> FRotateSpeed;
    TKeyPointValues FCurrent;
};
