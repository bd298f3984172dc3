// Slicing lists, tuples and ranges, and slice.indices, against a table of
// results computed by CPython over every combination of small bounds and
// steps (with the firmware's step-1-only rules applied by the generator).
#include "tests/unit/seq_fixture.h"

namespace {

// Runs each table row through slice.indices and five slice operations and compares the printed
// results with the row's expected strings. part and range_list turn the row's plain integers into
// objects, and result_of turns each outcome into text. The slice lives in roots_[0] and the
// container in roots_[1], so both stay reachable when a collection runs.
struct SliceCase {
    int len, start, stop, step;
    const char *indices, *list_load, *list_store, *list_delete, *tuple_load, *range_load;
};

#include "testdata/seq_cases.inc"

// NONE marks an omitted bound or step, so it is turned into the None object rather than a number.
qn_obj_t part(int v) {
    return v == NONE ? qn_const_none : qn_obj_new_small_int(v);
}

qn_obj_t range_list(int len) {
    qn_obj_t list = qn_obj_new_list(0, nullptr);
    for (int i = 0; i < len; ++i) {
        qn_obj_list_append(list, qn_obj_new_small_int(i));
    }
    return list;
}

TEST_F(SeqTest, SlicesAgreeWithCPython) {
    size_t stride = table_stride();
    size_t failures = 0;
    // The stride lets a run sample the table instead of taking each row.
    for (size_t n = 0; n < QN_ARRAY_SIZE(kSliceCases); n += stride) {
        const SliceCase &c = kSliceCases[n];
        roots_[0] = slice_of(part(c.start), part(c.stop), part(c.step));
        std::string got[6];
        got[0] = result_of([&] {
            qn_obj_t call[3];
            qn_load_method(roots_[0], QN_QSTR_indices, call);
            call[2] = qn_obj_new_small_int(c.len);
            return qn_call_method_n_kw(1, 0, call);
        });
        got[1] = result_of([&] { return qn_obj_subscr(range_list(c.len), roots_[0], QN_OBJ_SENTINEL); });
        // Stores and deletes change the list, so each operation builds its own.
        got[2] = result_of([&] {
            roots_[1] = range_list(c.len);
            qn_obj_subscr(roots_[1], roots_[0], int_list({100, 101}));
            return roots_[1];
        });
        got[3] = result_of([&] {
            roots_[1] = range_list(c.len);
            qn_obj_subscr(roots_[1], roots_[0], QN_OBJ_NULL);
            return roots_[1];
        });
        got[4] = result_of([&] {
            roots_[1] = make(&qn_type_tuple, {range_list(c.len)});
            return qn_obj_subscr(roots_[1], roots_[0], QN_OBJ_SENTINEL);
        });
        got[5] = result_of([&] {
            // Gives exactly len items: for len 3 it is range(1, 10, 3), or 1, 4, 7.
            roots_[1] = make(&qn_type_range, {int_obj(1), int_obj(3 * c.len + 1), int_obj(3)});
            return qn_obj_subscr(roots_[1], roots_[0], QN_OBJ_SENTINEL);
        });
        const char *want[6] = {c.indices, c.list_load, c.list_store, c.list_delete, c.tuple_load, c.range_load};
        static const char *const what[6] = {"indices", "list load", "list store", "list delete", "tuple load",
                                            "range load"};
        for (int k = 0; k < 6; ++k) {
            // Each mismatch is counted, but only the first 40 are printed, which keeps a broad
            // failure readable.
            if (got[k] != want[k] && ++failures <= 40) {
                ADD_FAILURE() << what[k] << " len " << c.len << " " << text(roots_[0]) << "\n  got:  " << got[k]
                              << "\n  want: " << want[k];
            }
        }
        // Frees the garbage of earlier rows now and then, between rows, when only the roots
        // matter.
        if (n % 512 == 0) {
            gc_collect();
        }
    }
    EXPECT_EQ(failures, 0u);
}

}  // namespace
