// PlugHost.cpp: the plug-in helper process. It loads Susie plug-ins of its own architecture and
// makes their calls on the program's behalf (plugins/HelperProtocol.h), so that a plug-in that
// corrupts memory, ends its process or hangs takes only this process with it. Faults the guarded
// call survives are answered as such and the helper goes on.
#include <windows.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <string>

#include "abi/SusieApi.h"
#include "plugins/HelperProtocol.h"
#include "plugins/PictureInfoRecord.h"
#include "plugins/PluginCall.h"
#include "plughost/SharedBlocks.h"

using namespace plugins::helper;

namespace {

// Plug-in texts: 255 bytes offered, with slack behind for the odd plug-in that writes more.
constexpr int kInfoBufferSize = 512;
constexpr int kInfoTextLength = 255;
// A plug-in that answers every info number would keep the enumeration going for ever.
constexpr int kMaxFormatEntries = 1000;

struct Plugin {
    HMODULE module = nullptr;
    FARPROC getPluginInfo = nullptr, isSupported = nullptr, getPictureInfo = nullptr, getPicture = nullptr;
};

Mailbox* g_box = nullptr;
HANDLE g_request = nullptr;
HANDLE g_reply = nullptr;
HANDLE g_program = nullptr;
std::map<std::uint32_t, Plugin> g_plugins;
std::uint32_t g_nextId = 1;

void Serve();

void HandToProgram() {
    if (HandOver(*g_box, ProgramSide)) SetEvent(g_reply);
}

// Hands the mailbox to the program and waits for its next request; false when the program is gone.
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

void Answer(Op op) {
    g_box->op = static_cast<std::uint32_t>(op);
}

bool g_ending = false;

// Calls a plug-in function guarded; on a fault the answer is Faulted and false is returned. The
// heap is checked after every call: a plug-in that wrote over it would otherwise bring the helper
// down later, in a call to another plug-in that would then be blamed. A broken heap is answered
// as a fault of this call, and the helper ends once the program has read that.
bool Call(FARPROC proc, std::initializer_list<std::uintptr_t> args, int& result) {
    plugins::PluginFault fault;
    const bool returned = plugins::CallPlugin(reinterpret_cast<const void*>(proc), args.begin(),
                                              static_cast<int>(args.size()), result, fault);
    if (!HeapValidate(GetProcessHeap(), 0, nullptr)) {
        g_ending = true;
        Answer(Op::Faulted);
        g_box->faultCode = returned ? 0xC0000374u /* STATUS_HEAP_CORRUPTION */ : static_cast<std::uint32_t>(fault.code);
        g_box->faultAddress = returned ? 0 : reinterpret_cast<std::uintptr_t>(fault.address);
        g_box->ending = 1;
        return false;
    }
    if (returned) return true;
    Answer(Op::Faulted);
    g_box->faultCode = static_cast<std::uint32_t>(fault.code);
    g_box->faultAddress = reinterpret_cast<std::uintptr_t>(fault.address);
    return false;
}

// Serves one request; a helper whose heap a plug-in broke hands over its answer and ends.
void ServeOne() {
    g_box->ending = 0;
    Serve();
    if (g_ending) {
        HandToProgram();
        ExitProcess(0xC0000374u);
    }
}

// Appends bytes to the answer's data; false when they do not fit.
bool Append(const void* bytes, std::size_t size) {
    if (size > kMailboxDataSize - g_box->dataSize) return false;
    std::memcpy(g_box->data + g_box->dataSize, bytes, size);
    g_box->dataSize += static_cast<std::uint32_t>(size);
    return true;
}

bool AppendText(std::int32_t length, const char* text) {
    return Append(&length, sizeof length) && (length <= 0 || Append(text, static_cast<std::size_t>(length)));
}

// One info text as the program keeps it: up to the first NUL, at most 255 bytes; -1 when the
// plug-in does not answer.
bool InfoText(const Plugin& p, int infoNo, bool& answered) {
    char buffer[kInfoBufferSize] = {};
    int result = 0;
    if (!Call(p.getPluginInfo, {static_cast<std::uintptr_t>(infoNo), reinterpret_cast<std::uintptr_t>(buffer),
                                static_cast<std::uintptr_t>(kInfoTextLength)},
              result))
        return false;
    answered = result > 0;
    buffer[kInfoTextLength] = '\0';
    if (!AppendText(answered ? static_cast<std::int32_t>(std::strlen(buffer)) : -1, buffer)) answered = false;
    return true;
}

void Load() {
    const auto* path = reinterpret_cast<const wchar_t*>(g_box->data);
    std::wstring name(path, g_box->dataSize / sizeof(wchar_t));
    HMODULE module = LoadLibraryW(name.c_str());
    g_box->dataSize = 0;
    if (!module) {
        Answer(Op::NotLoaded);
        return;
    }
    // Its large blocks (a decoded picture's pixels) are made as sections, which go to the
    // program as they are.
    plughost::RouteMemoryFunctions(module);
    // In the order of the Export bits.
    static const char* const names[] = {"GetPluginInfo", "ConfigurationDlg", "IsSupported",
                                        "GetPictureInfo", "GetPicture", "GetPreview",
                                        "GetArchiveInfo", "GetFileInfo", "GetFile"};
    FARPROC procs[sizeof names / sizeof names[0]] = {};
    std::uint32_t exports = 0;
    for (unsigned i = 0; i < sizeof names / sizeof names[0]; ++i)
        if ((procs[i] = GetProcAddress(module, names[i])) != nullptr) exports |= 1u << i;
    Plugin p;
    p.module = module;
    p.getPluginInfo = procs[0];
    p.isSupported = procs[2];
    p.getPictureInfo = procs[3];
    p.getPicture = procs[4];
    const std::uint32_t id = g_nextId++;
    g_plugins[id] = p;
    g_box->id = id;
    g_box->exports = exports;

    // The module's path as the loader has it.
    wchar_t modulePath[32768];
    const DWORD n = GetModuleFileNameW(module, modulePath, 32768);
    const std::uint32_t chars = n < 32768 ? n : 0;
    Append(&chars, sizeof chars);
    Append(modulePath, chars * sizeof(wchar_t));

    // The self-description, gathered once: version, description, then mask and name pairs until
    // the first pair not answered in full.
    Answer(Op::Done);
    if (!p.getPluginInfo) return;
    bool answered = false;
    if (!InfoText(p, 0, answered) || !InfoText(p, 1, answered)) return;
    for (int n = 2; n < 2 + 2 * kMaxFormatEntries; n += 2) {
        if (!InfoText(p, n, answered)) return;
        if (!answered) break;
        if (!InfoText(p, n + 1, answered)) return;
        if (!answered) break;
    }
}

Plugin* Find() {
    const auto it = g_plugins.find(g_box->id);
    if (it == g_plugins.end()) {
        Answer(Op::BadRequest);
        return nullptr;
    }
    return &it->second;
}

void Unload() {
    const auto it = g_plugins.find(g_box->id);
    if (it != g_plugins.end()) {
        FreeLibrary(it->second.module);
        g_plugins.erase(it);
    }
    Answer(Op::Done);
}

void GetPluginInfo() {
    Plugin* p = Find();
    if (!p) return;
    const int infoNo = g_box->number[0];
    int length = g_box->number[1];
    if (length < 0) length = 0;
    if (static_cast<std::size_t>(length) > kMailboxDataSize / 2) length = static_cast<int>(kMailboxDataSize / 2);
    // The plug-in writes into the mailbox itself, with the usual slack behind what it is offered.
    std::memset(g_box->data, 0, static_cast<std::size_t>(length) + kInfoBufferSize);
    int result = 0;
    if (!Call(p->getPluginInfo, {static_cast<std::uintptr_t>(infoNo), reinterpret_cast<std::uintptr_t>(g_box->data),
                                 static_cast<std::uintptr_t>(length)},
              result))
        return;
    Answer(Op::Done);
    g_box->result = result;
    g_box->dataSize = static_cast<std::uint32_t>(length);
}

void IsSupported() {
    Plugin* p = Find();
    if (!p) return;
    if (g_box->dataSize < SUSIE_PROBE_SIZE + 1 || g_box->data[g_box->dataSize - 1] != 0) {
        Answer(Op::BadRequest);
        return;
    }
    int result = 0;
    if (!Call(p->isSupported, {reinterpret_cast<std::uintptr_t>(g_box->data + SUSIE_PROBE_SIZE),
                               reinterpret_cast<std::uintptr_t>(g_box->data)},
              result))
        return;
    Answer(Op::Done);
    g_box->result = result;
}

// The data of a GetPictureInfo or GetPicture request: a view of the section the program handed
// over, or the file name in the mailbox.
class RequestData {
public:
    RequestData() {
        flag = static_cast<unsigned>(g_box->number[0]);
        if (!(flag & SUSIE_DATA_IN_MEMORY)) {
            ok = g_box->dataSize > 0 && g_box->data[g_box->dataSize - 1] == 0;
            address = g_box->data;
            length = 0;
            return;
        }
        section = reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(g_box->section));
        const std::uint64_t offset = g_box->offset, size = g_box->length;
        if (offset + size < offset || offset + size > SIZE_MAX) return;
        view = MapViewOfFile(section, FILE_MAP_READ, 0, 0, static_cast<SIZE_T>(offset + size));
        if (!view && offset + size == 0) return;
        ok = view != nullptr;
        address = static_cast<const std::uint8_t*>(view) + offset;
        length = static_cast<SusieLength>(size);
    }
    ~RequestData() {
        if (view) UnmapViewOfFile(view);
        if (section) CloseHandle(section);
    }
    RequestData(const RequestData&) = delete;
    RequestData& operator=(const RequestData&) = delete;

