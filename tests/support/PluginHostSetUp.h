// The plug-in host as the test programs that use it set it up (PluginHostSetUp.cpp): under the
// CPU emulator no stack guard pages in plug-in calls and far longer for the helpers to start and
// answer; the helpers taken from the build's program folder.
#pragma once

#include <string>

namespace testsupport {

// The build's program folder (<build>\\app\\), where the plug-in helpers lie; found from the test
// program's folder upwards.
std::wstring BuildProgramFolder();

}  // namespace testsupport
