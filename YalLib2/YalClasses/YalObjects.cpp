/*
 * Holds a slide's tree of objects: reads it from a show's sections, places it in space for a given
 * time, draws it and finds the object under a screen point. A time step runs SetTime, which sets
 * key point values and Visible, then UpdateLayout, which turns them into ObjectFrame and
 * RectOrigin, parents before children. Drawing, hit tests and the size survey read those results
 * and so need an earlier layout. Changed and LayoutChanged mark what to redraw until ClearModified
 * resets them. The slide is the root and supplies anchor times, perspective and background.
 */
#include "YalLib2/YalClasses/YalObjects.h"

#include <algorithm>
#include <cmath>

#include "KivLib/Graphics/SysBitmap.h"
#include "KivLib/Graphics/SysBitmapUtils.h"
#include "KivLib/Graphics/SysPixelFormat.h"
#include "KivLib/Graphics/kivImage.h"
#include "YalLib2/DrawController/kivDrawController2.h"
#include "KivLib/kivIniUtils.h"
#include "KivLib/kivUTF8.h"
#include "KivLib/zuExceptions.h"
#include "KivLib/zuStringUtils.h"
#include "YalLib2/YalClasses/YalSlideHost.h"
#include "YalLib2/Yal_ShadowGenerator.h"

// Null until a unit installs its routine; ReadChildren makes no new objects while the factory is
// null.
TSlideObjectFactory SlideObjectFactory = nullptr;
TClearMainObjectMarks ClearMainObjectMarks = nullptr;
TFindMainObject FindMainObject = nullptr;
// The tangent of 30 degrees, about 0.577. TYalSlide::UpdateLayout combines it with the camera
// distance and the slide height.
double DefaultPerspective = std::tan(30.0 * 3.14159265358979323846 / 180.0);

namespace {

constexpr double DegreesToRadians = 3.14159265358979323846 / 180.0;
// Percent of half the container (positions) and of half the object (anchors).
constexpr double HalfPercent = 0.005;
constexpr double Percent = 0.01;
// The depth at which the size survey starts every object.
constexpr double SurveyStartDepth = 1000000;
// A degenerate frame's stand-in inverse for the hit test, before the
// slide's scaled area is divided in.
constexpr double DegenerateInverseScale = 1e6;

const std::u16string_view FitModeNames[] = {u"None", u"PlaceInto", u"Cover"};
const std::u16string_view PosModeNames[] = {u"Absolute", u"Percent"};
const std::u16string_view KeyPointOriginNames[] = {u"SlideBegin", u"PrevEffectEnd", u"NextEffectBegin",
                                                   u"SlideEnd"};

// A number of a show for the layout: not a number gives the default, the
// rest is clamped to MaxObjectCoordinate.
double SaneNumber(double value, double defaultValue)
{
    // Tested first because a NaN compares false with both limits and would pass through clamp
    // unchanged. An infinity does compare and ends at the limit.
    if (std::isnan(value))
        return defaultValue;
    return std::clamp(value, -MaxObjectCoordinate, MaxObjectCoordinate);
}

TFloatPoint ReadPoint(TCommonIniSection* block, const std::u16string& key)
{
    TFloatPoint point;
    IniReadFloatPoint(block, key, TFloatPoint{}, point);
    // The coordinates are checked one by one, so a NaN in X becomes 0 and leaves Y as read.
    return {float(SaneNumber(point.X, 0)), float(SaneNumber(point.Y, 0))};
}

// The speed storage's text as the block gives it; a missing key leaves the
// storage as the key points made it (and makes none).
void ReadSpeed(TCommonIniSection* block, const std::u16string& key, TSpeedStorage* (TKeyPointList::*storage)(),
               TKeyPointList* list)
{
    if (!block->FindIdent(key))
        return;
    TSpeedStorage* s = (list->*storage)();
    const std::u16string text = block->ReadString(key, Utf8ToWide(s->WriteToText()));
    s->ReadFromText(WideToUtf8(text));
}

float SafeDistance(const TFloatVector3& a, const TFloatVector3& b)
{
    return Distance3(a, b);
}

}  // namespace

// ---- TKeyPoints ---------------------------------------------------------------------------------

double TKeyPoints::GetAnchorTime(TKeyPointOrigin origin)
{
    return FOwner ? FOwner->GetAnchorTime(origin) : 0;
}

// ---- TYalParams ---------------------------------------------------------------------------------

TYalParams::TYalParams()
{
    // Must exist before the body of the TYalObject constructor runs, because SetScale there writes
    // through it. Dispose frees it.
    KeyPoints = New<TKeyPoints>(this);
}

void TYalParams::Dispose()
{
    FreeAndNil(KeyPoints);
    TDrawItem::Dispose();
}

float TYalParams::GetOpacity()
{
    return KeyPoints->Current().Opacity;
}

// ---- TYalObject: making and freeing ---------------------------------------------------------

TYalObject::TYalObject(TYalObject* parent, const std::u16string& guid) : Parent(parent), GUID(guid)
{
    // The object joins its parent's list while it is being constructed, so whoever makes it with a
    // parent must not add it again; ReadChildren relies on this.
    if (parent)
        parent->AddChild(this);
    SetScale(FullScale, FullScale);
    Shadow.Size = DefaultShadowSize;
    Shadow.Opacity = DefaultShadowOpacity;
}

std::u16string TYalObject::NewGuidText()
{
    return GUIDToString(CreateGuid());
}

void TYalObject::AfterConstruction()
{
    TYalParams::AfterConstruction();
    InitDefaults();
}

// Frees the subtree first, then leaves the parent's list, and lets the base free KeyPoints last.
// The loop ends because the Dispose of a child calls RemoveChild on this object, which shortens
// the list.
void TYalObject::Dispose()
{
    // Each child leaves this list as it goes; the last first keeps that cheap.
    while (!Children.empty())
        Free(Children.back());
    Children.shrink_to_fit();
    if (Parent)
        Parent->RemoveChild(this);
    TYalParams::Dispose();
}

// Does not take the child out of a former parent's list and does not look for duplicates, so the
// child must be in no list when it comes here.
void TYalObject::AddChild(TYalObject* child)
{
    Children.push_back(child);
    child->Parent = this;
}

void TYalObject::RemoveChild(TYalObject* child)
{
    // Searches from the back, where Dispose takes its children, so freeing a long list does not
    // scan it from the front each time.
    const auto found = std::find(Children.rbegin(), Children.rend(), child);
    if (found != Children.rend()) {
        // A reverse iterator's base points one element further on; stepping once before taking it
        // gives the forward iterator of the child itself.
        Children.erase(std::next(found).base());
        child->Parent = nullptr;
    }
}

TYalObject* TYalObject::GetChild(int32_t index) const
{
    if (index < 0 || index >= GetChildCount())
        return nullptr;
    return Children[size_t(index)];
}

