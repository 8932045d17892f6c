// Fuzz target of the ini reader: any bytes go through the reader registry
// and the ini parser into a TIniFile, which is saved and loaded again.
//
// What must hold: loading gives a document or raises EInvalidChar (invalid
// UTF-8), never anything else; a loaded document saves, unless a line holds
// a high surrogate followed by something other than a low one (which has no
// UTF-8 form); the saved text loads without error into a document of the
// same structure that saves to the same bytes; and a text split into parts
// as small as it allows loads as it does in one go (the same outcome,
// structure, saved bytes and notifications). As a show description the
// document gives a show source that answers every question, or
// EShowDescriptionError with a text (ShowSourceFuzz.h). Anything else
// aborts.
//
// The host's stand-in gates are installed and the units started once, as in
// the test program.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>

#include "KivLib/kivIniFile.h"
#include "KivLib/kivStream.h"
#include "KivLib/kivTextReader.h"
#include "KivLib/zuUnits.h"
#include "support/IniWalk.h"
#include "support/TestSupport.h"
#include "ShowSourceFuzz.h"
#include "YalLib2/YalClasses/kivYalFileAccessor2.h"

namespace {

[[noreturn]] void Fail(const char* what)
{
    std::fprintf(stderr, "kivIniFileFuzz: %s\n", what);
    std::abort();
}

TMemoryStream* StreamOf(const uint8_t* data, size_t size)
{
    auto* stream = New<TMemoryStream>();
    if (size > 0 && stream->Write(std::span(data, size), int32_t(size), 0) != int32_t(size))
        Fail("the input does not fit a memory stream");
    stream->SetPosition(0);
    return stream;
}

std::string ContentOf(TMemoryStream& stream)
{
    std::string bytes(size_t(stream.GetSize()), '\0');
    stream.SetPosition(0);
    stream.Read(std::span(reinterpret_cast<uint8_t*>(bytes.data()), bytes.size()), int32_t(bytes.size()), 0);
    return bytes;
}

// The document's tree as text: for every item in document order its depth
// and its kind bits.
std::string StructureOf(TIniStorage& doc)
{
    std::string shape;
    ForEachIniItem(doc, [&](TCommonIniItem* item, int32_t depth) {
        shape += std::to_string(depth) + ":" + std::to_string(item->Kinds()) + " ";
    });
    return shape;
}

// True when a line of the document holds a high surrogate that is not
// followed by a low one within the line (the one text the UTF-8 writer
// refuses).
bool HasUnpairedHighSurrogate(TIniStorage& doc)
{
    struct TFinder : TIniInterfaced<TCommonObject, IIniLineSink> {
        bool Found = false;
        void AddEmptyLine() override {}
        void AddLine(std::u16string_view text) override
        {
            for (size_t i = 0; i + 1 < text.size(); ++i)
                if (text[i] >= 0xD800 && text[i] <= 0xDBFF && !(text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF))
                    Found = true;
        }
    } finder;
    doc.SaveToStrings(&finder);
    return finder.Found;
}

// The saved bytes of the document; false when saving failed.
bool Save(TIniFile& doc, std::string& bytes)
{
    auto* stream = New<TMemoryStream>();
    const bool saved = doc.SaveToStream(stream);
    bytes = ContentOf(*stream);
    Free(stream);
    return saved;
}

// What loading the bytes gives with the parts setting: whether it raised
// EInvalidChar, the structure, the saved bytes (when it saves) and the
// notifications. The parts are parsed on this thread (making threads would
// cost most of the time of a run; the tests load in parts on threads).
std::string LoadOutcome(const uint8_t* data, size_t size, TIniLoadParts parts)
{
    TThreadGateOverride noThreads;
    noThreads.Gate().CreateThread = [](TThreadEntry, void*) -> TOSHandle { return nullptr; };
    noThreads.Apply();
    const TIniLoadParts saved = IniLoadParts;
    IniLoadParts = parts;
    TMemoryStream* source = StreamOf(data, size);
    auto* doc = New<TIniFile>();
    std::string outcome;
    doc->OnParseError = [&outcome](TIniFile*, int32_t code, int32_t column, int32_t line) {
        outcome += std::to_string(code) + "@" + std::to_string(column) + ":" + std::to_string(line) + " ";
    };
    try {
        doc->LoadFromStream(source);
    } catch (const EInvalidChar&) {
        outcome += "raised ";
    }
    IniLoadParts = saved;
    std::string bytes;
    outcome += StructureOf(*doc) + (Save(*doc, bytes) ? bytes : std::string("(not saved)"));
    Free(doc);
    Free(source);
    return outcome;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Only UTF-8 with its mark is split.
    const bool marked = size >= 3 && data[0] == 0xEF && data[1] == 0xBB && data[2] == 0xBF;
    if (marked && LoadOutcome(data, size, {1, 4}) != LoadOutcome(data, size, {INT64_MAX, 1}))
        Fail("the text loads otherwise in parts");

    TMemoryStream* source = StreamOf(data, size);
    auto* doc = New<TIniFile>();
    bool loaded = false;
    try {
        loaded = doc->LoadFromStream(source);
    } catch (const EInvalidChar&) {
        Free(doc);
        Free(source);
        return 0;
    }
    Free(source);
    if (!loaded)
        Fail("loading answered false");

    std::string first;
    if (!Save(*doc, first)) {
        if (!HasUnpairedHighSurrogate(*doc))
            Fail("a document without an unpaired high surrogate did not save");
        Free(doc);
        return 0;
    }

    TMemoryStream* savedStream = StreamOf(reinterpret_cast<const uint8_t*>(first.data()), first.size());
    auto* again = New<TIniFile>();
    if (!again->LoadFromStream(savedStream))
        Fail("loading the saved text answered false");
    Free(savedStream);
    if (StructureOf(*again) != StructureOf(*doc))
        Fail("the saved text loads into another structure");
    std::string second;
    if (!Save(*again, second))
        Fail("the reloaded document did not save");
    if (second != first)
        Fail("the reloaded document saves other bytes");
    Free(again);
    // As a show description: a show or a clear error text.
    OpenShowSource(DefaultFileAccessor(), doc);
    Free(doc);
    return 0;
}
