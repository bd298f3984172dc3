// The preallocated KeyboardInterrupt, raised at polling points.
#include <cstring>

#include "py/lexer.h"
#include "py/objcontainer.h"
#include "py/objexcept.h"
#include "py/parse.h"
#include "tests/unit/code_fixture.h"

namespace {

// Schedules an interrupt at the next polling point after the program set
// the global `arm` to True.
void interrupt_when_armed() {
    // Asked for again at every polling point.
    qn_background_pending = true;
    qn_obj_t arm = QN_OBJ_NEW_QSTR(qstr_from_str("arm"));
    qn_map_elem_t *elem = qn_map_lookup(&QN_STATE_VM(dict_main).map, arm, QN_MAP_LOOKUP);
    if (elem != nullptr && elem->value == qn_const_true) {
        elem->value = qn_const_false;
        qn_sched_keyboard_interrupt();
    }
}

class InterruptTest : public CodeRunTest {
protected:
    void SetUp() override {
        CodeRunTest::SetUp();
        qn_background_hook = interrupt_when_armed;
        qn_background_pending = true;
    }
    void TearDown() override {
        qn_background_hook = nullptr;
        CodeRunTest::TearDown();
    }

    static qn_obj_t run(const char *source) {
        return catch_raise([source] {
            qn_lexer_t *lex = qn_lexer_new_from_str_len(qstr_from_str("test"), source, strlen(source), 0);
            qn_parse_compile_execute(lex, QN_PARSE_FILE_INPUT, &QN_STATE_VM(dict_main), &QN_STATE_VM(dict_main));
        });
    }
};

TEST_F(InterruptTest, EachInterruptStartsWithoutChainedExceptions) {
    // The first interrupt arrives while a ValueError is handled and is
    // chained to it, then given a cause; the second one must carry neither.
    qn_obj_t exc = run(
        "try:\n"
        "    raise ValueError\n"
        "except ValueError:\n"
        "    arm = True\n"
        "    try:\n"
        "        while True:\n"
        "            pass\n"
        "    except KeyboardInterrupt as e:\n"
        "        first = e\n"
        "try:\n"
        "    raise first from KeyError()\n"
        "except KeyboardInterrupt:\n"
        "    pass\n"
        "arm = True\n"
        "while True:\n"
        "    pass\n");
    ASSERT_EQ(exc, (qn_obj_t)&QN_STATE_VM(qn_kbd_exception));
    qn_obj_exception_t *native = qn_obj_exception_get_native(exc);
    EXPECT_EQ(native->context, QN_OBJ_NULL);
    EXPECT_EQ(native->cause, QN_OBJ_NULL);
    EXPECT_FALSE(native->suppress_context);
    // Only the frame that was interrupted this time.
    EXPECT_EQ(native->traceback->len, 3u);
}

TEST_F(InterruptTest, GeneratorsInterruptedWhileRunningInTheLoopAreFinished) {
    // The interrupt arrives inside a generator that a for loop resumes,
    // beneath one that delegates to it: its traceback names all three
    // frames, and both generators are left finished, not running.
    qn_obj_t exc = run(
        "def leaf():\n"
        "    yield 1\n"
        "    globals()['arm'] = True\n"
        "    while True:\n"
        "        pass\n"
        "def mid():\n"
        "    yield from leaf()\n"
        "g = mid()\n"
        "for x in g:\n"
        "    pass\n");
    ASSERT_EQ(exc, (qn_obj_t)&QN_STATE_VM(qn_kbd_exception));
    EXPECT_EQ(qn_obj_exception_get_native(exc)->traceback->len, 9u);
    exc = run(
        "assert list(g) == []\n"
        "try:\n"
        "    next(g)\n"
        "except StopIteration:\n"
        "    raise ValueError\n");
    ASSERT_TRUE(qn_obj_is_exception_instance(exc));
    EXPECT_TRUE(qn_obj_exception_match(exc, &qn_type_ValueError));
}

}  // namespace
