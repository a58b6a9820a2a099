// PluginHelper.h: the plug-in helper processes seen from the program: starting one per
// architecture, a call made through it (with progress reports on the way), what happens when it
// crashes or stops answering, and the shared memory that carries a picture's bytes to it.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/Base.h"
#include "platform/Handles.h"
#include "plugins/HelperProtocol.h"

namespace plugins {

// The architecture a plug-in's code is for, and so the helper that runs it.
enum class PluginArch { x86, x64 };

// The helper's file name for an architecture: it lies beside the program.
std::wstring HelperFileName(PluginArch arch);
// The architecture of the library at path from its PE header; false when it is no library of
// either (or cannot be read).
bool LibraryArch(const std::wstring& path, PluginArch& arch);

// Settings of the process, made before the first plug-in is loaded.
// The folder the helpers are taken from, ending in a backslash; empty (the default) for the
// program's own folder.
void SetHelperFolder(const std::wstring& folder);
// How long a plug-in call may go without returning or reporting progress (30 s by default) before
// its helper is ended, and how long a helper may take to start (60 s).
void SetHelperReplyTimeout(DWORD milliseconds);
void SetHelperStartTimeout(DWORD milliseconds);
DWORD HelperReplyTimeout();

// A helper that cannot be started: its message names it and says why.
class EHelperUnavailable : public platform::Exception {
    using Exception::Exception;
};

// How a call ended when its helper did not answer it.
struct HelperLoss {
    enum Kind { Ended, Hung } kind = Ended;
    DWORD exitCode = 0;  // Ended: the helper's exit code (the exception code when it crashed)
};
// The helper ended or stopped answering during a call; it has been ended, and starts anew at the
// next call.
class EHelperLost : public platform::Exception {
public:
    EHelperLost(const std::wstring& message, HelperLoss loss) : Exception(message), Loss(loss) {}
    HelperLoss Loss;
};

// One helper process. Calls from several threads take turns; a call made from inside a progress
// report of another (on the same thread) nests, as plug-in calls nest in one process.
class PluginHelper {
public:
    // The process-wide helper of an architecture.
    static PluginHelper& For(PluginArch arch);

    PluginArch Arch() const noexcept { return FArch; }
    // Counts the helpers lost (crashed, hung, ended): a plug-in loaded before must be loaded again.
    std::uint64_t Generation() const noexcept { return FGeneration; }
    // The running helper's process id; 0 when none runs.
    DWORD ProcessId() const noexcept { return FProcess ? GetProcessId(FProcess.Get()) : 0; }
    // Starts the helper unless it runs; raises EHelperUnavailable when it cannot, then and at
    // every later call, with the same message.
    void Start();

    // Makes one request: `fill` writes it, `read` reads the answer. A progress report goes to
    // `progress` (nullptr answers "go on") and its answer back; an exception that `progress`
    // raises is answered "stop" and raised once the call has ended. Raises EHelperUnavailable,
    // or EHelperLost after ending the helper that crashed or hung.
    void Call(const std::function<void(helper::Mailbox&)>& fill, const std::function<int(int, int)>& progress,
              const std::function<void(const helper::Mailbox&)>& read);

    // Duplicates a handle of this process into the helper (nullptr on failure), and takes one
    // over from the helper, closing it there.
    HANDLE GiveHandle(HANDLE handle, DWORD access) const;
    platform::UniqueKernel TakeHandle(std::uint64_t remote) const;

    PluginHelper(const PluginHelper&) = delete;
    PluginHelper& operator=(const PluginHelper&) = delete;
    ~PluginHelper();

private:
    explicit PluginHelper(PluginArch arch) noexcept : FArch(arch) {}
    void Launch();
    void Stop() noexcept;
    enum class Wait { Answer, Ended, TimedOut };
    Wait WaitForAnswer(DWORD milliseconds);
    void HandToHelper() noexcept;

    PluginArch FArch;
    std::recursive_mutex FLock;
    std::uint64_t FGeneration = 0;
    std::wstring FStartError;  // once set, the helper is not tried again
    platform::UniqueKernel FProcess;
    platform::UniqueKernel FMailboxSection;
    platform::UniqueView FMailboxView;
    platform::UniqueKernel FRequest;
    platform::UniqueKernel FReply;
};

// A block of bytes in a file-mapping section, which a helper maps instead of getting a copy: a
// block of memory, or a view of the input file itself. The blocks alive on a thread are known,
// so that a call on data inside one hands over its section.
class SharedBytes {
public:
    // Raises EOutOfResources when the memory cannot be had. A block of 0 bytes has no section.
    explicit SharedBytes(std::size_t size);
    // The first size bytes of an open file, mapped for reading; nullptr where the file cannot be
    // mapped (an empty file, a device, some network shares), and the caller reads it instead.
    // file stays open for the block's life.
    static std::unique_ptr<SharedBytes> MapFile(HANDLE file, std::size_t size, const std::wstring& fileName);
    ~SharedBytes();
    SharedBytes(const SharedBytes&) = delete;
    SharedBytes& operator=(const SharedBytes&) = delete;

    std::uint8_t* Data() const noexcept { return static_cast<std::uint8_t*>(FView.Get()); }
    std::size_t Size() const noexcept { return FSize; }
    HANDLE Section() const noexcept { return FSection.Get(); }
    // A view of a file: reading it faults once the file has become shorter than the view (cut
    // by another program, changed on a share), so such reads go through CopyMappedBytes or
    // into a plug-in call, where the fault is caught.
    bool Mapped() const noexcept { return FFile != nullptr; }
    // A mapped file that is now shorter than its view.
    bool FileShrunk() const noexcept;
    // Raises the error of a load whose mapped file changed while it was read.
    [[noreturn]] void RaiseFileChanged() const;

    // The block of this thread holding the size bytes at data, or nullptr.
    static const SharedBytes* Holding(const void* data, std::size_t size) noexcept;

private:
    SharedBytes(std::size_t size, HANDLE file, const std::wstring& fileName) noexcept;

    std::size_t FSize;
    platform::UniqueKernel FSection;
    platform::UniqueView FView;
    HANDLE FFile = nullptr;  // borrowed: the mapped file
    std::wstring FFileName;
    const SharedBytes* FPrevious;
};

// Copies bytes that may lie in a view of a file without letting the fault of a shrunk file end
// the program; false when they could not be read.
bool CopyMappedBytes(void* to, const void* from, std::size_t size) noexcept;

// A picture a helper handed over: its section, mapped for reading, with the pixels at BitsOffset,
// and the BITMAPINFO block at 0 in it or, when the section is the plug-in's own pixel block, in
// InfoBlock.
struct SharedPicture {
    platform::UniqueKernel Section;
    platform::UniqueView View;
    std::vector<std::uint8_t> InfoBlock;
    bool InfoApart = false;
    std::size_t InfoSize = 0;
    std::size_t BitsOffset = 0;
    std::size_t BitsSize = 0;
    std::size_t SectionSize = 0;
    const std::uint8_t* Info() const noexcept {
        return InfoApart ? InfoBlock.data() : static_cast<const std::uint8_t*>(View.Get());
    }
    const std::uint8_t* Bits() const noexcept { return static_cast<const std::uint8_t*>(View.Get()) + BitsOffset; }
};

}  // namespace plugins
