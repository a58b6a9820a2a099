// The component layer's base: root object, exception hierarchy, text helpers and program arguments.
#pragma once

#include <exception>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/Format.h"

namespace platform {

// Root of every object the layer hands out as a "Sender".
class TObject {
public:
    TObject() = default;
    TObject(const TObject&) = delete;
    TObject& operator=(const TObject&) = delete;
    virtual ~TObject() = default;
};

// The callback of an event that only names its sender.
using TNotifyEvent = std::function<void(TObject* Sender)>;

// What a watched component reports to its watchers. Only its destruction is reported: nothing in
// the layer needs to hear of insertions.
enum class TOperation { opRemove };

// A component has an owner that destroys it: destroying a component destroys everything it owns,
// newest first. Create owned components with `new T(owner)`; the owner takes them.
class TComponent : public TObject {
public:
    explicit TComponent(TComponent* AOwner);
    ~TComponent() override;
    TComponent* Owner() const noexcept { return FOwner; }
    int ComponentCount() const noexcept { return static_cast<int>(FComponents.size()); }
    TComponent* Components(int index) const { return FComponents.at(static_cast<size_t>(index)); }
    // Runs after the owner has built all its components (a form calls it on itself).
    virtual void Loaded() {}

    // Links this component and AComponent (which need not share an owner): whichever of the two
    // is destroyed first calls the other's Notification with itself and opRemove, and the link
    // is gone on both sides, so neither keeps a pointer to the other. Linking twice is one link.
    void FreeNotification(TComponent* AComponent);
    // Drops the link again, on both sides.
    void RemoveFreeNotification(TComponent* AComponent);

protected:
    // Destroys every owned component now, newest first (a window does this while it still exists).
    void DestroyComponents();
    // AComponent, linked by FreeNotification, is being destroyed: only its TComponent part is
    // left, so compare the pointer and call nothing on it. Runs inside a destructor: must not
    // raise.
    virtual void Notification(TComponent* AComponent, TOperation Operation) noexcept {}

private:
    TComponent* FOwner;
    std::vector<TComponent*> FComponents;
    std::vector<TComponent*> FFreeNotifies;  // linked components, each also has us in its list
    bool FDestroying = false;
};

// Base of every error the program reports. The message is what the user reads (UTF-16).
class Exception : public std::exception {
public:
    explicit Exception(std::wstring message) : FMessage(std::move(message)) {}
    const std::wstring& Message() const noexcept { return FMessage; }
    const char* what() const noexcept override;  // UTF-8 form, for logs and test output

private:
    std::wstring FMessage;
    mutable std::string FUtf8;
};

// Silent: ends an operation without a message.
class EAbort : public Exception {
public:
    EAbort() : Exception(L"操作は中止されました") {}
};
class EInvalidGraphic : public Exception { using Exception::Exception; };
class EInvalidGraphicOperation : public Exception { using Exception::Exception; };
class EOutOfResources : public Exception { using Exception::Exception; };
class EListError : public Exception { using Exception::Exception; };
class EStreamError : public Exception { using Exception::Exception; };
class EFOpenError : public EStreamError { using EStreamError::EStreamError; };
class EReadError : public EStreamError { using EStreamError::EStreamError; };
class EOSError : public Exception { using Exception::Exception; };

// Turns any exception in flight into an Exception message (for handlers that must not let
// anything escape: window procedures, timer and plug-in callbacks).
std::wstring DescribeException(const std::exception& e);

// The system's text for a Windows error code, trimmed ("" when it has none).
std::wstring SysErrorMessage(unsigned long code);
// Raises EOSError for the thread's last error, with `what` in front.
[[noreturn]] void RaiseLastOSError(std::wstring_view what);

std::wstring Utf8ToWide(std::string_view s);
std::string WideToUtf8(std::wstring_view s);
// The system's single-byte (or double-byte) code page, which plug-ins speak. A character it lacks
// becomes the code page's default character.
std::wstring AnsiToWide(std::string_view s);
std::string WideToAnsi(std::wstring_view s);

using core::Format;
using core::FormatArg;
// Float formatting with the thousands and decimal separators of the user's locale.
std::wstring FormatFloat(std::wstring_view pattern, double value);

// Program arguments: ParamStr(0) is the program, 1.. the arguments. Tests may replace them.
int ParamCount();
std::wstring ParamStr(int index);
void SetParamsForTesting(std::vector<std::wstring> args);  // args[0] is the program name

}  // namespace platform
