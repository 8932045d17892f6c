// A fault-injecting gate over the Direct3D 9 interfaces, for the tests of
// the Direct3D layer. Windows only.
//
// While a TD3D9FaultGate lives it is installed as the stand-in of
// "Direct3DCreate9" (ReplaceDirect3DCreate9): every interface the layer
// then gets is a wrapper of the gate over Wine's own object, made by the
// gate when a call hands one out. Each wrapper forwards to Wine's object,
// counts its own references (the real object is released with the
// wrapper's last reference) and reports every call by name
// ("Device.SetTexture", "Surface.LockRect", "SwapChain.Present", ...; the
// entry itself is "Direct3DCreate9").
//
// A call can be armed to fail at its n-th occurrence from now with a chosen
// result. An armed call is refused: Wine's object is not called. Calls that
// end something (the unlocks, "Device.EndScene" and "Device.SetTexture(nil)",
// a texture unbound) are carried out first and then reported as failed: a
// caller cannot take back a failed unlock.
//
// The gate also keeps what a caller could leave behind: wrappers alive
// (references), locks held, textures and shaders bound, scenes open. Calls
// the layer is not expected to make and that would hand out unwrapped
// interfaces answer D3DERR_INVALIDCALL and are listed in Unexpected.
//
// Threads: every record is guarded by the gate's own lock.
#pragma once

#include <windows.h>
#include <d3d9.h>

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "YalLib2/3DBasics/Win32/Direct3D9.h"

class TD3D9FaultGate {
public:
    // Installs the gate; the stand-in installed before comes back with its
    // end.
    TD3D9FaultGate();
    ~TD3D9FaultGate();
    TD3D9FaultGate(const TD3D9FaultGate&) = delete;
    TD3D9FaultGate& operator=(const TD3D9FaultGate&) = delete;

    // The occurrence-th call of the name from now on (1: the next) fails
    // with the result; one armed call at a time.
    void Arm(const std::string& call, int32_t occurrence, HRESULT result);
    void Disarm();
    // Whether the armed failure has been given.
    bool Fired() const;

    // The names of the calls that can fail (those with a result), made
    // between StartLog and TakeLog, in order.
    void StartLog();
    std::vector<std::string> TakeLog();
    // How often the call was made since the gate was installed.
    int32_t Calls(const std::string& call) const;

    int32_t LiveObjects() const;
    int32_t Locks() const;
    int32_t BoundTextures() const;
    int32_t BoundShaders() const;
    int32_t OpenScenes() const;
    std::vector<std::string> Unexpected() const;

    // ---- for the wrappers ----
    // Counts and logs the call; the armed result when it is due, else S_OK.
    HRESULT Enter(const std::string& call);
    // A call that ends something, already performed with the result given:
    // the armed result when it is due, else that result.
    HRESULT Closing(const std::string& call, HRESULT performed);
    // Counts a call that has no result to fail with.
    void Count(const std::string& call);
    HRESULT Unexpected(const std::string& call);
    void Born(void* wrapper, void* real);
    void Died(void* wrapper);
    // The real object of a wrapper; the pointer itself when it is none.
    void* RealOf(void* wrapper) const;
    void Bound(void* device, DWORD stage, bool bound);
    void ShaderBound(void* device, bool bound);
    void Scene(void* device, bool open);
    void Locked(void* object, int32_t delta);
    // The entry's work: the real interface, wrapped; nil when armed.
    IDirect3D9* Create(UINT sdkVersion);

private:
    mutable std::mutex FLock;
    std::string FArmedCall;
    int32_t FArmedLeft = 0;
    HRESULT FArmedResult = S_OK;
    bool FFired = false;
    bool FLogging = false;
    std::vector<std::string> FLog;
    std::map<std::string, int32_t> FCalls;
    std::map<void*, void*> FLive;
    std::map<void*, int32_t> FLocks;
    std::map<std::pair<void*, DWORD>, bool> FBound;
    std::map<void*, bool> FShaders;
    std::map<void*, bool> FScenes;
    std::vector<std::string> FUnexpected;
    TDirect3DCreate9Proc FSavedStandIn = nullptr;
};

// The installed gate (fails the check when there is none).
TD3D9FaultGate& Gate();
