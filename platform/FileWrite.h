// Writing a file whole or not at all: the bytes go to a new file beside it, which replaces the
// file only once everything is written, so a failed write leaves no half file behind.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

#include "platform/Handles.h"

namespace platform {

class TFileWholeWriter {
public:
    // Makes the new file in the target's folder; raises EFCreateError with the system's reason
    // (a read-only folder, a missing one).
    explicit TFileWholeWriter(std::wstring FileName);
    TFileWholeWriter(const TFileWholeWriter&) = delete;
    TFileWholeWriter& operator=(const TFileWholeWriter&) = delete;
    // Not committed: the new file is removed, the target is as it was.
    ~TFileWholeWriter();

    // Raises EWriteError with the system's reason (a full disk).
    void Write(std::string_view Bytes);
    // Puts the file in place of the target (replacing it); raises EWriteError when it cannot.
    void Commit();

    const std::wstring& TempName() const noexcept { return FTempName; }

private:
    [[noreturn]] void Fail(const wchar_t* pattern, DWORD error);
    std::wstring FFileName;
    std::wstring FTempName;
    UniqueFile FFile;
    bool FCommitted = false;
};

}  // namespace platform
