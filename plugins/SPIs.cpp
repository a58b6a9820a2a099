// SPIs.cpp: the plug-in classes: loading one Susie plug-in in its helper and calling its
// functions there, with the faults a call can end in and their messages. The collection is in
// SPICollection.cpp, its search of the plug-in folders in SPISearch.cpp.
#include "plugins/SPIs.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <optional>
#include <set>
#include <utility>

#include "core/ByteReader.h"
#include "core/FileNames.h"
#include "helperprotocol/Messages.h"
#include "platform/Handles.h"
#include "plugins/PluginHelper.h"

using namespace platform;
namespace helper = plugins::helper;

namespace {

// A plug-in that answers every info number would keep the enumeration going for ever.
constexpr int kMaxFormatEntries = 1000;

// The plug-ins that crashed, ended their helper or hung in this run, by file name in upper case:
// none of them is loaded again.
std::mutex g_faultedLock;
std::set<std::wstring> g_faultedFiles;

void MarkFaultedFile(const std::wstring& name) {
    std::lock_guard<std::mutex> lock(g_faultedLock);
    g_faultedFiles.insert(core::AsciiUpper(name));
}

bool IsFaultedFile(const std::wstring& name) {
    std::lock_guard<std::mutex> lock(g_faultedLock);
    return g_faultedFiles.count(core::AsciiUpper(name)) != 0;
}

std::wstring ProcNameW(const char* name) { return std::wstring(name, name + std::strlen(name)); }

}  // namespace

// --- TSPI -----------------------------------------------------------------------------------------

TSPI::~TSPI() { UnloadRemote(); }

TSPIClass TSPI::ClassType() const { return SPIClassOf<TSPI>(); }
TSPIClass TLoaderSPI::ClassType() const { return SPIClassOf<TLoaderSPI>(); }
TSPIClass TInSPI::ClassType() const { return SPIClassOf<TInSPI>(); }
TSPIClass TAmSPI::ClassType() const { return SPIClassOf<TAmSPI>(); }
TSPIClass TXnSPI::ClassType() const { return SPIClassOf<TXnSPI>(); }

void TSPI::LoadRemote(const std::wstring& FileName, std::vector<std::optional<std::string>>* infos) {
    helper::Op answered = helper::Op::BadRequest;
    helper::Loaded loaded;
    // A helper that cannot start raises EHelperUnavailable from here.
    FHelper->Call([&](helper::Mailbox& box) { helper::Put(box, helper::LoadRequest{FileName}); }, nullptr,
                  [&](const helper::Mailbox& box, plugins::PluginHelper::Blocks&) {
                      answered = helper::OpOf(box);
                      if (answered == helper::Op::Loaded && !helper::Take(box, loaded)) answered = helper::Op::BadRequest;
                  });
    // A plug-in that crashes while loading or describing itself is no usable plug-in.
    if (answered == helper::Op::Faulted) {
        FRemoteId = 0;
        MarkFaultedFile(FileName);
        throw ESPIInvalidSPI(Format(L"%s:Susie Pluginが自己記述の途中で異常終了しました", {FileName}));
    }
    if (answered != helper::Op::Loaded || loaded.id == 0) {
        FRemoteId = 0;
        throw ESPIFOpenErrorSPI(Format(L"%s:Susie Pluginがロードできませんでした", {FileName}));
    }
    FRemoteId = loaded.id;
    FGeneration = FHelper->Generation();
    const std::uint32_t e = loaded.exports;
    FGetPluginInfo = e & helper::ExportGetPluginInfo;
    FConfigurationDlg = e & helper::ExportConfigurationDlg;
    FIsSupported = e & helper::ExportIsSupported;
    FGetPictureInfo = e & helper::ExportGetPictureInfo;
    FGetPicture = e & helper::ExportGetPicture;
    FGetPreview = e & helper::ExportGetPreview;
    FGetArchiveInfo = e & helper::ExportGetArchiveInfo;
    FGetFileInfo = e & helper::ExportGetFileInfo;
    FGetFile = e & helper::ExportGetFile;
    if (FFileName.empty()) FFileName = loaded.modulePath.empty() ? FileName : loaded.modulePath;
    if (infos) *infos = std::move(loaded.infos);
}

void TSPI::UnloadRemote() noexcept {
    if (!FHelper || FRemoteId == 0 || FGeneration != FHelper->Generation()) return;
    const std::uint32_t id = std::exchange(FRemoteId, 0);
    try {
        FHelper->Call([&](helper::Mailbox& box) { helper::Put(box, helper::UnloadRequest{id}); }, nullptr,
                      [](const helper::Mailbox&, plugins::PluginHelper::Blocks&) {});
    } catch (...) {
        // A helper that is gone has unloaded everything already.
    }
}

