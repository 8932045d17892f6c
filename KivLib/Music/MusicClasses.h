// The music player and its channels as the show's music code sees them.
//
// TMusicPlayer (concretely TMusicPlayerClass) is the sound device: it opens
// channels by sound name, keeps their volume under one master volume and
// offers the device clock (made on the first GetTime). A channel (TChannel,
// concretely TChannelMusic) is one sound that can play, stop with a fade and
// be positioned; it plays through passes (TMusicChannel), the last of which
// is the current one, while earlier ones fade out or wait for the channel
// killer, which reports each freed pass back (OnMusicChannelDone).
//
// Ownership: the player owns its device, its clock and the channels it
// lists (its end frees those still there); the owner of a channel frees it
// with Free, which removes it from the player's list. A channel owns its
// passes until it hands them to the killer.
//
// Locking: the player's list lock guards its list and the making of its
// clock; each channel's lock guards its passes and its saved position
// (OnMusicChannelDone takes it on the killer's thread). Channel's Dispose
// waits for the killer without its lock.
//
// Raises: the check "Assertion failure" for a channel or pass not found in
// its list.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "KivLib/Music/MusicChannel.h"
#include "KivLib/Music/MusicTypes.h"
#include "KivLib/Music/WaveOut.h"
#include "KivLib/SysLock.h"

class TChannel;

// How long a channel's end waits for the killer to free its passes.
constexpr uint32_t ChannelDisposeWaitStepMs = 10;
constexpr int32_t ChannelDisposeWaitSteps = 300;
// The cross-fade of a repositioned playing channel, and the fade of the
// passes at a channel's end.
constexpr int32_t ChannelCrossFadeMs = 10;
constexpr const char16_t* ChannelPassesLeftText =
    u"Assertion failure [MusicClasses]: channel passes not freed in time, left to the killer: ";

// Set by the composite soundtrack unit: fills the media information of a
// composite soundtrack name. Nil until then. The name is handed on whole, so
// that file names outside the ANSI code page inside it survive.
using TGetCompositeMediaInfoProc = bool (*)(const std::u16string& name, TMediaInfo& info);
extern TGetCompositeMediaInfoProc GetCompositeMediaInfoProc;

class TMusicPlayer : public TCommonObject {
public:
    virtual bool IsReady() = 0;
    virtual float GetVolume() { return FVolume; }
    virtual void SetVolume(float volume) { FVolume = volume; }
    virtual void SetCloseStreamHandler(const TStreamCloseHandler& handler) = 0;
    virtual void SetOpenStreamHandler(const TStreamOpenHandler& handler) = 0;
    virtual TStreamOpenHandler GetOpenStreamHandler() = 0;
    virtual TStreamCloseHandler GetCloseStreamHandler() = 0;
    virtual double GetTime() = 0;
    // A channel, or nil; start is ms or -1.
    virtual TChannel* CreateChannel(const std::u16string& name, int32_t start) = 0;

protected:
    float FVolume = 1.0f;
};

class TChannel : public TCommonObject {
public:
    virtual TMusicPlayer* GetPlayer() = 0;
    virtual std::u16string GetName() = 0;
    virtual float GetVolume() = 0;
    virtual void SetVolume(float volume) = 0;
    virtual int32_t GetDuration() = 0;
    virtual int32_t GetPosition() = 0;
    virtual void SetPosition(int32_t ms) = 0;
    virtual float GetMasterVolume() { return FMasterVolume; }
    virtual void SetMasterVolume(float volume);
    virtual bool Play(int32_t fadeMs) = 0;
    virtual bool Stop(int32_t fadeMs) = 0;
    virtual bool IsPlaying() = 0;

    bool Valid() const { return FValid; }

protected:
    float FMasterVolume = 1.0f;
    bool FValid = false;
};

class TMusicPlayerClass;

class TCustomChannel : public TChannel {
public:
    TCustomChannel(TMusicPlayerClass* player, const TStreamCloseHandler& closeHandler,
                   const TStreamOpenHandler& openHandler, const std::u16string& name);
    void Dispose() override;

