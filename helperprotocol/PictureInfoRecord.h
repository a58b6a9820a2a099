// PictureInfoRecord.h: preparing the picture-info record for GetPictureInfo and finding the text
// handle a plug-in stored in it, where 64-bit plug-ins disagree on its place.
#pragma once

#include <windows.h>

#include "abi/SusieApi.h"

namespace plugins {

// Zeroes the record (some plug-ins leave the position untouched) and, on 64-bit, marks the bytes
// from offset 22 on so that TextHandleOf can tell where the plug-in wrote.
void PresetPictureInfo(SusiePictureInfo& rec);
// The text handle the plug-in stored in a record made ready by PresetPictureInfo, or nullptr.
HLOCAL TextHandleOf(const SusiePictureInfo& rec);

}  // namespace plugins
