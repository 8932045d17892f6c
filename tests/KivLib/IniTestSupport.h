// What the ini file, parser, typed-reader and one-line tests stand on: texts
// in both directions, documents loaded from bytes with their notifications,
// saved bytes, and a document's structure as lines.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "KivLib/kivIniFile.h"
#include "KivLib/kivUTF8.h"
#include "support/IniWalk.h"
#include "support/StreamTestSupport.h"

inline std::u16string W(const std::string& text)
{
    return Utf8ToWide(text);
}

inline std::string N(std::u16string_view text)
{
    return WideToUtf8(text);
}

// The lines joined, each followed by CR LF.
inline std::string CrLfLines(const std::vector<std::string>& lines)
{
    std::string text;
    for (const std::string& line : lines)
        text += line + "\r\n";
    return text;
}

struct TLoaded {
    TOwned<TIniFile> Doc;
    // "code@column:line" of each notification.
    std::vector<std::string> Notes;
};

// A document loaded from the bytes.
inline TLoaded LoadIni(const std::string& bytes)
{
    TLoaded loaded{MakeOwned<TIniFile>(), {}};
    loaded.Doc->OnParseError = [&loaded](TIniFile* file, int32_t code, int32_t column, int32_t line) {
        EXPECT_EQ(file, loaded.Doc.get());
        loaded.Notes.push_back(std::to_string(code) + "@" + std::to_string(column) + ":" + std::to_string(line));
    };
    auto stream = ProbeWith(bytes);
    EXPECT_TRUE(loaded.Doc->LoadFromStream(stream.get()));
    loaded.Doc->OnParseError = nullptr;
    return loaded;
}

// The bytes the document saves as.
inline std::string SavedBytes(TIniFile& doc)
{
    auto stream = MakeOwned<TProbeStream>();
    EXPECT_TRUE(doc.SaveToStream(stream.get()));
    return stream->Content();
}

// The structure below the document, one line an item, two blanks of indent a
// level: "[name]", "object 'name':'value'" (no ':' without a value part),
// "key 'name'='value'", "comment @column", "text 'line'", "blank".
inline std::vector<std::string> Structure(TIniStorage& doc)
{
    std::vector<std::string> lines;
    ForEachIniItem(doc, [&](TCommonIniItem* item, int32_t depth) {
        std::string line(size_t(2 * depth), ' ');
        if (auto* object = dynamic_cast<TIniObject*>(item)) {
            line += "object '" + N(object->GetName()) + "'";
            if (object->ValueStart() <= int32_t(object->Header().size()))
                line += ":'" + N(object->GetValue()) + "'";
        } else if (auto* section = dynamic_cast<TIniSection*>(item))
            line += "[" + N(section->GetName()) + "]";
        else if (auto* ident = dynamic_cast<TIniIdent*>(item))
            line += "key '" + N(ident->GetName()) + "'='" + N(ident->GetValue()) + "'";
        else if (auto* comment = dynamic_cast<TIniComment*>(item))
            line += "comment @" + std::to_string(comment->CommentColumn());
        else if (auto* text = dynamic_cast<TIniTextLine*>(item))
            line += "text '" + N(text->Text()) + "'";
        else
            line += "blank";
        lines.push_back(line);
    });
    return lines;
}
