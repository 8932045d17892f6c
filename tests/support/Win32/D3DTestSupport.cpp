/*
 * Gives tests a real Direct3D 9 renderer on a small window and the means to compare what it draws,
 * pixel by pixel. SetUp builds engine, window, device and renderer in that order, and the other
 * fixture methods rely on those members. A test typically binds a target with MakeTarget, draws a
 * quad from MakeQuad, then calls ReadTarget, which copies the pixels into system memory as ARGB
 * values. The colour helpers convert, compare and print such values.
 */
#include "../D3DTestSupport.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace {

constexpr const wchar_t* TestWindowClass = L"YalD3DTestWindow";

ATOM RegisterTestClass()
{
    // The static initialiser runs once per process, so further windows reuse the class;
    // registering the same name again would fail.
    static ATOM atom = [] {
        WNDCLASSW wc = {};
        wc.lpfnWndProc = DefWindowProcW;
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.lpszClassName = TestWindowClass;
        return RegisterClassW(&wc);
    }();
    return atom;
}

}  // namespace

TTestWindow::TTestWindow(int32_t width, int32_t height, bool visible)
{
    RegisterTestClass();
    // WS_POPUP has no frame or caption, so the client area is the full width by height.
    FHandle = CreateWindowExW(WS_EX_TOOLWINDOW, TestWindowClass, L"d3d test", WS_POPUP | (visible ? WS_VISIBLE : 0), 0,
                              0, width, height, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
}

TTestWindow::~TTestWindow()
{
    if (FHandle)
        DestroyWindow(FHandle);
}

TColorF ToColorF(uint32_t argb)
{
    return {float(argb >> 24) / 255.0f, float((argb >> 16) & 255) / 255.0f, float((argb >> 8) & 255) / 255.0f,
            float(argb & 255) / 255.0f};
}

uint32_t ToARGB(const TColorF& c)
{
    // Clamping comes first so that an out-of-range channel can't spill into its neighbour's bits.
    // 0.5 gives 127.5, which lround takes to 128.
    auto q = [](float f) { return uint32_t(std::lround(std::clamp(f, 0.0f, 1.0f) * 255.0f)); };
    return (q(c.A) << 24) | (q(c.R) << 16) | (q(c.G) << 8) | q(c.B);
}

int32_t ColorDistance(uint32_t a, uint32_t b, bool ignoreAlpha)
{
    // The result is the largest difference in one channel, not a sum: 0xFF102030 against
    // 0xFF132130 gives 3. Ignoring alpha ends the loop before shift 24.
    int32_t d = 0;
    for (int shift = 0; shift < (ignoreAlpha ? 24 : 32); shift += 8)
        d = std::max(d, std::abs(int32_t((a >> shift) & 255) - int32_t((b >> shift) & 255)));
    return d;
}

std::string HexColor(uint32_t c)
{
    char b[16];
    std::snprintf(b, sizeof b, "%08X", unsigned(c));
    return b;
}

IDirect3DDevice9* DeviceOf(TDrawDevice* device)
{
    int32_t index = 0;
    if (!device->Stores()->FindClass(ClassRef<TDevStore>(), index))
        return nullptr;
    return static_cast<TDevStore*>(device->Stores()->Get(index))->Device();
}

TPixels ReadRenderTarget(IDirect3DDevice9* device, IDirect3DSurface9* surface)
{
    TPixels out;
    D3DSURFACE_DESC desc = {};
    if (!device || !surface || FAILED(surface->GetDesc(&desc)))
        return out;
    // GetRenderTargetData needs a system-memory surface of the same size and format as the source;
    // the copy can then be locked for reading.
    IDirect3DSurface9* copy = nullptr;
    if (FAILED(device->CreateOffscreenPlainSurface(desc.Width, desc.Height, desc.Format, D3DPOOL_SYSTEMMEM, &copy,
                                                   nullptr)))
        return out;
    D3DLOCKED_RECT lr = {};
    if (SUCCEEDED(device->GetRenderTargetData(surface, copy)) && SUCCEEDED(copy->LockRect(&lr, nullptr, D3DLOCK_READONLY))) {
        out.Width = int32_t(desc.Width);
        out.Height = int32_t(desc.Height);
        out.Data.resize(size_t(out.Width) * size_t(out.Height));
        for (int32_t y = 0; y < out.Height; ++y) {
            // Pitch counts bytes and may exceed the width times four, so the row offset is added
            // before the cast. Pixels are read as 32 bits, so the surface needs a 32-bit format.
            auto* row = reinterpret_cast<const uint32_t*>(static_cast<const uint8_t*>(lr.pBits) + y * lr.Pitch);
            // The top byte of X8R8G8B8 is undefined; setting it to FF makes such pixels compare as
            // opaque.
            for (int32_t x = 0; x < out.Width; ++x)
                out.Data[size_t(y) * size_t(out.Width) + size_t(x)] =
                    desc.Format == D3DFMT_X8R8G8B8 ? (row[x] | 0xFF000000u) : row[x];
        }
        copy->UnlockRect();
    }
    copy->Release();
    return out;
}

bool FillTexture(T3DTexture* texture, int32_t width, int32_t height,
                 void (*fill)(uint8_t* pixel, int32_t x, int32_t y, void* data), void* data)
{
    auto* t = dynamic_cast<T3DTexture9*>(texture);
    if (!t)
        return false;
    D3DLOCKED_RECT lr = {};
    if (FAILED(t->Texture()->LockRect(0, &lr, nullptr, 0)))
        return false;
    D3DSURFACE_DESC desc = {};
    t->Texture()->GetLevelDesc(0, &desc);
    // Formats not named here count as four bytes. With R5G6B5 and a pitch of 64, pixel (3, 2)
    // starts at byte 2 * 64 + 3 * 2 = 134.
    int32_t bpp = desc.Format == D3DFMT_L8 || desc.Format == D3DFMT_A8 ? 1 : desc.Format == D3DFMT_R5G6B5 ? 2 : 4;
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x)
            fill(static_cast<uint8_t*>(lr.pBits) + y * lr.Pitch + x * bpp, x, y, data);
    t->Texture()->UnlockRect(0);
    return true;
}

