// The ini parser: reads an ini text line by line through the text readers
// (any encoding the reader registry knows) and turns every line into one
// item of a document (kivIniStorage.h).
//
// Grammar, per line (blanks are tab and space):
//   only blanks                      a blank line
//   ";..."                           a comment
//   "=..."                           a plain text line
//   "[name]..."                      a section, attached to the document
//                                    itself; "[]" and a header with no name
//                                    or no ']' are plain text lines
//   "name=value", "name = value"     a key of the current section or object;
//                                    names hold no blanks, values anything
//   "object name[: value]"           opens a nested object (keyword in any
//                                    case); the last ':' separates name and
//                                    value
//   "end"                            closes the open object (its last child)
// Lines that fit no rule and stray "end" lines are reported and dropped;
// objects still open at the end are reported and stay in the document.
// Nothing here recurses: objects may nest to any depth.
//
// Notifications go to OnNotify (sender, code) while the parser stands on the
// line: its ScanColumn (the line's first non-blank; for an object header the
// column where its name starts) and LineNumber (from 0) tell where.
//
// Raises: what the text reader raises (EInvalidChar for invalid UTF-8) passes
// through Parse; the document then holds the lines parsed so far.
//
// Ownership: the parser does not own the document. Threads: no locking; one
// thread at a time per parser and document.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "kivIniStorage.h"
#include "kivParser.h"

// The notification codes.
constexpr int32_t IniNotifyStrayEnd = 0;    // an "end" line with no open object
constexpr int32_t IniNotifyOpenObjects = 1; // objects still open at the end of the text
constexpr int32_t IniNotifyBadLine = 2;     // a line that fits no rule

// The keywords of nested objects, matched lower-cased.
constexpr const char16_t* IniObjectKeyword = u"object";
constexpr const char16_t* IniEndKeyword = u"end";

using TIniNotifyEvent = std::function<void(TCommonObject* sender, int32_t code)>;

class TIniParser : public TTextParser {
public:
    using TTextParser::TTextParser;

    // The document becomes the target and the current collection; every line
    // from the text's start is parsed into it. True (also for an empty text,
    // which adds nothing).
    bool Parse(TIniStorage* document);
    // Parses the current line into the current collection.
    void ParseLine();
    // Calls OnNotify when it is set.
    void Notify(int32_t code);

    TIniNotifyEvent OnNotify;

private:
    // A new item of the parser's class T, from the parser's heap cursor
    // while it parses (else the shared one).
    template <class T, class... A>
    T* Make(A&&... args);
    void Attach(TCommonIniItem* item);
    void ParseSectionHeader(int32_t bracket);
    // A line whose first word (columns start to wordEnd - 1) makes no key:
    // an object header, an "end" line, or a bad line.
    void ParseKeyword(int32_t start, int32_t wordEnd);

    TIniStorage* FDocument = nullptr;
    TIniCollection* FCurrent = nullptr;
    // The collections that were current when each open object began.
    std::vector<TIniCollection*> FObjectStack;
    IniHeap::TCursor* FCursor = nullptr;
};