int32_t TYalObject::GetIndexInParent() const
{
    // A root has no place in a list and gives -1, as does an object whose parent does not list it.
    if (!Parent)
        return -1;
    const auto& list = Parent->Children;
    const auto found = std::find(list.begin(), list.end(), this);
    return found == list.end() ? -1 : int32_t(found - list.begin());
}

void TYalObject::SetScale(float scaleX, float scaleY)
{
    KeyPoints->SetScale(scaleY, scaleX);
}

// Counts the steps up to the root: 0 for the root, 1 for its direct children. ReadChildren
// compares this with MaxObjectDepth.
int32_t TYalObject::Depth() const
{
    int32_t depth = 0;
    for (const TYalObject* o = Parent; o; o = o->Parent)
        ++depth;
    return depth;
}

// ---- tree and host ------------------------------------------------------------------------------

TYalSlideHost* TYalObject::GetHost()
{
    // The question climbs parent by parent until an override answers it; a root without one gives
    // null, which callers have to expect.
    return Parent ? Parent->GetHost() : nullptr;
}

TYalSlide* TYalObject::GetSlide()
{
    // A slide answers for itself; a root that is not a slide fails.
    KivAssert(Parent != nullptr);
    return Parent->GetSlide();
}

bool TYalObject::QueryHost()
{
    TYalSlideHost* host = GetHost();
    // A missing host or callback counts as a refusal, and ScreenToLocal then rejects the point for
    // an object with a degenerate frame.
    return host && host->ObjectCallback ? host->ObjectCallback(this) : false;
}

double TYalObject::GetAnchorTime(TKeyPointOrigin origin)
{
    return GetSlide()->GetAnchorTime(origin);
}

float TYalObject::GetOpacity()
{
    // Both values are percentages: 50 for the object on a slide at 80 gives 40. The opacity of
    // parents between the object and the slide does not enter.
    return float(KeyPoints->Current().Opacity * GetSlide()->GetSlideOpacity() / 100);
}

// ---- reading ------------------------------------------------------------------------------------

double ReadNumber(TCommonIniSection* block, const std::u16string& key, double defaultValue)
{
    return SaneNumber(IniReadFloat(block, key, defaultValue), defaultValue);
}

// Each setting read here falls back to its default when its key is missing, so a reload also
// resets what the block no longer mentions. A null block leaves the object untouched.
void TYalObject::ReadParams(TCommonIniSection* block, bool reload)
{
    (void)reload;
    if (!block)
        return;
    Name = block->GetName();
    FitMode = uint8_t(IniReadEnum(block, u"FitMode", FitModeNames, fmPlaceInto));
    PosMode = uint8_t(IniReadEnum(block, u"PosMode", PosModeNames, pmPercent));
    CenterMode = uint8_t(IniReadEnum(block, u"CenterMode", PosModeNames, pmPercent));
    DeltaTime1 = ReadNumber(block, u"DeltaTime1", 0);
    DeltaTime2 = ReadNumber(block, u"DeltaTime2", 0);
    TranspForClick = IniReadBool(block, u"TranspForClick", false);
    KeyPoints->PerspectiveCorrection = IniReadBool(block, u"PerspectiveCorrection", false);
    // Text has its shadow on unless the block says otherwise; other classes have it off.
    ShadowEnable = IniReadBool(block, u"ShadowEnable", ClassName() == "TYalText");
    Shadow.Size = float(ReadNumber(block, u"ShadowSize", DefaultShadowSize));
    IniReadColor(block, u"ShadowColor", Shadow.Color, 0);
    Shadow.Opacity = float(ReadNumber(block, u"ShadowOpacity", DefaultShadowOpacity));
    ShadowDistance = float(ReadNumber(block, u"ShadowDistance", DefaultShadowDistance));
    ShadowAngle = ReadNumber(block, u"ShadowAngle", DefaultShadowAngle);
    Shadow.SpreadIndex = IniReadInteger(block, u"ShadowSpreadIndex", 0);
    Shadow.Is3D = IniReadBool(block, u"3DShadow", false);
    const int32_t hideMode = IniReadInteger(block, u"HideMode", 0);
    // Bit 0 hides the back and a value above 1 hides the front: 0 hides neither, 1 the back, 2 the
    // front, 3 both.
    HideFront = hideMode > 1;
    HideBack = (hideMode & 1) != 0;
    ChildInvis = IniReadBool(block, u"ChildInvis", false);
    Action = block->ReadString(u"Action", u"");
    // The key points are blocks among the children, so they are read here. The speed keys must
    // follow, since they override the storages that the key points made.
    ReadChildren(block);
    ReadSpeed(block, u"PanSpeed", &TKeyPointList::GetPanSpeed, KeyPoints);
    ReadSpeed(block, u"ZoomSpeed", &TKeyPointList::GetZoomSpeed, KeyPoints);
    ReadSpeed(block, u"RotateSpeed", &TKeyPointList::GetRotateSpeed, KeyPoints);
}

void TYalObject::ReadKeyPointParams(TCommonIniSection* block)
{
    // Works on a copy of the current values, so fields with no key here keep what they had, and
    // writes the whole set back at the end.
    TKeyPointValues v = KeyPoints->Current();
    v.Opacity = float(ReadNumber(block, u"Opacity", FullOpacity));
    // The block gives degrees and the layout works in radians: 90 becomes about 1.571. A missing
    // angle is 0.
    v.Angle = float(ReadNumber(block, u"Angle", 0) * DegreesToRadians);
    v.ScaleX = float(ReadNumber(block, u"ScaleX", FullScale));
    v.ScaleY = float(ReadNumber(block, u"ScaleY", FullScale));
    v.Position = ReadPoint(block, u"Position");
    v.CenterPos = ReadPoint(block, u"CenterPos");
    v.AngleX = float(ReadNumber(block, u"AngleX", 0) * DegreesToRadians);
    v.AngleY = float(ReadNumber(block, u"AngleY", 0) * DegreesToRadians);
    v.ZPos = float(ReadNumber(block, u"ZPos", 0));
    v.Blur = float(ReadNumber(block, u"Blur", 0));
    KeyPoints->SetCurrent(v);
}

// The values travel through the list's current set: the block is read into it and then copied to
// the new point. The current values are therefore overwritten with each key point read.
void TYalObject::ReadKeyPoint(TCommonIniSection* block)
{
    const auto origin = TKeyPointOrigin(IniReadEnum(block, u"Origin", KeyPointOriginNames, koSlideBegin));
    TKeyPoint* point = KeyPoints->AddKeyPoint(origin, ReadNumber(block, u"Time", 0));
    ReadKeyPointParams(block);
    KeyPoints->CopyCurrentTo(point);
}