void D3DTest::SetUp()
{
    Engine = Create3DEngine9();
    ASSERT_NE(Engine, nullptr) << "Direct3D 9 gives no engine";
    Window = new TTestWindow(FWidth, FHeight);
    ASSERT_NE(Window->Handle(), nullptr);
    Device = New<TSysDevice>(Window->Handle());
    Renderer = static_cast<T3DRenderer9*>(Engine->CreateRenderer(Device, WindowedParams()));
    ASSERT_NE(Renderer, nullptr) << "CreateRenderer: " << int(Engine->LastResult());
}

void D3DTest::TearDown()
{
    // Teardown reverses the order of creation; the window goes last because the device was made on
    // its handle.
    FreeAndNil(Renderer);
    FreeAndNil(Device);
    FreeAndNil(Engine);
    delete Window;
    Window = nullptr;
}

TRendererParams D3DTest::WindowedParams() const
{
    TDisplayMode mode;
    Engine->GetDisplayMode(mode, 0);
    return TRendererParams{true, FWidth, FHeight, 0, mode.Format, 0};
}

T3DTexture* D3DTest::MakeTarget(T3DTextureKind kind)
{
    T3DTexture* target = Renderer->CreateTexture(kind, FWidth, FHeight, false);
    if (!target)
        return nullptr;
    T3DMatrix identity;
    for (int i = 0; i < 4; ++i)
        identity.M[i][i] = 1;
    // The checks stop at the first failure, and the target is then freed. On success it stays
    // bound, and identity transforms let vertices be given directly in clip space.
    if (!Renderer->SetRenderTarget(target->GetSurface(0)) ||
        !Renderer->SetViewport(TRect{0, 0, FWidth, FHeight}, 0, 1) || !Renderer->SetCullMode(true) ||
        !Renderer->SetTransform(TransformWorld, identity) || !Renderer->SetTransform(TransformView, identity) ||
        !Renderer->SetTransform(TransformProjection, identity)) {
        Free(target);
        return nullptr;
    }
    return target;
}

TPixels D3DTest::ReadTarget(T3DTexture* target)
{
    // A surface of another type becomes null, for which ReadRenderTarget returns empty pixels.
    auto* s = dynamic_cast<T3DSurface9*>(target->GetSurface(0));
    return ReadRenderTarget(DeviceOf(Device), s ? s->Surface() : nullptr);
}

T3DVertexList* D3DTest::MakeQuad(float u0, float v0, float u1, float v1, uint32_t diffuse, int32_t sets)
{
    T3DVertexList* list = Renderer->CreateVertexList(4, VertexDiffuse, sets);
    if (!list)
        return nullptr;
    // Direct3D 9 puts pixel centres on whole screen coordinates: the quad's
    // edges lie half a pixel up and left of the target's.
    const float dx = 1.0f / float(FWidth), dy = 1.0f / float(FHeight);
    // Clip space spans 2 units, so at width 64 a pixel is 2/64 wide and dx, 1/64, is half of it. Y
    // points up, hence the plus sign on dy.
    const float xs[2] = {-1 - dx, 1 - dx}, ys[2] = {1 + dy, -1 + dy};
    const float us[2] = {u0, u1}, vs[2] = {v0, v1};
    T3DVertex v[4];
    for (int i = 0; i < 4; ++i) {
        // Bit 0 of i picks the column and bit 1 the row: top left, top right, bottom left, bottom
        // right. As a strip, these four vertices form the two triangles that cover the quad.
        int cx = i & 1, cy = i >> 1;
        v[i].X = xs[cx];
        v[i].Y = ys[cy];
        v[i].Z = 0.5f;
        v[i].Diffuse = diffuse;
        for (int s = 0; s < sets; ++s)
            v[i].Tex[s] = {us[cx], vs[cy]};
    }
    if (!list->SetVertices(0, v, 0, 4) || !list->SetPrimitive(0, 2, PrimitiveTriangleStrip)) {
        Free(list);
        return nullptr;
    }
    return list;
}
