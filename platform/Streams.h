// Byte streams: the abstract TStream, a growable in-memory stream and a Windows file stream.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/Base.h"
#include "platform/Handles.h"

namespace platform {

class EFCreateError : public EStreamError { using EStreamError::EStreamError; };
class EWriteError : public EStreamError { using EStreamError::EStreamError; };

enum class TSeekOrigin { soBeginning, soCurrent, soEnd };
inline constexpr TSeekOrigin soBeginning = TSeekOrigin::soBeginning;
inline constexpr TSeekOrigin soCurrent = TSeekOrigin::soCurrent;
inline constexpr TSeekOrigin soEnd = TSeekOrigin::soEnd;

class TStream : public TObject {
public:
    // Reads up to count bytes; returns how many were read (0 at the end).
    virtual std::size_t Read(void* Buffer, std::size_t Count) = 0;
    // Writes up to count bytes; returns how many were written.
    virtual std::size_t Write(const void* Buffer, std::size_t Count) = 0;
    // Moves the position and returns the new one.
    virtual std::int64_t Seek(std::int64_t Offset, TSeekOrigin Origin) = 0;

    std::int64_t Position() { return Seek(0, soCurrent); }
    void SetPosition(std::int64_t Pos) { Seek(Pos, soBeginning); }
    virtual std::int64_t Size();
    virtual void SetSize(std::int64_t NewSize);

    // Like Read and Write, but anything short of count raises EReadError / EWriteError.
    void ReadBuffer(void* Buffer, std::size_t Count);
    void WriteBuffer(const void* Buffer, std::size_t Count);
    // Copies count bytes from source's position; count 0 copies all of source from position 0.
    // Returns the number of bytes copied.
    std::int64_t CopyFrom(TStream& Source, std::int64_t Count);
};

// A stream held in one block of memory. Bytes past the written ones are uninitialised until
// written: SetSize does not clear what it adds.
class TMemoryStream : public TStream {
public:
    TMemoryStream() = default;

    std::size_t Read(void* Buffer, std::size_t Count) override;
    std::size_t Write(const void* Buffer, std::size_t Count) override;
    std::int64_t Seek(std::int64_t Offset, TSeekOrigin Origin) override;
    std::int64_t Size() override { return static_cast<std::int64_t>(FSize); }
    void SetSize(std::int64_t NewSize) override;

    // The stream's bytes: Size() of them (nullptr while nothing was ever allocated).
    std::uint8_t* Memory() noexcept { return FMemory.get(); }
    const std::uint8_t* Memory() const noexcept { return FMemory.get(); }
    void Clear();
    // Replaces the contents with the whole of the stream / file; the position ends at 0.
    void LoadFromStream(TStream& Stream);
    void LoadFromFile(const std::wstring& FileName);
    void SaveToStream(TStream& Stream);
    void SaveToFile(const std::wstring& FileName);

private:
    void Reserve(std::size_t capacity);

    std::unique_ptr<std::uint8_t[]> FMemory;
    std::size_t FSize = 0;
    std::size_t FCapacity = 0;
    std::size_t FPosition = 0;  // may lie past FSize; a write there fills the gap with zeros
};

// Reads bytes that someone else holds, for as long as they hold them; writing raises EWriteError.
class TBorrowedMemoryStream : public TStream {
public:
    TBorrowedMemoryStream(const std::uint8_t* Data, std::size_t Size) noexcept : FData(Data), FSize(Data ? Size : 0) {}

    std::size_t Read(void* Buffer, std::size_t Count) override;
    std::size_t Write(const void* Buffer, std::size_t Count) override;
    std::int64_t Seek(std::int64_t Offset, TSeekOrigin Origin) override;
    std::int64_t Size() override { return static_cast<std::int64_t>(FSize); }

private:
    const std::uint8_t* FData;
    std::size_t FSize;
    std::size_t FPosition = 0;  // may lie past FSize; reads there give nothing
};

// Open modes: one access mode or'ed with one sharing mode. fmCreate creates or truncates the
// file for reading and writing; or'ed with a sharing mode it uses that, alone it denies writers.
inline constexpr std::uint16_t fmCreate = 0xFF00;
inline constexpr std::uint16_t fmOpenRead = 0x0000;
inline constexpr std::uint16_t fmOpenWrite = 0x0001;
inline constexpr std::uint16_t fmOpenReadWrite = 0x0002;
inline constexpr std::uint16_t fmShareCompat = 0x0000;  // like fmShareDenyNone
inline constexpr std::uint16_t fmShareExclusive = 0x0010;
inline constexpr std::uint16_t fmShareDenyWrite = 0x0020;
inline constexpr std::uint16_t fmShareDenyRead = 0x0030;
inline constexpr std::uint16_t fmShareDenyNone = 0x0040;

class TFileStream : public TStream {
public:
    // Opens (or with fmCreate creates) the file; raises EFOpenError / EFCreateError with the
    // file's name and the system's reason.
    TFileStream(const std::wstring& FileName, std::uint16_t Mode);

    std::size_t Read(void* Buffer, std::size_t Count) override;
    std::size_t Write(const void* Buffer, std::size_t Count) override;
    std::int64_t Seek(std::int64_t Offset, TSeekOrigin Origin) override;
    std::int64_t Size() override;
    void SetSize(std::int64_t NewSize) override;

    const std::wstring& FileName() const noexcept { return FFileName; }
    HANDLE Handle() const noexcept { return FHandle.Get(); }

private:
    std::wstring FFileName;
    UniqueFile FHandle;
};

}  // namespace platform
