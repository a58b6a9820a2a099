// Reading string values of a registry key opened for reading only.
#include "platform/Registry.h"

#include <vector>

namespace platform {

bool TRegistry::OpenKeyReadOnly(std::wstring_view Key) {
    CloseKey();
    if (!Key.empty() && Key.front() == L'\\') Key.remove_prefix(1);
    const std::wstring key(Key);
    HKEY opened = nullptr;
    if (RegOpenKeyExW(FRootKey, key.c_str(), 0, KEY_READ, &opened) != ERROR_SUCCESS) return false;
    FCurrentKey = opened;
    return true;
}

void TRegistry::CloseKey() noexcept {
    if (FCurrentKey) RegCloseKey(FCurrentKey);
    FCurrentKey = nullptr;
}

bool TRegistry::ValueExists(std::wstring_view Name) const {
    if (!FCurrentKey) return false;
    const std::wstring name(Name);
    return RegQueryValueExW(FCurrentKey, name.c_str(), nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS;
}

std::wstring TRegistry::ReadString(std::wstring_view Name) const {
    const std::wstring name(Name);
    auto fail = [&] {
        throw ERegistryException(Format(L"レジストリの値 %s を読み込めません。", {name}));
    };
    if (!FCurrentKey) fail();
    // The value may change between asking its size and reading it: try again with the new size.
    for (int attempt = 0; attempt < 4; ++attempt) {
        DWORD type = 0, bytes = 0;
        LONG r = RegQueryValueExW(FCurrentKey, name.c_str(), nullptr, &type, nullptr, &bytes);
        if (r == ERROR_FILE_NOT_FOUND) return {};
        if (r != ERROR_SUCCESS) fail();
        if (type != REG_SZ && type != REG_EXPAND_SZ) fail();
        std::vector<wchar_t> buffer(bytes / sizeof(wchar_t) + 1, L'\0');
        DWORD got = static_cast<DWORD>((buffer.size() - 1) * sizeof(wchar_t));
        r = RegQueryValueExW(FCurrentKey, name.c_str(), nullptr, &type,
                             reinterpret_cast<BYTE*>(buffer.data()), &got);
        if (r == ERROR_MORE_DATA) continue;
        if (r == ERROR_FILE_NOT_FOUND) return {};
        if (r != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ)) fail();
        // Stored strings need not end in a NUL; the buffer's last element always is one.
        std::wstring text(buffer.data(), got / sizeof(wchar_t));
        const std::size_t nul = text.find(L'\0');
        if (nul != std::wstring::npos) text.resize(nul);
        return text;
    }
    fail();
    return {};
}

}  // namespace platform
