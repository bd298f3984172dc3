// The collected heap, the allocation layer, the gc module and the stack
// checks.
//
// Most tests collect "precisely": gc_collect_start and gc_collect_end alone
// scan the interpreter-state roots and the frame stack but not the machine
// stack, so a stale word left on the stack cannot keep a dead object alive
// and survival can be asserted exactly.  The fixture keeps its roots in the
// frame stack, where every collection (including the stress collections
// inside gc_alloc) sees them.  Tests that run the full, conservative
// collection assert on counts instead.
#include <gtest/gtest.h>
#include <pthread.h>

#include <cstdint>
#include <cstring>

#include "py/gc.h"
#include "py/misc.h"
#include "py/modgc.h"
#include "py/state.h"

#if QUARN_DEBUG_GC_STRESS && QUARN_ASAN
#include <sanitizer/asan_interface.h>
#endif

namespace {

// The tests use kBlock and the literal 16 interchangeably: gc_alloc(16, 0) is taken to be exactly
// one block and 32 bytes two, so a different block size would need new literals and new expected
// counts throughout.
constexpr size_t kBlock = QUARN_BYTES_PER_GC_BLOCK;
// With 16-byte blocks these 65536 bytes give 992 allocation-table bytes, hence 3968 blocks or
// 63488 bytes of pool; the first 2048 bytes hold the tables and padding. Tests that force the heap
// to grow depend on this size.
constexpr size_t kHeapBytes = 64 * 1024;
constexpr size_t kRootWords = 1024;

alignas(16) uint8_t test_heap[kHeapBytes];
// The 256 bytes beyond the root array stay unallocated after SetUp, which leaves room above the
// current frame pointer for the case that writes a word there.
alignas(16) uint8_t test_pystack[kRootWords * sizeof(void *) + 256];

// Objects with a finaliser need a non-null first word; the collector does
// not look further.
const int fake_type = 0;

// What the finaliser hook saw.  Static data is not a root, so recording a
// pointer here keeps nothing alive.
constexpr size_t kMaxFinalised = 4096;
void *finalised[kMaxFinalised];
size_t n_finalised;
bool finaliser_saw_unlocked_heap;
bool finaliser_could_allocate;
bool finaliser_saw_clobbered_object;
void *finaliser_frees;

// Installed as gc_finaliser_hook by SetUp. It runs in the middle of a collection or of gc_deinit,
// so it raises no test failures itself; it gathers what it saw in the statics above, and the tests
// check them afterwards.
void record_finaliser(void *obj) {
    // Objects past the array's end are still counted but their addresses are dropped, so
    // n_finalised may exceed kMaxFinalised and readers of finalised[] must bound their index by
    // both.
    if (n_finalised < kMaxFinalised) {
        finalised[n_finalised] = obj;
    }
    ++n_finalised;
    // The flags are combined with |=, so one bad call among many stays visible until SetUp clears
    // them.
    finaliser_saw_unlocked_heap |= !gc_is_locked();
    // Both allocation routes must fail while finalisers run. The second is tried only when the
    // first returned null, so the flag becomes true if either one succeeds.
    finaliser_could_allocate |= gc_alloc(16, 0) != nullptr || m_malloc_maybe(16) != nullptr;
    // The first word must still be what typed_object stored, which shows that the object is intact
    // when its finaliser sees it and has not yet been cleared or reused.
    finaliser_saw_clobbered_object |= ((void **)obj)[0] != (void *)&fake_type;
    // Works once per request: the pointer is reset after the free, so later finalisers in the same
    // sweep do not free the block again.
    if (finaliser_frees != nullptr) {
        gc_free(finaliser_frees);
        finaliser_frees = nullptr;
    }
}

bool was_finalised(const void *obj) {
    for (size_t i = 0; i < n_finalised && i < kMaxFinalised; ++i) {
        if (finalised[i] == obj) {
            return true;
        }
    }
    return false;
}

// pthread_attr_getstack reports the lowest address and the size, so their sum is one past the
// highest stack byte, the end from which a downward-growing stack starts. The attributes filled in
// by pthread_getattr_np have to be destroyed afterwards.
char *machine_stack_top() {
    pthread_attr_t attr;
    void *stack_addr = nullptr;
    size_t stack_size = 0;
    pthread_getattr_np(pthread_self(), &attr);
    pthread_attr_getstack(&attr, &stack_addr, &stack_size);
    pthread_attr_destroy(&attr);
    return (char *)stack_addr + stack_size;
}

// A collection from the interpreter state and the frame stack only.
void collect_precisely() {
    gc_collect_start();
    gc_collect_end();
}

// Asks the heap's tables and never reads the object, so it may be given the address of a freed
// block. The answer concerns the address: if a later allocation reuses the block it is true again,
// so check before allocating anything else.
bool allocated(const void *ptr) {
    return gc_nbytes(ptr) != 0;
}

// The result is written to without a null check, so callers need an unlocked heap with room for
// one block. Without the first word set here, the collector would pass over the finaliser even
// when the flag is given.
void *typed_object(unsigned int flags) {
    void **obj = (void **)gc_alloc(16, flags);
    obj[0] = (void *)&fake_type;
    return obj;
}

// Makes n unreachable objects with finalisers; the addresses go to hidden[]
// as integers the collector does not take for pointers.
uintptr_t hidden[kMaxFinalised];

__attribute__((noinline)) void make_garbage(size_t n) {
    for (size_t i = 0; i < n; ++i) {
        // The complement of an address does not look like a heap pointer, and ~ turns it back
        // later. n must not exceed kMaxFinalised, the length of hidden[].
        hidden[i] = ~(uintptr_t)typed_object(GC_ALLOC_FLAG_HAS_FINALISER);
    }
}

size_t count_live_garbage(size_t n) {
    size_t live = 0;
    for (size_t i = 0; i < n; ++i) {
        // Undoes the complement just for the query; each live object adds one.
        live += allocated((void *)~hidden[i]);
    }
    return live;
}

// EXPECT does not stop the function, so a wrong object type is reported here and the caller still
// gets a number to go on with.
qn_int_t small_int(qn_obj_t o) {
    EXPECT_TRUE(qn_obj_is_small_int(o));
    return qn_obj_small_int_value(o);
}

size_t blocks_of(const qn_state_mem_area_t *area) {
    // Each table byte holds four two-bit block states, so the first area's 992 bytes describe 3968
    // blocks.
    return area->gc_alloc_table_byte_len * 4;
}

size_t used_bytes() {
    gc_info_t info;
    gc_info(&info);
    return info.used;
}

// Block k's state is bits 2(k mod 4) and up of allocation-table byte k / 4.
void set_block_state(qn_state_mem_area_t &area, size_t block, unsigned state) {
    // For block 5 and state 2 this picks byte 1 and shift 2, clears bits 2 and 3 and sets them to
    // binary 10; the neighbours in that byte keep their states. The tests use 1 for a head, 2 for
    // a tail and 3 for a marked head.
    uint8_t &entry = area.gc_alloc_table_start[block / 4];
    unsigned shift = 2 * (block % 4);
    entry = (uint8_t)((entry & ~(3u << shift)) | (state << shift));
}

// Gives each test an interpreter state of its own, zeroed and with a fresh heap in test_heap, and
// puts the previous state back afterwards. Objects a test wants to keep go into roots_. A test
// that corrupts tables or tears the heap down must leave a valid, initialised heap behind, because
// TearDown validates it and then deinitialises it.
class GcTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The old state is saved before it is zeroed, since everything below writes into the same
        // global.
        memcpy((void *)&saved_state_, (const void *)&qn_state_ctx, sizeof(qn_state_ctx));
        memset((void *)&qn_state_ctx, 0, sizeof(qn_state_ctx));
        saved_stress_ = gc_stress_enabled;
        // Zeroing the state also wiped the stack bounds, so they are set again before anything can
        // collect; the largest possible limit keeps the stack checks from firing.
        QN_STATE_THREAD(stack_top) = machine_stack_top();
        QN_STATE_THREAD(stack_limit) = SIZE_MAX;
        qn_pystack_init(test_pystack, test_pystack + sizeof(test_pystack));
        // The roots are an allocation in the frame stack, so they lie below its current pointer,
        // in the part that collections scan. They are zeroed at once because the buffer still
        // holds the words of the previous test.
        roots_ = (void **)qn_pystack_alloc(kRootWords * sizeof(void *));
        memset(roots_, 0, kRootWords * sizeof(void *));
        n_finalised = 0;
        finaliser_saw_unlocked_heap = false;
        finaliser_could_allocate = false;
        finaliser_saw_clobbered_object = false;
        finaliser_frees = nullptr;
        gc_finaliser_hook = record_finaliser;
        // The heap comes last: the hook and the root array have to be ready before the first
        // allocation can trigger a collection.
        gc_init(test_heap, test_heap + kHeapBytes);
    }

    void TearDown() override {
        // Every test ends with a check of the heap tables, so damage that its own expectations
        // missed still fails it.
        EXPECT_EQ(gc_validate(), GC_VALID);
        // Deinitialising finalises the objects that are still alive, so it runs while the hook is
        // set and while qn_state_ctx still describes this heap; the saved state is copied back
        // last.
        gc_deinit();
        gc_finaliser_hook = nullptr;
        gc_stress_enabled = saved_stress_;
        memcpy((void *)&qn_state_ctx, (const void *)&saved_state_, sizeof(qn_state_ctx));
    }

    // Finalisers of live objects run during the deinit and raise n_finalised, so callers reset
    // that counter after this call, not before. roots_ is left as it was, and old words in it may
    // point into the new heap.
    void restart_heap() {
        gc_deinit();
        gc_init(test_heap, test_heap + kHeapBytes);
    }

    void **roots_;
    qn_state_ctx_t saved_state_;
    bool saved_stress_;
};

