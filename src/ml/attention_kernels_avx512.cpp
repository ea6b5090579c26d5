// The decoded token's attention products for processors with AVX-512 (F) and
// F16C. This file alone is compiled for those instructions; it runs only after
// the processor and the operating system said they support them.

#define ORVANE_HALF_ATTENTION_ENTRY avx512HalfAttention
#define ORVANE_HALF_ATTENTION_NAME "avx512"
#include "ml/attention_kernels.inc"