// Rebuilds the child list in the order of the blocks. Objects from an earlier reading are set
// aside, taken back when a block names their GUID and freed at the end if none did; key point
// blocks go to this object itself.
void TYalObject::ReadChildren(TCommonIniSection* block)
{
    if (!block)
        return;
    // The children of a reload are found again by GUID.
    std::vector<TYalObject*> reuse;
    // Empties Children so that kept and new objects can be appended in block order, which is also
    // the drawing order.
    reuse.swap(Children);
    // Cut loose from this object, so that freeing the unclaimed ones at the end does not reach
    // back into the new list.
    for (TYalObject* child : reuse)
        child->Parent = nullptr;
    // An object at the limit still reads its own key points but gets no children, which bounds the
    // depth of the recursive walks over the tree.
    const bool tooDeep = Depth() >= MaxObjectDepth;
    for (TIniObject* child = block->FirstObject(); child; child = block->NextObject(child)) {
        const std::string type = WideToUtf8(LowerCase(child->GetValue()));
        if (type == KeyPointType) {
            ReadKeyPoint(child);
            continue;
        }
        if (tooDeep)
            continue;
        std::u16string guid = child->ReadString(u"GUID", u"");
        if (guid.empty()) {
            // A block without a GUID gets a fresh one, so it cannot claim an object from the
            // earlier reading and a new object is made for it.
            guid = NewGuidText();
        } else {
            const auto found = std::find_if(reuse.begin(), reuse.end(), [&](TYalObject* o) { return o->GUID == guid; });
            if (found != reuse.end()) {
                TYalObject* kept = *found;
                // Taken out of the reserve at once: a second block with the same GUID gets a new
                // object, and the final loop does not free this one.
                reuse.erase(found);
                // The old key points go before the block is read, because ReadKeyPoint adds points
                // and would otherwise leave the old ones beside the new.
                kept->KeyPoints->Clear();
                AddChild(kept);
                kept->ReadParams(child, true);
                continue;
            }
        }
        // An unknown type gives null and its block is skipped with everything inside it. The
        // factory receives the parent, and the object's constructor adds it to Children.
        TYalObject* made = SlideObjectFactory ? SlideObjectFactory(type, this, guid) : nullptr;
        if (made)
            made->ReadParams(child, false);
    }
    for (TYalObject* left : reuse)
        Free(left);
}

// ---- time -------------------------------------------------------------------------------------------

double TYalObject::GetShowStart()
{
    // The start of the same window that SetTime tests: DeltaTime1 counts forward from the slide's
    // begin, and DeltaTime2 in GetShowEnd backward from its end.
    return GetAnchorTime(koSlideBegin) + DeltaTime1;
}

double TYalObject::GetShowEnd()
{
    return GetAnchorTime(koSlideEnd) - DeltaTime2;
}

// Moves the key points to the time and decides Visible, but computes no geometry; UpdateLayout has
// to follow. A child is tested against its own window and not against its parent's Visible.
bool TYalObject::SetTime(bool recursive, double t)
{
    KeyPoints->SetTime(t);
    if (recursive)
        for (TYalObject* child : Children)
            child->SetTime(true, t);
    // A root asks itself, because GetSlide asserts on a root that is not a slide.
    TYalParams* anchors = Parent ? static_cast<TYalParams*>(GetSlide()) : this;
    // Both ends belong to the window. With a slide begin of 10, a slide end of 22, DeltaTime1 of 1
    // and DeltaTime2 of 3, the object is visible from 11 to 19.
    const bool visible = anchors->GetAnchorTime(koSlideBegin) + DeltaTime1 <= t &&
                         t <= anchors->GetAnchorTime(koSlideEnd) - DeltaTime2;
    // Appearing or disappearing may change no coordinate, so it must be marked here for the slide
    // to be drawn again.
    if (visible != Visible)
        LayoutChanged = true;
    Visible = visible;
    return Visible;
}

bool TYalObject::SetTimeAndUpdate(bool recursive, double t)
{
    // The time comes first because the layout reads the key points' current values.
    SetTime(recursive, t);
    return UpdateLayout(recursive);
}

// ---- layout ---------------------------------------------------------------------------------------

double TYalObject::ComputeFitScale(float containerWidth, float containerHeight) const
{
    const TFloatPoint container{containerWidth, containerHeight};
    const TFloatPoint own{float(Width), float(Height)};
    switch (FitMode) {
    case fmPlaceInto:
        return FitScale(container, own);
    case fmCover: {
        // Asks the reverse question, how the container fits into the object. The reciprocal of
        // that scale makes the object cover the container; 0 is passed on to avoid the division.
        const double inverse = FitScale(own, container);
        return inverse == 0 ? 0 : 1 / inverse;
    }
    default:
        // No fitting: one unit of the object is one unit of its container.
        return 1;
    }
}

namespace {

// The sine and cosine of an angle; most angles of a show are 0.
void SineCosine(float angle, double& sine, double& cosine)
{
    if (angle == 0) {
        sine = 0;
        cosine = 1;
        return;
    }
    sine = std::sin(double(angle));
    cosine = std::cos(double(angle));
}

}  // namespace

// Fills the sines and cosines that BuildLocalMatrix reads, so it must run after each change of the
// angles and before the matrix is built.
void TYalObject::BuildAxes()
{
    const TKeyPointValues& v = KeyPoints->Current();
    SineCosine(v.AngleX, SinX, CosX);
    SineCosine(v.AngleY, SinY, CosY);
    SineCosine(v.Angle, SinZ, CosZ);
}

// Each row is one axis of the object, scaled and expressed in its container. The turns apply about
// X, then Y, then Z. With no tilt and an Angle of 90 degrees at scale 1, the rows are (0, 1, 0),
// (-1, 0, 0) and (0, 0, 1).
TMatrix3 TYalObject::BuildLocalMatrix() const
{
    const double kx = EffScaleX;
    const double ky = EffScaleY;
    TMatrix3 m;
    m.Rows[0] = {float(kx * CosY * CosZ), float(kx * CosY * SinZ), float(kx * SinY)};
    m.Rows[1] = {float(ky * (SinX * SinY * CosZ - CosX * SinZ)), float(ky * (SinX * SinY * SinZ + CosX * CosZ)),
                 float(-ky * SinX * CosY)};
    m.Rows[2] = {float(-ky * (CosX * SinY * CosZ + SinX * SinZ)), float(ky * (SinX * CosZ - CosX * SinY * SinZ)),
                 float(ky * CosX * CosY)};
    return m;
}

