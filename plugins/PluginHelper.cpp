// PluginHelper.cpp: starting and ending the plug-in helper processes, one call through a helper
// with its progress reports, and the shared blocks that carry a picture's bytes.
#include "plugins/PluginHelper.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <exception>
#include <utility>

#include "core/ScopeExit.h"
#include "helperprotocol/Messages.h"
#include "helperprotocol/PluginCall.h"
#include "platform/ModulePath.h"

using namespace platform;

namespace plugins {
namespace {

std::wstring g_helperFolder;
std::atomic<DWORD> g_replyTimeout{30000};
std::atomic<DWORD> g_startTimeout{60000};
std::atomic<DWORD> g_callLimit{120000};
std::atomic<UINT> g_stopKey{0};
std::atomic<bool> g_stopRequested{false};

// Blocks the program makes for one call: none larger than a picture of the size the program
// can hold, and not more than twice that in all.
#ifdef _WIN64
constexpr std::uint64_t kMaxBlock = std::uint64_t{16} << 30;
#else
constexpr std::uint64_t kMaxBlock = std::uint64_t{1} << 30;
#endif
constexpr std::uint64_t kMaxCallBlocks = 2 * kMaxBlock;

// The system's text for an error code, or its number where the system has none.
std::wstring SystemMessage(DWORD code) {
    const std::wstring message = SysErrorMessage(code);
    return message.empty() ? Format(L"エラー %d", {static_cast<unsigned>(code)}) : message;
}

// The system's reason for the failed step `what`, as the start's error.
[[noreturn]] void RaiseLastError(const wchar_t* what) {
    const DWORD code = GetLastError();
    throw Exception(std::wstring(what) + L": " + SystemMessage(code));
}

// The program's own token with every privilege but change notification taken away and the low
// integrity level: a process started with it cannot open the program's process for anything but
// reading, write to the user's files, or send the program's windows messages that change them.
// nullptr where the system has no restricted tokens (the helper then runs with the program's).
UniqueKernel RestrictedToken() {
    HANDLE own = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_DUPLICATE | TOKEN_QUERY | TOKEN_ASSIGN_PRIMARY | TOKEN_ADJUST_DEFAULT,
                          &own))
        return UniqueKernel();
    UniqueKernel ownToken(own);
    HANDLE restricted = nullptr;
    if (!CreateRestrictedToken(own, DISABLE_MAX_PRIVILEGE, 0, nullptr, 0, nullptr, 0, nullptr, &restricted))
        return UniqueKernel();
    UniqueKernel token(restricted);
    SID_IDENTIFIER_AUTHORITY mandatory = SECURITY_MANDATORY_LABEL_AUTHORITY;
    PSID low = nullptr;
    if (!AllocateAndInitializeSid(&mandatory, 1, SECURITY_MANDATORY_LOW_RID, 0, 0, 0, 0, 0, 0, 0, &low))
        return UniqueKernel();
    TOKEN_MANDATORY_LABEL label{};
    label.Label.Attributes = SE_GROUP_INTEGRITY;
    label.Label.Sid = low;
    const BOOL lowered = SetTokenInformation(token.Get(), TokenIntegrityLevel, &label, sizeof label + GetLengthSid(low));
    FreeSid(low);
    if (!lowered) return UniqueKernel();
    return token;
}

// The job a helper runs in: it ends with the job's last handle (ours), it cannot start another
// process, and it cannot reach the windows, the clipboard or the desktop settings of others.
UniqueKernel HelperJob() {
    UniqueKernel job(CreateJobObjectW(nullptr, nullptr));
    if (!job) RaiseLastError(L"CreateJobObject");
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE | JOB_OBJECT_LIMIT_ACTIVE_PROCESS |
                                              JOB_OBJECT_LIMIT_DIE_ON_UNHANDLED_EXCEPTION;
    limits.BasicLimitInformation.ActiveProcessLimit = 1;
    if (!SetInformationJobObject(job.Get(), JobObjectExtendedLimitInformation, &limits, sizeof limits)) RaiseLastError(L"SetInformationJobObject");
    JOBOBJECT_BASIC_UI_RESTRICTIONS ui{};
    ui.UIRestrictionsClass = JOB_OBJECT_UILIMIT_DESKTOP | JOB_OBJECT_UILIMIT_DISPLAYSETTINGS |
                             JOB_OBJECT_UILIMIT_EXITWINDOWS | JOB_OBJECT_UILIMIT_GLOBALATOMS |
                             JOB_OBJECT_UILIMIT_HANDLES | JOB_OBJECT_UILIMIT_READCLIPBOARD |
                             JOB_OBJECT_UILIMIT_SYSTEMPARAMETERS | JOB_OBJECT_UILIMIT_WRITECLIPBOARD;
    // Wine keeps no UI limits and refuses to be told them; Windows takes them.
    SetInformationJobObject(job.Get(), JobObjectBasicUIRestrictions, &ui, sizeof ui);
    return job;
}

