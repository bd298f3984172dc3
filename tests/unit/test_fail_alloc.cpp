// Every allocation a program makes is failed in turn: each failure must end
// the run with a clean Python error (MemoryError, usually), never a crash, and
// leave the interpreter usable.
#include <cstring>
#include <string>

#include "py/failalloc.h"
#include "py/lexer.h"
#include "py/objexcept.h"
#include "py/parse.h"
#include "tests/unit/code_fixture.h"

namespace {

// Compiles and runs small Python programs while one chosen allocation fails, and checks what comes
// back. The fixture's run reduces a program to one object, QN_OBJ_NULL or the exception that ended
// it, which the tests judge together with the allocation counter. The heap test arms failure n,
// runs, disarms, collects, validates and runs a probe, then tries n + 1 until a run no longer
// reaches its n-th allocation. The other test has the port refuse memory while the heap grows.
class FailAllocTest : public CodeRunTest {
protected:
    void SetUp() override {
        CodeRunTest::SetUp();
#if !QUARN_DEBUG_FAIL_ALLOC
        GTEST_SKIP() << "built without QUARN_DEBUG_FAIL_ALLOC";
#endif
        // A collection before each of thousands of allocations makes the
        // walk quadratic; the heap is collected and validated after every
        // failed run instead.
        saved_stress_ = gc_stress_enabled;
        gc_stress_enabled = false;
    }
    void TearDown() override {
#if QUARN_DEBUG_FAIL_ALLOC
        // An index of 0 disarms, so no planned failure is left over for the base class's teardown.
        qn_fail_alloc_arm(QN_FAIL_ALLOC_HEAP, 0);
        qn_fail_alloc_arm(QN_FAIL_ALLOC_PORT, 0);
#endif
        gc_stress_enabled = saved_stress_;
        CodeRunTest::TearDown();
    }

    // The lexer is built inside the callback too, so an allocation that fails while lexing or
    // compiling comes back as an exception just like one at run time. Globals and locals are the
    // same dict_main, which run does not clear: names bound before a failure stay bound for the
    // next program.
    static qn_obj_t run(const char *source) {
        return catch_raise([source] {
            qn_lexer_t *lex = qn_lexer_new_from_str_len(qstr_from_str("test"), source, strlen(source), 0);
            qn_parse_compile_execute(lex, QN_PARSE_FILE_INPUT, &QN_STATE_VM(dict_main), &QN_STATE_VM(dict_main));
        });
    }

    static std::string type_name(qn_obj_t exc) {
        return qstr_str((qstr)qn_obj_get_type(exc)->name);
    }

