/*
 * Binds decoder libraries at run time and keeps at most one per slot, each usable only with all
 * five of its entry points. Module loading, symbol lookup and unloading go through a replaceable
 * gate, so the gate must be set before the first load. Media-information requests try the slot
 * matching the extension and then fall back to the media library if its audio reference is held.
 * The slots, the gate and that reference are plain globals without a lock, so loading and freeing
 * must not overlap with use.
 */
#include "KivLib/Music/DllDec.h"

#include "KivLib/Graphics/Video/FFMpegDll.h"
#include "KivLib/Music/MediaInfoExtractor3.h"
#include "KivLib/zuStringUtils.h"
#include "KivLib/zuSystemGate.h"
#include "KivLib/zuUnits.h"

namespace {

void* NoLoad(const std::u16string&)
{
    return nullptr;
}
void* NoSymbol(void*, const char*)
{
    return nullptr;
}
void NoUnload(void*) {}

TModuleGate Gate{.Load = NoLoad, .Symbol = NoSymbol, .Unload = NoUnload, .LoadSystem = NoLoad};

// Indexed by the numeric value of TDecoderSlot, so a new slot needs DecoderSlotCount raised with
// it. A slot owns its library until FreeDecoderDll.
TDllDec* Slots[DecoderSlotCount] = {};
// The audio reference on the media library; nil while not held.
TFFMpegDll* FFMpegAudio = nullptr;

template <class P>
P Bind(void* module, const char* name)
{
    // The cast is unchecked: P must match the library's real signature and calling convention, or
    // the call corrupts the stack or its arguments.
    return reinterpret_cast<P>(ModuleGate().Symbol(module, name));
}

// Only a is lowered, and only in A to Z, so b must already be lower case: ".OGG" matches u".ogg",
// while ".og" fails because b has a character left over.
bool SameText(const std::u16string& a, const char16_t* b)
{
    size_t i = 0;
    for (; i < a.size() && b[i]; ++i) {
        char16_t x = a[i] >= u'A' && a[i] <= u'Z' ? char16_t(a[i] + 32) : a[i];
        if (x != b[i])
            return false;
    }
    return i == a.size() && !b[i];
}

}  // namespace

const TModuleGate& ModuleGate()
{
    return Gate;
}

void SetModuleGate(const TModuleGate& gate)
{
    Gate.Load = gate.Load ? gate.Load : NoLoad;
    Gate.Symbol = gate.Symbol ? gate.Symbol : NoSymbol;
    Gate.Unload = gate.Unload ? gate.Unload : NoUnload;
    Gate.LoadSystem = gate.LoadSystem ? gate.LoadSystem : NoLoad;
}

TDllDec::TDllDec(const std::u16string& path)
{
    FModule = ModuleGate().Load(path);
    if (!FModule)
        return;
    GetMediaInfo = Bind<TDllGetMediaInfoProc>(FModule, DllGetMediaInfoName);
    CreateDecoder = Bind<TDllCreateDecoderProc>(FModule, DllCreateDecoderName);
    DestroyDecoder = Bind<TDllDestroyDecoderProc>(FModule, DllDestroyDecoderName);
    Decode = Bind<TDllDecodeProc>(FModule, DllDecodeName);
    SetPosition = Bind<TDllSetPositionProc>(FModule, DllSetPositionName);
    // One absent entry point rejects the whole library, which lets the Dll* wrappers call through
    // the pointers without testing them. Callers must check Usable() first, since pointers that
    // were found stay set after the unload.
    FUsable = GetMediaInfo && CreateDecoder && DestroyDecoder && Decode && SetPosition;
    if (!FUsable) {
        ModuleGate().Unload(FModule);
        FModule = nullptr;
    }
}

void TDllDec::Dispose()
{
    // Clearing FModule while taking it means a repeated Dispose cannot unload the module twice.
    if (void* m = std::exchange(FModule, nullptr)) {
        // Lets threads the library started leave its code first.
        SystemGate().Sleep(0);
        ModuleGate().Unload(m);
    }
    TCommonObject::Dispose();
}

bool DllGetMediaInfo(TDllDec& library, TStream& stream, TMediaInfo& info, const TStreamCallbacks& callbacks)
{
    // The record is reset before the library is asked, so a failed call leaves it blank rather
    // than holding earlier values.
    info = TMediaInfo{};
    uint32_t duration = 0, value = 0;
    TWaveFormatEx format;
    if (!library.GetMediaInfo(&stream, &callbacks, &duration, &value, &format))
        return false;
    info.Format = format;
    info.Duration = duration;
    info.DataOffset = value;
    return true;
}

uint32_t DllCreateDecoder(TDllDec& library, TStream& stream, const TStreamCallbacks& callbacks, void* context,
                          TDllWriteProc write)
{
    return library.CreateDecoder(&stream, &callbacks, 0, context, write);
}

void DllDecode(TDllDec& library, uint32_t handle)
{
    library.Decode(handle);
}

void DllSetPosition(TDllDec& library, uint32_t handle, uint32_t* ms)
{
    library.SetPosition(handle, ms);
}

void DllDestroyDecoder(TDllDec& library, uint32_t handle)
{
    library.DestroyDecoder(handle);
}

TDllDec* DecoderDll(TDecoderSlot slot)
{
    return Slots[int(slot)];
}

bool DecoderSlotOf(TMusicFileType type, TDecoderSlot& slot)
{
    switch (type) {
    case TMusicFileType::mftWma:
        slot = TDecoderSlot::Wma;
        return true;
    case TMusicFileType::mftOgg:
        slot = TDecoderSlot::Ogg;
        return true;
    case TMusicFileType::mftApe:
        slot = TDecoderSlot::Ape;
        return true;
    case TMusicFileType::mftAac:
        slot = TDecoderSlot::Aac;
        return true;
    default:
        return false;
    }
}

