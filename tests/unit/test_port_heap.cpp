// Port memory: pools over the board's RAM regions and the system library's
// allocator behind them.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "lib/tlsf/tlsf.h"
#include "ports/zephyr/supervisor/port.h"
#include "py/gc.h"
#include "sim/board/memory_map.h"
#include "sim/zephyr/sim_log.h"

namespace {

// Regions of a test's own choosing, 8-byte aligned like the board's.
struct regions_t {
    // Owns the storage behind add(). When the outer vector grows it moves the inner ones, which
    // keep their buffers, so pointers already in bounds stay valid.
    std::vector<std::vector<uint64_t>> memory;
    void *bounds[BOARD_RAM_REGION_COUNT][2] = {};
    size_t count = 0;

    void add(size_t bytes) {
        // The extra word rounds up and keeps the vector from being empty, so even add(0) has a
        // real bottom address: 1023 bytes take 127 + 1 words, or 1024 bytes.
        memory.emplace_back(bytes / 8 + 1);
        char *bottom = (char *)memory.back().data();
        add_bounds(bottom, bottom + bytes);
    }
    // Takes any two addresses and owns nothing, so a test can pass a reversed range or one
    // spanning foreign memory. There is room for BOARD_RAM_REGION_COUNT regions and count is not
    // checked against it.
    void add_bounds(void *bottom, void *top) {
        bounds[count][0] = bottom;
        bounds[count][1] = top;
        count++;
    }
    bool contains(const void *p) const {
        for (size_t i = 0; i < count; i++) {
            // The top is exclusive, and a reversed region holds nothing. Null lies in no region,
            // so a true result also shows that the allocation succeeded.
            if ((uintptr_t)p >= (uintptr_t)bounds[i][0] && (uintptr_t)p < (uintptr_t)bounds[i][1]) {
                return true;
            }
        }
        return false;
    }
};

bool in_board_ram(const void *p) {
    for (int i = 0; i < BOARD_RAM_REGION_COUNT; i++) {
        if ((uintptr_t)p >= (uintptr_t)ram_bounds[i][0] && (uintptr_t)p < (uintptr_t)ram_bounds[i][1]) {
            return true;
        }
    }
    return false;
}

size_t count_of(const std::string &text, const std::string &line) {
    size_t n = 0;
    // The search resumes one character after each hit, so overlapping matches count as well.
    for (size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) {
        n++;
    }
    return n;
}

// Sets the pools up over the given regions and returns what the set-up
// logged.
std::string init_with(regions_t *r) {
    sim_log_capture_begin();
    port_heap_init_regions(r->bounds, r->count);
    return sim_log_capture_end();
}

// Every test leaves the board's own pools behind, as start-up made them.
class PortHeap : public testing::Test {
  protected:
    // A test's regions_t is destroyed when its body returns, before this runs, so its pools then
    // lie in freed memory. Nothing may use port memory until port_heap_init has replaced them.
    void TearDown() override {
        ASSERT_TRUE(sim_memory_map_init());
        sim_log_capture_begin();
        port_heap_init();
        sim_log_capture_end();
    }
};

}  // namespace

