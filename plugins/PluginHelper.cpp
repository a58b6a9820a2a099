// PluginHelper.cpp: starting and ending the plug-in helper processes, one call through a helper
// with its progress reports, and the shared blocks that carry a picture's bytes.
#include "plugins/PluginHelper.h"

#include <atomic>
#include <cstring>
#include <exception>
#include <utility>

#include "plugins/PluginCall.h"

using namespace platform;

namespace plugins {
namespace {

std::wstring g_helperFolder;
std::atomic<DWORD> g_replyTimeout{30000};
std::atomic<DWORD> g_startTimeout{60000};

std::wstring ProgramFolder() {
    std::wstring path(32768, L'\0');
    const DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    path.resize(n < path.size() ? n : 0);
    return path.substr(0, path.find_last_of(L'\\') + 1);
}

std::wstring SystemMessage(DWORD code) {
    wchar_t* text = nullptr;
    const DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                       FORMAT_MESSAGE_IGNORE_INSERTS,
                                   nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::wstring message = n && text ? std::wstring(text, n) : std::wstring();
    if (text) LocalFree(text);
    while (!message.empty() && (message.back() == L'\n' || message.back() == L'\r' || message.back() == L' '))
        message.pop_back();
    if (message.empty()) message = Format(L"エラー %u", {static_cast<unsigned>(code)});
    return message;
}

thread_local const SharedBytes* t_sharedBlocks = nullptr;

}  // namespace

std::wstring HelperFileName(PluginArch arch) {
    return arch == PluginArch::x86 ? L"quorvel-plugins32.exe" : L"quorvel-plugins64.exe";
}

bool LibraryArch(const std::wstring& path, PluginArch& arch) {
    UniqueFile file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) return false;
    IMAGE_DOS_HEADER dos{};
    DWORD read = 0;
    if (!ReadFile(file.Get(), &dos, sizeof dos, &read, nullptr) || read != sizeof dos || dos.e_magic != IMAGE_DOS_SIGNATURE ||
        dos.e_lfanew < 0)
        return false;
    struct {
        DWORD signature;
        IMAGE_FILE_HEADER header;
    } nt{};
    LARGE_INTEGER at;
    at.QuadPart = dos.e_lfanew;
    if (!SetFilePointerEx(file.Get(), at, nullptr, FILE_BEGIN) || !ReadFile(file.Get(), &nt, sizeof nt, &read, nullptr) ||
        read != sizeof nt || nt.signature != IMAGE_NT_SIGNATURE || !(nt.header.Characteristics & IMAGE_FILE_DLL))
        return false;
    switch (nt.header.Machine) {
    case IMAGE_FILE_MACHINE_I386: arch = PluginArch::x86; return true;
    case IMAGE_FILE_MACHINE_AMD64: arch = PluginArch::x64; return true;
    default: return false;
    }
}

void SetHelperFolder(const std::wstring& folder) { g_helperFolder = folder; }
void SetHelperReplyTimeout(DWORD milliseconds) { g_replyTimeout = milliseconds; }
void SetHelperStartTimeout(DWORD milliseconds) { g_startTimeout = milliseconds; }
DWORD HelperReplyTimeout() { return g_replyTimeout; }

// --- PluginHelper ---------------------------------------------------------------------------------

PluginHelper& PluginHelper::For(PluginArch arch) {
    // Never destroyed: a helper ends with the program (it watches the program's process), and no
    // destructor at exit has to wait for one.
    static PluginHelper* x86 = new PluginHelper(PluginArch::x86);
    static PluginHelper* x64 = new PluginHelper(PluginArch::x64);
    return arch == PluginArch::x86 ? *x86 : *x64;
}

PluginHelper::~PluginHelper() { Stop(); }

void PluginHelper::Stop() noexcept {
    if (FProcess) {
        TerminateProcess(FProcess.Get(), 1);
        WaitForSingleObject(FProcess.Get(), 5000);
        ++FGeneration;  // what was loaded in it is gone
    }
    FProcess.Reset();
    FMailboxView.Reset();
    FMailboxSection.Reset();
    FRequest.Reset();
    FReply.Reset();
}

