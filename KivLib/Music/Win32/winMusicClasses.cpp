/*
 * Opens DirectSound through entry points looked up at start-up and puts its secondary buffers
 * behind the port that the portable streaming and clock logic calls. Start-up loads the library
 * and publishes the device factory. A device then opens DirectSound, and pass buffers and the
 * clock get ports made from that device's DirectSound object. A pass buffer's refill thread starts
 * playback and then refills on a wake or a timeout. The entry points and the hidden window are
 * shared by the devices, so the unit's end must come after the last device is gone.
 */
#include "KivLib/Music/Win32/winMusicClasses.h"

#include <objbase.h>

#include <cstring>

#include "KivLib/SysLock.h"
#include "KivLib/Win32/winAPI.h"
#include "KivLib/Win32/winDumbWindow.h"
#include "KivLib/zuLog.h"
#include "KivLib/zuUnits.h"

namespace {

using TDirectSoundCreate8 = HRESULT(WINAPI*)(LPCGUID device, IDirectSound8** object, IUnknown* outer);
using TDirectSoundCreate = HRESULT(WINAPI*)(LPCGUID device, IDirectSound** object, IUnknown* outer);

HMODULE DirectSoundLibrary = nullptr;
TDirectSoundCreate8 DirectSoundCreate8Proc = nullptr;
TDirectSoundCreate DirectSoundCreateProc = nullptr;
// Made by the first device and used again by later ones. Disposing a device leaves it alone;
// EndDirectSound frees it.
TDumbWindow* SoundWindow = nullptr;

constexpr const char16_t* RefillThreadStuckText = u"Assertion failure [winDSEventThread]: refill thread did not end";
// Where the hidden window lies: off the screen, tiny.
constexpr TRect SoundWindowRect{-16, -16, 12, 12};

void StartDirectSound()
{
    // From the system folder only: a dsound.dll planted beside the program
    // would run inside every show.
    DirectSoundLibrary = LoadSystemLibrary(u"dsound.dll");
    // Either lookup may give nil; the device's constructor tests each pointer before calling it.
    if (DirectSoundLibrary) {
        DirectSoundCreate8Proc =
            reinterpret_cast<TDirectSoundCreate8>(GetProcAddress(DirectSoundLibrary, "DirectSoundCreate8"));
        DirectSoundCreateProc =
            reinterpret_cast<TDirectSoundCreate>(GetProcAddress(DirectSoundLibrary, "DirectSoundCreate"));
    }
    // Set even when the library did not load. A device can then still be made, but it has no
    // DirectSound object and IsReady answers false.
    CreateWaveOutDeviceProc = CreateWaveOutDevice;
}

void EndDirectSound()
{
    // The factory goes first, so no new device is made during the teardown. The library goes last,
    // after the pointers into it are cleared.
    CreateWaveOutDeviceProc = nullptr;
    Free(std::exchange(SoundWindow, nullptr));
    DirectSoundCreate8Proc = nullptr;
    DirectSoundCreateProc = nullptr;
    if (HMODULE m = std::exchange(DirectSoundLibrary, nullptr))
        FreeLibrary(m);
}

TUnitRegistration Unit(TUnitOrder::winMusicClasses, "winMusicClasses", StartDirectSound, EndDirectSound);

WAVEFORMATEX ToWaveFormat(const TWaveFormatEx& f)
{
    WAVEFORMATEX w{};
    static_assert(sizeof w == sizeof f);
    // The two records are separate types of equal size, so the bytes are copied whole instead of
    // field by field.
    std::memcpy(&w, &f, sizeof w);
    return w;
}

// One secondary buffer of DirectSound behind the port; holds a reference to
// the DirectSound object of its own.
class TDSBufferPort : public TSoundBufferPort {
public:
    TDSBufferPort(IDirectSound* ds, IDirectSoundBuffer* buffer) : FDirectSound(ds), FBuffer(buffer)
    {
        // Balances the Release in Dispose. The buffer gets no AddRef, because the port takes over
        // the reference that CreateSoundBuffer returned.
        FDirectSound->AddRef();
    }
    void Dispose() override
    {
        // The buffer is released before the DirectSound object that made it.
        if (IDirectSoundBuffer* b = std::exchange(FBuffer, nullptr))
            b->Release();
        if (IDirectSound* ds = std::exchange(FDirectSound, nullptr))
            ds->Release();
        TSoundBufferPort::Dispose();
    }
    bool GetCurrentPosition(uint32_t& play, uint32_t& write) override
    {
        // Read into locals first, so the caller's play and write keep their values when the call
        // fails.
        DWORD p = 0, w = 0;
        if (FAILED(FBuffer->GetCurrentPosition(&p, &w)))
            return false;
        play = p;
        write = w;
        return true;
    }
    bool Lock(uint32_t offset, uint32_t bytes, TSoundRegions& r) override
    {
        DWORD n1 = 0, n2 = 0;
        // A span that runs past the end of the ring comes back in two parts. In a ring of 1000
        // bytes, locking 300 at offset 900 gives 100 bytes in the first region and 200 at the
        // start of the ring in the second. Locking 300 at offset 500 fits in the first, and the
        // second pointer is null.
        if (FAILED(FBuffer->Lock(offset, bytes, &r.Data1, &n1, &r.Data2, &n2, 0)))
            return false;
        r.Bytes1 = n1;
        r.Bytes2 = r.Data2 ? n2 : 0;
        return true;
    }
    void Unlock(const TSoundRegions& r) override { FBuffer->Unlock(r.Data1, r.Bytes1, r.Data2, r.Bytes2); }
    TSoundPlayResult Play() override
    {
        const HRESULT hr = FBuffer->Play(0, 0, DSBPLAY_LOOPING);
        // A lost buffer is told apart from other failures because it can be restored and played
        // again.
        if (hr == DSERR_BUFFERLOST)
            return TSoundPlayResult::Lost;
        return SUCCEEDED(hr) ? TSoundPlayResult::Ok : TSoundPlayResult::Failed;
    }
    bool Restore() override { return SUCCEEDED(FBuffer->Restore()); }
    bool Stop() override { return SUCCEEDED(FBuffer->Stop()); }
    bool SetCurrentPosition(uint32_t offset) override { return SUCCEEDED(FBuffer->SetCurrentPosition(offset)); }
    bool SetVolume(int32_t volume) override { return SUCCEEDED(FBuffer->SetVolume(volume)); }
    bool GetVolume(int32_t& volume) override
    {
        LONG v = 0;
        if (FAILED(FBuffer->GetVolume(&v)))
            return false;
        volume = v;
        return true;
    }

private:
    IDirectSound* FDirectSound;
    IDirectSoundBuffer* FBuffer;
};

TwinWaveOutDevice& AsWinDevice(TWaveOutDevice* device)
{
    // A nil device fails the cast too, so it raises the same exception as a device of another
    // kind.
    auto* win = dynamic_cast<TwinWaveOutDevice*>(device);
    if (!win)
        throw EWaveOutDevice(WaveOutDeviceMismatchText);
    return *win;
}

// The secondary buffer of the description, or nil.
IDirectSoundBuffer* CreateSecondary(IDirectSound* ds, DWORD flags, uint32_t size, const TWaveFormatEx& format)
{
    // A device that could not open DirectSound has no object. Its buffers then take the same path
    // as buffers that DirectSound refused.
    if (!ds)
        return nullptr;
    WAVEFORMATEX w = ToWaveFormat(format);
    DSBUFFERDESC desc{};
    // DirectSound tells the revisions of this record apart by dwSize. In a 32-bit build, four
    // DWORDs, a pointer and a GUID make 16 + 4 + 16 = 36 bytes.
    static_assert(sizeof desc == 36 || sizeof(void*) == 8);
    desc.dwSize = sizeof desc;
    desc.dwFlags = flags;
    desc.dwBufferBytes = size;
    desc.lpwfxFormat = &w;
    IDirectSoundBuffer* buffer = nullptr;
    if (FAILED(ds->CreateSoundBuffer(&desc, &buffer, nullptr)))
        return nullptr;
    return buffer;
}

// Runs while the arguments for the base constructor of TwinWaveOutBuffer are worked out, so a
// wrong kind of device raises before any of the buffer exists. A nil result means that DirectSound
// gave no buffer.
TSoundBufferPort* MakePassPort(TWaveOutDevice* device, uint32_t size, const TWaveFormatEx& format)
{
    IDirectSound* ds = AsWinDevice(device).DirectSound();
    IDirectSoundBuffer* buffer = CreateSecondary(ds, WaveOutBufferFlags, size, format);
    return buffer ? New<TDSBufferPort>(ds, buffer) : nullptr;
}

TSoundBufferPort* MakeTimerPort(TWaveOutDevice* device)
{
    IDirectSound* ds = AsWinDevice(device).DirectSound();
    LogBefore(u"FDirectSound.CreateSoundBuffer", LogUnitTimerChannel, 129);
    IDirectSoundBuffer* buffer = CreateSecondary(ds, TimerBufferFlags, TimerBufferBytes, DefaultSoundFormat);
    LogAfter(u"FDirectSound.CreateSoundBuffer", LogUnitTimerChannel, 131);
    return buffer ? New<TDSBufferPort>(ds, buffer) : nullptr;
}

}  // namespace

