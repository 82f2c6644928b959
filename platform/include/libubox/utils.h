/* SPDX-License-Identifier: ISC */
/* Small helpers of the libubox stand-in: array sizes, byte order, packing. */
#ifndef LIBUBOX_UTILS_H
#define LIBUBOX_UTILS_H

#include <stddef.h>
#include <stdint.h>

#ifndef ARRAY_SIZE
/* Counts array elements and converts integers to and from big-endian order; arr must be a true
   array, not a pointer. */
#define ARRAY_SIZE(arr) (sizeof(arr) / sizeof((arr)[0]))
#endif

#ifndef __packed
#define __packed __attribute__((packed))
#endif

#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
#define cpu_to_be64(x) ((uint64_t) (x))
#define cpu_to_be32(x) ((uint32_t) (x))
#define cpu_to_be16(x) ((uint16_t) (x))
#else
/* The inner cast cuts x to the width before swapping: cpu_to_be16(0x12345) swaps 0x2345 into
   0x4523. */
#define cpu_to_be64(x) ((uint64_t) __builtin_bswap64((uint64_t) (x)))
#define cpu_to_be32(x) ((uint32_t) __builtin_bswap32((uint32_t) (x)))
#define cpu_to_be16(x) ((uint16_t) __builtin_bswap16((uint16_t) (x)))
#endif
/* Swapping twice restores the value, so one macro serves both directions. */
#define be64_to_cpu(x) cpu_to_be64(x)
#define be32_to_cpu(x) cpu_to_be32(x)
#define be16_to_cpu(x) cpu_to_be16(x)

#endif
