/*
 * Turns an object's key points into its values for one moment and keeps what is derived from the
 * points in step with them. A change to a point clears FFrameArraysValid; the next SetTime
 * rebuilds the arrays, finds the neighbours of t and hands their values to InterpolateValues.
 * There each group either blends the two neighbours or, where its speed storage has a curved
 * interval at t, follows a profile between that interval's own end points. Storages name key
 * points by list index, so list order and storage times must agree: whoever changes a point's time
 * sorts first and then calls SyncSpeedStorages.
 */
#include "YalLib2/YalClasses/YalKeyPoints.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "KivLib/zuExceptions.h"

namespace {

// The value in units of the fourth decimal, as the modified flag compares it.
double AtPrecision(float v)
{
    // The rounded values are compared, not the difference: 1.00004 and 1.00006 give 10000 and
    // 10001 and count as different, while 1.00001 and 1.00004 both give 10000 and count as equal.
    return std::nearbyint(double(v) * ModifiedPrecision);
}

float Linear(float from, float to, float f)
{
    // f is not clamped, so the caller keeps it between 0 and 1. From 20 to 60 at 0.25 this gives
    // 20 + 40 * 0.25 = 30.
    return from + (to - from) * f;
}

TFloatPoint Linear(const TFloatPoint& from, const TFloatPoint& to, float f)
{
    return {Linear(from.X, to.X, f), Linear(from.Y, to.Y, f)};
}

TKeyPointValues LinearValues(const TKeyPointValues& a, const TKeyPointValues& b, float f)
{
    TKeyPointValues v;
    v.Opacity = Linear(a.Opacity, b.Opacity, f);
    v.Angle = Linear(a.Angle, b.Angle, f);
    v.ScaleX = Linear(a.ScaleX, b.ScaleX, f);
    v.ScaleY = Linear(a.ScaleY, b.ScaleY, f);
    v.Position = Linear(a.Position, b.Position, f);
    v.ZPos = Linear(a.ZPos, b.ZPos, f);
    v.CenterPos = Linear(a.CenterPos, b.CenterPos, f);
    v.AngleX = Linear(a.AngleX, b.AngleX, f);
    v.AngleY = Linear(a.AngleY, b.AngleY, f);
    v.Blur = Linear(a.Blur, b.Blur, f);
    return v;
}

// A time in whole milliseconds, truncated; held within the 32-bit range.
int32_t TruncatedMs(double t)
{
    // Written as a negated comparison so that a NaN also ends here; converting a NaN or an
    // out-of-range double to int32_t is undefined.
    if (!(t > double(std::numeric_limits<int32_t>::min())))
        return std::numeric_limits<int32_t>::min();
    if (t >= double(std::numeric_limits<int32_t>::max()))
        return std::numeric_limits<int32_t>::max();
    // Truncation goes toward zero: 1999.9 becomes 1999 and -0.5 becomes 0.
    return static_cast<int32_t>(std::trunc(t));
}

int32_t CompareKeyPoints(TCommonObject* a, TCommonObject* b)
{
    const double ta = static_cast<TKeyPoint*>(a)->GetTime();
    const double tb = static_cast<TKeyPoint*>(b)->GetTime();
    if (ta != tb)
        return ta < tb ? -1 : 1;
    // Two different points never compare as equal, so points at the same time keep one order
    // however often the list is sorted.
    const auto pa = reinterpret_cast<uintptr_t>(a);
    const auto pb = reinterpret_cast<uintptr_t>(b);
    return pa < pb ? -1 : pa > pb ? 1 : 0;
}

bool IsCurved(long double fraction)
{
    // A fraction of 0.004 is 0.4 percent, rounds to 0 and counts as constant speed; 0.006 rounds
    // to 1 and counts as curved.
    return std::nearbyint(fraction * SpeedPercent) != 0;
}

}  // namespace

// ---- key points ----------------------------------------------------------------------

