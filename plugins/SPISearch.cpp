// SPISearch.cpp: the plug-in collection's search of the plug-in folders: the Susie folder from the
// registry, the program's folder, the current, system and Windows folders.
#include "plugins/SPIs.h"

#include <algorithm>
#include <utility>

#include "core/FileNames.h"
#include "platform/FileSearch.h"
#include "platform/ModulePath.h"
#include "platform/Registry.h"

using namespace platform;

namespace {

std::wstring SystemFolder(UINT (WINAPI* get)(LPWSTR, UINT)) {
    wchar_t buffer[MAX_PATH + 1] = {};
    const UINT n = get(buffer, MAX_PATH);
    if (n == 0 || n > MAX_PATH) return {};
    return buffer;
}

}  // namespace

void TSPIs::Search(const std::wstring& Mask) {
    const std::wstring folder = core::ExtractFilePath(Mask);
    if (!folder.empty()) {
        SearchFolder(core::AddBackslash(folder), Mask.substr(folder.size()));
        return;
    }
    if (FSearchOptions.Contains(spsSusieDir)) SearchSusieFolder(Mask);
    if (FSearchOptions.Contains(spsAppDir)) SearchFolder(core::AddBackslash(core::ExtractFilePath(platform::ModulePath(nullptr))), Mask);
    if (FSearchOptions.Contains(spsCurrentDir)) {
        const DWORD n = GetCurrentDirectoryW(0, nullptr);
        std::wstring current(n, L'\0');
        const DWORD got = n ? GetCurrentDirectoryW(n, current.data()) : 0;
        current.resize(got < n ? got : 0);
        SearchFolder(core::AddBackslash(current), Mask);
    }
    if (FSearchOptions.Contains(spsSystemDir)) {
        const std::wstring system = SystemFolder(GetSystemDirectoryW);
        if (!system.empty()) SearchFolder(core::AddBackslash(system), Mask);
    }
    if (FSearchOptions.Contains(spsWindowsDir)) {
        const std::wstring windows = SystemFolder(GetWindowsDirectoryW);
        if (!windows.empty()) SearchFolder(core::AddBackslash(windows), Mask);
    }
}

void TSPIs::SearchSusieFolder(const std::wstring& Mask) {
    TRegistry registry(HKEY_CURRENT_USER);
    if (!registry.OpenKeyReadOnly(SusiePluginKey)) return;
    try {
        const std::wstring path = registry.ReadString(SusiePluginValue);
        if (!path.empty()) SearchFolder(core::AddBackslash(path), Mask);
    } catch (const ERegistryException&) {
        // A value of another type or a failed read: the folder is skipped, nothing is said.
    }
}

void TSPIs::SearchFolder(const std::wstring& Folder, const std::wstring& Mask) {
    // A file is loaded only once, however often and from wherever it is found.
    TFileSearch search(Folder + Mask, faReadOnly | faSysFile | faArchive);
    std::vector<std::wstring> names;
    TSearchRec rec;
    while (search.Next(rec)) {
        std::wstring name = Folder + rec.Name;
        if (IndexOfFile(name) < 0) names.push_back(std::move(name));
    }
    for (const std::wstring& name : names) {
        bool accept = true;
        if (OnSearching) OnSearching(this, name, accept);
        if (!accept) continue;
        std::unique_ptr<TSPI> spi;
        try {
            spi = LoadSPI(name);
        } catch (const plugins::EHelperUnavailable& e) {
            // Said once per helper; its plug-ins are left out, the others still load.
            if (std::find(FHelperErrors.begin(), FHelperErrors.end(), e.Message()) == FHelperErrors.end())
                FHelperErrors.push_back(e.Message());
            continue;
        }
        if (!spi) continue;
        TSPI* loaded = spi.get();
        try {
            accept = true;
            if (OnSearch) OnSearch(this, loaded, accept);
            if (accept) Add(std::move(spi));
        } catch (...) {
            // A handler or the registration failed: the plug-in goes, the search goes on.
            auto it = std::find_if(FList.begin(), FList.end(), [&](const auto& p) { return p.get() == loaded; });
            if (it != FList.end()) FList.erase(it);
        }
    }
}