// The file a library name stands for, as the helper must be told it: the helper has a current
// folder of its own. A name with a folder part is made absolute; a bare name is looked for as
// the loader looks (the program's folder, the system's, the current one, PATH).
std::wstring LibraryPath(const std::wstring& FileName) {
    wchar_t buffer[32768];
    DWORD n = 0;
    if (FileName.find_first_of(L"\\/:") != std::wstring::npos)
        n = GetFullPathNameW(FileName.c_str(), 32768, buffer, nullptr);
    else
        n = SearchPathW(nullptr, FileName.c_str(), nullptr, 32768, buffer, nullptr);
    return n > 0 && n < 32768 ? std::wstring(buffer, n) : FileName;
}

void TSPI::Construct(const std::wstring& Name) {
    const std::wstring FileName = LibraryPath(Name);
    if (!plugins::LibraryArch(FileName, FArch) || IsFaultedFile(FileName))
        throw ESPIFOpenErrorSPI(Format(L"%s:Susie Pluginがロードできませんでした", {FileName}));
#ifndef _WIN64
    // The 32-bit program runs 32-bit plug-ins only.
    if (FArch != plugins::PluginArch::x86)
        throw ESPIFOpenErrorSPI(Format(L"%s:Susie Pluginがロードできませんでした", {FileName}));
#endif
    FHelper = &plugins::PluginHelper::For(FArch);
    std::vector<std::optional<std::string>> infos;
    try {
        LoadRemote(FileName, &infos);
    } catch (const plugins::EHelperLost&) {
        // It took its helper down while loading or describing itself (the helper starts again
        // for the next one): no usable plug-in, and not tried again in this run.
        MarkFaultedFile(FileName);
        throw ESPIInvalidSPI(Format(L"%s:Susie Pluginの読み込み中に補助プログラムが終了しました", {FileName}));
    }

    CheckAPI();

    auto info = [&](std::size_t n) -> std::optional<std::wstring> {
        if (n >= infos.size() || !infos[n]) return std::nullopt;
        return AnsiToWide(*infos[n]);
    };
    FAPIVersion = info(0).value_or(L"");
    FDescription = info(1).value_or(L"");
    FExtMasks.SetDuplicates(TDuplicates::dupAccept);
    FFormatNames.SetDuplicates(TDuplicates::dupAccept);
    // The first pair that is not answered in full ends the list.
    for (std::size_t n = 2; n < 2 + 2 * static_cast<std::size_t>(kMaxFormatEntries); n += 2) {
        std::optional<std::wstring> masks = info(n);
        if (!masks) break;
        std::optional<std::wstring> name = info(n + 1);
        if (!name) break;
        FExtMasks.Add(*masks);
        FFormatNames.Add(*name);
    }
    FUsable = Usable();
}

void TSPI::CheckProc(bool Present, const char* ProcName) const {
    if (!Present)
        throw ESPIInvalidAPI(Format(L"%sは[%s]では使えないSusie Plugin APIです", {ProcNameW(ProcName), FFileName}));
}

namespace {

// What went wrong in a plug-in call, and how the user is told: the plug-in's file, the function
// and a number (a code or a time) fill the text in this order.
enum class CallFault { Crashed, EndedProcess, Hung, OverLimit, DidNotStop, NotReloaded, Refused };

struct CallFaultText {
    CallFault fault;
    const wchar_t* text;
};

const CallFaultText kCallFaultTexts[] = {
    {CallFault::Crashed, L"Susie Plugin %s が %s の実行中に異常終了しました (例外 0x%.8X)。このプラグインは以後使用しません。"},
    {CallFault::EndedProcess,
     L"Susie Plugin %s が %s の実行中にプロセスを終了させました (終了コード %d)。このプラグインは以後使用しません。"},
    {CallFault::Hung, L"Susie Plugin %s が %s の実行中に %d 秒間応答しませんでした。このプラグインは以後使用しません。"},
    {CallFault::OverLimit, L"Susie Plugin %s の %s が %d 秒たっても終わりませんでした。このプラグインは以後使用しません。"},
    {CallFault::DidNotStop,
     L"Susie Plugin %s が %s の実行中に中止を求められてから %d 秒たっても止まりませんでした。このプラグインは以後使用しません。"},
    {CallFault::NotReloaded, L"Susie Plugin %s を読み込み直せませんでした (%s)。このプラグインは以後使用しません。"},
    {CallFault::Refused, L"Susie Plugin %s の %s を、プラグインを実行する補助プログラムが受け付けませんでした。"},
};

std::wstring CallFaultMessage(CallFault fault, const std::wstring& file, const char* proc, unsigned number) {
    for (const CallFaultText& t : kCallFaultTexts)
        if (t.fault == fault) return Format(t.text, {file, ProcNameW(proc), number});
    return file;
}

// An exit code that is an exception code (a crash), not a value a process passed to its end.
bool IsExceptionCode(DWORD code) { return (code & 0xC0000000u) == 0xC0000000u; }

}  // namespace