    bool ok = false;
    unsigned flag = 0;
    const void* address = nullptr;
    SusieLength length = 0;

private:
    HANDLE section = nullptr;
    void* view = nullptr;
};

// The request's plug-in, when its data could be had too; otherwise the answer says no.
Plugin* FindFor(const RequestData& data) {
    Plugin* p = Find();
    if (p && !data.ok) {
        Answer(Op::BadRequest);
        return nullptr;
    }
    return p;
}

void GetPictureInfo() {
    RequestData data;  // first, so that a section handed over is closed whatever the answer
    Plugin* p = FindFor(data);
    if (!p) return;
    SusiePictureInfo rec;
    plugins::PresetPictureInfo(rec);
    int result = 0;
    if (!Call(p->getPictureInfo, {reinterpret_cast<std::uintptr_t>(data.address),
                                  static_cast<std::uintptr_t>(data.length), data.flag,
                                  reinterpret_cast<std::uintptr_t>(&rec)},
              result))
        return;
    Answer(Op::Done);
    g_box->result = result;
    g_box->dataSize = 0;
    if (result != 0) return;
    PictureRecord& out = g_box->picture;
    out = PictureRecord{rec.left, rec.top, rec.width, rec.height, rec.xDensity, rec.yDensity, rec.colorDepth, 0};
    // The text comes back as text; its handle is freed here, as the program did.
    if (HLOCAL text = plugins::TextHandleOf(rec)) {
        const void* bytes = plughost::LockBlock(text);
        const std::size_t size = plughost::BlockSize(text);
        if (bytes && Append(bytes, size)) out.hasText = 1;
        if (bytes) plughost::UnlockBlock(text);
        plughost::FreeBlock(text);
    }
}

