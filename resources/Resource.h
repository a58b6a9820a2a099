// Names of the resources that quorvel.rc builds into the program, for LoadIconW, LoadCursorW and LoadImageW.
#pragma once

namespace res {

// The program icon: 32 x 32 and 16 x 16, 16 colours.
inline constexpr wchar_t MAINICON[] = L"MAINICON";

// Cursors, 32 x 32. Both hands have their hot spot at (3, 6); the eyedropper's is its tip, (2, 29).
inline constexpr wchar_t CRHANDOPEN[] = L"CRHANDOPEN";
inline constexpr wchar_t CRHANDCLOSE[] = L"CRHANDCLOSE";
inline constexpr wchar_t CRSPOITICON[] = L"CRSPOITICON";

// The eyedropper glyph for the toggle button: a 16 x 16, 16-colour bitmap whose olive pixels
// (the colour of its lower-left pixel) are meant to be see-through.
inline constexpr wchar_t SPOITGLYPH[] = L"SPOITGLYPH";

}  // namespace res