// Starts at the container's origin and moves along the container's axes, so the position turns,
// tilts and scales with the parent.
TFloatVector3 TYalObject::ComputeOrigin(const TFloatFrame3D& c, float containerWidth, float containerHeight) const
{
    const TKeyPointValues& v = KeyPoints->Current();
    double px = 0, py = 0;
    switch (PosMode) {
    case pmAbsolute:
        px = v.Position.X;
        py = v.Position.Y;
        break;
    case pmPercent:
        // 100 percent is half the container: in one 800 wide, a Position.X of 100 gives 400, and
        // -100 gives -400.
        px = v.Position.X * containerWidth * HalfPercent;
        py = v.Position.Y * containerHeight * HalfPercent;
        break;
    default:
        KivAssert(false);
    }
    // Depth is a percentage of half the container's height in both position modes: a ZPos of 100
    // in a height of 600 gives 300.
    const double pz = double(v.ZPos) * containerHeight / 200;
    return {float(c.Origin.X + px * c.XAxis.X + py * c.YAxis.X + pz * c.ZAxis.X),
            float(c.Origin.Y + px * c.XAxis.Y + py * c.YAxis.Y + pz * c.ZAxis.Y),
            float(c.Origin.Z + px * c.XAxis.Z + py * c.YAxis.Z + pz * c.ZAxis.Z)};
}

// Computes scale, axes, frame and anchor from the current key point values and the parent's
// finished layout. The parent must be laid out first, which is why the children follow at the end.
bool TYalObject::UpdateLayout(bool recursive)
{
    TFloatFrame3D c;
    GetContainerTransform(c);
    float sw = 0, sh = 0;
    GetContainerSize(sw, sh);
    const double f = ComputeFitScale(sw, sh);
    const TKeyPointValues& v = KeyPoints->Current();
    // The key point scale in percent times the fit: a ScaleX of 50 with a fit of 1.5 gives 0.75.
    EffScaleX = v.ScaleX * f * Percent;
    EffScaleY = v.ScaleY * f * Percent;
    BuildAxes();
    const TMatrix3 local = BuildLocalMatrix();
    if (Parent)
        MultiplyMatrix3(local, Parent->WorldMatrix, WorldMatrix);
    else
        WorldMatrix = local;
    const float perspective = GetSlide()->PerspectiveFactor;
    // Perspective is applied to copies. WorldMatrix stays without it because the children multiply
    // by that matrix, and the factor would otherwise build up with each level.
    TFloatVector3 axes[3] = {WorldMatrix.Rows[0], WorldMatrix.Rows[1], WorldMatrix.Rows[2]};
    for (TFloatVector3& axis : axes)
        axis.Z *= perspective;

    // The last frame and anchor are kept for the comparison below, since both fields are
    // overwritten in between.
    const TFloatFrame3D oldFrame = ObjectFrame;
    const TFloatPoint oldRectOrigin = RectOrigin;
    FrameValid = InitFrame3D(ObjectFrame, ComputeOrigin(c, sw, sh), axes[0], axes[1], axes[2]);

    if (CenterMode == pmPercent) {
        // RectOrigin is the top-left corner as seen from the anchor. For a width of 200, a
        // CenterPos.X of 0 gives -100, the middle; 100 gives -200, the right edge; and -100 gives
        // 0, the left edge.
        RectOrigin = {float(v.CenterPos.X * -Width * HalfPercent - Width * 0.5),
                      float(v.CenterPos.Y * -Height * HalfPercent - Height * 0.5)};
    } else {
        // CenterPos is the anchor in the object's own units from its
        // top-left corner.
        RectOrigin = {-v.CenterPos.X, -v.CenterPos.Y};
    }
    ChooseMipLevel();
    // Needs the new ObjectFrame, from which IsSideVisible takes its normal, and the parent's
    // Hidden, which passes down to the whole subtree.
    Hidden = (ChildInvis && !IsSideVisible()) || (Parent && Parent->Hidden);
    // The mark is only raised here. It stays up through later layouts until ClearModified runs, so
    // a change is not lost when several updates come before one drawing.
    if (GetOpacity() != DrawnOpacity || !SameFrame3D(oldFrame, ObjectFrame) || !(oldRectOrigin == RectOrigin))
        LayoutChanged = true;
    bool result = LayoutChanged;
    if (recursive)
        for (TYalObject* child : Children)
            result = child->UpdateLayout(true);
    return result;
}

// Gives the parent's unscaled size. The parent's scale is already in the axes of its ObjectFrame
// and would count twice if it were in the size too.
void TYalObject::GetContainerSize(float& width, float& height)
{
    width = Parent ? float(Parent->Width) : 0;
    height = Parent ? float(Parent->Height) : 0;
}

void TYalObject::GetContainerTransform(TFloatFrame3D& frame)
{
    frame = Parent ? Parent->ObjectFrame : TFloatFrame3D{};
}

// ---- geometry -------------------------------------------------------------------------------------

void TYalObject::GetCorners(TFloatVector3* points, int32_t highIndex, float inflate)
{
    // The corners run top-left, top-right, bottom-right, bottom-left; the array must hold four
    // points.
    KivAssert(highIndex == 3);
    const float left = RectOrigin.X;
    const float top = RectOrigin.Y;
    const float right = RectOrigin.X + float(Width);
    const float bottom = RectOrigin.Y + float(Height);
    FrameToWorld3D(ObjectFrame, left, top, 0, points[0]);
    FrameToWorld3D(ObjectFrame, right, top, 0, points[1]);
    FrameToWorld3D(ObjectFrame, right, bottom, 0, points[2]);
    FrameToWorld3D(ObjectFrame, left, bottom, 0, points[3]);
    if (inflate == 0)
        return;
    // Inflation moves the corners along axes of unit length, so its amount is not multiplied by
    // the object's scale.
    TFloatVector3 ux, uy;
    NormalizeVector3(ObjectFrame.XAxis, ux);
    NormalizeVector3(ObjectFrame.YAxis, uy);
    const float sx[4] = {-1, 1, 1, -1};
    const float sy[4] = {-1, -1, 1, 1};
    for (int i = 0; i < 4; ++i)
        CombineVectors3x3(points[i], ux, uy, 1, sx[i] * inflate, sy[i] * inflate, points[i]);
}

// Takes the number of points where GetCorners takes the highest index, so count must be 4. It
// needs a host, whose camera does the projection.
void TYalObject::GetScreenCorners(TFloatPoint* points, int32_t count, float inflate)
{
    TFloatVector3 corners[4];
    GetCorners(corners, count - 1, inflate);
    const TFloatVector3 camera = GetHost()->Camera();
    for (int i = 0; i < 4; ++i)
        ProjectPointToScreen(corners[i], camera, points[i]);
}

// Puts the camera into the equation of the object's plane, and the sign tells which side it sees.
// An object seen exactly edge-on, or one with a zero axis, gives 0 and counts as the back.
bool TYalObject::IsSideVisible()
{
    const TFloatVector3& a = ObjectFrame.Origin;
    const TFloatVector3 n = CrossVectors3(ObjectFrame.XAxis, ObjectFrame.YAxis);
    const float d = -DotVectors3(n, a);
    TYalSlideHost* host = GetHost();
    const TFloatVector3 camera = host ? host->Camera() : TFloatVector3{};
    if (DotVectors3(n, camera) + d >= 0)
        return !HideBack;
    return !HideFront;
}

bool TYalObject::IsShown()
{
    // Hidden comes from the last layout and covers the parents' ChildInvis, while the side test
    // here is the object's own.
    return Visible && !Hidden && IsSideVisible();
}

