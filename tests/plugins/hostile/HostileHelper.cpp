// HostileHelper.cpp: a stand-in for the plug-in helper that speaks the protocol but answers with
// hostile fields, as a plug-in that writes the mailbox itself could. It loads nothing: the file
// name of each Load chooses what it does wrong from then on for that plug-in (the stem, as in
// "past_4gib.spi"). The environment variable QUORVEL_HOSTILE_VERSION, when set, is the protocol
// version its first answer claims.
#include <windows.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "abi/SusieApi.h"
#include "helperprotocol/Messages.h"

using namespace plugins::helper;

namespace {

Mailbox* g_box = nullptr;
HANDLE g_request = nullptr, g_reply = nullptr, g_program = nullptr;
std::map<std::uint32_t, std::wstring> g_modes;

bool Reply() {
    if (HandOver(*g_box, ProgramSide)) SetEvent(g_reply);
    for (;;) {
        if (WatchForTurn(*g_box, HelperSide, kWatchMicroseconds)) return true;
        if (!GoToSleep(*g_box, HelperSide)) return true;
        HANDLE waits[2] = {g_request, g_program};
        const DWORD got = WaitForMultipleObjects(2, waits, FALSE, INFINITE);
        WakeUp(*g_box, HelperSide);
        if (got != WAIT_OBJECT_0) return false;
        if (HasTurn(*g_box, HelperSide)) return true;
    }
}

std::wstring Stem(const std::wstring& path) {
    const std::size_t slash = path.find_last_of(L"\\/");
    std::wstring name = slash == std::wstring::npos ? path : path.substr(slash + 1);
    return name.substr(0, name.find(L'.'));
}

// A 2 x 2 picture of three colours, 24 bits, bottom-up: the BITMAPINFO block and its rows.
std::vector<std::uint8_t> InfoBlock() {
    std::vector<std::uint8_t> info(40, 0);
    const std::int32_t fields[] = {40, 2, 2};
    std::memcpy(info.data(), fields, sizeof fields);
    info[12] = 1;   // planes
    info[14] = 24;  // bits
    return info;
}
const std::uint8_t kRows[16] = {0x00, 0x00, 0xFF, 0x00, 0xFF, 0x00, 0, 0, 0xFF, 0x00, 0x00, 0x00, 0x00, 0xFF, 0, 0};

// Asks the program for a block in the middle of a call, as the real helper does.
bool AskForBlock(std::uint64_t size, BlockAnswer& answer) {
    Put(*g_box, NeedBlock{size});
    return Reply() && OpOf(*g_box) == Op::BlockAnswer && Take(*g_box, answer) && answer.section != 0;
}

void AnswerPicture(const std::wstring& mode) {
    Picture answer;
    answer.info = InfoBlock();
    BlockAnswer block;
    if (!AskForBlock(sizeof kRows, block)) {
        answer.result = SUSIE_NO_MEMORY;
        return (void)Put(*g_box, answer);
    }
    HANDLE section = reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(block.section));
    if (void* view = MapViewOfFile(section, FILE_MAP_WRITE, 0, 0, sizeof kRows)) {
        std::memcpy(view, kRows, sizeof kRows);
        UnmapViewOfFile(view);
    }
    answer.block = block.index;
    answer.bitsSize = sizeof kRows;
    if (mode == L"own_handle") {
        // A handle of ours where the program expects its block's number.
        answer.block = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(g_request));
    } else if (mode == L"past_4gib") {
        answer.bitsOffset = (std::uint64_t{1} << 32) + 64;
    } else if (mode == L"wrong_size") {
        answer.bitsSize = sizeof kRows + 1;
    } else if (mode == L"wrapping_offset") {
        answer.bitsOffset = ~std::uint64_t{0} - 7;
        answer.bitsSize = 32;
    } else if (mode == L"short_info") {
        answer.info.resize(12);
    }
    Put(*g_box, answer);
}

void Serve() {
    switch (OpOf(*g_box)) {
    case Op::Load: {
        LoadRequest request;
        if (!Take(*g_box, request)) return (void)Put(*g_box, BadRequest{});
        const std::wstring mode = Stem(request.path);
        const std::uint32_t id = static_cast<std::uint32_t>(g_modes.size() + 1);
        g_modes[id] = mode;
        Loaded answer;
        answer.id = id;
        answer.exports = ExportGetPluginInfo | ExportIsSupported | ExportGetPictureInfo | ExportGetPicture;
        answer.modulePath = request.path;
        answer.infos = {std::string("00IN"), std::string("hostile"), std::string("*.qtp"), std::string("QTP")};
        if (!Put(*g_box, answer)) return (void)Put(*g_box, BadRequest{});
        if (mode == L"wrapping_count") {
            // A path of 0x80000001 characters: on 32-bit, times two it wraps to 2 bytes.
            const std::uint32_t count = 0x80000001u;
            std::memcpy(g_box->Message() + 8, &count, sizeof count);
        }
        return;
    }
    case Op::GetPluginInfo: {
        PluginInfoRequest request;
        Take(*g_box, request);
        // Far more than the buffer the program was asked to fill.
        return (void)Put(*g_box, PluginInfo{1, std::string(4096, 'X')});
    }
    case Op::IsSupported: return (void)Put(*g_box, Result{1});
    case Op::GetPictureInfo: return (void)Put(*g_box, PictureInfo{SUSIE_NOT_IMPLEMENTED, {}, std::nullopt});
    case Op::GetPicture: {
        PictureRequest request;
        Take(*g_box, request);
        if (request.section) CloseHandle(reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(request.section)));
        return AnswerPicture(g_modes.count(request.id) ? g_modes[request.id] : L"");
    }
    case Op::Unload: return (void)Put(*g_box, Result{0});
    default: Put(*g_box, BadRequest{});
    }
}

HANDLE HandleArgument(const wchar_t* text) {
    return reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(_wcstoui64(text, nullptr, 10)));
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc != kHelperArguments + 1) return 2;
    g_request = HandleArgument(argv[2]);
    g_reply = HandleArgument(argv[3]);
    g_program = HandleArgument(argv[4]);
    g_box = static_cast<Mailbox*>(MapViewOfFile(HandleArgument(argv[1]), FILE_MAP_WRITE, 0, 0, kMailboxSize));
    if (!g_box) return 3;
    wchar_t version[16] = {};
    const DWORD n = GetEnvironmentVariableW(L"QUORVEL_HOSTILE_VERSION", version, 16);
    Put(*g_box, Ready{n > 0 && n < 16 ? static_cast<std::uint32_t>(_wtoi(version)) : kProtocolVersion,
                      static_cast<std::uint32_t>(sizeof(void*))});
    while (Reply()) Serve();
    return 0;
}
