// Interned strings: numbering, lookup and growth of the run-time pools.
#include <string>
#include <vector>

#include "tests/unit/vm_fixture.h"

namespace {

// Checks the numbering of interned texts through calls of two kinds: qstr_from_* adds a text that
// is absent and returns its number, while qstr_find_strn only looks and returns 0 for an absent
// one. Built-in texts come first, and run-time texts continue the numbers in pools chained from
// last_pool in the VM state. The growth test counts from QN_QSTRnumber_of, so it needs a table
// without run-time texts at its start.
class Qstr : public VmTest {};

TEST_F(Qstr, BuiltInNumbering) {
    // These numbers are a stored format: precompiled modules use them.
    EXPECT_EQ(QN_QSTRnull, 0u);
    EXPECT_EQ(QN_QSTR_, 1u);
    EXPECT_EQ(QN_QSTR___init__, 17u);
    EXPECT_EQ(QN_QSTR_append, 60u);
    EXPECT_EQ(QN_QSTR_quarn, 115u);
    EXPECT_EQ(QN_QSTR___rshift__, 209u);
    EXPECT_EQ(QN_QSTR___xor__, 216u);
    EXPECT_EQ(QN_QSTRnumber_of_static, 217u);
    EXPECT_STREQ(qstr_str(QN_QSTR__lt_module_gt_), "<module>");
    EXPECT_STREQ(qstr_str(QN_QSTR_utf_hyphen_8), "utf-8");
    EXPECT_STREQ(qstr_str(QN_QSTR__0x0a_), "\n");
    EXPECT_STREQ(qstr_str(0), "");
    EXPECT_STREQ(qstr_str(1), "");
    // Numbers 0 and 1 both read as an empty text, but interning one must give 1, because 0 is what
    // a failed find returns.
    EXPECT_EQ(qstr_from_strn("", 0), 1u);
    EXPECT_EQ(qstr_from_str("append"), 60u);
    EXPECT_EQ(qstr_find_strn("__xor__", 7), QN_QSTR___xor__);
    // The main pool is sorted and found by binary search.
    for (qstr q = QN_QSTRnumber_of_static; q < QN_QSTRnumber_of; ++q) {
        size_t len;
        const uint8_t *data = qstr_data(q, &len);
        ASSERT_EQ(qstr_find_strn((const char *)data, len), q) << qstr_str(q);
        ASSERT_EQ(qstr_hash(q), qstr_compute_hash(data, len));
        // The first entry's predecessor belongs to the static set, so the order is checked from
        // the second entry on. The strict comparison also rules out duplicates.
        if (q > QN_QSTRnumber_of_static) {
            ASSERT_LT(std::string(qstr_str(q - 1)), std::string(qstr_str(q)));
        }
    }
}

TEST_F(Qstr, HashIsNeverZero) {
    // With no bytes to mix in, the start value remains: 5381 & 0xFF is 5.
    EXPECT_EQ(qstr_compute_hash((const uint8_t *)"", 0), 5381 & 0xFF);
    // Search for a text whose raw hash byte is 0.
    bool found = false;
    for (int i = 0; i < 100000 && !found; ++i) {
        std::string s = "t" + std::to_string(i);
        uint32_t h = 5381;
        for (unsigned char c : s) {
            h = (h * 33) ^ c;
        }
        // A raw byte of 0 must come out as 1. Other texts keep their raw byte.
        if ((h & 0xFF) == 0) {
            EXPECT_EQ(qstr_compute_hash((const uint8_t *)s.data(), s.size()), 1);
            found = true;
        }
    }
    // Without a hit the loop would have checked nothing, so that counts as a failure.
    EXPECT_TRUE(found);
}

TEST_F(Qstr, RunTimePoolsGrowByDoubling) {
    qstr first = qstr_from_str("korvane_first_runtime_text");
    EXPECT_EQ(first, (qstr)QN_QSTRnumber_of);
    EXPECT_EQ(QN_STATE_VM(last_pool)->alloc, 20u);
    // These 19 texts and the first one fill the pool's 20 entries exactly.
    for (int i = 1; i < 20; ++i) {
        qstr_from_str(("runtime_" + std::to_string(i)).c_str());
    }
    EXPECT_EQ(QN_STATE_VM(last_pool)->alloc, 20u);
    // The full pool forces a new one of twice the size, while the numbers run on without a gap.
    qstr twenty_first = qstr_from_str("the_twenty_first");
    EXPECT_EQ(twenty_first, (qstr)QN_QSTRnumber_of + 20);
    EXPECT_EQ(QN_STATE_VM(last_pool)->alloc, 40u);
    EXPECT_EQ(qstr_from_str("runtime_7"), (qstr)QN_QSTRnumber_of + 7);
    EXPECT_STREQ(qstr_str(first), "korvane_first_runtime_text");
    // Interned texts survive collections: the pools and chunks are roots.
    gc_collect();
    EXPECT_STREQ(qstr_str(twenty_first), "the_twenty_first");
    EXPECT_EQ(qstr_find_strn("runtime_19", 10), (qstr)QN_QSTRnumber_of + 19);
}

// More run-time texts than the text index covers: finds then search the
// pools, and must still reach every built-in and run-time text.
TEST_F(Qstr, FindsEveryTextBeyondTheIndex) {
    std::vector<qstr> made;
    for (int i = 0; i < 2200; ++i) {
        made.push_back(qstr_from_str(("name_" + std::to_string(i)).c_str()));
    }
    for (int i = 0; i < 2200; ++i) {
        std::string text = "name_" + std::to_string(i);
        ASSERT_EQ(qstr_find_strn(text.data(), text.size()), made[i]) << text;
        // Interning a known text again must return its old number instead of adding a second
        // entry.
        ASSERT_EQ(qstr_from_str(text.c_str()), made[i]) << text;
    }
    for (qstr q = QN_QSTR_ + 1; q < QN_QSTRnumber_of; ++q) {
        size_t len;
        const uint8_t *data = qstr_data(q, &len);
        ASSERT_EQ(qstr_find_strn((const char *)data, len), q) << qstr_str(q);
    }
    gc_collect();
    EXPECT_STREQ(qstr_str(made[0]), "name_0");
    EXPECT_EQ(qstr_find_strn("name_0", 6), made[0]);
    // This is a prefix of every text made above, and the next one extends name_220 by two digits.
    // Neither was interned, so a partial match must not count.
    EXPECT_EQ(qstr_find_strn("name_", 5), 0u);
    EXPECT_EQ(qstr_find_strn("name_22000", 10), 0u);
}

TEST_F(Qstr, FindsTextsOfEveryFirstByteAndLength) {
    // The quick test by first byte and length shares one bit among all
    // lengths from 31 on, and takes first bytes beyond ASCII.
    const std::string texts[] = {"\xc3\xa9t\xc3\xa9", std::string(31, 'q'), std::string(40, 'q'),
                                 "\xe2\x82\xac" + std::string(50, 'z'), "Q"};
    for (const std::string &t : texts) {
        EXPECT_EQ(qstr_find_strn(t.data(), t.size()), 0u) << t;
        qstr q = qstr_from_strn(t.data(), t.size());
        EXPECT_EQ(qstr_find_strn(t.data(), t.size()), q) << t;
    }
    // The 33 q's share first byte and length bit with the 31 and 40 interned above, so only the
    // full comparison can reject them. The others differ from an interned text by a byte or so in
    // length.
    const std::string others[] = {std::string(33, 'q'), "\xc3\xa9t\xc3", std::string(30, 'q'), "Qq"};
    for (const std::string &t : others) {
        EXPECT_EQ(qstr_find_strn(t.data(), t.size()), 0u) << t;
    }
}

TEST_F(Qstr, SameHashAndLengthStayDistinct) {
    // Find two different texts with the same hash byte and length.
    std::vector<std::string> by_hash(256);
    std::string a, b;
    // All candidates are five characters long. A hash byte is never 0, which leaves 255 values, so
    // 256 texts are enough to force a collision.
    for (int i = 0; i < 1000 && a.empty(); ++i) {
        std::string s = "k" + std::to_string(1000 + i);
        qstr_hash_t h = qstr_compute_hash((const uint8_t *)s.data(), s.size());
        if (!by_hash[h].empty()) {
            a = by_hash[h];
            b = s;
        }
        by_hash[h] = s;
    }
    ASSERT_FALSE(a.empty());
    qstr qa = qstr_from_str(a.c_str());
    qstr qb = qstr_from_str(b.c_str());
    EXPECT_NE(qa, qb);
    // A lookup that trusted hash and length alone would return the same number for both texts.
    EXPECT_EQ(qstr_from_str(a.c_str()), qa);
    EXPECT_EQ(qstr_from_str(b.c_str()), qb);
}

TEST_F(Qstr, LengthLimit) {
    std::string longest(255, 'x');
    qstr q = qstr_from_strn(longest.data(), longest.size());
    EXPECT_EQ(qstr_len(q), 255u);
    std::string too_long(256, 'y');
    qn_obj_t raised = catch_raise([&] { qstr_from_strn(too_long.data(), too_long.size()); });
    ASSERT_TRUE(qn_obj_is_type(raised, &qn_type_RuntimeError));
    EXPECT_EQ(print_to_string(raised, PRINT_STR), "name too long");
}

TEST_F(Qstr, RefusesIndexesTheObjectWordCannotHold) {
    // A pool that ends two entries short of the encodable range.
    static qstr_hash_t hashes[4];
    static qstr_len_t lengths[4];
    // Room for the pool header and the four text pointers that follow it, aligned for both.
    alignas(8) static uint8_t storage[sizeof(qstr_pool_t) + 4 * sizeof(char *)];
    qstr_pool_t *pool = reinterpret_cast<qstr_pool_t *>(storage);
    // Linking the old pools keeps their texts within reach of a search.
    pool->prev = QN_STATE_VM(last_pool);
    // Entry 0 gets this number, QUARN_QSTR_MAX_INDEX - 1, and entry 1 gets the maximum itself.
    // Entry 2 would go past it.
    pool->total_prev_len = QUARN_QSTR_MAX_INDEX - 1;
    pool->is_sorted = 0;
    // Four entries for two texts leave slots free, so the third is refused for its number and not
    // for lack of room.
    pool->alloc = 4;
    pool->len = 0;
    pool->hashes = hashes;
    pool->lengths = lengths;
    QN_STATE_VM(last_pool) = pool;
    EXPECT_EQ(qstr_from_str("near_the_end_1"), (qstr)QUARN_QSTR_MAX_INDEX - 1);
    qstr last = qstr_from_str("near_the_end_2");
    EXPECT_EQ(last, (qstr)QUARN_QSTR_MAX_INDEX);
    EXPECT_EQ(qn_obj_qstr_value(qn_obj_new_qstr(last)), last);
    qn_obj_t raised = catch_raise([] { qstr_from_str("one_too_many"); });
    ASSERT_TRUE(qn_obj_is_type(raised, &qn_type_RuntimeError));
    // The refused text must not have been left in the pool.
    EXPECT_EQ(qstr_find_strn("one_too_many", 12), 0u);
    qstr_reset();
}

}  // namespace
