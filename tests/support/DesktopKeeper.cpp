// Keeps the Wine desktop up for a whole test run. Wine's desktop process ends soon after its
// last client has gone; the next test program that opens a window then waits for a new one (a
// minute and more of CPU under the 32-bit emulator), and now and then for ever when it connects
// while the old one is ending. This program is a client that stays: it owns one window that is
// never shown, says "ready" once it has it, and runs until the Wine session is ended.
#include <windows.h>

#include <cstdio>

int main() {
    HWND window = CreateWindowExW(0, L"STATIC", L"", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
    if (window == nullptr) {
        std::fprintf(stderr, "desktop_keeper: no window (error %lu)\n", GetLastError());
        return 1;
    }
    std::puts("ready");
    std::fflush(stdout);
    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) DispatchMessageW(&message);
    return 0;
}
