/*
 * Builds channels, and the player that holds them, on passes that each play once. The last pass in
 * a channel's list is the current one; resuming or seeking adds another while older ones fade out.
 * Ended passes come back through OnMusicChannelDone, which removes and frees them. The player
 * holds the device, the master volume, a clock and the channel list. The list lock and the
 * killer's owner lock are taken before a channel's lock, and nested calls enter the list and
 * channel locks again on the same thread, so both must stay recursive.
 */
#include "KivLib/Music/MusicClasses.h"

#include <algorithm>

#include "KivLib/Music/ChannelKiller.h"
#include "KivLib/Music/MediaInfoExtractor3.h"
#include "KivLib/kivUTF8.h"
#include "KivLib/zuExceptions.h"
#include "KivLib/zuFileUtils.h"
#include "KivLib/zuLog.h"
#include "KivLib/zuTimeUtils.h"
#include "KivLib/zuUnits.h"

TGetCompositeMediaInfoProc GetCompositeMediaInfoProc = nullptr;
TCreateMusicPlayerProc CreateMusicPlayerProc = nullptr;

namespace {

void StartMusicClasses()
{
    CreateMusicPlayerProc = CreateMusicPlayer;
}
void EndMusicClasses()
{
    CreateMusicPlayerProc = nullptr;
}
TUnitRegistration Unit(TUnitOrder::MusicClasses, "MusicClasses", StartMusicClasses, EndMusicClasses);

}  // namespace

// ---- TChannel -------------------------------------------------------------------------

void TChannel::SetMasterVolume(float volume)
{
    FMasterVolume = volume;
    // Setting the channel's own volume again makes it recompute the product with the new master:
    // 0.5 under a master of 0.4 plays at 0.2.
    SetVolume(GetVolume());
}

// ---- TCustomChannel ---------------------------------------------------------------------

TCustomChannel::TCustomChannel(TMusicPlayerClass* player, const TStreamCloseHandler& closeHandler,
                               const TStreamOpenHandler& openHandler, const std::u16string& name)
    : FPlayer(player), FName(name), FOpenHandler(openHandler), FCloseHandler(closeHandler)
{
    FMediaInfo.FileType = TMusicFileType::mftNone;
    FLock = New<TSafeCriticalSection>();
    // The composite hook is asked first; when it accepts the name, its info is used and no stream
    // is opened.
    if (GetCompositeMediaInfoProc && GetCompositeMediaInfoProc(name, FMediaInfo)) {
        SleepMs(0);
        return;
    }
    if (IsCompositeNameProc && IsCompositeNameProc(name))
        return;
    TStream* stream = nullptr;
    try {
        // This stream serves to read the media info and is closed again below; each pass opens its
        // own.
        stream = StreamWrapper->OpenStream(this, CutStreamSuffix(name), openHandler);
    } catch (const std::exception&) {
        stream = nullptr;
    }
    if (!stream)
        return;
    try {
        TMediaInfoExtractor extractor;
        if (!extractor.GetMediaInfo(*stream, ExtractFileExt(name), FMediaInfo))
            FMediaInfo.FileType = TMusicFileType::mftNone;
    } catch (const std::exception&) {
        FMediaInfo.FileType = TMusicFileType::mftNone;
    }
    StreamWrapper->CloseStream(this, stream, closeHandler);
}

void TCustomChannel::Dispose()
{
    Free(std::exchange(FLock, nullptr));
    // A null player means ClearPlayer has cut the tie. RemoveChannel must then be skipped, since
    // it asserts that the channel is in the list.
    if (TMusicPlayerClass* player = std::exchange(FPlayer, nullptr))
        RemoveChannel(player, this);
    TChannel::Dispose();
}

TMusicPlayer* TCustomChannel::GetPlayer()
{
    return FPlayer;
}

// ---- TChannelMusic ----------------------------------------------------------------------

TChannelMusic::TChannelMusic(TMusicPlayerClass* player, const TStreamCloseHandler& closeHandler,
                             const TStreamOpenHandler& openHandler, const std::u16string& name)
    : TCustomChannel(player, closeHandler, openHandler, name)
{
    // Without a known file type the channel stays invalid. Otherwise the first pass is opened at
    // once, so a sound that cannot be opened shows up here and not at Play.
    if (FMediaInfo.FileType != TMusicFileType::mftNone) {
        TScopedLock hold(FLock);
        FValid = AddMusicChannel() && FPasses.size() == 1;
    }
}

bool TChannelMusic::AddMusicChannel()
{
    TScopedLock hold(FLock);
    if (!FPlayer)
        return false;
    // The owning pointer frees a pass that fails. A good one goes to the end of the list, which
    // makes it the current pass, still idle.
    auto pass = MakeOwned<TMusicChannel>(this, FMediaInfo, FPlayer->Device(), FOpenHandler, FCloseHandler);
    if (!pass->Valid() || !pass->Open(FName))
        return false;
    pass->SetVolume(FOwnVolume * FMasterVolume);
    FPasses.push_back(pass.release());
    return true;
}

TMusicChannel* TChannelMusic::GetCurrent()
{
    TScopedLock hold(FLock);
    return FPasses.empty() ? nullptr : FPasses.back();
}

