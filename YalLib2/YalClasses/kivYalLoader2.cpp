/*
 * Opens a show and keeps it as a locator holding the accessor, the parsed description and the show
 * source. Both open routines build an accessor, install the start-up filter and only then
 * construct the locator, because its constructor already reads the project through that accessor
 * and passes the map and turning sections to a mapped source. Later opens run from a name through
 * the map chain to OpenUnmapped, which reads a disk file or, in the packed source, a container
 * entry. The unit-wide State carries the replace pair into OpenExecutableShow and the start-up
 * name from InstallStartupFilter to RebuildStartupProject.
 */
#include "YalLib2/YalClasses/kivYalLoader2.h"

#include <unordered_set>

#include "KivLib/Graphics/SysImage.h"
#include "KivLib/kivIniUtils.h"
#include "KivLib/kivStrings.h"
#include "KivLib/kivUTF8.h"
#include "KivLib/zuCommandLine.h"
#include "KivLib/zuFileUtils.h"
#include "KivLib/zuStringUtils.h"
#include "KivLib/zuUnits.h"
#include "YalLib2/YalClasses/kivYalShowOptions.h"

namespace {

// StartupProject lives here because the open filter is a plain function that receives only a name
// and a stream.
struct TLoaderState {
    TYalShowLocator* Current = nullptr;
    TReplacePair Replace;
    std::u16string StartupProject;
};
TLoaderState State;

void FinishLoader()
{
    FreeAndNil(State.Current);
    State.Replace = {};
    State.StartupProject.clear();
}

TUnitRegistration Unit(TUnitOrder::kivYalLoader2, "kivYalLoader2", nullptr, FinishLoader);

constexpr char16_t Quote = u'"';
constexpr char16_t Blank = u' ';

std::u16string Decimal(int64_t value)
{
    const std::string digits = std::to_string(value);
    return std::u16string(digits.begin(), digits.end());
}

// Every line of a section and of its repeats that keeps its own text: keys,
// comments and plain lines, not nested objects.
template <class F>
void ForEachLine(TIniSection* section, F f)
{
    // Starting at the first repeat lets a section written several times contribute all its lines;
    // a null section gives no pass at all.
    for (TIniSection* s = section ? section->FirstRepeat() : nullptr; s; s = s->NextRepeat())
        for (TCommonIniItem* item = s->GetFirst(); item; item = item->Next())
            if (auto* line = IniItemAs<TIniTextLine>(item))
                f(line->Text());
}

}  // namespace

// ---- file map and rotation lines ---------------------------------------------------------

std::u16string UnquoteFileMapText(std::u16string_view text)
{
    // Blanks are trimmed before the quotes come off, so blanks inside the quotes survive: a quoted
    // " a b " with outer spaces yields the text with its inner leading and trailing space.
    size_t first = 0;
    size_t last = text.size();
    while (first < last && text[first] == Blank)
        ++first;
    while (last > first && text[last - 1] == Blank)
        --last;
    text = text.substr(first, last - first);
    // The size test matters because a single quote character is both front and back; alone it
    // counts as empty text.
    if (text.size() >= 2 && text.front() == Quote && text.back() == Quote)
        text = text.substr(1, text.size() - 2);
    else if (text.size() == 1 && text.front() == Quote)
        text = {};
    return std::u16string(text);
}

bool ParseFileMapLine(std::u16string_view line, std::u16string& name, std::u16string& path)
{
    // A leading semicolon is skipped, so a mapping written as a comment still maps.
    const size_t start = !line.empty() && line[0] == u';' ? 1 : 0;
    bool inside = false;
    size_t equals = std::u16string_view::npos;
    for (size_t i = start; i < line.size(); ++i) {
        // An equals sign between quotes belongs to the name: "a=b"=c gives the name a=b and the
        // path c.
        if (line[i] == Quote)
            inside = !inside;
        else if (line[i] == u'=' && !inside) {
            equals = i;
            break;
        }
    }
    if (equals == std::u16string_view::npos || equals + 1 >= line.size())
        return false;
    name = UnquoteFileMapText(line.substr(start, equals - start));
    path = UnquoteFileMapText(line.substr(equals + 1));
    return !name.empty() && !path.empty();
}

