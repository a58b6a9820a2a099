/* SusieApi.h: the binary interface between the program and Susie import plug-ins: the exported
   functions it calls, the picture-info record, the progress callback and how many bytes
   IsSupported may read. Plain C and standing on nothing but <windows.h>, so that the host, the
   bundled decoder and the test plug-ins all include this one header and none of them reaches
   into another's folder for it.

   32-bit plug-ins (*.spi) take 32-bit arguments throughout. 64-bit plug-ins (*.sph) widen the
   data word, the data length and the callback's user value to pointer size, and their
   picture-info record has two padding bytes before the text handle. Texts are single-byte in the
   system code page. Every function uses the stdcall convention (the only one on 64-bit). */
#ifndef QUORVEL_SUSIE_API_H
#define QUORVEL_SUSIE_API_H

#include <windows.h>

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef LONG_PTR SusieLength;     /* GetPictureInfo / GetPicture data length (signed) */
typedef ULONG_PTR SusieDataWord;  /* IsSupported's second argument: the address of the data */
typedef LONG_PTR SusieUserValue;  /* handed back to the progress callback unchanged */

/* What GetPictureInfo fills in, packed to single bytes. */
#pragma pack(push, 1)
typedef struct SusiePictureInfo {
    int32_t left;
    int32_t top;
    int32_t width;
    int32_t height;
    uint16_t xDensity;
    uint16_t yDensity;
    int16_t colorDepth;
#ifdef _WIN64
    uint8_t padding[2];
#endif
    HLOCAL hInfo; /* local-memory block with a text, or NULL; the caller frees it */
} SusiePictureInfo;
#pragma pack(pop)

#ifdef _WIN64
#define SUSIE_PICTURE_INFO_SIZE 32
#define SUSIE_TEXT_HANDLE_OFFSET 24
#else
#define SUSIE_PICTURE_INFO_SIZE 26
#define SUSIE_TEXT_HANDLE_OFFSET 22
#endif
/* Where a 32-bit plug-in puts the text handle, which some 64-bit plug-ins copy by mistake. */
#define SUSIE_TEXT_HANDLE_OFFSET_32 22

#ifdef __cplusplus
static_assert(sizeof(SusiePictureInfo) == SUSIE_PICTURE_INFO_SIZE, "picture-info record size");
static_assert(offsetof(SusiePictureInfo, hInfo) == SUSIE_TEXT_HANDLE_OFFSET, "text handle offset");
#else
_Static_assert(sizeof(SusiePictureInfo) == SUSIE_PICTURE_INFO_SIZE, "picture-info record size");
_Static_assert(offsetof(SusiePictureInfo, hInfo) == SUSIE_TEXT_HANDLE_OFFSET, "text handle offset");
#endif

/* Answers 0 to go on, anything else to ask the plug-in to stop. */
typedef int(WINAPI* SusieProgressCallback)(int num, int denom, SusieUserValue data);

/* The exports the program calls, by these names. */
typedef int(WINAPI* SusieGetPluginInfoProc)(int infoNo, LPSTR buffer, int bufferLength);
typedef int(WINAPI* SusieIsSupportedProc)(LPCSTR fileName, SusieDataWord data);
typedef int(WINAPI* SusieGetPictureInfoProc)(LPCSTR data, SusieLength length, unsigned int flag,
                                             SusiePictureInfo* info);
typedef int(WINAPI* SusieGetPictureProc)(LPCSTR data, SusieLength length, unsigned int flag, HLOCAL* bitmapInfo,
                                         HLOCAL* bits, SusieProgressCallback progress, SusieUserValue userValue);

/* IsSupported may read this many bytes at its data word, whatever the data's length: the host
   always passes at least this many readable bytes, zero-padded when the data is shorter. */
#define SUSIE_PROBE_SIZE 2048

/* Flag bit: the data argument is the picture's bytes in memory (otherwise it names a file). */
#define SUSIE_DATA_IN_MEMORY 1u

/* Results. The program only tells 0 from the rest; plug-ins say why they failed. */
#define SUSIE_OK 0
#define SUSIE_NOT_IMPLEMENTED (-1)
#define SUSIE_ABORTED 1        /* the progress callback asked to stop */
#define SUSIE_UNKNOWN_FORMAT 2
#define SUSIE_BROKEN_DATA 3
#define SUSIE_NO_MEMORY 4
#define SUSIE_MEMORY_ERROR 5
#define SUSIE_READ_ERROR 6
#define SUSIE_INTERNAL_ERROR 8

#ifdef __cplusplus
}
#endif

#endif