// ---- TwinWaveOutDevice -----------------------------------------------------------------

TwinWaveOutDevice::TwinWaveOutDevice()
{
    CoInitialize(nullptr);
    if (!SoundWindow)
        SoundWindow = New<TDumbWindow>();
    // The window is there for SetCooperativeLevel below, which needs a window handle.
    SoundWindow->SetBounds(SoundWindowRect);
    if (DirectSoundCreate8Proc) {
        IDirectSound8* ds8 = nullptr;
        LogBefore(u"DirectSoundCreate8", LogUnitMusicClasses, 158);
        const HRESULT hr = DirectSoundCreate8Proc(nullptr, &ds8, nullptr);
        LogAfter(u"DirectSoundCreate8", LogUnitMusicClasses, 160);
        if (SUCCEEDED(hr) && ds8) {
            GetLog()->WriteLine(u"DirectSound8 <> nil [MusicClasses, 163]");
            // IDirectSound8 extends IDirectSound by one method at the end of
            // the same table; the headers declare the two apart.
            FDirectSound = reinterpret_cast<IDirectSound*>(ds8);
        }
    }
    // Also reached when DirectSoundCreate8 exists but failed, not only when the library lacks it.
    if (!FDirectSound && DirectSoundCreateProc) {
        IDirectSound* ds = nullptr;
        LogBefore(u"DirectSoundCreate", LogUnitMusicClasses, 167);
        const HRESULT hr = DirectSoundCreateProc(nullptr, &ds, nullptr);
        LogAfter(u"DirectSoundCreate", LogUnitMusicClasses, 169);
        if (SUCCEEDED(hr))
            FDirectSound = ds;
    }
    if (!FDirectSound) {
        GetLog()->WriteLine(u"!!! FDirectSound = nil [MusicClasses, 173]");
        return;
    }
    LogBefore(u"FDirectSound.SetCooperativeLevel", LogUnitMusicClasses, 184);
    if (FAILED(FDirectSound->SetCooperativeLevel(SoundWindow->Handle(), DirectSoundCooperativeLevel))) {
        GetLog()->WriteLine(u"<- !!! FDirectSound.SetCooperativeLevel [MusicClasses, 186]");
        // The DirectSound object is kept here although the device is not ready, so a non-nil
        // DirectSound() does not imply IsReady. Dispose releases it.
        return;
    }
    LogAfter(u"FDirectSound.SetCooperativeLevel", LogUnitMusicClasses, 189);
    FReady = true;
}

