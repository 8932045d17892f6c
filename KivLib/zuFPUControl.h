// The processor's floating-point control state, kept around calls into
// foreign code that may change it (window creation, libraries loaded at run
// time). The i686 form saves the x87 control word (and MXCSR where the
// compiler uses SSE); the x86_64 form saves both, since its doubles live in
// SSE registers and long doubles in the x87 unit.
#pragma once

#include <cstdint>

#if defined(__x86_64__) || defined(__SSE__)
#include <xmmintrin.h>
#endif

struct TFPUState {
    uint16_t X87 = 0;
    uint32_t Sse = 0;
};

// The x87 control word of double precision, rounding to nearest, every
// exception masked; and the MXCSR of the same rules.
constexpr uint16_t FPUForeignControlWord = 0x27F;
constexpr uint32_t SseForeignControl = 0x1F80;

inline TFPUState SaveFPU()
{
    TFPUState s;
#if defined(__x86_64__) || defined(__i386__)
    __asm__ __volatile__("fnstcw %0" : "=m"(s.X87));
#endif
#if defined(__x86_64__) || defined(__SSE__)
    s.Sse = _mm_getcsr();
#endif
    return s;
}

// Clears the pending exception flags and puts the saved state back.
inline void RestoreFPU(const TFPUState& s)
{
#if defined(__x86_64__) || defined(__i386__)
    __asm__ __volatile__("fnclex\n\tfldcw %0" : : "m"(s.X87));
#endif
#if defined(__x86_64__) || defined(__SSE__)
    _mm_setcsr(s.Sse);
#endif
}

// Sets the control state of FPUForeignControlWord (and SseForeignControl)
// with the exception flags cleared.
inline void SetForeignFPU()
{
    RestoreFPU(TFPUState{FPUForeignControlWord, SseForeignControl});
}
