// A fresh folder under the temp folder for a test's files; removed with them at the end.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

namespace testsupport {

class TempFolder {
public:
    explicit TempFolder(const std::wstring& tag = L"test") {
        wchar_t base[MAX_PATH + 1] = {};
        GetTempPathW(MAX_PATH, base);
        static int counter = 0;
        FPath = std::wstring(base) + L"quorvel-" + tag + L"-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                std::to_wstring(++counter) + L"\\";
        CreateDirectoryW(FPath.c_str(), nullptr);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    ~TempFolder() {
        for (const auto& f : FFiles) DeleteFileW(f.c_str());
        RemoveDirectoryW(FPath.c_str());
    }
    // The folder, ending in a backslash.
    const std::wstring& Path() const { return FPath; }
    // The full name of a file in the folder, removed at the end whether or not it was written.
    std::wstring File(const std::wstring& name) {
        FFiles.push_back(FPath + name);
        return FFiles.back();
    }
    // Writes the bytes to a file in the folder and returns its full name.
    std::wstring Write(const std::wstring& name, const std::vector<std::uint8_t>& bytes) {
        std::wstring path = File(name);
        HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file != INVALID_HANDLE_VALUE) {
            DWORD written = 0;
            if (!bytes.empty()) WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
            CloseHandle(file);
        }
        return path;
    }

private:
    std::wstring FPath;
    std::vector<std::wstring> FFiles;
};

}  // namespace testsupport
