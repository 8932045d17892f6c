// A small POSIX stand-in for the file-system gate, used only by the host
// build's tests and benchmarks; it puts itself in place when the units start.
//
// Windows paths map onto the host like this: "Z:\" is the host's root, as
// under Wine; every other drive "X:\" is the folder X of a private temporary
// folder of the process (made on first use, removed at exit with all it
// holds); "\\server\share\..." is its folder UNC\server\share. The long-path
// prefixes "\\?\" and "\\?\UNC\" are taken off first. A relative path counts
// from the current folder, which the stand-in keeps itself (starting at
// "C:\"); a path starting with a single backslash from the root of its
// drive.
//
// Errors are the host's errno values (the host's system gate reads errno as
// the last error). Not modelled: share modes, flags and templates of
// CreateFile, overlapped transfers, version resources (GetFileVersion gives
// -1) and short names (every existing path is its own short path). A
// read-only file is one without write permission; a symbolic link is a
// reparse point.
#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "KivLib/kivUTF8.h"
#include "KivLib/winFileAPI.h"
#include "KivLib/zuUnits.h"
#include "support/FileTestSupport.h"

namespace {

// The private folder behind the drives other than Z:. Kept in a plain array:
// it must outlive every static object, since it is removed at exit.
char RootFolder[] = "/tmp/yal-drives-XXXXXX";

// Called by nftw for each entry; remove takes files and empty folders alike. A result other than 0
// ends the walk.
int RemoveEntry(const char* path, const struct stat*, int, FTW*)
{
    return std::remove(path);
}

const char* DriveRoot()
{
    // The static's initialiser runs once, even with several threads. mkdtemp writes the chosen
    // name into RootFolder itself, so the array names the real folder from then on.
    static const bool made = [] {
        if (!mkdtemp(RootFolder)) {
            std::perror("mkdtemp");
            std::abort();
        }
        // FTW_DEPTH visits a folder after its contents, since only an empty folder can be removed.
        // FTW_PHYS keeps the walk from following symbolic links, so a link goes but its target
        // stays.
        std::atexit([] { nftw(RootFolder, RemoveEntry, 16, FTW_DEPTH | FTW_PHYS); });
        return true;
    }();
    (void)made;
    return RootFolder;
}

// Begins with a drive letter and colon, which HostPath relies on for rooted paths, and ends with a
// backslash only at a drive's root.
std::u16string CurrentDir = u"C:\\";

bool IsSeparator(char16_t c)
{
    return c == u'\\';
}

// A path relative to the current folder.
std::u16string FromCurrent(const std::u16string& path)
{
    // From "C:\" the name "a" gives "C:\a"; from "C:\x" a backslash is put between, giving
    // "C:\x\a".
    return CurrentDir.ends_with(u'\\') ? CurrentDir + path : CurrentDir + u"\\" + path;
}

// The host path of a Windows path.
std::string HostPath(std::u16string path)
{
    // The longer prefix is tested first because the shorter one matches it too. "\\?\UNC\srv\s"
    // keeps "\srv\s" from position 7 and becomes "\\srv\s".
    if (path.starts_with(u"\\\\?\\UNC\\"))
        path = u"\\" + path.substr(7);
    else if (path.starts_with(u"\\\\?\\"))
        path = path.substr(4);
    bool drive = path.size() >= 2 && path[1] == u':';
    bool unc = path.starts_with(u"\\\\");
    // With the current folder "C:\x", the path "\a" becomes "C:\a" and "a" becomes "C:\x\a".
    if (!drive && !unc)
        path = path.starts_with(u"\\") ? CurrentDir.substr(0, 2) + path : FromCurrent(path);
    std::string base;
    if (path.starts_with(u"\\\\")) {
        base = std::string(DriveRoot()) + "/UNC";
        // The result is not looked at, since the folder is usually there from an earlier call.
        mkdir(base.c_str(), 0777);
        // Drops one of the two leading backslashes: "\\srv\s" ends up as UNC/srv/s under the
        // private folder.
        path = path.substr(1);
    } else {
        char letter = static_cast<char>(path[0] >= u'a' && path[0] <= u'z' ? path[0] - u'a' + u'A' : path[0]);
        if (letter != 'Z') {
            base = std::string(DriveRoot()) + "/" + letter;
            mkdir(base.c_str(), 0777);
        }
        path = path.substr(2);
    }
    for (char16_t& c : path)
        if (IsSeparator(c))
            c = u'/';
    std::string host = base + WideToUtf8(path);
    // "Z:" alone leaves nothing, which stands for the host's root.
    return host.empty() ? "/" : host;
}

// Undoes the shift of HandleOf.
int Fd(THandle handle)
{
    return static_cast<int>(reinterpret_cast<intptr_t>(handle)) - 1;
}

// Shifted by one so that descriptor 0 does not become a null handle; descriptor 3 travels as 4.
THandle HandleOf(int fd)
{
    return reinterpret_cast<THandle>(static_cast<intptr_t>(fd) + 1);
}

uint32_t AttributesOf(const std::string& host)
{
    struct stat st{};
    // lstat looks at the link itself, so a link whose target is gone still counts as existing.
    if (lstat(host.c_str(), &st) != 0)
        return INVALID_FILE_ATTRIBUTES_VALUE;
    uint32_t attributes = 0;
    if (S_ISLNK(st.st_mode)) {
        attributes |= FILE_ATTRIBUTE_REPARSE_POINT_FLAG;
        // A link to a folder carries both the reparse point and the directory flag, as on Windows.
        struct stat target{};
        if (stat(host.c_str(), &target) == 0 && S_ISDIR(target.st_mode))
            attributes |= FILE_ATTRIBUTE_DIRECTORY_FLAG;
    }
    if (S_ISDIR(st.st_mode))
        attributes |= FILE_ATTRIBUTE_DIRECTORY_FLAG;
    // Goes by the owner's write bit, the one SetFileAttributes sets and clears, not by what this
    // process may do.
    if ((st.st_mode & S_IWUSR) == 0)
        attributes |= FILE_ATTRIBUTE_READONLY_FLAG;
    // An existing entry never gives 0: a plain writable file gets the archive flag.
    return attributes ? attributes : FILE_ATTRIBUTE_ARCHIVE_FLAG;
}

// The state of one search. Its address is the search handle: FindFirstFile makes it and FindClose
// deletes it. CloseHandle must not get it, as that takes a handle for a file descriptor.
struct TSearch {
    DIR* Dir = nullptr;
    std::string Folder;
    std::string Mask;
};

// Advances to the next entry that fits the mask and fills data. Names that are not valid UTF-8 or
// are too long for the record are passed over; at the end the result is false with ENOENT.
bool NextEntry(TSearch& search, TWin32FindData& data)
{
    while (dirent* entry = readdir(search.Dir)) {
        // Without flags, fnmatch respects case and lets "*" match a leading dot, so "." and ".."
        // are found as well.
        if (fnmatch(search.Mask.c_str(), entry->d_name, 0) != 0)
            continue;
        std::u16string name;
        try {
            name = Utf8ToWide(entry->d_name);
        } catch (const EInvalidUtf8&) {
            continue;
        }
        // Equal length is refused too, because the closing zero needs a place.
        if (name.size() >= std::size(data.FileName))
            continue;
        std::string host = search.Folder + "/" + entry->d_name;
        // Clearing the record supplies the zero after the name, which copy does not write, and
        // leaves the size 0 for folders and links.
        data = {};
        data.FileAttributes = AttributesOf(host);
        struct stat st{};
        if (lstat(host.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
            // A size of 5 GiB splits into high 1 and low 1073741824.
            data.FileSizeHigh = static_cast<uint32_t>(uint64_t(st.st_size) >> 32);
            data.FileSizeLow = static_cast<uint32_t>(st.st_size);
        }
        name.copy(data.FileName, name.size());
        return true;
    }
    errno = ENOENT;
    return false;
}

class TPosixFileAPI : public TFileAPI {
public:
    std::u16string GetModuleFileName(void* module) override
    {
        char path[4096];
        // Only the program itself (null) has an answer; other modules give an empty name. readlink
        // adds no closing zero, so the length n is what bounds the text.
        ssize_t n = module ? -1 : readlink("/proc/self/exe", path, sizeof path - 1);
        if (n <= 0)
            return {};
        std::u16string windows = u"Z:" + Utf8ToWide(std::string(path, size_t(n)));
        for (char16_t& c : windows)
            if (c == u'/')
                c = u'\\';
        return windows;
    }

    std::u16string GetCommandLine() override
    {
        std::ifstream in("/proc/self/cmdline", std::ios::binary);
        std::string args((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // Each argument ends with a zero byte. The last ones are dropped before the rest turn into
        // spaces, so the line has no trailing space; no quotes are added.
        while (!args.empty() && args.back() == '\0')
            args.pop_back();
        for (char& c : args)
            if (c == '\0')
                c = ' ';
        return Utf8ToWide(args);
    }

    std::u16string GetCurrentDirectory() override { return CurrentDir; }

    bool SetCurrentDirectory(const std::u16string& path) override
    {
        // Made absolute before it is stored, since later relative paths are built on it.
        std::u16string dir = path.size() >= 2 && path[1] == u':' ? path : FromCurrent(path);
        uint32_t attributes = AttributesOf(HostPath(dir));
        // Tested before CurrentDir changes, so a failure keeps the old folder.
        if (attributes == INVALID_FILE_ATTRIBUTES_VALUE || !(attributes & FILE_ATTRIBUTE_DIRECTORY_FLAG)) {
            errno = ENOENT;
            return false;
        }
        // "C:\a\" becomes "C:\a", while the limit of 3 characters keeps the backslash of "C:\".
        while (dir.size() > 3 && dir.back() == u'\\')
            dir.pop_back();
        CurrentDir = dir;
        return true;
    }

    THandle FindFirstFile(const std::u16string& pattern, TWin32FindData& data) override
    {
        // "C:\a\*.txt" splits into the folder "C:\a" and the mask "*.txt". Without a backslash the
        // folder is empty, which HostPath turns into the current folder.
        size_t cut = pattern.rfind(u'\\');
        std::u16string mask = cut == std::u16string::npos ? pattern : pattern.substr(cut + 1);
        // "*.*" means every name on Windows, but fnmatch would ask for a dot, so it is replaced by
        // "*".
        auto* search = new TSearch{nullptr, HostPath(cut == std::u16string::npos ? u"" : pattern.substr(0, cut)),
                                   mask == u"*.*" ? "*" : WideToUtf8(mask)};
        search->Dir = opendir(search->Folder.c_str());
        if (search->Dir && NextEntry(*search, data))
            return search;
        // Saved because closedir and delete may change errno, which the caller reads as the last
        // error.
        int error = errno;
        if (search->Dir)
            closedir(search->Dir);
        delete search;
        errno = error;
        return INVALID_FILE_HANDLE;
    }

    bool FindNextFile(THandle search, TWin32FindData& data) override
    {
        return NextEntry(*static_cast<TSearch*>(search), data);
    }

    bool FindClose(THandle search) override
    {
        auto* s = static_cast<TSearch*>(search);
        closedir(s->Dir);
        delete s;
        return true;
    }

    uint32_t GetFileAttributes(const std::u16string& path) override { return AttributesOf(HostPath(path)); }

    bool SetFileAttributes(const std::u16string& path, uint32_t attributes) override
    {
        std::string host = HostPath(path);
        struct stat st{};
        // stat and chmod both follow links, so the mode read and the mode changed are the
        // target's.
        if (stat(host.c_str(), &st) != 0)
            return false;
        mode_t mode = st.st_mode & 07777;
        // Read-only clears every write bit, but undoing it returns only the owner's: 0666 becomes
        // 0444, then 0644. Other attributes have no effect.
        mode = (attributes & FILE_ATTRIBUTE_READONLY_FLAG) ? mode & ~mode_t(0222) : mode | S_IWUSR;
        return chmod(host.c_str(), mode) == 0;
    }

    bool CreateDirectory(const std::u16string& path, void*) override
    {
        return mkdir(HostPath(path).c_str(), 0777) == 0;
    }

    bool RemoveDirectory(const std::u16string& path) override { return rmdir(HostPath(path).c_str()) == 0; }

    THandle CreateFile(const std::u16string& name, uint32_t access, uint32_t, void*, uint32_t creation, uint32_t,
                       THandle) override
    {
        bool reads = access & GENERIC_READ_ACCESS;
        bool writes = access & GENERIC_WRITE_ACCESS;
        // Access with neither read nor write opens for reading, as open needs one of the modes.
        int flags = O_CLOEXEC | (reads && writes ? O_RDWR : writes ? O_WRONLY : O_RDONLY);
        switch (creation) {
        case CREATE_NEW_DISPOSITION: flags |= O_CREAT | O_EXCL; break;
        case CREATE_ALWAYS_DISPOSITION: flags |= O_CREAT | O_TRUNC; break;
        case OPEN_ALWAYS_DISPOSITION: flags |= O_CREAT; break;
        case TRUNCATE_EXISTING_DISPOSITION: flags |= O_TRUNC; break;
        // Opening an existing file needs no further flag; open fails by itself when there is none.
        default: break;
        }
        int fd = open(HostPath(name).c_str(), flags, 0666);
        if (fd < 0)
            return INVALID_FILE_HANDLE;
        struct stat st{};
        // POSIX lets a folder be opened for reading, so it is turned away here. errno is set after
        // close, which could overwrite it.
        if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
            close(fd);
            errno = EISDIR;
            return INVALID_FILE_HANDLE;
        }
        return HandleOf(fd);
    }

    int64_t GetFileSize(THandle file) override
    {
        struct stat st{};
        return fstat(Fd(file), &st) == 0 ? int64_t(st.st_size) : -1;
    }

    bool CloseHandle(THandle handle) override { return close(Fd(handle)) == 0; }

    bool MoveFile(const std::u16string& oldName, const std::u16string& newName, uint32_t flags) override
    {
        std::string target = HostPath(newName);
        struct stat st{};
        // rename replaces an existing target silently, so without the flag the target is looked
        // for first. lstat makes a dangling link count as one.
        if (!(flags & MOVEFILE_REPLACE_EXISTING_FLAG) && lstat(target.c_str(), &st) == 0) {
            errno = EEXIST;
            return false;
        }
        return rename(HostPath(oldName).c_str(), target.c_str()) == 0;
    }

    bool DeleteFile(const std::u16string& path) override { return unlink(HostPath(path).c_str()) == 0; }

    int64_t GetFileVersion(const std::u16string&) override
    {
        errno = ENOENT;
        return -1;
    }

    bool GetShortPathA(const std::u16string& path, std::string& shortPath) override
    {
        bool exists = AttributesOf(HostPath(path)) != INVALID_FILE_ATTRIBUTES_VALUE;
        // PathToAnsi comes first so that it runs for a missing path too; only the result then
        // becomes false.
        return PathToAnsi(path, shortPath) && exists;
    }

    int64_t FileSeek(THandle file, int32_t origin, int64_t distance) override
    {
        // The origin passes unchanged because the Windows values 0, 1 and 2 for begin, current and
        // end equal SEEK_SET, SEEK_CUR and SEEK_END.
        return lseek(Fd(file), distance, origin);
    }

    bool SetEndOfFile(THandle file) override
    {
        // Seeking by 0 from the current place reads the position without moving it. The file is
        // then cut or extended to exactly there.
        off_t position = lseek(Fd(file), 0, SEEK_CUR);
        return position >= 0 && ftruncate(Fd(file), position) == 0;
    }

    bool ReadFile(THandle file, void* buffer, uint32_t count, uint32_t& read, void*) override
    {
        ssize_t n;
        // Repeated only when a signal interrupted the call before data came. The end of the file
        // is a success with read 0, as on Windows.
        do
            n = ::read(Fd(file), buffer, count);
        while (n < 0 && errno == EINTR);
        read = n > 0 ? uint32_t(n) : 0;
        return n >= 0;
    }

    bool WriteFile(THandle file, const void* buffer, uint32_t count, uint32_t& written, void*) override
    {
        written = 0;
        // write may take only part of the data, so the rest is offered again. After a failure,
        // written tells how much went through; a count of 0 succeeds without a call.
        while (written < count) {
            ssize_t n = ::write(Fd(file), static_cast<const char*>(buffer) + written, count - written);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return false;
            written += uint32_t(n);
        }
        return true;
    }

    bool FlushFileBuffers(THandle file) override { return fsync(Fd(file)) == 0; }

    uint32_t SetErrorMode(uint32_t mode) override
    {
        // The mode is only remembered for the next caller and changes nothing in this gate.
        uint32_t previous = ErrorMode;
        ErrorMode = mode;
        return previous;
    }

private:
    uint32_t ErrorMode = 0;
};

TPosixFileAPI PosixGate;

TUnitRegistration Unit(
    TUnitOrder::winFileAPI, "winFileAPI (POSIX stand-in)", [] { FileAPI = &PosixGate; },
    [] { FileAPI = &DefaultFileAPI(); });

}  // namespace

std::u16string TestTempRoot()
{
    // Any drive but Z: lies in the private folder. The backslash is needed because TTestFolder
    // appends its name directly.
    return u"C:\\";
}

std::string PosixHostPath(const std::u16string& path)
{
    // HostPath also creates the drive's folder when it is not there yet, so even asking for a path
    // can touch the disk.
    return HostPath(path);
}
