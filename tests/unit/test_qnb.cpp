// Precompiled modules: the loader's header checks, its limits, and a
// generator of damaged files (truncations, bit flips, false counts and
// lengths, a frame one slot short) that must end in a clean error or in a
// module that runs without harm.
//
// KORVANE_QNB_FUZZ=1 flips every bit of every sample instead of one bit a
// byte.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "py/bc.h"
#include "py/compile.h"
#include "py/lexer.h"
#include "py/objcontainer.h"
#include "py/objmodule.h"
#include "py/parse.h"
#include "py/persistentcode.h"
#include "tests/unit/vm_fixture.h"

namespace {

// Sources that reach most of the instruction set and the constant kinds.
const char *const kSamples[] = {
    "x = (1, (2.5, -3j), b'b', 'long string ' * 1, 10**20, None, ...)\n"
    "def f(a, b=2, *c, d=3, **e):\n    return [a + b + d, c, e]\n"
    "g = f(1, 2, 3, d=4, z=5)\n",
    "def outer(n):\n    y = n\n    def inner(k=1):\n        nonlocal y\n        y += k\n        return y\n"
    "    return inner\n"
    "h = outer(3)\nr = (h(), h(2), {k: v for k, v in zip('ab', range(2))}, {i for i in range(3)})\n",
    "class C:\n    def __init__(self):\n        self.v = [i * i for i in range(4)]\n"
    "    def __enter__(self):\n        return self\n    def __exit__(self, *a):\n        return False\n"
    "out = []\nfor i in range(3):\n    try:\n        with C() as c:\n            if i == 1:\n                continue\n"
    "            out.append(c.v[i])\n    except ValueError as e:\n        out.append(e)\n    finally:\n"
    "        out.append(-i)\n"
    "def gen():\n    yield 1\n    yield from range(2)\nout.append(list(gen()))\n",
    "class M:\n    async def __aenter__(self):\n        return 1\n    async def __aexit__(self, *a):\n        return True\n"
    "    def __aiter__(self):\n        self.n = 0\n        return self\n    async def __anext__(self):\n"
    "        self.n += 1\n        if self.n > 3:\n            raise StopAsyncIteration\n        return self.n\n"
    "async def f():\n    for i in range(3):\n        async with M() as m:\n            if i == 1:\n                continue\n"
    "            if i == 2:\n                out = []\n                async for x in M():\n                    out.append(x)\n"
    "                return out\n            raise KeyError\n"
    "try:\n    f().send(None)\nexcept StopIteration as e:\n    r = e.value\nt = (*r, *'ab')\n",
};

// Stops code from a damaged file that loops: a jump polls this.
size_t polls;
void poll_limit() {
    qn_background_pending = true;
    if (++polls > 20000) {
        qn_raise_msg_str(&qn_type_RuntimeError, "poll limit");
    }
}

struct CloseCount {
    qn_reader_t inner;
    int closes;
};

class QnbTest : public VmTest {
protected:
    std::string compile(const char *src) {
        std::string bytes;
        qn_obj_t exc = catch_raise([&] {
            qstr file = qstr_from_str("sample.py");
            qn_lexer_t *lex = qn_lexer_new_from_str_len(file, src, strlen(src), 0);
            qn_parse_tree_t tree = qn_parse(lex, QN_PARSE_FILE_INPUT);
            qn_compiled_module_t cm;
            cm.rc = qn_compile_raw_code(&tree, file, false, &cm.context);
            vstr_t out;
            vstr_init(&out, 256);
            qn_raw_code_save(&cm, &out);
            bytes.assign(out.buf, out.len);
        });
        EXIT_ON_EXC(exc);
        return bytes;
    }

    static void EXIT_ON_EXC(qn_obj_t exc) {
        ASSERT_EQ(exc, QN_OBJ_NULL) << print_to_string(exc, PRINT_EXC);
    }