TEST_F(GcTest, RequestsTakeWholeBlocks) {
    const struct {
        size_t bytes;
        // The size is divided by 16 and rounded up: 1000 / 16 is 62.5, so 63 blocks. Zero bytes
        // take no block and yield null.
        size_t blocks;
    } cases[] = {{0, 0}, {1, 1}, {15, 1}, {16, 1}, {17, 2}, {32, 2}, {33, 3}, {1000, 63}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.bytes);
        void *p = gc_alloc(c.bytes, 0);
        if (c.blocks == 0) {
            EXPECT_EQ(p, nullptr);
            continue;
        }
        ASSERT_NE(p, nullptr);
        EXPECT_EQ((uintptr_t)p % kBlock, 0u);
        EXPECT_EQ(gc_nbytes(p), c.blocks * kBlock);
        gc_free(p);
        EXPECT_FALSE(allocated(p));
    }
    // A zero-size request gives null here too, even from m_malloc, so null from it does not by
    // itself mean that memory ran out.
    EXPECT_EQ(m_malloc(0), nullptr);
    EXPECT_EQ(m_malloc_maybe(0), nullptr);
}

TEST_F(GcTest, FreedMemoryIsFoundAgainAndComesBackZeroed) {
    uint8_t *a = (uint8_t *)gc_alloc(16, 0);
    uint8_t *b = (uint8_t *)gc_alloc(64, 0);
    uint8_t *c = (uint8_t *)gc_alloc(16, 0);
    // The next checks rely on the three allocations lying side by side: b is then a four-block
    // hole with live neighbours on both sides.
    ASSERT_EQ(b, a + 16);
    ASSERT_EQ(c, b + 64);
    memset(b, 0xFF, 64);
    gc_free(b);
    // One block is requested from the four-block hole. Getting b back shows that the search
    // returned to the lowest free block instead of going on behind c, and the 0xFF fill makes any
    // missed clearing visible.
    uint8_t *again = (uint8_t *)gc_alloc(16, 0);
    EXPECT_EQ(again, b);
    for (size_t i = 0; i < 16; ++i) {
        EXPECT_EQ(again[i], 0) << i;
    }
    EXPECT_TRUE(allocated(a));
    EXPECT_TRUE(allocated(c));
}

TEST_F(GcTest, SmallRunsFollowEachOtherAcrossTableBytesAndComeBackZeroed) {
    // Runs of two to four blocks are taken one after the other, inside a
    // table byte or across two, between single blocks.
    // They are kept as roots, so that a collection before each (the stress
    // build) changes nothing.
    const size_t sizes[] = {1, 3, 2, 4, 1, 2, 3, 4, 4, 2, 1, 3};
    uint8_t *expect = nullptr;
    size_t n_roots = 0;
    for (size_t blocks : sizes) {
        SCOPED_TRACE(blocks);
        uint8_t *p = (uint8_t *)gc_alloc(blocks * kBlock, 0);
        ASSERT_NE(p, nullptr);
        roots_[n_roots++] = p;
        // The first allocation has no predecessor; every later one must start where the previous
        // one ended.
        if (expect != nullptr) {
            EXPECT_EQ(p, expect);
        }
        EXPECT_EQ(gc_nbytes(p), blocks * kBlock);
        for (size_t i = 0; i < blocks * kBlock; ++i) {
            ASSERT_EQ(p[i], 0) << i;
        }
        memset(p, 0xA5, blocks * kBlock);
        expect = p + blocks * kBlock;
    }
    // Blocks freed in the middle come back to a request of their size first.
    uint8_t *a = (uint8_t *)gc_alloc(2 * kBlock, 0);
    roots_[n_roots++] = a;
    uint8_t *b = (uint8_t *)gc_alloc(3 * kBlock, 0);
    roots_[n_roots++] = b;
    ASSERT_EQ(b, a + 2 * kBlock);
    memset(b, 0x5A, 3 * kBlock);
    // The root is cleared before the free, so that no root refers to the released run when the
    // next gc_alloc collects in the stress build.
    roots_[n_roots - 1] = nullptr;
    gc_free(b);
    uint8_t *again = (uint8_t *)gc_alloc(3 * kBlock, 0);
    EXPECT_EQ(again, b);
    EXPECT_EQ(again[0], 0);
    EXPECT_EQ(gc_validate(), GC_VALID);
}

