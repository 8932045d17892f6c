#include "kivIniFile.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <thread>
#include <typeinfo>
#include <vector>

#include "kivIniParser.h"
#include "kivTextWriter.h"
#include "kivUTF8.h"
#include "zuFileStream.h"
#include "zuFileUtils.h"
#include "zuThreadGate.h"

TIniLoadParts IniLoadParts;

namespace {

// The temporary file of SaveToFile: the target's name, this, a new GUID and
// the extension.
constexpr const char16_t* IniTempInfix = u".~";
constexpr const char16_t* IniTempExtension = u".tmp";

std::string SaveErrorMessage(const std::u16string& fileName, const std::string& cause)
{
    std::string message = IniSaveErrorTemplate;
    message.replace(message.find("%1"), 2, WideToUtf8(fileName));
    message.replace(message.find("%2"), 2, cause);
    return message;
}

std::u16string TempNameBeside(const std::u16string& fileName)
{
    const std::u16string guid = GUIDToString(CreateGuid());
    return fileName + IniTempInfix + guid.substr(1, guid.size() - 2) + IniTempExtension;
}

}  // namespace

// ---- TIniSaver -------------------------------------------------------------------------

// The UTF-8 writer that can drop what a failed save left in its buffer.
class TIniSaver::TWriter : public TUTF8Writer {
public:
    using TUTF8Writer::TUTF8Writer;
    void Abandon() { FFill = 0; }
};

TIniSaver::TIniSaver(TStream* stream) : FWriter(New<TWriter>(stream)) {}

void TIniSaver::Dispose()
{
    FreeAndNil(FWriter);
    TCommonObject::Dispose();
}

void TIniSaver::AddEmptyLine()
{
    FWriter->NewLine();
}

void TIniSaver::AddLine(std::u16string_view text)
{
    FWriter->WriteLine(text);
}

void TIniSaver::Finish()
{
    FWriter->Flush();
}

void TIniSaver::Abandon()
{
    FWriter->Abandon();
}

// ---- loading in parts ---------------------------------------------------------------------

namespace {

constexpr uint8_t Utf8Mark[] = {0xEF, 0xBB, 0xBF};
// Never more parts than this, whatever the processor has.
constexpr int32_t MostLoadParts = 16;

// A stream that reads bytes it does not own.
class TByteRangeStream : public TStream {
public:
    TByteRangeStream(const uint8_t* data, int64_t size) : FData(data), FSize(size) {}
    int64_t GetPosition() override { return FPosition; }
    void SetPosition(int64_t position) override { FPosition = std::clamp<int64_t>(position, 0, FSize); }
    int64_t GetSize() override { return FSize; }
    int32_t Read(std::span<uint8_t> buffer, int32_t count, int32_t offset) override
    {
        if (count <= 0 || offset < 0 || size_t(offset) >= buffer.size())
            return 0;
        const auto n = int32_t(std::min({int64_t(count), FSize - FPosition, int64_t(buffer.size() - size_t(offset))}));
        std::memcpy(buffer.data() + offset, FData + FPosition, size_t(n));
        FPosition += n;
        return n;
    }

private:
    const uint8_t* FData;
    int64_t FSize;
    int64_t FPosition = 0;
};

// A notification of a part's parser: its code, column and line number
// within the part.
struct TPartNotice {
    int32_t Code;
    int32_t Column;
    int32_t Line;
};

// One part of the text and what its parse gave.
struct TLoadPart {
    const uint8_t* Data = nullptr;
    int64_t Size = 0;
    // The first part holds the mark and is parsed into the document itself;
    // the others start at a section header and go into documents of their
    // own.
    bool First = false;
    TIniStorage* Target = nullptr;
    std::vector<TPartNotice> Notices;
    // Objects were still open at the part's end.
    bool OpenAtEnd = false;
    // The lines parsed, and the scan column the parser stood on at the end.
    int32_t Lines = 0;
    int32_t EndColumn = 0;
    // The part could not be parsed (it raised, or the first part's reader
    // was not the UTF-8 one).
    bool Failed = false;
};

// The documents of the parts after the first, freed with it.
class TPartDocuments {
public:
    explicit TPartDocuments(std::vector<TLoadPart>& parts) : FParts(parts)
    {
        try {
            for (size_t k = 1; k < FParts.size(); ++k)
                FParts[k].Target = New<TIniStorage>();
        } catch (...) {
            FreeAll();
            throw;
        }
    }
    ~TPartDocuments() { FreeAll(); }
    TPartDocuments(const TPartDocuments&) = delete;
    TPartDocuments& operator=(const TPartDocuments&) = delete;

private:
    void FreeAll()
    {
        for (size_t k = 1; k < FParts.size(); ++k)
            Free(FParts[k].Target);
    }