void TSPI::CallProc(bool Present, const char* ProcName, const std::function<void(helper::Mailbox&)>& put,
                    const std::function<bool(const helper::Mailbox&, plugins::PluginHelper::Blocks&)>& read,
                    const std::function<int(int, int)>& progress, const plugins::SharedBytes* input) {
    CheckProc(Present, ProcName);
    if (FFaulted)
        throw ESPIPluginFault(Format(L"Susie Plugin %s は異常終了したため使用を停止しています。", {FFileName}));
    auto fault = [&](CallFault kind, unsigned number) {
        // A view of a file that shrank meanwhile faults in whoever reads it: not the plug-in's
        // doing, and an error of the load.
        if (input && input->FileShrunk()) input->RaiseFileChanged();
        FFaulted = true;
        MarkFaultedFile(FFileName);
        return ESPIPluginFault(CallFaultMessage(kind, FFileName, ProcName, number));
    };
    // A helper lost or faulted on the first try gets a second one in a fresh helper: the first
    // may have been broken by another plug-in before this call. Hangs are not tried again.
    for (int attempt = 0;; ++attempt) {
        const bool last = attempt > 0;
        bool refused = false, faulted = false;
        helper::Faulted faultReport;
        try {
            // A helper started anew since the plug-in was loaded has it no more.
            if (FGeneration != FHelper->Generation() || FRemoteId == 0) LoadRemote(FFileName, nullptr);
            FHelper->Call(
                [&](helper::Mailbox& box) { put(box); }, progress,
                [&](const helper::Mailbox& box, plugins::PluginHelper::Blocks& blocks) {
                    if (helper::OpOf(box) == helper::Op::Faulted) {
                        faulted = true;
                        if (!helper::Take(box, faultReport)) faultReport.code = 0;
                        return;
                    }
                    refused = !read(box, blocks);
                });
        } catch (const plugins::EHelperLost& e) {
            const plugins::HelperLoss& loss = e.Loss;
            const unsigned seconds = loss.kind == plugins::HelperLoss::Hung        ? plugins::HelperReplyTimeout() / 1000
                                     : loss.kind == plugins::HelperLoss::OverLimit ? plugins::PluginCallLimit() / 1000
                                                                                   : plugins::kStopGraceMilliseconds / 1000;
            switch (loss.kind) {
            case plugins::HelperLoss::Hung: throw fault(CallFault::Hung, seconds);
            case plugins::HelperLoss::OverLimit: throw fault(CallFault::OverLimit, seconds);
            case plugins::HelperLoss::DidNotStop: throw fault(CallFault::DidNotStop, seconds);
            case plugins::HelperLoss::Ended: break;
            }
            // Outside the plug-in's code the helper's own work ended it: once more, afresh.
            if (!loss.inPlugin && !last) continue;
            if (IsExceptionCode(loss.exitCode)) throw fault(CallFault::Crashed, loss.exitCode);
            throw fault(CallFault::EndedProcess, loss.exitCode);
        } catch (const ESPIFOpenErrorSPI&) {
            // The library no longer loads where it did (removed or replaced meanwhile).
            throw fault(CallFault::NotReloaded, 0);
        } catch (const ESPIInvalidSPI&) {
            throw fault(CallFault::NotReloaded, 0);
        }
        if (faulted && !last) continue;
        if (faulted) throw fault(CallFault::Crashed, faultReport.code);
        if (refused) throw ESPIPluginFault(CallFaultMessage(CallFault::Refused, FFileName, ProcName, 0));
        return;
    }
}

void TSPI::CheckAPI() { CheckProc(FGetPluginInfo, "GetPluginInfo"); }

