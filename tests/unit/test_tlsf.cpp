// The pool allocator: random operations against a model, merging, in-place
// reallocation, the fit-size limit, pool alignment and the checkers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <vector>

#include "lib/tlsf/tlsf.h"

namespace {

// Exercises the pool allocator on memory owned by arena_t and judges it from outside, by walking
// the pools, asking for block sizes and running the two checkers. The stress test keeps its own
// model of what is allocated: slots with a fill pattern for the contents and a map of address
// ranges for the layout. After each random operation allocator and model must agree. The smaller
// tests each build a fresh instance and pin down one rule, such as merging, growing in place or
// the fit size. An arena must outlive the instance built in it.
constexpr size_t MAX_POOL = 0x4000000;

// A snapshot taken during a walk. It goes stale as soon as a block is allocated, resized or freed.
struct walked_t {
    uint8_t *ptr;
    size_t size;
    bool used;
};

// Has the signature that tlsf_walk_pool expects; user must point to a vector of walked_t.
void collect_block(void *ptr, size_t size, int used, void *user) {
    ((std::vector<walked_t> *)user)->push_back({(uint8_t *)ptr, size, used != 0});
}

// Callers rely on the order of the result: [0] is the first block of the pool and [1] the one
// right after it.
std::vector<walked_t> walk(tlsf_pool_t pool) {
    std::vector<walked_t> blocks;
    tlsf_walk_pool(pool, collect_block, &blocks);
    return blocks;
}

// Memory for pools, 8-byte aligned; offset shifts the start for tests of
// odd alignments.
struct arena_t {
    std::vector<uint64_t> words;
    // The division rounds down, so the two extra words cover the lost bytes and leave a little
    // room for an offset. For 100 bytes it gives 14 words, or 112 bytes.
    explicit arena_t(size_t bytes) : words(bytes / 8 + 2) {}
    // Not checked against the size. Tests also use it to get the address just past a pool.
    uint8_t *at(size_t offset) { return (uint8_t *)words.data() + offset; }
};

// One step of SplitMix64. The sequence depends on the state alone, so an operation number in a
// failure message can be reached again by a new run.
uint64_t next_random(uint64_t *state) {
    uint64_t z = (*state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

// Writes the seed word by word, then the last n % 4 bytes from the low end of the seed. With n = 6
// and seed 0xA1B2C3D4, the bytes after the first word are D4 and C3. p must be aligned for 32-bit
// access.
void fill(uint8_t *p, size_t n, uint32_t seed) {
    size_t words = n / 4;
    uint32_t *w = (uint32_t *)p;
    for (size_t i = 0; i < words; i++) {
        w[i] = seed;
    }
    for (size_t i = words * 4; i < n; i++) {
        p[i] = (uint8_t)(seed >> (8 * (i % 4)));
    }
}

// Also works for a shorter n than was filled, as the shrinking tests need. After a fill of 8
// bytes, a check of 6 expects D4 and C3 at offsets 4 and 5, which is how a little-endian machine
// stored the second word. An n of 0 holds trivially.
bool holds(const uint8_t *p, size_t n, uint32_t seed) {
    size_t words = n / 4;
    const uint32_t *w = (const uint32_t *)p;
    // Differences are gathered instead of returning at the first one, which keeps the loop free of
    // branches for the many checks of the stress test.
    uint32_t diff = 0;
    for (size_t i = 0; i < words; i++) {
        diff |= w[i] ^ seed;
    }
    for (size_t i = words * 4; i < n; i++) {
        diff |= p[i] ^ (uint8_t)(seed >> (8 * (i % 4)));
    }
    return diff == 0;
}

double test_scale() {
    const char *text = getenv("KORVANE_TEST_SCALE");
    // atof gives 0 for text that is no number, and the next line turns that, like a negative
    // value, into 1.0.
    double scale = text ? atof(text) : 1.0;
    return scale > 0 ? scale : 1.0;
}

// Sizes from empty to larger than either pool, most of them small as the
// port's callers ask for.
size_t random_size(uint64_t *rng) {
    uint64_t r = next_random(rng);
    // Of 1000 draws about 450 give 0 to 64 bytes, 350 give 65 to 512, 150 give 513 to 4096, 49
    // give 4097 to 32768, and one gives 65536 or more.
    unsigned kind = (unsigned)(r % 1000);
    // Drops low bits that helped to choose the kind, so that the size within a range depends less
    // on that choice.
    r >>= 10;
    if (kind < 450) {
        return r % 65;
    }
    if (kind < 800) {
        return 65 + r % 448;
    }
    if (kind < 950) {
        return 513 + r % 3584;
    }
    if (kind < 999) {
        return 4097 + r % 28672;
    }
    // Reaches up to 1638399, beyond the larger pool of 1048576 bytes, so refusals are exercised
    // too.
    return 65536 + r % (1536 * 1024);
}

// One slot of the model. size is what was asked for, which may be less than the block holds, and a
// null ptr marks the slot as empty.
struct live_t {
    uint8_t *ptr;
    size_t size;
    uint32_t seed;
};

// The model that the allocator is compared with. slots, extents and live_count describe the same
// live blocks, so an operation that changes one has to change the others.
struct stress_t {
    tlsf_t tlsf;
    tlsf_pool_t pool[2];
    uintptr_t lo[2], hi[2];
    std::vector<live_t> slots;
    // Maps the start of a live block to its end, exclusive. The ranges in it do not overlap, which
    // add_extent relies on.
    std::map<uintptr_t, uintptr_t> extents;
    size_t live_count = 0;
    uint64_t rng = 12345;

    // The range must fit within one pool; a block that began in one and ended in the other would
    // be refused.
    bool in_a_pool(uintptr_t start, uintptr_t end) const {
        for (int i = 0; i < 2; i++) {
            if (start >= lo[i] && end <= hi[i]) {
                return true;
            }
        }
        return false;
    }

    // Records a new block; false when it overlaps a live one or lies outside
    // the pools.
    bool add_extent(uint8_t *p) {
        // Uses the block's real size and not the requested one, so an overlap in the spare bytes
        // is caught as well.
        uintptr_t start = (uintptr_t)p, end = start + tlsf_block_size(p);
        if (start % 8 != 0 || !in_a_pool(start, end)) {
            return false;
        }
        // As the recorded ranges are disjoint, only two can collide with the new one: the first
        // that starts at or after it, and the one before that. A block at an address already
        // recorded is caught here too.
        auto after = extents.lower_bound(start);
        if (after != extents.end() && after->first < end) {
            return false;
        }
        // An end equal to start is allowed, since it only means that the blocks touch.
        if (after != extents.begin() && std::prev(after)->second > start) {
            return false;
        }
        extents[start] = end;
        return true;
    }
};

}  // namespace

TEST(TlsfStress, RandomOperationsAgreeWithAModel) {
    arena_t a(1024 * 1024), b(512 * 1024 + 64);
    stress_t s;
    s.tlsf = tlsf_create_with_pool(a.at(0), 1024 * 1024, MAX_POOL);
    ASSERT_NE(s.tlsf, nullptr);
    s.pool[0] = tlsf_get_pool(s.tlsf);
    // The second pool starts 4 bytes off an 8-byte boundary, as the port's
    // later pools do.
    s.pool[1] = tlsf_add_pool(s.tlsf, b.at(4), 512 * 1024);
    ASSERT_NE(s.pool[1], nullptr);
    // The instance keeps its control data at the front of the first arena. Starting at the pool,
    // and not at a.at(0), makes a block that reaches into that data count as outside.
    s.lo[0] = (uintptr_t)s.pool[0];
    s.hi[0] = (uintptr_t)a.at(1024 * 1024);
    s.lo[1] = (uintptr_t)b.at(4);
    s.hi[1] = (uintptr_t)b.at(4 + 512 * 1024);
    size_t empty_size[2];
    for (int i = 0; i < 2; i++) {
        auto blocks = walk(s.pool[i]);
        ASSERT_EQ(blocks.size(), 1u);
        // A fresh pool is one free block. Its size is the mark that the pool must return to once
        // everything is freed.
        empty_size[i] = blocks[0].size;
    }
    s.slots.assign(256, live_t{nullptr, 0, 0});

    // At least 1000 operations run, however small the scale.
    const long ops = std::max(1000L, (long)(1000000 * test_scale()));
    for (long op = 0; op < ops; op++) {
        // An empty slot is allocated; a filled one is freed or resized with equal chance.
        live_t &slot = s.slots[next_random(&s.rng) % s.slots.size()];
        uint32_t seed = (uint32_t)next_random(&s.rng);
        if (!slot.ptr) {
            size_t n = random_size(&s.rng);
            uint8_t *p = (uint8_t *)tlsf_malloc(s.tlsf, n);
            // A refusal is no failure here, because the size may exceed what is free. The slot
            // just stays empty.
            if (!p) {
                continue;
            }
            ASSERT_GE(tlsf_block_size(p), n) << "op " << op;
            ASSERT_TRUE(s.add_extent(p)) << "op " << op << ": block at " << (void *)p << " overlaps";
            fill(p, n, seed);
            slot = {p, n, seed};
            s.live_count++;
        } else if (next_random(&s.rng) % 2 == 0) {
            // Checked before the free, since afterwards the allocator may use these bytes itself.
            ASSERT_TRUE(holds(slot.ptr, slot.size, slot.seed)) << "op " << op << ": block changed under its owner";
            s.extents.erase((uintptr_t)slot.ptr);
            tlsf_free(s.tlsf, slot.ptr);
            slot = {nullptr, 0, 0};
            s.live_count--;
        } else {
            size_t n = random_size(&s.rng);
            size_t old_block = tlsf_block_size(slot.ptr);
            uint8_t *p = (uint8_t *)tlsf_realloc(s.tlsf, slot.ptr, n);
            // Resizing to 0 frees the block and returns null. This must be sorted out before the
            // test for a failed call, which returns null as well but keeps the block.
            if (n == 0) {
                ASSERT_EQ(p, nullptr);
                s.extents.erase((uintptr_t)slot.ptr);
                slot = {nullptr, 0, 0};
                s.live_count--;
                continue;
            }
            // On failure the old block must be as it was, in size and contents, and the slot goes
            // on owning it.
            if (!p) {
                ASSERT_EQ(tlsf_block_size(slot.ptr), old_block) << "op " << op;
                ASSERT_TRUE(holds(slot.ptr, slot.size, slot.seed)) << "op " << op << ": failed realloc changed the block";
                continue;
            }
            ASSERT_GE(tlsf_block_size(p), n) << "op " << op;
            // Only the smaller of the two sizes is sure to survive: going from 300 to 100 bytes,
            // the first 100 are compared.
            ASSERT_TRUE(holds(p, std::min(n, slot.size), slot.seed)) << "op " << op << ": realloc lost the contents";
            // The old range goes first. A block resized in place would otherwise collide with its
            // own entry.
            s.extents.erase((uintptr_t)slot.ptr);
            ASSERT_TRUE(s.add_extent(p)) << "op " << op << ": block at " << (void *)p << " overlaps";
            fill(p, n, seed);
            slot = {p, n, seed};
        }

        // A wrong flag can heal when a neighbour is freed, so look often.
        if (op % 64 == 0) {
            ASSERT_EQ(tlsf_check(s.tlsf), 0) << "op " << op;
            ASSERT_EQ(tlsf_check_pool(s.pool[0]), 0) << "op " << op;
            ASSERT_EQ(tlsf_check_pool(s.pool[1]), 0) << "op " << op;
        }
        if (op % 8192 == 0) {
            size_t used_blocks = 0, largest_free = 0;
            for (int i = 0; i < 2; i++) {
                for (const walked_t &w : walk(s.pool[i])) {
                    if (w.used) {
                        used_blocks++;
                        // Together with the count below, this matches used blocks and live slots
                        // one to one: no block without an owner and no owner without a block.
                        ASSERT_EQ(s.extents.count((uintptr_t)w.ptr), 1u) << "op " << op << ": block nobody owns";
                    } else {
                        largest_free = std::max(largest_free, w.size);
                    }
                }
            }
            ASSERT_EQ(used_blocks, s.live_count) << "op " << op;
            // The fit size of the largest free block must always be granted.
            size_t fit = tlsf_fit_size(s.tlsf, largest_free);
            void *p = tlsf_malloc(s.tlsf, fit);
            ASSERT_TRUE(fit == 0 || p != nullptr) << "op " << op << ": fit size " << fit << " refused";
            // Given back at once, because the model does not know about this block.
            tlsf_free(s.tlsf, p);
        }
    }

    for (live_t &slot : s.slots) {
        if (slot.ptr) {
            ASSERT_TRUE(holds(slot.ptr, slot.size, slot.seed));
            tlsf_free(s.tlsf, slot.ptr);
        }
    }
    EXPECT_EQ(tlsf_check(s.tlsf), 0);
    for (int i = 0; i < 2; i++) {
        EXPECT_EQ(tlsf_check_pool(s.pool[i]), 0);
        auto blocks = walk(s.pool[i]);
        ASSERT_EQ(blocks.size(), 1u) << "pool " << i << " did not merge back into one block";
        EXPECT_FALSE(blocks[0].used);
        // An equal size shows that no header or padding was lost over the whole run.
        EXPECT_EQ(blocks[0].size, empty_size[i]);
    }
}

// Frees four adjacent blocks in every order; whatever the order, each free
// must merge with every free neighbour, so the pool ends as one block.
TEST(TlsfMerge, EveryFreeOrderEndsInOneBlock) {
    arena_t a(64 * 1024);
    // Must start sorted: next_permutation stops after the last order, so only from here does it
    // pass through all 24.
    int order[4] = {0, 1, 2, 3};
    do {
        // Each round builds a new instance over the same memory, which discards whatever the
        // previous round left.
        tlsf_t t = tlsf_create_with_pool(a.at(0), 64 * 1024, MAX_POOL);
        ASSERT_NE(t, nullptr);
        size_t empty = walk(tlsf_get_pool(t))[0].size;
        void *blocks[4];
        for (int i = 0; i < 4; i++) {
            blocks[i] = tlsf_malloc(t, 100 + 50 * i);
        }
        // Keep the block after the four in use so that the last of them has
        // a used neighbour too.
        void *guard = tlsf_malloc(t, 16);
        for (int i = 0; i < 4; i++) {
            tlsf_free(t, blocks[order[i]]);
            ASSERT_EQ(tlsf_check(t), 0);
            ASSERT_EQ(tlsf_check_pool(tlsf_get_pool(t)), 0) << "after freeing block " << order[i];
        }
        auto walked = walk(tlsf_get_pool(t));
        // What remains is the merged block, the guard and the free rest of the pool behind it.
        ASSERT_EQ(walked.size(), 3u) << "order " << order[0] << order[1] << order[2] << order[3];
        EXPECT_FALSE(walked[0].used);
        EXPECT_EQ(walked[0].ptr, blocks[0]);
        tlsf_free(t, guard);
        // The guard had free blocks on both sides, so freeing it must join three blocks into one.
        walked = walk(tlsf_get_pool(t));
        ASSERT_EQ(walked.size(), 1u);
        EXPECT_EQ(walked[0].size, empty);
    } while (std::next_permutation(order, order + 4));
}

// Growing into the free block after it, by part of it, by all of it, and by
// all but a remainder too small to stay a block of its own.
TEST(TlsfRealloc, GrowsInPlaceIntoAFreeNeighbour) {
    const struct {
        const char *name;
        // How many bytes the request stays below the combined size of the two blocks.
        size_t short_of_both;
    } cases[] = {{"part", 600}, {"all", 0}, {"all but 8 bytes", 8}};
    for (const auto &c : cases) {
        arena_t a(64 * 1024);
        tlsf_t t = tlsf_create_with_pool(a.at(0), 64 * 1024, MAX_POOL);
        uint8_t *p = (uint8_t *)tlsf_malloc(t, 100);
        void *next = tlsf_malloc(t, 2000);
        // Keeps the freed neighbour from merging with the rest of the pool. Otherwise it would be
        // much larger than next, and the "all" case would not use it up exactly.
        void *after = tlsf_malloc(t, 16);
        fill(p, 100, 0xA1B2C3D4);
        // The two blocks together, with the header between them.
        size_t both = tlsf_block_size(p) + 4 + tlsf_block_size(next);
        tlsf_free(t, next);
        uint8_t *q = (uint8_t *)tlsf_realloc(t, p, both - c.short_of_both);
        EXPECT_EQ(q, p) << c.name;
        EXPECT_GE(tlsf_block_size(q), both - c.short_of_both) << c.name;
        EXPECT_TRUE(holds(q, 100, 0xA1B2C3D4)) << c.name;
        EXPECT_EQ(tlsf_check(t), 0) << c.name;
        EXPECT_EQ(tlsf_check_pool(tlsf_get_pool(t)), 0) << c.name;
        tlsf_free(t, after);
        tlsf_free(t, q);
        EXPECT_EQ(tlsf_check_pool(tlsf_get_pool(t)), 0) << c.name;
        // One block at the end means that no remainder was lost, including the 8 bytes that could
        // not stand alone.
        EXPECT_EQ(walk(tlsf_get_pool(t)).size(), 1u) << c.name;
    }
}

TEST(TlsfRealloc, ShrinkingKeepsTheBlockAndFreesTheTail) {
    arena_t a(64 * 1024);
    tlsf_t t = tlsf_create_with_pool(a.at(0), 64 * 1024, MAX_POOL);
    uint8_t *p = (uint8_t *)tlsf_malloc(t, 4000);
    // Stays allocated so that the tail is cut off between two used blocks and shows up as a block
    // of its own.
    void *guard = tlsf_malloc(t, 16);
    fill(p, 4000, 0x01020304);
    uint8_t *q = (uint8_t *)tlsf_realloc(t, p, 200);
    EXPECT_EQ(q, p);
    // A strictly smaller block proves that the tail was really given back, which the unchanged
    // address alone does not show.
    EXPECT_LT(tlsf_block_size(q), 4000u);
    EXPECT_TRUE(holds(q, 200, 0x01020304));
    auto walked = walk(tlsf_get_pool(t));
    ASSERT_GE(walked.size(), 2u);
    EXPECT_TRUE(walked[0].used);
    EXPECT_FALSE(walked[1].used) << "the cut-off tail should be free";
    EXPECT_EQ(tlsf_check_pool(tlsf_get_pool(t)), 0);
    (void)guard;
}

TEST(TlsfRealloc, MovesWhenTheNeighbourIsUsed) {
    arena_t a(64 * 1024);
    tlsf_t t = tlsf_create_with_pool(a.at(0), 64 * 1024, MAX_POOL);
    uint8_t *p = (uint8_t *)tlsf_malloc(t, 300);
    // Even a tiny used block directly behind p rules out growing in place.
    void *next = tlsf_malloc(t, 16);
    fill(p, 300, 0x55AA1234);
    uint8_t *q = (uint8_t *)tlsf_realloc(t, p, 3000);
    ASSERT_NE(q, nullptr);
    EXPECT_NE(q, p);
    EXPECT_TRUE(holds(q, 300, 0x55AA1234));
    tlsf_free(t, q);
    tlsf_free(t, next);
    // A single block here also shows that the move released the old one.
    EXPECT_EQ(walk(tlsf_get_pool(t)).size(), 1u);
}

TEST(TlsfRealloc, FailureLeavesTheOldBlock) {
    arena_t a(64 * 1024);
    tlsf_t t = tlsf_create_with_pool(a.at(0), 64 * 1024, MAX_POOL);
    uint8_t *p = (uint8_t *)tlsf_malloc(t, 1000);
    fill(p, 1000, 0xDEADBEEF);
    size_t size = tlsf_block_size(p);
    // The sizes fail for different reasons: the first is below the arena size but more than is
    // left, the next two exceed the pool, and the last would wrap to a small number if it were
    // rounded up unchecked.
    const size_t too_big[] = {63 * 1024, 1024 * 1024, MAX_POOL, (size_t)-1};
    for (size_t n : too_big) {
        EXPECT_EQ(tlsf_realloc(t, p, n), nullptr) << n;
        EXPECT_EQ(tlsf_block_size(p), size);
        EXPECT_TRUE(holds(p, 1000, 0xDEADBEEF));
        EXPECT_EQ(tlsf_check(t), 0);
        EXPECT_EQ(tlsf_check_pool(tlsf_get_pool(t)), 0);
    }
}

TEST(TlsfRealloc, NullAllocatesAndZeroFrees) {
    arena_t a(64 * 1024);
    tlsf_t t = tlsf_create_with_pool(a.at(0), 64 * 1024, MAX_POOL);
    // Resizing null acts as an allocation. Resizing to 0 below acts as a free, and p must not be
    // used after it.
    void *p = tlsf_realloc(t, nullptr, 500);
    ASSERT_NE(p, nullptr);
    EXPECT_GE(tlsf_block_size(p), 500u);
    EXPECT_EQ(tlsf_realloc(t, p, 0), nullptr);
    auto walked = walk(tlsf_get_pool(t));
    ASSERT_EQ(walked.size(), 1u);
    EXPECT_FALSE(walked[0].used);
}

// With one free block of every size a pool can have, the fit size of that
// block is granted and one byte more is refused, so port code that reports
// it as the largest allocatable size is exactly right.
TEST(TlsfFitSize, IsTheLargestRequestOneFreeBlockGrants) {
    const size_t largest_pool = 4 * 1024 * 1024;
    arena_t a(largest_pool);
    // Steps of 8 up to 80000 try the small sizes densely. From there the step grows with the size:
    // at 80000 it is 4104 + 2000 = 6104.
    for (size_t bytes = 3000; bytes <= largest_pool; bytes += bytes < 80000 ? 8 : 4104 + bytes / 40) {
        tlsf_t t = tlsf_create_with_pool(a.at(0), bytes, MAX_POOL);
        ASSERT_NE(t, nullptr) << bytes;
        auto walked = walk(tlsf_get_pool(t));
        ASSERT_EQ(walked.size(), 1u);
        size_t free_size = walked[0].size;
        size_t fit = tlsf_fit_size(t, free_size);
        ASSERT_LE(fit, free_size);
        // At most one part in 32 plus 8 bytes may be lost: a free block of 32768 bytes must have a
        // fit size of at least 31736.
        ASSERT_GE(fit, free_size - free_size / 32 - 8) << "fit size needlessly small for " << free_size;
        void *p = tlsf_malloc(t, fit);
        ASSERT_NE(p, nullptr) << "free block " << free_size << ", fit " << fit;
        // The block must be whole again before the next request, or its refusal would prove
        // nothing about fit + 1.
        tlsf_free(t, p);
        ASSERT_EQ(tlsf_malloc(t, fit + 1), nullptr) << "free block " << free_size << ", fit " << fit;
    }
}

TEST(TlsfFitSize, SmallAndHugeFreeSizes) {
    arena_t a(64 * 1024);
    tlsf_t t = tlsf_create_with_pool(a.at(0), 64 * 1024, MAX_POOL);
    EXPECT_EQ(tlsf_fit_size(t, 0), 0u);
    // The smallest request a block can serve is 12 bytes, so a free size of 11 grants nothing and
    // 12 grants exactly itself.
    EXPECT_EQ(tlsf_fit_size(t, 11), 0u);
    EXPECT_EQ(tlsf_fit_size(t, 12), 12u);
    // A free size beyond what the instance can index is cut down to its limit.
    EXPECT_LE(tlsf_fit_size(t, (size_t)-1), MAX_POOL);
}

TEST(TlsfPool, AnyAlignmentGivesAlignedBlocksInsideThePool) {
    struct {
        // The start matters as well as the length: 24 bytes are enough at offset 0 but not at
        // offset 4.
        size_t offset;
        size_t bytes;
        bool accepted;
    } cases[] = {
        {0, 4096, true},  {1, 4096, true},  {3, 4096, true}, {4, 4096, true}, {5, 4096, true},
        {7, 4096, true},  {0, 24, true},    {4, 24, false},  {0, 20, false},  {0, 0, false},
        {4, 4, false},    {2, 40, true},
    };
    for (const auto &c : cases) {
        arena_t main_arena(16 * 1024), extra(8 * 1024);
        // Only 4096 bytes of the arena become the first pool, so the loop below fills it quickly.
        tlsf_t t = tlsf_create_with_pool(main_arena.at(0), 4096, MAX_POOL);
        ASSERT_NE(t, nullptr);
        uint8_t *mem = extra.at(c.offset);
        tlsf_pool_t pool = tlsf_add_pool(t, mem, c.bytes);
        ASSERT_EQ(pool != nullptr, c.accepted) << "offset " << c.offset << " bytes " << c.bytes;
        if (!pool) {
            continue;
        }
        auto walked = walk(pool);
        ASSERT_EQ(walked.size(), 1u);
        EXPECT_EQ((uintptr_t)walked[0].ptr % 8, 0u);
        EXPECT_GE(walked[0].ptr, mem);
        // The block has to end inside the memory handed over, even when an odd start has cost some
        // bytes.
        EXPECT_LE(walked[0].ptr + walked[0].size, mem + c.bytes);
        EXPECT_EQ(tlsf_check_pool(pool), 0);
        // Use up the first pool so that the next block must come from here.
        uint8_t *limit = main_arena.at(4096);
        for (;;) {
            uint8_t *small = (uint8_t *)tlsf_malloc(t, 8);
            ASSERT_NE(small, nullptr);
            // A block outside the first arena can only come from the added pool, which may lie at
            // a lower or a higher address. It is freed so that the added pool is whole again.
            if (small >= limit || small < main_arena.at(0)) {
                tlsf_free(t, small);
                break;
            }
        }
        uint8_t *p = (uint8_t *)tlsf_malloc(t, tlsf_fit_size(t, walked[0].size));
        ASSERT_EQ(p, walked[0].ptr);
        // Writes the block to its last byte. If it reached past its bounds, the damage would show
        // in the checks that follow.
        memset(p, 0xEE, tlsf_block_size(p));
        tlsf_free(t, p);
        EXPECT_EQ(tlsf_check(t), 0);
        EXPECT_EQ(tlsf_check_pool(pool), 0);
        EXPECT_EQ(tlsf_check_pool(tlsf_get_pool(t)), 0);
    }
}

TEST(TlsfPool, CreateRejectsMemoryTooSmallOrTooLarge) {
    arena_t a(8 * 1024);
    // 64 bytes cannot even hold the control data.
    EXPECT_EQ(tlsf_create_with_pool(a.at(0), 64, MAX_POOL), nullptr);
    // A pool of 8 KiB is more than an instance for 4 KiB pools can index.
    EXPECT_EQ(tlsf_create_with_pool(a.at(0), 8 * 1024, 4096), nullptr);
    tlsf_t t = tlsf_create_with_pool(a.at(0), 4096, 4096);
    ASSERT_NE(t, nullptr);
    arena_t extra(16 * 1024);
    // The limit given at creation also applies to pools added later.
    EXPECT_EQ(tlsf_add_pool(t, extra.at(0), 16 * 1024), nullptr);
    EXPECT_NE(tlsf_add_pool(t, extra.at(0), 4096), nullptr);
}

TEST(TlsfPool, RemovedPoolIsNotUsedAgain) {
    arena_t a(8 * 1024), b(64 * 1024);
    tlsf_t t = tlsf_create_with_pool(a.at(0), 8 * 1024, MAX_POOL);
    tlsf_pool_t pool = tlsf_add_pool(t, b.at(0), 64 * 1024);
    ASSERT_NE(pool, nullptr);
    tlsf_remove_pool(t, pool);
    EXPECT_EQ(tlsf_check(t), 0);
    // The first pool has only 8 KiB in all, so this request could be met from the removed pool
    // alone.
    EXPECT_EQ(tlsf_malloc(t, 16 * 1024), nullptr);
    // The blocks are kept, so successive ones take new memory until the first pool runs out or 100
    // are made.
    for (int i = 0; i < 100; i++) {
        uint8_t *p = (uint8_t *)tlsf_malloc(t, 40);
        if (!p) {
            break;
        }
        EXPECT_TRUE(p >= a.at(0) && p < a.at(8 * 1024));
    }
}

TEST(TlsfMalloc, SizesAtTheEdges) {
    arena_t a(64 * 1024);
    tlsf_t t = tlsf_create_with_pool(a.at(0), 64 * 1024, MAX_POOL);
    // The blocks stay allocated, so the checkers see a growing row of used neighbours. Size 0 must
    // also give a real block.
    const size_t sizes[] = {0, 1, 7, 8, 12, 13, 248, 252, 253, 256, 1000, 4096};
    for (size_t n : sizes) {
        uint8_t *p = (uint8_t *)tlsf_malloc(t, n);
        ASSERT_NE(p, nullptr) << n;
        EXPECT_EQ((uintptr_t)p % 8, 0u) << n;
        EXPECT_GE(tlsf_block_size(p), n);
        memset(p, 0x5A, tlsf_block_size(p));
        EXPECT_EQ(tlsf_check(t), 0) << n;
        EXPECT_EQ(tlsf_check_pool(tlsf_get_pool(t)), 0) << n;
    }
    EXPECT_EQ(tlsf_malloc(t, 64 * 1024), nullptr);
    // Rounding these last two sizes up to a multiple of 8 would wrap round to 0, so they must be
    // refused before that.
    EXPECT_EQ(tlsf_malloc(t, (size_t)-1), nullptr);
    EXPECT_EQ(tlsf_malloc(t, (size_t)-5), nullptr);
}

// The random test relies on the checkers, so they must see the faults a
// stray write causes: a smashed header and a smashed free-list link.
TEST(TlsfCheck, SeesCorruptedBlocks) {
    arena_t a(64 * 1024);
    tlsf_t t = tlsf_create_with_pool(a.at(0), 64 * 1024, MAX_POOL);
    uint8_t *p = (uint8_t *)tlsf_malloc(t, 100);
    uint8_t *q = (uint8_t *)tlsf_malloc(t, 100);
    void *guard = tlsf_malloc(t, 100);
    ASSERT_EQ(tlsf_check_pool(tlsf_get_pool(t)), 0);

    uint32_t saved;
    // The header is the 4-byte word just before the address the caller gets.
    memcpy(&saved, q - 4, 4);
    // Adding 64 leaves the low six bits as they are, so the size grows while any flags in those
    // bits keep their values.
    uint32_t smashed = saved + 64;
    memcpy(q - 4, &smashed, 4);
    EXPECT_NE(tlsf_check_pool(tlsf_get_pool(t)), 0) << "a header that overruns its neighbour";
    // Putting the old word back must satisfy the checker again, which ties the fault to this
    // header alone.
    memcpy(q - 4, &saved, 4);
    ASSERT_EQ(tlsf_check_pool(tlsf_get_pool(t)), 0);

    // Once freed, the block is on a free list and its first bytes hold a list link.
    tlsf_free(t, p);
    ASSERT_EQ(tlsf_check(t), 0);
    // Points to a real block that is in use, so the checker can follow the link without leaving
    // valid memory and still find it wrong.
    void *stray = guard;
    memcpy(p, &stray, sizeof stray);
    EXPECT_NE(tlsf_check(t), 0) << "a free block whose list link was overwritten";
}