void TwinWaveOutDevice::Dispose()
{
    // Drops the device's own reference only; every port holds one that it added itself.
    if (IDirectSound* ds = std::exchange(FDirectSound, nullptr)) {
        LogBefore(u"FDirectSound := nil", LogUnitMusicClasses, 216);
        ds->Release();
        LogAfter(u"FDirectSound := nil", LogUnitMusicClasses, 218);
    }
    TWaveOutDevice::Dispose();
}

TWaveOutBuffer* TwinWaveOutDevice::CreateBuffer(const TWaveFormatEx& format)
{
    // The size is seconds times bytes per second. With two seconds, 44100 Hz 16-bit stereo at
    // 176400 bytes a second gives 352800 bytes.
    return New<TwinWaveOutBuffer>(this, WaveOutBufferSeconds * format.nAvgBytesPerSec, format);
}

TTimerChannel* TwinWaveOutDevice::CreateTimerChannel()
{
    return New<TwinTimerChannel>(this);
}

TWaveOutDevice* CreateWaveOutDevice()
{
    return New<TwinWaveOutDevice>();
}

// ---- TDSEventThread ------------------------------------------------------------------------

TDSEventThread::TDSEventThread(TCallback start, TCallback refill, void* data)
    : FStart(start), FRefill(refill), FData(data)
{
    // Both events reset themselves: one signal ends one wait, and several wakes before the thread
    // gets to wait count as one.
    FStop = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    FWake = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    // Created suspended, so StartRefillThread has stored the new object in FThread before a
    // callback can run. Nothing happens until Resume.
    FThread = CreateThread(nullptr, 0, &TDSEventThread::Run, this, CREATE_SUSPENDED, &FThreadId);
}

