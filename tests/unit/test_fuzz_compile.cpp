// Short deterministic runs of the code generator's fuzz entry point: random
// token sequences and small programs with random edits, parsed and
// compiled.  The entry point aborts on a fault, so each test only has to
// reach its end.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "py/qnconfig.h"

// Passes source text to qn_fuzz_compile, where the first byte of an input picks an input kind from
// 0 to 2 and the rest is the program. The text comes from a fixed corpus, deep nesting, random
// tokens, or corpus programs after random edits. Random drives these choices from fixed seeds, and
// fuzz_scale cuts the rounds in slow builds. Inputs go through run, which expects a return value
// of 0 and prints the failing bytes in escaped form.
int qn_fuzz_compile(const uint8_t *data, size_t size);

namespace {

// The entry point runs on a heap of its own, so these tests use no fixture.
std::vector<std::string> programs() {
    return {
        "def f(a, b=1, *c, d, **e):\n    '''doc'''\n    return a + b * 2 ** 3\n",
        "class A(B):\n    x = 1\n    def g(self):\n        return super().g(*self.x, **{})\n",
        "def outer():\n    x = 1\n    def inner():\n        nonlocal x\n        x += 1\n        return x\n    return inner\n",
        "for i in range(10):\n    if i % 2 and not i or i < 3:\n        continue\n    else:\n        break\nelse:\n    pass\n",
        "try:\n    x = f'{a!r:>{w}} {b=}' 'c{d}'\nexcept (E, F) as e:\n    raise G from e\nfinally:\n    del x\n",
        "def f():\n    for i in x:\n        try:\n            return i\n        finally:\n            continue\n",
        "x = [y for y in z if y] + {k: v for k, v in d} + (a, 1, 2.5, b'x', None) + {*s}\n",
        "async def h():\n    async with a as b:\n        await c\n    async for d in e:\n        yield d\n",
        "@d(1)\n@e.f\ndef g(*, k):\n    global G\n    G = lambda x, *y, **z: (x, y, z)\n",
        "with a as (b, c), d:\n    a, *b, c = f(*x, 1, **y, z=2)\n",
        "def gen():\n    x = yield\n    yield from other()\n    assert x, 'm'\n    return x\n",
        "while (n := n - 1) > 0:\n    a[1:2, ::3] = b[...]\n",
        "class C:\n    y = 1\n    z = [y for _ in range(3)]\n    def m(self):\n        return __class__\n",
    };
}

// A small deterministic generator, so that a failure can be replayed.
struct Random {
    uint32_t state;
    // Xorshift on 32 bits: the state must start non-zero, since zero would map to zero for good. A
    // state of 1 becomes 0x2001 after the first two steps and 0x42021 after the third.
    uint32_t next() {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return state;
    }
    uint32_t below(uint32_t n) { return next() % n; }
};

size_t fuzz_scale() {
    // Collecting before every allocation makes each input far slower, and
    // the sanitizers make it a few times slower.
    return QUARN_DEBUG_GC_STRESS ? 20 : QUARN_ASAN ? 4 : 1;
}

std::string escaped(const std::string &s) {
    std::string out;
    char buf[8];
    // The unsigned type keeps a byte such as 0x80 from being sign-extended and printed as
    // ffffff80. Each result is four characters, which fits buf with its terminator.
    for (unsigned char c : s) {
        snprintf(buf, sizeof(buf), "\\x%02x", c);
        out += buf;
    }
    return out;
}

void run(const std::string &src) {
    // A failed ASSERT returns from run alone, so the caller's loop goes on to the next input. The
    // size is passed because inputs may hold zero bytes, as kind 0 does.
    ASSERT_EQ(qn_fuzz_compile((const uint8_t *)src.data(), src.size()), 0) << escaped(src);
}

TEST(CompileFuzz, ProgramsInEveryInputKind) {
    for (const std::string &program : programs()) {
        for (char kind = 0; kind < 3; ++kind) {
            run(std::string(1, kind) + program);
        }
    }
    run("");
    run(std::string(1, '\x02'));
}

TEST(CompileFuzz, DeepNestingIsRefusedNotACrash) {
    // Deeper than the entry point's stack limit allows the code generator.
    for (const char *open : {"[", "-(", "not (", "(a, ", "lambda: ("}) {
        // The escape ends before x, which is not a hex digit, so the input begins with kind byte
        // 1.
        std::string src = "\x01x = ";
        for (int i = 0; i < 1500; ++i) {
            src += open;
        }
        src += "a";
        for (int i = 0; i < 1500; ++i) {
            // The first character is enough to choose the closer, as each opener other than the
            // bracket opens exactly one parenthesis; two levels of "(a, " give (a, (a, a)).
            src += open[0] == '[' ? "]" : ")";
        }
        src += "\n";
        run(src);
    }
    std::string src = "\x01";
    for (int i = 0; i < 200; ++i) {
        src += std::string(i, ' ') + "def f():\n";
    }
    src += std::string(200, ' ') + "pass\n";
    run(src);
}

TEST(CompileFuzz, TokenSoup) {
    static const char *const pieces[] = {
        "x", "y", "1", "2.5", "3j", "'s'", "b'b'", "f'{x}'", "(", ")", "[", "]", "{", "}", ",", ":", ".", ";", "=",
        "+=", "+", "-", "*", "**", "/", "//", "%", "@", "<<", "&", "|", "~", "<", "==", ":=", "->", "not", "and",
        "or", "if", "else", "elif", "for", "in", "while", "def", "class", "lambda", "return", "yield", "from",
        "import", "as", "try", "except", "finally", "with", "async", "await", "pass", "del", "global", "nonlocal",
        "break", "continue", "raise", "assert", "super", "__class__", "None", "...", "\n", "\n    ", "\n        ",
    };
    Random random{0x6D2B79F5};
    size_t iterations = 20000 / fuzz_scale();
    std::string src;
    for (size_t n = 0; n < iterations; ++n) {
        src.assign(1, (char)random.below(3));
        size_t count = random.below(40);
        for (size_t i = 0; i < count; ++i) {
            src += pieces[random.below(QN_ARRAY_SIZE(pieces))];
            // The space keeps neighbouring pieces from merging into one token, and after a line
            // break it adds to the indentation, giving 1, 5 or 9 columns.
            src += ' ';
        }
        run(src);
    }
}

TEST(CompileFuzz, MutatedPrograms) {
    std::vector<std::string> corpus = programs();
    Random random{0x1B873593};
    size_t iterations = 20000 / fuzz_scale();
    for (size_t n = 0; n < iterations; ++n) {
        std::string src(1, (char)(n % 3));
        src += corpus[random.below(corpus.size())];
        size_t edits = 1 + random.below(4);
        for (size_t e = 0; e < edits; ++e) {
            // Positions start at 1 to leave the kind byte in place, which needs at least two bytes
            // in src.
            size_t pos = 1 + random.below(src.size() - 1);
            switch (random.below(5)) {
                case 0:
                    src.erase(pos, 1 + random.below(3));
                    break;
                case 1:
                    src.insert(pos, 1, (char)random.next());
                    break;
                case 2:
                    // The literal has 16 characters, so index 16 picks its terminating zero byte.
                    src[pos] = "()[]{}'\":,\n {#=*"[random.below(17)];
                    break;
                case 3: {
                    static const char *const words[] = {"return ", "yield ", "await ", "nonlocal x\n",
                        "global x\n", "break\n", "continue\n", "lambda: ", "*", "**", "async ", "del "};
                    src.insert(pos, words[random.below(QN_ARRAY_SIZE(words))]);
                    break;
                }
                default:
                    src.insert(pos, src.substr(random.below(src.size()), random.below(20)));
                    break;
            }
            // An erase can leave the kind byte alone; the next round would then take a value
            // modulo zero.
            if (src.size() < 2) {
                src += "x";
            }
        }
        run(src);
    }
}

}  // namespace
