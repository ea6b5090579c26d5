// The wide quantised kernels compiled for AVX2 and FMA, each 64-byte vector
// split into two ymm halves: the AVX-512 set's lane logic on processors
// without AVX-512, for the tests and benchmarks to choose by name. The product
// never picks it.

#define ORVANE_WIDE_ENTRY wideOnAvx2Kernels
#define ORVANE_WIDE_NAME "wide-on-avx2"
#define ORVANE_WIDE_INT8 wideOnAvx2Int8MatMul()
#define ORVANE_WIDE_INT8_PEAK wideOnAvx2Int8Peak
#define ORVANE_WIDE_INT8_ROWS wideOnAvx2Int8Rows
#define ORVANE_WIDE_INT8_CODE wideOnAvx2Int8Code()
#include "ml/quant_kernels_wide.inc"

#define ORVANE_INT8_ENTRY wideOnAvx2Int8MatMul
#define ORVANE_INT8_PEAK wideOnAvx2Int8Peak
#define ORVANE_INT8_ROWS wideOnAvx2Int8Rows
#define ORVANE_INT8_CODE wideOnAvx2Int8Code
#include "ml/quant_matmul_int8.inc"