DWORD WINAPI TDSEventThread::Run(void* self)
{
    auto* t = static_cast<TDSEventThread*>(self);
    // When the thread is not admitted it ends at once, and neither callback is called.
    if (!ThreadEnter())
        return 0;
    t->FEntered = true;
    t->FStart(t->FData);
    const HANDLE events[2] = {t->FStop, t->FWake};
    // The stop event stands first because the wait reports the lowest signalled index: with both
    // events set, stop wins. A timeout refills just as a wake does.
    while (WaitForMultipleObjects(2, events, FALSE, RefillWakeMs) != WAIT_OBJECT_0)
        t->FRefill(t->FData);
    // Cleared before ThreadLeave, so that a Dispose that gives up waiting at this point does not
    // report a thread as lost that is already leaving.
    t->FEntered = false;
    ThreadLeave();
    return 0;
}

void TDSEventThread::Resume()
{
    if (FThread)
        ResumeThread(FThread);
}

void TDSEventThread::Wake()
{
    if (FWake)
        SetEvent(FWake);
}

void TDSEventThread::Dispose()
{
    if (FThread) {
        SetEvent(FStop);
        if (WaitForSingleObject(FThread, RefillThreadEndWaitMs) != WAIT_OBJECT_0) {
            GetLog()->WriteLine(RefillThreadStuckText);
            TerminateThread(FThread, 0);
            // A terminated thread never reaches its ThreadLeave, so ThreadLost is called in its
            // place. The exchange lets only one side account for the thread.
            if (FEntered.exchange(false))
                ThreadLost();
        }
        CloseHandle(std::exchange(FThread, nullptr));
    }
    // The events are closed after the thread has ended, since it waits on both handles.
    if (FStop)
        CloseHandle(std::exchange(FStop, nullptr));
    if (FWake)
        CloseHandle(std::exchange(FWake, nullptr));
    TCommonObject::Dispose();
}

// ---- TwinWaveOutBuffer ---------------------------------------------------------------------

TwinWaveOutBuffer::TwinWaveOutBuffer(TWaveOutDevice* device, uint32_t size, const TWaveFormatEx& format)
    : TStreamingWaveOutBuffer(device, MakePassPort(device, size, format), size, format)
{
}

void TwinWaveOutBuffer::Dispose()
{
    TStreamingWaveOutBuffer::Dispose();
}

void TwinWaveOutBuffer::StartRefillThread()
{
    // Lambdas without captures convert to the plain function pointers the thread takes; the buffer
    // itself travels as the data pointer.
    FThread = New<TDSEventThread>([](void* self) { static_cast<TwinWaveOutBuffer*>(self)->StartPlayback(); },
                                  [](void* self) { static_cast<TwinWaveOutBuffer*>(self)->Refill(); }, this);
    FThread->Resume();
}

void TwinWaveOutBuffer::WakeRefillThread()
{
    if (FThread)
        FThread->Wake();
}

void TwinWaveOutBuffer::EndRefillThread()
{
    // Freeing waits for the thread, up to RefillThreadEndWaitMs. It must not be called on the
    // refill thread, which would then wait for itself. FThread is cleared first, so
    // WakeRefillThread finds nil meanwhile.
    Free(std::exchange(FThread, nullptr));
}

// ---- TwinTimerChannel ------------------------------------------------------------------------

TwinTimerChannel::TwinTimerChannel(TWaveOutDevice* device) : TPolledTimerChannel(device, MakeTimerPort(device)) {}