// For ;"pic.jpg"=6 the rest is pic.jpg"=6, the pair is found at 7, the number is 6 and the name
// becomes PIC.JPG. Zero can mean "no code" because it is not an accepted code, and name is written
// only on success.
int32_t ParseRotationComment(std::u16string_view line, std::u16string& name)
{
    if (line.size() < 2 || line[0] != u';' || line[1] != Quote)
        return 0;
    const std::u16string_view rest = line.substr(2);
    // The first quote followed by an equals sign ends the name. Everything after it must be the
    // number, so even a trailing blank rejects the line.
    const size_t pair = rest.find(u"\"=");
    if (pair == std::u16string_view::npos)
        return 0;
    const std::u16string_view number = rest.substr(pair + 2);
    // Eleven characters leave room for a sign and ten digits, and even eleven digits cannot
    // overflow the 64-bit sum below.
    if (number.empty() || number.size() > 11)
        return 0;
    int64_t value = 0;
    size_t i = 0;
    const bool negative = number[0] == u'-';
    if (number[0] == u'-' || number[0] == u'+')
        ++i;
    // A sign with no digit after it sets no code.
    if (i == number.size())
        return 0;
    for (; i < number.size(); ++i) {
        if (number[i] < u'0' || number[i] > u'9')
            return 0;
        value = value * 10 + (number[i] - u'0');
    }
    if (negative)
        value = -value;
    // Only four small codes get past this test, which makes the narrowing cast at the end
    // lossless.
    if (value != RotationAsStored && value != RotationHalfTurn && value != RotationClockwise &&
        value != RotationCounterClockwise)
        return 0;
    if (pair == 0)
        return 0;
    name = UpperCase(rest.substr(0, pair));
    return static_cast<int32_t>(value);
}

// ---- TMappedFileSource ----------------------------------------------------------------------

void TMappedFileSource::Dispose()
{
    if (FFileMap) {
        FFileMap->ClearKeys(true);
        FreeAndNil(FFileMap);
    }
    FRotations.clear();
    TFileSource::Dispose();
}

void TMappedFileSource::ReadFileMap(TIniSection* section)
{
    ForEachLine(section, [this](std::u16string_view text) {
        std::u16string name, path;
        if (!ParseFileMapLine(text, name, path))
            return;
        // The map is made by the first valid line, so a null FFileMap means that nothing is
        // mapped; ResolveMapped and Dispose test for that.
        if (!FFileMap)
            FFileMap = New<THashList>(FileMapBuckets);
        // Keys are upper-cased to match the lookup in ResolveMapped. A name mapped more than once
        // collects several entries under one key, of which only entry 0 is followed.
        FFileMap->GetOrAdd(UpperCase(name))->Add(New<TMappingStr>(path));
    });
}

void TMappedFileSource::ReadRotationState(TIniSection* section)
{
    ForEachLine(section, [this](std::u16string_view text) {
        std::u16string name;
        // Unlike the file map, a later line for the same name replaces the earlier code.
        if (const int32_t code = ParseRotationComment(text, name))
            FRotations[name] = code;
    });
    // Without any turning code no hook is set. The source passes itself as data, which
    // GetRotationReader casts back.
    if (!FRotations.empty())
        SetOrientationHook({.Factory = GetRotationReader, .Data = this});
}

int32_t TMappedFileSource::RotationOf(const std::u16string& name) const
{
    // ParseRotationComment stores the names upper-cased, so the lookup has to do the same.
    const auto it = FRotations.find(UpperCase(name));
    return it == FRotations.end() ? 0 : it->second;
}

TLevelFilter TMappedFileSource::GetRotationReader(void* data, TImageParams& params)
{
    switch (static_cast<TMappedFileSource*>(data)->RotationOf(params.Name)) {
    case RotationHalfTurn:
        return RotateLevel180;
    case RotationClockwise:
        // A quarter turn exchanges the sides, so the size in params must follow: 640 by 480
        // becomes 480 by 640. The half turn keeps the size, and codes 0 and 1 need no filter.
        std::swap(params.Width, params.Height);
        return RotateLevelCW;
    case RotationCounterClockwise:
        std::swap(params.Width, params.Height);
        return RotateLevelCCW;
    default:
        return nullptr;
    }
}

