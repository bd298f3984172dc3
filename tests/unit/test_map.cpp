// Hash maps and set tables: table sizes, slot reuse, the interned-string
// fast paths, agreement with a reference model, and tables that stay sound
// when __hash__ or __eq__ code changes them or an allocation fails.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "py/map.h"
#include "py/objexcept.h"
#include "tests/unit/vm_fixture.h"

namespace {

qn_obj_t small(qn_int_t v) {
    return qn_obj_new_small_int(v);
}

qn_obj_t interned(const char *text) {
    return qn_obj_new_qstr(qstr_from_str(text));
}

// The type has to match exactly; a subclass does not count. QN_OBJ_NULL means that nothing was
// raised and gives false, so a call that succeeds where it should raise fails the check and no
// null pointer is read.
bool raised_type(qn_obj_t exc, const qn_obj_type_t *type) {
    return exc != QN_OBJ_NULL && ((const qn_obj_base_t *)exc)->type == type;
}

// A new entry comes back with the value QN_OBJ_NULL and an existing one with its old value; both
// are overwritten here. If the lookup raises, nothing is stored. The returned element points into
// the table, so it goes stale as soon as a later change moves the table.
qn_map_elem_t *map_store(qn_map_t *map, qn_obj_t key, qn_obj_t value) {
    qn_map_elem_t *elem = qn_map_lookup(map, key, QN_MAP_LOOKUP_ADD_IF_NOT_FOUND);
    elem->value = value;
    return elem;
}

// Counts filled slots by scanning the table instead of trusting the stored count. Comparing the
// two exposes an entry that was lost, overwritten or counted twice. The tests apply it to hashed
// maps.
size_t live_slots(const qn_map_t *map) {
    size_t n = 0;
    for (size_t i = 0; i < map->alloc; i++) {
        n += qn_map_slot_is_filled(map, i);
    }
    return n;
}

size_t live_slots(const qn_set_t *set) {
    size_t n = 0;
    for (size_t i = 0; i < set->alloc; i++) {
        n += qn_set_slot_is_filled(set, i);
    }
    return n;
}

// A key with a hash and an identity of its own whose hash and equality run a
// test's code, as __hash__ and __eq__ of a class can.  Two probes are equal
// when their ids are.
struct probe_t {
    // Must stay the first member: a pointer to a probe doubles as an object pointer, and the type
    // is read from its start.
    qn_obj_base_t base;
    // Chosen freely by the test, so probes can be made to collide. Two probes with the same hash
    // and different ids share a start slot without being equal.
    qn_int_t hash;
    int id;
    // Read again on each hash call, so a test can store a probe while it is hashable and set this
    // afterwards.
    bool unhashable;
};

// Set to zero by reset_hooks(), so a test that counts hash calls starts from zero.
int probe_hash_calls;
// A test that reads this count sets it to zero itself, just before the lookups it measures.
int probe_equal_calls;
// Hooks are plain function pointers, so the lambdas assigned to them cannot capture anything. They
// reach their table through hook_map or hook_set, and the kind of change through
// current_disturbance.
void (*probe_hash_hook)(qn_obj_t self);
void (*probe_equal_hook)(qn_obj_t stored);

// The table the hooks work on.
qn_map_t *hook_map;
qn_set_t *hook_set;

// Declared ahead of its definition because of a cycle: probe_binary_op() checks the right operand
// against this type, while the type's definition names probe_binary_op().
extern const qn_obj_type_t probe_type;

// Handles hashing and answers QN_OBJ_NULL to other operations. An unhashable probe gives the same
// null answer for its hash, which the tests expect to surface as a TypeError.
qn_obj_t probe_unary_op(qn_unary_op_t op, qn_obj_t self_in) {
    if (op != QN_UNARY_OP_HASH) {
        return QN_OBJ_NULL;
    }
    probe_t *self = QN_OBJ_TO_PTR<probe_t>(self_in);
    probe_hash_calls += 1;
    if (probe_hash_hook != nullptr) {
        auto hook = probe_hash_hook;
        // The hook is disarmed before it runs, because its own table operations may hash this
        // probe again and would otherwise recurse without end. The null pointer left behind also
        // lets a test assert that the hook really ran.
        probe_hash_hook = nullptr;
        hook(self_in);
    }
    return self->unhashable ? QN_OBJ_NULL : small(self->hash);
}

// The right operand must be a probe before it can be cast to one. Against a small integer the
// answer is QN_OBJ_NULL, with no call counted and no hook started, so integers stored by a hook do
// not set off another one.
qn_obj_t probe_binary_op(qn_binary_op_t op, qn_obj_t lhs, qn_obj_t rhs) {
    if (op != QN_BINARY_OP_EQUAL || !qn_obj_is_type(rhs, &probe_type)) {
        return QN_OBJ_NULL;
    }
    probe_equal_calls += 1;
    if (probe_equal_hook != nullptr) {
        // Disarmed first for the same reason as in the hash operation: the hook looks keys up in
        // the same table and may cause further comparisons.
        auto hook = probe_equal_hook;
        probe_equal_hook = nullptr;
        hook(lhs);
    }
    // The ids are compared after the hook has run, so a hook can remove the stored key and the
    // comparison still answers true. Reading lhs then is fine because probes are C++ objects owned
    // by the test and are not freed with the entry.
    return qn_obj_new_bool(QN_OBJ_TO_PTR<probe_t>(lhs)->id == QN_OBJ_TO_PTR<probe_t>(rhs)->id);
}

QN_DEFINE_CONST_OBJ_TYPE(probe_type, QN_QSTR_object, QN_TYPE_FLAG_NONE,
    unary_op, probe_unary_op,
    binary_op, probe_binary_op);

probe_t make_probe(qn_int_t hash, int id) {
    return probe_t{{&probe_type}, hash, id, false};
}

// A fresh interpreter instance for each test, as VmTest makes, on a heap big
// enough for the largest listed table and its successor side by side.
class MapTest : public ::testing::Test {
protected:
    // If an element is two 8-byte words, the map tables of 54907 and 82373 slots take 878512 and
    // 1317968 bytes, about 2.2 MB together. That fits in 4194304 bytes with room for the two set
    // tables of the same test.
    static constexpr size_t kHeapBytes = 4 * 1024 * 1024;

    void SetUp() override {
        // The heap must exist before qn_init() starts the interpreter on it. aligned_alloc() wants
        // a size that is a multiple of the alignment, which holds for 4 MiB and 16.
        heap_ = static_cast<uint8_t *>(aligned_alloc(16, kHeapBytes));
        gc_init(heap_, heap_ + kHeapBytes);
        qn_init();
        reset_hooks();
    }

    void TearDown() override {
        // Undoes SetUp() backwards: the collector lets go of the heap before the memory under it
        // is freed.
        reset_hooks();
        gc_deinit();
        free(heap_);
    }

    // Besides running around each test, this is called at the end of a loop pass that points
    // hook_map or hook_set at a local table, so that no pointer to a dead table survives into the
    // next pass.
    static void reset_hooks() {
        probe_hash_calls = 0;
        probe_hash_hook = nullptr;
        probe_equal_hook = nullptr;
        hook_map = nullptr;
        hook_set = nullptr;
    }

