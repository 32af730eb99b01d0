// Which vector instructions the kernels of this folder are built with. The
// target is tested here and nowhere else: each kernel keeps its SSE2 body
// (every x86-64 has SSE2) beside a portable body written with plain words,
// and the engines call the kernels by name. Defining GLIMOR_PORTABLE (meson
// -Dportable=true) builds the portable bodies alone on any machine, which
// is how they are tested where SSE2 would otherwise be chosen.
#pragma once

#if defined(__SSE2__) && !defined(GLIMOR_PORTABLE)
#define GLIMOR_SSE2 1
#include <emmintrin.h>
#else
#define GLIMOR_SSE2 0
#endif