// With A=B and B=C, the name A gives the path C and true. With A=B and B=A, the walk follows A,
// then B, meets A again, sets loops and returns false. A name mapped to itself also counts as a
// loop.
bool TMappedFileSource::ResolveMapped(const std::u16string& name, std::u16string& path, bool* loops)
{
    if (loops)
        *loops = false;
    TKeyItem* item = nullptr;
    if (!FFileMap || !FFileMap->Find(UpperCase(name), item) || item->Count() == 0)
        return false;
    // Followed as a loop, not by recursion: a chain that comes back to a
    // name already followed would never end.
    std::unordered_set<std::u16string> followed{UpperCase(name)};
    path = static_cast<TMappingStr*>(item->Get(0))->Path;
    for (;;) {
        const std::u16string key = UpperCase(path);
        // A path that is not itself mapped ends the chain. Every further pass must add a new key
        // of the finite map to the followed set, so the loop terminates.
        if (!FFileMap->Find(key, item) || item->Count() == 0)
            return true;
        if (!followed.insert(key).second) {
            if (loops)
                *loops = true;
            return false;
        }
        path = static_cast<TMappingStr*>(item->Get(0))->Path;
    }
}

TStream* TMappedFileSource::OpenFile(const std::u16string& name)
{
    std::u16string path;
    bool loops = false;
    if (ResolveMapped(name, path, &loops))
        return OpenUnmapped(path);
    // ResolveMapped answers false both for an unmapped name and for a circular chain; loops tells
    // the two apart.
    return loops ? nullptr : OpenUnmapped(name);
}

TStream* TMappedFileSource::OpenUnmapped(const std::u16string& name)
{
    // A failed open becomes nullptr, the same answer the packed source gives for a missing entry,
    // so callers need one test for both sources.
    try {
        return New<TFileStream>(name, GENERIC_READ_ACCESS, FILE_SHARE_READ_MODE, OPEN_EXISTING_DISPOSITION);
    } catch (const Exception&) {
        return nullptr;
    }
}

// ---- TPackedFileSource ----------------------------------------------------------------------

void TPackedFileSource::Dispose()
{
    if (FOwnsUnpack)
        FreeAndNil(FUnpack);
    // The pointer is cleared in the borrowed case too, so OpenUnmapped then stops at its first
    // test.
    FUnpack = nullptr;
    TMappedFileSource::Dispose();
}

TStream* TPackedFileSource::OpenUnmapped(const std::u16string& name)
{
    int64_t position = 0, size = 0;
    uint8_t method = PackStored;
    if (!FUnpack || !FUnpack->FindEntry(name, position, method, size))
        return nullptr;
    TFileStream* copy = FUnpack->OpenFileCopy();
    if (!copy)
        return nullptr;
    // A stored file that cannot be read (outside the file, not inflatable)
    // is as missing as one not stored.
    try {
        return OpenContainerPart(copy, method, true, position, size, FUnpack->Key());
    } catch (const Exception&) {
        return nullptr;
    }
}

// ---- the locator --------------------------------------------------------------------------

TIniFile* LoadShowIni(TFileAccessor* accessor, const std::u16string& name)
{
    const TOwned<TStream> stream(accessor->Open(name));
    if (!stream)
        return nullptr;
    try {
        // The owner keeps the new file until the load has succeeded; a false result or an
        // exception frees it.
        auto ini = MakeOwned<TIniFile>();
        if (!ini->LoadFromStream(stream.get()))
            return nullptr;
        return ini.release();
    } catch (const Exception&) {
        return nullptr;
    }
}

TYalShowLocator::TYalShowLocator(TFileAccessor* accessor, const std::u16string& projectName, bool ownsAccessor)
    : FAccessor(accessor), FOwnsAccessor(ownsAccessor), FProjectName(projectName)
{
    KivAssert(accessor != nullptr);
    // On a fresh source no map has been read yet, so the project's own name is not redirected by
    // its file map.
    FIni = LoadShowIni(accessor, projectName);
    if (!FIni)
        return;
    FVersion = FIni->ReadString(MainSection, YalVersionOption, u"");
    // The cast also matches TPackedFileSource, which derives from the mapped source, so container
    // shows get their maps here as well.
    if (auto* mapped = dynamic_cast<TMappedFileSource*>(accessor->Source())) {
        mapped->ReadFileMap(FIni->FindSection(FileMapSection));
        mapped->ReadRotationState(FIni->FindSection(RotationStateSection));
    }
}

void TYalShowLocator::Dispose()
{
    // The source uses the description and the accessor without owning them, so it has to go first.
    FreeAndNil(FSource);
    FreeAndNil(FIni);
    if (FOwnsAccessor)
        FreeAndNil(FAccessor);
    TCommonObject::Dispose();
}

TYalSource* TYalShowLocator::GetSource()
{
    // Gives nullptr when the project did not load. If construction raises, FSource stays null and
    // the next call tries again.
    if (!FSource && FIni)
        FSource = New<TYalSource>(FAccessor, false, FIni);
    return FSource;
}

