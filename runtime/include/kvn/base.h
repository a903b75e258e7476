/* Common definitions of the kit's runtime: export marking and fixed-width types.
 * Every public runtime header includes this first. */
#pragma once
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
#define KVN_EXTERN_C extern "C"
#define KVN_BEGIN_DECLS extern "C" {
#define KVN_END_DECLS }
#else
#define KVN_EXTERN_C
#define KVN_BEGIN_DECLS
#define KVN_END_DECLS
#endif

/* Functions and data the runtime exports from kvnbase (and from the driver's copy). */
#define KVN_API __attribute__((visibility("default")))

/* KVN_KIT_BUILD is defined for the kit's own compiles only (a public definition of the
 * static runtime its layers, tools and tests link). Each header keeps the functions and data
 * kvnbase does not export in one section under it, so that a program built on the installed
 * headers declares only what it can link. */
