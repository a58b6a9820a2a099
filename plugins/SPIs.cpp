// SPIs.cpp: loading one Susie plug-in and calling its functions; the plug-in collection, its search
// of the plug-in folders and the registration of picture formats.
#include "plugins/SPIs.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <utility>

#include "core/FileNames.h"
#include "core/ScopeExit.h"
#include "platform/FileSearch.h"
#include "platform/Registry.h"
#include "plugins/PluginCall.h"

using namespace platform;

namespace {

// Plug-in texts are read into buffers of which 255 bytes are offered; the slack behind them takes
// the odd plug-in that writes a little more than it is told.
constexpr int kInfoBufferSize = 512;
constexpr int kInfoTextLength = 255;
// A plug-in that answers every info number would keep the enumeration going for ever.
constexpr int kMaxFormatEntries = 1000;

TSPIs* g_globalSPIs = nullptr;

std::wstring ProcNameW(const char* name) { return std::wstring(name, name + std::strlen(name)); }

// The module's path as the system's loader has it; "" when it cannot say.
std::wstring ModulePath(HMODULE module) {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = GetModuleFileNameW(module, path.data(), static_cast<DWORD>(path.size()));
        if (n == 0) return {};
        if (n < path.size()) {
            path.resize(n);
            return path;
        }
        if (path.size() >= 32768) return {};
        path.resize(path.size() * 2);
    }
}

std::wstring SystemFolder(UINT (WINAPI* get)(LPWSTR, UINT)) {
    wchar_t buffer[MAX_PATH + 1] = {};
    const UINT n = get(buffer, MAX_PATH);
    if (n == 0 || n > MAX_PATH) return {};
    return buffer;
}

bool AsciiEqualNoCase(const std::wstring& a, const std::wstring& b) {
    return a.size() == b.size() && core::AsciiUpper(a) == core::AsciiUpper(b);
}

}  // namespace

TGraphicClass SPIGraphicClass = nullptr;

TSPIs* GlobalSPIs() noexcept { return g_globalSPIs; }

// --- TSPI -----------------------------------------------------------------------------------------

TSPI::~TSPI() = default;  // the lists go, then the library (declared first, released last)

TSPIClass TSPI::ClassType() const { return SPIClassOf<TSPI>(); }
TSPIClass TLoaderSPI::ClassType() const { return SPIClassOf<TLoaderSPI>(); }
TSPIClass TInSPI::ClassType() const { return SPIClassOf<TInSPI>(); }
TSPIClass TAmSPI::ClassType() const { return SPIClassOf<TAmSPI>(); }
TSPIClass TXnSPI::ClassType() const { return SPIClassOf<TXnSPI>(); }

void TSPI::Construct(const std::wstring& FileName) {
    FHandle.Reset(LoadLibraryW(FileName.c_str()));
    if (!FHandle) throw ESPIFOpenErrorSPI(Format(L"%s:Susie Pluginがロードできませんでした", {FileName}));
    FFileName = ModulePath(FHandle.Get());
    if (FFileName.empty()) FFileName = FileName;

    BindProc(FGetPluginInfo, "GetPluginInfo");
    BindProc(FConfigurationDlg, "ConfigurationDlg");
    BindProc(FIsSupported, "IsSupported");
    BindProc(FGetPictureInfo, "GetPictureInfo");
    BindProc(FGetPicture, "GetPicture");
    BindProc(FGetPreview, "GetPreview");
    BindProc(FGetArchiveInfo, "GetArchiveInfo");
    BindProc(FGetFileInfo, "GetFileInfo");
    BindProc(FGetFile, "GetFile");

    CheckAPI();

    // A plug-in that crashes while describing itself is no usable plug-in.
    try {
        FAPIVersion = InfoText(0).value_or(L"");
        FDescription = InfoText(1).value_or(L"");
        FExtMasks.SetDuplicates(TDuplicates::dupAccept);
        FFormatNames.SetDuplicates(TDuplicates::dupAccept);
        // The first pair that is not answered in full ends the list.
        for (int n = 2; n < 2 + 2 * kMaxFormatEntries; n += 2) {
            std::optional<std::wstring> masks = InfoText(n);
            if (!masks) break;
            std::optional<std::wstring> name = InfoText(n + 1);
            if (!name) break;
            FExtMasks.Add(*masks);
            FFormatNames.Add(*name);
        }
    } catch (const ESPIPluginFault& e) {
        throw ESPIInvalidSPI(e.Message());
    }
    FUsable = Usable();
}

// One info text: what stands in the buffer up to its first NUL, at most 255 bytes; nothing when
// the plug-in does not answer (a result of 0 or less). An empty text may be an answer.
std::optional<std::wstring> TSPI::InfoText(int InfoNo) {
    char buffer[kInfoBufferSize] = {};
    if (GetPluginInfo(InfoNo, buffer, kInfoTextLength) <= 0) return std::nullopt;
    buffer[kInfoTextLength] = '\0';  // some plug-ins fill the buffer without ending the text
    return AnsiToWide(buffer);
}