TFileAccessor* CreateMappedAccessor()
{
    return AccessorOverNewSource(New<TMappedFileSource>());
}

TFileAccessor* OpenContainerAccessor(const std::u16string& programPath, std::u16string& errorText)
{
    auto unpack = MakeOwned<TYalUnpack>(programPath);
    if (!unpack->IsOpen()) {
        errorText = unpack->ErrorText();
        return nullptr;
    }
    // The local owner lets go only after the source exists; an exception while making the source
    // still frees the reader.
    TFileSource* source = New<TPackedFileSource>(unpack.get(), true);
    unpack.release();
    errorText.clear();
    return AccessorOverNewSource(source);
}

TYalShowLocator* OpenExecutableShow(const std::u16string& programPath, std::u16string& errorText)
{
    // An empty project name in the pair means no replacement, even when the program name matches.
    if (SameFileName(State.Replace.ProgramName, programPath) && !State.Replace.ProjectName.empty())
        return OpenProjectShow(State.Replace.ProjectName, errorText);
    TFileAccessor* accessor = OpenContainerAccessor(programPath, errorText);
    if (!accessor)
        return nullptr;
    TOwned<TFileAccessor> owned(accessor);
    accessor->SetBaseFolder(ExtractFilePath(programPath));
    InstallStartupFilter(accessor, ContainerProjectName);
    auto locator = MakeOwned<TYalShowLocator>(owned.release(), ContainerProjectName, true);
    if (!locator->Ini()) {
        errorText = ExecutableShowOpenErrorText;
        return nullptr;
    }
    return locator.release();
}

TYalShowLocator* OpenProjectShow(const std::u16string& projectPath, std::u16string& errorText)
{
    TOwned<TFileAccessor> accessor(CreateMappedAccessor());
    InstallStartupFilter(accessor.get(), projectPath);
    // The accessor moves into the locator on the next line, so this plain pointer is kept for
    // setting the base folder afterwards. It is valid as long as the locator lives.
    TFileAccessor* plain = accessor.get();
    auto locator = MakeOwned<TYalShowLocator>(accessor.release(), projectPath, true);
    if (!locator->Ini()) {
        errorText = u"Project file not found or not readable: " + projectPath;
        return nullptr;
    }
    // Making the source now brings a bad description to light while it can still be reported as
    // error text. The base folder comes from the program named in the main section, not from the
    // project's path.
    try {
        TYalSource* source = locator->GetSource();
        const std::u16string exe = source->MainSectionOf()->ReadString(ExeFileNameOption, u"");
        plain->SetBaseFolder(ExtractFilePath(exe));
    } catch (const Exception& e) {
        errorText = Utf8ToWide(e.Message());
        return nullptr;
    }
    errorText.clear();
    return locator.release();
}

TYalShowLocator* OpenProjectShow(const std::u16string& projectPath)
{
    std::u16string ignored;
    return OpenProjectShow(projectPath, ignored);
}

TYalShowLocator* CurrentShowLocator()
{
    return State.Current;
}

void SetCurrentShowLocator(TYalShowLocator* locator)
{
    // Setting the locator that is already current must not free it, or State would keep a dangling
    // pointer.
    if (State.Current != locator)
        Free(State.Current);
    State.Current = locator;
}

bool PopShowLocator()
{
    FreeAndNil(State.Current);
    return false;
}

TReplacePair& ShowReplacePair()
{
    return State.Replace;
}

const std::u16string& StartupProjectName()
{
    return State.StartupProject;
}

bool SameFileName(const std::u16string& a, const std::u16string& b)
{
    // Only the spelling is compared: a relative and a full path to the same file count as
    // different.
    return UpperCase(a) == UpperCase(b);
}

bool HasRawParameter(const std::u16string& token)
{
    if (!CommandLineTokens)
        return false;
    for (int32_t i = 0; i < CommandLineTokens->GetCount(); ++i)
        if (CommandLineTokens->GetString(i) == token)
            return true;
    return false;
}

void InstallStartupFilter(TFileAccessor* accessor, const std::u16string& projectName)
{
    if (!HasRawParameter(StartupToken))
        return;
    // The name must be the very text the locator opens, because RebuildStartupProject compares it
    // with case.
    State.StartupProject = projectName;
    accessor->SetFilter(RebuildStartupProject);
}

