// Makes the README's screenshots: the real window opens a generated PNG through the bundled
// plug-in, counts its colours, picks one with the eyedropper and counts it; or, with "zoom",
// opens a small sprite with transparency, enlarges it with the pixel grid on and points at one
// pixel; or, with "highlight", shows one colour highlighted and one pixel marked; or, with
// "table", shows the colour table beside the window, the picture's most frequent colour selected
// in it and highlighted. Then the windows' place on the screen is copied into a PNG file. Run by
// scripts/screenshot under Xvfb.
//   quorvel_screenshot <output.png> [zoom|highlight|table]
#include <windows.h>
#include <shellapi.h>
#include <commctrl.h>
#include <wincodec.h>
#include <commctrl.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "app/ColorListForm.h"
#include "app/MainUnit1.h"
#include "platform/Controls.h"
#include "plugins/SPIBmp.h"
#include "unit/wicplugin/WicTestSupport.h"

using namespace platform;

namespace {

// A colourful picture: hue bands over a brightness ramp, with a few flat patches to pick from.
wictest::Frame Picture(UINT width, UINT height) {
    wictest::Frame f;
    f.width = width;
    f.height = height;
    f.format = GUID_WICPixelFormat24bppBGR;
    for (UINT y = 0; y < height; ++y)
        for (UINT x = 0; x < width; ++x) {
            const bool patch = (x / 60 + y / 60) % 4 == 0;
            const std::uint8_t r = patch ? 0xE0 : static_cast<std::uint8_t>(x * 255 / width);
            const std::uint8_t g = patch ? 0x60 : static_cast<std::uint8_t>(y * 255 / height);
            const std::uint8_t b = patch ? 0x30 : static_cast<std::uint8_t>(((x / 8) ^ (y / 8)) * 4);
            f.pixels.insert(f.pixels.end(), {b, g, r});
        }
    return f;
}

// A 32 x 24 sprite: a shaded ball with a soft edge on a transparent ground, and a few stray
// pixels of one colour to find.
wictest::Frame Sprite() {
    wictest::Frame f;
    f.width = 32;
    f.height = 24;
    f.format = GUID_WICPixelFormat32bppBGRA;
    for (UINT y = 0; y < f.height; ++y)
        for (UINT x = 0; x < f.width; ++x) {
            const double dx = x - 15.5, dy = y - 11.5, d = std::sqrt(dx * dx + dy * dy);
            const double edge = std::clamp(10.5 - d, 0.0, 1.0);
            const double light = std::clamp(1.0 - std::sqrt((dx + 4) * (dx + 4) + (dy + 4) * (dy + 4)) / 16, 0.15, 1.0);
            std::uint8_t b = static_cast<std::uint8_t>(40 + 60 * light), g = static_cast<std::uint8_t>(90 + 140 * light),
                         r = static_cast<std::uint8_t>(230 * light), a = static_cast<std::uint8_t>(255 * edge);
            if ((x == 27 && y == 3) || (x == 4 && y == 20) || (x == 12 && y == 9)) b = 0xFF, g = 0x20, r = 0xE0, a = 0xFF;
            f.pixels.insert(f.pixels.end(), {b, g, r, a});
        }
    return f;
}

std::wstring WritePicture(bool sprite) {
    const wictest::Bytes png = wictest::Encode(GUID_ContainerFormatPng, {sprite ? Sprite() : Picture(480, 360)});
    wchar_t temp[MAX_PATH] = {};
    GetTempPathW(MAX_PATH, temp);
    const std::wstring path = std::wstring(temp) + L"sample.png";
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    DWORD written = 0;
    WriteFile(file, png.data(), static_cast<DWORD>(png.size()), &written, nullptr);
    CloseHandle(file);
    return path;
}

void Pump() {
    for (int i = 0; i < 20; ++i) {
        Application->ProcessMessages();
        Sleep(25);
    }
}

// Copies the windows' rectangle of the screen (the smallest holding them all) into a PNG file.
void Capture(std::initializer_list<HWND> windows, const std::wstring& output) {
    RECT r{};
    for (HWND window : windows) {
        RECT w{};
        GetWindowRect(window, &w);
        if (IsRectEmpty(&r)) r = w;
        else UnionRect(&r, &r, &w);
    }
    const int width = r.right - r.left, height = r.bottom - r.top;
    HDC screen = GetDC(nullptr);
    HDC memory = CreateCompatibleDC(screen);
    BITMAPINFO bi{};
    bi.bmiHeader.biSize = sizeof(bi.bmiHeader);
    bi.bmiHeader.biWidth = width;
    bi.bmiHeader.biHeight = -height;
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = 24;
    void* bits = nullptr;
    HBITMAP section = CreateDIBSection(screen, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
    HGDIOBJ old = SelectObject(memory, section);
    BitBlt(memory, 0, 0, width, height, screen, r.left, r.top, SRCCOPY);
    GdiFlush();
    wictest::Frame frame;
    frame.width = static_cast<UINT>(width);
    frame.height = static_cast<UINT>(height);
    frame.format = GUID_WICPixelFormat24bppBGR;
    const std::size_t stride = (static_cast<std::size_t>(width) * 3 + 3) & ~std::size_t{3};
    for (int y = 0; y < height; ++y) {
        const auto* row = static_cast<const std::uint8_t*>(bits) + stride * static_cast<std::size_t>(y);
        frame.pixels.insert(frame.pixels.end(), row, row + static_cast<std::size_t>(width) * 3);
    }
    SelectObject(memory, old);
    DeleteObject(section);
    DeleteDC(memory);
    ReleaseDC(nullptr, screen);
    const wictest::Bytes png = wictest::Encode(GUID_ContainerFormatPng, {frame});
    HANDLE file = CreateFileW(output.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    DWORD written = 0;
    WriteFile(file, png.data(), static_cast<DWORD>(png.size()), &written, nullptr);
    CloseHandle(file);
}

// The table beside the main window, most pixels first, the first colour (the flat patches)
// selected: its pixels stand out in the picture, and F3 has marked the first of them.
void ShowColourTable() {
    TColorCountMain* main = ColorCountMain;
    RECT m{};
    GetWindowRect(main->Handle(), &m);
    const int gap = 8;
    SetWindowPos(main->Handle(), nullptr, gap, gap, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
    main->ShowColorList();
    TColorListForm* list = main->ColorList();
    SetWindowPos(list->Handle(), nullptr, gap + (m.right - m.left) + gap, gap, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
    list->List->SelectRow(0);
    SetFocus(list->List->Handle());
    list->SetHighlighting(true);
    main->FindHighlightedPixel(true);
    Pump();
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    int argc = 0;
    LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    if (argc < 2) return 2;
    const std::wstring output = argv[1];
    const std::wstring mode = argc >= 3 ? argv[2] : L"";
    const bool zoom = mode == L"zoom";
    InitializeSPIBmp();
    InitializeApplication();
    Application->Initialize();
    Application->SetTitle(L"画像の色数計算");
    const std::wstring picture = WritePicture(zoom);
    SetParamsForTesting({L"quorvel.exe", picture});
    ColorCountMain = Application->CreateForm<TColorCountMain>();
    ColorCountMain->Show();
    // The picture, not the hint that the mouse over it would bring up.
    SendMessageW(ColorCountMain->HintWindow(), TTM_ACTIVATE, FALSE, 0);
    Pump();
    // The eyedropper over a point of the picture: its read-out, then a pick.
    auto pick = [](LPARAM at) {
        HWND view = ColorCountMain->PictureView()->Handle();
        SendMessageW(ColorCountMain->Spoit1->Handle(), BM_CLICK, 0, 0);
        SendMessageW(view, WM_MOUSEMOVE, 0, at);
        SendMessageW(view, WM_LBUTTONDOWN, MK_LBUTTON, at);
        SendMessageW(view, WM_LBUTTONUP, 0, at);
        SendMessageW(view, WM_MOUSEMOVE, 0, at);
    };
    if (zoom) {
        // 1200 % with the grid, over one of the stray pixels.
        ColorCountMain->PictureView()->SetZoom({12, 1}, POINT{0, 0});
        ColorCountMain->PictureView()->SetGrid(true);
        pick(MAKELPARAM(12 * 12 + 6, 9 * 12 + 6));
    } else if (mode == L"highlight") {
        // The flat patches' colour highlighted, one patch pixel marked, at 1/2.
        ColorCountMain->PictureView()->SetZoom({1, 2}, POINT{0, 0});
        ColorCountMain->PictureView()->SetHighlightColors({0xE06030});
        ColorCountMain->PictureView()->ShowPixel(70, 250);
    } else {
        // Over one of the flat patches, counted.
        SendMessageW(ColorCountMain->StartColorCount2->Handle(), BM_CLICK, 0, 0);
        pick(MAKELPARAM(30, 30));
        SendMessageW(ColorCountMain->CountOfColor1->Handle(), BM_CLICK, 0, 0);
    }
    Pump();
    if (mode == L"table") {
        ShowColourTable();
        Capture({ColorCountMain->Handle(), ColorCountMain->ColorList()->Handle()}, output);
    } else {
        Capture({ColorCountMain->Handle()}, output);
    }
    delete Application;
    FinalizeSPIBmp();
    DeleteFileW(picture.c_str());
    return 0;
}