    uint8_t *heap_ = nullptr;
};

// The sizes the tables are expected to step through, in ascending order. Tests index into this
// list, so inserting or dropping a size shifts the range that FullTablesGrowThroughTheSizeTable
// compares with.
const size_t kSizeTable[] = {
    0, 2, 4, 6, 8, 10, 12, 17, 23, 29, 37, 47, 59, 73, 97, 127, 167, 223, 293, 389,
    521, 691, 919, 1223, 1627, 2161, 3229, 4831, 7243, 10861, 16273, 24407, 36607, 54907,
};

TEST(MapSizes, NextSizeWalksTheTableThenGrowsByHalf) {
    for (size_t i = 1; i < QN_ARRAY_SIZE(kSizeTable); i++) {
        // One more than a listed size must give the following one, and a listed size must give
        // itself. For example 13 gives 17 and 17 gives 17.
        EXPECT_EQ(qn_map_next_size(kSizeTable[i - 1] + 1), kSizeTable[i]) << "after " << kSizeTable[i - 1];
        EXPECT_EQ(qn_map_next_size(kSizeTable[i]), kSizeTable[i]);
    }
    const struct {
        size_t x, next;
    } beyond[] = {{54908, 82373}, {82364, 123547}, {100000, 150001}, {100001, 150001}};
    // Past the list, each expected size is the first prime at or above x + x / 2. For 54908 that
    // sum is 82362 and the next prime is 82373; 100000 and 100001 give 150000 and 150001 and so
    // share 150001.
    for (const auto &c : beyond) {
        EXPECT_EQ(qn_map_next_size(c.x), c.next) << c.x;
    }
}

TEST_F(MapTest, FullTablesGrowThroughTheSizeTable) {
    qn_map_t map;
    qn_map_init(&map, 0);
    map_store(&map, interned("grow0"), small(0));
    map_store(&map, interned("grow1"), small(1));
    EXPECT_EQ(map.alloc, 2u);
    // Both slots are taken by now, so the third key forces the growth from 2 to 4.
    map_store(&map, interned("grow2"), small(2));
    EXPECT_EQ(map.alloc, 4u);

    qn_set_t set;
    qn_set_init(&set, 0);
    // The map has already passed through 2 and 4 above, so its list starts with them; the set
    // starts from nothing and records its first size on the first insertion.
    std::vector<size_t> map_sizes{2, 4}, set_sizes;
    // Starting at 4 makes the totals match: three interned keys plus the 2197 integers from 4 to
    // 2200 are 2200 entries, as many as the set receives from 1 to 2200.
    for (qn_int_t i = 4; i <= 2200; i++) {
        map_store(&map, small(i), small(-i));
        if (map.alloc != map_sizes.back()) {
            map_sizes.push_back(map.alloc);
        }
    }
    for (qn_int_t i = 1; i <= 2200; i++) {
        qn_set_lookup(&set, small(i), QN_MAP_LOOKUP_ADD_IF_NOT_FOUND);
        if (set_sizes.empty() || set.alloc != set_sizes.back()) {
            set_sizes.push_back(set.alloc);
        }
    }
    // Takes entries 1 to 26 of the list, which are 2 to 3229. The size 0 is left out because it is
    // never seen after an insertion. The last step is needed since 2161 slots cannot hold 2200
    // keys.
    std::vector<size_t> expected(kSizeTable + 1, kSizeTable + 27);
    EXPECT_EQ(map_sizes, expected);
    EXPECT_EQ(set_sizes, expected);
    for (qn_int_t i = 4; i <= 2200; i++) {
        qn_map_elem_t *elem = qn_map_lookup(&map, small(i), QN_MAP_LOOKUP);
        ASSERT_NE(elem, nullptr) << i;
        EXPECT_EQ(elem->value, small(-i));
        EXPECT_EQ(qn_set_lookup(&set, small(i), QN_MAP_LOOKUP), small(i));
    }
    EXPECT_EQ((size_t)map.used, 2200u);
    EXPECT_EQ(set.used, 2200u);
}

TEST_F(MapTest, LargestListedSizeGrowsByHalf) {
    qn_map_t map;
    qn_map_init(&map, 54907);
    map_store(&map, small(7), small(70));
    map_store(&map, interned("append"), small(80));
    // Two entries are far from filling 54907 slots, so the rehash is called directly. It asks for
    // a size above the last listed one and must carry both kinds of key, integer and interned
    // string, to the new table.
    qn_map_rehash(&map);
    EXPECT_EQ(map.alloc, 82373u);
    EXPECT_EQ((size_t)map.used, 2u);
    EXPECT_EQ(qn_map_lookup(&map, small(7), QN_MAP_LOOKUP)->value, small(70));
    EXPECT_EQ(qn_map_lookup(&map, interned("append"), QN_MAP_LOOKUP)->value, small(80));

    qn_set_t set;
    qn_set_init(&set, 54907);
    qn_set_lookup(&set, small(-7), QN_MAP_LOOKUP_ADD_IF_NOT_FOUND);
    qn_set_rehash(&set);
    EXPECT_EQ(set.alloc, 82373u);
    EXPECT_EQ(qn_set_lookup(&set, small(-7), QN_MAP_LOOKUP), small(-7));
}

// In a table of 8 slots a small integer k starts at slot k mod 8.  A removed
// entry's slot becomes empty when the next slot is empty and deleted
// otherwise; an added key takes the first deleted slot of its probe.
TEST_F(MapTest, DeletedSlotsAreReusedAndEmptiedBeforeAnEmptySlot) {
    // kLive is a marker for this table of steps and does not get stored: want_key below replaces
    // it with the key itself. The other two are the real slot contents for an empty and a deleted
    // slot.
    const qn_obj_t kLive = 1, kEmpty = QN_OBJ_NULL, kDeleted = QN_OBJ_SENTINEL;
    const struct {
        char op;
        qn_int_t key;
        size_t slot;
        qn_obj_t slot_after;
    } steps[] = {
        {'+', 1, 1, kLive},
        {'+', 9, 2, kLive},
        {'+', 3, 3, kLive},
        {'-', 1, 1, kDeleted},  // 9 follows
        {'+', 1, 1, kLive},     // back into its deleted slot, past 9 and 3
        {'-', 3, 3, kEmpty},
        {'-', 9, 2, kEmpty},    // slot 3 was emptied just before
        {'+', 7, 7, kLive},
        {'-', 7, 7, kEmpty},    // the next slot wraps round to an empty slot 0
        {'+', 7, 7, kLive},
        {'+', 15, 0, kLive},
        {'-', 7, 7, kDeleted},  // 15 follows in slot 0
        {'+', 23, 7, kLive},
    };
    qn_map_t map;
    qn_map_init(&map, 8);
    qn_set_t set;
    qn_set_init(&set, 8);
    size_t used = 0;
    // The map and the set go through the same steps side by side, so both must place, mark and
    // empty slots alike. The steps depend on each other; changing one alters the slots expected
    // further down.
    for (const auto &s : steps) {
        SCOPED_TRACE(testing::Message() << s.op << s.key);
        qn_obj_t key = small(s.key);
        // After an addition the slot must hold the key, as for 9, which starts at slot 1, finds it
        // taken by 1 and lands in slot 2. After a removal it must hold the empty or deleted
        // marker.
        qn_obj_t want_key = s.slot_after == kLive ? key : s.slot_after;
        if (s.op == '+') {
            qn_map_elem_t *elem = qn_map_lookup(&map, key, QN_MAP_LOOKUP_ADD_IF_NOT_FOUND);
            EXPECT_EQ(elem, &map.table[s.slot]);
            // A new entry has no value yet, even when it reuses a slot whose former entry had one.
            // Key 1 returning to slot 1 checks that the old value was wiped.
            EXPECT_EQ(elem->value, QN_OBJ_NULL);
            elem->value = small(s.key * 10);
            EXPECT_EQ(qn_set_lookup(&set, key, QN_MAP_LOOKUP_ADD_IF_NOT_FOUND), key);
            used += 1;
        } else {
            qn_map_elem_t *elem = qn_map_lookup(&map, key, QN_MAP_LOOKUP_REMOVE_IF_FOUND);
            EXPECT_EQ(elem, &map.table[s.slot]);
            // The removed value can still be read through the returned element, so a caller can
            // hand it on.
            EXPECT_EQ(elem->value, small(s.key * 10));
            EXPECT_EQ(qn_set_lookup(&set, key, QN_MAP_LOOKUP_REMOVE_IF_FOUND), key);
            used -= 1;
        }
        EXPECT_EQ(map.table[s.slot].key, want_key);
        EXPECT_EQ(set.table[s.slot], want_key);
        EXPECT_EQ((size_t)map.used, used);
        EXPECT_EQ(set.used, used);
    }
    // The steps hold at most three live keys, and the deleted slots left on the way must not push
    // either table into growing.
    EXPECT_EQ(map.alloc, 8u);
    EXPECT_EQ(set.alloc, 8u);
}

// The hash is taken as unsigned, so -1 in 17 slots starts at slot 0, where
// a signed remainder or the magnitude would pick 16 or 1.
// Keys with a dense range of hashes (small ints hash to themselves) fill a
// run of neighbouring slots; a key that lands in that run but is not there
// must not be compared with the whole run before the probe gives up.
TEST_F(MapTest, MissesLeaveADenseRunQuickly) {
    // Probe i has hash i, so the first 1000 keys form the dense run. The probes have to outlive
    // both tables, which store pointers to them.
    static probe_t probes[1001];
    for (int i = 0; i <= 1000; i++) {
        probes[i] = make_probe(i, i);
    }
    probes[1000] = make_probe(5, 1000);  // lands in the run, matches nothing
    qn_map_t map;
    qn_map_init(&map, 0);
    qn_set_t set;
    qn_set_init(&set, 0);
    for (int i = 0; i < 1000; i++) {
        map_store(&map, QN_OBJ_FROM_PTR(&probes[i]), small(i));
        qn_set_lookup(&set, QN_OBJ_FROM_PTR(&probes[i]), QN_MAP_LOOKUP_ADD_IF_NOT_FOUND);
    }
    // The insertions above may have compared keys too, so the count restarts here to measure a
    // single lookup.
    probe_equal_calls = 0;
    EXPECT_EQ(qn_map_lookup(&map, QN_OBJ_FROM_PTR(&probes[1000]), QN_MAP_LOOKUP), nullptr);
    // The missing key has hash 5. Walking slot by slot from there would compare it with the keys 5
    // to 999, which is 995 calls, before reaching a free slot. A limit of 40 tells such a walk
    // from a probe that leaves the run early.
    EXPECT_LT(probe_equal_calls, 40);
    probe_equal_calls = 0;
    EXPECT_EQ(qn_set_lookup(&set, QN_OBJ_FROM_PTR(&probes[1000]), QN_MAP_LOOKUP), QN_OBJ_NULL);
    EXPECT_LT(probe_equal_calls, 40);
    // Every key is still found.
    for (int i = 0; i < 1000; i++) {
        ASSERT_NE(qn_map_lookup(&map, QN_OBJ_FROM_PTR(&probes[i]), QN_MAP_LOOKUP), nullptr) << i;
        ASSERT_NE(qn_set_lookup(&set, QN_OBJ_FROM_PTR(&probes[i]), QN_MAP_LOOKUP), QN_OBJ_NULL) << i;
    }
    qn_map_deinit(&map);
    qn_set_clear(&set);
}

// Keys for the model tests: small integers of both signs and interned
// strings, none of which the collector needs to see.
std::vector<qn_obj_t> model_keys(int n_ints, int n_qstrs) {
    std::vector<qn_obj_t> keys;
    for (int i = -n_ints / 2; i < n_ints - n_ints / 2; i++) {
        keys.push_back(small(i * 7919));
    }
    for (int i = 0; i < n_qstrs; i++) {
        char name[16];
        snprintf(name, sizeof(name), "key%d", i);
        keys.push_back(interned(name));
    }
    return keys;
}

// The operation mix drifts between adding and removing, so that tables grow
// through several sizes and shrink back with many deleted slots.
// Returns 0 to add, 1 to look up, 2 to remove.
int pick_op(std::mt19937 &rng, int step) {
    int r = (int)(rng() % 100);
    bool growing = (step / 10000) % 2 == 0;
    int add = growing ? 60 : 15;
    int remove = growing ? 15 : 60;
    // The draw is split into bands: while growing, 0 to 59 add, 60 to 74 remove and 75 to 99 look
    // up.
    return r < add ? 0 : r < add + remove ? 2 : 1;
}

// Equal counts plus a successful lookup of each model key leave no room for stray entries in the
// map. A failed ASSERT leaves just this function, so a caller that wants to stop has to test
// HasFatalFailure().
void expect_map_matches(qn_map_t *map, const std::unordered_map<qn_obj_t, qn_obj_t> &model, int step) {
    SCOPED_TRACE(testing::Message() << "step " << step);
    ASSERT_EQ((size_t)map->used, model.size());
    ASSERT_EQ(live_slots(map), model.size());
    for (const auto &[key, value] : model) {
        qn_map_elem_t *elem = qn_map_lookup(map, key, QN_MAP_LOOKUP);
        ASSERT_NE(elem, nullptr);
        ASSERT_EQ(elem->value, value);
    }
    // The flag is a promise the lookup relies on to compare by identity, so a set flag with any
    // other kind of key present would make keys unfindable. A cleared flag is not checked, since
    // removing the last such key does not set it again.
    if (map->all_keys_are_qstrs) {
        for (size_t i = 0; i < map->alloc; i++) {
            if (qn_map_slot_is_filled(map, i)) {
                ASSERT_TRUE(qn_obj_is_qstr(map->table[i].key));
            }
        }
    }
}

TEST_F(MapTest, HashMapAgreesWithReferenceModel) {
    std::vector<qn_obj_t> keys = model_keys(400, 200);
    // The fixed seed makes a run repeatable, so the step printed by a failure can be reached
    // again.
    std::mt19937 rng(1);
    std::unordered_map<qn_obj_t, qn_obj_t> model;
    qn_map_t map;
    qn_map_init(&map, 0);
    size_t last_alloc = 0;
    const int kOps = 100000;
    for (int step = 0; step < kOps; step++) {
        qn_obj_t key = keys[rng() % keys.size()];
        // Found before the map is touched, so the checks below compare the map's answer with the
        // state before this step.
        auto it = model.find(key);
        switch (pick_op(rng, step)) {
            case 0: {
                qn_map_elem_t *elem = qn_map_lookup(&map, key, QN_MAP_LOOKUP_ADD_IF_NOT_FOUND);
                ASSERT_EQ(elem->key, key);
                // An addition that finds the key must return the old value untouched; a fresh
                // entry must have none.
                ASSERT_EQ(elem->value, it == model.end() ? QN_OBJ_NULL : it->second);
                elem->value = small(step);
                model[key] = small(step);
                break;
            }
            case 1: {
                qn_map_elem_t *elem = qn_map_lookup(&map, key, QN_MAP_LOOKUP);
                ASSERT_EQ(elem == nullptr, it == model.end()) << step;
                if (elem != nullptr) {
                    ASSERT_EQ(elem->value, it->second);
                }
                break;
            }
            default: {
                qn_map_elem_t *elem = qn_map_lookup(&map, key, QN_MAP_LOOKUP_REMOVE_IF_FOUND);
                ASSERT_EQ(elem == nullptr, it == model.end()) << step;
                if (elem != nullptr) {
                    ASSERT_EQ(elem->value, it->second);
                    // The returned element is still inside the table and its value readable, but
                    // its slot must count as empty or deleted from now on.
                    ASSERT_FALSE(qn_map_slot_is_filled(&map, elem - map.table));
                    model.erase(it);
                }
                break;
            }
        }
        ASSERT_EQ((size_t)map.used, model.size()) << step;
        // The full comparison costs a lookup per key, so it runs after a change of size, where a
        // rehash could have lost something, and otherwise every 5000 steps.
        if (map.alloc != last_alloc || step % 5000 == 0) {
            last_alloc = map.alloc;
            expect_map_matches(&map, model, step);
            if (HasFatalFailure()) {
                return;
            }
        }
    }
    expect_map_matches(&map, model, kOps);
    // Guards the test itself: if the operation mix stopped filling the map, the larger sizes would
    // go untested without any other check failing.
    EXPECT_GE(map.alloc, 389u);
}

TEST_F(MapTest, OrderedMapAgreesWithReferenceModel) {
    std::vector<qn_obj_t> keys = model_keys(40, 40);
    std::mt19937 rng(2);
    // A vector keeps insertion order, which is what an ordered map promises. An existing key keeps
    // its place when stored again, and erasing closes the gap without reordering the rest.
    std::vector<std::pair<qn_obj_t, qn_obj_t>> model;
    qn_map_t map;
    qn_map_init(&map, 0);
    // Set while the map is still empty, because the flag decides how the table is laid out and
    // searched.
    map.is_ordered = 1;
    const int kOps = 100000;
    for (int step = 0; step < kOps; step++) {
        qn_obj_t key = keys[rng() % keys.size()];
        auto it = model.begin();
        while (it != model.end() && it->first != key) {
            ++it;
        }
        switch (pick_op(rng, step)) {
            case 0: {
                qn_map_elem_t *elem = qn_map_lookup(&map, key, QN_MAP_LOOKUP_ADD_IF_NOT_FOUND);
                ASSERT_EQ(elem->key, key);
                ASSERT_EQ(elem->value, it == model.end() ? QN_OBJ_NULL : it->second);
                elem->value = small(step);
                if (it == model.end()) {
                    model.emplace_back(key, small(step));
                } else {
                    it->second = small(step);
                }
                break;
            }
            case 1: {
                qn_map_elem_t *elem = qn_map_lookup(&map, key, QN_MAP_LOOKUP);
                ASSERT_EQ(elem == nullptr, it == model.end()) << step;
                if (elem != nullptr) {
                    ASSERT_EQ(elem->value, it->second);
                }
                break;
            }
            default: {
                qn_map_elem_t *elem = qn_map_lookup(&map, key, QN_MAP_LOOKUP_REMOVE_IF_FOUND);
                ASSERT_EQ(elem == nullptr, it == model.end()) << step;
                if (elem != nullptr) {
                    // The element just past the new end carries the removed value.
                    ASSERT_EQ(elem, &map.table[map.used]);
                    ASSERT_EQ(elem->key, QN_OBJ_NULL);
                    ASSERT_EQ(elem->value, it->second);
                    model.erase(it);
                }
                break;
            }
        }
        ASSERT_EQ((size_t)map.used, model.size()) << step;
        // An ordered map grows in steps of four slots and does not follow the size list of the
        // hashed tables.
        ASSERT_EQ(map.alloc % 4, 0u);
        if (step % 1000 == 0 || step == kOps - 1) {
            // Compares position by position, so a wrong order fails even when all keys and values
            // are present.
            for (size_t i = 0; i < model.size(); i++) {
                ASSERT_EQ(map.table[i].key, model[i].first) << "step " << step << " position " << i;
                ASSERT_EQ(map.table[i].value, model[i].second) << "step " << step << " position " << i;
            }
        }
    }
}

TEST_F(MapTest, SetAgreesWithReferenceModel) {
    std::vector<qn_obj_t> keys = model_keys(400, 200);
    std::mt19937 rng(3);
    std::unordered_set<qn_obj_t> model;
    qn_set_t set;
    qn_set_init(&set, 0);
    size_t last_alloc = 0;
    const int kOps = 100000;
    for (int step = 0; step < kOps; step++) {
        qn_obj_t key = keys[rng() % keys.size()];
        bool present = model.count(key) != 0;
        int op = pick_op(rng, step);
        // Some adds and removes go through the toggle or remove the first slot.
        int variant = (int)(rng() % 8);
        // The toggle is used when its effect equals the operation drawn, so the mix of adding and
        // removing stays as pick_op() set it. One draw in eight qualifies. Removing the first slot
        // replaces a removal and picks its own key instead of the one drawn.
        if (op == 0 && variant == 0 && !present) {
            op = 3;
        } else if (op == 2 && variant == 0 && present) {
            op = 3;
        } else if (op == 2 && variant == 1) {
            op = 4;
        }
        switch (op) {
            case 0:
                ASSERT_EQ(qn_set_lookup(&set, key, QN_MAP_LOOKUP_ADD_IF_NOT_FOUND), key);
                model.insert(key);
                break;
            case 1:
                ASSERT_EQ(qn_set_lookup(&set, key, QN_MAP_LOOKUP), present ? key : QN_OBJ_NULL) << step;
                break;
            case 2:
                ASSERT_EQ(qn_set_lookup(&set, key, QN_MAP_LOOKUP_REMOVE_IF_FOUND), present ? key : QN_OBJ_NULL) << step;
                model.erase(key);
                break;
            case 3:
                // The toggle returns the key whether it added or removed it, so the result does
                // not tell which happened. The lookup that follows does.
                ASSERT_EQ(qn_set_lookup(&set, key, QN_MAP_LOOKUP_ADD_IF_NOT_FOUND_OR_REMOVE_IF_FOUND), key);
                if (present) {
                    model.erase(key);
                } else {
                    model.insert(key);
                }
                ASSERT_EQ(qn_set_lookup(&set, key, QN_MAP_LOOKUP), present ? QN_OBJ_NULL : key);
                break;
            default: {
                qn_obj_t first = qn_set_remove_first(&set);
                if (model.empty()) {
                    ASSERT_EQ(first, QN_OBJ_NULL);
                } else {
                    // Which key comes out depends on the table layout, so the model is asked
                    // instead: erase() gives 1 if the key was a member and 0 for a stranger.
                    ASSERT_EQ(model.erase(first), 1u) << step;
                }
                break;
            }
        }
        ASSERT_EQ(set.used, model.size()) << step;
        if (set.alloc != last_alloc || step % 5000 == 0) {
            last_alloc = set.alloc;
            ASSERT_EQ(live_slots(&set), model.size()) << step;
            for (qn_obj_t k : model) {
                ASSERT_EQ(qn_set_lookup(&set, k, QN_MAP_LOOKUP), k) << step;
            }
        }
    }
    // Drains the set to the end. If it ran dry before the model, the removal would give
    // QN_OBJ_NULL, erase() would return 0 and the loop would stop there.
    while (!model.empty()) {
        ASSERT_EQ(model.erase(qn_set_remove_first(&set)), 1u);
    }
    EXPECT_EQ(set.used, 0u);
    EXPECT_EQ(qn_set_remove_first(&set), QN_OBJ_NULL);
}

TEST_F(MapTest, SetRemoveFirstTakesSlotsInTableOrder) {
    qn_set_t set;
    qn_set_init(&set, 8);
    for (qn_int_t k : {5, 2, 7, 10}) {  // slots 5, 2, 7 and 3
        qn_set_lookup(&set, small(k), QN_MAP_LOOKUP_ADD_IF_NOT_FOUND);
    }
    // The order is that of the slots, not of insertion: 2, 3, 5 and 7 hold 2, 10, 5 and 7. Key 10
    // starts at slot 2 as well and moved on because 2 was there first.
    for (qn_int_t k : {2, 10, 5, 7}) {
        EXPECT_EQ(qn_set_remove_first(&set), small(k));
    }
    EXPECT_EQ(qn_set_remove_first(&set), QN_OBJ_NULL);
    EXPECT_EQ(set.used, 0u);
}

// d[1] = 2 makes the map compare by equality; before and after, a run-time
// str object finds the interned key of the same text.
TEST_F(MapTest, NonQstrKeyClearsTheQstrFlagAndStrObjectsFindInternedKeys) {
    qn_obj_t text = qn_obj_new_str_copy(&qn_type_str, (const uint8_t *)"append", 6);
    // Makes sure that this is a heap string and not the interned object, since an identity match
    // would bypass the path under test.
    ASSERT_TRUE(qn_obj_is_type(text, &qn_type_str));
    for (bool ordered : {false, true}) {
        SCOPED_TRACE(ordered ? "ordered" : "hashed");
        qn_map_t map;
        qn_map_init(&map, 0);
        map.is_ordered = ordered;
        map_store(&map, QN_OBJ_NEW_QSTR(QN_QSTR_append), small(10));
        map_store(&map, interned("extend"), small(20));
        EXPECT_TRUE(map.all_keys_are_qstrs);
        ASSERT_NE(qn_map_lookup(&map, text, QN_MAP_LOOKUP), nullptr);
        EXPECT_EQ(qn_map_lookup(&map, text, QN_MAP_LOOKUP)->value, small(10));

        // The integer is the first key that is no interned string, so from here on the map has to
        // compare by equality.
        map_store(&map, small(1), small(2));
        EXPECT_FALSE(map.all_keys_are_qstrs);
        ASSERT_NE(qn_map_lookup(&map, text, QN_MAP_LOOKUP), nullptr);
        EXPECT_EQ(qn_map_lookup(&map, text, QN_MAP_LOOKUP)->value, small(10));
        EXPECT_EQ(qn_map_lookup(&map, small(1), QN_MAP_LOOKUP)->value, small(2));
        // Adding with the heap string must find the interned key of equal text and keep it, so the
        // count stays at 3: "append", "extend" and 1.
        EXPECT_EQ(qn_map_lookup(&map, text, QN_MAP_LOOKUP_ADD_IF_NOT_FOUND)->key, QN_OBJ_NEW_QSTR(QN_QSTR_append));
        EXPECT_EQ((size_t)map.used, 3u);
    }

    // A rehash looks at the keys afresh: once 1 is gone, the grown map
    // compares by identity again.
    qn_map_t map;
    qn_map_init(&map, 0);
    map_store(&map, small(1), small(2));
    map_store(&map, QN_OBJ_NEW_QSTR(QN_QSTR_append), small(10));
    // Removing the integer leaves the flag cleared although just "append" remains; the removal
    // does not scan the other keys. The rehash below visits them all and sets it.
    qn_map_lookup(&map, small(1), QN_MAP_LOOKUP_REMOVE_IF_FOUND);
    EXPECT_FALSE(map.all_keys_are_qstrs);
    qn_map_rehash(&map);
    EXPECT_TRUE(map.all_keys_are_qstrs);
    EXPECT_EQ(qn_map_lookup(&map, text, QN_MAP_LOOKUP)->value, small(10));
}

// In a map whose keys are all interned strings, any key that is not a string
// can only be absent: the lookup answers before hashing it.  A key whose
// hash raises shows that.
// A key that no table of interned names can hold still misses it, but only
// after it was hashed: an unhashable key is refused by a lookup as by a
// store, whatever the table holds.
TEST_F(MapTest, NonStringKeyMissesQstrTablesAfterHashing) {
    static const qn_map_elem_t rom_table[] = {
        QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_append), QN_OBJ_NEW_SMALL_INT(1)),
        QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_clear), QN_OBJ_NEW_SMALL_INT(2)),
    };
    qn_map_t fixed;
    // The fixed table is constant data, so a removal aimed at it is valid here just because its
    // keys are absent and nothing gets written.
    qn_map_init_fixed_table(&fixed, QN_ARRAY_SIZE(rom_table), rom_table);
    qn_map_t hashed;
    qn_map_init(&hashed, 0);
    map_store(&hashed, QN_OBJ_NEW_QSTR(QN_QSTR_append), small(1));
    map_store(&hashed, QN_OBJ_NEW_QSTR(QN_QSTR_clear), small(2));
    qn_map_t empty;
    // A map without a table has nothing to search, yet it must refuse an unhashable key like the
    // other two.
    qn_map_init(&empty, 0);

    probe_equal_calls = 0;
    probe_t unhashable = make_probe(0, 0);
    unhashable.unhashable = true;
    probe_t hashable = make_probe(7, 1);
    for (qn_map_t *map : {&fixed, &hashed, &empty}) {
        for (qn_map_lookup_kind_t kind : {QN_MAP_LOOKUP, QN_MAP_LOOKUP_REMOVE_IF_FOUND}) {
            qn_obj_t exc = catch_raise([&] { qn_map_lookup(map, QN_OBJ_FROM_PTR(&unhashable), kind); });
            ASSERT_NE(exc, QN_OBJ_NULL);
            EXPECT_EQ(qn_obj_get_type(exc), &qn_type_TypeError);
            // The integer 1 also occurs as a value in two of the maps, and must still miss because
            // only keys are searched.
            for (qn_obj_t key : {QN_OBJ_FROM_PTR(&hashable), small(1), qn_const_none}) {
                qn_map_elem_t *elem = nullptr;
                EXPECT_EQ(catch_raise([&] { elem = qn_map_lookup(map, key, kind); }), QN_OBJ_NULL);
                EXPECT_EQ(elem, nullptr);
            }
        }
    }
    EXPECT_EQ((size_t)fixed.used, 2u);
    EXPECT_EQ((size_t)hashed.used, 2u);
    // Each probe key was hashed once per lookup, and never compared with a
    // name.
    EXPECT_EQ(probe_hash_calls, 12);
    EXPECT_EQ(probe_equal_calls, 0);

    qn_obj_t text = qn_obj_new_str_copy(&qn_type_str, (const uint8_t *)"clear", 5);
    ASSERT_NE(qn_map_lookup(&fixed, text, QN_MAP_LOOKUP), nullptr);
    EXPECT_EQ(qn_map_lookup(&fixed, text, QN_MAP_LOOKUP)->value, small(2));
}

