// HelperMain.cpp: the plug-in helper process. It loads Susie plug-ins of its own architecture and
// makes their calls on the program's behalf (helperprotocol/), so that a plug-in that corrupts
// memory, ends its process or hangs takes only this process with it. After any fault in a
// plug-in's code the helper answers and ends: its memory can no longer be trusted, and the next
// plug-in must not pay for it.
#include <windows.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "abi/SusieApi.h"
#include "helperprotocol/Messages.h"
#include "helperprotocol/PictureInfoRecord.h"
#include "helperprotocol/PluginCall.h"
#include "platform/Handles.h"
#include "platform/ModulePath.h"
#include "pluginhelper/SharedBlocks.h"

using namespace plugins::helper;

namespace {

// Plug-in texts: 255 bytes offered, with slack behind for the odd plug-in that writes more.
constexpr int kInfoSlack = 512;
constexpr std::uint32_t kHeapCorruption = 0xC0000374u;  // STATUS_HEAP_CORRUPTION

struct Plugin {
    platform::UniqueLibrary module;
    FARPROC getPluginInfo = nullptr, isSupported = nullptr, getPictureInfo = nullptr, getPicture = nullptr;
};

Mailbox* g_box = nullptr;
HANDLE g_request = nullptr;
HANDLE g_reply = nullptr;
HANDLE g_program = nullptr;
std::map<std::uint32_t, Plugin> g_plugins;
std::uint32_t g_nextId = 1;
std::uint64_t g_requests = 0;
// Set once a plug-in faulted: the answer goes out, then the helper ends.
bool g_ending = false;
std::uint32_t g_endCode = 0;

void ServeOne();

void HandToProgram() {
    if (HandOver(*g_box, ProgramSide)) SetEvent(g_reply);
}

// Hands the mailbox to the program and waits for its next message; false when the program is gone.
bool Reply() {
    HandToProgram();
    if (WatchForTurn(*g_box, HelperSide, kWatchMicroseconds) || !GoToSleep(*g_box, HelperSide)) return true;
    HANDLE waits[2] = {g_request, g_program};
    for (;;) {
        const DWORD got = WaitForMultipleObjects(2, waits, FALSE, INFINITE);
        if (got == WAIT_OBJECT_0 && !HasTurn(*g_box, HelperSide)) continue;  // meant for a turn already taken
        WakeUp(*g_box, HelperSide);
        return got == WAIT_OBJECT_0;
    }
}

// Sends a message in the middle of a call and waits for the program's answer of kind `answer`.
// What the program asks in between (a load its progress handler started) is served here, nested,
// as the call would nest inside the program.
template <class Message>
void AskProgram(const Message& message, Op answer) {
    Put(*g_box, message);
    for (;;) {
        if (!Reply()) ExitProcess(0);
        if (OpOf(*g_box) == answer) return;
        ServeOne();
    }
}

void MarkFault(std::uint32_t code, const void* address) {
    g_ending = true;
    g_endCode = code;
    Put(*g_box, Faulted{code, reinterpret_cast<std::uintptr_t>(address)});
}

// Calls plug-in code guarded; on a fault the answer is Faulted and false is returned. The heap is
// checked after every call: a plug-in that wrote over it would otherwise bring the helper down
// later, in a call to another plug-in that would then be blamed.
bool Call(FARPROC proc, std::initializer_list<std::uintptr_t> args, int& result) {
    plugins::PluginFault fault;
    const std::uint32_t outer = g_box->header.inPlugin;
    g_box->header.inPlugin = 1;
    const bool returned = plugins::CallPlugin(reinterpret_cast<const void*>(proc), args.begin(),
                                              static_cast<int>(args.size()), result, fault);
    g_box->header.inPlugin = outer;
    if (!returned) {
        MarkFault(static_cast<std::uint32_t>(fault.code), fault.address);
        return false;
    }
    if (!HeapValidate(GetProcessHeap(), 0, nullptr)) {
        MarkFault(kHeapCorruption, nullptr);
        return false;
    }
    return true;
}

// One info text as the program keeps it: up to the first NUL, at most 255 bytes; nullopt when
// the plug-in does not answer. False when the plug-in faulted.
bool InfoText(const Plugin& p, int infoNo, std::optional<std::string>& text) {
    char buffer[kInfoTextLength + kInfoSlack] = {};
    int result = 0;
    if (!Call(p.getPluginInfo, {static_cast<std::uintptr_t>(infoNo), reinterpret_cast<std::uintptr_t>(buffer),
                                static_cast<std::uintptr_t>(kInfoTextLength)},
              result))
        return false;
    buffer[kInfoTextLength] = '\0';
    if (result > 0)
        text = std::string(buffer);
    else
        text.reset();
    return true;
}

void Load() {
    LoadRequest request;
    if (!Take(*g_box, request)) return (void)Put(*g_box, BadRequest{});
    // A library's start-up code is the plug-in's too.
    g_box->header.inPlugin = 1;
    HMODULE module = LoadLibraryW(request.path.c_str());
    g_box->header.inPlugin = 0;
    if (!module) return (void)Put(*g_box, NotLoaded{});
    // Its large blocks (a decoded picture's pixels) are made in the program's sections, which go
    // back to it as they are.
    pluginhelper::RouteMemoryFunctions(module);
    // In the order of the Export bits.
    static const char* const names[] = {"GetPluginInfo", "ConfigurationDlg", "IsSupported",
                                        "GetPictureInfo", "GetPicture", "GetPreview",
                                        "GetArchiveInfo", "GetFileInfo", "GetFile"};
    FARPROC procs[sizeof names / sizeof names[0]] = {};
    Loaded answer;
    for (unsigned i = 0; i < sizeof names / sizeof names[0]; ++i)
        if ((procs[i] = GetProcAddress(module, names[i])) != nullptr) answer.exports |= 1u << i;
    answer.id = g_nextId++;
    Plugin& p = g_plugins[answer.id];
    p.module.Reset(module);
    p.getPluginInfo = procs[0];
    p.isSupported = procs[2];
    p.getPictureInfo = procs[3];
    p.getPicture = procs[4];

    // The module's path as the loader has it.
    answer.modulePath = platform::ModulePath(module);

    // The self-description, gathered once: version, description, then mask and name pairs until
    // the first pair not answered in full.
    if (p.getPluginInfo) {
        for (std::size_t info = 0; info < kMaxInfoTexts; ++info) {
            std::optional<std::string> text;
            if (!InfoText(p, static_cast<int>(info), text)) return;  // faulted: that is the answer
            answer.infos.push_back(text);
            if (info >= 2 && !text) break;
        }
    }
    Put(*g_box, answer);
}

Plugin* Find(std::uint32_t id) {
    const auto it = g_plugins.find(id);
    return it == g_plugins.end() ? nullptr : &it->second;
}

void Unload() {
    UnloadRequest request;
    if (!Take(*g_box, request)) return (void)Put(*g_box, BadRequest{});
    if (Plugin* p = Find(request.id)) {
        // A library's ending code is the plug-in's too.
        g_box->header.inPlugin = 1;
        p->module.Reset();
        g_box->header.inPlugin = 0;
        g_plugins.erase(request.id);
    }
    Put(*g_box, Result{0});
}

void GetPluginInfo() {
    PluginInfoRequest request;
    Plugin* p = Take(*g_box, request) ? Find(request.id) : nullptr;
    if (!p || request.length < 0 || static_cast<std::size_t>(request.length) > kMessageCapacity / 2)
        return (void)Put(*g_box, BadRequest{});
    // The usual slack behind what the plug-in is offered.
    std::vector<char> buffer(static_cast<std::size_t>(request.length) + kInfoSlack, '\0');
    int result = 0;
    if (!Call(p->getPluginInfo, {static_cast<std::uintptr_t>(request.infoNo), reinterpret_cast<std::uintptr_t>(buffer.data()),
                                 static_cast<std::uintptr_t>(request.length)},
              result))
        return;
    Put(*g_box, PluginInfo{result, std::string(buffer.data(), static_cast<std::size_t>(request.length))});
}

void IsSupported() {
    SupportRequest request;
    Plugin* p = Take(*g_box, request) ? Find(request.id) : nullptr;
    if (!p) return (void)Put(*g_box, BadRequest{});
    int result = 0;
    if (!Call(p->isSupported, {reinterpret_cast<std::uintptr_t>(request.name.c_str()),
                               reinterpret_cast<std::uintptr_t>(request.probe.data())},
              result))
        return;
    Put(*g_box, Result{result});
}

// The data of a GetPictureInfo or GetPicture request: a view of the section the program handed
// over, or the file name.
class RequestData {
public:
    explicit RequestData(const PictureData& request) : flag(request.flag) {
        if (!(flag & SUSIE_DATA_IN_MEMORY)) {
            name = request.name;
            address = name.c_str();
            ok = true;
            return;
        }
        section.Reset(reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(request.section)));
        const std::uint64_t end = request.offset + request.length;
        if (end < request.offset || end > SIZE_MAX || request.length > static_cast<std::uint64_t>(INTPTR_MAX)) return;
        if (end == 0) return;
        view.Reset(MapViewOfFile(section.Get(), FILE_MAP_READ, 0, 0, static_cast<SIZE_T>(end)));
        ok = static_cast<bool>(view);
        address = static_cast<const std::uint8_t*>(view.Get()) + request.offset;
        length = static_cast<SusieLength>(request.length);
    }

