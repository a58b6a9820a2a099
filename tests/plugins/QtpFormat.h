/* QtpFormat.h: the test picture format QTP that the test plug-ins decode, and the other facts the
   plug-ins and the tests must agree on (log variable, the floating-point state one variant leaves
   behind, the long description). Plain C, shared by TestPlugin.c and the C++ test helpers.

   A QTP file carries the exact blocks a plug-in returns, so that a test decides the output to the
   byte. All numbers are unsigned 32-bit little-endian; the sections follow the header in this
   order without gaps:

     offset  size   field
     0       4      magic "QTP1"
     4       4      flags (QTP_* below)
     8       4      infoLength     bytes of BITMAPINFO content carried (header of any size,
                                   masks, colour table)
     12      4      infoAlloc      size of the BITMAPINFO block GetPicture allocates
     16      4      bitsLength     bytes of pixel content carried
     20      4      bitsAlloc      size of the pixel block GetPicture allocates
     24      4      textLength     bytes of the info text GetPictureInfo may return
     28      4      progressCount  number of progress reports GetPicture makes
     32      infoLength, bitsLength, textLength   the three contents
     ...     8 * progressCount  the reports: signed 32-bit num, then signed 32-bit denom

   GetPicture allocates each block with LocalAlloc (zero-filled) at its allocation size and copies
   as much of the carried content as fits, so an allocation smaller than the content gives a block
   shorter than its header claims. */
#ifndef QUORVEL_QTP_FORMAT_H
#define QUORVEL_QTP_FORMAT_H

#include <stddef.h>
#include <stdint.h>

#include "abi/SusieApi.h"

#define QTP_MAGIC "QTP1"
#define QTP_MAGIC_SIZE 4
#define QTP_HEADER_SIZE 32
#define QTP_OFFSET_FLAGS 4
#define QTP_OFFSET_INFO_LENGTH 8
#define QTP_OFFSET_INFO_ALLOC 12
#define QTP_OFFSET_BITS_LENGTH 16
#define QTP_OFFSET_BITS_ALLOC 20
#define QTP_OFFSET_TEXT_LENGTH 24
#define QTP_OFFSET_PROGRESS_COUNT 28
#define QTP_PROGRESS_REPORT_SIZE 8

/* Behaviour flags of one file. */
#define QTP_FAIL_INFO 0x01u         /* GetPictureInfo answers SUSIE_BROKEN_DATA */
#define QTP_INFO_TEXT 0x02u         /* GetPictureInfo returns the text in a block ending with a NUL */
#define QTP_INFO_TEXT_NO_NUL 0x04u  /* ... in a block of exactly textLength bytes, no NUL */
#define QTP_FAIL_PICTURE 0x08u      /* GetPicture answers SUSIE_BROKEN_DATA and allocates nothing */
#define QTP_NULL_INFO_HANDLE 0x10u  /* GetPicture succeeds but stores a null BITMAPINFO handle */
#define QTP_NULL_BITS_HANDLE 0x20u  /* GetPicture succeeds but stores a null pixel handle */
#define QTP_MOVEABLE 0x40u          /* every block is LMEM_MOVEABLE instead of LMEM_FIXED */
#define QTP_IGNORE_STOP 0x80u       /* GetPicture reports all its progress, whatever the callback
                                       answers, and then succeeds */

/* How many bytes IsSupported may read at its data word (the ABI's probe size). */
#define QTP_SUPPORT_BYTES SUSIE_PROBE_SIZE

/* Names a file to which every plug-in export appends one line per call. */
#define QTP_LOG_VARIABLE "QUORVEL_TEST_PLUGIN_LOG"

/* What the floating-point-disturbing variant loads on every call: x87 with invalid, zero-divide
   and overflow unmasked, 64-bit precision, rounding toward zero (bit 6 is reserved and always
   reads 1); SSE likewise, its flags cleared. Windows starts threads with 0x027F and 0x1F80. */
#define QTP_DISTURBED_X87_CONTROL 0x0F72u
#define QTP_DISTURBED_MXCSR 0x7900u

/* The long description of the variants that cut it: QTP_LONG_DESCRIPTION_LENGTH characters, the
   i-th being QtpLongDescriptionChar(i). */
#define QTP_LONG_DESCRIPTION_LENGTH 300
static inline char QtpLongDescriptionChar(size_t i) { return (char)('a' + i % 26); }

static inline uint32_t QtpRead32(const unsigned char* p) {
    return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

/* 32-bit FNV-1a, the hash the log gives of the bytes IsSupported was shown. */
static inline uint32_t QtpFnv1a(const void* data, size_t size) {
    const unsigned char* p = (const unsigned char*)data;
    uint32_t hash = 2166136261u;
    for (size_t i = 0; i < size; ++i) {
        hash ^= p[i];
        hash *= 16777619u;
    }
    return hash;
}

#endif