int TSPI::GetPluginInfo(int InfoNo, LPSTR Buf, int BufLen) {
    helper::PluginInfo answer;
    CallProc(
        FGetPluginInfo, "GetPluginInfo",
        [&](helper::Mailbox& box) { helper::Put(box, helper::PluginInfoRequest{FRemoteId, InfoNo, BufLen}); },
        [&](const helper::Mailbox& box, plugins::PluginHelper::Blocks&) {
            return helper::OpOf(box) == helper::Op::PluginInfo && helper::Take(box, answer);
        });
    // Never more than the caller's buffer, whatever the helper sent.
    const std::size_t n = std::min<std::size_t>(answer.bytes.size(), BufLen > 0 ? static_cast<std::size_t>(BufLen) : 0);
    if (Buf && n) std::memcpy(Buf, answer.bytes.data(), n);
    return answer.result;
}

void TLoaderSPI::CheckAPI() {
    TSPI::CheckAPI();
    CheckProc(FIsSupported, "IsSupported");
}

int TLoaderSPI::IsSupported(LPCSTR FileName, SusieDataWord Data) {
    // The plug-in may read SUSIE_PROBE_SIZE bytes at Data: they go over, then the name.
    helper::SupportRequest request;
    request.probe.resize(helper::kProbeSize);
    if (!plugins::CopyMappedBytes(request.probe.data(), reinterpret_cast<const void*>(Data), SUSIE_PROBE_SIZE)) {
        if (const plugins::SharedBytes* input = plugins::SharedBytes::Holding(reinterpret_cast<const void*>(Data), SUSIE_PROBE_SIZE))
            input->RaiseFileChanged();
        throw EReadError(L"判定用のデータを読み込めませんでした。");
    }
    request.name.assign(FileName ? FileName : "", std::min<std::size_t>(FileName ? std::strlen(FileName) : 0, helper::kMaxNameBytes));
    helper::Result answer;
    CallProc(
        FIsSupported, "IsSupported",
        [&](helper::Mailbox& box) {
            request.id = FRemoteId;
            helper::Put(box, request);
        },
        [&](const helper::Mailbox& box, plugins::PluginHelper::Blocks&) {
            return helper::OpOf(box) == helper::Op::Result && helper::Take(box, answer);
        });
    return answer.result;
}

void TInSPI::CheckAPI() {
    TLoaderSPI::CheckAPI();
    CheckProc(FGetPictureInfo, "GetPictureInfo");
    CheckProc(FGetPicture, "GetPicture");
}

namespace {

// A GetPictureInfo or GetPicture request's data: the section holding it (handed to the helper),
// or a copy in a block of its own, or the file name. `keep` holds that copy for the call.
void PictureDataFor(helper::PictureData& data, plugins::PluginHelper& helper, LPCSTR Buf, SusieLength Len, unsigned Flag,
                    std::unique_ptr<plugins::SharedBytes>& keep) {
    data.flag = Flag;
    if (!(Flag & SUSIE_DATA_IN_MEMORY)) {
        data.name.assign(Buf ? Buf : "", std::min<std::size_t>(Buf ? std::strlen(Buf) : 0, helper::kMaxNameBytes));
        return;
    }
    const std::size_t size = Len > 0 ? static_cast<std::size_t>(Len) : 0;
    const plugins::SharedBytes* shared = plugins::SharedBytes::Holding(Buf, size);
    if (!shared || !shared->Section()) {
        if (!keep) {
            keep = std::make_unique<plugins::SharedBytes>(std::max<std::size_t>(size, 1));
            if (size) std::memcpy(keep->Data(), Buf, size);
        }
        shared = keep.get();
    }
    data.section = reinterpret_cast<std::uintptr_t>(helper.GiveHandle(shared->Section(), FILE_MAP_READ));
    data.offset = shared == keep.get() ? 0 : static_cast<std::uint64_t>(reinterpret_cast<const std::uint8_t*>(Buf) - shared->Data());
    data.length = size;
}

// The shared block a request's data lies in, when it is in memory.
const plugins::SharedBytes* InputOf(LPCSTR Buf, SusieLength Len, unsigned Flag) noexcept {
    if (!(Flag & SUSIE_DATA_IN_MEMORY)) return nullptr;
    return plugins::SharedBytes::Holding(Buf, Len > 0 ? static_cast<std::size_t>(Len) : 0);
}

}  // namespace