TKeyPoint::TKeyPoint(TKeyPointList* owner) : FOwner(owner)
{
    SetOpacity(FullOpacity);
    SetScaleX(FullScale);
    SetScaleY(FullScale);
    if (FOwner) {
        if (!FOwner->FKeyPoints)
            FOwner->FKeyPoints.reset(New<TList>());
        // Only appended: the list is not sorted and existing storages do not learn of the point
        // here. AddKeyPoint does both afterwards.
        FOwner->FKeyPoints->Add(this);
        FOwner->FFrameArraysValid = false;
    }
}

void TKeyPoint::Dispose()
{
    if (FOwner && FOwner->FKeyPoints) {
        // The sync comes first because the storages are then asked to delete by time: had an
        // anchor moved since the last sync, they would still hold the old time and not know this
        // one. The time is also read while the point is still in the list.
        FOwner->SyncSpeedStorages();
        const int32_t ms = GetTimeMs();
        for (TSpeedStorage* storage : {FOwner->FPanSpeed.get(), FOwner->FRotateSpeed.get(), FOwner->FZoomSpeed.get()})
            if (storage)
                storage->DeleteKeyPoint(ms);
        FOwner->FKeyPoints->Remove(this);
        FOwner->FFrameArraysValid = false;
    }
    TCommonObject::Dispose();
}

double TKeyPoint::GetTime() const
{
    return FOwner ? FOwner->GetAnchorTime(FAnchor) + FOffset : 0.0;
}

int32_t TKeyPoint::GetTimeMs() const
{
    return TruncatedMs(GetTime());
}

void TKeyPoint::SetAnchor(TKeyPointOrigin kind, double offset)
{
    KivAssert(kind <= koSlideEnd);
    FAnchor = kind;
    FOffset = offset;
    if (FOwner) {
        FOwner->FFrameArraysValid = false;
        // Sorted before the sync, which compares point i with key time i and so relies on list
        // order.
        FOwner->Sort();
        FOwner->SyncSpeedStorages();
    }
}

void TKeyPoint::Change(float& value, float v)
{
    // Compared with the value held now, before it is overwritten. The new value is stored even
    // when the flag stays as it was, so tiny steps add up and set the flag once they cross a
    // rounding step.
    if (AtPrecision(v) != AtPrecision(value))
        Modified = true;
    value = v;
    if (FOwner)
        FOwner->FFrameArraysValid = false;
}

void TKeyPoint::SetOpacity(float v)
{
    Change(FValues.Opacity, v);
}

void TKeyPoint::SetAngle(float v)
{
    Change(FValues.Angle, v);
}

void TKeyPoint::SetScaleX(float v)
{
    // Keeps the scale above zero, since the perspective formulas divide by a point's ScaleX. A
    // scale of 0 is held as 0.001.
    Change(FValues.ScaleX, std::max(v, MinimumScale));
}

void TKeyPoint::SetScaleY(float v)
{
    Change(FValues.ScaleY, std::max(v, MinimumScale));
}

void TKeyPoint::SetPosition(const TFloatPoint& v)
{
    Change(FValues.Position.X, v.X);
    Change(FValues.Position.Y, v.Y);
}

void TKeyPoint::SetZPos(float v)
{
    Change(FValues.ZPos, v);
}

void TKeyPoint::SetCenterPos(const TFloatPoint& v)
{
    Change(FValues.CenterPos.X, v.X);
    Change(FValues.CenterPos.Y, v.Y);
}

void TKeyPoint::SetAngleX(float v)
{
    Change(FValues.AngleX, v);
}

void TKeyPoint::SetAngleY(float v)
{
    Change(FValues.AngleY, v);
}

void TKeyPoint::SetBlur(float v)
{
    Change(FValues.Blur, v);
}

// ---- the list ----------------------------------------------------------------------------

void TKeyPointList::Dispose()
{
    Clear();
    TSmoother::Dispose();
}