    // Loads bytes (and runs the module when it loads); returns what was
    // raised, or null.  closes counts the reader's closes.
    qn_obj_t load(const std::string &bytes, bool run, int *closes = nullptr) {
        static CloseCount counter;
        counter.closes = 0;
        qn_obj_t exc = catch_raise([&] {
            qn_module_context_t *context = m_new_obj(qn_module_context_t);
            context->module.base.type = &qn_type_module;
            context->module.globals = (qn_obj_dict_t *)qn_obj_new_dict(0);
            roots_[0] = (qn_obj_t)context;
            qn_compiled_module_t cm = {context, nullptr};
            qn_reader_new_mem(&counter.inner, (const uint8_t *)bytes.data(), bytes.size(), 0);
            qn_reader_t reader = {&counter, [](void *d) { return ((CloseCount *)d)->inner.readbyte(((CloseCount *)d)->inner.data); },
                [](void *d) {
                    CloseCount *c = (CloseCount *)d;
                    c->closes += 1;
                    c->inner.close(c->inner.data);
                }};
            qn_raw_code_load(&reader, &cm);
            if (run) {
                polls = 0;
                qn_background_hook = poll_limit;
                qn_background_pending = true;
                qn_namespaces_saved_t saved;
                qn_namespaces_switch(&saved, context->module.globals, context->module.globals);
                qn_call_function_0(qn_make_function_from_raw_code(cm.rc, context, nullptr));
                qn_namespaces_restore(&saved);
            }
        });
        qn_background_hook = nullptr;
        if (closes != nullptr) {
            *closes = counter.closes;
        }
        return exc;
    }