// ---- drawing --------------------------------------------------------------------------------------

void TYalObject::DrawSelf(TDeviceDrawer* drawer)
{
    (void)drawer;
}

void TYalObject::Draw(TDeviceDrawer* drawer)
{
    try {
        DrawSelf(drawer);
    } catch (...) {
        // One object's failure never stops the slide.
    }
    // Clears this object's marks alone, also after a failed DrawSelf; the children clear theirs in
    // their own Draw.
    ClearModified(false);
    for (TYalObject* child : Children)
        drawer->DrawItem(child);
}

void TYalObject::AfterDraw(TDeviceDrawer* drawer)
{
    for (TYalObject* child : Children)
        child->AfterDraw(drawer);
}

bool TYalObject::NeedsRedraw()
{
    // Modified key points do not count here. They lead to a redraw through UpdateLayout, when it
    // finds a different frame, anchor or opacity.
    if (Changed || LayoutChanged)
        return true;
    for (TYalObject* child : Children)
        if (child->NeedsRedraw())
            return true;
    return false;
}

void TYalObject::ClearModified(bool recursive)
{
    // Remembers the opacity just drawn, against which UpdateLayout detects a fade that moves
    // nothing.
    DrawnOpacity = GetOpacity();
    Changed = false;
    LayoutChanged = false;
    KeyPoints->SetModified(false);
    if (recursive)
        for (TYalObject* child : Children)
            child->ClearModified(true);
}

bool TYalObject::HasModifiedKeyPoints()
{
    if (Changed || KeyPoints->HasModified())
        return true;
    // A child's own answer covers its key points.
    for (TYalObject* child : Children)
        if (child->HasModifiedKeyPoints())
            return true;
    return false;
}

void TYalObject::PreloadImages(TDeviceDrawer* drawer)
{
    if (!drawer->Ready)
        return;
    for (TYalObject* child : Children)
        child->PreloadImages(drawer);
}

void TYalObject::PreloadFrames(TDeviceDrawer* drawer, double time)
{
    if (!drawer->Ready)
        return;
    for (TYalObject* child : Children)
        child->PreloadFrames(drawer, time);
}

void TYalObject::ReleaseImages(TDeviceDrawer* drawer)
{
    for (TYalObject* child : Children)
        child->ReleaseImages(drawer);
}

// ---- hit testing ----------------------------------------------------------------------------------

bool TYalObject::ScreenToLocal(const TFloatPoint& screen, float& x, float& y)
{
    // Casts the screen point onto the object's plane and converts it to the object's units. x and
    // y are written for points outside the rectangle too; the result tells whether the point lies
    // inside.
    TYalSlideHost* host = GetHost();
    if (!host)
        return false;
    const double savedInverse = ObjectFrame.InverseDet;
    // A degenerate frame has no usable inverse. If the host agrees, one is borrowed for this call,
    // based on the slide's scaled area: 800 by 600 at 100 percent is 480000 and gives about 2.08.
    if (!FrameValid) {
        if (!QueryHost())
            return false;
        TYalSlide* slide = GetSlide();
        const TKeyPointValues& s = slide->KeyPoints->Current();
        const double area = s.ScaleX * slide->Width / 100.0 * s.ScaleY * slide->Height / 100.0;
        ObjectFrame.InverseDet = area != 0 ? DegenerateInverseScale / area : 0;
    }
    // Puts the frame's own inverse back on leaving the function, also through an exception, so the
    // borrowed value does not reach the layout or the drawing.
    struct TRestore {
        TFloatFrame3D& Frame;
        double Inverse;
        ~TRestore() { Frame.InverseDet = Inverse; }
    } restore{ObjectFrame, savedInverse};
    TFloatVector3 q;
    ProjectScreenPointToPlane(screen, ObjectFrame, host->Camera(), q);
    TFloatVector3 local;
    WorldToFrame3D(ObjectFrame, q, local);
    x = local.X;
    y = local.Y;
    // The edges belong to the object, so a point exactly on the border counts as a hit.
    return RectOrigin.X <= x && x <= RectOrigin.X + float(Width) && RectOrigin.Y <= y &&
           y <= RectOrigin.Y + float(Height);
}

// Gives the deepest, topmost object at the point. Children are asked before this object's own
// tests, so a child can be hit even where its parent is hidden or lets clicks through.
TYalObject* TYalObject::FindObjectAt(float x, float y, TObjectFilter filter, void* data, TFloatPoint& local)
{
    // Later children are drawn over earlier ones, so the search runs backward to meet the topmost
    // first.
    for (auto child = Children.rbegin(); child != Children.rend(); ++child)
        if (TYalObject* found = (*child)->FindObjectAt(x, y, filter, data, local))
            return found;
    // What is not shown takes no clicks: outside its time window, hidden,
    // turned to a hidden side or fully transparent.
    if (TranspForClick || !IsShown() || !(GetOpacity() > 0))
        return nullptr;
    float lx = 0, ly = 0;
    if (!ScreenToLocal({x, y}, lx, ly))
        return nullptr;
    // A refusal by the filter gives null like a miss, and the caller's loop goes on to what lies
    // underneath.
    if (filter && !filter(data, this))
        return nullptr;
    local = {lx, ly};
    return this;
}

TYalObject* TYalObject::HitTest(float x, float y, bool deep, TFloatPoint& local)
{
    if (deep)
        return FindObjectAt(x, y, nullptr, nullptr, local);
    // The shallow test looks at the geometry alone, so an object outside its time window or fully
    // transparent can still be hit.
    float lx = 0, ly = 0;
    if (!ScreenToLocal({x, y}, lx, ly))
        return nullptr;
    local = {lx, ly};
    return this;
}

// ---- the size survey ------------------------------------------------------------------------------

void TYalObject::CollectKeyPointTimes(std::vector<double>& times)
{
    for (int32_t i = 0; i < KeyPoints->GetCount(); ++i) {
        const double t = KeyPoints->GetKeyPoint(i)->GetTime();
        // Times shared by several objects are kept once, since each time costs the survey a layout
        // of the whole tree.
        if (std::find(times.begin(), times.end(), t) == times.end())
            times.push_back(t);
    }
    for (TYalObject* child : Children)
        child->CollectKeyPointTimes(times);
}

// Must run before the first measurement: sizes start low and the depth high because
// MeasurePictureSizes takes maxima of the one and minima of the other.
void TYalObject::ResetPictureSizes()
{
    NeededWidth = 0;
    NeededHeight = 0;
    MinDepth = SurveyStartDepth;
    for (TYalObject* child : Children)
        child->ResetPictureSizes();
}