void PluginHelper::Start() {
    std::lock_guard<std::recursive_mutex> lock(FLock);
    if (FProcess) return;
    if (!FStartError.empty()) throw EHelperUnavailable(FStartError);
    const std::wstring path = (g_helperFolder.empty() ? ProgramFolder() : g_helperFolder) + HelperFileName(FArch);
    try {
        Launch();
    } catch (const Exception& e) {
        Stop();
        FStartError = Format(L"プラグインを実行する補助プログラム %s を起動できませんでした (%s)。"
                             L"この補助プログラムで動くプラグインは使用できません。",
                             {path, e.Message()});
        throw EHelperUnavailable(FStartError);
    }
}

void PluginHelper::Launch() {
    const std::wstring path = (g_helperFolder.empty() ? ProgramFolder() : g_helperFolder) + HelperFileName(FArch);
    // The helper inherits exactly these handles; they stop being inheritable once it has them, so
    // that the other helper does not inherit them too.
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    FMailboxSection.Reset(CreateFileMappingW(INVALID_HANDLE_VALUE, &inherit, PAGE_READWRITE, 0,
                                             static_cast<DWORD>(helper::kMailboxSize), nullptr));
    FRequest.Reset(CreateEventW(&inherit, FALSE, FALSE, nullptr));
    FReply.Reset(CreateEventW(&inherit, FALSE, FALSE, nullptr));
    HANDLE self = nullptr;
    DuplicateHandle(GetCurrentProcess(), GetCurrentProcess(), GetCurrentProcess(), &self, SYNCHRONIZE, TRUE, 0);
    UniqueKernel program(self);
    if (!FMailboxSection || !FRequest || !FReply || !program) throw Exception(SystemMessage(GetLastError()));
    FMailboxView.Reset(MapViewOfFile(FMailboxSection.Get(), FILE_MAP_WRITE, 0, 0, helper::kMailboxSize));
    if (!FMailboxView) throw Exception(SystemMessage(GetLastError()));

    auto value = [](HANDLE h) { return std::to_wstring(reinterpret_cast<std::uintptr_t>(h)); };
    const unsigned flags = StackGuardPages() ? 0u : helper::kNoStackGuardPages;
    std::wstring command = L"\"" + path + L"\" " + value(FMailboxSection.Get()) + L" " + value(FRequest.Get()) + L" " +
                           value(FReply.Get()) + L" " + value(program.Get()) + L" " + std::to_wstring(flags);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    const BOOL started = CreateProcessW(path.c_str(), command.data(), nullptr, nullptr, TRUE,
                                        CREATE_NO_WINDOW | CREATE_DEFAULT_ERROR_MODE, nullptr, nullptr, &startup, &info);
    const DWORD error = GetLastError();
    for (HANDLE h : {FMailboxSection.Get(), FRequest.Get(), FReply.Get()}) SetHandleInformation(h, HANDLE_FLAG_INHERIT, 0);
    if (!started) throw Exception(SystemMessage(error));
    CloseHandle(info.hThread);
    FProcess.Reset(info.hProcess);

    switch (WaitForAnswer(g_startTimeout)) {
    case Wait::Answer: break;
    case Wait::Ended: {
        DWORD code = 0;
        GetExitCodeProcess(FProcess.Get(), &code);
        throw Exception(Format(L"開始直後に終了しました。終了コード 0x%.8X", {code}));
    }
    case Wait::TimedOut: throw Exception(L"開始の知らせがありません");
    }
    auto* box = static_cast<helper::Mailbox*>(FMailboxView.Get());
    if (box->op != static_cast<std::uint32_t>(helper::Op::Ready)) throw Exception(L"開始の知らせが正しくありません");
    // A helper of the other architecture under this name would load none of its plug-ins.
    if (box->number[0] != (FArch == PluginArch::x86 ? 4 : 8))
        throw Exception(Format(L"%d ビット用の補助プログラムではありません", {FArch == PluginArch::x86 ? 32 : 64}));
}

