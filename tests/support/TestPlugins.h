// Helpers for tests that use the test plug-ins: where a variant's DLL was built, copying it under
// another name, reading the call log the plug-ins write, the floating-point control words a
// plug-in may leave changed, and running a call that faults on purpose.
#pragma once

#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/ModulePath.h"
#include "plugins/QtpFormat.h"
#include "support/TempFolder.h"

namespace zootest {

#ifdef _WIN64
inline constexpr wchar_t kPluginSuffix[] = L".sph";
#else
inline constexpr wchar_t kPluginSuffix[] = L".spi";
#endif

inline std::wstring Widen(const std::string& text) { return std::wstring(text.begin(), text.end()); }

inline bool FileExists(const std::wstring& path) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// The folder the test plug-ins were built into, ending in a backslash: the test program's own
// folder if they lie beside it, else <build>\tests\plugins\ found from the program's folder
// upwards, so any test program of the build finds them.
inline const std::wstring& PluginFolder() {
    static const std::wstring folder = [] {
        const std::wstring probe = std::wstring(L"qtp") + kPluginSuffix;
        const std::wstring program = platform::ProgramFolder();
        if (FileExists(program + probe)) return program;
        for (std::wstring dir = program; dir.size() > 1;) {
            const std::wstring candidate = dir + L"tests\\plugins\\";
            if (FileExists(candidate + probe)) return candidate;
            const std::size_t up = dir.find_last_of(L'\\', dir.size() - 2);
            if (up == std::wstring::npos) break;
            dir.resize(up + 1);
        }
        return program;
    }();
    return folder;
}

// The built DLL of a variant ("qtp", "greedy", ...).
inline std::wstring PluginPath(const std::string& variant) { return PluginFolder() + Widen(variant) + kPluginSuffix; }

// Copies a variant into `folder` as `name` (with its extension) and returns the copy's full name;
// the folder removes the copy at its end. The copy's log lines carry its new name.
inline std::wstring CopyPlugin(const std::string& variant, testsupport::TempFolder& folder, const std::wstring& name) {
    const std::wstring target = folder.File(name);
    if (!CopyFileW(PluginPath(variant).c_str(), target.c_str(), FALSE)) return {};
    return target;
}

// The hash the log gives for IsSupported shown `size` bytes of data: of the first 2048 bytes, the
// data followed by zeros when it is shorter.
inline std::uint32_t SupportHash(const void* data, std::size_t size) {
    std::vector<std::uint8_t> block(QTP_SUPPORT_BYTES, 0);
    std::copy_n(static_cast<const std::uint8_t*>(data), std::min<std::size_t>(size, block.size()), block.begin());
    return QtpFnv1a(block.data(), block.size());
}

// One line of the log: "<plug-in> <call> key=value ...", the value of name= running to the line's
// end. <plug-in> is the DLL's file name without extension.
struct LogEntry {
    std::string plugin;
    std::string call;
    std::map<std::string, std::string> fields;

    std::string Text(const std::string& key) const {
        const auto found = fields.find(key);
        return found == fields.end() ? std::string() : found->second;
    }
    long long Int(const std::string& key) const { return std::strtoll(Text(key).c_str(), nullptr, 10); }
    unsigned long long Hex(const std::string& key) const { return std::strtoull(Text(key).c_str(), nullptr, 16); }
    // "plugin call" for comparing the order of calls.
    std::string What() const { return plugin + " " + call; }
};

inline LogEntry ParseLogLine(const std::string& line) {
    LogEntry entry;
    std::size_t at = 0;
    const auto word = [&] {
        const std::size_t end = std::min(line.find(' ', at), line.size());
        std::string w = line.substr(at, end - at);
        at = end < line.size() ? end + 1 : end;
        return w;
    };
    entry.plugin = word();
    entry.call = word();
    while (at < line.size()) {
        if (line.compare(at, 5, "name=") == 0) {
            entry.fields["name"] = line.substr(at + 5);
            break;
        }
        const std::string field = word();
        const std::size_t equals = field.find('=');
        if (equals != std::string::npos) entry.fields[field.substr(0, equals)] = field.substr(equals + 1);
    }
    return entry;
}

// The file the test plug-ins of this test program log to. The test programs' entry names it in
// the environment before anything starts, so that the plug-in helpers, which inherit the
// environment when they start, log there too.
inline const std::wstring& PluginLogPath() {
    static const std::wstring path = [] {
        wchar_t base[MAX_PATH + 1] = {};
        GetTempPathW(MAX_PATH, base);
        return std::wstring(base) + L"quorvel-plugin-log-" + std::to_wstring(GetCurrentProcessId()) + L".txt";
    }();
    return path;
}

// Gives the test plug-ins' log a fresh start, and removes it at the end.
class PluginLog {
public:
    PluginLog() : FPath(PluginLogPath()) {
        DeleteFileW(FPath.c_str());
        SetEnvironmentVariableW(Widen(QTP_LOG_VARIABLE).c_str(), FPath.c_str());
    }
    PluginLog(const PluginLog&) = delete;
    PluginLog& operator=(const PluginLog&) = delete;
    ~PluginLog() { DeleteFileW(FPath.c_str()); }