void TYalObject::MeasurePictureSizes()
{
    TFloatVector3 c[4];
    GetCorners(c, 3, 0);
    // Sizes are lengths of edges in space, so turning an object does not shrink its demand; the
    // largest over the surveyed times remains.
    NeededWidth = std::max(NeededWidth, double(SafeDistance(c[0], c[1])));
    NeededHeight = std::max(NeededHeight, double(SafeDistance(c[0], c[3])));
    // The camera sits at negative Z, so the smallest Z belongs to the corner nearest to it.
    for (const TFloatVector3& corner : c)
        MinDepth = std::min(MinDepth, double(corner.Z));
    for (TYalObject* child : Children)
        child->MeasurePictureSizes();
}

void TYalObject::FinishPictureSizes(const TFloatVector3& camera)
{
    if (!Parent) {
        // The survey measures the children but not the root, whose need follows from its own scale
        // in percent.
        const TKeyPointValues& v = KeyPoints->Current();
        NeededPicture = {float(v.ScaleX * Width / 100), float(v.ScaleY * Height / 100)};
    } else {
        KivAssert(camera.Z < 0);
        // Perspective enlarges what is near. With the camera at -1000, a depth of -500 gives 1 /
        // (1 - 0.5) = 2, and a depth of 1000 gives 0.5. A point at or behind the camera has no
        // such factor and takes 1.
        const double factor = MinDepth > camera.Z ? 1 / (1 - MinDepth / camera.Z) : 1;
        NeededPicture = {float(NeededWidth * factor), float(NeededHeight * factor)};
    }
    for (TYalObject* child : Children)
        child->FinishPictureSizes(camera);
}

// Finds how large each picture is ever shown at the key point times by laying the tree out at each
// of them. It moves the time of the objects and puts the old one back before it ends.
void TYalObject::SurveyPictureSizes()
{
    TYalSlide* slide = GetSlide();
    const double remembered = KeyPoints->Time();
    std::vector<double> times;
    CollectKeyPointTimes(times);
    ResetPictureSizes();
    for (double t : times) {
        // The slide's UpdateLayout starts a survey when key points are modified; this flag keeps
        // the layouts made here from starting another one.
        slide->Surveying = true;
        SetTimeAndUpdate(true, t);
        slide->Surveying = false;
        // An aborted load ends the sampling early, but the old time is still restored and the
        // sizes gathered so far are finished.
        if (IsLoadAborted())
            break;
        for (TYalObject* child : Children)
            child->MeasurePictureSizes();
    }
    slide->Surveying = true;
    SetTimeAndUpdate(true, remembered);
    slide->Surveying = false;
    FinishPictureSizes(GetHost()->Camera());
}

// ---- TYalSlide ----------------------------------------------------------------------------------

TYalSlide::TYalSlide(TYalSlideHost* host, int32_t loopNumber)
    : TYalObject(nullptr, NewGuidText()), Host(host), LoopNumber(loopNumber)
{
    KivAssert(host != nullptr);
    // The slide is its own container, so its position is taken as plain units instead of percent.
    PosMode = pmAbsolute;
}

void TYalSlide::Dispose()
{
    // The cache that drawing the background box leaves in this slot belongs to the slide, as do
    // both pictures and the filter.
    FreeAndNil(BackgroundBox.CacheSlot);
    FreeAndNil(BackgroundOldPicture);
    FreeAndNil(BackgroundPicture);
    FreeAndNil(Filter);
    TYalObject::Dispose();
}

void TYalSlide::DrawSelf(TDeviceDrawer* drawer)
{
    if (!Visible && !ForceUpdate)
        return;
    TFloatPoint corners[4];
    GetScreenCorners(corners, 4, 0);
    DrawBackground(drawer, corners);
}

// Colour and gradient fill one box spanned by the corners; a picture is laid as a grid of tiles
// around the slide's centre.
void TYalSlide::DrawBackground(TDeviceDrawer* drawer, const TFloatPoint* corners)
{
    // The box grows by one unit on each side, so that rounding at the slide's edges leaves no
    // uncovered line.
    const TFloatPoint p0 = {corners[0].X - 1, corners[0].Y - 1};
    const TFloatPoint p1 = {corners[1].X + 1, corners[1].Y - 1};
    const TFloatPoint p3 = {corners[3].X - 1, corners[3].Y + 1};
    const TFloatVector3 axisX = {p1.X - p0.X, p1.Y - p0.Y, 0};
    const TFloatVector3 axisY = {p3.X - p0.X, p3.Y - p0.Y, 0};
    auto opaque = [](const TFColor& c) { return OpaqueBlack | uint32_t(c.R) << 16 | uint32_t(c.G) << 8 | c.B; };
    switch (BackgroundStyle) {
    case bsColor:
        DrawColorBox(drawer, {p0.X, p0.Y, 0}, p1, p3, opaque(BackgroundColor1), BackgroundBox.CacheSlot);
        return;
    case bsHorizontalGradient:
    case bsVerticalGradient: {
        // The parameters are rebuilt from the defaults, but the cache slot must survive. Otherwise
        // its object would be lost without being freed and made anew for each drawing.
        TCommonObject* cache = BackgroundBox.CacheSlot;
        BackgroundBox = DefaultBoxDrawParams;
        BackgroundBox.CacheSlot = cache;
        BackgroundBox.GradientKind = BackgroundStyle == bsHorizontalGradient ? bgHorizontal : bgVertical;
        BackgroundBox.Color1 = opaque(BackgroundColor1);
        BackgroundBox.Color2 = opaque(BackgroundColor2);
        drawer->DrawBox({p0.X, p0.Y, 0}, {0, 0}, axisX, axisY, BackgroundBox);
        return;
    }
    case bsPicture:
        break;
    default:
        return;
    }
    const float w = std::round(corners[1].X - corners[0].X);
    const float h = std::round(corners[3].Y - corners[0].Y);
    LoadBackgroundPicture();
    // Without a picture or a tile there is nothing to lay out (and no end
    // to the grid).
    if (!BackgroundPicture || !(TileWidth > 0) || !(TileHeight > 0) || Width <= 0 || Height <= 0)
        return;
    const float pw = float(BackgroundPicture->Width());
    const float ph = float(BackgroundPicture->Height());
    if (pw <= 0 || ph <= 0)
        return;
    // Tile sizes are in slide units. Scaling them by the slide's size on the screen makes the
    // tiles follow its zoom.
    const float tw = w * TileWidth / float(Width);
    const float th = h * TileHeight / float(Height);
    const TFloatVector3 tileX = {tw / pw, 0, 0};
    const TFloatVector3 tileY = {0, th / ph, 0};
    const TFloatPoint centre = {(corners[0].X + corners[2].X) / 2, (corners[0].Y + corners[2].Y) / 2};
    // Tiles needed on each side of the middle one. A width of 800 with tiles of 300 gives 1.33,
    // rounded up to 2, so five columns span 1500 and cover the slide.
    const int32_t nx = int32_t(std::ceil(float(Width) / TileWidth / 2));
    const int32_t ny = int32_t(std::ceil(float(Height) / TileHeight / 2));
    for (int32_t i = -nx; i <= nx; ++i)
        for (int32_t j = -ny; j <= ny; ++j)
            drawer->DrawImage(BackgroundPicture, {centre.X + float(i) * tw, centre.Y + float(j) * th, 0},
                              {pw / 2, ph / 2}, tileX, tileY, DefaultImageDrawParams);
}

