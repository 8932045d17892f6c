/*
 * Tests how a show is found and opened, either from a container attached to a program or from a
 * project file on disk. Opening gives a locator that holds the project's settings, a file accessor
 * which applies the file map and picture rotations, and the source made from the settings; on
 * failure it gives null and an error text. The startup token and the replace pair are state shared
 * by the whole process, so the tests that set them must put them back.
 */
#include "YalLib2/YalClasses/kivYalLoader2.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "KivLib/kivStrings.h"
#include "KivLib/kivUTF8.h"
#include "KivLib/zuCommandLine.h"
#include "KivLib/Graphics/BmpTestSupport.h"
#include "support/FileTestSupport.h"
#include "support/ShowBuilder.h"
#include "support/StreamTestSupport.h"

namespace {

std::string Lines(const std::vector<std::string>& lines)
{
    std::string text;
    for (const std::string& line : lines)
        text += line + "\r\n";
    return text;
}

// Gives "(none)" when the name cannot be opened, which keeps that apart from an empty file.
std::string ReadName(TFileAccessor* accessor, const std::u16string& name)
{
    TOwned<TStream> s(accessor->Open(name));
    return s ? ReadAll(*s) : "(none)";
}

// The version here differs from the YalVersion in the project text, so a test can tell which of
// the two the locator reports.
TShowBuildOptions Options()
{
    TShowBuildOptions options;
    options.Program = "MZ" + NoiseBytes(2000, 9);
    options.Version = u"5.0.1";
    return options;
}

const std::string& TwoSlides()
{
    static const std::string text = Lines({"[Main]", "YalVersion=5.0.2", "opt_slidescount=2", "opt_synchpos1=4000",
                                           "opt_synchpos2=8000", "[FileMap]",
                                           "\"IMG_1.JPG\"=\"D:\\Pics\\holiday 1.jpg\"", ";\"loop.jpg\"=\"loop.jpg\"",
                                           "\"a.jpg\"=\"b.jpg\"", "\"b.jpg\"=\"c.jpg\"", "[Slide1]",
                                           "picture=IMG_1.JPG"});
    return text;
}

// The raw token "-startup" among the command line's tokens while it lives.
class TStartupRun {
public:
    // The token list is shared, so the index is kept to remove exactly this entry. Left behind, it
    // would turn later openings into startup runs. Nothing may shift the list's entries while the
    // object lives.
    TStartupRun() { FIndex = CommandLineTokens->Add(StartupToken); }
    ~TStartupRun() { CommandLineTokens->Delete(FIndex); }

private:
    int32_t FIndex;
};

}  // namespace

TEST(FileMapLine, WhatMapsAndWhatDoesNot)
{
    struct TCase {
        std::u16string Line;
        bool Maps;
        std::u16string Name, Path;
    };
    // A leading semicolon does not disable a line, blanks around an unquoted name or path are
    // dropped, and an equals sign within quotes does not split. A line with an empty name or path
    // maps nothing.
    const std::vector<TCase> cases = {
        {u"\"IMG_1.JPG\"=\"D:\\Pics\\holiday 1.jpg\"", true, u"IMG_1.JPG", u"D:\\Pics\\holiday 1.jpg"},
        {u";\"a.jpg\"=\"b.jpg\"", true, u"a.jpg", u"b.jpg"},
        {u"  plain.jpg = other.jpg  ", true, u"plain.jpg", u"other.jpg"},
        {u"\"x=y.jpg\"=\"z.jpg\"", true, u"x=y.jpg", u"z.jpg"},
        {u"\"no equals outside=\"", false, u"", u""},
        {u"name=", false, u"", u""},
        {u"=path", false, u"", u""},
        {u"\"\"=\"p\"", false, u"", u""},
        {u"", false, u"", u""},
    };
    for (const TCase& c : cases) {
        std::u16string name, path;
        EXPECT_EQ(ParseFileMapLine(c.Line, name, path), c.Maps) << WideToUtf8(c.Line);
        // The outputs are only compared for lines that map.
        if (c.Maps) {
            EXPECT_EQ(name, c.Name);
            EXPECT_EQ(path, c.Path);
        }
    }
}

TEST(RotationComment, AcceptsOnlyTheFourCodesRightAfterTheSemicolon)
{
    // Only 1, 3, 6 and 8 count as codes; everything else gives 0. That includes a blank after the
    // semicolon or the equals sign, text after the digit, an empty name and a missing equals sign.
    const std::vector<std::pair<std::u16string, int32_t>> cases = {
        {u";\"img_2.jpg\"=6", 6}, {u";\"a\"=1", 1}, {u";\"a\"=3", 3},    {u";\"a\"=8", 8},   {u";\"a\"=5", 0},
        {u"; \"a\"=6", 0},        {u";\"a\"= 6", 0}, {u";\"a\"=6x", 0}, {u";\"\"=6", 0},    {u";\"a\"6", 0},
    };
    for (const auto& [line, code] : cases) {
        std::u16string name;
        EXPECT_EQ(ParseRotationComment(line, name), code) << WideToUtf8(line);
    }
    std::u16string name;
    ParseRotationComment(u";\"img_2.jpg\"=6", name);
    // The name comes back in upper case, whatever its case in the line.
    EXPECT_EQ(name, u"IMG_2.JPG");
}

