// The wide quantised kernels for processors with AVX-512 (F, BW and VL), its
// byte dot products (VNNI) and FMA: one instruction a block of 4-bit codes
// where the plain AVX-512 set needs two. This file alone is compiled for those
// instructions; it runs only after the processor and the operating system said
// they support them.

#define ORVANE_WIDE_ENTRY avx512VnniKernels
#define ORVANE_WIDE_NAME "avx512-vnni"
#define ORVANE_WIDE_INT8 avx512VnniInt8MatMul()
#define ORVANE_WIDE_INT8_PEAK avx512VnniInt8Peak
#define ORVANE_WIDE_INT8_ROWS avx512VnniInt8Rows
#define ORVANE_WIDE_INT8_CODE avx512VnniInt8Code()
#include "ml/quant_kernels_wide.inc"

#define ORVANE_INT8_ENTRY avx512VnniInt8MatMul
#define ORVANE_INT8_PEAK avx512VnniInt8Peak
#define ORVANE_INT8_ROWS avx512VnniInt8Rows
#define ORVANE_INT8_CODE avx512VnniInt8Code
#include "ml/quant_matmul_int8.inc"
