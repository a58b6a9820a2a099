// SPIs.h: one loaded Susie plug-in (TSPI and its kinds by API version, LoadSPI; in SPIs.cpp) and
// the plug-in collection TSPIs that keeps them and registers their picture formats
// (SPICollection.cpp) and finds plug-in files (SPISearch.cpp).
#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "abi/SusieApi.h"
#include "core/ClassInfo.h"
#include "platform/Base.h"
#include "platform/Classes.h"
#include "platform/Graphics.h"
#include "plugins/PluginHelper.h"

// --- Errors ----------------------------------------------------------------------------------

// The file could not be loaded as a library.
class ESPIFOpenErrorSPI : public platform::Exception { using Exception::Exception; };
// A function the plug-in's kind requires is missing.
class ESPIInvalidAPI : public platform::Exception { using Exception::Exception; };
// The file is no usable plug-in; LoadSPI skips it without a word.
class ESPIInvalidSPI : public platform::Exception { using Exception::Exception; };
// A second plug-in collection at run time.
class ESPIDupCreateSPIs : public platform::Exception { using Exception::Exception; };
// The plug-in crashed inside one of its functions, ended its process or stopped answering; it is
// not called again in this session.
class ESPIPluginFault : public platform::Exception { using Exception::Exception; };

// --- Plug-in classes as values ----------------------------------------------------------------

class TSPI;

// A plug-in class as a value: its name, parent, a constructor that loads a plug-in file through
// the value, and an is-instance test that counts descendants (see core::ClassFamily).
using TSPIClasses = core::ClassFamily<TSPI, const std::wstring&>;
using TSPIClassInfo = TSPIClasses::Info;
using TSPIClass = TSPIClasses::Class;

// The descriptor of T. Every plug-in class declares `using Inherited = <its base>;` and
// `static constexpr wchar_t ClassName[] = L"T...";`, and overrides ClassType() to return this.
template <class T>
TSPIClass SPIClassOf() {
    return TSPIClasses::Of<T>();
}

// --- One plug-in ------------------------------------------------------------------------------

// One plug-in, loaded for exactly the object's lifetime in the helper process of its architecture
// (which makes every call into it), with its self-description and which functions it has. Made
// only complete: Create loads the library, checks the exports of the class's kind and reads the
// description, or raises and leaves nothing loaded.
class TSPI : public platform::TObject {
public:
    using Inherited = platform::TObject;
    static constexpr wchar_t ClassName[] = L"TSPI";
    ~TSPI() override;

    template <class T>
    static std::unique_ptr<T> Create(const std::wstring& FileName) {
        std::unique_ptr<T> spi(new T());
        spi->Construct(FileName);
        return spi;
    }

    // The class of this object, as a value.
    virtual TSPIClass ClassType() const;

    const std::wstring& FileName() const noexcept { return FFileName; }
    const std::wstring& APIVersion() const noexcept { return FAPIVersion; }
    const std::wstring& Description() const noexcept { return FDescription; }
    // One entry per format: a mask ("*.png") or several joined by ';' ("*.jpg;*.jpeg"), and the
    // format's name at the same index. The lists are the object's own; read them only.
    const platform::TStringList& ExtMasks() const noexcept { return FExtMasks; }
    const platform::TStringList& FormatNames() const noexcept { return FFormatNames; }
    // True once the plug-in crashed in one of its functions, ended its helper or stopped
    // answering; it is not called again.
    bool Faulted() const noexcept { return FFaulted; }
    // The architecture its code is for, which decides the helper that runs it.
    plugins::PluginArch Arch() const noexcept { return FArch; }

    // Checks, base kind first, that every function the kind requires is there; raises
    // ESPIInvalidAPI at the first one that is missing.
    virtual void CheckAPI();
    // Whether the system can use plug-ins of this kind for anything.
    virtual bool Usable() { return false; }

    // Plug-in info InfoNo into Buf (BufLen bytes usable). Raises ESPIInvalidAPI when missing.
    int GetPluginInfo(int InfoNo, LPSTR Buf, int BufLen);

protected:
    TSPI() = default;

    // Raises ESPIInvalidAPI when the plug-in lacks the function.
    void CheckProc(bool Present, const char* ProcName) const;
    // Makes a call in the helper after CheckProc: `put` writes the request, `read` reads the
    // answer (with the blocks made for the call), progress reports go to `progress`. A helper
    // lost outside the plug-in's own code is started anew and the call made once more. A fault
    // in the plug-in's code, an end of the helper while it ran, a call that stops answering,
    // takes too long or does not stop when asked marks the plug-in and raises ESPIPluginFault;
    // but when the call's `input` is a mapped file that has shrunk meanwhile, the load's error
    // is raised instead. `read` returns false for an answer of the wrong kind or form.
    void CallProc(bool Present, const char* ProcName, const std::function<void(plugins::helper::Mailbox&)>& put,
                  const std::function<bool(const plugins::helper::Mailbox&, plugins::PluginHelper::Blocks&)>& read,
                  const std::function<int(int, int)>& progress = nullptr, const plugins::SharedBytes* input = nullptr);