    TMusicPlayer* GetPlayer() override;
    std::u16string GetName() override { return FName; }
    int32_t GetDuration() override { return int32_t(FMediaInfo.Duration); }

    // Cleared by the player when it no longer lists the channel.
    void ClearPlayer() { FPlayer = nullptr; }
    const TMediaInfo& MediaInfo() const { return FMediaInfo; }

protected:
    TMediaInfo FMediaInfo;
    TSafeCriticalSection* FLock = nullptr;
    TMusicPlayerClass* FPlayer;
    std::u16string FName;
    TStreamOpenHandler FOpenHandler;
    TStreamCloseHandler FCloseHandler;
};

class TChannelMusic : public TCustomChannel {
public:
    TChannelMusic(TMusicPlayerClass* player, const TStreamCloseHandler& closeHandler,
                  const TStreamOpenHandler& openHandler, const std::u16string& name);
    void Dispose() override;

    float GetVolume() override;
    void SetVolume(float volume) override;
    int32_t GetPosition() override;
    void SetPosition(int32_t ms) override;
    bool Play(int32_t fadeMs) override;
    bool Stop(int32_t fadeMs) override;
    bool IsPlaying() override;

    // Stops every pass that is not idle with a short fade (idle ones are
    // freed at once), so
    // that a player's end lets all its channels fade out together.
    void StopPasses();
    // The passes now listed (for tests and the mixer).
    int32_t PassCount();
    TMusicChannel* GetCurrent();

private:
    friend void OnMusicChannelDone(TChannelMusic* channel, TMusicChannel* pass);
    // A new pass opened at the end of the list; false (nothing added) when it
    // cannot open. Under the lock.
    bool AddMusicChannel();

    std::vector<TMusicChannel*> FPasses;
    int32_t FSavedPosition = 0;
    float FOwnVolume = 1.0f;
};

// Called by the channel killer: the pass leaves the channel's list, its
// position becomes the saved one, and it is freed.
void OnMusicChannelDone(TChannelMusic* channel, TMusicChannel* pass);

class TMusicPlayerClass : public TMusicPlayer {
public:
    TMusicPlayerClass();
    void Dispose() override;

    bool IsReady() override;
    float GetVolume() override { return FVolume; }
    void SetVolume(float volume) override;
    void SetCloseStreamHandler(const TStreamCloseHandler& handler) override { FCloseHandler = handler; }
    void SetOpenStreamHandler(const TStreamOpenHandler& handler) override { FOpenHandler = handler; }
    TStreamOpenHandler GetOpenStreamHandler() override { return FOpenHandler; }
    TStreamCloseHandler GetCloseStreamHandler() override { return FCloseHandler; }
    double GetTime() override;
    TChannel* CreateChannel(const std::u16string& name, int32_t start) override;

    // The clock, made when the device is ready and there is none; nil when
    // it cannot be made. Under the list lock.
    TTimerChannel* GetTimerChannel();
    TWaveOutDevice* Device() const { return FDevice; }
    int32_t ChannelCount();

private:
    friend void RemoveChannel(TMusicPlayerClass* player, TChannel* channel);

    std::vector<TChannel*> FChannels;
    TSafeCriticalSection* FListLock = nullptr;
    TWaveOutDevice* FDevice = nullptr;
    TTimerChannel* FTimer = nullptr;
    TStreamOpenHandler FOpenHandler;
    TStreamCloseHandler FCloseHandler;
};

void RemoveChannel(TMusicPlayerClass* player, TChannel* channel);

// The mixer's item list with its sorted flag.
class TChannelList {
public:
    void Add(void* item)
    {
        FItems.push_back(item);
        FSorted = false;
    }
    template <class Less>
    void Sort(Less less)
    {
        std::stable_sort(FItems.begin(), FItems.end(), less);
        FSorted = true;
    }
    bool Sorted() const { return FSorted; }
    std::vector<void*>& Items() { return FItems; }

private:
    std::vector<void*> FItems;
    bool FSorted = false;
};

// A player whose device was able to make a clock, or nil.
TMusicPlayer* CreateMusicPlayer();
using TCreateMusicPlayerProc = TMusicPlayer* (*)();
extern TCreateMusicPlayerProc CreateMusicPlayerProc;