TEST(ShowLocator, AContainerShowOpensWithItsMapAndStoredFiles)
{
    TTestFolder folder;
    const std::u16string program = folder / u"show.exe";
    // The files are packed in different ways, so reading them back covers stored, deflated and
    // enciphered entries.
    WriteShowFile(program, Options(),
                  {{u"Project.yal", TwoSlides(), PackDeflated},
                   {u"D:\\Pics\\holiday 1.jpg", "holiday", PackStored},
                   {u"c.jpg", "the end of the chain", PackEnciphered},
                   {u"music.mp3", "music", PackDeflated}});
    // Starts as a non-empty text, so the empty text expected below proves that a successful
    // opening clears it.
    std::u16string error = u"?";
    TOwned<TYalShowLocator> locator(OpenExecutableShow(program, error));
    ASSERT_TRUE(locator) << WideToUtf8(error);
    EXPECT_EQ(error, u"");
    // The project's YalVersion wins over the 5.0.1 written with the container.
    EXPECT_EQ(locator->Version(), u"5.0.2");
    EXPECT_EQ(locator->ProjectName(), u"Project.yal");
    EXPECT_EQ(locator->Accessor()->BaseFolder(), folder.Path() + u"\\");
    TFileAccessor* accessor = locator->Accessor();
    // Case is ignored: img_1.jpg finds IMG_1.JPG in the map, which leads to the D: path, and the
    // container has a file stored under that full path.
    EXPECT_EQ(ReadName(accessor, u"img_1.jpg"), "holiday") << "mapped into the container";
    EXPECT_EQ(ReadName(accessor, u"A.JPG"), "the end of the chain") << "a chain is followed to its end";
    EXPECT_EQ(ReadName(accessor, u"music.mp3"), "music");
    EXPECT_EQ(ReadName(accessor, u"loop.jpg"), "(none)") << "a name mapped to itself finds nothing";
    EXPECT_EQ(ReadName(accessor, u"nothing.jpg"), "(none)");
    TYalSource* source = locator->GetSource();
    ASSERT_TRUE(source);
    EXPECT_EQ(source->SlideCount(), 2);
    // The length of the show is the last synch point.
    EXPECT_EQ(source->ShowLength(), 8000);
    // The source is made once and kept, so a second request returns the same object.
    EXPECT_EQ(locator->GetSource(), source);
}

TEST(ShowLocator, ContainersThatCannotOpenSayWhy)
{
    TTestFolder folder;
    const std::u16string program = folder / u"show.exe";
    std::u16string error;
    EXPECT_EQ(OpenExecutableShow(folder / u"missing.exe", error), nullptr);
    EXPECT_EQ(error, ShowFileNotFoundText);
    WriteShowFile(program, Options(), {{u"other.yal", "[Main]", PackStored}});
    EXPECT_EQ(OpenExecutableShow(program, error), nullptr);
    EXPECT_EQ(error, ExecutableShowOpenErrorText);
    WriteWholeFile(program, "MZ just a program");
    error = u"?";
    EXPECT_EQ(OpenExecutableShow(program, error), nullptr);
    // Null with an empty text is a possible result, so a caller must test the pointer and not the
    // text to notice a failure.
    EXPECT_EQ(error, u"") << "no container: the reader's empty text";
}

TEST(ShowLocator, AProjectOnDiskMapsAndTurnsItsPictures)
{
    TTestFolder folder;
    const std::u16string project = folder / u"show.yal";
    const std::u16string holiday = folder / u"holiday 1.bmp";
    // 2 wide, 1 high: left red, right blue.
    WriteWholeFile(holiday, bmptest::Bmp24(2, 1, [](int32_t x, int32_t) { return x == 0 ? 0xFF0000u : 0x0000FFu; }));
    WriteWholeFile(folder / u"plain.bmp", bmptest::Bmp24(2, 1, [](int32_t, int32_t) { return 0x00FF00u; }));
    // The base folder comes from the folder in opt_exefn and not from the project's own. Code 6
    // turns the 2 x 1 picture into 1 x 2, while plain.bmp with code 5 keeps its size.
    WriteWholeFile(project, Lines({"[Main]", "opt_slidescount=1", "opt_synchpos1=1000",
                                   "opt_exefn=E:\\out\\show.exe", "[FileMap]",
                                   "\"IMG_2.BMP\"=\"" + WideToUtf8(holiday) + "\"", "[RotationState]",
                                   ";\"IMG_2.BMP\"=6", ";\"plain.bmp\"=5"}));
    std::u16string error;
    TOwned<TYalShowLocator> locator(OpenProjectShow(project, error));
    ASSERT_TRUE(locator) << WideToUtf8(error);
    EXPECT_EQ(locator->Accessor()->BaseFolder(), u"E:\\out\\");
    TOwned<TImage> turned(locator->Accessor()->LoadImage(u"img_2.bmp"));
    ASSERT_TRUE(turned);
    EXPECT_EQ(turned->Width(), 1);
    EXPECT_EQ(turned->Height(), 2);
    TOwned<TImage> plain(locator->Accessor()->LoadImage(folder / u"plain.bmp"));
    EXPECT_EQ(plain->Width(), 2) << "code 5 is ignored";

    EXPECT_EQ(OpenProjectShow(folder / u"none.yal", error), nullptr);
    EXPECT_NE(error, u"");
    // The second synch point, 10, lies before the first, 1000, so the project is refused.
    WriteWholeFile(project, Lines({"[Main]", "opt_slidescount=2", "opt_synchpos1=1000", "opt_synchpos2=10"}));
    EXPECT_EQ(OpenProjectShow(project, error), nullptr);
    // Searching backwards from position 0 can only match at the very start, so this tests for a
    // prefix.
    EXPECT_EQ(WideToUtf8(error).rfind("Incorrect time", 0), 0u) << WideToUtf8(error);
}

