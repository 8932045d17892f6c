// Keeps the lines written to the global log while it lives, and puts a
// discarding log back when it goes.
#pragma once

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "KivLib/zuLog.h"

class TLogCapture {
public:
    TLogCapture()
    {
        FLog = New<TKept>();
        SetLog(FLog);
    }
    ~TLogCapture() { SetLog(nullptr); }
    TLogCapture(const TLogCapture&) = delete;
    TLogCapture& operator=(const TLogCapture&) = delete;

    std::vector<std::u16string> Lines() const
    {
        std::lock_guard<std::mutex> hold(FLog->Guard);
        return FLog->Lines;
    }
    // True when a line contains the text.
    bool Contains(const std::u16string& text) const
    {
        const auto lines = Lines();
        return std::any_of(lines.begin(), lines.end(),
                           [&](const std::u16string& l) { return l.find(text) != std::u16string::npos; });
    }

private:
    class TKept : public TLog {
    public:
        std::vector<std::u16string> Lines;
        mutable std::mutex Guard;
        void WriteLine(const std::u16string& text) override
        {
            std::lock_guard<std::mutex> hold(Guard);
            Lines.push_back(text);
        }
    };
    TKept* FLog;
};
