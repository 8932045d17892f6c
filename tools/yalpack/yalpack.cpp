// yalpack: appends a folder of files to a program as a show container, the
// way the tests build their show files (tests/support/ShowBuilder.h). Test
// tooling of the host build; the player never writes a container.
//
//   yalpack [options] PROGRAM FOLDER OUTPUT
//
// Every file below FOLDER is stored under its path relative to FOLDER, with
// "\" between folder names, in name order. Options:
//   --form 1|2            trailer form (default 2)
//   --method 0|1|2        pack method of every file: stored, raw deflate,
//                         enciphered (default 1)
//   --version TEXT        "yalversion"
//   --allowmodify N       "allowmodify" (left out by default)
//   --no-protection       no section "$protection$"
//   --no-strucpos         no "strucpos"
//   --strucpos-zeros N    "strucpos" with N leading zeros
//   --strucpos TEXT       TEXT as "strucpos"
//   --move N              the container N bytes later (earlier when negative)
//                         than its index says
//   --corrupt-index       index bytes that do not inflate
//   --drop-ps NAME        no "_ps" for the stored file NAME
//   --oversize NAME       "_sz" of NAME 1 MiB larger than stored: a window
//                         past the end of the file
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "KivLib/kivUTF8.h"
#include "support/ShowBuilder.h"

namespace {

namespace fs = std::filesystem;

// The "_sz" of an oversized entry lies this much past its stored bytes.
constexpr size_t OversizeBy = 1 << 20;

[[noreturn]] void Usage(const char* problem)
{
    std::fprintf(stderr, "yalpack: %s\nusage: yalpack [options] PROGRAM FOLDER OUTPUT (see the source for options)\n",
                 problem);
    std::exit(2);
}

std::string ReadFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        Usage(("cannot read " + path.string()).c_str());
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The stored name of a file below the folder: its relative path with "\".
std::u16string StoredName(const fs::path& folder, const fs::path& file)
{
    std::string name = fs::relative(file, folder).generic_string();
    std::replace(name.begin(), name.end(), '/', '\\');
    return Utf8ToWide(name);
}

int64_t NumberOf(const char* text)
{
    char* end = nullptr;
    long long value = std::strtoll(text, &end, 10);
    if (!end || *end)
        Usage("an option needs a number");
    return value;
}

}  // namespace

int main(int argc, char** argv)
{
    TShowBuildOptions options;
    int method = 1;
    std::set<std::u16string> dropPosition;
    std::set<std::u16string> oversize;
    std::vector<std::string> paths;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        auto value = [&]() -> const char* {
            if (i + 1 >= argc)
                Usage(("missing value of " + arg).c_str());
            return argv[++i];
        };
        if (arg == "--form")
            options.TrailerForm = static_cast<int>(NumberOf(value()));
        else if (arg == "--method")
            method = static_cast<int>(NumberOf(value()));
        else if (arg == "--version")
            options.Version = Utf8ToWide(value());
        else if (arg == "--allowmodify")
            options.AllowModify = static_cast<int>(NumberOf(value()));
        else if (arg == "--no-protection")
            options.WriteProtection = false;
        else if (arg == "--no-strucpos")
            options.WriteStrucPos = false;
        else if (arg == "--strucpos-zeros")
            options.StrucPosLeadingZeros = static_cast<int>(NumberOf(value()));
        else if (arg == "--strucpos")
            options.StrucPosText = value();
        else if (arg == "--move")
            options.MoveBy = NumberOf(value());
        else if (arg == "--corrupt-index")
            options.CorruptIndex = true;
        else if (arg == "--drop-ps")
            dropPosition.insert(Utf8ToWide(value()));
        else if (arg == "--oversize")
            oversize.insert(Utf8ToWide(value()));
        else if (arg.rfind("--", 0) == 0)
            Usage(("unknown option " + arg).c_str());
        else
            paths.push_back(arg);
    }
    if (paths.size() != 3)
        Usage("PROGRAM, FOLDER and OUTPUT are needed");
    if (options.TrailerForm != 1 && options.TrailerForm != 2)
        Usage("the trailer form is 1 or 2");
    if (method < 0 || method > 2)
        Usage("the pack method is 0, 1 or 2");

    options.Program = ReadFile(paths[0]);
    const fs::path folder = paths[1];
    std::vector<fs::path> files;
    for (const auto& e : fs::recursive_directory_iterator(folder))
        if (e.is_regular_file())
            files.push_back(e.path());
    std::sort(files.begin(), files.end());

    std::vector<TShowEntry> entries;
    for (const fs::path& file : files) {
        TShowEntry entry;
        entry.Name = StoredName(folder, file);
        entry.Bytes = ReadFile(file);
        entry.PackMethod = static_cast<uint8_t>(method);
        entry.OmitPosition = dropPosition.count(entry.Name) != 0;
        if (oversize.count(entry.Name))
            entry.SizeText = std::to_string(PackShowEntry(entry.Bytes, entry.PackMethod).size() + OversizeBy);
        entries.push_back(std::move(entry));
    }

    const std::string show = BuildShowFile(options, entries);
    std::ofstream out(paths[2], std::ios::binary | std::ios::trunc);
    out.write(show.data(), static_cast<std::streamsize>(show.size()));
    out.close();
    if (!out)
        Usage(("cannot write " + paths[2]).c_str());
    std::printf("yalpack: %zu files, %zu bytes\n", entries.size(), show.size());
    return 0;
}