TEST(ShowLocator, TheReplacePairOpensTheProjectInsteadOfTheProgram)
{
    TTestFolder folder;
    const std::u16string project = folder / u"show.yal";
    WriteWholeFile(project, Lines({"[Main]", "YalVersion=from the project", "opt_slidescount=1", "opt_synchpos1=5"}));
    // The program's name is given in another case than in the call below, and no such file is
    // written: the pair alone leads to the project.
    ShowReplacePair() = {folder / u"SHOW.EXE", project};
    std::u16string error;
    TOwned<TYalShowLocator> locator(OpenExecutableShow(folder / u"show.exe", error));
    // Reset before the first ASSERT, which could leave the test early and let the pair redirect
    // later openings.
    ShowReplacePair() = {};
    ASSERT_TRUE(locator) << WideToUtf8(error);
    EXPECT_EQ(locator->Version(), u"from the project");
    EXPECT_EQ(locator->ProjectName(), project);
}

TEST(ShowLocator, AStartupRunRebuildsTheProjectAsItsStartupWindow)
{
    TTestFolder folder;
    const std::u16string project = folder / u"show.yal";
    // Values such as nine slides, a picture and a music object are there to show that the startup
    // window does not take them over.
    WriteWholeFile(project, Lines({"[Main]", "opt_slidescount=9", "opt_synchpos1=100", "opt_startupwidth=800",
                                   "opt_customdialogscount=2", "opt_repeat=repeat", "object Music", "  x=1", "end",
                                   "[dialog_startup]", "caption=hello", "[FileMap]", "\"a\"=\"b\"",
                                   "[dialog_2_]", "k=2", "[Slide1]", "picture=skip.jpg"}));
    // Has to exist before the project is opened and stays for the second opening too.
    TStartupRun run;
    std::u16string error;
    TOwned<TYalShowLocator> locator(OpenProjectShow(project, error));
    ASSERT_TRUE(locator) << WideToUtf8(error);
    EXPECT_EQ(StartupProjectName(), project);
    TIniFile* ini = locator->Ini();
    EXPECT_EQ(ini->ReadString(u"main", u"opt_scr_width", u""), u"800");
    // The project gives a startup width but no height, so the height falls back to 480.
    EXPECT_EQ(ini->ReadString(u"main", u"opt_scr_height", u""), u"480");
    EXPECT_EQ(ini->ReadString(u"main", u"opt_scr_caption", u""), u"Startup Window");
    EXPECT_EQ(ini->ReadString(u"main", u"opt_repeat", u""), u"stop");
    EXPECT_EQ(ini->ReadString(u"main", u"opt_slidescount", u""), u"1");
    // The startup dialog's section has become the only slide; the project's own first slide, with
    // its picture, is gone.
    EXPECT_EQ(ini->ReadString(u"slide1", u"caption", u""), u"hello");
    EXPECT_EQ(ini->ReadString(u"slide1", u"picture", u"none"), u"none");
    EXPECT_TRUE(ini->SectionExists(u"dialog_2_"));
    EXPECT_EQ(ini->FindSection(u"main")->FirstObject(), nullptr) << "no music";
    EXPECT_EQ(locator->GetSource()->SlideCount(), 1);
    // The rebuilt show lasts 1000 ms, whatever the project's synch point of 100 says.
    EXPECT_EQ(locator->GetSource()->ShowLength(), 1000);

    // Without the three sections the project is read as it is.
    WriteWholeFile(project, Lines({"[Main]", "opt_slidescount=1", "opt_synchpos1=100"}));
    TOwned<TYalShowLocator> plain(OpenProjectShow(project, error));
    ASSERT_TRUE(plain);
    // The startup token is still present, yet the project keeps its own length of 100.
    EXPECT_EQ(plain->GetSource()->ShowLength(), 100);
}