FARPROC TSPI::GetProc(const char* ProcName) const {
    return FHandle ? GetProcAddress(FHandle.Get(), ProcName) : nullptr;
}

void TSPI::BindProc(FARPROC& Proc, const char* ProcName) { Proc = GetProc(ProcName); }

void TSPI::CheckProc(FARPROC Proc, const char* ProcName) const {
    if (!Proc)
        throw ESPIInvalidAPI(Format(L"%sは[%s]では使えないSusie Plugin APIです", {ProcNameW(ProcName), FFileName}));
}

int TSPI::CallProc(FARPROC Proc, const char* ProcName, std::initializer_list<std::uintptr_t> Args) {
    CheckProc(Proc, ProcName);
    if (FFaulted)
        throw ESPIPluginFault(Format(L"Susie Plugin %s は異常終了したため使用を停止しています。", {FFileName}));
    int result = 0;
    plugins::PluginFault fault;
    if (!plugins::CallPlugin(reinterpret_cast<const void*>(Proc), Args.begin(), static_cast<int>(Args.size()),
                             result, fault)) {
        FFaulted = true;
        throw ESPIPluginFault(Format(L"Susie Plugin %s が %s の実行中に異常終了しました (例外 0x%.8X)。"
                                     L"このプラグインは以後使用しません。",
                                     {FFileName, ProcNameW(ProcName), static_cast<unsigned>(fault.code)}));
    }
    return result;
}

void TSPI::CheckAPI() { CheckProc(FGetPluginInfo, "GetPluginInfo"); }

int TSPI::GetPluginInfo(int InfoNo, LPSTR Buf, int BufLen) {
    return CallProc(FGetPluginInfo, "GetPluginInfo",
                    {static_cast<std::uintptr_t>(InfoNo), reinterpret_cast<std::uintptr_t>(Buf),
                     static_cast<std::uintptr_t>(BufLen)});
}

void TLoaderSPI::CheckAPI() {
    TSPI::CheckAPI();
    CheckProc(FIsSupported, "IsSupported");
}

int TLoaderSPI::IsSupported(LPCSTR FileName, SusieDataWord Data) {
    return CallProc(FIsSupported, "IsSupported", {reinterpret_cast<std::uintptr_t>(FileName), Data});
}

void TInSPI::CheckAPI() {
    TLoaderSPI::CheckAPI();
    CheckProc(FGetPictureInfo, "GetPictureInfo");
    CheckProc(FGetPicture, "GetPicture");
}

int TInSPI::GetPictureInfo(LPCSTR Buf, SusieLength Len, unsigned Flag, SusiePictureInfo* Info) {
    return CallProc(FGetPictureInfo, "GetPictureInfo",
                    {reinterpret_cast<std::uintptr_t>(Buf), static_cast<std::uintptr_t>(Len), Flag,
                     reinterpret_cast<std::uintptr_t>(Info)});
}

int TInSPI::GetPicture(LPCSTR Buf, SusieLength Len, unsigned Flag, HLOCAL* BitmapInfo, HLOCAL* Bits,
                       SusieProgressCallback Progress, SusieUserValue Data) {
    return CallProc(FGetPicture, "GetPicture",
                    {reinterpret_cast<std::uintptr_t>(Buf), static_cast<std::uintptr_t>(Len), Flag,
                     reinterpret_cast<std::uintptr_t>(BitmapInfo), reinterpret_cast<std::uintptr_t>(Bits),
                     reinterpret_cast<std::uintptr_t>(Progress), static_cast<std::uintptr_t>(Data)});
}

void TAmSPI::CheckAPI() {
    TLoaderSPI::CheckAPI();
    CheckProc(FGetArchiveInfo, "GetArchiveInfo");
    CheckProc(FGetFileInfo, "GetFileInfo");
    CheckProc(FGetFile, "GetFile");
}

std::unique_ptr<TSPI> LoadSPI(const std::wstring& FileName) {
    try {
        // The probe needs only GetPluginInfo; the kind it names decides what else is required.
        std::unique_ptr<TSPI> probe = TSPI::Create<TSPI>(FileName);
        TSPIClass chosen = SPIClassOf<TSPI>();
        if (probe->APIVersion() == L"00IN")
            chosen = SPIClassOf<TInSPI>();
        else if (probe->APIVersion() == L"00AM")
            chosen = SPIClassOf<TAmSPI>();
        else if (probe->APIVersion() == L"00XN")
            chosen = SPIClassOf<TXnSPI>();
        // The library is loaded a second time; freeing the probe afterwards leaves one reference.
        return chosen->Create(FileName);
    } catch (const ESPIFOpenErrorSPI&) {
        return nullptr;
    } catch (const ESPIInvalidSPI&) {
        return nullptr;
    }
}

