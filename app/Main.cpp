// The program entry: the application object, its title, the main window and the message loop.
#include <windows.h>

#include "app/MainUnit1.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    using namespace platform;
    InitializeApplication();
    Application->Initialize();
    Application->SetTitle(L"画像の色数計算");
    ColorCountMain = Application->CreateForm<TColorCountMain>();
    Application->Run();
    // Frees the window and everything it owns.
    delete Application;
    Application = nullptr;
    Screen = nullptr;
    return 0;
}
