/* Handle locks (locks.cpp). */
#pragma once

#include "records.h"

/* Locks: each takes any handle and looks at its tag; NULL or an unknown tag does nothing.
 * The static fallback records are never locked. */
int32_t msdrv_thread_init_mutex(void* h);
void msdrv_thread_destroy_mutex(void* h);
void msdrv_thread_lock_mutex(void* h);
void msdrv_thread_trylock_mutex(void* h, int32_t* taken);
void msdrv_thread_unlock_mutex(void* h);
void msdrv_thread_lock_list(void* h);
void msdrv_thread_unlock_list(void* h);