    std::vector<TLoadPart>& FParts;
};

void ParsePart(TLoadPart& part)
{
    TIniParser* parser = nullptr;
    try {
        parser = New<TIniParser>();
        auto* stream = New<TByteRangeStream>(part.Data, part.Size);
        if (part.First) {
            parser->SetStream(stream, true);
            if (!parser->Reader() || typeid(*parser->Reader()) != typeid(TUTF8Reader)) {
                part.Failed = true;
                Free(parser);
                return;
            }
        } else {
            parser->SetReader(New<TUTF8Reader>(stream), true, true);
        }
        parser->OnNotify = [&part, parser](TCommonObject*, int32_t code) {
            if (code == IniNotifyOpenObjects)
                part.OpenAtEnd = true;
            else
                part.Notices.push_back({code, parser->ScanColumn(), parser->LineNumber()});
        };
        parser->Parse(part.Target);
        part.Lines = parser->LineNumber() + 1;
        part.EndColumn = parser->ScanColumn();
    } catch (...) {
        part.Failed = true;
    }
    Free(parser);
}

uint32_t PartThread(void* parameter)
{
    ParsePart(*static_cast<TLoadPart*>(parameter));
    return 0;
}

// True when the line from the byte at start is a section header the parser
// takes: '[' in the first column, then after blanks a name character and a
// later ']' on the line. UTF-8 puts none of these bytes inside a longer
// character.
bool IsSectionHeaderAt(const uint8_t* data, int64_t size, int64_t start)
{
    if (start >= size || data[start] != '[')
        return false;
    auto endsLine = [](uint8_t c) { return c == '\r' || c == '\n'; };
    int64_t i = start + 1;
    while (i < size && (data[i] == ' ' || data[i] == '\t'))
        ++i;
    if (i >= size || endsLine(data[i]))
        return false;
    for (++i; i < size && !endsLine(data[i]); ++i)
        if (data[i] == ']')
            return true;
    return false;
}

// The first offset from from on where a section header line starts (after
// an LF, which always ends a line); size when there is none.
int64_t NextPartStart(const uint8_t* data, int64_t size, int64_t from)
{
    for (int64_t i = std::max<int64_t>(from, 1); i < size; ++i) {
        const void* lf = std::memchr(data + i - 1, '\n', size_t(size - (i - 1)));
        if (!lf)
            return size;
        i = static_cast<const uint8_t*>(lf) - data + 1;
        if (IsSectionHeaderAt(data, size, i))
            return i;
    }
    return size;
}

// How many parts a text of that size is split into.
int32_t PartCountFor(int64_t size)
{
    if (IniLoadParts.PartBytes <= 0 || size / IniLoadParts.PartBytes < 2)
        return 1;
    // The processor is asked only for a text large enough to split.
    int64_t parts = IniLoadParts.MaxParts > 0 ? IniLoadParts.MaxParts : int64_t(std::thread::hardware_concurrency());
    parts = std::min({parts, int64_t(MostLoadParts), size / IniLoadParts.PartBytes});
    return int32_t(std::max<int64_t>(parts, 1));
}

}  // namespace

// ---- TIniFile --------------------------------------------------------------------------

bool TIniFile::LoadFromStream(TStream* stream)
{
    Clear();
    const int64_t rest = stream ? stream->GetSize() - stream->GetPosition() : -1;
    if (rest < 0 || rest >= int64_t(MaxMemoryStreamSize) || PartCountFor(rest) < 2) {
        Parse(stream);
        return true;
    }
    // The whole text is needed first: a memory stream's own bytes (read to
    // the end as the parse would), any other stream's read into a copy.
    std::unique_ptr<uint8_t[]> copy;
    std::span<const uint8_t> bytes;
    if (auto* memory = dynamic_cast<TMemoryStream*>(stream); memory && typeid(*memory) == typeid(TMemoryStream)) {
        bytes = memory->Rest();
        memory->SetPosition(memory->GetSize());
    } else {
        const auto size = size_t(rest);
        copy.reset(new uint8_t[size]);
        size_t got = 0;
        while (got < size) {
            const int32_t n = stream->Read(std::span(copy.get(), size), int32_t(size - got), int32_t(got));
            if (n <= 0)
                break;
            got += size_t(n);
        }
        bytes = std::span<const uint8_t>(copy.get(), got);
    }
    // Unless it is UTF-8 with its mark, it is parsed in one go from there.
    const auto size = int64_t(bytes.size());
    const bool marked = bytes.size() >= sizeof Utf8Mark && std::memcmp(bytes.data(), Utf8Mark, sizeof Utf8Mark) == 0;
    if (!marked || !ParseInParts(bytes.data(), size)) {
        const auto text = MakeOwned<TByteRangeStream>(bytes.data(), size);
        Parse(text.get());
    }
    return true;
}

void TIniFile::Parse(TStream* stream)
{
    const auto parser = MakeOwned<TIniParser>();
    parser->SetStream(stream, false);
    parser->OnNotify = [this](TCommonObject* sender, int32_t code) { DoParseError(sender, code); };
    parser->Parse(this);
}