// A key whose hash raises is refused before the table is touched, even when
// the table would have to be created for it.
TEST_F(MapTest, UnhashableKeyLeavesTheTableAlone) {
    probe_t unhashable = make_probe(0, 0);
    unhashable.unhashable = true;
    qn_obj_t key = QN_OBJ_FROM_PTR(&unhashable);
    for (int n_keys : {0, 2}) {
        SCOPED_TRACE(n_keys);
        qn_map_t map;
        qn_map_init(&map, 0);
        qn_set_t set;
        qn_set_init(&set, 0);
        // With no keys the tables are not allocated yet, so the refused insertion must not create
        // them. With two keys both slots are taken, so it must not grow them either.
        for (int i = 0; i < n_keys; i++) {
            map_store(&map, small(i), small(i));
            qn_set_lookup(&set, small(i), QN_MAP_LOOKUP_ADD_IF_NOT_FOUND);
        }
        qn_map_t map_before = map;
        qn_set_t set_before = set;
        EXPECT_TRUE(raised_type(catch_raise([&] { qn_map_lookup(&map, key, QN_MAP_LOOKUP_ADD_IF_NOT_FOUND); }),
            &qn_type_TypeError));
        EXPECT_TRUE(raised_type(catch_raise([&] { qn_set_lookup(&set, key, QN_MAP_LOOKUP_ADD_IF_NOT_FOUND); }),
            &qn_type_TypeError));
        // Comparing the structs byte by byte covers the table pointer, the counts and the flags at
        // once. The pointer is equal but its target is not examined, which is why the filled slots
        // are counted as well.
        EXPECT_EQ(memcmp(&map, &map_before, sizeof(map)), 0);
        EXPECT_EQ(memcmp(&set, &set_before, sizeof(set)), 0);
        EXPECT_EQ(live_slots(&map), (size_t)n_keys);
    }
}

