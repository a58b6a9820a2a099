// MainUnit1Results.cpp: the results on the clipboard (Ctrl+C): plain text lines for messages and
// the same lines as a table of text cells for spreadsheets.
#include <cstdio>
#include <string>

#include "app/MainUnit1.h"
#include "app/TableClipboard.h"
#include "platform/Base.h"

using namespace platform;

namespace {

// "r, g, b" and "#RRGGBB" of a colour value 0x00BBGGRR.
std::pair<std::wstring, std::wstring> ColorTexts(TColor color) {
    const unsigned r = color & 0xFF, g = (color >> 8) & 0xFF, b = (color >> 16) & 0xFF;
    wchar_t hex[8];
    std::swprintf(hex, 8, L"#%02X%02X%02X", r, g, b);
    return {Format(L"%d, %d, %d", {r, g, b}), hex};
}

}  // namespace

std::vector<std::pair<std::wstring, std::wstring>> TColorCountMain::ResultLines() const {
    if (FFileName.empty()) return {};
    const std::wstring notMeasured = L"未計測";
    // 出現数 and 使用頻度 stay what they were counted for while another colour is picked: the
    // colour they belong to is copied with them, and the picked one on lines of its own.
    const auto [picked, pickedHex] = ColorTexts(ColorPanel1->Color());
    const auto [counted, countedHex] =
        FCountedColor ? ColorTexts(*FCountedColor) : std::pair<std::wstring, std::wstring>{notMeasured, notMeasured};
    return {
        {L"ファイル名", FFileName},
        {L"画像サイズ", FSizeText},
        {L"総Pixel", Pix1->Caption()},
        {L"総色数", All1->Caption()},
        {L"ソート関数", FCountedWith.empty() ? notMeasured : FCountedWith},
        {L"出現数", Sel1->Caption()},
        {L"使用頻度", Per1->Caption()},
        {L"出現数の色", counted},
        {L"出現数の色 (16進)", countedHex},
        {L"選択色", picked},
        {L"選択色 (16進)", pickedHex},
        {L"処理時間", Time1->Caption()},
        {L"処理時間の計測", FTimeOf.empty() ? notMeasured : FTimeOf},
    };
}

void TColorCountMain::CopyResults() {
    const auto lines = ResultLines();
    if (lines.empty()) return;
    TextTable rows;
    for (const auto& [label, value] : lines) rows.push_back({label, value});
    CopyTableToClipboard(Handle(), rows);
}

bool TColorCountMain::FormShortCut(WORD Key, TShiftState Shift) {
    if (ViewShortCut(Key, Shift)) return true;
    if (ColorListShortCut(Key, Shift)) return true;
    if (Key != 'C' || (Shift & (ssCtrl | ssAlt | ssShift)) != ssCtrl) return false;
    // A control with a text selection of its own (an edit box) copies that instead.
    if (HWND focus = GetFocus(); focus && (SendMessageW(focus, WM_GETDLGCODE, 0, 0) & DLGC_HASSETSEL)) return false;
    CopyResults();
    return true;
}
