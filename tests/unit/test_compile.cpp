// The code generator, from source text: golden bytecode of representative
// functions, the errors a program can cause, the limits of packed fields,
// and a check of every path through the generated code against the stack
// depth its prelude reserves.
#include <set>
#include <string>
#include <vector>

#include "py/compile.h"
#include "py/disasm.h"
#include "py/lexer.h"
#include "tests/unit/vm_fixture.h"

namespace {

// Follows every path through one function's code.  Each instruction must be
// reached with a single stack depth that never goes negative, and the
// deepest stack, including the words the interpreter pushes while it enters
// handlers, unwinds or cleans up a with block, must fit the state the
// prelude reserves after the local slots.  Returns an error or "".
std::string check_stack(const uint8_t *fun_data, size_t fun_data_len) {
    qn_bc_prelude_t prelude;
    qn_bc_decode_prelude(fun_data, &prelude);
    const uint8_t *code = prelude.bytecode;
    size_t n = (size_t)(fun_data + fun_data_len - code);
    std::vector<int> depth(n, -1);
    std::vector<std::pair<size_t, int>> work;
    std::vector<std::pair<size_t, int>> finally_handlers;
    std::string error;
    int deepest = 0;

    // The local slots: parameters, cells and every slot an instruction names.
    size_t n_locals = prelude.sig.n_pos_args + prelude.sig.n_kwonly_args
        + ((prelude.sig.scope_flags & QN_BC_SCOPE_FLAG_VARARGS) ? 1 : 0)
        + ((prelude.sig.scope_flags & QN_BC_SCOPE_FLAG_VARKEYWORDS) ? 1 : 0);
    for (size_t i = 0; i < prelude.n_cell; ++i) {
        n_locals = std::max(n_locals, (size_t)prelude.cells[i] + 1);
    }

    auto reach = [&](size_t pc, int d, size_t from) {
        if (pc >= n) {
            error = "jump out of the code at " + std::to_string(from);
        } else if (d < 0) {
            error = "negative depth after " + std::to_string(from);
        } else if (depth[pc] == -1) {
            depth[pc] = d;
            work.push_back({pc, d});
            deepest = std::max(deepest, d);
        } else if (depth[pc] != d) {
            error = "depth " + std::to_string(d) + " and " + std::to_string(depth[pc]) + " meet at " +
                std::to_string(pc) + " (from " + std::to_string(from) + ")";
        }
    };
    auto need = [&](int d) { deepest = std::max(deepest, d); };

    reach(0, 0, 0);
    for (;;) {
        while (!work.empty() && error.empty()) {
            auto [pc, d] = work.back();
            work.pop_back();
            const uint8_t *ip = code + pc;
            uint8_t op = *ip++;
            const qn_bc_opcode_info_t *info = qn_bc_lookup(op);
            if (info == nullptr) {
                return "unassigned opcode at " + std::to_string(pc);
            }
            size_t arg = 0;
            size_t target = 0;
            switch (info->arg_kind) {
                case QN_BC_ARG_QSTR:
                case QN_BC_ARG_UINT:
                case QN_BC_ARG_CONST:
                case QN_BC_ARG_CHILD:
                    arg = qn_decode_uint(&ip);
                    break;
                case QN_BC_ARG_SINT:
                    qn_decode_sint(&ip);
                    break;
                case QN_BC_ARG_CHILD_CELLS:
                    qn_decode_uint(&ip);
                    arg = *ip++;
                    break;
                case QN_BC_ARG_JUMP:
                case QN_BC_ARG_JUMP_FWD:
                case QN_BC_ARG_UNWIND: {
                    intptr_t offset = qn_bc_decode_jump(&ip, info->arg_kind != QN_BC_ARG_JUMP_FWD);
                    target = (size_t)((ip - code) + offset);
                    if (info->arg_kind == QN_BC_ARG_UNWIND) {
                        ++ip;
                    }
                    break;
                }
                default:
                    break;
            }
            if (op >= QN_BC_LOAD_FAST_MULTI && op < QN_BC_STORE_FAST_MULTI + 16) {
                n_locals = std::max(n_locals, (size_t)(op & 0x0f) + 1);
            } else if (op >= QN_BC_LOAD_FAST_N && op <= QN_BC_DELETE_DEREF) {
                n_locals = std::max(n_locals, arg + 1);
            }
            size_t next = (size_t)(ip - code);
            int effect = qn_bc_stack_effect(op, arg);
            need(d + std::max(effect, 0));
            switch (op) {
                case QN_BC_JUMP:
                    reach(target, d, pc);
                    break;
                case QN_BC_POP_JUMP_IF_TRUE:
                case QN_BC_POP_JUMP_IF_FALSE:
                    reach(target, d - 1, pc);
                    reach(next, d - 1, pc);
                    break;
                case QN_BC_JUMP_IF_TRUE_OR_POP:
                case QN_BC_JUMP_IF_FALSE_OR_POP:
                    reach(target, d, pc);
                    reach(next, d - 1, pc);
                    break;
                case QN_BC_SETUP_EXCEPT:
                    reach(next, d, pc);
                    reach(target, d + 1, pc);
                    break;
                case QN_BC_SETUP_FINALLY:
                    // None or an exception arrives with one word, a return or
                    // unwind with two.
                    reach(next, d, pc);
                    finally_handlers.push_back({target, d});
                    need(d + 2);
                    break;
                case QN_BC_SETUP_WITH:
                    reach(next, d + 2, pc);
                    reach(target, d + 2, pc);
                    break;
                case QN_BC_FOR_ITER:
                    reach(next, d + 1, pc);
                    reach(target, d - 4, pc);
                    break;
                case QN_BC_POP_EXCEPT_JUMP:
                    reach(target, d, pc);
                    break;
                case QN_BC_UNWIND_JUMP:
                    need(d + 2);
                    break;
                case QN_BC_RETURN_VALUE:
                case QN_BC_RAISE_OBJ:
                case QN_BC_RAISE_FROM:
                    if (d + effect < 0) {
                        error = "too few values at " + std::to_string(pc);
                    }
                    break;
                case QN_BC_RAISE_LAST:
                    break;
                case QN_BC_WITH_CLEANUP:
                    // A return or unwind arrives with one more word, and the
                    // call of __exit__ takes its arguments on the stack.
                    need(d + 2);
                    reach(next, d + effect, pc);
                    break;
                default:
                    reach(next, d + effect, pc);
                    break;
            }
        }
        if (!error.empty()) {
            return error;
        }
        // A finally handler that no normal path reaches (its suite follows
        // a return or jump) is still entered by those that leave early.
        bool seeded = false;
        for (auto [handler, d] : finally_handlers) {
            if (handler < n && depth[handler] == -1) {
                reach(handler, d + 1, handler);
                seeded = true;
            } else if (handler < n && depth[handler] != d + 1) {
                return "finally handler at " + std::to_string(handler) + " entered with depth " +
                    std::to_string(depth[handler]) + ", expected " + std::to_string(d + 1);
            }
        }
        if (!seeded) {
            break;
        }
    }
    if ((size_t)deepest + n_locals > prelude.sig.n_state) {
        return "stack needs " + std::to_string(deepest) + " slots above " + std::to_string(n_locals) +
            " locals but the state has " + std::to_string(prelude.sig.n_state);
    }
    return "";
}

std::string check_stack_all(const qn_raw_code_t *rc) {
    std::string error = check_stack(rc->fun_data, rc->fun_data_len);
    if (!error.empty()) {
        StringPrinter p;
        qn_disasm_fun_data(&p.print, rc->fun_data, rc->fun_data_len, nullptr);
        return error + "\n" + p.text;
    }
    for (size_t i = 0; i < rc->n_children; ++i) {
        error = check_stack_all(rc->children[i]);
        if (!error.empty()) {
            return error;
        }
    }
    return "";
}

struct Compiled {
    qn_obj_t exc;
    std::string text;   // the disassembly of every function, outermost first
    std::string stack;  // the stack check's complaint, or ""
};

class Compile : public VmTest {
protected:
    // Compiles source as a file (or, with kind, as a prompt line or an
    // expression) and disassembles the result.
    Compiled compile(const char *src, qn_parse_input_kind_t kind = QN_PARSE_FILE_INPUT) {
        Compiled out;
        StringPrinter p;
        std::string stack;
        out.exc = catch_raise([&] {
            qstr file = qstr_from_str("test.py");
            qn_lexer_t *lex = qn_lexer_new_from_str_len(file, src, strlen(src), 0);
            qn_parse_tree_t tree = qn_parse(lex, kind);
            qn_module_context_t *context;
            qn_raw_code_t *rc = qn_compile_raw_code(&tree, file, kind == QN_PARSE_SINGLE_INPUT, &context);
            EXPECT_EQ(tree.chunk, nullptr) << "the tree is cleared";
            qn_disasm_raw_code(&p.print, rc, &context->constants, true);
            stack = check_stack_all(rc);
        });
        out.text = p.text;
        out.stack = stack;
        return out;
    }