// Where the helper of an architecture is taken from.
std::wstring HelperPath(PluginArch arch) {
    return (g_helperFolder.empty() ? ProgramFolder() : g_helperFolder) + HelperFileName(arch);
}

bool StopKeyQueued() {
    const UINT key = g_stopKey;
    MSG msg;
    if (key == 0 || !PeekMessageW(&msg, nullptr, WM_KEYDOWN, WM_KEYDOWN, PM_NOREMOVE) || msg.wParam != key) return false;
    PeekMessageW(&msg, msg.hwnd, WM_KEYDOWN, WM_KEYDOWN, PM_REMOVE);
    return true;
}

// The newest living block of this thread; FPrevious leads on to the older ones. The chain is per
// thread and has no lock, so a block must end on the thread that made it.
thread_local const SharedBytes* t_sharedBlocks = nullptr;

}  // namespace

std::wstring HelperFileName(PluginArch arch) {
    return arch == PluginArch::x86 ? L"quorvel-plugins32.exe" : L"quorvel-plugins64.exe";
}

// Reads only the file's headers and loads nothing, so it also works for a library this process
// could not load itself. arch is set only when the result is true.
bool LibraryArch(const std::wstring& path, PluginArch& arch) {
    UniqueFile file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) return false;
    IMAGE_DOS_HEADER dos{};
    DWORD read = 0;
    if (!ReadFile(file.Get(), &dos, sizeof dos, &read, nullptr) || read != sizeof dos || dos.e_magic != IMAGE_DOS_SIGNATURE ||
        dos.e_lfanew < 0)
        return false;
    // The signature (4 bytes) and the file header (20 bytes) lie back to back in the file as they
    // do here, so one read of 24 bytes fills both. This part is the same for 32-bit and 64-bit
    // images; they differ only from the optional header on.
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
void SetPluginCallLimit(DWORD milliseconds) { g_callLimit = milliseconds; }
DWORD PluginCallLimit() { return g_callLimit; }
void SetStopKey(UINT virtualKey) { g_stopKey = virtualKey; }
void RequestStop() noexcept { g_stopRequested = true; }
void ClearStopRequest() noexcept { g_stopRequested = false; }
bool StopRequested() noexcept { return g_stopRequested; }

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
    FJob.Reset();
    FMailboxView.Reset();
    FMailboxSection.Reset();
    FRequest.Reset();
    FReply.Reset();
}

void PluginHelper::End() noexcept {
    std::lock_guard<std::recursive_mutex> lock(FLock);
    Stop();
    FStartError.clear();
}