TEST_F(MapTest, ClearingAFixedMapLeavesItsTableAndMakesItWritable) {
    static const qn_map_elem_t rom_table[] = {
        QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_append), QN_OBJ_NEW_SMALL_INT(1)),
    };
    qn_map_t map;
    qn_map_init_fixed_table(&map, 1, rom_table);
    // Cleared by hand so that the check after qn_map_clear() shows the flag being set again, not
    // merely left alone.
    map.all_keys_are_qstrs = 0;
    qn_map_clear(&map);
    EXPECT_EQ(map.table, nullptr);
    EXPECT_EQ(map.alloc, 0u);
    EXPECT_EQ((size_t)map.used, 0u);
    EXPECT_FALSE(map.is_fixed);
    EXPECT_TRUE(map.is_ordered);
    EXPECT_TRUE(map.all_keys_are_qstrs);
    map_store(&map, small(3), small(4));
    // The cleared map is still ordered, so its first table has four slots, where a hashed map
    // would start with two.
    EXPECT_EQ(map.alloc, 4u);
    EXPECT_EQ(rom_table[0].key, QN_OBJ_NEW_QSTR(QN_QSTR_append));

    qn_map_t fixed;
    qn_map_init_fixed_table(&fixed, 1, rom_table);
    // Unlike clearing, this leaves the map marked as fixed, so it does not become writable. The
    // constant table must stay intact in both cases.
    qn_map_deinit(&fixed);
    EXPECT_EQ(fixed.alloc, 0u);
    EXPECT_TRUE(fixed.is_fixed);
    EXPECT_EQ(rom_table[0].value, QN_OBJ_NEW_SMALL_INT(1));
}