TEST_F(PortHeap, BoardRegionsBecomeFourPools) {
    ASSERT_TRUE(sim_memory_map_init());
    const struct {
        uintptr_t bottom;
        size_t size;
    } board[BOARD_RAM_REGION_COUNT] = {
        {BOARD_SDRAM_BASE + BOARD_IMAGE_DATA_SIZE, BOARD_SDRAM_SIZE - BOARD_IMAGE_DATA_SIZE},
        {0x20200000u, 0x40000u},
        {0x20240000u, 0x80000u},
        {0x202C0000u, 0x80000u},
    };
    for (int i = 0; i < BOARD_RAM_REGION_COUNT; i++) {
        char *bottom = (char *)ram_bounds[i][0], *top = (char *)ram_bounds[i][1];
        ASSERT_NE(bottom, nullptr) << "region " << i + 1;
        EXPECT_EQ((size_t)(top - bottom), board[i].size) << "region " << i + 1;
        // The size must match for each region, but the address only where the simulated map could
        // place it at the board's own.
        if (sim_memory_map_is_fixed(i)) {
            EXPECT_EQ((uintptr_t)bottom, board[i].bottom) << "region " << i + 1;
        }
        // Touching the first and last byte shows that the region is mapped from end to end. It has
        // to come before port_heap_init, as a pool keeps its bookkeeping inside the region.
        bottom[0] = 1;
        top[-1] = 1;
    }

    sim_log_capture_begin();
    port_heap_init();
    std::string log = sim_log_capture_end();
    EXPECT_EQ(count_of(log, "Init heap at "), 4u) << log;
    // 67043328 is 64 MiB less 65536, and 524288 is 0x80000, the size of the last two regions. The
    // newline in the pattern stops a longer number from matching.
    EXPECT_EQ(count_of(log, "with size 67043328\n"), 1u) << log;
    EXPECT_EQ(count_of(log, "with size 524288\n"), 2u) << log;
    EXPECT_EQ(port_heap_pool_count(), 4u);
    EXPECT_EQ(port_heap_check(), 0);
    EXPECT_GT(port_heap_get_largest_free_size(), (size_t)60 * 1024 * 1024);
}

TEST_F(PortHeap, FallbackBlocksLeaveTheTlsfCountAlone) {
    regions_t r;
    r.add(64 * 1024);
    r.add(32 * 1024);
    init_with(&r);
    ASSERT_EQ(port_heap_pool_count(), 2u);

    void *pooled = port_malloc(1000, false);
    ASSERT_TRUE(r.contains(pooled));
    size_t used = port_heap_tlsf_used();
    // With one block out, the count is the size TLSF gave the block after rounding, not the 1000
    // bytes asked for.
    EXPECT_EQ(used, tlsf_block_size(pooled));

    // Bigger than both pools, so it comes from the system library.
    char *fallback = (char *)port_malloc(256 * 1024, false);
    ASSERT_NE(fallback, nullptr);
    EXPECT_FALSE(r.contains(fallback));
    EXPECT_EQ(port_heap_tlsf_used(), used);
    memset(fallback, 0x3C, 256 * 1024);

    // 512 KiB still exceeds both pools, so the block has to stay with the system library and out
    // of the count.
    fallback = (char *)port_realloc(fallback, 512 * 1024, false);
    ASSERT_NE(fallback, nullptr);
    EXPECT_FALSE(r.contains(fallback));
    // The last byte of the old size shows that the whole old content came along.
    EXPECT_EQ(fallback[256 * 1024 - 1], 0x3C);
    EXPECT_EQ(port_heap_tlsf_used(), used);

    port_free(fallback);
    EXPECT_EQ(port_heap_tlsf_used(), used);
    EXPECT_EQ(port_heap_check(), 0);
    port_free(pooled);
    EXPECT_EQ(port_heap_tlsf_used(), 0u);
    port_free(nullptr);
    EXPECT_EQ(port_heap_check(), 0);
}

TEST_F(PortHeap, EveryRegionTooSmallLeavesAllToTheSystemAllocator) {
    regions_t r;
    r.add(0);
    r.add(512);
    // With the reversed region added next, this makes four regions that must each be skipped, at
    // sizes of 0, 512, 1023 and less than nothing.
    r.add(1023);
    // A region whose top lies below its bottom is as good as empty.
    r.add_bounds((char *)r.bounds[2][1], (char *)r.bounds[2][0]);
    std::string log = init_with(&r);
    EXPECT_EQ(count_of(log, "Skipping region because the linker filled it up.\n"), 4u) << log;
    EXPECT_EQ(port_heap_pool_count(), 0u);
    // Without a pool this figure does not follow the allocations: it is the same again at the end
    // of the test.
    EXPECT_EQ(port_heap_get_largest_free_size(), 65536u);

    char *p = (char *)port_malloc(100, true);
    ASSERT_NE(p, nullptr);
    EXPECT_FALSE(r.contains(p));
    memset(p, 0x77, 100);
    p = (char *)port_realloc(p, 10000, false);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p[99], 0x77);
    EXPECT_EQ(port_heap_tlsf_used(), 0u);
    port_free(p);
    EXPECT_EQ(port_heap_tlsf_used(), 0u);
    EXPECT_EQ(port_heap_get_largest_free_size(), 65536u);
}

