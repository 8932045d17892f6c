// The show locator and the project file.
//
// A show opens in one of two ways: from a program file with a show
// container behind it (the description is the stored file "Project.yal"),
// or from a project file on disk whose pictures and sounds lie on disk and
// may be redirected by a file map. Either way the result is a
// TYalShowLocator: a file accessor on the right file source, the description
// as a TIniFile, the project's version text and, on demand, the show source.
//
// The project may carry [FileMap] (lines "name"="path": a name and the path
// that replaces it, also written as comments) and [RotationState] (comment
// lines ;"name"=N, N the EXIF turning code 1, 3, 6 or 8). A map chain (a
// name mapped to a path that is itself mapped) is followed to its end; a
// chain that comes back to a name already followed finds nothing.
//
// Run with the raw token "-startup", the program opens its project rebuilt
// as the one-slide start-up window (RebuildStartupProject).
//
// Ownership: the locator owns its accessor when told, its description and
// its source; the current locator, the replace pair and the start-up
// project name are the unit's (freed and cleared when it ends).
//
// Threads: the maps are filled once while the locator reads the project and
// read-only afterwards; OpenFile runs under the source lock. The current
// locator, the replace pair and the start-up name belong to the main
// thread.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "KivLib/kivHashLists.h"
#include "KivLib/kivIniFile.h"
#include "YalLib2/YalClasses/YalUnpack.h"
#include "YalLib2/YalClasses/kivYalFileAccessor2.h"
#include "YalLib2/YalClasses/kivYalSource2.h"

// The buckets of the file map and of the rotation map.
constexpr int32_t FileMapBuckets = 251;

// The error text of a container without a readable "Project.yal".
constexpr const char16_t* ExecutableShowOpenErrorText = u"Executable SlideShow Open Error";
// The raw token of a start-up window run.
constexpr const char16_t* StartupToken = u"-startup";

// The EXIF turning codes [RotationState] accepts.
constexpr int32_t RotationAsStored = 1;
constexpr int32_t RotationHalfTurn = 3;
constexpr int32_t RotationClockwise = 6;
constexpr int32_t RotationCounterClockwise = 8;

// The values the start-up rebuild writes into [main].
constexpr int32_t DefaultStartupWidth = 640;
constexpr int32_t DefaultStartupHeight = 480;

// A file map line: name and path when the line maps (both not empty).
bool ParseFileMapLine(std::u16string_view line, std::u16string& name, std::u16string& path);
// Leading and trailing blanks off, then one pair of enclosing double quotes.
std::u16string UnquoteFileMapText(std::u16string_view text);
// The turning code of a [RotationState] comment line (0 when it sets none)
// and its upper-cased name.
int32_t ParseRotationComment(std::u16string_view line, std::u16string& name);

// One mapped path.
class TMappingStr : public TCommonObject {
public:
    explicit TMappingStr(std::u16string path) : Path(std::move(path)) {}
    std::u16string Path;
};

// A disk project's files: names through the file map, then disk files.
class TMappedFileSource : public TFileSource {
public:
    // Frees the maps.
    void Dispose() override;
    // A mapped name opens the end of its chain (nil for a chain that comes
    // back on itself); any other name opens as itself (OpenUnmapped).
    TStream* OpenFile(const std::u16string& name) override;

    // Adds every mapping line of the section; nil does nothing.
    void ReadFileMap(TIniSection* section);
    // Takes every turning comment of the section; the source's orientation
    // hook turns pictures from then on. Nil does nothing.
    void ReadRotationState(TIniSection* section);

    // The end of the name's map chain: false when the name is not mapped,
    // or when the chain comes back on itself (then loops is set).
    bool ResolveMapped(const std::u16string& name, std::u16string& path, bool* loops = nullptr);
    // The turning code of the name (0 when none).
    int32_t RotationOf(const std::u16string& name) const;
    // The level filter of a picture by its turning code (the orientation
    // hook's factory; data is the source).
    static TLevelFilter GetRotationReader(void* data, TImageParams& params);

protected:
    // A name past the map: a disk file.
    virtual TStream* OpenUnmapped(const std::u16string& name);

private:
    THashList* FFileMap = nullptr;
    std::unordered_map<std::u16string, int32_t> FRotations;
};

