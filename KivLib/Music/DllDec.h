// Decoder libraries: the five entry points of a library loaded at run time
// (TDllDec), the four library slots (WMA, OGG, APE, AAC), and the
// media-information hook GetExtMediaInfo that serves every sound that is
// neither WAVE nor named as MPEG.
//
// A library reads a sound stream only through StreamCallbacks, with the
// host's stream as its opaque handle, and hands decoded 16-bit PCM back
// through a write routine of the host's during "Decode". All entry points
// and the write routine use the C calling convention.
//
// Modules are loaded through the module gate: the Windows build fills it at
// start-up with the system's library calls (the program's folder current
// during the load); without it nothing loads and every slot stays empty.
//
// Threads: the slots and the media library's audio reference are filled
// and emptied by the music loader and the program start-up while no
// channel uses them; a loaded library is called by
// one converter's thread at a time. Raises: nothing for a library that does
// not load or lacks an entry point (its slot stays empty).
#pragma once

#include <cstdint>
#include <string>

#include "KivLib/Music/MusicTypes.h"
#include "KivLib/kivStream.h"

#if defined(__i386__)
#define YAL_CDECL __attribute__((cdecl))
#else
#define YAL_CDECL
#endif

// ---- the module gate ----------------------------------------------------------

struct TModuleGate {
    // The module of the path, or nil.
    void* (*Load)(const std::u16string& path);
    // The named entry point, or nil.
    void* (*Symbol)(void* module, const char* name);
    void (*Unload)(void* module);
    // A library of the operating system by its name, from the system folder
    // only (never beside the program), or nil.
    void* (*LoadSystem)(const std::u16string& name);
};
const TModuleGate& ModuleGate();
// Entries left nil keep the default (nothing loads).
void SetModuleGate(const TModuleGate& gate);

// ---- the library interface ------------------------------------------------------

// The names the entry points are looked up by.
constexpr const char* DllGetMediaInfoName = "GetMediaInfo";
constexpr const char* DllCreateDecoderName = "CreateDecoder";
constexpr const char* DllDestroyDecoderName = "DestroyDecoder";
constexpr const char* DllDecodeName = "Decode";
constexpr const char* DllSetPositionName = "SetPosition";
// The system's Windows Media libraries the WMA decoder library needs.
constexpr const char* WmaSystemLibrary1 = "Wmasf.dll";
constexpr const char* WmaSystemLibrary2 = "WmvCore.dll";

extern "C" {
// (context, data, byte count): the host's routine the library hands PCM to.
using TDllWriteProc = void(YAL_CDECL*)(void* context, const void* data, uint32_t count);
// (stream, callbacks, out duration in ms, out value, out format): nonzero on success.
using TDllGetMediaInfoProc = uint8_t(YAL_CDECL*)(void* stream, const TStreamCallbacks* callbacks,
                                                 uint32_t* duration, uint32_t* value, TWaveFormatEx* format);
// (stream, callbacks, 0, context, write routine): a handle, 0 on failure.
using TDllCreateDecoderProc = uint32_t(YAL_CDECL*)(void* stream, const TStreamCallbacks* callbacks, int32_t reserved,
                                                   void* context, TDllWriteProc write);
using TDllDestroyDecoderProc = void(YAL_CDECL*)(uint32_t handle);
using TDllDecodeProc = int32_t(YAL_CDECL*)(uint32_t handle);
// (handle, position in ms; the library may write another back).
using TDllSetPositionProc = int32_t(YAL_CDECL*)(uint32_t handle, uint32_t* ms);
}

class TDllDec : public TCommonObject {
public:
    // Loads the library and looks up the five entry points; usable only when
    // all five are there, else the library is freed again. Raises nothing.
    explicit TDllDec(const std::u16string& path);
    void Dispose() override;

    bool Usable() const { return FUsable; }
    void* Module() const { return FModule; }

    TDllGetMediaInfoProc GetMediaInfo = nullptr;
    TDllCreateDecoderProc CreateDecoder = nullptr;
    TDllDestroyDecoderProc DestroyDecoder = nullptr;
    TDllDecodeProc Decode = nullptr;
    TDllSetPositionProc SetPosition = nullptr;

private:
    void* FModule = nullptr;
    bool FUsable = false;
};

// Zero-fills the record, asks the library and on success keeps its duration
// and its value (as DataOffset). FileType is the caller's.
bool DllGetMediaInfo(TDllDec& library, TStream& stream, TMediaInfo& info, const TStreamCallbacks& callbacks);
uint32_t DllCreateDecoder(TDllDec& library, TStream& stream, const TStreamCallbacks& callbacks, void* context,
                          TDllWriteProc write);
void DllDecode(TDllDec& library, uint32_t handle);
void DllSetPosition(TDllDec& library, uint32_t handle, uint32_t* ms);
void DllDestroyDecoder(TDllDec& library, uint32_t handle);

// ---- the slots --------------------------------------------------------------------

enum class TDecoderSlot { Wma = 0, Ogg = 1, Ape = 2, Aac = 3 };
constexpr int DecoderSlotCount = 4;

// The library of the slot, or nil.
TDllDec* DecoderDll(TDecoderSlot slot);
// The slot of a library-decoded media kind; false for other kinds.
bool DecoderSlotOf(TMusicFileType type, TDecoderSlot& slot);

// True at once when the slot holds a library; else loads it (a library that
// is not usable is freed and the slot stays empty).
bool LoadDecoderDll(const std::u16string& path, TDecoderSlot slot);
bool LoadOggDll(const std::u16string& path);
// False unless the system's two Windows Media libraries load.
bool LoadWmaDll(const std::u16string& path);
void FreeDecoderDll(TDecoderSlot slot);
void UnloadOggDll();
void UnloadWmaDll();

// ---- the media library's audio reference ---------------------------------------

// What the media library is told a sound's file name is: this text and the
// extension (the library learns the file kind from it; the data comes from
// the stream).
constexpr const char* FFMpegHintName = "qwe";

// Takes the audio reference on the media library when it is not held yet
// (path: the library's, as the program start-up found it; empty for the
// configured one). A library that cannot be loaded leaves it unheld;
// nothing is raised. Whether the reference is held.
bool InitFFMpegDecoder(const std::u16string& path);
// Whether sounds may be decoded by the media library.
bool FFMpegAudioHeld();
// Drops the reference (the unit's end; tests).
void ReleaseFFMpegAudio();

// The media-information hook: the library of the extension's slot, then,
// while the audio reference is held, the media library. Installed in
// GetExtMediaInfoProc at start-up.
bool GetExtMediaInfo(TStream& stream, const std::u16string& extension, TMediaInfo& info);