// Loads the picture when there is none or its size setting has changed, works out the tile and
// shrinks large pictures. After a failure BackgroundPicture stays null, so the next call tries
// again.
void TYalSlide::LoadBackgroundPicture()
{
    if (BackgroundPicture && BackgroundSize == BackgroundSizeUsed)
        return;
    BackgroundSizeUsed = BackgroundSize;
    TOwned<TImage> picture(Host->LoadImage(BackgroundName));
    FreeAndNil(BackgroundOldPicture);
    FreeAndNil(BackgroundPicture);
    BackgroundRetired = false;
    if (!picture)
        return;
    auto* level = dynamic_cast<TSysBitmap*>(
        picture->Store()->GetLevelBitmap(0, PixelFormatR8G8B8, &TSysBitmap::ClassInfo));
    if (!level || level->Width() <= 0 || level->Height() <= 0)
        return;
    const int32_t pw = level->Width();
    const int32_t ph = level->Height();
    // Picks the side that makes a tile of size 100 cover the slide. On a slide of 800 by 600, a
    // picture of 1000 by 500 takes its height from the slide, 600, and becomes 1200 wide.
    if (float(Width) * float(ph) >= float(Height) * float(pw)) {
        TileWidth = BackgroundSize / 100 * float(Width);
        TileHeight = float(ph) / float(pw) * TileWidth;
    } else {
        TileHeight = BackgroundSize / 100 * float(Height);
        TileWidth = float(pw) / float(ph) * TileHeight;
    }
    int32_t a = pw;
    int32_t b = ph;
    // Halves while the picture is at least twice the tile both ways: 4000 by 2000 for a tile of
    // 600 by 300 stops at 1000 by 500. Halves round up, so 1 by 1 stays as it is and needs the
    // last test to end the loop.
    while (TileWidth > 0 && TileHeight > 0 && 2 * TileWidth <= float(a) && 2 * TileHeight <= float(b) &&
           (a > 1 || b > 1)) {
        a = (a + 1) / 2;
        b = (b + 1) / 2;
    }
    if (a != pw || b != ph) {
        TOwned<TSysBitmap> smaller(CreateSysBitmap(a, b, PixelFormatR8G8B8));
        ResizeBilinear24(level, smaller.get());
        TImage* made = WrapBitmapAsImage(smaller.release(), true, BackgroundName);
        // If no image can be made from the smaller bitmap, the full picture stays in use.
        if (made)
            picture.reset(made);
    }
    BackgroundPicture = picture.release();
}

void TYalSlide::PreloadImages(TDeviceDrawer* drawer)
{
    if (!drawer->Ready || drawer == PreloadedDrawer)
        return;
    try {
        // The layout runs the size survey for modified key points, so it comes before the children
        // prepare their pictures.
        UpdateLayout(true);
        if (BackgroundStyle == bsPicture) {
            LoadBackgroundPicture();
            if (BackgroundPicture)
                drawer->PreloadImage(BackgroundPicture, DefaultImageDrawParams);
        }
        TYalObject::PreloadImages(drawer);
    } catch (const std::exception&) {
        // A picture that fails now is loaded again when the slide is drawn.
    }
    // Also set after a caught failure, so the preload is not repeated for this drawer until
    // ReleaseImages clears the mark.
    PreloadedDrawer = drawer;
}

void TYalSlide::ReleaseImages(TDeviceDrawer* drawer)
{
    if (BackgroundPicture)
        drawer->ReleaseImage(BackgroundPicture);
    TYalObject::ReleaseImages(drawer);
    PreloadedDrawer = nullptr;
}

// With Start 10, EffectTime 2, End 20 and NextEffectTime 3, the four anchors are 10, 12, 20 and
// 23: the slide stays through the next slide's effect.
double TYalSlide::GetAnchorTime(TKeyPointOrigin origin)
{
    switch (origin) {
    case koSlideBegin:
        return Start;
    case koPrevEffectEnd:
        return Start + EffectTime;
    case koNextEffectBegin:
        return End;
    case koSlideEnd:
        return End + NextEffectTime;
    }
    KivAssert(false);
    return 0;
}

void TYalSlide::GetContainerSize(float& width, float& height)
{
    // The slide's own size serves as its container, so fitting compares equal sizes.
    width = float(Width);
    height = float(Height);
}

void TYalSlide::GetContainerTransform(TFloatFrame3D& frame)
{
    InitFrame3D(frame, {Offset.X, Offset.Y, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1});
}

bool TYalSlide::ScreenToLocal(const TFloatPoint& screen, float& x, float& y)
{
    (void)screen;
    (void)x;
    (void)y;
    // The slide itself is not a target for clicks: when no child takes the point, FindObjectAt
    // gives null.
    return false;
}

// Sets the perspective that the objects read from the slide, surveys the picture sizes if key
// points have changed, and then lays out the tree.
bool TYalSlide::UpdateLayout(bool recursive)
{
    Buffered = false;
    const TFloatVector3 camera = Host->Camera();
    const double d = -camera.Z;
    // With the camera 1000 away and a height of 600 this is 1000 * 0.577 / 600, about 0.96.
    // Without a height or a camera in front, the bare tangent avoids a division by zero.
    PerspectiveFactor = float(d > 0 && Height > 0 ? d * DefaultPerspective / Height : DefaultPerspective);
    if (!Surveying && HasModifiedKeyPoints())
        SurveyPictureSizes();
    return TYalObject::UpdateLayout(recursive);
}

void TYalSlide::LoadFromSection(TCommonIniSection* mainSection, TCommonIniSection* slideSection, double effectTime,
                                double nextEffectTime, int32_t index)
{
    SlideIndex = index;
    const int32_t count = IniReadInteger(mainSection, u"opt_slidescount", 0);
    auto synchPos = [&](int32_t i, double defaultValue) {
        return IniReadFloat(mainSection, u"opt_synchpos" + Utf8ToWide(std::to_string(i)), defaultValue);
    };
    // Positions are numbered from 1, and slide i runs from position i to position i + 1. An index
    // outside 1 to count starts at 0.
    Start = index <= 0 || index > count ? 0 : synchPos(index, 0);
    // The last slide has no following position, so its End equals its Start.
    End = index < 0 || index >= count ? Start : synchPos(index + 1, std::round(Start));
    EffectTime = effectTime;
    NextEffectTime = nextEffectTime;
    ReadBackground(mainSection, slideSection);
    if (slideSection) {
        Name = slideSection->GetName();
        ReadChildren(slideSection);
    }
}