// --- TSPIs ----------------------------------------------------------------------------------------

void TSPIs::SetSPIGraphicClass(TGraphicClass AClass) { SPIGraphicClass = AClass; }

TSPIs::TSPIs(TComponent* AOwner) : TComponent(AOwner) {
    // Raised before anything is set up: the base's destructor takes us off the owner's list,
    // and the collection that exists stays the global one.
    if (g_globalSPIs) throw ESPIDupCreateSPIs(L"TSPIs は複数生成できません");
    g_globalSPIs = this;
}

TSPIs::~TSPIs() {
    if (g_globalSPIs == this) g_globalSPIs = nullptr;
    Clear();
}

void TSPIs::Loaded() {
    TComponent::Loaded();
    if (FAutoSearch) Search(SPIFileMask);
}

TSPI* TSPIs::Items(int Index) const {
    if (Index < 0 || Index >= Count())
        throw EListError(Format(L"リストのインデックスが範囲外です (%d)", {Index}));
    return FList[static_cast<std::size_t>(Index)].get();
}

void TSPIs::Insert(int Index, std::unique_ptr<TSPI> ASPI) {
    if (Index < 0 || Index > Count())
        throw EListError(Format(L"リストのインデックスが範囲外です (%d)", {Index}));
    TSPI* spi = ASPI.get();
    FList.insert(FList.begin() + Index, std::move(ASPI));
    if (auto* in = dynamic_cast<TInSPI*>(spi)) RegisterFormats(in);
}

void TSPIs::RegisterFormats(TInSPI* ASPI) {
    const int entries = ASPI->ExtMasks().Count();
    for (int i = 0; i < entries; ++i) {
        TGraphicClass graphicClass = SPIGraphicClass;  // per entry: a veto carries to its next masks
        std::wstring masks = ASPI->ExtMasks().Strings(i);
        const std::wstring& description = ASPI->FormatNames().Strings(i);
        while (!masks.empty()) {
            // The masks of an entry are taken last first.
            std::wstring piece;
            const std::size_t semicolon = masks.rfind(L';');
            if (semicolon == std::wstring::npos) {
                piece = std::exchange(masks, std::wstring());
            } else {
                piece = masks.substr(semicolon + 1);
                masks.resize(semicolon);
            }
            const std::size_t dot = piece.find(L'.');
            const std::wstring extension = dot == std::wstring::npos ? piece : piece.substr(dot + 1);
            if (OnPictureRegister) OnPictureRegister(this, ASPI, extension, description, graphicClass);
            // An empty extension ("*.png;" ends in one) names no file type: nothing to open by it.
            if (graphicClass && !extension.empty()) TPicture::RegisterFileFormat(extension, description, graphicClass);
        }
    }
}

void TSPIs::Delete(int Index) {
    Items(Index);  // raises for a bad index
    // Freed first, then its entry goes: the plug-in never sees a list without itself.
    FList[static_cast<std::size_t>(Index)].reset();
    FList.erase(FList.begin() + Index);
}

void TSPIs::Clear() {
    while (Count() > 0) Delete(0);
}

int TSPIs::IndexOfFile(const std::wstring& FileName) const {
    for (int i = 0; i < Count(); ++i)
        if (AsciiEqualNoCase(FList[static_cast<std::size_t>(i)]->FileName(), FileName)) return i;
    return -1;
}

void TSPIs::CollectSPIs(const std::vector<TSPIClass>& Classes, const std::wstring& FileName,
                        std::vector<TSPI*>& List) const {
    const std::wstring ext = core::ExtractFileExt(FileName);
    for (const auto& owned : FList) {
        TSPI* spi = owned.get();
        const bool wanted = std::any_of(Classes.begin(), Classes.end(),
                                        [&](TSPIClass c) { return c && c->IsInstance(spi); });
        if (!wanted) continue;
        bool declares = false;
        if (!ext.empty()) {
            for (int i = 0; i < spi->ExtMasks().Count() && !declares; ++i)
                declares = AsciiEqualNoCase(core::ExtractFileExt(spi->ExtMasks().Strings(i)), ext);
        }
        if (declares)
            List.insert(List.begin(), spi);
        else
            List.push_back(spi);
    }
}

void TSPIs::Search(const std::wstring& Mask) {
    const std::wstring folder = core::ExtractFilePath(Mask);
    if (!folder.empty()) {
        SearchFolder(core::AddBackslash(folder), Mask.substr(folder.size()));
        return;
    }
    if (FSearchOptions.Contains(spsSusieDir)) SearchSusieFolder(Mask);
    if (FSearchOptions.Contains(spsAppDir)) SearchFolder(core::AddBackslash(core::ExtractFilePath(ModulePath(nullptr))), Mask);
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
        std::unique_ptr<TSPI> spi = LoadSPI(name);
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
