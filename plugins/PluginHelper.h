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
#include "helperprotocol/Mailbox.h"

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
// How long one plug-in call may take in all, whatever progress it reports (120 s by default:
// more than any real plug-in takes on a big picture); then its helper is ended.
void SetPluginCallLimit(DWORD milliseconds);
DWORD PluginCallLimit();
// How long a plug-in has to stop once it was asked to (2 s), before its helper is ended.
inline constexpr DWORD kStopGraceMilliseconds = 2000;

// A key that, pressed while the program waits for a plug-in, asks the plug-in to stop (0, the
// default: none). The key's message is taken from the queue; other input waits as before.
void SetStopKey(UINT virtualKey);
// Asks the plug-in call under way, and every later one, to stop, until ClearStopRequest.
void RequestStop() noexcept;
void ClearStopRequest() noexcept;
bool StopRequested() noexcept;

// A call that was asked to stop (by RequestStop or the stop key) and did: the load ends silently.
class ELoadStopped : public platform::EAbort {};

// A helper that cannot be started: its message names it and says why.
class EHelperUnavailable : public platform::Exception {
    using Exception::Exception;
};

// How a call ended when its helper did not answer it.
struct HelperLoss {
    enum Kind {
        Ended,        // the helper ended by itself
        Hung,         // no answer and no progress for the reply time-out
        OverLimit,    // the call took longer than PluginCallLimit
        DidNotStop,   // asked to stop, it went on past the grace
    } kind = Ended;
    DWORD exitCode = 0;     // Ended: the helper's exit code (the exception code when it crashed)
    bool inPlugin = false;  // Ended: it ended while plug-in code ran, so the plug-in ended it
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
    // Ends the running helper, if any, and forgets why one could not start: the next call starts
    // one anew (after a change of the helper folder, say).
    void End() noexcept;

    // The blocks of memory the program made for the helper during one call, by the index the
    // helper knows them by. The helper never names a handle: the program keeps its own.
    struct Block {
        platform::UniqueKernel Section;
        std::uint64_t Size = 0;
    };
    using Blocks = std::vector<Block>;

    // Makes one request: `put` writes it, `read` reads the answer, with the blocks made for the
    // call (it may take one). A progress report goes to `progress` (nullptr answers "go on") and
    // its answer back; an exception that `progress` raises is answered "stop" and raised once
    // the call has ended. A request for a block is granted within limits. Raises
    // EHelperUnavailable; EHelperLost after ending a helper that crashed, hung, took too long or
    // did not stop; ELoadStopped when a stop was asked for and the call ended.
    void Call(const std::function<void(helper::Mailbox&)>& put, const std::function<int(int, int)>& progress,
              const std::function<void(const helper::Mailbox&, Blocks&)>& read);

    // Duplicates a handle of this process into the helper (nullptr on failure).
    HANDLE GiveHandle(HANDLE handle, DWORD access) const;

    PluginHelper(const PluginHelper&) = delete;
    PluginHelper& operator=(const PluginHelper&) = delete;
    ~PluginHelper();

private:
    explicit PluginHelper(PluginArch arch) noexcept : FArch(arch) {}
    void Launch();
    void Stop() noexcept;
    enum class Wait { Answer, Ended, TimedOut, StopAsked };
    Wait WaitForAnswer(DWORD milliseconds);
    void HandToHelper() noexcept;
    void GrantBlock(Blocks& blocks, std::uint64_t& granted);

    PluginArch FArch;
    std::recursive_mutex FLock;
    std::uint64_t FGeneration = 0;
    std::wstring FStartError;  // once set, the helper is not tried again
    platform::UniqueKernel FJob;  // the helper's job: closing it ends the helper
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

// A picture a helper handed over: the BITMAPINFO block, copied into the program's memory, and
// the section the pixels lie in (made by the program), mapped for reading, with the pixels at
// BitsOffset. Every size has been checked against what the program itself made.
struct SharedPicture {
    platform::UniqueKernel Section;
    platform::UniqueView View;
    std::vector<std::uint8_t> InfoBlock;
    std::size_t BitsOffset = 0;
    std::size_t BitsSize = 0;
    std::size_t SectionSize = 0;
    const std::uint8_t* Info() const noexcept { return InfoBlock.data(); }
    std::size_t InfoSize() const noexcept { return InfoBlock.size(); }
    const std::uint8_t* Bits() const noexcept { return static_cast<const std::uint8_t*>(View.Get()) + BitsOffset; }
};

}  // namespace plugins
