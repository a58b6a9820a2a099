// Writing a file whole or not at all.
#include "platform/FileWrite.h"

#include "core/FileNames.h"
#include "core/Format.h"
#include "platform/Base.h"
#include "platform/Streams.h"

namespace platform {

TFileWholeWriter::TFileWholeWriter(std::wstring FileName) : FFileName(std::move(FileName)) {
    std::wstring folder = core::ExtractFilePath(FFileName);
    // A bare name has no folder part, so the current folder is used.
    if (folder.empty()) folder = L".";
    // A unique name in the same folder, so that the last step is a rename on one volume.
    wchar_t temp[MAX_PATH + 16] = {};
    // The 0 makes the system pick an unused name and create an empty file under it, which is why
    // the open below truncates an existing file.
    if (!GetTempFileNameW(folder.c_str(), L"qvl", 0, temp)) {
        const DWORD error = GetLastError();
        throw EFCreateError(core::Format(L"%s を作成できませんでした。%s", {FFileName, SysErrorMessage(error)}));
    }
    FTempName = temp;
    FFile.Reset(CreateFileW(FTempName.c_str(), GENERIC_WRITE, 0, nullptr, TRUNCATE_EXISTING, FILE_ATTRIBUTE_NORMAL,
                            nullptr));
    if (!FFile) {
        const DWORD error = GetLastError();
        // The destructor does not run when a constructor throws, so the empty file is removed
        // here, after the error code is saved.
        DeleteFileW(FTempName.c_str());
        throw EFCreateError(core::Format(L"%s を作成できませんでした。%s", {FFileName, SysErrorMessage(error)}));
    }
}

TFileWholeWriter::~TFileWholeWriter() {
    if (FCommitted) return;
    // Opened without sharing, the file cannot be deleted until its handle is closed.
    FFile.Reset();
    DeleteFileW(FTempName.c_str());
}

void TFileWholeWriter::Fail(const wchar_t* pattern, DWORD error) {
    throw EWriteError(core::Format(pattern, {FFileName, SysErrorMessage(error)}));
}

void TFileWholeWriter::Write(std::string_view Bytes) {
    while (!Bytes.empty()) {
        // At most 16 MiB per call, which fits a DWORD: 40 MiB goes out as 16, 16 and 8.
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(Bytes.size(), 1u << 24));
        DWORD written = 0;
        if (!WriteFile(FFile.Get(), Bytes.data(), chunk, &written, nullptr) || written == 0)
            Fail(L"%s に書き込めませんでした。%s", GetLastError());
        Bytes.remove_prefix(written);
    }
}

void TFileWholeWriter::Commit() {
    if (!FlushFileBuffers(FFile.Get())) Fail(L"%s に書き込めませんでした。%s", GetLastError());
    FFile.Reset();
    if (!MoveFileExW(FTempName.c_str(), FFileName.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        Fail(L"%s を置き換えられませんでした。%s", GetLastError());
    // Set last, so that a throw from any step above leaves the destructor to delete the new file.
    FCommitted = true;
}

}  // namespace platform