void PluginHelper::Start() {
    std::lock_guard<std::recursive_mutex> lock(FLock);
    if (FProcess) return;
    if (!FStartError.empty()) throw EHelperUnavailable(FStartError);
    const std::wstring path = HelperPath(FArch);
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
    const std::wstring path = HelperPath(FArch);
    // The helper inherits exactly these handles and the null device as its standard handles, so
    // that nothing a plug-in writes reaches the program's output.
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    FMailboxSection.Reset(CreateFileMappingW(INVALID_HANDLE_VALUE, &inherit, PAGE_READWRITE, 0,
                                             static_cast<DWORD>(helper::kMailboxSize), nullptr));
    FRequest.Reset(CreateEventW(&inherit, FALSE, FALSE, nullptr));
    FReply.Reset(CreateEventW(&inherit, FALSE, FALSE, nullptr));
    HANDLE self = nullptr;
    DuplicateHandle(GetCurrentProcess(), GetCurrentProcess(), GetCurrentProcess(), &self, SYNCHRONIZE, TRUE, 0);
    UniqueKernel program(self);
    UniqueFile nul(CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                               OPEN_EXISTING, 0, nullptr));
    if (!FMailboxSection || !FRequest || !FReply || !program || !nul) RaiseLastError(L"CreateFileMapping");
    FMailboxView.Reset(MapViewOfFile(FMailboxSection.Get(), FILE_MAP_WRITE, 0, 0, helper::kMailboxSize));
    if (!FMailboxView) RaiseLastError(L"MapViewOfFile");

    HANDLE inherited[] = {FMailboxSection.Get(), FRequest.Get(), FReply.Get(), program.Get(), nul.Get()};
    SIZE_T listSize = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &listSize);
    std::vector<std::uint8_t> listMemory(listSize);
    auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(listMemory.data());
    if (!InitializeProcThreadAttributeList(list, 1, 0, &listSize)) RaiseLastError(L"InitializeProcThreadAttributeList");
    core::ScopeExit deleteList([&] { DeleteProcThreadAttributeList(list); });
    if (!UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited, sizeof inherited, nullptr, nullptr))
        RaiseLastError(L"UpdateProcThreadAttribute");

    auto value = [](HANDLE h) { return std::to_wstring(reinterpret_cast<std::uintptr_t>(h)); };
    const unsigned flags = StackGuardPages() ? 0u : helper::kNoStackGuardPages;
    std::wstring command = L"\"" + path + L"\" " + value(FMailboxSection.Get()) + L" " + value(FRequest.Get()) + L" " +
                           value(FReply.Get()) + L" " + value(program.Get()) + L" " + std::to_wstring(flags);
    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof startup;
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = startup.StartupInfo.hStdOutput = startup.StartupInfo.hStdError = nul.Get();
    startup.lpAttributeList = list;
    // Started suspended, so that it runs no instruction outside its job.
    const DWORD creation = CREATE_NO_WINDOW | CREATE_DEFAULT_ERROR_MODE | CREATE_SUSPENDED | EXTENDED_STARTUPINFO_PRESENT;
    UniqueKernel job = HelperJob();
    UniqueKernel token = RestrictedToken();
    PROCESS_INFORMATION info{};
    // Wine answers a start whose new process died before it was set up (its Unix side ended while
    // loading: a loader that could not place itself in memory, a crash of the CPU emulator) with an
    // internal error and nothing else. That is a failure of the moment, so such a start is made
    // again a few times; Windows gives this error for no start, and every other error is final.
    constexpr int kStartAttempts = 3;
    BOOL started = FALSE;
    for (int attempt = 0; attempt < kStartAttempts && !started; ++attempt) {
        started = token ? CreateProcessAsUserW(token.Get(), path.c_str(), command.data(), nullptr, nullptr, TRUE, creation,
                                               nullptr, nullptr, &startup.StartupInfo, &info)
                        : CreateProcessW(path.c_str(), command.data(), nullptr, nullptr, TRUE, creation, nullptr, nullptr,
                                         &startup.StartupInfo, &info);
        if (!started && GetLastError() != ERROR_INTERNAL_ERROR) break;
    }
    if (!started) RaiseLastError(token ? L"CreateProcessAsUser" : L"CreateProcess");
    UniqueKernel thread(info.hThread);
    FProcess.Reset(info.hProcess);
    if (!AssignProcessToJobObject(job.Get(), FProcess.Get())) RaiseLastError(L"AssignProcessToJobObject");
    FJob = std::move(job);
    if (ResumeThread(thread.Get()) == static_cast<DWORD>(-1)) RaiseLastError(L"ResumeThread");

    switch (WaitForAnswer(g_startTimeout)) {
    case Wait::Answer: break;
    case Wait::Ended: {
        DWORD code = 0;
        GetExitCodeProcess(FProcess.Get(), &code);
        throw Exception(Format(L"開始直後に終了しました。終了コード 0x%.8X", {code}));
    }
    case Wait::TimedOut:
    case Wait::StopAsked: throw Exception(L"開始の知らせがありません");
    }
    auto* box = static_cast<helper::Mailbox*>(FMailboxView.Get());
    helper::Ready ready;
    if (helper::OpOf(*box) != helper::Op::Ready || !helper::Take(*box, ready))
        throw Exception(L"開始の知らせが正しくありません");
    // The 64-bit zip carries a 32-bit helper from another build: it must speak our protocol.
    if (ready.version != helper::kProtocolVersion)
        throw Exception(Format(L"補助プログラムの通信の版は %d ですが、このプログラムの版は %d です",
                               {static_cast<unsigned>(ready.version), static_cast<unsigned>(helper::kProtocolVersion)}));
    // A helper of the other architecture under this name would load none of its plug-ins.
    if (ready.pointerSize != (FArch == PluginArch::x86 ? 4u : 8u))
        throw Exception(Format(L"%d ビット用の補助プログラムではありません", {FArch == PluginArch::x86 ? 32 : 64}));
}