bool LoadDecoderDll(const std::u16string& path, TDecoderSlot slot)
{
    TDllDec*& held = Slots[int(slot)];
    // A filled slot wins and path is ignored; to switch libraries, free the slot first.
    if (held)
        return true;
    TOwned<TDllDec> library = MakeOwned<TDllDec>(path);
    if (!library->Usable())
        return false;
    // Ownership passes to the slot only here; on the earlier return the owner frees the unusable
    // library.
    held = library.release();
    return true;
}

bool LoadOggDll(const std::u16string& path)
{
    return LoadDecoderDll(path, TDecoderSlot::Ogg);
}

bool LoadWmaDll(const std::u16string& path)
{
    // A probe only: each system library is loaded and released at once, and the first one that
    // fails ends the attempt before the decoder library is touched.
    for (const char* name : {WmaSystemLibrary1, WmaSystemLibrary2}) {
        void* m = ModuleGate().LoadSystem(std::u16string(name, name + std::char_traits<char>::length(name)));
        if (!m)
            return false;
        ModuleGate().Unload(m);
    }
    return LoadDecoderDll(path, TDecoderSlot::Wma);
}

void FreeDecoderDll(TDecoderSlot slot)
{
    FreeAndNil(Slots[int(slot)]);
}

void UnloadOggDll()
{
    FreeDecoderDll(TDecoderSlot::Ogg);
}

void UnloadWmaDll()
{
    FreeDecoderDll(TDecoderSlot::Wma);
}

bool InitFFMpegDecoder(const std::u16string& path)
{
    if (!FFMpegAudio) {
        try {
            // A failed load raises inside AcquireFFMpegDll and is turned into an unheld reference,
            // so a later call tries again.
            FFMpegAudio = AcquireFFMpegDll(path);
        } catch (const Exception&) {
            FFMpegAudio = nullptr;
        }
    }
    return FFMpegAudio != nullptr;
}

bool FFMpegAudioHeld()
{
    return FFMpegAudio != nullptr;
}

void ReleaseFFMpegAudio()
{
    if (FFMpegAudio)
        ReleaseFFMpegDll(FFMpegAudio);
}

namespace {

// The media library's description of the sound: its duration, in
// DefaultSoundFormat; no data offset or size (the library reads the stream).
bool FFMpegMediaInfo(TStream& stream, const std::u16string& extension, TMediaInfo& info)
{
    const std::u16string kind = CutStreamSuffix(extension);
    const std::string name = FFMpegHintName + WideToAnsiCopy(kind, 1, static_cast<int32_t>(kind.size()));
    // The library reads from where the stream stands: from the start.
    StreamWrapper->Seek(stream, static_cast<int32_t>(TStreamOrigin::Begin), 0);
    TFFMpegMedia* media = FFMpegAudio->OpenMedia(name, &stream);
    if (!media)
        return false;
    // Reset only after the open succeeded; a failed open leaves info as the caller passed it.
    info = TMediaInfo{};
    info.FileType = TMusicFileType::mftFFMpeg;
    TFFMpegAudioInfo audio{};
    FFMpegAudio->GetAudioInfo(media, GetStreamSuffix(extension), audio);
    // Divides as a double before clamping, so a large count is not cut to 32 bits first: 2500000
    // becomes 2500 ms.
    info.Duration = ClampDuration(double(media->Duration) / 1000);
    info.Format = DefaultSoundFormat;
    FFMpegAudio->CloseMedia(media);
    return true;
}

}  // namespace

bool GetExtMediaInfo(TStream& stream, const std::u16string& extension, TMediaInfo& info)
{
    struct TRoute {
        const char16_t* Extension;
        TDecoderSlot Slot;
        TMusicFileType Type;
    };
    // Extensions are written in lower case because SameText lowers only its first argument. Two
    // extensions may share a slot, as .ape and .mac do.
    static constexpr TRoute Routes[] = {
        {u".ape", TDecoderSlot::Ape, TMusicFileType::mftApe}, {u".mac", TDecoderSlot::Ape, TMusicFileType::mftApe},
        {u".ogg", TDecoderSlot::Ogg, TMusicFileType::mftOgg}, {u".wma", TDecoderSlot::Wma, TMusicFileType::mftWma},
        {u".aac", TDecoderSlot::Aac, TMusicFileType::mftAac},
    };
    for (const TRoute& r : Routes) {
        if (!SameText(extension, r.Extension))
            continue;
        if (TDllDec* library = DecoderDll(r.Slot); library && DllGetMediaInfo(*library, stream, info, StreamCallbacks)) {
            info.FileType = r.Type;
            return true;
        }
        // No extension appears twice in the table, so the search stops here, and a missing or
        // refusing library still leaves the media library to try.
        break;
    }
    return FFMpegAudio && FFMpegMediaInfo(stream, extension, info);
}

namespace {

void StartDllDec()
{
    GetExtMediaInfoProc = GetExtMediaInfo;
}

void EndDllDec()
{
    // The hook goes first, so no new request can arrive through it while the libraries behind it
    // are being freed.
    GetExtMediaInfoProc = nullptr;
    for (int i = 0; i < DecoderSlotCount; ++i)
        FreeDecoderDll(TDecoderSlot(i));
    ReleaseFFMpegAudio();
}

TUnitRegistration Unit(TUnitOrder::DllDec, "DllDec", StartDllDec, EndDllDec);

}  // namespace