// ---------------------------------------------------------------------------
// Code run by __eq__ during a probe.

enum class Layout { kHashed, kOrdered };

// The flag is set before the first key is stored, as the layout of a filled map cannot be switched
// by changing it.
void init_map(qn_map_t *map, Layout layout, size_t n) {
    qn_map_init(map, n);
    map->is_ordered = layout == Layout::kOrdered;
}

// The map holds three probes of one hash; the first comparison of a lookup
// adds forty small integers, which moves the table elsewhere (a rehash frees
// the old one, an ordered map reallocates it).  The lookup must finish in the
// new table.
TEST_F(MapTest, EqualityThatGrowsTheMapRestartsTheLookup) {
    // One shared hash puts all four on the same probe path, so a lookup is sure to meet another
    // probe and call the equality operation. Probe 3 is not stored at first and serves as the
    // missing key.
    probe_t p[4] = {make_probe(5, 0), make_probe(5, 1), make_probe(5, 2), make_probe(5, 3)};
    const struct {
        qn_map_lookup_kind_t kind;
        int probe;
        bool found;
    } cases[] = {
        {QN_MAP_LOOKUP, 2, true},
        {QN_MAP_LOOKUP_REMOVE_IF_FOUND, 2, true},
        {QN_MAP_LOOKUP_ADD_IF_NOT_FOUND, 3, false},
        {QN_MAP_LOOKUP, 3, false},
    };
    for (Layout layout : {Layout::kHashed, Layout::kOrdered}) {
        for (const auto &c : cases) {
            SCOPED_TRACE(testing::Message() << (layout == Layout::kOrdered ? "ordered" : "hashed") << " kind "
                                            << c.kind << " probe " << c.probe);
            qn_map_t map;
            init_map(&map, layout, 4);
            for (int i = 0; i < 3; i++) {
                map_store(&map, QN_OBJ_FROM_PTR(&p[i]), small(100 + i));
            }
            size_t old_alloc = map.alloc;
            // Armed after the map is filled: storing the three probes already compares them with
            // each other and would have used up the hook.
            hook_map = &map;
            probe_equal_hook = [](qn_obj_t) {
                for (qn_int_t i = 1000; i < 1040; i++) {
                    map_store(hook_map, small(i), small(-i));
                }
            };
            qn_map_elem_t *elem = qn_map_lookup(&map, QN_OBJ_FROM_PTR(&p[c.probe]), c.kind);
            ASSERT_EQ(probe_equal_hook, nullptr) << "the hook never ran";
            ASSERT_TRUE(map.alloc != old_alloc || layout == Layout::kOrdered);

            // Three probes and forty integers make 43; adding probe 3 makes 44 and removing probe
            // 2 makes 42. Any other number means the lookup acted on the old table or acted twice.
            size_t want_used = 3 + 40;
            if (c.kind == QN_MAP_LOOKUP_ADD_IF_NOT_FOUND) {
                ASSERT_NE(elem, nullptr);
                EXPECT_EQ(elem->key, QN_OBJ_FROM_PTR(&p[c.probe]));
                EXPECT_EQ(elem->value, QN_OBJ_NULL);
                elem->value = small(100 + c.probe);
                want_used += 1;
            } else if (!c.found) {
                EXPECT_EQ(elem, nullptr);
            } else {
                ASSERT_NE(elem, nullptr);
                EXPECT_EQ(elem->value, small(100 + c.probe));
                if (c.kind == QN_MAP_LOOKUP_REMOVE_IF_FOUND) {
                    want_used -= 1;
                }
            }
            EXPECT_EQ((size_t)map.used, want_used);
            if (layout == Layout::kHashed) {
                EXPECT_EQ(live_slots(&map), want_used);
            }
            for (int i = 0; i < 4; i++) {
                // Probes 0 to 2 should be there, plus probe 3 if this case added it, minus the
                // probe this case removed.
                bool present = i < 3 || c.kind == QN_MAP_LOOKUP_ADD_IF_NOT_FOUND;
                present = present && !(i == c.probe && c.kind == QN_MAP_LOOKUP_REMOVE_IF_FOUND);
                qn_map_elem_t *e = qn_map_lookup(&map, QN_OBJ_FROM_PTR(&p[i]), QN_MAP_LOOKUP);
                EXPECT_EQ(e != nullptr, present) << "probe " << i;
                if (e != nullptr) {
                    EXPECT_EQ(e->value, small(100 + i));
                }
            }
            for (qn_int_t i = 1000; i < 1040; i++) {
                ASSERT_NE(qn_map_lookup(&map, small(i), QN_MAP_LOOKUP), nullptr) << i;
            }
            // The map dies at the end of this pass, so hook_map must not keep pointing to it.
            reset_hooks();
        }
    }
}

