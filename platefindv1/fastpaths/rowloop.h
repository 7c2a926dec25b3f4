// Marks the loops that carry the engine's pixel work. They are plain loops
// the compiler vectorises; on x86-64 each is compiled twice, for AVX2 and for
// the SSE2 baseline of the distribution's builds, and the loader picks the
// one the processor runs.
#pragma once

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define PLATEFINDV1_ROWLOOP __attribute__((target_clones("avx2", "default")))
#else
#define PLATEFINDV1_ROWLOOP
#endif
