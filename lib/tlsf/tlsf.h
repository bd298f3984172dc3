// Two-level segregated fit allocator for memory outside the collected heap.
//
// Allocation and freeing take constant time: free blocks sit in one of
// 32 lists per power of two of their size, two bitmaps say which lists are
// non-empty, and a freed block is merged at once with a free neighbour on
// either side.  Every block carries one header word; a free block also keeps
// its size in its last word so that the block after it can find its start.
// Returned blocks are 8-byte aligned.  The allocator has no lock: callers
// serialise their use of one instance.
#pragma once

#include <cstddef>

typedef void *tlsf_t;
typedef void *tlsf_pool_t;

// Called once for every block of a pool, in address order; ptr and size are
// the block's usable memory, used is 0 for a free block.
typedef void (*tlsf_walker)(void *ptr, size_t size, int used, void *user);

// Places the allocator's control record at the start of mem and makes the
// rest of it the first pool.  max_pool_bytes is the largest pool the instance
// will ever be given; it fixes the size of the control record.  Returns null
// when mem is too small or larger than max_pool_bytes.
tlsf_t tlsf_create_with_pool(void *mem, size_t bytes, size_t max_pool_bytes);

// The pool that tlsf_create_with_pool made of the rest of its memory.
tlsf_pool_t tlsf_get_pool(tlsf_t tlsf);

// Adds mem as another pool; any alignment is accepted.  Returns null when
// the memory cannot hold a block or exceeds the instance's largest pool.
tlsf_pool_t tlsf_add_pool(tlsf_t tlsf, void *mem, size_t bytes);

// Takes a pool out of use again.  The pool must have no block in use;
// otherwise nothing happens.
void tlsf_remove_pool(tlsf_t tlsf, tlsf_pool_t pool);

// A request of 0 bytes returns a smallest block.  Returns null when no free
// block is big enough.
void *tlsf_malloc(tlsf_t tlsf, size_t bytes);
void tlsf_free(tlsf_t tlsf, void *ptr);

// Null reallocates as tlsf_malloc; 0 bytes frees the block and returns null.
// The block grows in place when the block after it is free and big enough,
// otherwise it moves.  On failure it returns null and the old block is
// left as it was.
void *tlsf_realloc(tlsf_t tlsf, void *ptr, size_t bytes);

// Usable bytes of an allocated block; at least what was requested.
size_t tlsf_block_size(void *ptr);

// The largest request that a free block of free_bytes usable bytes is sure
// to satisfy.  Allocation rounds requests up to the smallest size of a free
// list, so this is a little less than free_bytes for large blocks.
size_t tlsf_fit_size(tlsf_t tlsf, size_t free_bytes);

void tlsf_walk_pool(tlsf_pool_t pool, tlsf_walker walker, void *user);

// Consistency checks: 0 when sound, negative otherwise.  tlsf_check looks at
// the free lists and bitmaps; tlsf_check_pool at the chain of blocks in one
// pool.
int tlsf_check(tlsf_t tlsf);
int tlsf_check_pool(tlsf_pool_t pool);
