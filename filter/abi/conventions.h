// The filter is a 32-bit component: host records carry pointers and function
// pointers in 32-bit fields, so a 64-bit build must fail here, not at run time.
#pragma once

#include <cstdint>

static_assert(sizeof(void*) == 4, "irast is a 32-bit component: build with the i386 toolchain");

// The host's calling convention for entry points, callbacks and services.
// A host that needs another convention changes this one line.
#define IRAST_CALL __attribute__((cdecl))

// DllMain is called by the operating system, whose convention on Windows is stdcall.
#if defined(_WIN32)
#define IRAST_SYSTEM_CALL __attribute__((stdcall))
#else
#define IRAST_SYSTEM_CALL
#endif

// Entry points are the only symbols the filter library exports.
#if defined(_WIN32)
#define IRAST_EXPORT
#else
#define IRAST_EXPORT __attribute__((visibility("default")))
#endif