    bool ok = false;
    unsigned flag = 0;
    const void* address = nullptr;
    SusieLength length = 0;

private:
    std::string name;
    platform::UniqueKernel section;  // handed over by the program: ours to close
    platform::UniqueView view;
};

// Serves a GetPictureInfo or GetPicture request with its plug-in and its data.
template <class Request, class Serve>
void WithPictureData(Serve serve) {
    Request request;
    const bool taken = Take(*g_box, request);
    RequestData data(request);  // made whatever the answer, so that a section handed over is closed
    Plugin* p = taken ? Find(request.id) : nullptr;
    if (!p || !data.ok) return (void)Put(*g_box, BadRequest{});
    serve(*p, data);
}

void GetPictureInfo(Plugin& plugin, const RequestData& data) {
    Plugin* p = &plugin;
    SusiePictureInfo rec;
    plugins::PresetPictureInfo(rec);
    int result = 0;
    if (!Call(p->getPictureInfo, {reinterpret_cast<std::uintptr_t>(data.address),
                                  static_cast<std::uintptr_t>(data.length), data.flag,
                                  reinterpret_cast<std::uintptr_t>(&rec)},
              result))
        return;
    PictureInfo answer;
    answer.result = result;
    if (result == 0) {
        answer.record = PictureRecord{rec.left, rec.top, rec.width, rec.height, rec.xDensity, rec.yDensity, rec.colorDepth};
        // The text goes back as text; its handle is freed here, as the program did.
        if (HLOCAL text = plugins::TextHandleOf(rec)) {
            const void* bytes = pluginhelper::LockBlock(text);
            const std::size_t size = pluginhelper::BlockSize(text);
            if (bytes && size <= kMessageCapacity / 2) answer.text = std::string(static_cast<const char*>(bytes), size);
            if (bytes) pluginhelper::UnlockBlock(text);
            pluginhelper::FreeBlock(text);
        }
    }
    Put(*g_box, answer);
}