void TKeyPointList::Clear()
{
    // With FKeyPoints empty, the Dispose of each point skips its owner block. Otherwise every
    // freed point would sync the storages and remove itself from the list that is being freed.
    TOwned<TList> keyPoints(FKeyPoints.release());
    FFrameArraysValid = false;
    if (keyPoints)
        keyPoints->FreeItems();
    FPanSpeed.reset();
    FZoomSpeed.reset();
    FRotateSpeed.reset();
}

TKeyPoint* TKeyPointList::AddKeyPoint(TKeyPointOrigin kind, double offset)
{
    auto* keyPoint = New<TKeyPoint>(this);
    // The point still has its first time here, the slide's begin. The storages take it in at that
    // time, so that the sync inside SetAnchor only has to move key times, not add one.
    const int32_t ms = keyPoint->GetTimeMs();
    ForEachStorage([ms](TSpeedStorage& s) { s.AddKeyPoint(ms); });
    keyPoint->SetAnchor(kind, offset);
    return keyPoint;
}

int32_t TKeyPointList::GetCount() const
{
    return FKeyPoints ? FKeyPoints->Count() : 0;
}

TKeyPoint* TKeyPointList::GetKeyPoint(int32_t index) const
{
    return FKeyPoints ? static_cast<TKeyPoint*>(FKeyPoints->Get(index)) : nullptr;
}

bool TKeyPointList::HasModified() const
{
    for (int32_t i = 0; i < GetCount(); ++i)
        if (GetKeyPoint(i)->Modified)
            return true;
    return false;
}

void TKeyPointList::SetModified(bool modified)
{
    for (int32_t i = 0; i < GetCount(); ++i)
        GetKeyPoint(i)->Modified = modified;
}

void TKeyPointList::Sort()
{
    if (FKeyPoints)
        FKeyPoints->Sort(CompareKeyPoints);
    // The arrays follow list order. The storages are not touched here, so a caller that may have
    // changed times syncs them itself.
    FFrameArraysValid = false;
}

void TKeyPointList::MakeFrameArrays()
{
    FFrameOffsets.clear();
    FFrameValues.clear();
    std::fill(std::begin(FFrameUsesAnchor), std::end(FFrameUsesAnchor), false);
    // Visibility always asks the slide's start and end.
    FFrameUsesAnchor[koSlideBegin] = FFrameUsesAnchor[koSlideEnd] = true;
    for (int32_t i = 0; i < GetCount(); ++i) {
        const TKeyPoint* k = GetKeyPoint(i);
        FFrameOffsets.push_back({k->Offset(), k->Anchor()});
        FFrameValues.push_back(k->Values());
        // Anchors left unmarked are not asked for by SetTime.
        FFrameUsesAnchor[k->Anchor()] = true;
    }
    FFrameTimes.resize(FFrameOffsets.size());
    FFrameArraysValid = true;
    // The times belong to the old offsets and order, so they are recomputed even if no anchor has
    // moved.
    FFrameTimesValid = false;
}

void TKeyPointList::CopyCurrentTo(TKeyPoint* keyPoint) const
{
    keyPoint->SetOpacity(FCurrent.Opacity);
    keyPoint->SetAngle(FCurrent.Angle);
    // The setter applies the lower limit, so a current scale of 0 arrives in the point as 0.001.
    keyPoint->SetScaleX(FCurrent.ScaleX);
    keyPoint->SetScaleY(FCurrent.ScaleY);
    keyPoint->SetPosition(FCurrent.Position);
    keyPoint->SetZPos(FCurrent.ZPos);
    keyPoint->SetCenterPos(FCurrent.CenterPos);
    keyPoint->SetAngleX(FCurrent.AngleX);
    keyPoint->SetAngleY(FCurrent.AngleY);
    keyPoint->SetBlur(FCurrent.Blur);
}

void TKeyPointList::CopyFrom(const TKeyPoint* keyPoint)
{
    FCurrent = keyPoint->Values();
}

void TKeyPointList::SetScale(float scaleY, float scaleX)
{
    // Written without the lower limit and without touching a key point. It lasts until the next
    // SetTime, which overwrites it if the list has points.
    FCurrent.ScaleY = scaleY;
    FCurrent.ScaleX = scaleX;
}