PluginHelper::Wait PluginHelper::WaitForAnswer(DWORD milliseconds) {
    auto* box = static_cast<helper::Mailbox*>(FMailboxView.Get());
    if (helper::WatchForTurn(*box, helper::ProgramSide, helper::kWatchMicroseconds) ||
        !helper::GoToSleep(*box, helper::ProgramSide))
        return Wait::Answer;
    core::ScopeExit awake([&] { helper::WakeUp(*box, helper::ProgramSide); });
    // Paint and sent messages are handled while the helper works, so that the windows stay
    // drawn; input waits, so that nothing the user does starts another load meanwhile, but for
    // the stop key, which is looked for among it.
    const bool watchKeys = g_stopKey != 0 && !g_stopRequested;
    if (watchKeys && StopKeyQueued()) return Wait::StopAsked;
    const DWORD wake = QS_PAINT | QS_SENDMESSAGE | (watchKeys ? QS_KEY | QS_POSTMESSAGE : 0);
    const ULONGLONG deadline = GetTickCount64() + milliseconds;
    HANDLE waits[2] = {FReply.Get(), FProcess.Get()};
    for (;;) {
        const ULONGLONG now = GetTickCount64();
        const DWORD left = now >= deadline ? 0 : static_cast<DWORD>(deadline - now);
        const DWORD got = MsgWaitForMultipleObjects(2, waits, FALSE, left, wake);
        if (helper::HasTurn(*box, helper::ProgramSide)) return Wait::Answer;  // an answer given just before an end counts
        if (got == WAIT_OBJECT_0) continue;  // a signal meant for a turn already taken
        if (got == WAIT_OBJECT_0 + 1) return Wait::Ended;
        if (got == WAIT_OBJECT_0 + 2) {
            MSG msg;
            while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE | PM_QS_PAINT)) DispatchMessageW(&msg);
            if (watchKeys && StopKeyQueued()) return Wait::StopAsked;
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

void PluginHelper::GrantBlock(Blocks& blocks, std::uint64_t& granted) {
    auto* box = static_cast<helper::Mailbox*>(FMailboxView.Get());
    helper::NeedBlock need;
    helper::BlockAnswer answer;
    // A block the program makes, of a size it checked: the helper gets a handle of it, and the
    // program keeps its own, so the picture's section is never one the helper chose.
    if (helper::Take(*box, need) && need.size > 0 && need.size <= kMaxBlock && need.size <= kMaxCallBlocks - granted &&
        blocks.size() < helper::kNoBlock) {
        UniqueKernel section(CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE | SEC_COMMIT,
                                                static_cast<DWORD>(need.size >> 32), static_cast<DWORD>(need.size), nullptr));
        HANDLE remote = section ? GiveHandle(section.Get(), FILE_MAP_READ | FILE_MAP_WRITE) : nullptr;
        if (remote) {
            answer.index = static_cast<std::uint32_t>(blocks.size());
            answer.section = reinterpret_cast<std::uintptr_t>(remote);
            blocks.push_back(Block{std::move(section), need.size});
            granted += need.size;
        }
    }
    helper::Put(*box, answer);
}