    plugins::PluginHelper* FHelper = nullptr;
    plugins::PluginArch FArch = plugins::PluginArch::x64;
    std::uint32_t FRemoteId = 0;      // the plug-in in the helper's numbering
    std::uint64_t FGeneration = 0;    // the helper's start it was loaded in
    std::wstring FFileName;
    std::wstring FAPIVersion;
    std::wstring FDescription;
    platform::TStringList FExtMasks;
    platform::TStringList FFormatNames;
    bool FUsable = false;
    bool FFaulted = false;
    // Which functions the plug-in exports.
    bool FGetPluginInfo = false;
    bool FIsSupported = false;
    bool FGetPictureInfo = false;
    bool FGetPicture = false;
    bool FGetPreview = false;
    bool FGetArchiveInfo = false;
    bool FGetFileInfo = false;
    bool FGetFile = false;
    bool FConfigurationDlg = false;

private:
    void Construct(const std::wstring& FileName);
    // Loads the library in the helper (again, after the helper was started anew); the
    // self-description gathered on the way goes to `infos`: one text per answered info number
    // from 0 on, nullopt for one not answered.
    void LoadRemote(const std::wstring& FileName, std::vector<std::optional<std::string>>* infos);
    void UnloadRemote() noexcept;
};

// A plug-in that looks at data: the common ground of import and archive plug-ins.
class TLoaderSPI : public TSPI {
public:
    using Inherited = TSPI;
    static constexpr wchar_t ClassName[] = L"TLoaderSPI";
    TSPIClass ClassType() const override;
    void CheckAPI() override;
    // Non-zero when the plug-in reads the data at the address Data (2,048 bytes readable).
    int IsSupported(LPCSTR FileName, SusieDataWord Data);

protected:
    TLoaderSPI() = default;
    friend class TSPI;
};

// "00IN": reads pictures.
class TInSPI : public TLoaderSPI {
public:
    using Inherited = TLoaderSPI;
    static constexpr wchar_t ClassName[] = L"TInSPI";
    TSPIClass ClassType() const override;
    void CheckAPI() override;
    bool Usable() override { return true; }
    // Info's text handle, when there is one, is a block of this process that the caller frees.
    int GetPictureInfo(LPCSTR Buf, SusieLength Len, unsigned Flag, SusiePictureInfo* Info);
    // The blocks are of this process (copies of the plug-in's); the caller frees them.
    int GetPicture(LPCSTR Buf, SusieLength Len, unsigned Flag, HLOCAL* BitmapInfo, HLOCAL* Bits,
                   SusieProgressCallback Progress, SusieUserValue Data);
    // GetPicture with the picture left where the helper put it, in a section this process now
    // owns (Picture.Section stays empty when the plug-in gave no blocks).
    int GetPicture(LPCSTR Buf, SusieLength Len, unsigned Flag, plugins::SharedPicture& Picture,
                   SusieProgressCallback Progress, SusieUserValue Data);

protected:
    TInSPI() = default;
    friend class TSPI;
};

// "00AM": reads archives. Kept and checked, never called.
class TAmSPI : public TLoaderSPI {
public:
    using Inherited = TLoaderSPI;
    static constexpr wchar_t ClassName[] = L"TAmSPI";
    TSPIClass ClassType() const override;
    void CheckAPI() override;
    bool Usable() override { return true; }

protected:
    TAmSPI() = default;
    friend class TSPI;
};

// "00XN": kept, never called.
class TXnSPI : public TSPI {
public:
    using Inherited = TSPI;
    static constexpr wchar_t ClassName[] = L"TXnSPI";
    TSPIClass ClassType() const override;

protected:
    TXnSPI() = default;
    friend class TSPI;
};

// The plug-in object for FileName, of the class its API version selects; nullptr when the file
// cannot be loaded or is no usable plug-in. Raises ESPIInvalidAPI for a library without
// GetPluginInfo, or an import or archive plug-in without a function its kind requires.
std::unique_ptr<TSPI> LoadSPI(const std::wstring& FileName);

// --- The collection ---------------------------------------------------------------------------

enum class TSPISearchOption : std::uint8_t { spsSusieDir, spsAppDir, spsCurrentDir, spsSystemDir, spsWindowsDir };
inline constexpr TSPISearchOption spsSusieDir = TSPISearchOption::spsSusieDir;
inline constexpr TSPISearchOption spsAppDir = TSPISearchOption::spsAppDir;
inline constexpr TSPISearchOption spsCurrentDir = TSPISearchOption::spsCurrentDir;
inline constexpr TSPISearchOption spsSystemDir = TSPISearchOption::spsSystemDir;
inline constexpr TSPISearchOption spsWindowsDir = TSPISearchOption::spsWindowsDir;

