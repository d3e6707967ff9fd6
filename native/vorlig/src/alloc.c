/* The allocator record every object is made and freed with. */
#include <stdlib.h>
#include <string.h>

#include "vorlig_internal.h"

/* Resolves a caller's allocator, or the C heap when none is given, into one record, through which
   the helpers below allocate and release. Blocks must go back through the record they came from. */
static void *heap_allocate(void *user, size_t size) {
  (void)user;
  return malloc(size);
}

static void heap_free(void *user, void *pointer) {
  (void)user;
  free(pointer);
}

int vorlig_allocator_resolve(const vorlig_allocator *allocator, vorlig_alloc_ctx *out) {
  if (allocator == NULL) {
    out->allocate = heap_allocate;
    out->free = heap_free;
    out->user = NULL;
    return VORLIG_OK;
  }
  /* A half-filled allocator is refused, so one side's blocks never reach the other's free. */
  if (allocator->allocate == NULL || allocator->free == NULL) return VORLIG_ERR_ARG;
  out->allocate = allocator->allocate;
  out->free = allocator->free;
  out->user = allocator->user;
  return VORLIG_OK;
}

void *vorlig_alloc(const vorlig_alloc_ctx *a, size_t size) {
  /* Zero becomes one byte because malloc(0) may return NULL, which callers take as out of memory. */
  return a->allocate(a->user, size == 0 ? 1 : size);
}

void vorlig_release(const vorlig_alloc_ctx *a, void *pointer) {
  if (pointer != NULL) a->free(a->user, pointer);
}

void *vorlig_alloc_array(const vorlig_alloc_ctx *a, uint64_t count, uint64_t size) {
  /* Dividing first catches a product that would wrap to a too small block. */
  if (size != 0 && count > (uint64_t)SIZE_MAX / size) return NULL;
  return vorlig_alloc(a, (size_t)(count * size));
}

void *vorlig_alloc_array_zeroed(const vorlig_alloc_ctx *a, uint64_t count, uint64_t size) {
  void *p = vorlig_alloc_array(a, count, size);
  if (p != NULL) memset(p, 0, (size_t)(count * size));
  return p;
}
