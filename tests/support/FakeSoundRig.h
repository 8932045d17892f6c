// A music player on the recording fake device, with the sounds it opens held
// in memory by name: the rig of the channel and pass tests.
//
// The player owns a proxy of the rig's fake device, so the fake (and what it
// recorded) outlives the player and the passes the killer still holds.
// Finishing the rig frees the player while a pump thread drives the manual
// clock, then waits until the killer has freed every buffer.
#pragma once

#include <chrono>
#include <map>
#include <thread>

#include "KivLib/Music/ChannelKiller.h"
#include "KivLib/Music/MusicClasses.h"
#include "KivLib/zuTimeUtils.h"
#include "support/FakeWaveOut.h"
#include "support/SoundTestSupport.h"

class TFakeDeviceProxy : public TWaveOutDevice {
public:
    explicit TFakeDeviceProxy(TFakeWaveOutDevice* fake) : FFake(fake) {}
    bool IsReady() override { return FFake->IsReady(); }
    TWaveOutBuffer* CreateBuffer(const TWaveFormatEx& f) override { return FFake->CreateBuffer(f); }
    TTimerChannel* CreateTimerChannel() override { return FFake->CreateTimerChannel(); }

private:
    TFakeWaveOutDevice* FFake;
};

inline TFakeWaveOutDevice* RigDevice = nullptr;
inline TWaveOutDevice* MakeRigProxy()
{
    return New<TFakeDeviceProxy>(RigDevice);
}

class TSoundRig {
public:
    TSoundRig()
    {
        RigDevice = &Device;
        FSavedProc = CreateWaveOutDeviceProc;
        CreateWaveOutDeviceProc = MakeRigProxy;
        Player = New<TMusicPlayerClass>();
        Player->SetOpenStreamHandler({&TSoundRig::Open, this});
    }
    ~TSoundRig()
    {
        Finish();
        CreateWaveOutDeviceProc = FSavedProc;
        RigDevice = nullptr;
    }
    TSoundRig(const TSoundRig&) = delete;
    TSoundRig& operator=(const TSoundRig&) = delete;

    // Frees the player with the clock running, then waits for the killer.
    void Finish()
    {
        Pumping([&] { Free(std::exchange(Player, nullptr)); });
        WaitForKiller();
    }
    // Runs the action while a thread drives the clock.
    template <class F>
    void Pumping(F action)
    {
        std::atomic<bool> done{false};
        std::thread pump([&] {
            while (!done.load()) {
                Device.Advance(FakeRefillStepMs);
                SleepMs(1);
            }
        });
        action();
        done = true;
        pump.join();
    }
    // Drives the clock by 10 ms every real millisecond until the condition
    // holds, for at most WaitRealMs of real time.
    template <class F>
    bool DriveUntil(F done)
    {
        const uint32_t start = GetMsecSinceStart();
        while (!done()) {
            if (GetMsecSinceStart() - start > WaitRealMs)
                return false;
            Device.Advance(FakeRefillStepMs);
            SleepMs(1);
        }
        return true;
    }
    // Until the killer has freed every buffer.
    bool WaitForKiller()
    {
        return DriveUntil([&] { return Device.LiveCount() == 0; });
    }
    // Until the channel lists only its current pass.
    bool WaitForOnePass(TChannelMusic* c)
    {
        return DriveUntil([&] { return c->PassCount() <= 1; });
    }
    static constexpr uint32_t WaitRealMs = 20000;

    TChannelMusic* Channel(const std::u16string& name, int32_t start = -1)
    {
        return static_cast<TChannelMusic*>(Player->CreateChannel(name, start));
    }

    TFakeWaveOutDevice Device;
    TMusicPlayerClass* Player = nullptr;
    std::map<std::u16string, std::string> Files;
    int32_t Opens = 0;

private:
    static TStream* Open(void* data, TCommonObject*, const std::u16string& name)
    {
        auto* rig = static_cast<TSoundRig*>(data);
        const auto it = rig->Files.find(name);
        if (it == rig->Files.end())
            return nullptr;
        ++rig->Opens;
        return ProbeWith(it->second).release();
    }
    TCreateWaveOutDeviceProc FSavedProc = nullptr;
};
