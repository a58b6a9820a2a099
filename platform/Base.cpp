// Exceptions, text conversion, locale-aware number formatting and program arguments.
#include "platform/Base.h"

#include <windows.h>
#include <shellapi.h>

#include <algorithm>
#include <optional>
#include <utility>

#include "platform/Handles.h"

namespace platform {

// The owner keeps raw pointers in order of construction, which is what lets DestroyComponents go
// newest first by popping the back. With no owner, whoever created the component must delete it.
TComponent::TComponent(TComponent* AOwner) : FOwner(AOwner) {
    if (FOwner) FOwner->FComponents.push_back(this);
}

void TComponent::DestroyComponents() {
    // The old value is put back at the end instead of false, so a call made before the destructor
    // leaves later children able to unlink themselves.
    bool wasDestroying = std::exchange(FDestroying, true);
    while (!FComponents.empty()) {
        TComponent* last = FComponents.back();
        FComponents.pop_back();
        last->FOwner = nullptr;  // it must not remove itself from the list we are emptying
        delete last;
    }
    FDestroying = wasDestroying;
}

void TComponent::FreeNotification(TComponent* AComponent) {
    if (!AComponent || AComponent == this) return;
    // Searching one side is enough, because links are made and dropped in pairs.
    if (std::find(FFreeNotifies.begin(), FFreeNotifies.end(), AComponent) != FFreeNotifies.end()) return;
    // Make room on both sides before linking, so a failure leaves no half link.
    FFreeNotifies.reserve(FFreeNotifies.size() + 1);
    AComponent->FFreeNotifies.reserve(AComponent->FFreeNotifies.size() + 1);
    FFreeNotifies.push_back(AComponent);
    AComponent->FFreeNotifies.push_back(this);
}

// Erasing an absent pointer does nothing, so dropping a link that was never made is harmless.
void TComponent::RemoveFreeNotification(TComponent* AComponent) {
    if (!AComponent) return;
    std::erase(FFreeNotifies, AComponent);
    std::erase(AComponent->FFreeNotifies, this);
}

// Watchers are told first, while the owned components still exist; then those are destroyed, and
// last this component leaves its owner's list.
TComponent::~TComponent() {
    // One link at a time: a watcher's Notification may drop other links of ours.
    while (!FFreeNotifies.empty()) {
        TComponent* watcher = FFreeNotifies.back();
        FFreeNotifies.pop_back();
        // Both halves of the link are gone before the call, so a watcher that calls
        // RemoveFreeNotification from its Notification finds nothing left to erase.
        std::erase(watcher->FFreeNotifies, this);
        watcher->Notification(this, TOperation::opRemove);
    }
    DestroyComponents();
    FDestroying = true;
    // This matters when a component is deleted ahead of its owner: left in the list, it would be
    // deleted a second time.
    if (FOwner && !FOwner->FDestroying) {
        auto& siblings = FOwner->FComponents;
        for (auto it = siblings.begin(); it != siblings.end(); ++it) {
            if (*it == this) {
                siblings.erase(it);
                break;
            }
        }
    }
}

// The UTF-8 text is made on first use and kept in the exception, so the returned pointer outlives
// the call. A conversion that throws must not leave a noexcept function, hence the literal.
const char* Exception::what() const noexcept {
    try {
        if (FUtf8.empty()) FUtf8 = WideToUtf8(FMessage);
        return FUtf8.c_str();
    } catch (...) {
        return "Exception";
    }
}

std::wstring DescribeException(const std::exception& e) {
    // Tested first because it already holds UTF-16; other exceptions have what() read as UTF-8.
    if (auto* ex = dynamic_cast<const Exception*>(&e)) return ex->Message();
    if (dynamic_cast<const std::bad_alloc*>(&e)) return L"メモリが不足しています。";
    return Utf8ToWide(e.what());
}

std::wstring SysErrorMessage(unsigned long code) {
    wchar_t* buffer = nullptr;
    DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                 FORMAT_MESSAGE_IGNORE_INSERTS,
                             nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    const UniqueLocal owned(buffer);
    std::wstring text;
    if (n && buffer) text.assign(buffer, n);
    while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' '))
        text.pop_back();
    return text;
}

void RaiseLastOSError(std::wstring_view what) {
    // Read before anything else, since building the strings may itself change the thread's last
    // error.
    DWORD code = GetLastError();
    std::wstring text(what);
    std::wstring sys = SysErrorMessage(code);
    if (!sys.empty()) text += L"\n" + sys;
    throw EOSError(text);
}

namespace {
std::wstring ToWide(UINT codePage, std::string_view s) {
    // The API rejects a zero length, so empty text is answered here. Below, the first call
    // measures and the second converts; with an explicit length no terminator is counted, and
    // three UTF-8 bytes of one kana give n = 1.
    if (s.empty()) return {};
    int n = MultiByteToWideChar(codePage, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
    std::wstring out(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(codePage, 0, s.data(), static_cast<int>(s.size()), out.data(), n);
    return out;
}

std::string FromWide(UINT codePage, std::wstring_view s) {
    if (s.empty()) return {};
    // The last two arguments must be null for CP_UTF8, or the call fails.
    int n = WideCharToMultiByte(codePage, 0, s.data(), static_cast<int>(s.size()), nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(codePage, 0, s.data(), static_cast<int>(s.size()), out.data(), n, nullptr, nullptr);
    return out;
}
}  // namespace

std::wstring Utf8ToWide(std::string_view s) { return ToWide(CP_UTF8, s); }
std::string WideToUtf8(std::wstring_view s) { return FromWide(CP_UTF8, s); }
std::wstring AnsiToWide(std::string_view s) { return ToWide(CP_ACP, s); }
std::string WideToAnsi(std::wstring_view s) { return FromWide(CP_ACP, s); }

namespace {
wchar_t LocaleChar(LCTYPE type, wchar_t fallback) {
    wchar_t buf[8] = {};
    // An empty separator succeeds with only a terminator, so the first character is tested too.
    if (GetLocaleInfoW(LOCALE_USER_DEFAULT, type, buf, 8) > 0 && buf[0] != 0) return buf[0];
    return fallback;
}
}  // namespace

std::wstring FormatFloat(std::wstring_view pattern, double value) {
    // Read on every call: the user may change the locale while the program runs.
    return core::FormatFloat(pattern, value, LocaleChar(LOCALE_STHOUSAND, L','), LocaleChar(LOCALE_SDECIMAL, L'.'));
}

namespace {
std::optional<std::vector<std::wstring>>& TestParams() {
    static std::optional<std::vector<std::wstring>> params;
    return params;
}
std::vector<std::wstring> SystemParams() {
    std::vector<std::wstring> out;
    int argc = 0;
    LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    const UniqueLocal owned(argv);
    if (argv)
        for (int i = 0; i < argc; ++i) out.emplace_back(argv[i]);
    return out;
}
const std::vector<std::wstring>& Params() {
    if (TestParams()) return *TestParams();
    static const std::vector<std::wstring> params = SystemParams();
    return params;
}
}  // namespace

// The program name is not counted: {"app", "a.png"} gives 1, and an empty list gives 0, not -1.
int ParamCount() { return Params().empty() ? 0 : static_cast<int>(Params().size()) - 1; }

std::wstring ParamStr(int index) {
    const auto& p = Params();
    if (index < 0 || index >= static_cast<int>(p.size())) return {};
    return p[static_cast<size_t>(index)];
}

// An empty vector is still a replacement: ParamCount is then 0 and ParamStr(0) is empty.
void SetParamsForTesting(std::vector<std::wstring> args) { TestParams() = std::move(args); }

}  // namespace platform