TEST_F(PortHeap, RegionHoldingTheSystemAllocatorIsLeftToIt) {
    regions_t r;
    // Wide enough to hold wherever the host's allocator puts a block.
    r.add_bounds((void *)0x10000, (void *)0xFFFF0000u);
    r.add(64 * 1024);
    std::string log = init_with(&r);
    EXPECT_EQ(count_of(log, "Skipping region because Zephyr malloc is within bounds\n"), 1u) << log;
    EXPECT_EQ(count_of(log, "Init heap at "), 1u) << log;
    ASSERT_EQ(port_heap_pool_count(), 1u);

    void *p = port_malloc(100, false);
    // Compared with the second region alone, because r.contains() would also accept nearly any
    // address through the wide first one.
    EXPECT_GE((uintptr_t)p, (uintptr_t)r.bounds[1][0]);
    EXPECT_LT((uintptr_t)p, (uintptr_t)r.bounds[1][1]);
    EXPECT_EQ(port_heap_tlsf_used(), tlsf_block_size(p));
    port_free(p);
    EXPECT_EQ(port_heap_tlsf_used(), 0u);
}

TEST_F(PortHeap, LargestFreeSizeShrinksAndIsAllocatable) {
    ASSERT_TRUE(sim_memory_map_init());
    sim_log_capture_begin();
    port_heap_init();
    sim_log_capture_end();

    size_t empty = port_heap_get_largest_free_size();
    void *big = port_malloc(empty / 2, false);
    ASSERT_TRUE(in_board_ram(big));
    size_t largest = port_heap_get_largest_free_size();
    EXPECT_LT(largest, empty);
    // What is left and what was taken must fit in the SDRAM together, so the figure cannot still
    // include the block just handed out.
    EXPECT_LE(largest + empty / 2, (size_t)BOARD_SDRAM_SIZE) << "reports more than the regions hold";

    size_t used = port_heap_tlsf_used();
    // Asks for exactly the reported size. If the report ignored the allocator's own rounding, the
    // request would miss the pools and the block would lie outside board RAM.
    void *rest = port_malloc(largest, false);
    ASSERT_TRUE(in_board_ram(rest)) << "largest free size " << largest << " did not come from a pool";
    EXPECT_GE(port_heap_tlsf_used(), used + largest);
    EXPECT_LT(port_heap_get_largest_free_size(), largest);

    port_free(rest);
    port_free(big);
    EXPECT_EQ(port_heap_tlsf_used(), 0u);
    // The full size returns only if the freed neighbours have merged into one block again.
    EXPECT_EQ(port_heap_get_largest_free_size(), empty);
    EXPECT_EQ(port_heap_check(), 0);
}

TEST_F(PortHeap, ReallocFailureLeavesTheOldBlock) {
    regions_t r;
    r.add(64 * 1024);
    init_with(&r);
    char *p = (char *)port_malloc(1000, false);
    ASSERT_TRUE(r.contains(p));
    memset(p, 0x42, 1000);
    size_t used = port_heap_tlsf_used();

    // 1 MiB is sixteen times the only pool. As with the standard realloc, null means that the old
    // block still belongs to the caller, with its contents and its share of the count unchanged.
    EXPECT_EQ(port_realloc(p, 1024 * 1024, false), nullptr);
    EXPECT_EQ(port_heap_tlsf_used(), used);
    for (int i = 0; i < 1000; i++) {
        ASSERT_EQ(p[i], 0x42) << i;
    }
    EXPECT_EQ(port_heap_check(), 0);
    port_free(p);
    EXPECT_EQ(port_heap_tlsf_used(), 0u);
}