int WINAPI ProgressToProgram(int num, int denom, SusieUserValue) {
    Answer(Op::Progress);
    g_box->number[0] = num;
    g_box->number[1] = denom;
    // The program answers with ProgressAnswer. What it asks in between (a load its progress
    // handler started) is served here, nested, as the call would nest inside the program; that
    // answer goes out with the next turn.
    for (;;) {
        if (!Reply()) ExitProcess(0);
        if (g_box->op == static_cast<std::uint32_t>(Op::ProgressAnswer)) return g_box->result;
        ServeOne();
    }
}

void GetPicture() {
    RequestData data;  // first, so that a section handed over is closed whatever the answer
    Plugin* p = FindFor(data);
    if (!p) return;
    HLOCAL info = nullptr, bits = nullptr;
    int result = 0;
    if (!Call(p->getPicture, {reinterpret_cast<std::uintptr_t>(data.address), static_cast<std::uintptr_t>(data.length),
                              data.flag, reinterpret_cast<std::uintptr_t>(&info),
                              reinterpret_cast<std::uintptr_t>(&bits), reinterpret_cast<std::uintptr_t>(&ProgressToProgram),
                              0},
              result))
        return;
    Answer(Op::Done);
    g_box->result = result;
    g_box->section = 0;
    g_box->infoSize = g_box->bitsSize = g_box->bitsOffset = g_box->sectionSize = 0;
    g_box->number[0] = 0;
    g_box->dataSize = 0;
    // A failed call leaves the handles to the plug-in.
    if (result != 0) return;
    const void* infoBytes = info ? plughost::LockBlock(info) : nullptr;
    const void* bitsBytes = bits ? plughost::LockBlock(bits) : nullptr;
    const std::uint64_t infoSize = infoBytes ? plughost::BlockSize(info) : 0;
    std::size_t bitsSize = bitsBytes ? plughost::BlockSize(bits) : 0;
    if (infoBytes && bitsBytes && info != bits && infoSize <= kMailboxDataSize) {
        // Pixels the plug-in wrote into a section of ours go over as they are, its info block
        // beside them in the mailbox.
        if (HANDLE section = plughost::TakeSection(bits, bitsSize)) {
            bitsBytes = nullptr;
            bits = nullptr;
            Append(infoBytes, static_cast<std::size_t>(infoSize));
            g_box->number[0] = kInfoInData;
            g_box->section = reinterpret_cast<std::uintptr_t>(section);
            g_box->infoSize = infoSize;
            g_box->bitsSize = bitsSize;
            g_box->sectionSize = bitsSize;
        }
    }
    if (infoBytes && bitsBytes) {
        // Otherwise the picture goes to the program in a section of its own: the info block, then
        // the pixels at a 16-byte boundary, where the program's bitmap can be made on them. A few
        // bytes of slack let a last row that the plug-in cut short still end inside the section.
        const std::uint64_t bitsOffset = (infoSize + 15) & ~std::uint64_t{15};
        const std::uint64_t total = bitsOffset + bitsSize + 16;
        HANDLE section = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE,
                                            static_cast<DWORD>(total >> 32), static_cast<DWORD>(total), nullptr);
        void* view = section ? MapViewOfFile(section, FILE_MAP_WRITE, 0, 0, 0) : nullptr;
        if (view) {
            std::memcpy(view, infoBytes, static_cast<std::size_t>(infoSize));
            std::memcpy(static_cast<std::uint8_t*>(view) + bitsOffset, bitsBytes, bitsSize);
            UnmapViewOfFile(view);
            g_box->section = reinterpret_cast<std::uintptr_t>(section);
            g_box->infoSize = infoSize;
            g_box->bitsOffset = bitsOffset;
            g_box->bitsSize = bitsSize;
            g_box->sectionSize = total;
        } else {
            if (section) CloseHandle(section);
            g_box->result = SUSIE_NO_MEMORY;
        }
    }
    if (infoBytes) plughost::UnlockBlock(info);
    if (bitsBytes) plughost::UnlockBlock(bits);
    if (info) plughost::FreeBlock(info);
    if (bits) plughost::FreeBlock(bits);
}

void Serve() {
    if (g_box->dataSize > kMailboxDataSize) return Answer(Op::BadRequest);
    switch (static_cast<Op>(g_box->op)) {
    case Op::Load: return Load();
    case Op::Unload: return Unload();
    case Op::GetPluginInfo: return GetPluginInfo();
    case Op::IsSupported: return IsSupported();
    case Op::GetPictureInfo: return GetPictureInfo();
    case Op::GetPicture: return GetPicture();
    default: return Answer(Op::BadRequest);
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
    Answer(Op::Ready);
    g_box->number[0] = static_cast<std::int32_t>(sizeof(void*));
    while (Reply()) ServeOne();
    return 0;
}
