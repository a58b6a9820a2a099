// TableClipboard.cpp: rows of text cells on the clipboard as text and as an HTML table.
#include "app/TableClipboard.h"

#include <cstdio>
#include <cstring>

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
}  // namespace

std::string HtmlClipboardBlock(const TextTable& Rows) {
    std::wstring table = L"<table>";
    for (const auto& row : Rows) {
        table += L"<tr>";
        for (const std::wstring& cell : row)
            table += L"<td style=\"mso-number-format:'\\@'\" sdnum=\"1033;0;@\">" + HtmlEscaped(OneLine(cell)) + L"</td>";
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

namespace {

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

std::wstring ClipboardText(const TextTable& Rows) {
    std::wstring text;
    for (const auto& row : Rows) {
        for (std::size_t i = 0; i < row.size(); ++i) text += (i ? L"\t" : L"") + OneLine(row[i]);
        text += L"\r\n";
    }
    return text;
}

void CopyTableToClipboard(HWND Owner, const TextTable& Rows) {
    const std::wstring text = ClipboardText(Rows);
    const std::string html = HtmlClipboardBlock(Rows);

    // Another program may hold the clipboard open for a moment (clipboard managers read every
    // change); a short wait lets it finish.
    bool opened = false;
    for (int attempt = 0; attempt < 10 && !(opened = OpenClipboard(Owner)); ++attempt) Sleep(20);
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
