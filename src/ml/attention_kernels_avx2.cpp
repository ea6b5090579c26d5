// The decoded token's attention products for processors with AVX2, FMA and
// F16C. This file alone is compiled for those instructions; it runs only after
// the processor said it supports them.

#define ORVANE_HALF_ATTENTION_ENTRY avx2HalfAttention
#define ORVANE_HALF_ATTENTION_NAME "avx2"
#include "ml/attention_kernels.inc"