// A set of search options, one bit each, bit 0 for spsSusieDir.
class TSPISearchOptions {
public:
    constexpr TSPISearchOptions() = default;
    constexpr TSPISearchOptions(std::initializer_list<TSPISearchOption> options) {
        for (TSPISearchOption o : options) FBits |= Bit(o);
    }
    constexpr bool Contains(TSPISearchOption o) const noexcept { return (FBits & Bit(o)) != 0; }
    constexpr std::uint8_t Bits() const noexcept { return FBits; }
    constexpr bool operator==(const TSPISearchOptions&) const = default;

private:
    static constexpr std::uint8_t Bit(TSPISearchOption o) { return static_cast<std::uint8_t>(1u << static_cast<unsigned>(o)); }
    std::uint8_t FBits = 0;
};

// Set Accept to false to skip the file without loading it.
using TSPISearchingEvent = std::function<void(platform::TObject* Sender, const std::wstring& FileName, bool& Accept)>;
// Set Accept to false to have the loaded plug-in freed instead of kept.
using TSPISearchEvent = std::function<void(platform::TObject* Sender, TSPI* ASPI, bool& Accept)>;
// Called once per extension before it is registered; a nullptr class means "do not register".
using TSPIPictureRegisterEvent =
    std::function<void(platform::TObject* Sender, TInSPI* ASPI, const std::wstring& AExtension,
                       const std::wstring& ADescription, platform::TGraphicClass& AGraphicClass)>;

// The plug-in files of this build: 32-bit plug-ins are *.spi, 64-bit ones *.sph. The 64-bit
// program runs both, each kind in its own helper; the 32-bit program only *.spi.
#ifdef _WIN64
inline constexpr wchar_t SPIFileMask[] = L"*.sph";
inline constexpr const wchar_t* SPIFileMasks[] = {L"*.sph", L"*.spi"};
#else
inline constexpr wchar_t SPIFileMask[] = L"*.spi";
inline constexpr const wchar_t* SPIFileMasks[] = {L"*.spi"};
#endif

// The Susie plug-in folder is read from this value under HKEY_CURRENT_USER.
inline constexpr wchar_t SusiePluginKey[] = L"\\Software\\Takechin\\Susie\\Plug-in";
inline constexpr wchar_t SusiePluginValue[] = L"Path";

// The plug-ins of the process. At most one exists at a time; GlobalSPIs() returns it.
class TSPIs : public platform::TComponent {
public:
    // Raises ESPIDupCreateSPIs when another collection exists.
    explicit TSPIs(platform::TComponent* AOwner);
    ~TSPIs() override;

    // Searches for the program's plug-ins (every mask of SPIFileMasks) when AutoSearch is set.
    void Loaded() override;

    // Finds and loads plug-in files. A mask with a folder part searches that folder only;
    // otherwise every folder SearchOptions names, in their order.
    void Search(const std::wstring& Mask);

    int Count() const noexcept { return static_cast<int>(FList.size()); }
    // Raises EListError for an index outside 0 .. Count-1.
    TSPI* Items(int Index) const;
    void Add(std::unique_ptr<TSPI> ASPI) { Insert(Count(), std::move(ASPI)); }
    // Takes the plug-in and registers the formats of an import plug-in.
    void Insert(int Index, std::unique_ptr<TSPI> ASPI);
    void Delete(int Index);
    void Clear();
    // The first plug-in whose file name equals FileName, ASCII letters in any case; -1 if none.
    int IndexOfFile(const std::wstring& FileName) const;
    // Appends the plug-ins of the given classes to List: those declaring FileName's extension
    // at the front (so in reverse collection order), the others at the end in collection order.
    void CollectSPIs(const std::vector<TSPIClass>& Classes, const std::wstring& FileName,
                     std::vector<TSPI*>& List) const;

    // The class plug-in formats are registered under (nullptr: none).
    static void SetSPIGraphicClass(platform::TGraphicClass AClass);

    bool AutoSearch() const noexcept { return FAutoSearch; }
    void SetAutoSearch(bool Value) noexcept { FAutoSearch = Value; }
    TSPISearchOptions SearchOptions() const noexcept { return FSearchOptions; }
    void SetSearchOptions(TSPISearchOptions Value) noexcept { FSearchOptions = Value; }

    // One message per plug-in helper that could not be started during the searches, naming it and
    // why; its plug-ins were left out. The program shows them.
    const std::vector<std::wstring>& HelperErrors() const noexcept { return FHelperErrors; }

    TSPISearchEvent OnSearch;
    TSPISearchingEvent OnSearching;
    TSPIPictureRegisterEvent OnPictureRegister;

private:
    void SearchFolder(const std::wstring& Folder, const std::wstring& Mask);
    void SearchSusieFolder(const std::wstring& Mask);
    void RegisterFormats(TInSPI* ASPI);

    std::vector<std::unique_ptr<TSPI>> FList;
    std::vector<std::wstring> FHelperErrors;
    TSPISearchOptions FSearchOptions{spsSusieDir, spsAppDir};
    bool FAutoSearch = true;
};

// The collection of the process, or nullptr.
TSPIs* GlobalSPIs() noexcept;
// The graphic class plug-in formats are registered under; nullptr until the plug-in bitmap unit
// sets it.
extern platform::TGraphicClass SPIGraphicClass;
