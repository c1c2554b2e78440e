#pragma once
// Runtime thread ids: the kernel's id of a thread (it fits 32 bits on Linux).

#include <stdint.h>

typedef uint32_t zyl_thread_id_t;