int WINAPI ProgressToProgram(int num, int denom, SusieUserValue) {
    // The plug-in's own code runs again once we return.
    const std::uint32_t inPlugin = g_box->header.inPlugin;
    g_box->header.inPlugin = 0;
    AskProgram(Progress{num, denom}, Op::ProgressAnswer);
    ProgressAnswer answer;
    if (!Take(*g_box, answer)) answer.answer = 1;
    g_box->header.inPlugin = inPlugin;
    return answer.answer;
}

// The program's side of a block request, for SharedBlocks.
HANDLE AskForBlock(std::size_t size, std::uint32_t& index) noexcept {
    const std::uint32_t inPlugin = g_box->header.inPlugin;
    g_box->header.inPlugin = 0;
    AskProgram(NeedBlock{size}, Op::BlockAnswer);
    BlockAnswer answer;
    g_box->header.inPlugin = inPlugin;
    if (!Take(*g_box, answer) || answer.section == 0) return nullptr;
    index = answer.index;
    return reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(answer.section));
}

void GetPicture(Plugin& plugin, const RequestData& data) {
    Plugin* p = &plugin;
    HLOCAL info = nullptr, bits = nullptr;
    int result = 0;
    if (!Call(p->getPicture, {reinterpret_cast<std::uintptr_t>(data.address), static_cast<std::uintptr_t>(data.length),
                              data.flag, reinterpret_cast<std::uintptr_t>(&info),
                              reinterpret_cast<std::uintptr_t>(&bits), reinterpret_cast<std::uintptr_t>(&ProgressToProgram),
                              0},
              result))
        return;
    Picture answer;
    answer.result = result;
    // A failed call leaves the handles to the plug-in.
    if (result != 0) return (void)Put(*g_box, answer);
    const void* infoBytes = info ? pluginhelper::LockBlock(info) : nullptr;
    const void* bitsBytes = bits ? pluginhelper::LockBlock(bits) : nullptr;
    const std::size_t infoSize = infoBytes ? pluginhelper::BlockSize(info) : 0;
    std::size_t bitsSize = bitsBytes ? pluginhelper::BlockSize(bits) : 0;
    if (infoBytes && bitsBytes && info != bits && infoSize <= kMaxInfoBlock) {
        answer.info.assign(static_cast<const std::uint8_t*>(infoBytes), static_cast<const std::uint8_t*>(infoBytes) + infoSize);
        std::uint32_t index = 0;
        if (pluginhelper::TakeBlock(bits, index, bitsSize)) {
            // Pixels the plug-in wrote into a block of the program's go back as they are.
            bitsBytes = nullptr;
            bits = nullptr;
            answer.block = index;
            answer.bitsSize = bitsSize;
        } else {
            // Otherwise they go in a block of their own. A few bytes of slack let a last row that
            // the plug-in cut short still end inside it.
            const pluginhelper::MappedBlock block = pluginhelper::ProgramBlock(bitsSize + 16);
            if (block.view) {
                std::memcpy(block.view.Get(), bitsBytes, bitsSize);
                answer.block = block.index;
                answer.bitsSize = bitsSize;
            } else {
                answer.result = SUSIE_NO_MEMORY;
                answer.info.clear();
            }
        }
    }
    if (infoBytes) pluginhelper::UnlockBlock(info);
    if (bitsBytes) pluginhelper::UnlockBlock(bits);
    if (info) pluginhelper::FreeBlock(info);
    if (bits) pluginhelper::FreeBlock(bits);
    Put(*g_box, answer);
}