std::unique_ptr<TSpeedStorage> TKeyPointList::CreateSpeedStorage() const
{
    const int32_t count = GetCount();
    // The first point's time goes to the constructor and the others are added in list order:
    // points at 0, 2000 and 5000 give the intervals 0 to 2000 and 2000 to 5000.
    auto storage = std::make_unique<TSpeedStorage>(count > 0 ? GetKeyPoint(0)->GetTimeMs() : 0);
    for (int32_t i = 1; i < count; ++i)
        storage->AddKeyPoint(GetKeyPoint(i)->GetTimeMs());
    return storage;
}

TSpeedStorage* TKeyPointList::Storage(std::unique_ptr<TSpeedStorage>& storage)
{
    // Once a storage exists, even with constant speed throughout, InterpolateValues no longer
    // takes its short path.
    if (!storage)
        storage = CreateSpeedStorage();
    return storage.get();
}

TSpeedStorage* TKeyPointList::GetPanSpeed()
{
    return Storage(FPanSpeed);
}

TSpeedStorage* TKeyPointList::GetZoomSpeed()
{
    return Storage(FZoomSpeed);
}

TSpeedStorage* TKeyPointList::GetRotateSpeed()
{
    return Storage(FRotateSpeed);
}

template <class F>
void TKeyPointList::ForEachStorage(F f)
{
    for (TSpeedStorage* storage : {FPanSpeed.get(), FZoomSpeed.get(), FRotateSpeed.get()})
        if (storage)
            f(*storage);
}

void TKeyPointList::SyncSpeedStorages()
{
    // One storage stands for all, because additions, deletions and new times go to every existing
    // storage alike.
    const TSpeedStorage* first = FPanSpeed ? FPanSpeed.get() : FZoomSpeed ? FZoomSpeed.get() : FRotateSpeed.get();
    if (!first)
        return;
    const int32_t count = GetCount();
    bool differs = first->GetKeyCount() != count;
    for (int32_t i = 0; i < count && !differs; ++i)
        differs = first->GetKeyTime(i) != GetKeyPoint(i)->GetTimeMs();
    if (!differs)
        return;
    std::vector<int32_t> times(static_cast<size_t>(count));
    for (int32_t i = 0; i < count; ++i)
        times[size_t(i)] = GetKeyPoint(i)->GetTimeMs();
    // Points on different anchors can change places when the anchors move. With one point at the
    // incoming transition's end (2000) plus 3000 and one at the next transition's start, moving
    // that start from 6000 to 4000 turns the times 5000, 6000 into 5000, 4000. The list is then
    // sorted too, so that index i means the same point on both sides.
    if (!std::is_sorted(times.begin(), times.end())) {
        std::sort(times.begin(), times.end());
        Sort();
    }
    ForEachStorage([&times](TSpeedStorage& s) { s.SetKeyTimes(times); });
}

// ---- the current values ----------------------------------------------------------------