    // A damaged file must be refused with one of the loader's errors.
    static bool is_load_error(qn_obj_t exc) {
        return qn_obj_exception_match(exc, &qn_type_ValueError) || qn_obj_exception_match(exc, &qn_type_MemoryError)
            || qn_obj_exception_match(exc, &qn_type_RuntimeError) || qn_obj_exception_match(exc, &qn_type_OSError);
    }
};

std::string uint_bytes(size_t value) {
    uint8_t buf[8];
    size_t n = qn_encode_uint(buf, value);
    return std::string((const char *)buf, n);
}

TEST_F(QnbTest, SamplesRoundTripAndRun) {
    for (const char *src : kSamples) {
        std::string bytes = compile(src);
        int closes = 0;
        qn_obj_t exc = load(bytes, true, &closes);
        EXPECT_EQ(exc, QN_OBJ_NULL) << print_to_string(exc, PRINT_EXC);
        EXPECT_EQ(closes, 1);
    }
}

TEST_F(QnbTest, HeaderChecks) {
    std::string good = compile("x = 1\n");
    const struct {
        size_t at;
        uint8_t value;
        const char *message;
    } cases[] = {
        {0, 0x51, "Quarn .qnb file; use Korvane qnb-cross"},
        {0, 0x4c, "incompatible .qnb file"},
        {1, 5, "incompatible .qnb file"},
        {2, 0x04 | 3, "native code in .qnb unsupported"},
        {2, 0x04, "incompatible .qnb file"},
        {2, 0x40 | 3, "incompatible .qnb file"},
        {3, 32, "incompatible .qnb file"},
    };
    for (const auto &c : cases) {
        std::string bad = good;
        bad[c.at] = (char)c.value;
        int closes = 0;
        qn_obj_t exc = load(bad, false, &closes);
        ASSERT_NE(exc, QN_OBJ_NULL);
        EXPECT_EQ(print_to_string(exc, PRINT_EXC), std::string("ValueError: ") + c.message) << c.at;
        EXPECT_EQ(closes, 1);
    }
}

// Counts, lengths and numbers a file may not claim.
TEST_F(QnbTest, LimitsBeforeAllocation) {
    const std::string header("\x4b\x06\x03\x1f", 4);
    const std::string name = uint_bytes(3 << 1) + "a.py" + std::string(1, '\0');
    const struct {
        const char *what;
        std::string body;
    } cases[] = {
        {"huge qstr count", uint_bytes(0xfffffff) + uint_bytes(0)},
        {"huge object count", uint_bytes(1) + uint_bytes(0x10000)},
        {"no source name", uint_bytes(0) + uint_bytes(0)},
        {"static qstr 217", uint_bytes(1) + uint_bytes(0) + uint_bytes(217 << 1 | 1)},
        {"name too long", uint_bytes(1) + uint_bytes(0) + uint_bytes(256 << 1)},
        {"huge string", uint_bytes(1) + uint_bytes(1) + name + "\x05" + uint_bytes(0xfffffff)},
        {"string longer than the file", uint_bytes(1) + uint_bytes(1) + name + "\x05" + uint_bytes(0xffffff)},
        {"number past 32 bits", uint_bytes(1) + std::string("\xff\xff\xff\xff\xff\x01", 6)},
        {"unterminated number", uint_bytes(1) + std::string("\x81\x82", 2)},
        {"unknown object type", uint_bytes(1) + uint_bytes(1) + name + "\x0b"},
        {"bad utf-8 string", uint_bytes(1) + uint_bytes(1) + name + "\x05" + uint_bytes(1) + "\xff" + std::string(1, '\0')},
        {"tuples nested too deep", uint_bytes(1) + uint_bytes(1) + name + std::string(40, '\x0a') + std::string(40, '\x01')},
        {"native code kind", uint_bytes(1) + uint_bytes(0) + name + uint_bytes(1)},
        {"huge function", uint_bytes(1) + uint_bytes(0) + name + uint_bytes(0x7ffffff8)},
        {"more children than code", uint_bytes(1) + uint_bytes(0) + name + uint_bytes(2 << 3 | 4) + "\x00\x00" + uint_bytes(5)},
    };
    for (const auto &c : cases) {
        int closes = 0;
        qn_obj_t exc = load(header + c.body, false, &closes);
        ASSERT_NE(exc, QN_OBJ_NULL) << c.what;
        EXPECT_TRUE(qn_obj_exception_match(exc, &qn_type_ValueError)) << c.what << ": " << print_to_string(exc, PRINT_EXC);
        EXPECT_EQ(closes, 1) << c.what;
    }
}

// The compiler sizes frames exactly, so one slot less must be refused.
TEST_F(QnbTest, FrameOneSlotShortIsRefused) {
    for (const char *src : kSamples) {
        std::string bytes = compile(src);
        qn_obj_t exc = load(bytes, false);
        ASSERT_EQ(exc, QN_OBJ_NULL);
        // The module's code follows the tables: find it from the end of the
        // object table by loading the prefix lengths again is fragile, so
        // search for the module's signature byte instead: the first byte
        // after the kind_len of the outermost raw code.
        size_t refused = 0;
        for (size_t i = 4; i + 1 < bytes.size(); ++i) {
            uint8_t z = (uint8_t)bytes[i];
            if ((z & 0x80) || ((z >> 3) & 0xf) == 0) {
                continue;
            }
            std::string bad = bytes;
            bad[i] = (char)(z - 0x08);
            qn_obj_t e = load(bad, true);
            if (e != QN_OBJ_NULL && print_to_string(e, PRINT_EXC).find("stack overflow") != std::string::npos) {
                ++refused;
            }
        }
        EXPECT_GT(refused, 0u) << src;
    }
}

// Patches the first occurrence of a byte pattern in a compiled file.
std::string patched(std::string bytes, const std::string &from, const std::string &to) {
    size_t at = bytes.find(from);
    EXPECT_NE(at, std::string::npos);
    if (at != std::string::npos) {
        bytes.replace(at, from.size(), to);
    }
    return bytes;
}

std::string ops(std::initializer_list<int> list) {
    std::string out;
    for (int b : list) {
        out += (char)b;
    }
    return out;
}

// Instructions changed in place so that one rule of the verifier must
// refuse them: the star displays' operands and the shape of an async
// with's exit handler.
TEST_F(QnbTest, VerifierRefusesEachBrokenRule) {
    std::string star = compile("a = [1]\nt = (*a,)\n");
    // Code after a return is never walked, nor an exit handler that no
    // return or unwind enters: one body of each kind.
    std::string with = compile("async def f(m):\n    async with m:\n        pass\n");
    std::string with_return = compile("async def f(m):\n    async with m:\n        return 1\n");
    // The outer try's handler moved into the body of the try nested in it:
    // a return leaving through the inner finally would be judged at two
    // positions that disagree on whether the outer handler runs.
    std::string nested = compile("try:\n    try:\n        x = None\n        y = True\n    finally:\n        pass\nexcept:\n    pass\n");
    std::string inside = nested;
    size_t setup = 0;
    while (setup + 2 < nested.size()
        && !(nested[setup] == QN_BC_SETUP_EXCEPT && nested[setup + 2] == QN_BC_SETUP_FINALLY && (uint8_t)nested[setup + 1] < 0x80)) {
        ++setup;
    }
    size_t body = nested.find((char)QN_BC_LOAD_CONST_TRUE, setup);
    ASSERT_LT(setup + 2, nested.size());
    ASSERT_NE(body, std::string::npos);
    ASSERT_LT(body - (setup + 2), 0x80u);
    inside[setup + 1] = (char)(body - (setup + 2));
    const struct {
        const char *what;
        std::string bytes;
        const char *message;
    } cases[] = {
        {"extend with no distance", patched(star, ops({QN_BC_EXTEND_COMP, 1 << 2}), ops({QN_BC_EXTEND_COMP, 0})),
            "bad comprehension operand"},
        {"extend below the stack", patched(star, ops({QN_BC_EXTEND_COMP, 1 << 2}), ops({QN_BC_EXTEND_COMP, 5 << 2})),
            "bad comprehension operand"},
        {"extend a list as a dict", patched(star, ops({QN_BC_EXTEND_COMP, 1 << 2}), ops({QN_BC_EXTEND_COMP, 1 << 2 | QN_BC_COMP_DICT})),
            "comprehension into the wrong collection"},
        {"tuple from a set", patched(patched(star, ops({QN_BC_BUILD_LIST, 0}), ops({QN_BC_BUILD_SET, 0})),
            ops({QN_BC_EXTEND_COMP, 1 << 2}), ops({QN_BC_EXTEND_COMP, 1 << 2 | QN_BC_COMP_SET})),
            "tuple made from something not a list"},
        {"something that may raise between the exit block and its inner block",
            patched(with, ops({QN_BC_END_FINALLY, QN_BC_LOAD_CONST_NONE, QN_BC_END_FINALLY}),
                ops({QN_BC_END_FINALLY, QN_BC_LOAD_CONST_TRUE, QN_BC_END_FINALLY})),
            "raise into an async exit handler"},
        {"exit handler that loses its pair",
            patched(with_return, ops({QN_BC_YIELD_FROM, QN_BC_POP_TOP, QN_BC_END_FINALLY}), ops({QN_BC_YIELD_FROM, QN_BC_ROT_TWO, QN_BC_END_FINALLY})),
            "exit handler ends with its stack unbalanced"},
        {"an outer handler inside the inner block", inside, "handler of an enclosing block inside an inner one"},
    };
    EXPECT_EQ(load(star, true), QN_OBJ_NULL);
    EXPECT_EQ(load(with, true), QN_OBJ_NULL);
    EXPECT_EQ(load(with_return, true), QN_OBJ_NULL);
    EXPECT_EQ(load(nested, true), QN_OBJ_NULL);
    for (const auto &c : cases) {
        qn_obj_t exc = load(c.bytes, true);
        ASSERT_NE(exc, QN_OBJ_NULL) << c.what;
        EXPECT_NE(print_to_string(exc, PRINT_EXC).find(c.message), std::string::npos)
            << c.what << ": " << print_to_string(exc, PRINT_EXC);
    }
}

TEST_F(QnbTest, DamagedFilesEndInCleanErrors) {
    bool full = getenv("KORVANE_QNB_FUZZ") != nullptr;
    for (const char *src : kSamples) {
        std::string bytes = compile(src);
        for (size_t len = 0; len < bytes.size(); ++len) {
            int closes = 0;
            qn_obj_t exc = load(bytes.substr(0, len), false, &closes);
            ASSERT_NE(exc, QN_OBJ_NULL) << "truncated at " << len;
            ASSERT_TRUE(is_load_error(exc)) << print_to_string(exc, PRINT_EXC);
            ASSERT_EQ(closes, 1);
        }
        for (size_t i = 0; i < bytes.size(); ++i) {
            for (int bit = 0; bit < 8; ++bit) {
                if (!full && bit != (int)(i % 8)) {
                    continue;
                }
                std::string bad = bytes;
                bad[i] = (char)(bad[i] ^ (1 << bit));
                int closes = 0;
                // A file that still loads runs: whatever it raises is its own
                // business, but it must not crash.
                load(bad, true, &closes);
                ASSERT_EQ(closes, 1);
            }
        }
    }
}

}  // namespace
