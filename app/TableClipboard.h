// Rows of text cells on the clipboard: tab-separated lines for every program, and the same rows
// as an HTML table whose cells spreadsheets take as text.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

using TextTable = std::vector<std::vector<std::wstring>>;

// Replaces the clipboard's contents with the rows; raises an Exception when the clipboard cannot
// be opened or refuses the text.
void CopyTableToClipboard(HWND Owner, const TextTable& Rows);

// The HTML clipboard block of the rows (the header with its byte offsets, then the table).
std::string HtmlClipboardBlock(const TextTable& Rows);
// The tab-separated lines of the rows, each ended by CR LF.
std::wstring ClipboardText(const TextTable& Rows);