void TKeyPointList::SetTime(double t)
{
    FTime = t;
    if (!FFrameArraysValid)
        MakeFrameArrays();
    // The anchors the key points use, asked once; a key point's time is its
    // anchor's plus its offset (TKeyPoint::GetTime).
    double anchors[KeyPointOriginCount] = {};
    for (int origin = koSlideBegin; origin <= koSlideEnd; ++origin)
        if (FFrameUsesAnchor[origin]) {
            anchors[origin] = GetAnchorTime(TKeyPointOrigin(origin));
            if (anchors[origin] != FFrameAnchors[origin])
                FFrameTimesValid = false;
        }
    // Both ends count as visible. This is set before the return below, so a list without key
    // points still knows its visibility, while its current values stay as they were.
    FVisible = anchors[koSlideBegin] <= t && t <= anchors[koSlideEnd];
    const auto count = static_cast<int32_t>(FFrameOffsets.size());
    if (count == 0)
        return;
    if (!FFrameTimesValid) {
        std::copy(std::begin(anchors), std::end(anchors), std::begin(FFrameAnchors));
        for (size_t i = 0; i < size_t(count); ++i)
            FFrameTimes[i] = anchors[FFrameOffsets[i].Anchor] + FFrameOffsets[i].Offset;
        FFrameTimesValid = true;
    }
    const double* times = FFrameTimes.data();
    int32_t i = 0;
    // Counts the points at or before t, so of several points at the same time the last one wins.
    // With times 0, 2000, 5000 and t = 3500, i becomes 2 and f is (3500 - 2000) / 3000 = 0.5.
    while (i < count && times[i] <= t)
        ++i;
    if (i > 0 && i < count) {
        const auto t0 = static_cast<float>(times[i - 1]);
        const auto d = static_cast<float>(times[i] - t0);
        // times[i] lies after t, but rounding t0 to float can close the gap between very near
        // neighbours; the test then avoids a division by zero.
        const float f = d > 0 ? static_cast<float>((t - t0) / d) : 0.0f;
        InterpolateValues(FFrameValues[size_t(i - 1)], FFrameValues[size_t(i)], t, f);
    } else {
        FCurrent = FFrameValues[size_t(i == 0 ? 0 : count - 1)];
    }
}

bool TKeyPointList::FindSpeedInterval(const TSpeedStorage* storage, double t, TCurvedInterval& interval) const
{
    if (!storage)
        return false;
    // Interval ends are looked up in the list, never past it.
    for (int32_t i = 0; i < storage->GetIntervalCount(); ++i) {
        const TInterval& v = storage->Interval(i);
        const TKeyPoint* p = GetKeyPoint(v.From);
        const TKeyPoint* q = GetKeyPoint(v.To);
        // An interval a show's text laid past the key points names none.
        if (!p || !q)
            continue;
        // Intervals are taken in time order, so once one starts after t no later one can hold it.
        if (p->GetTime() > t)
            return false;
        // At a time shared by two intervals the earlier one is used, at its end.
        if (t <= q->GetTime()) {
            if (!IsCurved(v.A) && !IsCurved(1 - v.B))
                return false;
            interval = {p, q, v.A, 1 - v.B};
            return true;
        }
    }
    return false;
}

float TKeyPointList::Profile(const TCurvedInterval& interval, float from, float to, double t)
{
    const int32_t k0 = interval.P->GetTimeMs();
    const auto d = static_cast<long double>(interval.Q->GetTimeMs()) - k0;
    // For P at 1000, Q at 5000 and A = E = 0.25, the parts last 1000, 2000 and 1000 ms, and t =
    // 2000 asks for the value at 1000, the end of the ease-in. Init sets up the smoother that the
    // list itself is, so GetValue must follow before the next Profile call.
    Init(static_cast<float>(interval.A * d), static_cast<float>((1 - interval.A - interval.E) * d),
         static_cast<float>(interval.E * d), from, to);
    return GetValue(static_cast<float>(t - k0));
}

double TKeyPointList::PerspectiveTime(const TKeyPoint* p, const TKeyPoint* q, double t) const
{
    const double d = q->GetTime() - p->GetTime();
    if (!PerspectiveCorrection || q->Values().ScaleX == 0 || d == 0)
        return t;
    const double c = (t - p->GetTime()) / d;
    if (!(c > 0 && c < 1))
        return t;
    const double r = double(p->Values().ScaleX) / double(q->Values().ScaleX);
    // Shifts the time so that a linear blend at the new time gives a linear 1 / scale. Scale 100
    // to 200 over 0 to 3000: r = 0.5, and t = 1500 gives c = 0.5, 0.25 / 0.75 = 1/3 and time 1000.
    // The scale there is 133.3, whose inverse 0.0075 lies midway between 0.01 and 0.005.
    return p->GetTime() + d * c * r / (1 - c * (1 - r));
}