// Growing, shrinking and freeing through port_realloc keep the count equal
// to the pool block sizes actually held.
TEST_F(PortHeap, ReallocKeepsTheTlsfCountExact) {
    regions_t r;
    r.add(64 * 1024);
    // At 16384 bytes this pool is too small for the 20000-byte step below, which therefore has to
    // find room in the first one.
    r.add(16 * 1024);
    init_with(&r);
    // Stays allocated throughout, so the count must always be a sum of two blocks and a resize may
    // not disturb its neighbour.
    void *other = port_malloc(300, false);
    void *p = nullptr;
    // The first step starts from null and so acts as malloc, and the final 0 acts as free. The
    // steps between grow and shrink the block by turns.
    const size_t sizes[] = {1000, 5000, 200, 20000, 8, 0};
    for (size_t n : sizes) {
        p = port_realloc(p, n, false);
        // The old block is gone here and p is null, so there is no block size to read and nothing
        // left to free after the loop.
        if (n == 0) {
            EXPECT_EQ(p, nullptr);
            EXPECT_EQ(port_heap_tlsf_used(), tlsf_block_size(other));
            continue;
        }
        ASSERT_TRUE(r.contains(p)) << n;
        EXPECT_EQ(port_heap_tlsf_used(), tlsf_block_size(p) + tlsf_block_size(other)) << n;
        EXPECT_EQ(port_heap_check(), 0) << n;
    }
    port_free(other);
    EXPECT_EQ(port_heap_tlsf_used(), 0u);
}

TEST_F(PortHeap, FreeObjectIgnoresNoneAndReturnsPortBlocks) {
    regions_t r;
    r.add(64 * 1024);
    init_with(&r);
    void *p = port_malloc(64, false);
    ASSERT_TRUE(r.contains(p));
    size_t used = port_heap_tlsf_used();
    korvane_free_obj((qn_obj_t)0x0E);
    EXPECT_EQ(port_heap_tlsf_used(), used);
    // The block's own address serves as the object word. The call gives the block back to its
    // pool, so p must not be freed again.
    korvane_free_obj((qn_obj_t)p);
    EXPECT_EQ(port_heap_tlsf_used(), 0u);
    EXPECT_EQ(port_heap_check(), 0);
}

// The supervisor takes each run's collected heap from port memory; an object
// on that heap goes back to the heap, not to the pools under it.
TEST_F(PortHeap, FreeObjectReturnsCollectedBlocksToTheHeap) {
    regions_t r;
    r.add(256 * 1024);
    init_with(&r);
    const size_t heap_bytes = 64 * 1024;
    uint8_t *heap = (uint8_t *)port_malloc(heap_bytes, false);
    ASSERT_TRUE(r.contains(heap));
    gc_init(heap, heap + heap_bytes);
    void *obj = gc_alloc(64, 0);
    ASSERT_TRUE(gc_ptr_on_heap(obj));
    gc_info_t before, after;
    gc_info(&before);
    // To the pools the whole collected heap is one block, so allocating or freeing objects inside
    // it must not move this count.
    size_t used = port_heap_tlsf_used();

    korvane_free_obj((qn_obj_t)obj);
    gc_info(&after);
    EXPECT_LT(after.used, before.used);
    EXPECT_EQ(port_heap_tlsf_used(), used);
    EXPECT_EQ(port_heap_check(), 0);

    // The collector has to let go of its heap first, since that heap lies in the block freed next.
    gc_deinit();
    port_free(heap);
    EXPECT_EQ(port_heap_tlsf_used(), 0u);
}
