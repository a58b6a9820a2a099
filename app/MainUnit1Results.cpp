// MainUnit1Results.cpp: the results on the clipboard (Ctrl+C): plain text lines for messages and
// the same lines as a table of text cells for spreadsheets.
#include <cstdio>
#include <cstring>
#include <string>

#include "app/MainUnit1.h"
#include "core/ScopeExit.h"
#include "platform/Base.h"
#include "platform/Handles.h"

using namespace platform;

namespace {

// A value can never break its line or cell: file names cannot hold these, but a line break in a
// value would shift every row after it.
std::wstring OneLine(std::wstring text) {
    for (wchar_t& c : text)
        if (c == L'\t' || c == L'\r' || c == L'\n') c = L' ';
    return text;
}

std::wstring HtmlEscaped(const std::wstring& text) {
    std::wstring out;
    for (wchar_t c : text) {
        switch (c) {
        case L'&': out += L"&amp;"; break;
        case L'<': out += L"&lt;"; break;
        case L'>': out += L"&gt;"; break;
        case L'"': out += L"&quot;"; break;
        default: out += c;
        }
    }
    return out;
}

// Pasted as plain text, a spreadsheet turns "1,234" and "66.667%" into numbers, a leading '=' or
// '+' into a formula and a leading '#' into an error. Spreadsheets prefer the HTML clipboard
// format when it is there, and read each cell marked as text (the two attributes are the common
// spreadsheets' ways of saying so) exactly as it is written.
std::string HtmlClipboardBlock(const std::vector<std::pair<std::wstring, std::wstring>>& lines) {
    std::wstring table = L"<table>";
    for (const auto& [label, value] : lines) {
        table += L"<tr>";
        for (const std::wstring* cell : {&label, &value})
            table += L"<td style=\"mso-number-format:'\\@'\" sdnum=\"1033;0;@\">" + HtmlEscaped(OneLine(*cell)) + L"</td>";
        table += L"</tr>";
    }
    table += L"</table>";
    const std::string before = "<html><head><meta charset=\"utf-8\"></head><body><!--StartFragment-->";
    const std::string fragment = WideToUtf8(table);
    const std::string after = "<!--EndFragment--></body></html>";
    // The header gives byte offsets into the whole block, itself included; ten digits each keep
    // its length fixed.
    const char* headerPattern = "Version:0.9\r\nStartHTML:%010zu\r\nEndHTML:%010zu\r\nStartFragment:%010zu\r\nEndFragment:%010zu\r\n";
    char header[160];
    const size_t headerLength = static_cast<size_t>(std::snprintf(header, sizeof header, headerPattern, size_t{0}, size_t{0}, size_t{0}, size_t{0}));
    const size_t startFragment = headerLength + before.size();
    const size_t endFragment = startFragment + fragment.size();
    std::snprintf(header, sizeof header, headerPattern, headerLength, endFragment + after.size(), startFragment, endFragment);
    return header + before + fragment + after;
}

// A moveable global block holding the bytes, as the clipboard takes it.
UniqueGlobal GlobalCopy(const void* data, size_t bytes) {
    UniqueGlobal block(GlobalAlloc(GMEM_MOVEABLE, bytes));
    void* locked = block ? GlobalLock(block.Get()) : nullptr;
    if (!locked) throw EOutOfResources(L"クリップボードにコピーするためのメモリが足りません。");
    std::memcpy(locked, data, bytes);
    GlobalUnlock(block.Get());
    return block;
}

}  // namespace

std::vector<std::pair<std::wstring, std::wstring>> TColorCountMain::ResultLines() const {
    if (FFileName.empty()) return {};
    const TColor color = ColorPanel1->Color();
    const unsigned r = color & 0xFF, g = (color >> 8) & 0xFF, b = (color >> 16) & 0xFF;
    wchar_t hex[8];
    std::swprintf(hex, 8, L"#%02X%02X%02X", r, g, b);
    return {
        {L"ファイル名", FFileName},
        {L"画像サイズ", FSizeText},
        {L"総Pixel", Pix1->Caption()},
        {L"総色数", All1->Caption()},
        {L"出現数", Sel1->Caption()},
        {L"使用頻度", Per1->Caption()},
        {L"選択色", Format(L"%d, %d, %d", {r, g, b})},
        {L"選択色 (16進)", hex},
        {L"ソート関数", FCountedWith.empty() ? std::wstring(L"未計測") : FCountedWith},
        {L"処理時間", Time1->Caption()},
    };
}

void TColorCountMain::CopyResults() {
    const auto lines = ResultLines();
    if (lines.empty()) return;
    std::wstring text;
    for (const auto& [label, value] : lines) text += OneLine(label) + L"\t" + OneLine(value) + L"\r\n";
    const std::string html = HtmlClipboardBlock(lines);

    // Another program may hold the clipboard open for a moment (clipboard managers read every
    // change); a short wait lets it finish.
    bool opened = false;
    for (int attempt = 0; attempt < 10 && !(opened = OpenClipboard(Handle())); ++attempt) Sleep(20);
    if (!opened) throw Exception(L"クリップボードを開けませんでした。");
    core::ScopeExit close([] { CloseClipboard(); });
    EmptyClipboard();
    // Once the clipboard has taken a block it owns it; one it refused is still ours to free.
    UniqueGlobal unicode = GlobalCopy(text.c_str(), (text.size() + 1) * sizeof(wchar_t));
    if (!SetClipboardData(CF_UNICODETEXT, unicode.Get())) throw Exception(L"クリップボードにコピーできませんでした。");
    unicode.Release();
    // The table is an extra for spreadsheets; the text alone pastes everywhere.
    if (const UINT htmlFormat = RegisterClipboardFormatW(L"HTML Format")) {
        UniqueGlobal table = GlobalCopy(html.c_str(), html.size() + 1);
        if (SetClipboardData(htmlFormat, table.Get())) table.Release();
    }
}

bool TColorCountMain::FormShortCut(WORD Key, TShiftState Shift) {
    if (ViewShortCut(Key, Shift)) return true;
    if (Key != 'C' || (Shift & (ssCtrl | ssAlt | ssShift)) != ssCtrl) return false;
    // A control with a text selection of its own (an edit box) copies that instead.
    if (HWND focus = GetFocus(); focus && (SendMessageW(focus, WM_GETDLGCODE, 0, 0) & DLGC_HASSETSEL)) return false;
    CopyResults();
    return true;
}
