// The program entry: the application object, its title, the main window and the message loop.
#include <windows.h>

#include "app/MainUnit1.h"
#include "plugins/SPIBmp.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    using namespace platform;
    // Plug-in formats are registered under the plug-in bitmap, and all go again at the end.
    InitializeSPIBmp();
    // A failure while the window is built (no window, font or glyph) is shown, and the program
    // ends with 1; the application and the window are freed whichever way it ends.
    const int result = RunApplication([] {
        Application->Initialize();
        Application->SetTitle(L"画像の色数計算");
        ColorCountMain = Application->CreateForm<TColorCountMain>();
        Application->Run();
        ColorCountMain = nullptr;
    });
    FinalizeSPIBmp();
    return result;
}