// A container show's files: names through the file map, then stored files.
class TPackedFileSource : public TMappedFileSource {
public:
    TPackedFileSource(TYalUnpack* unpack, bool ownsUnpack) : FUnpack(unpack), FOwnsUnpack(ownsUnpack) {}
    // Frees the container reader when owned, then the maps.
    void Dispose() override;
    TYalUnpack* Unpack() const { return FUnpack; }

protected:
    // The stored file (its window, cipher or inflated stream); nil when it is
    // not in the container or cannot be read.
    TStream* OpenUnmapped(const std::u16string& name) override;

private:
    TYalUnpack* FUnpack;
    bool FOwnsUnpack;
};

class TYalShowLocator : public TCommonObject {
public:
    // Reads the project through the accessor (which must be given); a read
    // project gives the version and, for a mapped source, its [FileMap] and
    // [RotationState]. An unreadable project leaves Ini nil.
    TYalShowLocator(TFileAccessor* accessor, const std::u16string& projectName, bool ownsAccessor);
    // Frees the source, the description, and the accessor when owned.
    void Dispose() override;
    // The show source over the accessor and description (owning neither),
    // made on the first call; raises EShowDescriptionError.
    TYalSource* GetSource();

    TFileAccessor* Accessor() const { return FAccessor; }
    TIniFile* Ini() const { return FIni; }
    const std::u16string& ProjectName() const { return FProjectName; }
    const std::u16string& Version() const { return FVersion; }

private:
    TFileAccessor* FAccessor;
    bool FOwnsAccessor;
    TIniFile* FIni = nullptr;
    std::u16string FProjectName;
    TYalSource* FSource = nullptr;
    std::u16string FVersion;
};

// A new accessor on a new mapped source (holding its only reference).
TFileAccessor* CreateMappedAccessor();
// An accessor on the container behind the program; nil and the reader's
// error text when it does not open. Raises what the reader raises for an
// index that cannot be inflated.
TFileAccessor* OpenContainerAccessor(const std::u16string& programPath, std::u16string& errorText);
// The description loaded from the name through the accessor; nil when
// nothing opened or the text did not load.
TIniFile* LoadShowIni(TFileAccessor* accessor, const std::u16string& name);
// The show behind the program (or the project the replace pair puts in its
// place); nil and an error text when it cannot be opened.
TYalShowLocator* OpenExecutableShow(const std::u16string& programPath, std::u16string& errorText);
// The project on disk; nil when it cannot be read or its show source cannot
// be made (the error text says which).
TYalShowLocator* OpenProjectShow(const std::u16string& projectPath, std::u16string& errorText);
TYalShowLocator* OpenProjectShow(const std::u16string& projectPath);

// The current show locator (owned by the unit) and its replacement.
TYalShowLocator* CurrentShowLocator();
void SetCurrentShowLocator(TYalShowLocator* locator);
// Frees the current locator; false (no locator remains).
bool PopShowLocator();

// The program file that a project stands for.
struct TReplacePair {
    std::u16string ProgramName;
    std::u16string ProjectName;
};
TReplacePair& ShowReplacePair();

// The project name the start-up filter rebuilds (empty when none).
const std::u16string& StartupProjectName();
// Whether a raw command-line token equals the text exactly.
bool HasRawParameter(const std::u16string& token);
// With "-startup" among the raw tokens: the project becomes the start-up
// project and the accessor's filter RebuildStartupProject.
void InstallStartupFilter(TFileAccessor* accessor, const std::u16string& projectName);
// The open filter of a start-up run: the start-up project rebuilt as the
// one-slide start-up window; any other stream unchanged.
void RebuildStartupProject(const std::u16string& name, TStream*& stream);
// Case-insensitive comparison of two file names.
bool SameFileName(const std::u16string& a, const std::u16string& b);
