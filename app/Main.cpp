// The program entry: the application object, its title, the main window and the message loop.
#include <windows.h>

#include "app/MainUnit1.h"
#include "plugins/SPIBmp.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    using namespace platform;
    // Plug-in formats are registered under the plug-in bitmap, and all go again at the end.
    InitializeSPIBmp();
    InitializeApplication();
    Application->Initialize();
    Application->SetTitle(L"画像の色数計算");
    ColorCountMain = Application->CreateForm<TColorCountMain>();
    Application->Run();
    // Frees the window and everything it owns.
    delete Application;
    Application = nullptr;
    Screen = nullptr;
    FinalizeSPIBmp();
    return 0;
}