int32_t TChannelMusic::PassCount()
{
    TScopedLock hold(FLock);
    return int32_t(FPasses.size());
}

bool TChannelMusic::Play(int32_t fadeMs)
{
    TScopedLock hold(FLock);
    TMusicChannel* current = GetCurrent();
    // A pass whose data has ended keeps this state until it is removed from the list, so Play
    // returns false until then.
    if (current && current->State() == TMusicChannelState::mcsPlaying)
        return false;
    // A pass cannot be started twice: a stopping one is left to fade while a new one begins at the
    // saved position.
    if (!current || current->State() != TMusicChannelState::mcsIdle) {
        // A pass that cannot open leaves the passes as they are.
        if (!AddMusicChannel())
            return false;
        current = GetCurrent();
        current->SetPosition(FSavedPosition);
    }
    current->Play(fadeMs);
    return true;
}

bool TChannelMusic::Stop(int32_t fadeMs)
{
    TScopedLock hold(FLock);
    TMusicChannel* current = GetCurrent();
    if (!current || current->State() != TMusicChannelState::mcsPlaying)
        return false;
    // Kept so that the next Play can resume here, even after this pass has been freed.
    FSavedPosition = current->GetPosition();
    current->Stop(fadeMs);
    return true;
}

bool TChannelMusic::IsPlaying()
{
    TScopedLock hold(FLock);
    TMusicChannel* current = GetCurrent();
    return current && current->State() == TMusicChannelState::mcsPlaying;
}

int32_t TChannelMusic::GetPosition()
{
    TScopedLock hold(FLock);
    // Refreshes the saved position, which is the answer once no passes are left.
    if (TMusicChannel* current = GetCurrent())
        FSavedPosition = current->GetPosition();
    return FSavedPosition;
}

void TChannelMusic::SetPosition(int32_t ms)
{
    TScopedLock hold(FLock);
    TMusicChannel* current = GetCurrent();
    if (!current) {
        // The new pass stays idle at the position until Play.
        if (AddMusicChannel())
            GetCurrent()->SetPosition(ms);
        return;
    }
    switch (current->State()) {
    case TMusicChannelState::mcsIdle:
        current->SetPosition(ms);
        break;
    case TMusicChannelState::mcsPlaying:
        // Nothing changes when no new pass can open.
        if (!AddMusicChannel())
            break;
        // Here current is still the old pass, while GetCurrent returns the new one. The old pass
        // cannot be freed in between, because OnMusicChannelDone needs the lock held here.
        current->Stop(ChannelCrossFadeMs);
        GetCurrent()->SetPosition(ms);
        GetCurrent()->Play(ChannelCrossFadeMs);
        break;
    case TMusicChannelState::mcsStopping:
        // The old pass goes on fading. The new one waits idle, and Play starts it from ms without
        // using the saved position.
        if (AddMusicChannel())
            GetCurrent()->SetPosition(ms);
        break;
    }
}

float TChannelMusic::GetVolume()
{
    return FOwnVolume;
}

void TChannelMusic::SetVolume(float volume)
{
    TScopedLock hold(FLock);
    FOwnVolume = volume;
    // Older passes keep the volume they had while they fade out.
    if (TMusicChannel* current = GetCurrent())
        current->SetVolume(FOwnVolume * FMasterVolume);
}

void TChannelMusic::StopPasses()
{
    TScopedLock hold(FLock);
    // Runs backwards so that erasing an entry does not shift those still to be visited.
    for (size_t i = FPasses.size(); i-- > 0;) {
        TMusicChannel* pass = FPasses[i];
        // An idle pass has not been played, so no callback will hand it to the killer and it is
        // freed here.
        if (pass->State() == TMusicChannelState::mcsIdle) {
            FPasses.erase(FPasses.begin() + ptrdiff_t(i));
            Free(pass);
        } else {
            pass->Stop(ChannelCrossFadeMs);
        }
    }
}

void TChannelMusic::Dispose()
{
    if (FLock) {
        StopPasses();
        int32_t steps = 0;
        // PassCount takes and releases the lock on each round, which leaves the killer room to
        // remove passes through OnMusicChannelDone.
        while (PassCount() > 0 && steps < ChannelDisposeWaitSteps) {
            SleepMs(ChannelDisposeWaitStepMs);
            ++steps;
        }
        // Passes the killer has not freed in time are left to it: it frees
        // them without reporting to this channel.
        TScopedLock owners(ChannelKillerOwnerLock());
        TScopedLock hold(FLock);
        if (!FPasses.empty()) {
            GetLog()->WriteLine(ChannelPassesLeftText + Utf8ToWide(std::to_string(FPasses.size())));
            for (TMusicChannel* pass : FPasses) {
                pass->EndOutput();
                // Read after EndOutput, when the refill thread has ended and can no longer change
                // the done time.
                if (pass->DoneTime() < 0)
                    Free(pass);  // never handed over, and now it cannot be
                else
                    pass->DetachOwner();
            }
            FPasses.clear();
        }
    }
    // Both scoped locks are released by now, as they must be, since the base class frees FLock.
    TCustomChannel::Dispose();
}

