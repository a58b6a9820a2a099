// The real main window for the benchmarks that time what it does.
#pragma once

#include <cstdio>

#include "app/MainUnit1.h"

namespace bench {

// Makes the application and the main window (shown, no picture); errors are printed.
inline TColorCountMain* MakeWindow(const wchar_t* program) {
    platform::SetParamsForTesting({program});
    platform::InitializeApplication();
    platform::Application->Initialize();
    platform::Application->OnException = [](platform::TObject*, const std::exception& e) {
        std::printf("error: %s\n", e.what());
    };
    auto* form = platform::Application->CreateForm<TColorCountMain>();
    form->Show();
    platform::Application->ProcessMessages();
    return form;
}

}  // namespace bench
