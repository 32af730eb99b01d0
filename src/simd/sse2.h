// Whether the SSE2 paths are compiled: on every x86-64 target, unless
// GLIMOR_NO_SSE2 asks for the portable ones, which the native tests build
// too so that both are checked on the same machine.
#pragma once

#if defined(__SSE2__) && !defined(GLIMOR_NO_SSE2)
#define GLIMOR_SSE2 1
#include <emmintrin.h>
#else
#define GLIMOR_SSE2 0
#endif