void OnMusicChannelDone(TChannelMusic* channel, TMusicChannel* pass)
{
    TScopedLock hold(channel->FLock);
    auto& passes = channel->FPasses;
    const auto at = std::find(passes.begin(), passes.end(), pass);
    KivAssert(at != passes.end());
    passes.erase(at);
    // Read while the pass still exists; for a stopped pass this is the position at the stop.
    channel->FSavedPosition = pass->GetPosition();
    // Freeing waits for the refill thread while the channel lock is held, so the pass callbacks
    // must not take that lock.
    Free(pass);
}

// ---- TMusicPlayerClass --------------------------------------------------------------------

TMusicPlayerClass::TMusicPlayerClass()
{
    FVolume = 1.0f;
    FListLock = New<TSafeCriticalSection>();
    // Without the hook there is no device, IsReady returns false and CreateMusicPlayer gives up.
    if (CreateWaveOutDeviceProc)
        FDevice = CreateWaveOutDeviceProc();
}

void TMusicPlayerClass::Dispose()
{
    if (FListLock) {
        std::vector<TChannel*> channels;
        {
            TScopedLock hold(FListLock);
            // With the list emptied and the players cleared, the channels skip RemoveChannel when
            // freed, and AddMusicChannel opens no more passes.
            channels.swap(FChannels);
            for (TChannel* c : channels)
                static_cast<TCustomChannel*>(c)->ClearPlayer();
        }
        // Outside the list lock: all channels fade out together, then each
        // waits for its passes.
        for (TChannel* c : channels)
            if (auto* music = dynamic_cast<TChannelMusic*>(c))
                music->StopPasses();
        for (TChannel* c : channels)
            Free(c);
    }
    // The clock goes before the device that made it; the channels and their buffers are already
    // gone.
    Free(std::exchange(FTimer, nullptr));
    Free(std::exchange(FListLock, nullptr));
    Free(std::exchange(FDevice, nullptr));
    TMusicPlayer::Dispose();
}

bool TMusicPlayerClass::IsReady()
{
    return FDevice && FDevice->IsReady();
}

void TMusicPlayerClass::SetVolume(float volume)
{
    TScopedLock hold(FListLock);
    FVolume = volume;
    // Takes each channel's lock under the list lock, so code that holds a channel's lock must not
    // ask for the list lock.
    for (TChannel* c : FChannels)
        c->SetMasterVolume(volume);
}

TTimerChannel* TMusicPlayerClass::GetTimerChannel()
{
    TScopedLock hold(FListLock);
    // Made on first use. A failed attempt leaves null, so a later call tries again.
    if (IsReady() && !FTimer) {
        try {
            FTimer = FDevice->CreateTimerChannel();
        } catch (const std::exception&) {
            FTimer = nullptr;
        }
    }
    return FTimer;
}

double TMusicPlayerClass::GetTime()
{
    TTimerChannel* timer = nullptr;
    {
        // The clock is made and started under the lock, so that two first
        // callers make and start one clock.
        TScopedLock hold(FListLock);
        timer = GetTimerChannel();
        if (!timer)
            return 0;
        if (!timer->IsRunning())
            timer->Start();
    }
    // Read outside the lock, since a clock once made stays in place until Dispose.
    return timer->GetTime();
}

int32_t TMusicPlayerClass::ChannelCount()
{
    TScopedLock hold(FListLock);
    return int32_t(FChannels.size());
}

TChannel* TMusicPlayerClass::CreateChannel(const std::u16string& name, int32_t start)
{
    if (!IsReady())
        return nullptr;
    // Built before the list lock is taken, so that opening the sound does not hold up other users
    // of the list.
    auto channel = MakeOwned<TChannelMusic>(this, FCloseHandler, FOpenHandler, name);
    if (!channel->Valid()) {
        // This channel never entered the list, so its Dispose must not reach RemoveChannel.
        channel->ClearPlayer();
        return nullptr;
    }
    TScopedLock hold(FListLock);
    if (FVolume != 1.0f)
        channel->SetMasterVolume(FVolume);
    // With -1 the first pass gets no prebuffer yet, and its Play then seeks to 0 itself.
    if (start != -1)
        channel->SetPosition(start);
    // The list and the caller share this pointer. A channel freed by the caller takes itself off
    // the list; those still listed are freed with the player.
    FChannels.push_back(channel.get());
    return channel.release();
}

void RemoveChannel(TMusicPlayerClass* player, TChannel* channel)
{
    if (!player->IsReady())
        return;
    TScopedLock hold(player->FListLock);
    auto& list = player->FChannels;
    const auto at = std::find(list.begin(), list.end(), channel);
    KivAssert(at != list.end());
    list.erase(at);
}

TMusicPlayer* CreateMusicPlayer()
{
    auto player = MakeOwned<TMusicPlayerClass>();
    try {
        if (!player->Device())
            return nullptr;
        // A trial run: a timer channel is made and freed at once, and a raise from the device
        // means no player is returned.
        Free(player->Device()->CreateTimerChannel());
    } catch (const std::exception&) {
        return nullptr;
    }
    return player.release();
}
