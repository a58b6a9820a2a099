// The components are windows: the application object must exist before any of them.
#include "platform/Controls.h"

#include "support/TestMain.h"

static const testsupport::ProgramSetUp setUp([] {
    platform::InitializeApplication();
    platform::Application->Initialize();
});
