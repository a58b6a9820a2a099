// Reading the registry: open a key for reading only and read its string values. Nothing here
// creates or writes a key.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

#include "platform/Base.h"

namespace platform {

class ERegistryException : public Exception { using Exception::Exception; };

class TRegistry : public TObject {
public:
    explicit TRegistry(HKEY ARootKey = HKEY_CURRENT_USER) noexcept : FRootKey(ARootKey) {}
    ~TRegistry() override { CloseKey(); }

    HKEY RootKey() const noexcept { return FRootKey; }
    // Opens Key (a leading backslash is allowed) under the root key for reading; false when it
    // does not exist or cannot be opened. An open key is closed first.
    bool OpenKeyReadOnly(std::wstring_view Key);
    void CloseKey() noexcept;
    bool ValueExists(std::wstring_view Name) const;
    // The string value Name of the open key ("" when it does not exist), as stored: an expandable
    // string is not expanded. Raises ERegistryException for a value of another type or a failed read.
    std::wstring ReadString(std::wstring_view Name) const;

private:
    HKEY FRootKey;
    HKEY FCurrentKey = nullptr;
};

}  // namespace platform