namespace {

// Items are cloned, so the copy outlives the project it came from. Repeats of the section are not
// walked.
void CopySection(TIniFile* target, TIniSection* section, const std::u16string& name)
{
    TIniSection* copy = target->GetOrAddSection(name);
    for (TCommonIniItem* item = section->GetFirst(); item; item = item->Next())
        item->CloneInto(copy);
}

}  // namespace

// The stream is replaced only when the whole rebuild succeeds. The exits after parsing begins
// restore the starting position, so the caller can read the original from there.
void RebuildStartupProject(const std::u16string& name, TStream*& stream)
{
    if (!stream || name != State.StartupProject)
        return;
    const int64_t start = stream->GetPosition();
    auto project = MakeOwned<TIniFile>();
    try {
        project->LoadFromStream(stream);
    } catch (const Exception&) {
        stream->SetPosition(start);
        return;
    }
    TIniSection* main = project->FindSection(MainSection);
    TIniSection* startup = project->FindSection(StartupDialogSection);
    TIniSection* fileMap = project->FindSection(FileMapSection);
    if (!main || !startup || !fileMap) {
        stream->SetPosition(start);
        return;
    }
    auto rebuilt = MakeOwned<TIniFile>();
    CopySection(rebuilt.get(), main, u"main");
    TIniSection* newMain = rebuilt->FindSection(MainSection);
    const std::u16string width = Decimal(IniReadInteger(main, StartupWidthOption, DefaultStartupWidth));
    const std::u16string height = Decimal(IniReadInteger(main, StartupHeightOption, DefaultStartupHeight));
    const std::u16string caption = main->ReadString(StartupCaptionOption, DefaultStartupCaption);
    const std::u16string lockF1 = IniReadInteger(main, LockF1Option, 1) != 0 ? u"1" : u"0";
    // These values overwrite keys already copied from the old main section; keys not listed keep
    // their copied values.
    const std::pair<const char16_t*, std::u16string> values[] = {
        {FcpOption, u"0"},
        {RepeatOption, RepeatValueStop},
        {FullScreenOption, u"0"},
        {FullFixedSizeOption, u"0"},
        {ScreenWidthOption, width},
        {ScreenHeightOption, height},
        {ScreenCaptionOption, caption},
        {HideCursorOption, u"0"},
        {SynchCountOption, u"0"},
        {u"opt_synchpos1", u"1000"},
        {SynchPointsCountOption, u"1"},
        {SlidesCountOption, u"1"},
        {FxEnableOption, u"0"},
        {u"opt_fx_neweffectscount", u"0"},
        {RunAppOnExitOption, u"0"},
        {RunAppOnExitIfLastSlideOption, u"1"},
        {RunAppOnExitFileOption, u""},
        {UsePasswordOption, u"0"},
        {LogoOption, u"0"},
        {LockF1Option, lockF1},
    };
    for (const auto& [key, value] : values)
        newMain->WriteString(key, value);
    // The start-up window plays no music.
    for (TIniObject* object = newMain->FirstObject(); object; object = newMain->NextObject(object))
        if (LowerCase(object->GetName()) == LowerCase(MusicObjectType)) {
            Free(object);
            // The loop must stop here, since the freed object can no longer lead to the next one.
            break;
        }
    // The start-up dialog becomes the single slide that the slide count of 1 announces.
    CopySection(rebuilt.get(), startup, u"slide1");
    CopySection(rebuilt.get(), fileMap, FileMapSection);
    if (TIniSection* help = project->FindSection(HelpDialogSection))
        CopySection(rebuilt.get(), help, HelpDialogSection);
    const int32_t dialogs = IniReadInteger(main, CustomDialogsCountOption, 0);
    // Gaps in the numbering are skipped: with a count of 3 and no second dialog, the first and
    // third are copied. MaxShowSlides bounds an oversized count.
    for (int32_t n = 1; n <= dialogs && n <= MaxShowSlides; ++n) {
        const std::u16string dialog = DialogSectionPrefix + Decimal(n) + DialogSectionSuffix;
        if (TIniSection* section = project->FindSection(dialog))
            CopySection(rebuilt.get(), section, dialog);
    }
    auto memory = MakeOwned<TMemoryStream>();
    if (!rebuilt->SaveToStream(memory.get())) {
        stream->SetPosition(start);
        return;
    }
    // Saving leaves the position behind the written text, so it is moved back for the reader.
    memory->SetPosition(0);
    Free(stream);
    stream = memory.release();
}