    const std::wstring& Path() const { return FPath; }
    // Forgets what was logged so far.
    void Clear() { DeleteFileW(FPath.c_str()); }

    std::vector<std::string> Lines() const {
        std::string text;
        HANDLE file = CreateFileW(FPath.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file != INVALID_HANDLE_VALUE) {
            char chunk[4096];
            DWORD read = 0;
            while (ReadFile(file, chunk, sizeof chunk, &read, nullptr) && read > 0) text.append(chunk, read);
            CloseHandle(file);
        }
        std::vector<std::string> lines;
        for (std::size_t at = 0; at < text.size();) {
            std::size_t end = text.find('\n', at);
            if (end == std::string::npos) end = text.size();
            std::string line = text.substr(at, end - at);
            if (!line.empty() && line.back() == '\r') line.pop_back();
            if (!line.empty()) lines.push_back(line);
            at = end + 1;
        }
        return lines;
    }

    std::vector<LogEntry> Entries() const {
        std::vector<LogEntry> entries;
        for (const std::string& line : Lines()) entries.push_back(ParseLogLine(line));
        return entries;
    }

private:
    std::wstring FPath;
};

// The x87 control word and the SSE control bits (MXCSR without its sticky status flags) of the
// calling thread.
struct FloatingPointState {
    std::uint16_t x87 = 0;
    std::uint32_t mxcsr = 0;

    static FloatingPointState Capture() {
        FloatingPointState state;
        __asm__ __volatile__("fnstcw %0" : "=m"(state.x87));
        __asm__ __volatile__("stmxcsr %0" : "=m"(state.mxcsr));
        state.mxcsr &= ~0x3Fu;
        return state;
    }
    // Pending x87 exception flags are cleared first, so unmasking raises nothing here.
    void Restore() const {
        __asm__ __volatile__("fnclex\n\tfldcw %0" : : "m"(x87));
        __asm__ __volatile__("ldmxcsr %0" : : "m"(mxcsr));
    }
    bool operator==(const FloatingPointState&) const = default;
};

namespace detail {
struct FaultJob {
    const std::function<void()>* call = nullptr;
    DWORD threadId = 0;
    DWORD code = 0;
};
inline FaultJob* gFaultJob = nullptr;

inline DWORD WINAPI RunFaultJob(LPVOID job) {
    (*static_cast<FaultJob*>(job)->call)();
    return 0;
}

// Where the faulting thread goes on, out of the exception's dispatch: it ends there.
[[noreturn]] inline void EndFaultedThread() { ExitThread(gFaultJob->code); }

// Sends the job's thread, at its first error-severity exception (an access violation and its kind;
// C++ exceptions are not), to EndFaultedThread with the stack aligned as after a call.
inline LONG WINAPI CatchFault(EXCEPTION_POINTERS* exception) {
    FaultJob* job = gFaultJob;
    const DWORD code = exception->ExceptionRecord->ExceptionCode;
    if (!job || GetCurrentThreadId() != job->threadId || (code & 0xC0000000u) != 0xC0000000u) {
        return EXCEPTION_CONTINUE_SEARCH;
    }
    job->code = code;
    CONTEXT& context = *exception->ContextRecord;
#ifdef _WIN64
    context.Rsp = (context.Rsp & ~ULONG_PTR{15}) - 8;
    context.Rip = reinterpret_cast<ULONG_PTR>(&EndFaultedThread);
#else
    context.Esp = (context.Esp & ~ULONG_PTR{15}) - 4;
    context.Eip = reinterpret_cast<ULONG_PTR>(&EndFaultedThread);
#endif
    return EXCEPTION_CONTINUE_EXECUTION;
}
}  // namespace detail

// Runs `call` on a thread of its own and answers the code of the fault (an access violation, say)
// that ended it, or 0 if it returned. For the variants that fault on purpose: the fault ends that
// thread and goes no further. WAIT_TIMEOUT if the call has not ended within `timeoutMs`.
// Works under 64-bit Wine and on Windows; not under the emulated 32-bit Wine of these machines,
// where a deliberate access violation arrives as an illegal instruction and the process dies.
inline DWORD FaultOf(const std::function<void()>& call, DWORD timeoutMs = 60000) {
    detail::FaultJob job;
    job.call = &call;
    HANDLE thread = CreateThread(nullptr, 0, detail::RunFaultJob, &job, CREATE_SUSPENDED, &job.threadId);
    if (!thread) return ERROR_INVALID_HANDLE;
    detail::gFaultJob = &job;
    PVOID handler = AddVectoredExceptionHandler(1, detail::CatchFault);
    ResumeThread(thread);
    DWORD code = WAIT_TIMEOUT;
    if (WaitForSingleObject(thread, timeoutMs) == WAIT_OBJECT_0) {
        GetExitCodeThread(thread, &code);
    } else {
        TerminateThread(thread, WAIT_TIMEOUT);
        WaitForSingleObject(thread, INFINITE);
    }
    RemoveVectoredExceptionHandler(handler);
    detail::gFaultJob = nullptr;
    CloseHandle(thread);
    return code;
}

}  // namespace zootest