float TKeyPointList::PerspectiveFraction(double t, float f) const
{
    if (!PerspectiveCorrection)
        return f;
    for (int32_t i = 0; i + 1 < GetCount(); ++i) {
        const TKeyPoint* k = GetKeyPoint(i);
        const TKeyPoint* l = GetKeyPoint(i + 1);
        if (k->GetTime() <= t && t <= l->GetTime()) {
            if (l->Values().ScaleX != 0) {
                const float r = k->Values().ScaleX / l->Values().ScaleX;
                // The same mapping on a fraction. From scale 400 to 100, r = 4 and f = 0.5 give 2
                // / 2.5 = 0.8, so the scale is 160. An f of 0 stays 0 whatever r is, so a t
                // exactly on a key point may match the earlier pair without harm.
                f = f * r / (1 - f * (1 - r));
            }
            return f;
        }
    }
    return f;
}

void TKeyPointList::Interpolate(const TKeyPoint* p0, const TKeyPoint* p1, double t, float f)
{
    InterpolateValues(p0->Values(), p1->Values(), t, f);
}

void TKeyPointList::InterpolateValues(const TKeyPointValues& a, const TKeyPointValues& b, double t, float f)
{
    if (!FRotateSpeed && !FZoomSpeed && !FPanSpeed && !PerspectiveCorrection) {
        // No curve and no correction: every value linear in f (what the
        // general path below computes then), in one sweep.
        FCurrent = LinearValues(a, b, f);
        return;
    }
    FCurrent.Opacity = Linear(a.Opacity, b.Opacity, f);
    FCurrent.Blur = Linear(a.Blur, b.Blur, f);
    FCurrent.CenterPos = Linear(a.CenterPos, b.CenterPos, f);
    // The fraction of the zoom and pan groups where no curve moves them.
    const float g = PerspectiveFraction(t, f);

    TCurvedInterval curve;
    // Rotation uses the plain time and f, since perspective correction concerns only zoom and pan.
    if (FindSpeedInterval(FRotateSpeed.get(), t, curve)) {
        const TKeyPointValues& p = curve.P->Values();
        const TKeyPointValues& q = curve.Q->Values();
        FCurrent.Angle = Profile(curve, p.Angle, q.Angle, t);
        FCurrent.AngleX = Profile(curve, p.AngleX, q.AngleX, t);
        FCurrent.AngleY = Profile(curve, p.AngleY, q.AngleY, t);
    } else {
        FCurrent.Angle = Linear(a.Angle, b.Angle, f);
        FCurrent.AngleX = Linear(a.AngleX, b.AngleX, f);
        FCurrent.AngleY = Linear(a.AngleY, b.AngleY, f);
    }

    if (FindSpeedInterval(FZoomSpeed.get(), t, curve)) {
        const TKeyPointValues& p = curve.P->Values();
        const TKeyPointValues& q = curve.Q->Values();
        // The correction spans the whole curve, from P to Q, not just the neighbours of t. It uses
        // ScaleX alone, and ScaleY follows at the same shifted time so that both axes move
        // together.
        const double at = PerspectiveTime(curve.P, curve.Q, t);
        FCurrent.ScaleX = Profile(curve, p.ScaleX, q.ScaleX, at);
        FCurrent.ScaleY = Profile(curve, p.ScaleY, q.ScaleY, at);
    } else {
        FCurrent.ScaleX = Linear(a.ScaleX, b.ScaleX, g);
        FCurrent.ScaleY = Linear(a.ScaleY, b.ScaleY, g);
    }

    if (FindSpeedInterval(FPanSpeed.get(), t, curve)) {
        const TKeyPointValues& p = curve.P->Values();
        const TKeyPointValues& q = curve.Q->Values();
        const double at = PerspectiveTime(curve.P, curve.Q, t);
        FCurrent.Position = {Profile(curve, p.Position.X, q.Position.X, at),
                             Profile(curve, p.Position.Y, q.Position.Y, at)};
        FCurrent.ZPos = Profile(curve, p.ZPos, q.ZPos, at);
    } else {
        FCurrent.Position = Linear(a.Position, b.Position, g);
        FCurrent.ZPos = Linear(a.ZPos, b.ZPos, g);
    }
}
