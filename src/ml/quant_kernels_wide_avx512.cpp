// The wide quantised kernels for processors with AVX-512 (F, BW and VL) and
// FMA. This file alone is compiled for those instructions; it runs only after
// the processor and the operating system said they support them.

#define ORVANE_WIDE_ENTRY avx512Kernels
#define ORVANE_WIDE_NAME "avx512"
#define ORVANE_WIDE_INT8 avx512Int8MatMul()
#define ORVANE_WIDE_INT8_PEAK avx512Int8Peak
#define ORVANE_WIDE_INT8_ROWS avx512Int8Rows
#define ORVANE_WIDE_INT8_CODE avx512Int8Code()
#include "ml/quant_kernels_wide.inc"

#define ORVANE_INT8_ENTRY avx512Int8MatMul
#define ORVANE_INT8_PEAK avx512Int8Peak
#define ORVANE_INT8_ROWS avx512Int8Rows
#define ORVANE_INT8_CODE avx512Int8Code
#include "ml/quant_matmul_int8.inc"