// The first area: the record lives in the state and the tables start at the
// region's start.
TEST_F(GcTest, AreaLayoutFollowsTheBitBudget) {
    const struct {
        size_t start_offset;
        size_t region_len;
        size_t table_bytes;
    } cases[] = {
        {0, 16, 0},
        {13, 67, 0},   // the budget allows 1 byte, but the side tables' half-used bytes leave no room
        {12, 68, 1},
        {9, 199, 2},   // the same at 3 bytes
        {8, 200, 3},
        {0, 8192, 124},
        {0, 8200, 124}, // the end is rounded down to a block
        {0, 65536, 992},
    };
    // The cases build their own areas inside test_heap, so the fixture's heap must go first; the
    // gc_init after the loop gives TearDown a heap to validate.
    gc_deinit();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.region_len);
        uint8_t *start = test_heap + c.start_offset;
        uint8_t *end = start + c.region_len;
        uint8_t *aligned_end = (uint8_t *)((uintptr_t)end & ~(uintptr_t)(kBlock - 1));
        gc_init(start, end);
        const qn_state_mem_area_t &area = QN_STATE_MEM(area);
        size_t a = area.gc_alloc_table_byte_len;
        // One bit for each of the 4a blocks, rounded up to whole bytes: three table bytes mean 12
        // blocks and so 2 bytes. For the 200-byte region that makes 3 + 1 + 2 + 2 bytes of tables
        // plus 192 of pool, an exact fit; with 199 bytes the area has to drop to two table bytes.
        size_t f = (4 * a + 7) / 8;
        EXPECT_EQ(a, c.table_bytes);
        EXPECT_EQ(area.gc_alloc_table_start, start);
        // The extra byte is the gap behind the allocation table, which must be zero; gc_validate
        // reports any other value as GC_FAULT_GAP_BYTE.
        EXPECT_EQ(area.gc_finaliser_table_start, start + a + 1);
        EXPECT_EQ(area.gc_collect_table_start, start + a + 1 + f);
        EXPECT_EQ(area.gc_pool_end, aligned_end);
        // The pool is placed from the aligned end downwards, 64 bytes for each table byte, so
        // spare bytes collect between the tables and the pool.
        EXPECT_EQ(area.gc_pool_start, aligned_end - 64 * a);
        EXPECT_LE(area.gc_collect_table_start + f, area.gc_pool_start);
        EXPECT_EQ(area.gc_alloc_table_start[a], 0);
        EXPECT_EQ(area.next, nullptr);
        EXPECT_EQ(gc_validate(), GC_VALID);
        gc_deinit();
    }
    gc_init(test_heap, test_heap + kHeapBytes);
}

TEST_F(GcTest, GrowthRegionSizes) {
    const struct {
        size_t blocks;
        size_t bytes;
    } cases[] = {{1, 128}, {4, 128}, {5, 192}, {496, 8240}, {3968, 65536}};
    for (const auto &c : cases) {
        EXPECT_EQ(gc_area_size_for_blocks(c.blocks), c.bytes) << c.blocks;
    }

    // Whatever the region's alignment, its tables after the 40-byte record
    // of an added area leave room for the requested blocks.
    gc_deinit();
    for (size_t n = 1; n <= 700; ++n) {
        size_t size = gc_area_size_for_blocks(n);
        for (size_t offset = 0; offset < 16; offset += 4) {
            uint8_t *region = test_heap + offset;
            // Starting behind the space for a record imitates an added area, whose record sits at
            // the front of its own region. The four offsets move the region's end off block
            // alignment, which costs pool space that the computed size has to cover.
            gc_init(region + sizeof(qn_state_mem_area_t), region + size);
            EXPECT_GE(blocks_of(&QN_STATE_MEM(area)), n) << n << " blocks at offset " << offset;
            gc_deinit();
        }
    }
    gc_init(test_heap, test_heap + kHeapBytes);
}