// The comparison that finds the key removes that very entry; the lookup must
// not report (or remove a second time) an entry that is gone.
TEST_F(MapTest, EqualityThatRemovesTheComparedEntryRestartsTheLookup) {
    // The twin equals the stored probe in hash and id but is another object, so identity cannot
    // settle the match and the equality operation has to run.
    probe_t stored = make_probe(5, 0), other = make_probe(5, 1), twin = make_probe(5, 0);
    const struct {
        qn_map_lookup_kind_t kind;
        size_t used_after;
    } cases[] = {
        {QN_MAP_LOOKUP, 1},
        {QN_MAP_LOOKUP_REMOVE_IF_FOUND, 1},
        {QN_MAP_LOOKUP_ADD_IF_NOT_FOUND, 2},
    };
    for (Layout layout : {Layout::kHashed, Layout::kOrdered}) {
        for (const auto &c : cases) {
            SCOPED_TRACE(testing::Message() << (layout == Layout::kOrdered ? "ordered" : "hashed") << " kind "
                                            << c.kind);
            qn_map_t map;
            init_map(&map, layout, 8);
            map_store(&map, QN_OBJ_FROM_PTR(&stored), small(1));
            map_store(&map, QN_OBJ_FROM_PTR(&other), small(2));
            hook_map = &map;
            probe_equal_hook = [](qn_obj_t compared) {
                // The key passed in is the stored object itself, so this inner removal takes out
                // exactly the entry that the outer lookup is comparing with.
                qn_map_lookup(hook_map, compared, QN_MAP_LOOKUP_REMOVE_IF_FOUND);
            };
            qn_map_elem_t *elem = qn_map_lookup(&map, QN_OBJ_FROM_PTR(&twin), c.kind);
            ASSERT_EQ(probe_equal_hook, nullptr) << "the hook never ran";
            if (c.kind == QN_MAP_LOOKUP_ADD_IF_NOT_FOUND) {
                ASSERT_NE(elem, nullptr);
                EXPECT_EQ(elem->key, QN_OBJ_FROM_PTR(&twin));
                EXPECT_EQ(elem->value, QN_OBJ_NULL);
            } else {
                EXPECT_EQ(elem, nullptr);
            }
            EXPECT_EQ((size_t)map.used, c.used_after);
            if (layout == Layout::kHashed) {
                EXPECT_EQ(live_slots(&map), c.used_after);
            }
            // The neighbour shares the probe path of the removed entry, so finding it shows that
            // the removal did not cut that path short.
            ASSERT_NE(qn_map_lookup(&map, QN_OBJ_FROM_PTR(&other), QN_MAP_LOOKUP), nullptr);
            EXPECT_EQ(qn_map_lookup(&map, QN_OBJ_FROM_PTR(&other), QN_MAP_LOOKUP)->value, small(2));
            reset_hooks();
        }
    }
}

// The same two disturbances for a set.
TEST_F(MapTest, EqualityThatChangesASetRestartsTheLookup) {
    probe_t p[3] = {make_probe(5, 0), make_probe(5, 1), make_probe(5, 2)};
    probe_t twin = make_probe(5, 0);
    qn_obj_t k0 = QN_OBJ_FROM_PTR(&p[0]), k1 = QN_OBJ_FROM_PTR(&p[1]), k2 = QN_OBJ_FROM_PTR(&p[2]);

    qn_set_t set;
    qn_set_init(&set, 4);
    qn_set_lookup(&set, k0, QN_MAP_LOOKUP_ADD_IF_NOT_FOUND);
    qn_set_lookup(&set, k1, QN_MAP_LOOKUP_ADD_IF_NOT_FOUND);
    hook_set = &set;
    probe_equal_hook = [](qn_obj_t) {
        for (qn_int_t i = 1000; i < 1040; i++) {
            qn_set_lookup(hook_set, small(i), QN_MAP_LOOKUP_ADD_IF_NOT_FOUND);
        }
    };
    EXPECT_EQ(qn_set_lookup(&set, k2, QN_MAP_LOOKUP_ADD_IF_NOT_FOUND), k2);
    ASSERT_EQ(probe_equal_hook, nullptr);
    // The probes k0, k1 and k2 plus forty integers make 43. A k2 written into the old table would
    // be missing from the new one.
    EXPECT_EQ(set.used, 43u);
    EXPECT_EQ(live_slots(&set), 43u);
    for (qn_obj_t k : {k0, k1, k2}) {
        EXPECT_EQ(qn_set_lookup(&set, k, QN_MAP_LOOKUP), k);
    }

    // k0 sits in slot 5 and k1 after it, so k0 is compared first.
    qn_set_t small_set;
    qn_set_init(&small_set, 8);
    qn_set_lookup(&small_set, k0, QN_MAP_LOOKUP_ADD_IF_NOT_FOUND);
    qn_set_lookup(&small_set, k1, QN_MAP_LOOKUP_ADD_IF_NOT_FOUND);
    hook_set = &small_set;
    probe_equal_hook = [](qn_obj_t compared) {
        qn_set_lookup(hook_set, compared, QN_MAP_LOOKUP_REMOVE_IF_FOUND);
    };
    // The comparison says equal, but the hook has already taken k0 out. The result must be null
    // and the count must drop by one, not two.
    EXPECT_EQ(qn_set_lookup(&small_set, QN_OBJ_FROM_PTR(&twin), QN_MAP_LOOKUP_REMOVE_IF_FOUND), QN_OBJ_NULL);
    ASSERT_EQ(probe_equal_hook, nullptr);
    EXPECT_EQ(small_set.used, 1u);
    EXPECT_EQ(live_slots(&small_set), 1u);
    EXPECT_EQ(qn_set_lookup(&small_set, k1, QN_MAP_LOOKUP), k1);
}

