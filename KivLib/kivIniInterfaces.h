// The interfaces through which other units see an ini document without
// depending on its classes (kivIniStorage.h implements them).
//
// None of them has an identity of its own, and none counts references: the
// items behind IIniSection and IIniObject belong to their document, and a
// line sink belongs to whoever made it. A reference is valid while its
// document (or sink) lives and the item is not freed.
//
// Threads: an interface is used on the thread that uses its document.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "zuTypes.h"

class IIniObject;

// Receives the lines of a document in order (TCommonIniItem::SaveToStrings).
class IIniLineSink {
public:
    virtual int32_t QueryInterface(const TGUID& iid, void** out) = 0;
    virtual int32_t _AddRef() = 0;
    virtual int32_t _Release() = 0;
    // A blank line.
    virtual void AddEmptyLine() = 0;
    // A line with its text as held (no line break in it).
    virtual void AddLine(std::u16string_view text) = 0;

protected:
    ~IIniLineSink() = default;
};

// One section of a document, or (as the first part of IIniObject) one nested
// object.
class IIniSection {
public:
    virtual int32_t QueryInterface(const TGUID& iid, void** out) = 0;
    virtual int32_t _AddRef() = 0;
    virtual int32_t _Release() = 0;
    // The name part of the header line.
    virtual std::u16string GetName() = 0;
    // The key's value (names compared ignoring case), or the default.
    virtual std::u16string ReadString(const std::u16string& key, const std::u16string& defaultValue) = 0;
    // Sets the key's value; a missing key is added after the last key.
    virtual void WriteString(const std::u16string& key, const std::u16string& value) = 0;
    // The first nested object, or nil.
    virtual IIniObject* GetFirstObject() = 0;

protected:
    ~IIniSection() = default;
};

// One nested object: a header "object <name>[: <value>]" and its lines.
class IIniObject : public IIniSection {
public:
    // The value part of the header (for show objects their class), or empty.
    virtual std::u16string GetValue() = 0;
    virtual void SetValue(const std::u16string& value) = 0;
    // The next object beside this one in its section or object, or nil.
    virtual IIniObject* GetNextObject() = 0;

protected:
    ~IIniObject() = default;
};