PluginHelper::Wait PluginHelper::WaitForAnswer(DWORD milliseconds) {
    auto* box = static_cast<helper::Mailbox*>(FMailboxView.Get());
    if (helper::WatchForTurn(*box, helper::ProgramSide, helper::kWatchMicroseconds) ||
        !helper::GoToSleep(*box, helper::ProgramSide))
        return Wait::Answer;
    struct Awake {
        helper::Mailbox* box;
        ~Awake() { helper::WakeUp(*box, helper::ProgramSide); }
    } awake{box};
    // Paint and sent messages are handled while the helper works, so that the windows stay
    // drawn; input waits, so that nothing the user does starts another load meanwhile.
    const ULONGLONG deadline = GetTickCount64() + milliseconds;
    HANDLE waits[2] = {FReply.Get(), FProcess.Get()};
    for (;;) {
        const ULONGLONG now = GetTickCount64();
        const DWORD left = now >= deadline ? 0 : static_cast<DWORD>(deadline - now);
        const DWORD got = MsgWaitForMultipleObjects(2, waits, FALSE, left, QS_PAINT | QS_SENDMESSAGE);
        if (helper::HasTurn(*box, helper::ProgramSide)) return Wait::Answer;  // an answer given just before an end counts
        if (got == WAIT_OBJECT_0) continue;  // a signal meant for a turn already taken
        if (got == WAIT_OBJECT_0 + 1) return Wait::Ended;
        if (got == WAIT_OBJECT_0 + 2) {
            MSG msg;
            while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE | PM_QS_PAINT)) DispatchMessageW(&msg);
            continue;
        }
        if (got == WAIT_TIMEOUT) return Wait::TimedOut;
        return Wait::Ended;  // WAIT_FAILED: nothing more will come
    }
}

void PluginHelper::HandToHelper() noexcept {
    auto* box = static_cast<helper::Mailbox*>(FMailboxView.Get());
    if (helper::HandOver(*box, helper::HelperSide)) SetEvent(FRequest.Get());
}

void PluginHelper::Call(const std::function<void(helper::Mailbox&)>& fill, const std::function<int(int, int)>& progress,
                        const std::function<void(const helper::Mailbox&)>& read) {
    std::lock_guard<std::recursive_mutex> lock(FLock);
    Start();
    auto* box = static_cast<helper::Mailbox*>(FMailboxView.Get());
    box->dataSize = 0;
    box->section = 0;
    box->ending = 0;
    fill(*box);
    std::exception_ptr progressError;
    HandToHelper();
    for (;;) {
        const Wait got = WaitForAnswer(g_replyTimeout);
        if (got == Wait::Answer && box->op == static_cast<std::uint32_t>(helper::Op::Progress)) {
            int answer = 0;
            if (progress) {
                try {
                    answer = progress(box->number[0], box->number[1]);
                } catch (...) {
                    if (!progressError) progressError = std::current_exception();
                    answer = 1;
                }
            }
            // A nested call made by the handler has used the mailbox; this answer is the outer one.
            box->op = static_cast<std::uint32_t>(helper::Op::ProgressAnswer);
            box->result = answer;
            box->dataSize = 0;
            HandToHelper();
            continue;
        }
        if (got == Wait::Answer) {
            const bool ending = box->ending != 0;
            read(*box);
            // The helper ends by itself; the next call starts a new one.
            if (ending) Stop();
            if (progressError) std::rethrow_exception(progressError);
            return;
        }
        HelperLoss loss;
        if (got == Wait::Ended) {
            loss.kind = HelperLoss::Ended;
            GetExitCodeProcess(FProcess.Get(), &loss.exitCode);
        } else {
            loss.kind = HelperLoss::Hung;
        }
        Stop();
        throw EHelperLost(loss.kind == HelperLoss::Hung ? L"応答がありません" : L"終了しました", loss);
    }
}

HANDLE PluginHelper::GiveHandle(HANDLE handle, DWORD access) const {
    HANDLE remote = nullptr;
    if (!FProcess || !DuplicateHandle(GetCurrentProcess(), handle, FProcess.Get(), &remote, access, FALSE, 0))
        return nullptr;
    return remote;
}