void Serve() {
    switch (OpOf(*g_box)) {
    case Op::Load: return Load();
    case Op::Unload: return Unload();
    case Op::GetPluginInfo: return GetPluginInfo();
    case Op::IsSupported: return IsSupported();
    case Op::GetPictureInfo: return WithPictureData<PictureInfoRequest>(GetPictureInfo);
    case Op::GetPicture: return WithPictureData<PictureRequest>(GetPicture);
    default: Put(*g_box, BadRequest{});
    }
}

// Serves one request; a helper in which a plug-in faulted hands over its answer and ends.
void ServeOne() {
    const std::uint64_t outer = g_requests;
    pluginhelper::SetRequestSerial(++g_requests);
    Serve();
    pluginhelper::SetRequestSerial(outer);
    if (g_ending) {
        // Ended at once: nothing more runs on memory the plug-in may have broken.
        HandToProgram();
        TerminateProcess(GetCurrentProcess(), g_endCode);
    }
}

// A crash outside the guarded calls (a plug-in that corrupted the heap brings one about later)
// ends the helper at once, with the exception code as its exit code: no debugger is waited for.
LONG WINAPI EndOnCrash(EXCEPTION_POINTERS* exception) {
    TerminateProcess(GetCurrentProcess(), exception->ExceptionRecord->ExceptionCode);
    return EXCEPTION_EXECUTE_HANDLER;
}

HANDLE HandleArgument(const wchar_t* text) {
    return reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(_wcstoui64(text, nullptr, 10)));
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
    SetUnhandledExceptionFilter(EndOnCrash);
    if (argc != kHelperArguments + 1) return 2;
    HANDLE mailbox = HandleArgument(argv[1]);
    g_request = HandleArgument(argv[2]);
    g_reply = HandleArgument(argv[3]);
    g_program = HandleArgument(argv[4]);
    g_box = static_cast<Mailbox*>(MapViewOfFile(mailbox, FILE_MAP_WRITE, 0, 0, kMailboxSize));
    if (!g_box) return 3;
    // The program's own setting for guard pages on the stack (see SetStackGuardPages).
    const unsigned flags = static_cast<unsigned>(_wcstoui64(argv[5], nullptr, 10));
    plugins::SetStackGuardPages((flags & kNoStackGuardPages) == 0);
    pluginhelper::SetBlockSource(&AskForBlock);
    Put(*g_box, Ready{kProtocolVersion, static_cast<std::uint32_t>(sizeof(void*))});
    while (Reply()) ServeOne();
    return 0;
}