void TYalSlide::ReadBackground(TCommonIniSection* mainSection, TCommonIniSection* slideSection)
{
    // Goes back to the defaults first, because ReadBackgroundKeys sets just the values its style
    // uses. This may raise Changed even when the same background is read again.
    SetBackgroundSize(100);
    SetBackgroundStyle(bsColor);
    SetBackgroundColor1({});
    SetBackgroundColor2({});
    std::u16string name;
    // The old name is put aside so that the keys are read into an empty one. It returns below
    // before SetBackgroundName, which can then compare old and new and keeps the loaded picture if
    // the name is the same.
    std::swap(name, BackgroundName);
    // The slide's own keys count only when both switches are 1; otherwise the show's common keys
    // with their prefix apply.
    const bool personal = slideSection && slideSection->ReadString(u"UsePersonal", u"") == u"1" &&
                          slideSection->ReadString(u"Pers_Fon", u"") == u"1";
    if (personal)
        ReadBackgroundKeys(slideSection, u"");
    else if (mainSection)
        ReadBackgroundKeys(mainSection, u"opt_");
    std::u16string read;
    std::swap(read, BackgroundName);
    BackgroundName = std::move(name);
    SetBackgroundName(read);
}

void TYalSlide::ReadBackgroundKeys(TCommonIniSection* section, const std::u16string& prefix)
{
    auto readColor = [&](const std::u16string& key, const TFColor& current) {
        // The file holds colours with red in the low byte, so the default is turned round before
        // reading: pure red, FF0000 here, becomes 0000FF.
        const uint32_t currentRef = SwapRedBlue(uint32_t(current.R) << 16 | uint32_t(current.G) << 8 | current.B);
        return ColorRefToFColor(uint32_t(IniReadInteger(section, prefix + key, int32_t(currentRef))));
    };
    switch (IniReadInteger(section, prefix + u"bstyle", 0)) {
    case 1:
        SetBackgroundStyle(bsColor);
        SetBackgroundColor1(readColor(u"bname", BackgroundColor1));
        break;
    case 2:
        BackgroundName = section->ReadString(prefix + u"bname", BackgroundName);
        SetBackgroundSize(float(IniReadFloat(section, prefix + u"bsize", BackgroundSize)));
        // Without a name the style stays the plain colour that ReadBackground set.
        if (!BackgroundName.empty())
            SetBackgroundStyle(bsPicture);
        break;
    case 3:
        switch (IniReadInteger(section, prefix + u"bcolorstyle", 0)) {
        case 1:
            SetBackgroundStyle(bsVerticalGradient);
            break;
        case 2:
            SetBackgroundStyle(bsHorizontalGradient);
            break;
        default:
            return;
        }
        SetBackgroundColor1(readColor(u"bcolor1", BackgroundColor1));
        SetBackgroundColor2(readColor(u"bcolor2", BackgroundColor2));
        break;
    default:
        break;
    }
}

void TYalSlide::SetBackgroundName(const std::u16string& name)
{
    if (CompareTextW(name, BackgroundName) == 0)
        return;
    BackgroundName = name;
    BackgroundRetired = true;
    if (BackgroundPicture) {
        // The picture in use is set aside instead of freed; the next LoadBackgroundPicture or
        // Dispose frees it. There is room for one, so an earlier one goes first.
        FreeAndNil(BackgroundOldPicture);
        BackgroundOldPicture = BackgroundPicture;
        BackgroundPicture = nullptr;
    }
    Changed = true;
}

void TYalSlide::SetBackgroundStyle(uint8_t style)
{
    if (style != BackgroundStyle) {
        BackgroundStyle = style;
        Changed = true;
    }
}

void TYalSlide::SetBackgroundColor1(const TFColor& color)
{
    if (!(color == BackgroundColor1)) {
        BackgroundColor1 = color;
        Changed = true;
    }
}

void TYalSlide::SetBackgroundColor2(const TFColor& color)
{
    if (!(color == BackgroundColor2)) {
        BackgroundColor2 = color;
        Changed = true;
    }
}

void TYalSlide::SetBackgroundSize(float size)
{
    // A tile of no size would never fill the slide.
    if (!(size > 0) || !std::isfinite(size))
        return;
    if (size != BackgroundSize) {
        BackgroundSize = size;
        Changed = true;
    }
}

void TYalDialog::Draw(TDeviceDrawer* drawer)
{
    // The dialog does not call DrawSelf and clears its marks after its children have been drawn,
    // where the base class does so before.
    for (TYalObject* child : Children)
        drawer->DrawItem(child);
    ClearModified(false);
}

bool TYalSlide::SetTimeAndUpdate(bool recursive, double t)
{
    // Nothing to do if the time is the same, no update is forced and no object asks for a redraw.
    // The false result tells the caller that there is nothing new to draw.
    if (t == LastTime && !ForceUpdate && !NeedsRedraw())
        return false;
    const bool result = TYalObject::SetTimeAndUpdate(recursive, t);
    LastTime = t;
    return result;
}

// ---- shadows ----------------------------------------------------------------------------------

void DrawShadow(TDeviceDrawer* drawer, TShadow* shadow, const TFloatVector3& origin, const TFloatPoint& offset,
                const TFloatVector3& axisW, const TFloatVector3& axisH, float sizeMeasure, float distance,
                float angle, float opacity)
{
    if (!shadow)
        return;
    // Must be set before Placement is asked, which works on this shadow object.
    shadow->SizeMeasure = sizeMeasure;
    const std::optional<TShadowPlacement> place =
        shadow->Placement(origin, offset, axisW, axisH, distance, angle, opacity);
    // No placement means there is no shadow to draw for these values.
    if (!place)
        return;
    TImageDrawParams params = DefaultImageDrawParams;
    params.Opacity = opacity;
    drawer->DrawImage(shadow->Image, place->Origin, place->Offset, place->AxisW, place->AxisH, params);
}

void PrepareShadowTextures(TDeviceDrawer* drawer, TShadow* shadow)
{
    if (shadow && shadow->Image)
        drawer->PreloadImage(shadow->Image, DefaultImageDrawParams);
}

void ReleaseShadowTextures(TDeviceDrawer* drawer, TShadow* shadow)
{
    if (shadow && shadow->Image)
        drawer->ReleaseImage(shadow->Image);
}

// ---- TImageWrapper ----------------------------------------------------------------------------

void TImageWrapper::Dispose()
{
    FreeAndNil(Picture);
    TCommonObject::Dispose();
}

TImageWrapper* FindImageWrapper(TImage* picture)
{
    if (!picture)
        return nullptr;
    // The wrapper hangs among the picture's attachments, which may hold other types too; the first
    // of the right type is taken.
    TList* attachments = picture->GetAttachments();
    for (int32_t i = 0; i < attachments->Count(); ++i)
        if (auto* wrapper = dynamic_cast<TImageWrapper*>(attachments->Get(i)))
            return wrapper;
    return nullptr;
}