UniqueKernel PluginHelper::TakeHandle(std::uint64_t remote) const {
    HANDLE local = nullptr;
    if (!FProcess || remote == 0 ||
        !DuplicateHandle(FProcess.Get(), reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(remote)),
                         GetCurrentProcess(), &local, 0, FALSE, DUPLICATE_SAME_ACCESS | DUPLICATE_CLOSE_SOURCE))
        return UniqueKernel();
    return UniqueKernel(local);
}

// --- SharedBytes ----------------------------------------------------------------------------------

SharedBytes::SharedBytes(std::size_t size) : FSize(size), FPrevious(t_sharedBlocks) {
    if (size > 0) {
        const std::uint64_t bytes = size;
        FSection.Reset(CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, static_cast<DWORD>(bytes >> 32),
                                          static_cast<DWORD>(bytes), nullptr));
        if (FSection) FView.Reset(MapViewOfFile(FSection.Get(), FILE_MAP_WRITE, 0, 0, size));
        if (!FView) throw EOutOfResources(L"画像データを保持するメモリが足りません。");
    }
    t_sharedBlocks = this;
}

SharedBytes::SharedBytes(std::size_t size, HANDLE file, const std::wstring& fileName) noexcept
    : FSize(size), FFile(file), FFileName(fileName), FPrevious(t_sharedBlocks) {}

std::unique_ptr<SharedBytes> SharedBytes::MapFile(HANDLE file, std::size_t size, const std::wstring& fileName) {
    if (size == 0 || file == nullptr || file == INVALID_HANDLE_VALUE) return nullptr;
    // Mapped as the file is now: a file shorter than size by now cannot be viewed that far.
    UniqueKernel section(CreateFileMappingW(file, nullptr, PAGE_READONLY, 0, 0, nullptr));
    if (!section) return nullptr;
    UniqueView view(MapViewOfFile(section.Get(), FILE_MAP_READ, 0, 0, size));
    if (!view) return nullptr;
    std::unique_ptr<SharedBytes> block(new SharedBytes(size, file, fileName));
    block->FSection = std::move(section);
    block->FView = std::move(view);
    t_sharedBlocks = block.get();
    return block;
}

bool SharedBytes::FileShrunk() const noexcept {
    LARGE_INTEGER now{};
    return FFile && GetFileSizeEx(FFile, &now) && static_cast<std::uint64_t>(now.QuadPart) < FSize;
}

void SharedBytes::RaiseFileChanged() const {
    throw EReadError(Format(L"ファイル %s は読み込み中に変更されたため、読み込めませんでした。", {FFileName}));
}

namespace {

int WINAPI CopyBytes(void* to, const void* from, std::size_t size) {
    std::memcpy(to, from, size);
    return 0;
}

}  // namespace

bool CopyMappedBytes(void* to, const void* from, std::size_t size) noexcept {
    // The plug-in call's guard is what turns a fault into a return, for our own reads as well.
    const std::uintptr_t args[3] = {reinterpret_cast<std::uintptr_t>(to), reinterpret_cast<std::uintptr_t>(from), size};
    int result = 0;
    PluginFault fault;
    return CallPlugin(reinterpret_cast<const void*>(&CopyBytes), args, 3, result, fault);
}

SharedBytes::~SharedBytes() {
    // Blocks end in the reverse order of their making on a thread; one ending out of turn is
    // taken out of the chain wherever it is.
    if (t_sharedBlocks == this) {
        t_sharedBlocks = FPrevious;
        return;
    }
    for (const SharedBytes* b = t_sharedBlocks; b; b = b->FPrevious) {
        if (b->FPrevious == this) {
            const_cast<SharedBytes*>(b)->FPrevious = FPrevious;
            return;
        }
    }
}

const SharedBytes* SharedBytes::Holding(const void* data, std::size_t size) noexcept {
    const auto* p = static_cast<const std::uint8_t*>(data);
    for (const SharedBytes* b = t_sharedBlocks; b; b = b->FPrevious) {
        if (!b->FView) continue;
        const std::uint8_t* begin = b->Data();
        if (p >= begin && p <= begin + b->FSize && size <= static_cast<std::size_t>(begin + b->FSize - p)) return b;
    }
    return nullptr;
}

}  // namespace plugins