bool TIniFile::ParseInParts(const uint8_t* data, int64_t size)
{
    const int32_t wanted = PartCountFor(size);
    std::vector<TLoadPart> parts;
    parts.reserve(size_t(wanted));
    int64_t start = 0;
    for (int32_t k = 1; k <= wanted && start < size; ++k) {
        const int64_t end = k == wanted ? size : NextPartStart(data, size, std::max(start + 1, size / wanted * k));
        TLoadPart& part = parts.emplace_back();
        part.Data = data + start;
        part.Size = end - start;
        part.First = start == 0;
        start = end;
    }
    if (parts.size() < 2)
        return false;

    // The first part on this thread, the others on threads of their own
    // (on this one too when no thread can be made).
    parts[0].Target = this;
    const TPartDocuments documents(parts);
    std::vector<TOSHandle> threads(parts.size(), nullptr);
    for (size_t k = 1; k < parts.size(); ++k) {
        try {
            threads[k] = ThreadGate().CreateThread(PartThread, &parts[k]);
        } catch (...) {
            threads[k] = nullptr;
        }
    }
    ParsePart(parts[0]);
    for (size_t k = 1; k < parts.size(); ++k)
        if (threads[k]) {
            ThreadGate().WaitForThread(threads[k], WaitInfinite);
            ThreadGate().CloseHandle(threads[k]);
        } else {
            ParsePart(parts[k]);
        }

    if (std::any_of(parts.begin(), parts.end(), [](const TLoadPart& part) { return part.Failed; })) {
        Clear();
        return false;
    }
    for (size_t k = 1; k < parts.size(); ++k)
        TakeChildrenFrom(parts[k].Target);

    // The notifications, in order, where a parse in one go makes them;
    // objects left open anywhere are reported once, at the end.
    if (OnParseError) {
        int32_t lineOffset = 0;
        for (const TLoadPart& part : parts) {
            for (const TPartNotice& notice : part.Notices)
                OnParseError(this, notice.Code, notice.Column, lineOffset + notice.Line);
            lineOffset += part.Lines;
        }
        if (std::any_of(parts.begin(), parts.end(), [](const TLoadPart& part) { return part.OpenAtEnd; }))
            OnParseError(this, IniNotifyOpenObjects, parts.back().EndColumn, lineOffset - 1);
    }
    return true;
}

void TIniFile::DoParseError(TCommonObject* sender, int32_t code)
{
    auto* parser = dynamic_cast<TIniParser*>(sender);
    if (OnParseError && parser)
        OnParseError(this, code, parser->ScanColumn(), parser->LineNumber());
}

void TIniFile::WriteTo(TStream* stream)
{
    TIniSaver* saver = nullptr;
    try {
        saver = New<TIniSaver>(stream);
        SaveToStrings(saver);
        saver->Finish();
    } catch (...) {
        // What was buffered before the failure still goes to the stream when
        // it takes it; the rest is dropped, so that freeing raises nothing.
        if (saver) {
            try {
                saver->Finish();
            } catch (...) {
            }
            saver->Abandon();
        }
        Free(saver);
        throw;
    }
    Free(saver);
}

bool TIniFile::SaveToStream(TStream* stream)
{
    try {
        WriteTo(stream);
        return true;
    } catch (...) {
        return false;
    }
}

void TIniFile::SaveToFile(const std::u16string& fileName)
{
    const std::u16string tempName = TempNameBeside(fileName);
    TFileStream* file = nullptr;
    bool created = false;
    // Takes the temporary file away again; raises nothing.
    auto discard = [&] {
        if (file) {
            // Closed apart from its teardown, which must not raise.
            try {
                file->Close();
            } catch (const Exception&) {
            }
            FreeAndNil(file);
        }
        if (created)
            FileAPI->DeleteFile(tempName);
    };
    try {
        file = New<TFileStream>(tempName, GENERIC_WRITE_ACCESS, 0, CREATE_NEW_DISPOSITION);
        created = true;
        WriteTo(file);
        FileFlush(file->Handle());
        file->Close();
        FreeAndNil(file);
        if (!FileAPI->MoveFile(tempName, fileName, MOVEFILE_REPLACE_EXISTING_FLAG | MOVEFILE_WRITE_THROUGH_FLAG))
            throw EFileError();
    } catch (const EFileOpenError& e) {
        // Its message is the temporary file's name: the system's text says
        // more.
        discard();
        throw EIniSaveError(SaveErrorMessage(fileName, e.ErrorCode ? SysErrorMessage(e.ErrorCode) : e.Message()));
    } catch (const Exception& e) {
        discard();
        throw EIniSaveError(SaveErrorMessage(fileName, e.Message()));
    } catch (...) {
        discard();
        throw;
    }
}