int TInSPI::GetPictureInfo(LPCSTR Buf, SusieLength Len, unsigned Flag, SusiePictureInfo* Info) {
    helper::PictureInfo answer;
    std::unique_ptr<plugins::SharedBytes> copy;
    CallProc(
        FGetPictureInfo, "GetPictureInfo",
        [&](helper::Mailbox& box) {
            helper::PictureInfoRequest request;
            request.id = FRemoteId;
            PictureDataFor(request, *FHelper, Buf, Len, Flag, copy);
            helper::Put(box, request);
        },
        [&](const helper::Mailbox& box, plugins::PluginHelper::Blocks&) {
            return helper::OpOf(box) == helper::Op::PictureInfo && helper::Take(box, answer);
        },
        nullptr, InputOf(Buf, Len, Flag));
    if (answer.result != 0 || !Info) return answer.result;
    const helper::PictureRecord& r = answer.record;
    Info->left = r.left;
    Info->top = r.top;
    Info->width = r.width;
    Info->height = r.height;
    Info->xDensity = r.xDensity;
    Info->yDensity = r.yDensity;
    Info->colorDepth = r.colorDepth;
    Info->hInfo = nullptr;
    if (answer.text) {
        const std::size_t size = answer.text->size();
        if (HLOCAL text = LocalAlloc(LMEM_FIXED, size ? size : 1)) {
            if (size) std::memcpy(text, answer.text->data(), size);
            Info->hInfo = text;
        }
    }
    return answer.result;
}

int TInSPI::GetPicture(LPCSTR Buf, SusieLength Len, unsigned Flag, plugins::SharedPicture& Picture,
                       SusieProgressCallback Progress, SusieUserValue Data) {
    helper::Picture answer;
    plugins::PluginHelper::Block block;
    std::unique_ptr<plugins::SharedBytes> copy;
    CallProc(
        FGetPicture, "GetPicture",
        [&](helper::Mailbox& box) {
            helper::PictureRequest request;
            request.id = FRemoteId;
            PictureDataFor(request, *FHelper, Buf, Len, Flag, copy);
            helper::Put(box, request);
        },
        [&](const helper::Mailbox& box, plugins::PluginHelper::Blocks& blocks) {
            if (helper::OpOf(box) != helper::Op::Picture || !helper::Take(box, answer)) return false;
            // The block is one this program made during the call, so its handle and size are ours.
            if (answer.result == 0 && answer.block < blocks.size()) block = std::move(blocks[answer.block]);
            return true;
        },
        [&](int num, int denom) { return Progress ? Progress(num, denom, Data) : 0; }, InputOf(Buf, Len, Flag));
    Picture = plugins::SharedPicture();
    if (answer.result != 0) return answer.result;
    if (!block.Section) return answer.block == helper::kNoBlock ? 0 : SUSIE_MEMORY_ERROR;
    // Every number from the helper is held to the block in 64 bits before it becomes a size.
    const std::uint64_t offset = answer.bitsOffset, size = answer.bitsSize;
    const auto sectionSize = core::CheckedCast<std::size_t>(block.Size);
    if (!sectionSize || offset > block.Size || size > block.Size - offset) return SUSIE_MEMORY_ERROR;
    Picture.View.Reset(MapViewOfFile(block.Section.Get(), FILE_MAP_READ, 0, 0, *sectionSize));
    if (!Picture.View) return SUSIE_NO_MEMORY;
    Picture.Section = std::move(block.Section);
    Picture.InfoBlock = std::move(answer.info);
    Picture.BitsOffset = static_cast<std::size_t>(offset);
    Picture.BitsSize = static_cast<std::size_t>(size);
    Picture.SectionSize = *sectionSize;
    return 0;
}

int TInSPI::GetPicture(LPCSTR Buf, SusieLength Len, unsigned Flag, HLOCAL* BitmapInfo, HLOCAL* Bits,
                       SusieProgressCallback Progress, SusieUserValue Data) {
    plugins::SharedPicture picture;
    const int result = GetPicture(Buf, Len, Flag, picture, Progress, Data);
    if (result != 0) return result;
    UniqueLocal info, bits;
    if (picture.View) {
        info.Reset(LocalAlloc(LMEM_MOVEABLE, picture.InfoSize() ? picture.InfoSize() : 1));
        bits.Reset(LocalAlloc(LMEM_MOVEABLE, picture.BitsSize ? picture.BitsSize : 1));
        if (!info || !bits) return SUSIE_NO_MEMORY;
        {
            LocalLockGuard i(info.Get()), b(bits.Get());
            if (!i.Get() || !b.Get()) return SUSIE_MEMORY_ERROR;
            std::memcpy(i.Get(), picture.Info(), picture.InfoSize());
            std::memcpy(b.Get(), picture.Bits(), picture.BitsSize);
        }
    }
    if (BitmapInfo) *BitmapInfo = info.Release();
    if (Bits) *Bits = bits.Release();
    return result;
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
    // EHelperUnavailable goes to the caller: the search reports it once and goes on.
}