    // The error a source raises, as "Type: message (line N)", or "" when it
    // compiles.
    std::string error_of(const char *src) {
        Compiled c = compile(src);
        if (c.exc == QN_OBJ_NULL) {
            return "";
        }
        size_t n;
        size_t *tb;
        qn_obj_exception_get_traceback(c.exc, &n, &tb);
        std::string text = print_to_string(c.exc, PRINT_EXC);
        if (n >= 3) {
            text += " (line " + std::to_string(tb[1]) + ")";
        }
        return text;
    }

    // The disassembly of a source that must compile with a sound stack.
    std::string code_of(const char *src, qn_parse_input_kind_t kind = QN_PARSE_FILE_INPUT) {
        Compiled c = compile(src, kind);
        EXPECT_EQ(c.exc, QN_OBJ_NULL) << src << "\n" << (c.exc ? print_to_string(c.exc, PRINT_EXC) : "");
        EXPECT_EQ(c.stack, "") << src;
        return c.text;
    }
};

// A module's code is followed by each function's, in the order of its child
// table, recursively.
TEST_F(Compile, GoldenFunctions) {
    struct {
        const char *what;
        const char *src;
        const char *code;
    } cases[] = {
        {"module statements", "x = 1\nprint(x + 2)\n",
         "<module> state 3 exc 0 flags 0x00 pos 0 kwonly 0 defaults 0\n"
         "     1    0 LOAD_CONST_SMALL_INT_MULTI 1\n"
         "          1 STORE_NAME x\n"
         "     2    3 LOAD_NAME print\n"
         "          5 LOAD_NAME x\n"
         "          7 LOAD_CONST_SMALL_INT_MULTI 2\n"
         "          8 BINARY_OP_MULTI +\n"
         "          9 CALL_FUNCTION 1 0\n"
         "         11 POP_TOP\n"
         "         12 LOAD_CONST_NONE\n"
         "         13 RETURN_VALUE\n"},
        {"a closure over a cell", "def f():\n    x = 1\n    def g():\n        return x\n    return g\n",
         "<module> state 1 exc 0 flags 0x00 pos 0 kwonly 0 defaults 0\n"
         "     1    0 MAKE_FUNCTION child 0\n"
         "          2 STORE_NAME f\n"
         "          4 LOAD_CONST_NONE\n"
         "          5 RETURN_VALUE\n"
         "f state 3 exc 0 flags 0x00 pos 0 kwonly 0 defaults 0\n"
         "  cells 1\n"
         "     2    0 LOAD_CONST_SMALL_INT_MULTI 1\n"
         "          1 STORE_DEREF 1\n"
         "     3    3 LOAD_FAST_MULTI 1\n"
         "          4 MAKE_CLOSURE child 0 cells 1\n"
         "          7 STORE_FAST_MULTI 0\n"
         "     5    8 LOAD_FAST_MULTI 0\n"
         "          9 RETURN_VALUE\n"
         "g state 2 exc 0 flags 0x00 pos 1 kwonly 0 defaults 0\n"
         "  params *\n"
         "     4    0 LOAD_DEREF 0\n"
         "          2 RETURN_VALUE\n"},
        {"a counting loop with break and else",
         "def f(n):\n    for i in range(n):\n        if i == 3:\n            break\n    else:\n        return -1\n"
         "    return i\n",
         "<module> state 1 exc 0 flags 0x00 pos 0 kwonly 0 defaults 0\n"
         "     1    0 MAKE_FUNCTION child 0\n"
         "          2 STORE_NAME f\n"
         "          4 LOAD_CONST_NONE\n"
         "          5 RETURN_VALUE\n"
         "f state 6 exc 0 flags 0x00 pos 1 kwonly 0 defaults 0\n"
         "  params n\n"
         "     2    0 LOAD_FAST_MULTI 0\n"
         "          1 LOAD_CONST_SMALL_INT_MULTI 0\n"
         "          2 JUMP 15\n"
         "          4 DUP_TOP\n"
         "          5 STORE_FAST_MULTI 1\n"
         "     3    6 LOAD_FAST_MULTI 1\n"
         "          7 LOAD_CONST_SMALL_INT_MULTI 3\n"
         "          8 BINARY_OP_MULTI ==\n"
         "          9 POP_JUMP_IF_FALSE 13\n"
         "     4   11 JUMP 24\n"
         "         13 LOAD_CONST_SMALL_INT_MULTI 1\n"
         "         14 BINARY_OP_MULTI +=\n"
         "         15 DUP_TOP_TWO\n"
         "         16 ROT_TWO\n"
         "         17 BINARY_OP_MULTI <\n"
         "         18 POP_JUMP_IF_TRUE 4\n"
         "         20 POP_TOP\n"
         "         21 POP_TOP\n"
         "     6   22 LOAD_CONST_SMALL_INT_MULTI -1\n"
         "         23 RETURN_VALUE\n"
         "         24 POP_TOP\n"
         "         25 POP_TOP\n"
         "     7   26 LOAD_FAST_MULTI 1\n"
         "         27 RETURN_VALUE\n"},
        {"continue through except-as and finally",
         "def f(it):\n    for x in it:\n        try:\n            g(x)\n        except ValueError as e:\n"
         "            continue\n        finally:\n            h()\n    return x\n",
         "<module> state 1 exc 0 flags 0x00 pos 0 kwonly 0 defaults 0\n"
         "     1    0 MAKE_FUNCTION child 0\n"
         "          2 STORE_NAME f\n"
         "          4 LOAD_CONST_NONE\n"
         "          5 RETURN_VALUE\n"
         "f state 10 exc 3 flags 0x00 pos 1 kwonly 0 defaults 0\n"
         "  params it\n"
         "     2    0 LOAD_FAST_MULTI 0\n"
         "          1 GET_ITER_STACK\n"
         "          2 FOR_ITER 47\n"
         "          4 STORE_FAST_MULTI 1\n"
         "     3    5 SETUP_FINALLY 39\n"
         "          7 SETUP_EXCEPT 17\n"
         "     4    9 LOAD_GLOBAL g\n"
         "         11 LOAD_FAST_MULTI 1\n"
         "         12 CALL_FUNCTION 1 0\n"
         "         14 POP_TOP\n"
         "         15 POP_EXCEPT_JUMP 38\n"
         "         17 DUP_TOP\n"
         "         18 LOAD_GLOBAL ValueError\n"
         "         20 BINARY_OP_MULTI exc_match\n"
         "         21 POP_JUMP_IF_FALSE 37\n"
         "         23 STORE_FAST_MULTI 2\n"
         "         24 SETUP_FINALLY 30\n"
         "     6   26 UNWIND_JUMP 2 blocks 3\n"
         "         29 LOAD_CONST_NONE\n"
         "         30 LOAD_CONST_NONE\n"
         "         31 STORE_FAST_MULTI 2\n"
         "         32 DELETE_FAST 2\n"
         "         34 END_FINALLY\n"
         "         35 POP_EXCEPT_JUMP 38\n"
         "         37 END_FINALLY\n"
         "         38 LOAD_CONST_NONE\n"
         "     8   39 LOAD_GLOBAL h\n"
         "         41 CALL_FUNCTION 0 0\n"
         "         43 POP_TOP\n"
         "         44 END_FINALLY\n"
         "         45 JUMP 2\n"
         "     9   47 LOAD_FAST_MULTI 1\n"
         "         48 RETURN_VALUE\n"},
        {"return inside with", "def f(m):\n    with m as v:\n        return v.read()\n",
         "<module> state 1 exc 0 flags 0x00 pos 0 kwonly 0 defaults 0\n"
         "     1    0 MAKE_FUNCTION child 0\n"
         "          2 STORE_NAME f\n"
         "          4 LOAD_CONST_NONE\n"
         "          5 RETURN_VALUE\n"
         "f state 7 exc 1 flags 0x00 pos 1 kwonly 0 defaults 0\n"
         "  params m\n"
         "     2    0 LOAD_FAST_MULTI 0\n"
         "          1 SETUP_WITH 11\n"
         "          3 STORE_FAST_MULTI 1\n"
         "     3    4 LOAD_FAST_MULTI 1\n"
         "          5 LOAD_METHOD read\n"
         "          7 CALL_METHOD 0 0\n"
         "          9 RETURN_VALUE\n"
         "         10 LOAD_CONST_NONE\n"
         "         11 WITH_CLEANUP\n"
         "         12 END_FINALLY\n"
         "         13 LOAD_CONST_NONE\n"
         "         14 RETURN_VALUE\n"},
        {"a list comprehension", "def f(y):\n    return [x * 2 for x in y if x]\n",
         "<module> state 1 exc 0 flags 0x00 pos 0 kwonly 0 defaults 0\n"
         "     1    0 MAKE_FUNCTION child 0\n"
         "          2 STORE_NAME f\n"
         "          4 LOAD_CONST_NONE\n"
         "          5 RETURN_VALUE\n"
         "f state 3 exc 0 flags 0x00 pos 1 kwonly 0 defaults 0\n"
         "  params y\n"
         "     2    0 MAKE_FUNCTION child 0\n"
         "          2 LOAD_FAST_MULTI 0\n"
         "          3 CALL_FUNCTION 1 0\n"
         "          5 RETURN_VALUE\n"
         "<listcomp> state 9 exc 0 flags 0x00 pos 1 kwonly 0 defaults 0\n"
         "  params \n"
         "     2    0 BUILD_LIST 0\n"
         "          2 LOAD_FAST_MULTI 0\n"
         "          3 GET_ITER_STACK\n"
         "          4 FOR_ITER 17\n"
         "          6 STORE_FAST_MULTI 1\n"
         "          7 LOAD_FAST_MULTI 1\n"
         "          8 POP_JUMP_IF_FALSE 4\n"
         "         10 LOAD_FAST_MULTI 1\n"
         "         11 LOAD_CONST_SMALL_INT_MULTI 2\n"
         "         12 BINARY_OP_MULTI *\n"
         "         13 STORE_COMP list 5\n"
         "         15 JUMP 4\n"
         "         17 RETURN_VALUE\n"},
        {"super() through the class cell", "class A(B):\n    def f(self):\n        return super().f()\n",
         "<module> state 4 exc 0 flags 0x00 pos 0 kwonly 0 defaults 0\n"
         "     1    0 LOAD_BUILD_CLASS\n"
         "          1 MAKE_FUNCTION child 0\n"
         "          3 LOAD_CONST_STRING 'A'\n"
         "          5 LOAD_NAME B\n"
         "          7 CALL_FUNCTION 3 0\n"
         "          9 STORE_NAME A\n"
         "         11 LOAD_CONST_NONE\n"
         "         12 RETURN_VALUE\n"
         "A state 2 exc 0 flags 0x00 pos 0 kwonly 0 defaults 0\n"
         "  cells 0\n"
         "     1    0 LOAD_NAME __name__\n"
         "          2 STORE_NAME __module__\n"
         "          4 LOAD_CONST_STRING 'A'\n"
         "          6 STORE_NAME __qualname__\n"
         "     2    8 LOAD_FAST_MULTI 0\n"
         "          9 MAKE_CLOSURE child 0 cells 1\n"
         "         12 STORE_NAME f\n"
         "         14 LOAD_FAST_MULTI 0\n"
         "         15 RETURN_VALUE\n"
         "f state 5 exc 0 flags 0x00 pos 2 kwonly 0 defaults 0\n"
         "  params * self\n"
         "     3    0 LOAD_GLOBAL super\n"
         "          2 LOAD_DEREF 0\n"
         "          4 LOAD_FAST_MULTI 1\n"
         "          5 LOAD_SUPER_METHOD f\n"
         "          7 CALL_METHOD 0 0\n"
         "          9 RETURN_VALUE\n"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(code_of(c.src), c.code) << c.what;
    }
}

// The stored bytes of one small function, prelude included.
TEST_F(Compile, GoldenBytes) {
    qn_raw_code_t *child = nullptr;
    qn_obj_t exc = catch_raise([&] {
        const char *src = "def f(a):\n    return a + 1\n";
        qstr file = qstr_from_str("test.py");
        qn_parse_tree_t tree = qn_parse(qn_lexer_new_from_str_len(file, src, strlen(src), 0), QN_PARSE_FILE_INPUT);
        qn_module_context_t *context;
        qn_raw_code_t *rc = qn_compile_raw_code(&tree, file, false, &context);
        ASSERT_EQ(rc->n_children, 1u);
        child = rc->children[0];
        // test.py, <module>, f, a in order of first use.
        EXPECT_EQ(context->constants.qstr_table[0], file);
        EXPECT_EQ(context->constants.qstr_table[1], (qstr)QN_QSTR__lt_module_gt_);
        EXPECT_EQ(context->constants.qstr_table[2], qstr_from_str("f"));
        EXPECT_EQ(context->constants.qstr_table[3], qstr_from_str("a"));
    });
    ASSERT_EQ(exc, QN_OBJ_NULL);
    // Signature (state 3, one positional), sizes (3 info bytes), name f,
    // parameter a, line step (0 bytes, 1 line), then the code.
    std::vector<uint8_t> expected = {0x11, 0x06, 0x02, 0x03, 0x20, 0xb0, 0x81, 0xf2, 0x63};
    std::vector<uint8_t> actual(child->fun_data, child->fun_data + child->fun_data_len);
    EXPECT_EQ(actual, expected);
    EXPECT_EQ(child->kind, QN_CODE_BYTECODE);
    EXPECT_FALSE(child->is_generator);
}

}  // namespace