    bool saved_stress_ = false;
};

// Programs that between them reach the compiler, the containers, strings,
// classes, exceptions, imports and generators.
const char *const kPrograms[] = {
    "l = [i * i for i in range(12)]\n"
    "d = {str(i): i for i in range(12)}\n"
    "s = '-'.join(str(x) for x in l)\n"
    "t = tuple(l) + (1, 2)\n"
    "l.append(s)\n"
    "l.extend(t)\n"
    "d.update(a=1)\n"
    "st = {1, 2, 3} | set(l[:5])\n"
    "f = f\"{len(l)} {d['3']:04d} {s[:10]!r}\"\n"
    "b = bytes(range(10)) + b'xy'\n"
    "n = str(2 ** 100 // 3).split('3')\n",

    "class Point:\n"
    "    def __init__(self, x, y):\n"
    "        self.x = x\n"
    "        self.y = y\n"
    "    def __add__(self, o):\n"
    "        return Point(self.x + o.x, self.y + o.y)\n"
    "    def __repr__(self):\n"
    "        return 'Point(%d, %d)' % (self.x, self.y)\n"
    "class Point3(Point):\n"
    "    def name(self):\n"
    "        return super().__repr__()\n"
    "p = Point(1, 2) + Point3(3, 4)\n"
    "r = repr(p) + Point3(5, 6).name()\n",

    "def f(n):\n"
    "    if n == 0:\n"
    "        raise ValueError('bottom', n)\n"
    "    return f(n - 1)\n"
    "try:\n"
    "    f(4)\n"
    "except ValueError as e:\n"
    "    msg = str(e)\n"
    "try:\n"
    "    {}['missing']\n"
    "except KeyError:\n"
    "    pass\n"
    "finally:\n"
    "    done = True\n",

    "import math\n"
    "import sys\n"
    "from collections import namedtuple\n"
    "v = math.floor(2.5) + len(sys.path)\n",

    "def gen(n):\n"
    "    for i in range(n):\n"
    "        x = yield i\n"
    "def outer():\n"
    "    yield from gen(5)\n"
    "total = sum(outer()) + sum(x * 2 for x in range(6))\n"
    "g = gen(3)\n"
    "next(g)\n"
    "g.send(1)\n"
    "g.close()\n",

    "def make(k):\n"
    "    def add(x, *args, **kw):\n"
    "        return x + k + len(args) + len(kw)\n"
    "    return add\n"
    "class Cm:\n"
    "    def __enter__(self):\n"
    "        return self\n"
    "    def __exit__(self, *a):\n"
    "        return True\n"
    "with Cm() as c:\n"
    "    raise TypeError('x')\n"
    "a = sorted([3, 1, 2], key=lambda v: -v)\n"
    "a.sort()\n"
    "s = '{:>8}|{:.2f}|{!r}'.format('x', 1.5, [1]) + 'abc'.upper().replace('B', 'bb')\n"
    "e = eval('make(1)(2, 3, z=4)')\n"
    "exec('w = [x for x in \"abc\"]')\n"
    "big = 10 ** 30 * 7 + 1\n"
    "h = hex(big) + str(big % 97)\n"
    "dd = {i: str(i) for i in range(40)}\n"
    "del dd[3]\n"
    "u = set(range(20)) - {1, 2}\n"
    "x, *y = (1, 2, 3, 4)\n"
    "bb = bytearray(b'abc') * 3\n"
    "sl = list(range(30))[2:20:3]\n",

    "t = 'ab' + 'cd'\n"
    "u = t * 70 + 'x'\n"
    "for i in range(3):\n"
    "    u += str(i)\n"
    "v = '%s-%d-%x' % (u[:5], 7, 255) + '{:>200}|{}'.format(t, -12)\n"
    "w = ','.join(u[:20].split('a')).replace('b', 'cc').encode()\n"
    "q = str(w, 'utf-8') + f'{len(u):05d}' + u.upper()[-3:]\n",
};

TEST_F(FailAllocTest, EveryFailedHeapAllocationRaisesCleanly) {
#if QUARN_DEBUG_FAIL_ALLOC
    for (const char *program : kPrograms) {
        SCOPED_TRACE(program);
        size_t failures = 0;
        // Counting starts at 1 because 0 means disarmed. A program that makes 500 allocations is
        // run 501 times: with n = 501 the counter stops at 500, and that ends the loop.
        for (size_t n = 1;; ++n) {
            SCOPED_TRACE("failing allocation " + std::to_string(n));
            qn_fail_alloc_arm(QN_FAIL_ALLOC_HEAP, n);
            qn_obj_t exc = run(program);
            size_t reached = qn_fail_alloc_count(QN_FAIL_ALLOC_HEAP);
            qn_fail_alloc_arm(QN_FAIL_ALLOC_HEAP, 0);
            if (reached < n) {
                // The program made fewer allocations: it must have run through.
                ASSERT_EQ(exc, QN_OBJ_NULL) << type_name(exc);
                break;
            }
            // A run without an exception is accepted as well, since a program can absorb the
            // failure: __exit__ of Cm returns True and so swallows a MemoryError raised inside its
            // with block.
            if (exc != QN_OBJ_NULL) {
                ASSERT_TRUE(qn_obj_is_exception_instance(exc));
                ++failures;
            }
            gc_collect();
            ASSERT_EQ(gc_validate(), GC_VALID);
            qn_obj_t after = run("assert [1, 2] + [3] == [1, 2, 3] and '%d' % 7 == '7'\n");
            ASSERT_EQ(after, QN_OBJ_NULL) << type_name(after);
        }
        // Guards against an empty pass: if the hook counted nothing, the first round would already
        // break out with zero failures.
        EXPECT_GT(failures, 0u);
    }
#endif
}

TEST_F(FailAllocTest, FailedPortAllocationWhenTheHeapGrowsRaisesMemoryError) {
#if QUARN_DEBUG_FAIL_ALLOC
    // More than the fixture's heap, in pieces the port can add areas for.
    const char *grow =
        "big = []\n"
        "for i in range(40):\n"
        "    big.append(bytearray(30000))\n"
        "big = None\n";
    // The 40 bytearrays come to 1,200,000 bytes, held by big until the last line, so the heap must
    // ask the port for more; the first such request is refused.
    qn_fail_alloc_arm(QN_FAIL_ALLOC_PORT, 1);
    qn_obj_t exc = run(grow);
    EXPECT_EQ(qn_fail_alloc_count(QN_FAIL_ALLOC_PORT), 1u);
    qn_fail_alloc_arm(QN_FAIL_ALLOC_PORT, 0);
    ASSERT_NE(exc, QN_OBJ_NULL);
    EXPECT_TRUE(qn_obj_exception_match(exc, &qn_type_MemoryError)) << type_name(exc);
    // Growth must work again after one refusal. The program's first line also drops the partly
    // filled list that the failed run left bound to big.
    EXPECT_EQ(run(grow), QN_OBJ_NULL);
#endif
}

}  // namespace
