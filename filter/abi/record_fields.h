// Host records are byte layouts fixed by the host: fields are read and written
// as 32-bit little-endian values at byte offsets, never through C++ structs,
// because some records are byte-packed with fields at odd offsets.
#pragma once

#include <cstdint>

#include "filter/abi/conventions.h"

inline uint32_t ReadField(const void* record, uint32_t offset)
{
    const uint8_t* p = static_cast<const uint8_t*>(record) + offset;
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

inline int32_t ReadSignedField(const void* record, uint32_t offset)
{
    return int32_t(ReadField(record, offset));
}

inline void WriteField(void* record, uint32_t offset, uint32_t value)
{
    uint8_t* p = static_cast<uint8_t*>(record) + offset;
    p[0] = uint8_t(value);
    p[1] = uint8_t(value >> 8);
    p[2] = uint8_t(value >> 16);
    p[3] = uint8_t(value >> 24);
}

// Pointer and function fields: 32-bit values that hold an address.
template <typename T = void>
inline T* ReadPointerField(const void* record, uint32_t offset)
{
    return reinterpret_cast<T*>(uintptr_t(ReadField(record, offset)));
}

template <typename Fn>
inline Fn ReadFunctionField(const void* record, uint32_t offset)
{
    return reinterpret_cast<Fn>(uintptr_t(ReadField(record, offset)));
}

inline uint32_t PointerValue(const void* p)
{
    return uint32_t(uintptr_t(p));
}

inline uint16_t ReadU16(const uint8_t* p)
{
    return uint16_t(p[0] | p[1] << 8);
}
