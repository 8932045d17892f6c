// The ini document that loads from and saves to a stream (and saves to a
// file), and the line sink that writes a document's lines as text.
//
// Loading reads any encoding the reader registry knows (UTF-16 LE or BE, or
// UTF-8, by byte-order mark; ANSI without one) through the ini parser
// (kivIniParser.h). Saving writes the kept lines as UTF-8: the mark EF BB BF,
// then every line followed by CR LF, the last one included; an empty
// document is the three mark bytes alone. A loaded and saved document
// differs from its source only in encoding, line breaks, the lines the
// parser dropped and what was changed through the API.
//
// A large UTF-8 text (with its mark) is parsed in parts on several threads:
// it is split before section headers, each part parsed into a document of
// its own, and the parts joined in order (TIniStorage::TakeChildrenFrom).
// The result is the document a parse in one go gives; the parser's
// notifications reach OnParseError in the same order with the same columns
// and line numbers, once the whole text is parsed. A text that fails to
// decode is parsed again in one go, so what it raises and what it leaves are
// as for any other text.
//
// Raises: LoadFromStream passes on what the text reader raises
// (EInvalidChar); the document then holds the lines parsed so far.
// SaveToStream raises nothing. SaveToFile raises EIniSaveError.
//
// Threads: no locking; one thread at a time per document.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "kivIniStorage.h"
#include "kivStream.h"
#include "zuExceptions.h"

// A document could not be saved to a file; the message names the file and
// the cause. The file is then as it was before.
KIV_DECLARE_EXCEPTION(EIniSaveError, TCommonException);
// The message of EIniSaveError: the file, then the cause's message.
constexpr const char* IniSaveErrorTemplate = "The ini file \"%1\" could not be saved: %2";

// Writes each line with TTextWriter::WriteLine and each blank line with
// TTextWriter::NewLine into its own UTF-8 writer, which writes the mark on
// the stream at once. Finish flushes; a failed save calls Abandon before the
// sink is freed, so that its teardown writes nothing more.
class TIniSaver : public TIniInterfaced<TCommonObject, IIniLineSink> {
public:
    explicit TIniSaver(TStream* stream);

    // Frees the writer (flushing what is buffered unless abandoned).
    void Dispose() override;
    void AddEmptyLine() override;
    void AddLine(std::u16string_view text) override;

    // Writes the buffered bytes; raises EStreamWriteError.
    void Finish();
    // Forgets the bytes not yet written.
    void Abandon();

private:
    class TWriter;
    TWriter* FWriter = nullptr;
};

// How loading splits a text into parts: each part holds at least PartBytes
// bytes, and there are at most MaxParts of them (0: as many as the processor
// has threads). Tests make the parts small.
struct TIniLoadParts {
    int64_t PartBytes = int64_t(1) << 20;
    int32_t MaxParts = 0;
};
extern TIniLoadParts IniLoadParts;

class TIniFile;
// The handler of the parser's notifications: the document, the code
// (IniNotify...), the column and the line number (from 0) of the line.
using TIniParseErrorEvent = std::function<void(TIniFile* file, int32_t code, int32_t column, int32_t line)>;

class TIniFile : public TIniStorage {
public:
    // Clears the document and parses the text from the stream's position
    // into it; the encoding is chosen from the bytes there. True (bad lines
    // are notifications, not failures); decoding errors raise.
    bool LoadFromStream(TStream* stream);
    // Writes the document to the stream as UTF-8 with its mark; false when
    // anything fails (a short write, EInvalidChar for a high surrogate not
    // followed by a low one): the stream then holds what was written before.
    bool SaveToStream(TStream* stream);
    // Writes the document to a new temporary file beside the target, writes
    // it through to the device and closes it, then puts it in the target's
    // place (replacing an existing file). Any failure removes the temporary
    // file, leaves the target as it was and raises EIniSaveError.
    void SaveToFile(const std::u16string& fileName);

    // The parser's notification (sender, code): OnParseError when it is set
    // and the sender is a TIniParser.
    void DoParseError(TCommonObject* sender, int32_t code);

    // Nothing in the system sets it.
    TIniParseErrorEvent OnParseError;

private:
    // Writes the document into the stream; raises what fails.
    void WriteTo(TStream* stream);
    // Parses the text in one go.
    void Parse(TStream* stream);
    // Parses the bytes (a UTF-8 text with its mark) in parts, into this
    // empty document; false, with the document emptied again, when a part
    // could not be parsed.
    bool ParseInParts(const uint8_t* data, int64_t size);
};