// How the only reference to a two-block object is held, and whether a
// collection keeps the object.
TEST_F(GcTest, OnlyWellFormedReferencesFromRootsAndScannedBlocksKeepObjects) {
    enum holder_t {
        ROOT_FRAME_STACK,
        ROOT_FIRST_STATE_WORD,
        ROOT_LAST_STATE_WORD,
        WORD_AFTER_STATE_ROOTS,
        FRAME_STACK_ABOVE_CURRENT,
        SCANNED_BLOCK,
        POINTER_FREE_BLOCK,
        POINTER_FREE_BLOCK_MADE_SCANNED,
        POINTER_FREE_BLOCK_INSIDE_SCANNED,
        POINTER_TO_SECOND_FIELD,
        POINTER_TO_SECOND_BLOCK,
        NOTHING,
    };
    const struct {
        const char *name;
        holder_t holder;
        bool survives;
    } cases[] = {
        {"frame stack", ROOT_FRAME_STACK, true},
        {"first state root word", ROOT_FIRST_STATE_WORD, true},
        {"last state root word", ROOT_LAST_STATE_WORD, true},
        {"state word after the roots", WORD_AFTER_STATE_ROOTS, false},
        {"frame stack above its current pointer", FRAME_STACK_ABOVE_CURRENT, false},
        {"scanned block", SCANNED_BLOCK, true},
        {"pointer-free block", POINTER_FREE_BLOCK, false},
        {"pointer-free block made scanned", POINTER_FREE_BLOCK_MADE_SCANNED, true},
        {"pointer-free block held by a scanned block", POINTER_FREE_BLOCK_INSIDE_SCANNED, false},
        {"pointer to the second field", POINTER_TO_SECOND_FIELD, false},
        {"pointer to the second block", POINTER_TO_SECOND_BLOCK, false},
        {"nothing", NOTHING, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Two blocks long, so that one case can point at a tail block. The local pointer does not
        // keep it alive, because collect_precisely leaves the machine stack out.
        uint8_t *target = (uint8_t *)gc_alloc(32, 0);
        ASSERT_NE(target, nullptr);
        void **holder = nullptr;
        switch (c.holder) {
            case ROOT_FRAME_STACK:
                roots_[0] = target;
                break;
            case ROOT_FIRST_STATE_WORD:
                QN_STATE_THREAD(dict_locals) = (qn_obj_dict_t *)target;
                break;
            case ROOT_LAST_STATE_WORD:
                QN_STATE_VM(vfs_cur) = target;
                break;
            case WORD_AFTER_STATE_ROOTS:
                QN_STATE_VM(supervisor_roots.vfs_mount_table) = target;
                break;
            // Stores a word at the current pointer without advancing it, so the word lies just
            // outside the part of the frame stack in use.
            case FRAME_STACK_ABOVE_CURRENT:
                *(void **)QN_STATE_THREAD(pystack_cur) = target;
                break;
            case SCANNED_BLOCK:
            case POINTER_FREE_BLOCK:
                holder = (void **)gc_alloc(16, c.holder == POINTER_FREE_BLOCK ? GC_ALLOC_FLAG_POINTER_FREE : 0);
                roots_[0] = holder;
                // A word in the middle of the holder, so that reading its first word alone would
                // not find the target.
                holder[2] = target;
                break;
            case POINTER_FREE_BLOCK_MADE_SCANNED:
                holder = (void **)gc_alloc(32, GC_ALLOC_FLAG_POINTER_FREE);
                roots_[0] = holder;
                // Word 5 is at byte 20 with four-byte pointers, in the holder's second block:
                // making the allocation scanned has to cover its tail as well as its head.
                holder[5] = target;
                gc_make_scanned(holder);
                break;
            case POINTER_FREE_BLOCK_INSIDE_SCANNED:
                holder = (void **)gc_alloc(16, 0);
                roots_[0] = holder;
                // The scanned holder keeps this inner block alive, but the inner block's own words
                // are not read, so the target it points to still dies.
                holder[1] = gc_alloc(16, GC_ALLOC_FLAG_POINTER_FREE);
                ((void **)holder[1])[3] = target;
                break;
            case POINTER_TO_SECOND_FIELD:
                // Still inside the target's first block, yet no reference: a word counts when it
                // equals the address at which the allocation begins.
                roots_[0] = target + sizeof(void *);
                break;
            case POINTER_TO_SECOND_BLOCK:
                roots_[0] = target + kBlock;
                break;
            case NOTHING:
                break;
        }
        collect_precisely();
        EXPECT_EQ(allocated(target), c.survives);
        // The holder has to survive in every case that has one. Otherwise the target could have
        // died with its holder, and the result would say nothing about scanning.
        if (holder != nullptr) {
            EXPECT_TRUE(allocated(holder));
        }
        // Clears every place a case may have used, then collects. The zero count of used bytes
        // proves that nothing is carried over into the next case.
        memset((void *)&qn_state_ctx.vm, 0, sizeof(qn_state_ctx.vm));
        QN_STATE_THREAD(dict_locals) = nullptr;
        *(void **)QN_STATE_THREAD(pystack_cur) = nullptr;
        roots_[0] = nullptr;
        collect_precisely();
        EXPECT_EQ(used_bytes(), 0u);
    }
}

TEST_F(GcTest, DeepChainIsMarkedToTheEnd) {
    constexpr size_t kLength = 1000;
    void **node = (void **)gc_alloc(16, 0);
    roots_[0] = node;
    for (size_t i = 1; i < kLength; ++i) {
        void **next = (void **)gc_alloc(16, 0);
        ASSERT_NE(next, nullptr);
        // Each node is linked in before the next allocation, so the chain hangs from roots_[0]
        // whenever a stress collection may run.
        node[0] = next;
        node = next;
    }
    collect_precisely();
    size_t length = 0;
    for (void **n = (void **)roots_[0]; n != nullptr; n = (void **)n[0]) {
        ASSERT_TRUE(allocated(n)) << "node " << length;
        ++length;
    }
    EXPECT_EQ(length, kLength);
    gc_info_t info;
    gc_info(&info);
    // Counting blocks as well as walking the chain shows that the collection left exactly these
    // nodes and no others.
    EXPECT_EQ(info.num_1block, kLength);
}

// One block refers to far more children than the mark stack holds; the
// children it cannot push must still be scanned, or their own children die.
TEST_F(GcTest, WideFanOutIsFinishedByTheOverflowRescan) {
    constexpr size_t kWidth = 500;
    static_assert(kWidth > QUARN_GC_MARK_STACK_DEPTH);
    void **fan = (void **)gc_alloc(kWidth * sizeof(void *), 0);
    roots_[0] = fan;
    for (size_t i = 0; i < kWidth; ++i) {
        void **child = (void **)gc_alloc(16, 0);
        // The child is stored in the fan before its own child is allocated, so that it is
        // reachable if that allocation collects.
        fan[i] = child;
        child[0] = gc_alloc(16, GC_ALLOC_FLAG_POINTER_FREE);
    }
    collect_precisely();
    for (size_t i = 0; i < kWidth; ++i) {
        void **child = (void **)fan[i];
        ASSERT_TRUE(allocated(child)) << "child " << i;
        ASSERT_TRUE(allocated(child[0])) << "grandchild " << i;
    }
    gc_info_t info;
    gc_info(&info);
    // 500 children and 500 grandchildren make 1000 single blocks. The fan itself spans many blocks
    // and is not in this count.
    EXPECT_EQ(info.num_1block, 2 * kWidth);
}

// Wide allocations inside a wide allocation, whose one-block members each
// push four children: each wide one is met while the mark stack is nearly
// full, and the rest of it waits on the stack or, when its first blocks
// fill the stack, is left to the overflow rescan; every leaf survives.
TEST_F(GcTest, WideAllocationsMetOnAFullMarkStackAreScannedToTheEnd) {
    constexpr size_t kOuter = 100;
    constexpr size_t kInner = 12;
    // Four with the 32-bit pointers this test is built around: 100 * 12 * 4 gives 4800 twigs of
    // two blocks, each with a one-block leaf. That is 14400 blocks, far more than the 3968 of the
    // first area, so marking also has to follow pointers between areas.
    constexpr size_t kWords = kBlock / sizeof(void *);
    void **outer = (void **)gc_alloc(kOuter * sizeof(void *), 0);
    roots_[0] = outer;
    for (size_t i = 0; i < kOuter; ++i) {
        void **inner = (void **)gc_alloc(kInner * sizeof(void *), 0);
        outer[i] = inner;
        for (size_t j = 0; j < kInner; ++j) {
            void **node = (void **)gc_alloc(kBlock, 0);
            inner[j] = node;
            for (size_t k = 0; k < kWords; ++k) {
                void **twig = (void **)gc_alloc(2 * kBlock, 0);
                node[k] = twig;
                twig[0] = gc_alloc(kBlock, GC_ALLOC_FLAG_POINTER_FREE);
            }
        }
    }
    collect_precisely();
    for (size_t i = 0; i < kOuter; ++i) {
        void **inner = (void **)outer[i];
        ASSERT_TRUE(allocated(inner)) << "inner " << i;
        for (size_t j = 0; j < kInner; ++j) {
            void **node = (void **)inner[j];
            ASSERT_TRUE(allocated(node)) << "node " << i << " " << j;
            for (size_t k = 0; k < kWords; ++k) {
                void **twig = (void **)node[k];
                ASSERT_TRUE(allocated(twig)) << "twig " << i << " " << j << " " << k;
                ASSERT_TRUE(allocated(twig[0])) << "leaf " << i << " " << j << " " << k;
            }
        }
    }
    roots_[0] = nullptr;
}

// Wide fan-outs of children that are scanned at once (one block) and of
// children that go through the mark stack (two blocks): either way, every
// child's scanned grandchild and that one's leaf survive.
TEST_F(GcTest, WideFanOutKeepsThreeLevelsBelowEveryChild) {
    constexpr size_t kWidth = 300;
    static_assert(kWidth > QUARN_GC_MARK_STACK_DEPTH);
    for (size_t child_bytes : {kBlock, 2 * kBlock}) {
        SCOPED_TRACE(child_bytes);
        void **fan = (void **)gc_alloc(kWidth * sizeof(void *), 0);
        roots_[0] = fan;
        for (size_t i = 0; i < kWidth; ++i) {
            void **child = (void **)gc_alloc(child_bytes, 0);
            fan[i] = child;
            void **grandchild = (void **)gc_alloc(kBlock, 0);
            // The reference is in the child's last word, which for a two-block child lies in the
            // second block, so scanning must go to the very end of the allocation.
            child[child_bytes / sizeof(void *) - 1] = grandchild;
            grandchild[1] = gc_alloc(kBlock, GC_ALLOC_FLAG_POINTER_FREE);
        }
        collect_precisely();
        for (size_t i = 0; i < kWidth; ++i) {
            void **child = (void **)fan[i];
            ASSERT_TRUE(allocated(child)) << "child " << i;
            void **grandchild = (void **)child[child_bytes / sizeof(void *) - 1];
            ASSERT_TRUE(allocated(grandchild)) << "grandchild " << i;
            ASSERT_TRUE(allocated(grandchild[1])) << "leaf " << i;
        }
        roots_[0] = nullptr;
        // Dropping the fan must free all levels at once; any leftover would show in the count and
        // would also spoil the second round.
        collect_precisely();
        gc_info_t info;
        gc_info(&info);
        EXPECT_EQ(info.used, 0u);
    }
}

TEST_F(GcTest, FinalisersRunForUnreachableObjectsOnly) {
    constexpr size_t kDying = 8;
    void *dying[kDying];
    for (size_t i = 0; i < kDying; ++i) {
        dying[i] = typed_object(GC_ALLOC_FLAG_HAS_FINALISER);
    }
    // The flag is set but the first word stays null, so no finaliser runs for this object,
    // although its block is reclaimed like any other.
    void *untyped = gc_alloc(16, GC_ALLOC_FLAG_HAS_FINALISER);
    void *without_finaliser = typed_object(0);
    roots_[0] = typed_object(GC_ALLOC_FLAG_HAS_FINALISER);
    void *kept = roots_[0];

    collect_precisely();
    EXPECT_EQ(n_finalised, kDying);
    for (size_t i = 0; i < kDying; ++i) {
        EXPECT_TRUE(was_finalised(dying[i])) << i;
        EXPECT_FALSE(allocated(dying[i])) << i;
    }
    EXPECT_FALSE(was_finalised(untyped));
    EXPECT_FALSE(allocated(untyped));
    EXPECT_FALSE(was_finalised(without_finaliser));
    EXPECT_FALSE(was_finalised(kept));
    EXPECT_TRUE(allocated(kept));
    EXPECT_FALSE(finaliser_saw_unlocked_heap);
    EXPECT_FALSE(finaliser_could_allocate);
    EXPECT_FALSE(finaliser_saw_clobbered_object);
    EXPECT_FALSE(gc_is_locked());

    // A second collection must not finalise the same objects again: their finaliser bits have to
    // be gone along with the blocks.
    collect_precisely();
    EXPECT_EQ(n_finalised, kDying);

    // Tearing the heap down finalises what is still alive.
    gc_deinit();
    EXPECT_EQ(n_finalised, kDying + 1);
    EXPECT_TRUE(was_finalised(kept));
    gc_init(test_heap, test_heap + kHeapBytes);
}

TEST_F(GcTest, FreeingFromAFinaliserProceedsButAnExplicitLockStopsIt) {
    void *victim = gc_alloc(16, 0);
    roots_[0] = victim;
    // The victim is rooted and would survive this collection. When it is gone afterwards, it was
    // the gc_free call inside the finaliser that released it, not the sweep.
    finaliser_frees = victim;
    typed_object(GC_ALLOC_FLAG_HAS_FINALISER);
    collect_precisely();
    EXPECT_EQ(n_finalised, 1u);
    EXPECT_FALSE(allocated(victim));

    void *p = gc_alloc(16, 0);
    // Under an explicit lock allocation and reallocation return null and gc_free does nothing, so
    // p remains valid and has to be freed again after the unlock. The lock during a sweep differs
    // in that it lets frees through.
    gc_lock();
    EXPECT_TRUE(gc_is_locked());
    EXPECT_EQ(gc_alloc(16, 0), nullptr);
    EXPECT_EQ(gc_realloc(p, 64, true), nullptr);
    gc_free(p);
    EXPECT_TRUE(allocated(p));
    gc_unlock();
    EXPECT_FALSE(gc_is_locked());
    gc_free(p);
    EXPECT_FALSE(allocated(p));
}

TEST_F(GcTest, HeapGrowsWhenFullAndGivesEmptiedAreasBack) {
    // Each request takes 2500 of the first area's 3968 blocks, so one fits and the second has to
    // come from a new area.
    constexpr size_t kBig = 40000;
    gc_info_t info;
    gc_info(&info);
    size_t first_total = info.total;
    size_t first_blocks = blocks_of(&QN_STATE_MEM(area));

    roots_[0] = gc_alloc(kBig, 0);
    ASSERT_NE(roots_[0], nullptr);
    roots_[1] = gc_alloc(kBig, 0);
    ASSERT_NE(roots_[1], nullptr);
    const qn_state_mem_area_t *added = QN_STATE_MEM(area).next;
    ASSERT_NE(added, nullptr);
    EXPECT_EQ(added->next, nullptr);
    // An added area carries its record at the start of its own region, followed directly by its
    // tables, unlike the first area, whose record is part of the interpreter state.
    EXPECT_EQ(added->gc_alloc_table_start, (const uint8_t *)added + sizeof(qn_state_mem_area_t));
    EXPECT_GE((uint8_t *)roots_[1], added->gc_pool_start);
    EXPECT_LT((uint8_t *)roots_[1], added->gc_pool_end);
    EXPECT_TRUE(gc_ptr_on_heap(roots_[1]));
    EXPECT_GE(blocks_of(added) * kBlock, kBig);
    // The heap doubles when the port can afford it.
    if (gc_get_max_new_split() >= gc_area_size_for_blocks(first_blocks)) {
        EXPECT_GE(blocks_of(added), first_blocks);
    }
    EXPECT_EQ(gc_validate(), GC_VALID);

    // With its single allocation gone, the added area is unlinked during the collection, and the
    // total falls back to that of the first area.
    roots_[1] = nullptr;
    collect_precisely();
    EXPECT_EQ(QN_STATE_MEM(area).next, nullptr);
    gc_info(&info);
    EXPECT_EQ(info.total, first_total);

    roots_[0] = nullptr;
    collect_precisely();
    EXPECT_TRUE(gc_alloc_possible());
    gc_info(&info);
    EXPECT_EQ(info.total, first_total);
    EXPECT_EQ(info.free, first_total);

    // More than the port could ever supply fails without adding an area.
    EXPECT_EQ(gc_alloc(gc_get_max_new_split() + 1, 0), nullptr);
    EXPECT_EQ(QN_STATE_MEM(area).next, nullptr);
}

TEST_F(GcTest, AutomaticCollectionDecidesWhetherAnOversizeRequestCollectsFirst) {
    // Bigger than the free part of the first area, small enough for the
    // port to supply a new one.
    const size_t kOversize = (blocks_of(&QN_STATE_MEM(area)) - 10) * kBlock;
    if (gc_get_max_new_split() < gc_area_size_for_blocks(kOversize / kBlock)) {
        GTEST_SKIP() << "the port cannot supply an area of " << kOversize << " bytes";
    }
    for (bool enabled : {true, false}) {
        SCOPED_TRACE(enabled ? "enabled" : "disabled");
        restart_heap();
        // Reset after the restart, because deinitialising the old heap finalises its live objects
        // and adds to the counter.
        n_finalised = 0;
        if (enabled) {
            qn_modgc_enable();
        } else {
            qn_modgc_disable();
        }
        EXPECT_EQ(qn_modgc_isenabled(), qn_obj_new_bool(enabled));
        make_garbage(20);
        // The volatile local keeps the pointer on the machine stack, which is what lets the object
        // survive the explicit collection below; no root refers to it.
        void *volatile big = gc_alloc(kOversize, 0);
        ASSERT_NE(big, nullptr);
        if (enabled) {
            // Half of the 20 is enough: this collection scans the machine stack as well, and stale
            // words there may keep some of the garbage alive.
            EXPECT_GE(n_finalised, 10u);
        } else {
            // With automatic collection off, the same request goes straight to a new area and the
            // garbage stays untouched.
            EXPECT_EQ(n_finalised, 0u);
            EXPECT_NE(QN_STATE_MEM(area).next, nullptr);
            EXPECT_EQ(count_live_garbage(20), 20u);
            // An explicit collection still works.
            EXPECT_EQ(qn_modgc_collect(), qn_const_none);
            EXPECT_GE(n_finalised, 10u);
            EXPECT_TRUE(allocated(big));
        }
        qn_modgc_enable();
    }
}

TEST_F(GcTest, MemFreeCountsWhatTheHeapCouldGrowBy) {
    gc_info_t info;
    gc_info(&info);
    EXPECT_GT(gc_get_max_new_split(), 0u);
    EXPECT_EQ(info.max_new_split, gc_get_max_new_split());
    EXPECT_EQ((size_t)small_int(qn_modgc_mem_free()), info.free + gc_get_max_new_split());

    qn_int_t before = small_int(qn_modgc_mem_alloc());
    roots_[0] = gc_alloc(100, 0);
    // Usage is counted in whole blocks: 100 bytes take 7 blocks, 112 bytes.
    EXPECT_EQ(small_int(qn_modgc_mem_alloc()) - before, 112);
}

TEST_F(GcTest, ReallocExtendsInPlaceWhenTheFollowingBlocksAreFree) {
    uint8_t *a = (uint8_t *)m_malloc(16);
    for (size_t i = 0; i < 16; ++i) {
        a[i] = (uint8_t)(i + 1);
    }
    // The blocks behind a held data before, which must not show through.
    uint8_t *behind = (uint8_t *)m_malloc(48);
    ASSERT_EQ(behind, a + 16);
    memset(behind, 0xEE, 48);
    m_free(behind);
    // The object takes over the three freed blocks behind it. Its first 16 bytes stay as they were
    // and the added 48 must read as zero, not as the 0xEE left there earlier.
    uint8_t *b = (uint8_t *)m_realloc(a, 64);
    EXPECT_EQ(b, a);
    EXPECT_EQ(gc_nbytes(b), 64u);
    for (size_t i = 0; i < 64; ++i) {
        EXPECT_EQ(b[i], i < 16 ? i + 1 : 0) << i;
    }
    // 50 bytes still round up to four blocks, so neither the address nor the size changes.
    EXPECT_EQ(m_realloc(b, 50), b);
    EXPECT_EQ(gc_nbytes(b), 64u);
}

TEST_F(GcTest, ReallocShrinksInPlaceAndReleasesTheTail) {
    uint8_t *a = (uint8_t *)m_malloc(64);
    uint8_t *after = (uint8_t *)m_malloc(16);
    ASSERT_EQ(after, a + 64);
    // 20 bytes need two blocks, so the third and fourth are released; the two single-block
    // requests that follow must land exactly there, in front of the neighbour.
    EXPECT_EQ(m_realloc(a, 20), a);
    EXPECT_EQ(gc_nbytes(a), 32u);
    EXPECT_EQ(gc_alloc(16, 0), a + 32);
    EXPECT_EQ(gc_alloc(16, 0), a + 48);
    EXPECT_TRUE(allocated(after));
}

TEST_F(GcTest, ReallocMovesOnlyWhenAllowed) {
    uint8_t *a = (uint8_t *)m_malloc(16);
    memset(a, 0x5C, 16);
    uint8_t *blocker = (uint8_t *)m_malloc(16);
    ASSERT_EQ(blocker, a + 16);

    // With moving forbidden and the next block taken, the call gives null and leaves the old
    // allocation whole, so the caller still owns it.
    EXPECT_EQ(m_realloc_maybe(a, 64, false), nullptr);
    EXPECT_EQ(gc_nbytes(a), 16u);
    EXPECT_EQ(a[15], 0x5C);

    // This time the data moves: the old 16 bytes are copied, the rest of the new run is zero, and
    // the old block is freed, so a must no longer be used.
    uint8_t *b = (uint8_t *)m_realloc(a, 64);
    ASSERT_NE(b, nullptr);
    EXPECT_NE(b, a);
    EXPECT_FALSE(allocated(a));
    EXPECT_EQ(gc_nbytes(b), 64u);
    for (size_t i = 0; i < 64; ++i) {
        EXPECT_EQ(b[i], i < 16 ? 0x5C : 0) << i;
    }
}

TEST_F(GcTest, MovedAllocationKeepsItsFinaliserAndStaysPointerFree) {
    void **a = (void **)typed_object(GC_ALLOC_FLAG_HAS_FINALISER | GC_ALLOC_FLAG_POINTER_FREE);
    void *blocker = gc_alloc(16, 0);
    roots_[1] = blocker;
    void *target = gc_alloc(16, 0);
    a[1] = target;
    // The blocker stops growth in place and forces a move. Both properties have to travel with the
    // data: the target dies although b[1] still points to it, and the finaliser runs once, for the
    // new address.
    void **b = (void **)gc_realloc(a, 64, true);
    ASSERT_NE(b, a);
    EXPECT_EQ(b[1], target);
    roots_[0] = b;
    collect_precisely();
    EXPECT_TRUE(allocated(b));
    EXPECT_FALSE(allocated(target));
    // The move released the old block without finalising it; an object that has merely moved is
    // not dead.
    EXPECT_EQ(n_finalised, 0u);

    roots_[0] = nullptr;
    collect_precisely();
    EXPECT_EQ(n_finalised, 1u);
    EXPECT_TRUE(was_finalised(b));
}

TEST_F(GcTest, ReallocOfNullAllocatesAndToZeroFrees) {
    void **p = (void **)gc_realloc(nullptr, 20, true);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(gc_nbytes(p), 32u);
    void *target = gc_alloc(16, 0);
    // Word 5 is in the second of the two blocks, so the target survives only if the allocation is
    // scanned over its whole length.
    p[5] = target;
    roots_[0] = p;
    collect_precisely();
    EXPECT_TRUE(allocated(target));
    EXPECT_EQ(n_finalised, 0u);

    EXPECT_EQ(gc_realloc(p, 0, true), nullptr);
    EXPECT_FALSE(allocated(p));
}

// Which allocation functions make scanned blocks and which set the finaliser.
TEST_F(GcTest, AllocationLayerChoosesScanningAndFinaliser) {
    const struct {
        const char *name;
        void *(*allocate)(size_t);
        bool scanned;
        bool finaliser;
    } cases[] = {
        {"m_malloc", m_malloc, true, false},
        {"m_malloc_maybe", m_malloc_maybe, true, false},
        {"m_malloc_without_collect", m_malloc_without_collect, false, false},
        {"m_malloc_maybe_without_collect", m_malloc_maybe_without_collect, false, false},
        {"object with finaliser", [](size_t n) { return m_malloc_helper(n, 14); }, true, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        n_finalised = 0;
        void **obj = (void **)c.allocate(32);
        ASSERT_NE(obj, nullptr);
        EXPECT_EQ(gc_nbytes(obj), 32u);
        obj[0] = (void *)&fake_type;
        void *target = gc_alloc(16, 0);
        // The last word of the 32 bytes. The first collection shows by the target's fate whether
        // the block is scanned; the second, with the root gone, shows whether a finaliser was
        // attached.
        obj[7] = target;
        roots_[0] = obj;
        collect_precisely();
        EXPECT_EQ(allocated(target), c.scanned);
        roots_[0] = nullptr;
        collect_precisely();
        EXPECT_EQ(n_finalised, c.finaliser ? 1u : 0u);
        EXPECT_FALSE(allocated(obj));
    }
}

TEST_F(GcTest, InfoCountsAllocationsAndFreeRuns) {
    const size_t sizes[] = {16, 32, 16, 80, 32, 16};
    for (size_t i = 0; i < QN_ARRAY_SIZE(sizes); ++i) {
        roots_[i] = gc_alloc(sizes[i], 0);
    }
    size_t blocks = blocks_of(&QN_STATE_MEM(area));
    gc_info_t info;
    gc_info(&info);
    EXPECT_EQ(info.total, blocks * kBlock);
    // 1 + 2 + 1 + 5 + 2 + 1 blocks make 12, laid out from block 0, so the last used block is 11
    // and everything behind it is one free run.
    EXPECT_EQ(info.used, 12 * kBlock);
    EXPECT_EQ(info.free, info.total - info.used);
    EXPECT_EQ(info.num_1block, 3u);
    EXPECT_EQ(info.num_2block, 2u);
    EXPECT_EQ(info.max_block, 5u);
    EXPECT_EQ(info.max_free, blocks - 12);
    EXPECT_EQ(QN_STATE_MEM(area).gc_last_used_block, 11u);

    // A hole in the middle and the end of the used range.
    roots_[2] = nullptr;
    roots_[5] = nullptr;
    collect_precisely();
    gc_info(&info);
    EXPECT_EQ(info.used, 10 * kBlock);
    EXPECT_EQ(info.num_1block, 1u);
    EXPECT_EQ(info.max_free, blocks - 11);
    EXPECT_EQ(QN_STATE_MEM(area).gc_last_used_block, 10u);
}

TEST_F(GcTest, MachineStackKeepsObjectsAliveAndTheRestIsCollected) {
    // volatile makes the compiler keep the pointer in memory, where the scan of the machine stack
    // finds it.
    void *volatile on_stack = gc_alloc(16, 0);
    make_garbage(100);
    gc_collect();
    EXPECT_TRUE(allocated(on_stack));
    // A few stale words on the stack may keep garbage alive.
    EXPECT_LE(count_live_garbage(100), 10u);
    EXPECT_GE(n_finalised, 90u);
}

TEST_F(GcTest, StressSwitchCollectsBeforeEveryAllocation) {
    for (bool stress : {false, true}) {
        SCOPED_TRACE(stress ? "stress" : "no stress");
        restart_heap();
        n_finalised = 0;
        // Stress is off while the garbage is made, so that all 20 objects are still there when the
        // one allocation under test begins.
        gc_stress_enabled = false;
        make_garbage(20);
        gc_stress_enabled = stress;
        roots_[0] = gc_alloc(16, 0);
        if (stress) {
            EXPECT_GE(n_finalised, 10u);
        } else {
            EXPECT_EQ(n_finalised, 0u);
        }
    }
}

TEST_F(GcTest, FreedBlocksArePoisonedUnderStress) {
#if QUARN_DEBUG_GC_STRESS
    // Every byte of the range has to be poisoned, by the address sanitizer's own marking where it
    // is built in and by the 0xA5 fill otherwise.
    auto poisoned = [](const uint8_t *p, size_t n) {
        for (size_t i = 0; i < n; ++i) {
#if QUARN_ASAN
            if (!__asan_address_is_poisoned(p + i)) {
                return false;
            }
#else
            if (p[i] != 0xA5) {
                return false;
            }
#endif
        }
        return true;
    };
    uint8_t *freed = (uint8_t *)gc_alloc(32, 0);
    uint8_t *swept = (uint8_t *)gc_alloc(48, 0);
    uint8_t *shrunk = (uint8_t *)gc_alloc(64, 0);
    roots_[0] = shrunk;
    // Blocks can be released in three ways, each tested here: an explicit free, the sweep of an
    // unreachable object, and the tail given up by a shrinking gc_realloc.
    gc_free(freed);
    EXPECT_TRUE(poisoned(freed, 32));
    collect_precisely();
    EXPECT_TRUE(poisoned(swept, 48));
    EXPECT_EQ(gc_realloc(shrunk, 16, false), shrunk);
    EXPECT_TRUE(poisoned(shrunk + 16, 48));
#if QUARN_ASAN
    EXPECT_EQ(__asan_region_is_poisoned(shrunk, 16), nullptr);
#endif
    // Reuse has to lift the poison and clear the memory, so the caller sees zeros and not the fill
    // pattern.
    uint8_t *again = (uint8_t *)gc_alloc(32, 0);
    ASSERT_EQ(again, freed);
    for (size_t i = 0; i < 32; ++i) {
        EXPECT_EQ(again[i], 0) << i;
    }
#else
    GTEST_SKIP() << "built without QUARN_DEBUG_GC_STRESS";
#endif
}

// Each corruption of the tables is reported as the fault it is.
TEST_F(GcTest, ValidateNamesCorruptTables) {
    typedef qn_state_mem_area_t area_t;
    const struct {
        const char *name;
        void (*corrupt)(area_t &area);
        int fault;
    } cases[] = {
        {"tail after a free block", [](area_t &a) { set_block_state(a, 5, 2); }, GC_FAULT_ORPHAN_TAIL},
        {"gap byte set", [](area_t &a) { a.gc_alloc_table_start[a.gc_alloc_table_byte_len] = 1; }, GC_FAULT_GAP_BYTE},
        {"mark outside a collection", [](area_t &a) { set_block_state(a, 0, 3); }, GC_FAULT_STRAY_MARK},
        {"head above the last used block", [](area_t &a) { set_block_state(a, 100, 1); }, GC_FAULT_ABOVE_LAST_USED},
        {"finaliser bit on a free block", [](area_t &a) { a.gc_finaliser_table_start[50 / 8] |= 1 << (50 % 8); }, GC_FAULT_FINALISER_BIT},
        {"search index past a free block", [](area_t &a) { a.gc_last_free_atb_index = 10; }, GC_FAULT_SEARCH_INDEX},
        {"search area outside the heap", [](area_t &) { QN_STATE_MEM(gc_last_free_area) = (area_t *)(void *)test_pystack; }, GC_FAULT_SEARCH_AREA},
        {"pool not where the tables say", [](area_t &a) { a.gc_pool_start += kBlock; }, GC_FAULT_LAYOUT},
    };
    area_t &area = QN_STATE_MEM(area);
    roots_[0] = gc_alloc(16, 0);
    // Runs up to the start of the pool, so one copy takes in the allocation table, the gap byte
    // and both side tables.
    size_t table_bytes = (size_t)(area.gc_pool_start - area.gc_alloc_table_start);
    static uint8_t saved_tables[kHeapBytes];
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        qn_state_mem_t saved_mem;
        memcpy((void *)&saved_mem, (const void *)&qn_state_ctx.mem, sizeof(saved_mem));
        memcpy(saved_tables, area.gc_alloc_table_start, table_bytes);
        ASSERT_EQ(gc_validate(), GC_VALID);
        c.corrupt(area);
        EXPECT_EQ(gc_validate(), c.fault);
        // Both halves are restored after each case, first the state record that says where the
        // tables are and then their contents, so each case begins with one fault to find and
        // TearDown gets a valid heap.
        memcpy((void *)&qn_state_ctx.mem, (const void *)&saved_mem, sizeof(saved_mem));
        memcpy(area.gc_alloc_table_start, saved_tables, table_bytes);
    }
}

// Saves just the thread part of the state, because these tests replace the frame stack and
// stack-check settings and use no heap.
class StackTest : public ::testing::Test {
protected:
    void SetUp() override {
        memcpy((void *)&saved_thread_, (const void *)&qn_state_ctx.thread, sizeof(saved_thread_));
    }
    void TearDown() override {
        memcpy((void *)&qn_state_ctx.thread, (const void *)&saved_thread_, sizeof(saved_thread_));
    }
    qn_state_thread_t saved_thread_;
};

TEST_F(StackTest, FrameStackRoundsToEightAndReleasesInOrder) {
    alignas(8) static uint8_t region[64];
    qn_pystack_init(region, region + sizeof(region));
    uint8_t *a = (uint8_t *)qn_pystack_alloc(1);
    // Nine bytes round up to 16, so b covers bytes 8 to 23 and c starts at 24. With the one byte
    // of a rounded to 8, the three take 32.
    uint8_t *b = (uint8_t *)qn_pystack_alloc(9);
    uint8_t *c = (uint8_t *)qn_pystack_alloc(8);
    EXPECT_EQ(a, region);
    EXPECT_EQ(b, region + 8);
    EXPECT_EQ(c, region + 24);
    EXPECT_EQ(qn_pystack_usage(), 32u);
    // Freeing b also releases c, which was allocated after it: usage drops to the 8 bytes of a,
    // and 56 more then fill the region exactly.
    qn_pystack_free(b);
    EXPECT_EQ(qn_pystack_usage(), 8u);
    EXPECT_EQ(qn_pystack_alloc(56), region + 8);
    EXPECT_EQ(qn_pystack_usage(), sizeof(region));
}

// Each level keeps 64 bytes of its own on the stack.
__attribute__((noinline)) size_t usage_at_depth(int depth) {
    volatile char pad[64];
    pad[depth % 64] = 1;
    size_t usage = depth == 0 ? qn_stack_usage() : usage_at_depth(depth - 1);
    // Reading pad after the recursive call keeps every frame in place until its callee has
    // returned. The stored 1 is subtracted again, so the result is the usage measured at the
    // deepest level.
    return usage + pad[depth % 64] - 1;
}

TEST_F(StackTest, StackUsageGrowsWithDepth) {
    qn_stack_ctrl_init();
    size_t shallow = usage_at_depth(1);
    size_t deep = usage_at_depth(20);
    // Nineteen more levels with 64 bytes each must add over 1216 bytes; the comparison is strict
    // because a frame holds more than its array.
    EXPECT_GT(deep, shallow + 19 * 64);
    qn_cstack_check();
}

} // namespace
