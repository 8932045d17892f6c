#include "kivIniFile.h"

#include "kivIniParser.h"
#include "kivTextWriter.h"
#include "kivUTF8.h"
#include "zuFileStream.h"
#include "zuFileUtils.h"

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

// ---- TIniFile --------------------------------------------------------------------------

bool TIniFile::LoadFromStream(TStream* stream)
{
    Clear();
    auto* parser = New<TIniParser>();
    try {
        parser->SetStream(stream, false);
        parser->OnNotify = [this](TCommonObject* sender, int32_t code) { DoParseError(sender, code); };
        const bool loaded = parser->Parse(this);
        Free(parser);
        return loaded;
    } catch (...) {
        Free(parser);
        throw;
    }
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