// Probing for p2 passes the deleted slot 5 and compares with p1 in slot 6;
// that comparison stores 13, which takes slot 5.  The new key must not
// overwrite it.
TEST_F(MapTest, EqualityThatFillsTheRememberedDeletedSlotKeepsBothKeys) {
    probe_t p[3] = {make_probe(5, 0), make_probe(5, 1), make_probe(5, 2)};
    qn_obj_t k0 = QN_OBJ_FROM_PTR(&p[0]), k1 = QN_OBJ_FROM_PTR(&p[1]), k2 = QN_OBJ_FROM_PTR(&p[2]);

    qn_map_t map;
    qn_map_init(&map, 8);
    map_store(&map, k0, small(0));
    map_store(&map, k1, small(1));
    qn_map_lookup(&map, k0, QN_MAP_LOOKUP_REMOVE_IF_FOUND);
    // The setup depends on this marker. It is there because slot 6 holds k1; had slot 6 been
    // empty, slot 5 would have been emptied and there would be no deleted slot to remember.
    ASSERT_EQ(map.table[5].key, QN_OBJ_SENTINEL);
    hook_map = &map;
    // 13 % 8 is 5, so the inner store claims the very slot that the outer insertion has noted for
    // k2.
    probe_equal_hook = [](qn_obj_t) { map_store(hook_map, small(13), small(130)); };
    map_store(&map, k2, small(2));
    ASSERT_EQ(probe_equal_hook, nullptr);
    EXPECT_EQ((size_t)map.used, 3u);
    // Both counts matter: if k2 overwrote 13, two insertions could still have been counted while
    // just two slots were filled.
    EXPECT_EQ(live_slots(&map), 3u);
    ASSERT_NE(qn_map_lookup(&map, small(13), QN_MAP_LOOKUP), nullptr);
    EXPECT_EQ(qn_map_lookup(&map, small(13), QN_MAP_LOOKUP)->value, small(130));
    EXPECT_EQ(qn_map_lookup(&map, k2, QN_MAP_LOOKUP)->value, small(2));

    qn_set_t set;
    qn_set_init(&set, 8);
    qn_set_lookup(&set, k0, QN_MAP_LOOKUP_ADD_IF_NOT_FOUND);
    qn_set_lookup(&set, k1, QN_MAP_LOOKUP_ADD_IF_NOT_FOUND);
    qn_set_lookup(&set, k0, QN_MAP_LOOKUP_REMOVE_IF_FOUND);
    ASSERT_EQ(set.table[5], QN_OBJ_SENTINEL);
    hook_set = &set;
    probe_equal_hook = [](qn_obj_t) { qn_set_lookup(hook_set, small(13), QN_MAP_LOOKUP_ADD_IF_NOT_FOUND); };
    qn_set_lookup(&set, k2, QN_MAP_LOOKUP_ADD_IF_NOT_FOUND);
    ASSERT_EQ(probe_equal_hook, nullptr);
    EXPECT_EQ(set.used, 3u);
    EXPECT_EQ(live_slots(&set), 3u);
    EXPECT_EQ(qn_set_lookup(&set, small(13), QN_MAP_LOOKUP), small(13));
    EXPECT_EQ(qn_set_lookup(&set, k2, QN_MAP_LOOKUP), k2);
}

// ---------------------------------------------------------------------------
// Code run by __hash__ while a rehash moves the keys.

enum class Disturb { kRemoveOther, kAddOther, kStoreValue, kRemoveSelf, kClear };

// Runs from inside a hash call while the map is being rehashed. Key 1 is removed, 60 is new, and 2
// gets a new value without a new entry, so the cases cover a smaller, a larger and an equally
// large table.
void disturb_map(Disturb what, qn_obj_t self) {
    switch (what) {
        case Disturb::kRemoveOther:
            qn_map_lookup(hook_map, small(1), QN_MAP_LOOKUP_REMOVE_IF_FOUND);
            break;
        case Disturb::kAddOther:
            map_store(hook_map, small(60), small(600));
            break;
        case Disturb::kStoreValue:
            map_store(hook_map, small(2), small(222));
            break;
        case Disturb::kRemoveSelf:
            qn_map_lookup(hook_map, self, QN_MAP_LOOKUP_REMOVE_IF_FOUND);
            break;
        case Disturb::kClear:
            qn_map_clear(hook_map);
            break;
    }
}

void disturb_set(Disturb what, qn_obj_t self) {
    switch (what) {
        case Disturb::kRemoveOther:
            qn_set_lookup(hook_set, small(1), QN_MAP_LOOKUP_REMOVE_IF_FOUND);
            break;
        case Disturb::kAddOther:
            qn_set_lookup(hook_set, small(60), QN_MAP_LOOKUP_ADD_IF_NOT_FOUND);
            break;
        // A set has no values to change, so there is nothing to do; the test skips its set half
        // for this case.
        case Disturb::kStoreValue:
            break;
        case Disturb::kRemoveSelf:
            qn_set_lookup(hook_set, self, QN_MAP_LOOKUP_REMOVE_IF_FOUND);
            break;
        case Disturb::kClear:
            qn_set_clear(hook_set);
            break;
    }
}

// Read by the hooks, which cannot capture the case they belong to.
Disturb current_disturbance;

// A table of {probe, 1, 2, 3, 4} about to grow receives 50, which rehashes it; hashing
// the probe during the move changes the table.  Whatever the change, the
// table afterwards holds exactly what the change and the insertion leave.
TEST_F(MapTest, HashThatChangesTheTableDuringARehashLosesNothing) {
    const struct {
        Disturb what;
        std::vector<std::pair<qn_int_t, qn_int_t>> ints;  // key, value (value unused for sets)
        bool probe_left;
    } cases[] = {
        {Disturb::kRemoveOther, {{2, 20}, {3, 30}, {4, 40}, {50, 500}}, true},
        {Disturb::kAddOther, {{1, 10}, {2, 20}, {3, 30}, {4, 40}, {50, 500}, {60, 600}}, true},
        {Disturb::kStoreValue, {{1, 10}, {2, 222}, {3, 30}, {4, 40}, {50, 500}}, true},
        {Disturb::kRemoveSelf, {{1, 10}, {2, 20}, {3, 30}, {4, 40}, {50, 500}}, false},
        {Disturb::kClear, {{50, 500}}, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "disturbance " << (int)c.what);
        current_disturbance = c.what;
        probe_t probe = make_probe(-3, 0);
        qn_obj_t pk = QN_OBJ_FROM_PTR(&probe);

        qn_map_t map;
        qn_map_init(&map, 0);
        // The probe is the one key here whose hash call can start a hook. The key inserted later
        // is a small integer, so the hook runs when the rehash reaches the probe and not when the
        // new key is hashed.
        map_store(&map, pk, small(-1));
        for (qn_int_t k : {1, 2, 3, 4}) {
            map_store(&map, small(k), small(10 * k));
        }
        // The next insertion grows the table.
        ASSERT_GE((size_t)map.used, map.alloc - map.alloc / 4);
        hook_map = &map;
        probe_hash_hook = [](qn_obj_t self) { disturb_map(current_disturbance, self); };
        map_store(&map, small(50), small(500));
        ASSERT_EQ(probe_hash_hook, nullptr) << "the hook never ran";
        // The bool adds 1 when the probe should survive. Removing key 1, for example, leaves 2, 3,
        // 4 and 50 plus the probe, which is 5; clearing leaves 50 alone.
        EXPECT_EQ((size_t)map.used, c.ints.size() + c.probe_left);
        EXPECT_EQ(live_slots(&map), c.ints.size() + c.probe_left);
        for (const auto &[k, v] : c.ints) {
            qn_map_elem_t *elem = qn_map_lookup(&map, small(k), QN_MAP_LOOKUP);
            ASSERT_NE(elem, nullptr) << k;
            EXPECT_EQ(elem->value, small(v)) << k;
        }
        // This lookup hashes the probe again, harmlessly, as the hook disarmed itself when it ran.
        EXPECT_EQ(qn_map_lookup(&map, pk, QN_MAP_LOOKUP) != nullptr, c.probe_left);

        if (c.what != Disturb::kStoreValue) {
            qn_set_t set;
            qn_set_init(&set, 0);
            for (qn_obj_t k : {pk, small(1), small(2), small(3), small(4)}) {
                qn_set_lookup(&set, k, QN_MAP_LOOKUP_ADD_IF_NOT_FOUND);
            }
            ASSERT_GE(set.used, set.alloc - set.alloc / 4);
            hook_set = &set;
            probe_hash_hook = [](qn_obj_t self) { disturb_set(current_disturbance, self); };
            qn_set_lookup(&set, small(50), QN_MAP_LOOKUP_ADD_IF_NOT_FOUND);
            ASSERT_EQ(probe_hash_hook, nullptr) << "the hook never ran";
            EXPECT_EQ(set.used, c.ints.size() + c.probe_left);
            EXPECT_EQ(live_slots(&set), c.ints.size() + c.probe_left);
            for (const auto &kv : c.ints) {
                EXPECT_EQ(qn_set_lookup(&set, small(kv.first), QN_MAP_LOOKUP), small(kv.first));
            }
            EXPECT_EQ(qn_set_lookup(&set, pk, QN_MAP_LOOKUP) != QN_OBJ_NULL, c.probe_left);
        }
        reset_hooks();
    }
}