void PluginHelper::Call(const std::function<void(helper::Mailbox&)>& put, const std::function<int(int, int)>& progress,
                        const std::function<void(const helper::Mailbox&, Blocks&)>& read) {
    std::lock_guard<std::recursive_mutex> lock(FLock);
    Start();
    const std::uint64_t generation = FGeneration;
    auto* box = static_cast<helper::Mailbox*>(FMailboxView.Get());
    put(*box);
    std::exception_ptr progressError;
    Blocks blocks;
    std::uint64_t granted = 0;
    // The call ends by the limit whatever the plug-in reports, and by the grace once it has been
    // told to stop.
    const ULONGLONG start = GetTickCount64();
    ULONGLONG stopAt = g_stopRequested ? start : 0;
    HandToHelper();
    for (;;) {
        const ULONGLONG now = GetTickCount64();
        ULONGLONG deadline = std::min<ULONGLONG>(now + g_replyTimeout, start + g_callLimit);
        if (stopAt) deadline = std::min<ULONGLONG>(deadline, stopAt + kStopGraceMilliseconds);
        Wait got = WaitForAnswer(deadline > now ? static_cast<DWORD>(deadline - now) : 0);
        if (got == Wait::StopAsked) {
            g_stopRequested = true;
            if (!stopAt) stopAt = GetTickCount64();
            continue;
        }
        const helper::Op op = got == Wait::Answer ? helper::OpOf(*box) : helper::Op{};
        const bool reporting = got == Wait::Answer && (op == helper::Op::Progress || op == helper::Op::NeedBlock);
        // A report that comes once the limit or the grace is over ends the call as the wait would
        // have: a plug-in that reports without pause has its next report there by the time each
        // wait looks (as good as always on a busy machine), and would otherwise go on as it liked.
        if (reporting) {
            const ULONGLONG at = GetTickCount64();
            if (at >= start + g_callLimit || (stopAt && at >= stopAt + kStopGraceMilliseconds)) got = Wait::TimedOut;
        }
        if (got == Wait::Answer) {
            if (reporting) {
                if (op == helper::Op::NeedBlock) {
                    GrantBlock(blocks, granted);
                } else {
                    helper::Progress report;
                    int answer = helper::Take(*box, report) ? 0 : 1;
                    if (progress && answer == 0) {
                        try {
                            answer = progress(report.num, report.denom);
                        } catch (...) {
                            if (!progressError) progressError = std::current_exception();
                            answer = 1;
                        }
                    }
                    // A nested call made by the handler may have lost the helper.
                    if (FGeneration != generation) throw EHelperLost(L"終了しました", HelperLoss{});
                    if (g_stopRequested) answer = 1;
                    if (answer != 0 && !stopAt) stopAt = GetTickCount64();
                    // A nested call made by the handler has used the mailbox; this answer is the outer one.
                    helper::Put(*box, helper::ProgressAnswer{answer});
                }
                HandToHelper();
                continue;
            }
            read(*box, blocks);
            // A helper in which a plug-in faulted ends by itself; the next call starts a new one.
            if (op == helper::Op::Faulted) Stop();
            if (progressError) std::rethrow_exception(progressError);
            if (g_stopRequested) throw ELoadStopped();
            return;
        }
        HelperLoss loss;
        if (got == Wait::Ended) {
            loss.kind = HelperLoss::Ended;
            GetExitCodeProcess(FProcess.Get(), &loss.exitCode);
            loss.inPlugin = box->header.inPlugin != 0;
        } else {
            const ULONGLONG at = GetTickCount64();
            loss.kind = stopAt && at >= stopAt + kStopGraceMilliseconds ? HelperLoss::DidNotStop
                        : at >= start + g_callLimit                     ? HelperLoss::OverLimit
                                                                        : HelperLoss::Hung;
        }
        Stop();
        throw EHelperLost(loss.kind == HelperLoss::Ended ? L"終了しました" : L"応答がありません", loss);
    }
}

// The returned value is a handle of the helper's and means nothing in this process, so it must not
// be closed here. The caller's own handle stays open. The result is null without a helper or when
// the duplication fails.
HANDLE PluginHelper::GiveHandle(HANDLE handle, DWORD access) const {
    HANDLE remote = nullptr;
    if (!FProcess || !DuplicateHandle(GetCurrentProcess(), handle, FProcess.Get(), &remote, access, FALSE, 0))
        return nullptr;
    return remote;
}

// --- SharedBytes ----------------------------------------------------------------------------------

SharedBytes::SharedBytes(std::size_t size) : FSize(size), FPrevious(t_sharedBlocks) {
    // Windows refuses a mapping of size zero without a file, so an empty block has neither section
    // nor view, and Holding skips it.
    if (size > 0) {
        // Widened first, since shifting a 32-bit size_t by 32 is undefined. A size of 5 GiB
        // (0x140000000) splits into 1 and 0x40000000.
        const std::uint64_t bytes = size;
        FSection.Reset(CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, static_cast<DWORD>(bytes >> 32),
                                          static_cast<DWORD>(bytes), nullptr));
        if (FSection) FView.Reset(MapViewOfFile(FSection.Get(), FILE_MAP_WRITE, 0, 0, size));
        if (!FView) throw EOutOfResources(L"画像データを保持するメモリが足りません。");
    }
    // Linked last, so a constructor that throws leaves the chain as it was; no destructor would
    // run to unlink it.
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
    // With blocks A, B and C made in that order, ending B makes C point to A.
    for (const SharedBytes* b = t_sharedBlocks; b; b = b->FPrevious) {
        if (b->FPrevious == this) {
            const_cast<SharedBytes*>(b)->FPrevious = FPrevious;
            return;
        }
    }
}

// Finds the block of this thread that contains the whole range, or nullptr. Blocks of other
// threads are not seen.
const SharedBytes* SharedBytes::Holding(const void* data, std::size_t size) noexcept {
    const auto* p = static_cast<const std::uint8_t*>(data);
    for (const SharedBytes* b = t_sharedBlocks; b; b = b->FPrevious) {
        if (!b->FView) continue;
        const std::uint8_t* begin = b->Data();
        // The size is compared with the bytes left after p, because p + size could overflow. In a
        // block of 1,000 bytes with p at 900, a size of 100 fits and 101 does not. The test
        // against the end comes first, so the difference is never negative.
        if (p >= begin && p <= begin + b->FSize && size <= static_cast<std::size_t>(begin + b->FSize - p)) return b;
    }
    return nullptr;
}

}  // namespace plugins
