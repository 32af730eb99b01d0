// Which vector instructions the kernels of this folder are built with. The
// target is tested here and nowhere else: each kernel keeps its SSE2 body
// (every x86-64 has SSE2, and 32-bit x86 built with -msse2, as i686 wheels
// are) beside a portable body written with plain words,
// and the engines call the kernels by name. Defining GLIMOR_PORTABLE (meson
// -Dportable=true) builds the portable bodies alone on any machine, which
// is how they are tested where SSE2 would otherwise be chosen.
#pragma once

#if defined(__SSE2__) && !defined(GLIMOR_PORTABLE)
#define GLIMOR_SSE2 1
#include <cpuid.h>
#include <immintrin.h>
#else
#define GLIMOR_SSE2 0
#endif

#if GLIMOR_SSE2
namespace glimor::simd {

// A kernel that gains much from SSSE3's byte shuffle has a body built for
// it ([[gnu::target("ssse3")]]) beside its SSE2 one and picks between them
// by this flag, asked once when the module is loaded: SSSE3 came after SSE2,
// and an x86-64 without it (Intel before 2006, AMD before 2011) must still
// run the module.
inline const bool kHaveSsse3 = [] {
#if defined(__SSSE3__)
  return true;
#else
  unsigned eax, ebx, ecx, edx;
  return __get_cpuid(1, &eax, &ebx, &ecx, &edx) && (ecx & bit_SSSE3) != 0;
#endif
}();

// AVX2, for the kernels that gain from twice the lanes, asked the same way.
// The processor's flag is not enough: the system must also save the wide
// registers across a switch of threads, which XCR0's bits 1 and 2 say.
inline const bool kHaveAvx2 = [] {
  unsigned eax, ebx, ecx, edx;
  if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx) || (ecx & bit_OSXSAVE) == 0) return false;
  unsigned xcr0, xcr0_high;
  __asm__("xgetbv" : "=a"(xcr0), "=d"(xcr0_high) : "c"(0));
  if ((xcr0 & 6) != 6) return false;
  return __get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx) && (ebx & bit_AVX2) != 0;
}();

// AVX-512 with byte and word lanes (BW) and byte compression (VBMI2), for
// the kernels that pack bytes of any length. The system must save the mask
// and the wide registers too: XCR0's bits 1, 2 and 5 to 7.
inline const bool kHaveAvx512Vbmi2 = [] {
  unsigned eax, ebx, ecx, edx;
  if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx) || (ecx & bit_OSXSAVE) == 0 || (ecx & bit_POPCNT) == 0) return false;
  unsigned xcr0, xcr0_high;
  __asm__("xgetbv" : "=a"(xcr0), "=d"(xcr0_high) : "c"(0));
  if ((xcr0 & 0xe6) != 0xe6) return false;
  if (!__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx)) return false;
  constexpr unsigned kWords = bit_AVX512F | bit_AVX512BW;
  return (ebx & kWords) == kWords && (ecx & bit_AVX512VBMI2) != 0;
}();

}  // namespace glimor::simd
#endif