// A key that has become unhashable since it was stored (a mutable object)
// makes the rehash raise; the table must be as it was before the insertion.
TEST_F(MapTest, RehashThatMeetsAnUnhashableKeyLeavesTheTableAsItWas) {
    probe_t probe = make_probe(4, 0);
    qn_obj_t pk = QN_OBJ_FROM_PTR(&probe);
    qn_map_t map;
    qn_map_init(&map, 0);
    map_store(&map, pk, small(1));
    map_store(&map, small(2), small(2));
    qn_set_t set;
    qn_set_init(&set, 0);
    qn_set_lookup(&set, pk, QN_MAP_LOOKUP_ADD_IF_NOT_FOUND);
    qn_set_lookup(&set, small(2), QN_MAP_LOOKUP_ADD_IF_NOT_FOUND);
    // Both tables must be full, or the next insertion would find a free slot and not rehash at
    // all.
    ASSERT_EQ((size_t)map.used, map.alloc);
    ASSERT_EQ(set.used, set.alloc);
    qn_map_t map_before = map;
    qn_set_t set_before = set;
    // The struct copies share the table pointer with the originals, so the slots need copies of
    // their own to compare with later.
    std::vector<qn_map_elem_t> map_contents(map.table, map.table + map.alloc);
    std::vector<qn_obj_t> set_contents(set.table, set.table + set.alloc);

    // Changed only now, after both tables accepted the probe. The new key 3 is hashable, so a
    // TypeError can come from nothing but the rehash meeting the probe.
    probe.unhashable = true;
    EXPECT_TRUE(raised_type(catch_raise([&] { map_store(&map, small(3), small(3)); }), &qn_type_TypeError));
    EXPECT_TRUE(raised_type(catch_raise([&] { qn_set_lookup(&set, small(3), QN_MAP_LOOKUP_ADD_IF_NOT_FOUND); }),
        &qn_type_TypeError));
    EXPECT_EQ(memcmp(&map, &map_before, sizeof(map)), 0);
    EXPECT_EQ(memcmp(map.table, map_contents.data(), map_contents.size() * sizeof(qn_map_elem_t)), 0);
    EXPECT_EQ(memcmp(&set, &set_before, sizeof(set)), 0);
    EXPECT_EQ(memcmp(set.table, set_contents.data(), set_contents.size() * sizeof(qn_obj_t)), 0);
}

// ---------------------------------------------------------------------------
// Failed allocations.

// Growing a full table while the heap refuses every allocation raises
// MemoryError and leaves the table exactly as it was; once memory is back
// the same insertion succeeds.
TEST_F(MapTest, GrowthThatRunsOutOfMemoryLeavesTheTableAsItWas) {
    probe_t probe = make_probe(9, 0);
    for (Layout layout : {Layout::kHashed, Layout::kOrdered}) {
        SCOPED_TRACE(layout == Layout::kOrdered ? "ordered" : "hashed");
        qn_map_t map;
        init_map(&map, layout, 0);
        map_store(&map, QN_OBJ_NEW_QSTR(QN_QSTR_append), small(1));
        map_store(&map, QN_OBJ_NEW_QSTR(QN_QSTR_clear), small(2));
        // An ordered map starts with four slots, so it takes two more keys than the hashed one to
        // be full.
        if (layout == Layout::kOrdered) {
            map_store(&map, QN_OBJ_NEW_QSTR(QN_QSTR_copy), small(3));
            map_store(&map, QN_OBJ_NEW_QSTR(QN_QSTR_count), small(4));
        }
        ASSERT_EQ((size_t)map.used, map.alloc);
        qn_map_t before = map;
        std::vector<qn_map_elem_t> contents(map.table, map.table + map.alloc);

        // The three keys take different ways in: an integer that would clear the all-interned
        // flag, an interned string that keeps it, and an object hashed through its type. In none
        // of them may the flag or the count change before the allocation has succeeded.
        for (qn_obj_t key : {small(7), QN_OBJ_NEW_QSTR(QN_QSTR_extend), QN_OBJ_FROM_PTR(&probe)}) {
            gc_lock();
            qn_obj_t exc = catch_raise([&] { qn_map_lookup(&map, key, QN_MAP_LOOKUP_ADD_IF_NOT_FOUND); });
            // catch_raise() returns normally even when the lookup raises, so the heap is unlocked
            // in either case. Left locked, it would make the insertion after the loop fail too.
            gc_unlock();
            EXPECT_TRUE(raised_type(exc, &qn_type_MemoryError));
            EXPECT_EQ(memcmp(&map, &before, sizeof(map)), 0);
            EXPECT_EQ(memcmp(map.table, contents.data(), contents.size() * sizeof(qn_map_elem_t)), 0);
        }
        map_store(&map, small(7), small(70));
        // Exactly one more entry than before, so none of the three failed attempts left a trace.
        EXPECT_EQ((size_t)map.used, before.used + 1u);
        EXPECT_EQ(qn_map_lookup(&map, QN_OBJ_NEW_QSTR(QN_QSTR_clear), QN_MAP_LOOKUP)->value, small(2));
        EXPECT_EQ(qn_map_lookup(&map, small(7), QN_MAP_LOOKUP)->value, small(70));
    }

    // Sets hash every key through its type, so a set holding a probe fails
    // the same way as one of small integers.
    for (bool with_probe : {false, true}) {
        SCOPED_TRACE(with_probe ? "set with a probe" : "set");
        qn_set_t set;
        qn_set_init(&set, 0);
        qn_set_lookup(&set, with_probe ? QN_OBJ_FROM_PTR(&probe) : small(1), QN_MAP_LOOKUP_ADD_IF_NOT_FOUND);
        qn_set_lookup(&set, small(2), QN_MAP_LOOKUP_ADD_IF_NOT_FOUND);
        // With both slots taken, the third key needs a larger table and therefore an allocation.
        ASSERT_EQ(set.used, set.alloc);
        qn_set_t before = set;
        std::vector<qn_obj_t> contents(set.table, set.table + set.alloc);
        gc_lock();
        qn_obj_t exc = catch_raise([&] { qn_set_lookup(&set, small(3), QN_MAP_LOOKUP_ADD_IF_NOT_FOUND); });
        gc_unlock();
        EXPECT_TRUE(raised_type(exc, &qn_type_MemoryError));
        EXPECT_EQ(memcmp(&set, &before, sizeof(set)), 0);
        EXPECT_EQ(memcmp(set.table, contents.data(), contents.size() * sizeof(qn_obj_t)), 0);
        EXPECT_EQ(qn_set_lookup(&set, small(3), QN_MAP_LOOKUP_ADD_IF_NOT_FOUND), small(3));
        EXPECT_EQ(set.used, 3u);
    }
}

}  // namespace

// A key whose own probe step is 1, removed while the slot after it is
// empty, must still leave a deleted marker: another key with the same start
// slot and a longer step passed over it.
TEST_F(MapTest, RemovingAKeyWithStepOneKeepsOtherProbesGoing) {
    const size_t alloc = 17;
    // Repeats the step calculation of the tables for this size, giving 1 to 16. It has to match
    // theirs: if that formula changes, the keys picked below no longer collide in the intended
    // way.
    auto step_of = [](uint32_t h) { return 1 + ((h * 0x9E3779B1u) >> 8) % (alloc - 1); };
    qn_int_t first = -1, second = -1;
    // The search settles on 0 and 17. Hash 0 has step 1. Hash 17 has the same start slot, as 17 %
    // 17 is 0, and 4 as the low four bits after the shift, so its step is 5 and it passes over
    // slot 1.
    for (qn_int_t h = 0; h < 100000 && second < 0; h++) {
        if (first < 0 && step_of((uint32_t)h) == 1) {
            first = h;
        } else if (first >= 0 && h % alloc == first % alloc && step_of((uint32_t)h) > 1) {
            second = h;
        }
    }
    // Stops here if no such pair was found, since the rest would then test nothing.
    ASSERT_GE(second, 0);
    qn_map_t map;
    qn_map_init(&map, alloc);
    map_store(&map, small(first), small(1));
    map_store(&map, small(second), small(2));
    // Slot 1 is empty at this point, which could suggest that slot 0 may be emptied too. That
    // would end the search for 17 at its start slot, although the key lies further along its own
    // path.
    ASSERT_NE(qn_map_lookup(&map, small(first), QN_MAP_LOOKUP_REMOVE_IF_FOUND), nullptr);
    qn_map_elem_t *elem = qn_map_lookup(&map, small(second), QN_MAP_LOOKUP);
    ASSERT_NE(elem, nullptr);
    EXPECT_EQ(elem->value, small(2));
    qn_set_t set;
    qn_set_init(&set, alloc);
    qn_set_lookup(&set, small(first), QN_MAP_LOOKUP_ADD_IF_NOT_FOUND);
    qn_set_lookup(&set, small(second), QN_MAP_LOOKUP_ADD_IF_NOT_FOUND);
    qn_set_lookup(&set, small(first), QN_MAP_LOOKUP_REMOVE_IF_FOUND);
    EXPECT_EQ(qn_set_lookup(&set, small(second), QN_MAP_LOOKUP), small(second));
    qn_map_deinit(&map);
    qn_set_clear(&set);
}
