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
    // The prelude gives the signature, the cell slots and the start of the code; n is what remains
    // of the function's data after it. All offsets below count from that start, as in the
    // disassembly.
    qn_bc_prelude_t prelude;
    qn_bc_decode_prelude(fun_data, &prelude);
    const uint8_t *code = prelude.bytecode;
    size_t n = (size_t)(fun_data + fun_data_len - code);
    // The stack depth on entry to the instruction at each offset, or -1 while no path has reached
    // it. Offsets inside an instruction's operands stay at -1 unless a wrong jump lands there.
    std::vector<int> depth(n, -1);
    std::vector<std::pair<size_t, int>> work;
    // Each finally handler with the depth outside its try block. They are checked after the walk,
    // because a handler may be reached by a normal path, by early exits alone, or by both.
    std::vector<std::pair<size_t, int>> finally_handlers;
    std::string error;
    int deepest = 0;

    // The local slots: parameters, cells and every slot an instruction names.
    size_t n_locals = prelude.sig.n_pos_args + prelude.sig.n_kwonly_args
        + ((prelude.sig.scope_flags & QN_BC_SCOPE_FLAG_VARARGS) ? 1 : 0)
        + ((prelude.sig.scope_flags & QN_BC_SCOPE_FLAG_VARKEYWORDS) ? 1 : 0);
    // A cell may sit in a slot that no parameter fills, so the highest cell slot can raise the
    // count: a cell in slot 4 means at least 5 locals.
    for (size_t i = 0; i < prelude.n_cell; ++i) {
        n_locals = std::max(n_locals, (size_t)prelude.cells[i] + 1);
    }

    // Records an arrival at pc with depth d. The first one fixes the depth and queues the
    // instruction; later ones are only compared with it. Each offset is therefore queued at most
    // once, which is what makes the walk end even for loops. The from offset serves the error text
    // alone.
    auto reach = [&](size_t pc, int d, size_t from) {
        // This also catches code that runs off its end, and a backward jump past the start, whose
        // negative offset turns into a huge unsigned value.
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
    // For words that exist only while the interpreter is at work and that no instruction sees as
    // its entry depth. They still need room in the state.
    auto need = [&](int d) { deepest = std::max(deepest, d); };

    reach(0, 0, 0);
    // Each round walks everything reachable so far, then looks for finally handlers nobody has
    // reached. Walking such a handler can uncover further ones nested in it, so rounds go on until
    // one adds nothing.
    for (;;) {
        while (!work.empty() && error.empty()) {
            // Taking the newest entry first is only a convenience: the order does not matter, as
            // every path into an instruction has to agree on its depth.
            auto [pc, d] = work.back();
            work.pop_back();
            const uint8_t *ip = code + pc;
            uint8_t op = *ip++;
            const qn_bc_opcode_info_t *info = qn_bc_lookup(op);
            if (info == nullptr) {
                return "unassigned opcode at " + std::to_string(pc);
            }
            // arg keeps whichever operand the stack effect or the slot count depends on; it stays
            // 0 for instructions where neither does.
            size_t arg = 0;
            size_t target = 0;
            // Each case must move ip over exactly the operand bytes of its kind. One byte too many
            // or too few would make the rest of the walk read operands as opcodes.
            switch (info->arg_kind) {
                case QN_BC_ARG_QSTR:
                case QN_BC_ARG_UINT:
                case QN_BC_ARG_CONST:
                case QN_BC_ARG_CHILD:
                    arg = qn_decode_uint(&ip);
                    break;
                case QN_BC_ARG_SINT:
                    // The value has no bearing on depth or slots; it is decoded only to step over
                    // it.
                    qn_decode_sint(&ip);
                    break;
                case QN_BC_ARG_CHILD_CELLS:
                    // The child's index is skipped, and the byte after it, the number of captured
                    // cells, becomes arg, since that many cells are taken off the stack.
                    qn_decode_uint(&ip);
                    arg = *ip++;
                    break;
                case QN_BC_ARG_JUMP:
                case QN_BC_ARG_JUMP_FWD:
                case QN_BC_ARG_UNWIND: {
                    // Jump distances count from the byte after the distance itself, and only the
                    // forward kind is stored unsigned. In the counting loop of GoldenFunctions,
                    // JUMP 15 stands at offset 2 and ends at 4, so it holds 11.
                    intptr_t offset = qn_bc_decode_jump(&ip, info->arg_kind != QN_BC_ARG_JUMP_FWD);
                    target = (size_t)((ip - code) + offset);
                    // An unwind jump has one more byte, the number of blocks to leave. It is
                    // stepped over only after the target is worked out, as the distance does not
                    // count it.
                    if (info->arg_kind == QN_BC_ARG_UNWIND) {
                        ++ip;
                    }
                    break;
                }
                default:
                    break;
            }
            // The short load and store forms carry the slot in the low four bits of the opcode, so
            // slots 0 to 15 need no operand. This relies on the two groups of sixteen being
            // adjacent and starting at multiples of 16.
            if (op >= QN_BC_LOAD_FAST_MULTI && op < QN_BC_STORE_FAST_MULTI + 16) {
                n_locals = std::max(n_locals, (size_t)(op & 0x0f) + 1);
            } else if (op >= QN_BC_LOAD_FAST_N && op <= QN_BC_DELETE_DEREF) {
                n_locals = std::max(n_locals, arg + 1);
            }
            size_t next = (size_t)(ip - code);
            int effect = qn_bc_stack_effect(op, arg);
            // Counts what this instruction pushes even where no path continues from it; a negative
            // effect must not lower the mark, hence the max with 0.
            need(d + std::max(effect, 0));
            // Only instructions that branch, end a path or need extra words have a case here; all
            // others go on to the next instruction with the table's effect applied.
            switch (op) {
                case QN_BC_JUMP:
                    reach(target, d, pc);
                    break;
                case QN_BC_POP_JUMP_IF_TRUE:
                case QN_BC_POP_JUMP_IF_FALSE:
                    // The tested value is gone on both ways out, so both continue one word lower.
                    reach(target, d - 1, pc);
                    reach(next, d - 1, pc);
                    break;
                case QN_BC_JUMP_IF_TRUE_OR_POP:
                case QN_BC_JUMP_IF_FALSE_OR_POP:
                    // The value stays as the result of the and/or when the jump is taken and is
                    // dropped when the next operand is to be evaluated: from depth 3, the target
                    // is reached at 3 and the next instruction at 2.
                    reach(target, d, pc);
                    reach(next, d - 1, pc);
                    break;
                case QN_BC_SETUP_EXCEPT:
                    reach(next, d, pc);
                    // The handler starts with the exception on top of whatever the stack held when
                    // the block was set up.
                    reach(target, d + 1, pc);
                    break;
                case QN_BC_SETUP_FINALLY:
                    // None or an exception arrives with one word, a return or
                    // unwind with two.
                    reach(next, d, pc);
                    // The handler is only noted here. A normal path pushes None and runs into it,
                    // which makes d + 1, and that is compared once the walk has settled.
                    finally_handlers.push_back({target, d});
                    need(d + 2);
                    break;
                case QN_BC_SETUP_WITH:
                    // The manager's one word gives way to three: two kept for the call of __exit__
                    // and the value to bind. In the golden with example, depth 1 becomes 3,
                    // storing v leaves 2, and the handler is entered at 3 because the exception
                    // takes the place of the value.
                    reach(next, d + 2, pc);
                    reach(target, d + 2, pc);
                    break;
                case QN_BC_FOR_ITER:
                    // An iterator on the stack takes four words. The body starts with the item
                    // above them, and exhaustion drops all four: from depth 4, the body begins at
                    // 5 and the exit is at 0.
                    reach(next, d + 1, pc);
                    reach(target, d - 4, pc);
                    break;
                case QN_BC_POP_EXCEPT_JUMP:
                    reach(target, d, pc);
                    break;
                case QN_BC_UNWIND_JUMP:
                    // Control does not fall through, so the next instruction is not queued. The
                    // two words are those pushed while the finally suites on the way out are run.
                    need(d + 2);
                    break;
                case QN_BC_RETURN_VALUE:
                case QN_BC_RAISE_OBJ:
                case QN_BC_RAISE_FROM:
                    // A path ends here, so no later instruction would notice missing operands; the
                    // depth is checked on the spot instead of through reach.
                    if (d + effect < 0) {
                        error = "too few values at " + std::to_string(pc);
                    }
                    break;
                case QN_BC_RAISE_LAST:
                    // A bare raise takes nothing from the stack and ends the path.
                    break;
                case QN_BC_WITH_CLEANUP:
                    // A return or unwind arrives with one more word, and the
                    // call of __exit__ takes its arguments on the stack.
                    need(d + 2);
                    // The golden with example shows the need above: WITH_CLEANUP is entered at
                    // depth 3, two extra words make 5, and with the locals m and v that gives its
                    // state of 7.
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
        // A handler already reached must stand at d + 1, the depth with None or an exception on
        // it. One still at -1 is entered at that same depth, and its suite is then walked in the
        // next round.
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
    // Locals and stack share one block of n_state words. The state may be larger than this walk
    // asks for, never smaller: for return a + 1 with one parameter, one local and two stack words
    // need 3.
    if ((size_t)deepest + n_locals > prelude.sig.n_state) {
        return "stack needs " + std::to_string(deepest) + " slots above " + std::to_string(n_locals) +
            " locals but the state has " + std::to_string(prelude.sig.n_state);
    }
    return "";
}

// Checks a function and then its children, depth first, and stops at the first complaint. The
// disassembly is added at the function that failed, so the offsets in the message can be looked
// up; outer calls pass the text on unchanged.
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
    // The exception raised while compiling, or QN_OBJ_NULL when there was none. In the first case
    // text and stack say nothing about the program and must not be read as a passed check.
    qn_obj_t exc;
    std::string text;   // the disassembly of every function, outermost first
    std::string stack;  // the stack check's complaint, or ""
};

// All the tests below go through compile. error_of keeps only the error and line, while code_of
// insists on success and a sound stack and gives the disassembly.
class Compile : public VmTest {
protected:
    // Compiles source as a file (or, with kind, as a prompt line or an
    // expression) and disassembles the result.
    Compiled compile(const char *src, qn_parse_input_kind_t kind = QN_PARSE_FILE_INPUT) {
        Compiled out;
        StringPrinter p;
        std::string stack;
        // catch_raise returns what the body raises. The steps after the raising one are skipped,
        // so for a source that fails to parse or compile the printer and the stack string are
        // still empty.
        out.exc = catch_raise([&] {
            qstr file = qstr_from_str("test.py");
            // The length comes from strlen, so a source ends at its first zero byte.
            qn_lexer_t *lex = qn_lexer_new_from_str_len(file, src, strlen(src), 0);
            qn_parse_tree_t tree = qn_parse(lex, kind);
            qn_module_context_t *context;
            // The third argument turns on the printing of expression statements and is true for
            // prompt input alone. Compiling also uses up the tree, which the check on chunk
            // confirms.
            qn_raw_code_t *rc = qn_compile_raw_code(&tree, file, kind == QN_PARSE_SINGLE_INPUT, &context);
            EXPECT_EQ(tree.chunk, nullptr) << "the tree is cleared";
            qn_disasm_raw_code(&p.print, rc, &context->constants, true);
            // This runs for every source that compiles, but the result is only handed back:
            // code_of fails the test on it, error_of does not look at it.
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
        // The traceback is a flat array of three words for each entry: file, line and scope. Word
        // 1 is thus the line of the first entry.
        qn_obj_exception_get_traceback(c.exc, &n, &tb);
        std::string text = print_to_string(c.exc, PRINT_EXC);
        // With fewer than three words there is no entry to take a line from, so the text ends
        // after the message.
        if (n >= 3) {
            text += " (line " + std::to_string(tb[1]) + ")";
        }
        return text;
    }

    // The disassembly of a source that must compile with a sound stack.
    std::string code_of(const char *src, qn_parse_input_kind_t kind = QN_PARSE_FILE_INPUT) {
        Compiled c = compile(src, kind);
        // These are EXPECTs, so a failure is noted and the text is still returned; a caller
        // comparing it then fails as well and shows its own label. The exception is printed only
        // when there is one, as a null object has nothing to print.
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
        // The whole disassembly is compared, headers and offsets included. The first column holds
        // a source line and is filled only where the line changes; the second is the offset, so an
        // instruction that grows by a byte shifts all that follow.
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
    // The state figures follow from the deepest stack plus the locals. The first case has no
    // locals and holds print, x and 2 at once: 3. The counting loop keeps its bound and counter on
    // the stack and copies both for the test, 4 words above the locals n and i: 6. In the closure
    // case the inner function receives the cell as a hidden first parameter, shown as *, so g has
    // pos 1 though it declares none.
    for (const auto &c : cases) {
        EXPECT_EQ(code_of(c.src), c.code) << c.what;
    }
}

// The stored bytes of one small function, prelude included.
TEST_F(Compile, GoldenBytes) {
    // Declared outside the lambda because the checks after it need the function's record.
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
        // Names in the code are indexes into this table, so its order is part of the golden bytes:
        // a name entered earlier or later would change the operands below.
        EXPECT_EQ(context->constants.qstr_table[1], (qstr)QN_QSTR__lt_module_gt_);
        EXPECT_EQ(context->constants.qstr_table[2], qstr_from_str("f"));
        EXPECT_EQ(context->constants.qstr_table[3], qstr_from_str("a"));
    });
    ASSERT_EQ(exc, QN_OBJ_NULL);
    // Signature (state 3, one positional), sizes (3 info bytes), name f,
    // parameter a, line step (0 bytes, 1 line), then the code.
    std::vector<uint8_t> expected = {0x11, 0x06, 0x02, 0x03, 0x20, 0xb0, 0x81, 0xf2, 0x63};
    // The vector is built from the start of the function's data, not from its first instruction,
    // so a change in how the prelude is packed fails here as well.
    std::vector<uint8_t> actual(child->fun_data, child->fun_data + child->fun_data_len);
    EXPECT_EQ(actual, expected);
    EXPECT_EQ(child->kind, QN_CODE_BYTECODE);
    EXPECT_FALSE(child->is_generator);
}

// Whether every line of want appears in code, in order.
bool has_sequence(const std::string &code, std::initializer_list<const char *> want) {
    // Other lines may lie between the wanted ones. The search resumes after each match, so an
    // entry listed twice needs two separate occurrences. Most entries end in a newline to keep an
    // operand of 1 from matching 10; those without one match any ending, such as a jump whose
    // target does not matter.
    size_t at = 0;
    for (const char *w : want) {
        at = code.find(w, at);
        if (at == std::string::npos) {
            return false;
        }
        at += strlen(w);
    }
    return true;
}

// Each source is compiled as a file of its own, and type, message and line must all match. Several
// cases differ only in the scope that counts: a lambda or plain def inside an async function is a
// function of its own, so await is refused there, and a generator expression at module level still
// has no function for a yield.
TEST_F(Compile, ProgramErrors) {
    struct {
        const char *src;
        const char *error;
    } cases[] = {
        {"break\n", "SyntaxError: 'break'/'continue' outside loop (line 1)"},
        {"def f():\n    continue\n", "SyntaxError: 'break'/'continue' outside loop (line 2)"},
        {"return 1\n", "SyntaxError: 'return' outside function (line 1)"},
        {"class A:\n    return 1\n", "SyntaxError: 'return' outside function (line 2)"},
        {"yield 1\n", "SyntaxError: 'yield' outside function (line 1)"},
        {"x = [(yield) for i in y]\n", "SyntaxError: 'yield' outside function (line 1)"},
        {"await x\n", "SyntaxError: 'await' outside function (line 1)"},
        {"def f():\n    await x\n", "SyntaxError: 'await' outside async function (line 2)"},
        {"async def f():\n    def g():\n        await x\n", "SyntaxError: 'await' outside async function (line 3)"},
        {"async def f():\n    g = lambda: await x\n", "SyntaxError: 'await' outside async function (line 2)"},
        {"async def f():\n    yield from g\n", "SyntaxError: 'yield from' inside async function (line 2)"},
        {"def f():\n    async for x in y: pass\n", "SyntaxError: async for/with outside async function (line 2)"},
        {"def f():\n    async with x: pass\n", "SyntaxError: async for/with outside async function (line 2)"},
        {"f() = 1\n", "SyntaxError: can't assign to expression (line 1)"},
        {"a + b = 1\n", "SyntaxError: can't assign to expression (line 1)"},
        {"(x for x in y) = 1\n", "SyntaxError: can't assign to expression (line 1)"},
        {"f() += 1\n", "SyntaxError: can't assign to expression (line 1)"},
        {"a, b += 1\n", "SyntaxError: can't assign to expression (line 1)"},
        {"del f()\n", "SyntaxError: can't delete expression (line 1)"},
        {"del 1\n", "SyntaxError: can't delete expression (line 1)"},
        {"x = *a\n", "SyntaxError: *x must be assignment target (line 1)"},
        {"x = [*a for a in b]\n", "SyntaxError: *x must be assignment target (line 1)"},
        {"x = {**a for a in b}\n", "SyntaxError: invalid syntax (line 1)"},
        {"a, *b, *c = d\n", "SyntaxError: multiple *x in assignment (line 1)"},
        {"x = 1\na, b: int\n", "SyntaxError: only single target (not tuple) can be annotated (line 2)"},
        {"(a, b): int = 1\n", "SyntaxError: only single target (not tuple) can be annotated (line 1)"},
        {"(): int\n", "SyntaxError: only single target (not tuple) can be annotated (line 1)"},
        {"[a]: int = 1\n", "SyntaxError: only single target (not list) can be annotated (line 1)"},
        {"f(): int\n", "SyntaxError: illegal target for annotation (line 1)"},
        {"a + b: int\n", "SyntaxError: illegal target for annotation (line 1)"},
        {"x = 1\n1: int\n", "SyntaxError: illegal target for annotation (line 2)"},
        // A fault found at a leaf or a folded constant, which have no line
        // of their own, is reported at the line of the enclosing statement.
        {"x = 1\n\n1 = x\n", "SyntaxError: can't assign to expression (line 3)"},
        {"x = 1\n(1 + 1.5) = x\n", "SyntaxError: can't assign to expression (line 2)"},
        {"x = 1\ndel x, 1\n", "SyntaxError: can't delete expression (line 2)"},
        {"def f():\n    pass\n    True = 1\n", "SyntaxError: can't assign to expression (line 3)"},
        {"x = 1\nfor 1 in x: pass\n", "SyntaxError: can't assign to expression (line 2)"},
        {"x = 1\nwith a as 2:\n    pass\n", "SyntaxError: can't assign to expression (line 2)"},
        {"X = const(5)\n\nX = 2\n", "SyntaxError: can't assign to expression (line 3)"},
        {"try:\n    pass\nexcept:\n    pass\nexcept E:\n    pass\n",
         "SyntaxError: default 'except' must be last (line 3)"},
        {"def f():\n    from m import *\n", "SyntaxError: import * not at module level (line 2)"},
        {"@quarn.native\ndef f(): pass\n", "SyntaxError: invalid quarn decorator (line 1)"},
        {"@quarn.bytecode(1)\ndef f(): pass\n", "SyntaxError: invalid quarn decorator (line 1)"},
        {"x = {1: 2, 3}\n", "SyntaxError: expecting key:value for dict (line 1)"},
        {"x = {1, 2: 3}\n", "SyntaxError: expecting just a value for set (line 1)"},
        {"f(**a, b)\n", "SyntaxError: positional arg after ** (line 1)"},
        {"f(a=1, b)\n", "SyntaxError: positional arg after keyword arg (line 1)"},
        {"f(**a, *b)\n", "SyntaxError: * arg after ** (line 1)"},
        {"f(a.b=1)\n", "SyntaxError: LHS of keyword arg must be an id (line 1)"},
        {"f(a=1,\n  a=2)\n", "SyntaxError: keyword argument repeated (line 2)"},
        {"f(a=1, **k, b=2, a=3)\n", "SyntaxError: keyword argument repeated (line 1)"},
        {"o.m(a=1, a=2)\n", "SyntaxError: keyword argument repeated (line 1)"},
        {"class A(x=1, x=2): pass\n", "SyntaxError: keyword argument repeated (line 1)"},
        {"f(x for x in y, 1)\n", "SyntaxError: Generator expression must be parenthesized (line 1)"},
        {"f(1, x for x in y)\n", "SyntaxError: Generator expression must be parenthesized (line 1)"},
        {"f(k=1, x for x in y)\n", "SyntaxError: Generator expression must be parenthesized (line 1)"},
        {"o.m(*a, x for x in y)\n", "SyntaxError: Generator expression must be parenthesized (line 1)"},
        {"class A(x for x in y): pass\n", "SyntaxError: Generator expression must be parenthesized (line 1)"},
        {"class A:\n    def f():\n        return super().g()\n", "SyntaxError: super() can't find self (line 3)"},
        {"def f(a, a): pass\n", "SyntaxError: argument name reused (line 1)"},
        {"def f(a, *, a): pass\n", "SyntaxError: argument name reused (line 1)"},
        {"def f(a=1, b): pass\n", "SyntaxError: non-default argument follows default argument (line 1)"},
        {"f = lambda a=1, b: 0\n", "SyntaxError: non-default argument follows default argument (line 1)"},
        {"def f(*, *a): pass\n", "SyntaxError: invalid syntax (line 1)"},
        {"def f(*): pass\n", "SyntaxError: named arguments must follow bare * (line 1)"},
        {"def f(a, *, ): pass\n", "SyntaxError: named arguments must follow bare * (line 1)"},
        {"def f(a,\n      *, **k): pass\n", "SyntaxError: named arguments must follow bare * (line 2)"},
        {"f = lambda *: 0\n", "SyntaxError: named arguments must follow bare * (line 1)"},
        {"def f(**a, b): pass\n", "SyntaxError: invalid syntax (line 1)"},
        {"def f():\n    x = 1\n    global x\n", "SyntaxError: identifier redefined as global (line 3)"},
        {"def f():\n    x = 1\n    def g():\n        y = x\n        nonlocal x\n",
         "SyntaxError: identifier redefined as nonlocal (line 5)"},
        {"def f():\n    def g():\n        nonlocal y\n", "SyntaxError: no binding for nonlocal found (line 3)"},
        {"y = 1\ndef g():\n    nonlocal y\n", "SyntaxError: no binding for nonlocal found (line 3)"},
        {"nonlocal q\n", "SyntaxError: can't declare nonlocal in outer code (line 1)"},
        {"class C:\n    x = [(y := i) for i in r]\n",
         "SyntaxError: assignment expression in a comprehension in a class body (line 2)"},
    };
    // The source is printed with a failure because the cases have no label of their own; the same
    // message is expected of many of them.
    for (const auto &c : cases) {
        EXPECT_EQ(error_of(c.src), c.error) << c.src;
    }
}

// Close neighbours of the program errors above compile.
TEST_F(Compile, NeighboursOfProgramErrorsCompile) {
    // Each source stays just inside a rule that ProgramErrors breaks: a bare star followed by a
    // name, a generator expression in parentheses or as the sole argument, a keyword after **, or
    // an annotated target in parentheses that is not a tuple. They guard against a check that
    // refuses too much.
    const char *cases[] = {
        "def f(*, a): pass\n",
        "def f(a, *, b, **k): pass\n",
        "def f(*a, **k): pass\n",
        "f = lambda *, a: a\n",
        "f(*a, x=1)\n",
        "f((x for x in y), 1)\n",
        "f(x for x in y)\n",
        "o.m(x for x in y)\n",
        "f(a=1, b=2, **{'a': 3})\n",
        "f(a=1, **k, b=2)\n",
        "class A(B, x=1, y=2): pass\n",
        "async def f():\n    await x\n    def g():\n        return 1\n",
        "a: int\n",
        "a.b: int\n",
        "a[1]: int = 2\n",
        "x.y.z: int = 3\n",
        "(a): int\n",
        "(a.b): int = 1\n",
        "def f():\n    a: int = 1\n    return a\n",
        "from a import (b,)\n",
        "from a import (b as c, d,)\n",
        "from a import b, c\n",
    };
    for (const char *src : cases) {
        EXPECT_EQ(error_of(src), "") << src;
    }
}

// Every statement and expression form compiles, disassembles and passes the
// stack check, and together they use every opcode.
TEST_F(Compile, EveryFormCompiles) {
    // One source holds everything, so the opcodes can be gathered from a single disassembly. The
    // last function has 17 locals to reach slot 16, which the short load and store forms cannot
    // name, and it deletes both a plain and a captured local to bring in the two delete forms.
    const char *src =
        "import a.b.c\n"
        "import a.b.c as d, e\n"
        "from ..m import x as y, z\n"
        "from . import (q, r,)\n"
        "from m import *\n"
        "x = 1; y: int = 2; z: int\n"
        "a = b = c = x\n"
        "a, b = b, a\n"
        "a, b, c = c, b, a\n"
        "[a, (b, *c)], d = x\n"
        "x.y[1:2, ::3] = a\n"
        "x += 1; x.y -= 2; x[i] *= 3; x **= 2; x //= 2; x @= m; x >>= 1\n"
        "del x, y.z, w[1], (p, [q])\n"
        "x = (1, 2, 'three', 4.5, b'six', None, ..., True)\n"
        "x = [1, [2], {3}, {4: 5}, {}, (), (6,), a[b], a[b:c:d], a[:], a[::2], a.b.c, -100, 100]\n"
        "x = -a + ~b * +c // d % e ** f @ g / h << 1 >> 2 & 3 | 4 ^ 5\n"
        "x = not a and (b or c) and d < e <= f == g != h > i >= j\n"
        "x = a in b not in c is d is not e\n"
        "x = a if b else c\n"
        "x = lambda a, b=1, *c, d, e=2, **f: a + b\n"
        "x = lambda: (yield)\n"
        "x = [i * j for i in a if i for j in b if j if i != j]\n"
        "x = {k: v for k, v in d.items()}\n"
        "x = {s for s in t}\n"
        "x = (g for g in h)\n"
        "x = sum(i for i in range(3))\n"
        "x = f(1, *a, k=2, **kw)\n"
        "x = o.m(1, *a, k=2, **kw)\n"
        "x = f(y := 3)\n"
        "x = f'{a!r:>4} and {b=}'\n"
        "x = OrderedDict({'a': 1, 'b': 2})\n"
        "x = (1, *a, 2)\n"
        "x = {**kw, 'k': 1}\n"
        "if (n := len(a)) > 10: pass\n"
        "if a: pass\nelif b: pass\nelif c: pass\nelse: pass\n"
        "while a:\n    if b: break\n    continue\nelse:\n    pass\n"
        "for i in range(3): pass\nelse: pass\n"
        "for i in range(1, n, -1):\n    if i: break\n    continue\nelse:\n    pass\n"
        "for a, *b in c:\n    if a: break\nelse:\n    pass\n"
        "try:\n    pass\nexcept (A, B) as e:\n    pass\nexcept C:\n    raise\nexcept:\n    raise D from e\n"
        "else:\n    pass\nfinally:\n    pass\n"
        "try:\n    pass\nfinally:\n    pass\n"
        "with a as b, c as (d, e), f:\n    pass\n"
        "assert x\nassert x, 'why'\n"
        "t = True\nu = False\n"
        "raise E\n"
        "@d1\n@d2.x(1, k=2)\n@quarn.bytecode\ndef f(a, b=1, *c, d, e=2, **g) -> int:\n"
        "    global G\n    G = a\n    del G\n    def h():\n        nonlocal a\n        a = 2\n        return b\n"
        "    yield a\n    x = yield\n    yield from h()\n    return\n"
        "@dec\nclass K(Base, metaclass=M):\n    '''doc'''\n    attr = 1\n"
        "    def m(self, x: int = 1) -> None:\n        super().m(x)\n        return super()\n"
        "    @staticmethod\n    def s(): return __class__\n"
        "class E2: pass\n"
        "async def co(x):\n    await x\n    async with a as b, c:\n        return b\n"
        "    async for i in x:\n        if i: break\n        continue\n    else:\n        pass\n"
        "    async for j in x:\n        break\n"
        "def loops(xs):\n    for x in xs:\n        with x:\n            try:\n                if x: break\n"
        "                if x: continue\n                return x\n            finally:\n"
        "                print(x, x, x)\n    while xs:\n        try:\n            break\n"
        "        except E as e:\n            continue\n"
        "def many():\n    a0=a1=a2=a3=a4=a5=a6=a7=a8=a9=a10=a11=a12=a13=a14=a15=a16=0\n"
        "    del a16\n    def k(): return a0\n    del a0\n    return a16\n";
    // code_of already fails the test if any of these forms does not compile or leaves the stack
    // uneven; what follows only collects opcode names.
    std::string code = code_of(src);
    std::set<std::string> seen;
    // Starts after the first newline, which skips the module's header, and visits the beginning of
    // each later line.
    for (size_t at = code.find('\n'); at != std::string::npos; at = code.find('\n', at + 1)) {
        // Skipping blanks and digits passes over the line number and offset: "     2    3
        // LOAD_NAME print" leads to the L of LOAD_NAME.
        size_t name = code.find_first_not_of(" 0123456789", at + 1);
        // Opcode names are in capitals, so the lines for params and cells and most function
        // headers drop out. A header such as that of class K adds the harmless entry K. The cast
        // is needed because isupper is undefined for negative char values.
        if (name != std::string::npos && isupper((unsigned char)code[name])) {
            seen.insert(code.substr(name, code.find_first_of(" \n", name) - name));
        }
    }
    // Walks the opcode table itself, so a new opcode fails here until the source above has a form
    // that generates it.
    for (size_t i = 0; i < qn_bc_opcode_info_count; ++i) {
        EXPECT_TRUE(seen.count(qn_bc_opcode_info[i].name)) << qn_bc_opcode_info[i].name << " never appears";
    }
}

// A starred display builds its collection from the items before the first
// star and adds every later item in order; a tuple is built as a list.
TEST_F(Compile, StarredDisplaysAddItemsInOrder) {
    std::string code = code_of("x = (1, *a, 2)\ny = {**d, 'k': 3}\nz = {*s}\n");
    // The leading 1 goes straight into BUILD_LIST 1; from the star on, items are added one at a
    // time, and the list becomes a tuple only at the end.
    EXPECT_TRUE(has_sequence(code, {"LOAD_CONST_SMALL_INT_MULTI 1\n", "BUILD_LIST 1\n", "LOAD_NAME a\n",
                                    "EXTEND_COMP list 1\n", "LOAD_CONST_SMALL_INT_MULTI 2\n", "STORE_COMP list 1\n",
                                    "LIST_TO_TUPLE\n", "STORE_NAME x\n"}))
        << code;
    // No item stands before the first star, yet the map is sized for both entries. In a plain pair
    // the value is loaded before its key, the order STORE_MAP expects.
    EXPECT_TRUE(has_sequence(code, {"BUILD_MAP 2\n", "LOAD_NAME d\n", "EXTEND_COMP dict 1\n",
                                    "LOAD_CONST_SMALL_INT_MULTI 3\n", "LOAD_CONST_STRING 'k'\n", "STORE_MAP\n",
                                    "STORE_NAME y\n"}))
        << code;
    // A display that starts with its star begins from an empty set, so the result is a new set and
    // not s itself.
    EXPECT_TRUE(has_sequence(code, {"BUILD_SET 0\n", "LOAD_NAME s\n", "EXTEND_COMP set 1\n", "STORE_NAME z\n"}))
        << code;
}

// The *args slot follows the keyword-only parameters, which keep their
// order: a, b, c, d, args, kw.
TEST_F(Compile, StarParameterSlotFollowsKeywordOnlyOnes) {
    std::string code = code_of("def f(a, b=1, *args, c, d=2, **kw):\n    return args, kw, c, d\n");
    // Six locals take slots 0 to 5 and the returned tuple needs four words, which makes the state
    // 10. Only b counts under defaults. The loads follow the order of the return statement: args
    // in 4, kw in 5, c in 2 and d in 3.
    EXPECT_TRUE(has_sequence(code, {"f state 10 exc 0 flags 0x0e pos 2 kwonly 2 defaults 1\n", "  params a b c d\n",
                                    "LOAD_FAST_MULTI 4\n", "LOAD_FAST_MULTI 5\n", "LOAD_FAST_MULTI 2\n",
                                    "LOAD_FAST_MULTI 3\n"}))
        << code;
    // Several keyword-only parameters after the star keep their order too.
    code = code_of("def g(*args, p, q, r):\n    return p, q, r, args\n");
    // With no positional parameters the keyword-only ones start at slot 0, and args comes after
    // them in slot 3.
    EXPECT_TRUE(has_sequence(code, {"params p q r\n", "LOAD_FAST_MULTI 0\n", "LOAD_FAST_MULTI 1\n",
                                    "LOAD_FAST_MULTI 2\n", "LOAD_FAST_MULTI 3\n"}))
        << code;
}

TEST_F(Compile, DeepNestingRaisesInsteadOfCrashing) {
    // The parser keeps its stacks on the heap; the code generator recurses
    // and checks the machine stack as it goes.
    // The limit counts from the stack's top, which the test runner set.
    qn_stack_set_limit(qn_stack_usage() + 24 * 1024);
    struct {
        // Four kinds of nesting, as list displays, unary minus, not and tuples are generated by
        // different code, and each way down has to meet the check.
        const char *open, *close;
    } shapes[] = {{"[", "]"}, {"-(", ")"}, {"not (", ")"}, {"(a, ", ")"}};
    for (const auto &shape : shapes) {
        std::string src = "x = ";
        // 1500 levels need more than the 24 KiB allow in every shape. The closing loop must match
        // this count, or the source would fail as a syntax error instead.
        for (int i = 0; i < 1500; ++i) {
            src += shape.open;
        }
        src += "a";
        for (int i = 0; i < 1500; ++i) {
            src += shape.close;
        }
        src += "\n";
        Compiled c = compile(src.c_str());
        // Only type and message are compared, without a line. An unexpected success shows as an
        // empty string rather than as a null object being printed.
        EXPECT_EQ(c.exc == QN_OBJ_NULL ? "" : print_to_string(c.exc, PRINT_EXC),
            "RuntimeError: maximum recursion depth exceeded")
            << shape.open;
    }
    // Nesting the limit allows compiles as before.
    EXPECT_EQ(compile("x = [[[[a]]]]\n").exc, QN_OBJ_NULL);
    // SIZE_MAX puts the limit out of reach. It has to come before the last compile, which uses the
    // same 1500 levels.
    qn_stack_set_limit(SIZE_MAX);
    // Without the limit the same depth compiles: the check, not the
    // parser, refused it.
    std::string src = "x = " + std::string(1500, '[') + "a" + std::string(1500, ']') + "\n";
    EXPECT_EQ(compile(src.c_str()).exc, QN_OBJ_NULL);
}

// Every count packed into a byte or a bit field is checked; a program that
// exceeds one gets a SyntaxError instead of wrong code.
TEST_F(Compile, PackedFieldOverflowsAreSyntaxErrors) {
    // Builds a list of numbered names with the separator before each but the first: names("a", 3,
    // ", ") gives "a0, a1, a2". The separator can carry more than a comma, as "=1, " does for
    // keyword arguments; the last name then needs its "=1" added by the caller.
    auto names = [](const char *prefix, int n, const char *sep) {
        std::string s;
        for (int i = 0; i < n; ++i) {
            s += (i ? sep : "") + std::string(prefix) + std::to_string(i);
        }
        return s;
    };
    // 256 is the first count that does not fit in a byte. Unchecked, it would be stored as 0 and
    // the call would find the wrong words on the stack.
    std::string args256 = "f(" + names("a", 256, ", ") + ")\n";
    std::string kwargs256 = "f(" + names("k", 256, "=1, ") + "=1)\n";
    // The largest count that fits, to show that the limit is not set one too low.
    std::string args255 = "f(" + names("a", 255, ", ") + ")\n";
    // Counts only the targets in front of the star; 256 of them are refused and the 255 of the
    // next source are accepted.
    std::string unpack = names("t", 256, ", ") + ", *rest = x\n";
    std::string unpack_ok = names("t", 255, ", ") + ", *rest = x\n";
    // Starred positions are passed as bits of a small integer, bit 0 for the first argument.
    // Thirty plain arguments put the star at index 30, one past the highest position accepted.
    std::string star30 = "f(" + names("a", 30, ", ") + ", *b)\n";
    std::string star29 = "f(" + names("a", 29, ", ") + ", *b)\n";
    // 256 captured variables: one closure with that many cells.
    std::string cells = "def f():\n    " + names("c", 256, " = ") + " = 0\n    def g():\n        return " +
        names("c", 256, " + ") + "\n";
    // A cell in slot 256 and above: the cell list holds slot numbers in a
    // byte.
    std::string cell_slot = "def f():\n    " + names("l", 300, " = ") + " = 0\n    z = 1\n"
        "    def g():\n        return z\n";
    // 128 nested try blocks left by one break.
    std::string unwind = "for i in x:\n";
    std::string indent = " ";
    for (int i = 0; i < 128; ++i) {
        unwind += indent + "try:\n";
        // Python requires the deeper indent for every nested suite; one space is enough and keeps
        // the source short.
        indent += " ";
    }
    unwind += indent + "break\n";
    // Closes the blocks from the innermost out. The space is removed before the line is written,
    // so each finally lines up with its own try: the first is indented by 128 spaces, like the
    // last try.
    for (int i = 127; i >= 0; --i) {
        indent.pop_back();
        unwind += indent + "finally: pass\n";
    }
    struct {
        const char *what;
        // Owns its text, as most of these sources are put together at run time and not literals.
        std::string src;
        const char *error;
    } cases[] = {
        {"256 positional arguments", args256, "SyntaxError: too many arguments in call (line 1)"},
        {"256 keyword arguments", kwargs256, "SyntaxError: too many arguments in call (line 1)"},
        {"255 positional arguments", args255, ""},
        {"256 targets before a star", unpack, "SyntaxError: too many targets in starred assignment (line 1)"},
        {"255 targets before a star", unpack_ok, ""},
        {"a star argument at index 30", star30, "SyntaxError: too many args (line 1)"},
        {"a star argument at index 29", star29, ""},
        {"256 cells in one closure", cells, "SyntaxError: too many variables captured by a closure (line 3)"},
        {"a cell above slot 255", cell_slot, "SyntaxError: too many local variables for a closure (line 1)"},
        {"128 blocks left by one jump", unwind, "SyntaxError: too many nested blocks to leave (line 130)"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(error_of(c.src.c_str()), c.error) << c.what;
    }
}

// OrderedDict may name anything, so its pairs are stored by item assignment,
// which any object handles or refuses, never by the dict-only STORE_MAP.
TEST_F(Compile, OrderedDictDisplayStoresThroughItemAssignment) {
    std::string code = code_of("OrderedDict = list\nd = OrderedDict({1: 2, 'a': b})\n");
    // Binding OrderedDict to list shows why: STORE_MAP on an object that is not a dict would have
    // no check to stop it, whereas item assignment asks the object.
    EXPECT_EQ(code.find("STORE_MAP"), std::string::npos) << code;
    // Each pair works on a copy of the container, so the container itself is left as the result.
    // ROT_THREE turns container, key, value into value, container, key, the order STORE_SUBSCR
    // takes. Unlike in a plain dict display, the key is loaded before the value here.
    EXPECT_TRUE(has_sequence(code, {"LOAD_NAME OrderedDict\n", "CALL_FUNCTION 0 0\n", "DUP_TOP\n",
                                    "LOAD_CONST_SMALL_INT_MULTI 1\n", "LOAD_CONST_SMALL_INT_MULTI 2\n",
                                    "ROT_THREE\n", "STORE_SUBSCR\n", "DUP_TOP\n", "LOAD_CONST_STRING 'a'\n",
                                    "LOAD_NAME b\n", "ROT_THREE\n", "STORE_SUBSCR\n", "STORE_NAME d\n"}))
        << code;
    // Any other argument makes it an ordinary call.
    code = code_of("d = OrderedDict({1, 2})\ne = OrderedDict(x)\n");
    // A display of bare values is a set, so {1, 2} is built first and passed as a normal argument,
    // just like the name x.
    EXPECT_TRUE(has_sequence(code, {"BUILD_SET 2\n", "CALL_FUNCTION 1 0\n", "LOAD_NAME x\n", "CALL_FUNCTION 1 0\n"}))
        << code;
}

// Each case pins one decision of the code generator without fixing the whole disassembly, so
// unrelated changes to offsets or headers do not break it. Sources are mostly at module level,
// where names use LOAD_NAME and STORE_NAME; those that need slots or cells define a function or
// class.
TEST_F(Compile, CodeShapes) {
    struct {
        const char *what;
        const char *src;
        // Lines that must occur in this order, with gaps allowed. Where the order of evaluation is
        // the point, it shows directly: in f(k=g(), *h) the load of h comes before that of g,
        // although g stands first in the source.
        std::initializer_list<const char *> want;
        // Text that must appear nowhere in the disassembly, or nullptr for no such demand. It
        // proves a shortcut was taken: no GET_ITER in a counting loop, no BUILD_TUPLE in a swap of
        // two, and no trace of _X once const has replaced it by 5.
        const char *absent;
    } cases[] = {
        {"a counting loop down by a literal step", "for i in range(10, 0, -2): pass\n",
         {"LOAD_CONST_SMALL_INT_MULTI 10\n", "DUP_TOP\n", "STORE_NAME i\n", "LOAD_CONST_SMALL_INT_MULTI -2\n",
          "BINARY_OP_MULTI +=\n", "LOAD_CONST_SMALL_INT_MULTI 0\n", "BINARY_OP_MULTI >\n", "POP_JUMP_IF_TRUE"},
         "GET_ITER"},
        {"range with a variable step uses an iterator", "for i in range(n, m, k): pass\n",
         {"LOAD_NAME range\n", "CALL_FUNCTION 3 0\n", "GET_ITER_STACK\n", "FOR_ITER"}, nullptr},
        {"range with a keyword uses an iterator", "for i in range(n, step=2): pass\n",
         {"CALL_FUNCTION 1 1\n", "GET_ITER_STACK\n"}, nullptr},
        {"two targets swap without a tuple", "a, b = b, a\n",
         {"LOAD_NAME b\n", "LOAD_NAME a\n", "ROT_TWO\n", "STORE_NAME a\n", "STORE_NAME b\n"}, "BUILD_TUPLE"},
        {"three targets build and unpack a tuple", "a, b, c = c, b, a\n",
         {"BUILD_TUPLE 3\n", "UNPACK_SEQUENCE 3\n", "STORE_NAME a\n", "STORE_NAME b\n", "STORE_NAME c\n"}, nullptr},
        {"star arguments set their bits", "f(*a, 1, *b)\n",
         {"LOAD_CONST_SMALL_INT_MULTI 5\n", "CALL_FUNCTION_VAR_KW 3 0\n"}, nullptr},
        {"** passes a null name", "f(k=1, **m)\n",
         {"LOAD_CONST_STRING 'k'\n", "LOAD_NULL\n", "LOAD_NAME m\n", "LOAD_CONST_SMALL_INT_MULTI 0\n",
          "CALL_FUNCTION_VAR_KW 0 2\n"},
         nullptr},
        {"a * argument after a keyword is passed with the positionals", "f(k=g(), *h)\n",
         {"LOAD_NAME h\n", "LOAD_CONST_STRING 'k'\n", "LOAD_NAME g\n"}, nullptr},
        {"except-as clears and deletes the name", "try:\n    pass\nexcept E as e:\n    pass\n",
         {"STORE_NAME e\n", "SETUP_FINALLY", "LOAD_CONST_NONE\n", "LOAD_CONST_NONE\n", "STORE_NAME e\n",
          "DELETE_NAME e\n", "END_FINALLY\n", "POP_EXCEPT_JUMP"},
         nullptr},
        {"a constant statement in a file makes no code", "1 + 1\n'text'\n",
         {"<module> state 1", "     2    0 LOAD_CONST_NONE\n", "          1 RETURN_VALUE\n"}, "__repl_print__"},
        {"a comprehension's variable stays in its scope", "def f():\n    x = [i for i in range(3)]\n    return x\n",
         {"f state 4 exc 0", "STORE_FAST_MULTI 0\n", "<listcomp> state 8", "STORE_FAST_MULTI 1\n"}, nullptr},
        {"a closure is made with its cells", "def f():\n    x = 1\n    def g(): return x\n",
         {"LOAD_FAST_MULTI 1\n", "MAKE_CLOSURE child 0 cells 1\n"}, nullptr},
        {"a parameter captured by an inner function is a cell", "def f(p):\n    return lambda: p\n",
         {"f state 2 exc 0 flags 0x00 pos 1", "  cells 0\n", "LOAD_FAST_MULTI 0\n", "MAKE_CLOSURE child 0 cells 1\n",
          "<lambda> state 2", "LOAD_DEREF 0\n"},
         nullptr},
        {"a walrus in a comprehension binds the function's name", "def f(y):\n    [(z := i) for i in y]\n    return z\n",
         {"f state", "  cells 1\n", "LOAD_FAST_MULTI 1\n", "MAKE_CLOSURE child 0 cells 1\n", "LOAD_DEREF 1\n",
          "<listcomp>", "STORE_DEREF 0\n"},
         nullptr},
        {"a walrus in a module comprehension binds a global", "[(z := i) for i in y]\n",
         {"<listcomp>", "DUP_TOP\n", "STORE_GLOBAL z\n"}, nullptr},
        {"twenty locals use the long form from slot 16", "def f():\n"
         "    a0=a1=a2=a3=a4=a5=a6=a7=a8=a9=a10=a11=a12=a13=a14=a15=a16=a17=a18=a19=0\n    return a16\n",
         {"STORE_FAST_MULTI 15\n", "STORE_FAST_N 16\n", "STORE_FAST_N 19\n", "LOAD_FAST_N 16\n"}, nullptr},
        {"a generator's flag", "def g():\n    yield 1\n", {"g state 1 exc 0 flags 0x01"}, nullptr},
        {"an async function's flags", "async def g():\n    await h\n", {"g state 2 exc 0 flags 0x11"}, nullptr},
        {"a generator lambda returns None", "f = lambda: (yield 1)\n",
         {"<lambda> state 1 exc 0 flags 0x01", "YIELD_VALUE\n", "POP_TOP\n", "LOAD_CONST_NONE\n", "RETURN_VALUE\n"},
         nullptr},
        {"constant conditions generate no test", "if 0:\n    f()\nelif 1:\n    g()\nelse:\n    h()\n"
         "while 0:\n    i()\n",
         {"LOAD_NAME g\n", "CALL_FUNCTION 0 0\n", "POP_TOP\n", "LOAD_CONST_NONE\n"}, "POP_JUMP"},
        {"and/or in a condition jump without booleans", "if a and not b or c: f()\n",
         {"LOAD_NAME a\n", "POP_JUMP_IF_FALSE", "LOAD_NAME b\n", "POP_JUMP_IF_FALSE", "LOAD_NAME c\n",
          "POP_JUMP_IF_FALSE"},
         "UNARY_OP_MULTI not"},
        {"a chained comparison keeps the middle operand", "x = a < b < c\n",
         {"LOAD_NAME b\n", "DUP_TOP\n", "ROT_THREE\n", "BINARY_OP_MULTI <\n", "JUMP_IF_FALSE_OR_POP",
          "LOAD_NAME c\n", "BINARY_OP_MULTI <\n", "ROT_TWO\n", "POP_TOP\n"},
         nullptr},
        {"not in and is not invert the test", "x = a not in b\ny = a is not b\n",
         {"BINARY_OP_MULTI in\n", "UNARY_OP_MULTI not\n", "BINARY_OP_MULTI is\n", "UNARY_OP_MULTI not\n"}, nullptr},
        {"assert loads AssertionError as a global", "def f(x):\n    AssertionError = 1\n    assert x, 'm'\n",
         {"POP_JUMP_IF_TRUE", "LOAD_GLOBAL AssertionError\n", "LOAD_CONST_STRING 'm'\n", "CALL_FUNCTION 1 0\n",
          "RAISE_OBJ\n"},
         nullptr},
        {"a class body's own __class__ has no slot", "class C:\n    __class__ = 1\n    print(__class__)\n",
         {"STORE_NAME __class__\n", "LOAD_NAME __class__\n"}, "FAST"},
        {"the class body records its module and name", "class C:\n    pass\n",
         {"LOAD_NAME __name__\n", "STORE_NAME __module__\n", "LOAD_CONST_STRING 'C'\n", "STORE_NAME __qualname__\n",
          "LOAD_CONST_NONE\n", "RETURN_VALUE\n"},
         nullptr},
        {"super() not followed by a method call", "class C:\n    def f(self):\n        return super()\n",
         {"LOAD_GLOBAL super\n", "LOAD_DEREF 0\n", "LOAD_FAST_MULTI 1\n", "CALL_FUNCTION 2 0\n"}, nullptr},
        {"decorators apply from the innermost out", "@a\n@b.c(1)\ndef f(): pass\n",
         {"LOAD_NAME a\n", "LOAD_NAME b\n", "LOAD_ATTR c\n", "CALL_FUNCTION 1 0\n", "MAKE_FUNCTION child 0\n",
          "CALL_FUNCTION 1 0\n", "CALL_FUNCTION 1 0\n", "STORE_NAME f\n"},
         nullptr},
        {"import a.b.c binds a", "import a.b.c\n",
         {"LOAD_CONST_SMALL_INT_MULTI 0\n", "LOAD_CONST_NONE\n", "IMPORT_NAME a.b.c\n", "STORE_NAME a\n"}, nullptr},
        {"import a.b as d binds the inner module", "import a.b as d\n",
         {"IMPORT_NAME a.b\n", "LOAD_ATTR b\n", "STORE_NAME d\n"}, nullptr},
        {"relative import levels count dots and ellipses", "from ....m import x\n",
         {"LOAD_CONST_SMALL_INT_MULTI 4\n", "LOAD_CONST_OBJ ('x',)\n", "IMPORT_NAME m\n", "IMPORT_FROM x\n",
          "STORE_NAME x\n", "POP_TOP\n"},
         nullptr},
        {"import * at module level", "from m import *\n",
         {"LOAD_CONST_SMALL_INT_MULTI 0\n", "LOAD_CONST_STRING '*'\n", "BUILD_TUPLE 1\n", "IMPORT_NAME m\n",
          "IMPORT_STAR\n"},
         nullptr},
        {"a dict display with a size hint", "d = {a: 1, 'k': f()}\n",
         {"BUILD_MAP 2\n", "LOAD_NAME a\n", "LOAD_CONST_SMALL_INT_MULTI 1\n", "ROT_TWO\n", "STORE_MAP\n",
          "LOAD_NAME f\n", "CALL_FUNCTION 0 0\n", "LOAD_CONST_STRING 'k'\n", "STORE_MAP\n"},
         nullptr},
        {"slices fill missing parts with None", "x = a[:b]\ny = a[::c]\n",
         {"LOAD_CONST_NONE\n", "LOAD_NAME b\n", "BUILD_SLICE 2\n", "LOAD_SUBSCR\n", "LOAD_CONST_NONE\n",
          "LOAD_CONST_NONE\n", "LOAD_NAME c\n", "BUILD_SLICE 3\n"},
         nullptr},
        {"augmented subscript assignment keeps the container", "x[i] += 1\n",
         {"LOAD_NAME x\n", "LOAD_NAME i\n", "DUP_TOP_TWO\n", "LOAD_SUBSCR\n", "BINARY_OP_MULTI +=\n",
          "ROT_THREE\n", "STORE_SUBSCR\n"},
         nullptr},
        {"a method call", "o.m(1, k=2)\n",
         {"LOAD_NAME o\n", "LOAD_METHOD m\n", "LOAD_CONST_SMALL_INT_MULTI 1\n", "LOAD_CONST_STRING 'k'\n",
          "CALL_METHOD 1 1\n"},
         "LOAD_ATTR"},
        {"a bare raise", "raise\n", {"RAISE_LAST\n"}, nullptr},
        {"const() names become their values", "_X = const(5)\nY = const(6)\nprint(_X, Y)\n",
         {"LOAD_CONST_SMALL_INT_MULTI 6\n", "STORE_NAME Y\n", "LOAD_NAME print\n", "LOAD_CONST_SMALL_INT_MULTI 5\n",
          "LOAD_CONST_SMALL_INT_MULTI 6\n", "CALL_FUNCTION 2 0\n"},
         "_X"},
        {"an f-string calls format", "s = f'{a!r}-{b:>3}'\n",
         {"LOAD_CONST_STRING '{!r}-{:>3}'\n", "LOAD_METHOD format\n", "LOAD_NAME a\n", "LOAD_NAME b\n",
          "CALL_METHOD 2 0\n", "STORE_NAME s\n"},
         nullptr},
        {"large and float constants go to the table", "x = 100000000000\ny = 1.5\nz = 1.5\n",
         {"LOAD_CONST_OBJ 100000000000\n", "LOAD_CONST_OBJ 1.5\n", "LOAD_CONST_OBJ 1.5\n"}, nullptr},
    };
    // Some operands can be worked out from the source. f(*a, 1, *b) has stars at positions 0 and
    // 2, so the bits are 1 + 4 = 5. Four dots before m give import level 4. In the loop counting
    // down by -2, the literal's sign picks > for the test; with the variable step k the sign is
    // unknown, so range is called and iterated instead.
    for (const auto &c : cases) {
        std::string code = code_of(c.src);
        // code_of has by now also checked the stack of every function in the case, so a wanted
        // sequence that appears in unbalanced code still fails.
        EXPECT_TRUE(has_sequence(code, c.want)) << c.what << "\n" << code;
        if (c.absent != nullptr) {
            // A plain substring search over the full text, headers and all functions included. A
            // forbidden word must therefore be chosen so that it is not part of a name the case
            // uses.
            EXPECT_EQ(code.find(c.absent), std::string::npos) << c.what << "\n" << code;
        }
    }
}

TEST_F(Compile, PromptAndExpressionInputs) {
    // At the prompt an expression statement is printed, even a constant.
    std::string code = code_of("1 + 1\n", QN_PARSE_SINGLE_INPUT);
    // The sum is folded to 2 before code is made, and the printing function is loaded as a global
    // and called with it. The same statement in a file makes no code at all, as a case of
    // CodeShapes shows.
    EXPECT_TRUE(has_sequence(code, {"LOAD_GLOBAL __repl_print__\n", "LOAD_CONST_SMALL_INT_MULTI 2\n",
                                    "CALL_FUNCTION 1 0\n", "POP_TOP\n"}))
        << code;
    // Not inside a function defined there.
    code = code_of("def f(): g()\n", QN_PARSE_SINGLE_INPUT);
    // Only statements of the prompt line itself are printed; the call of g belongs to the body of
    // f, which runs later and as ordinary code.
    EXPECT_EQ(code.find("__repl_print__"), std::string::npos) << code;
    // An expression input returns its value.
    code = code_of("a + 1", QN_PARSE_EVAL_INPUT);
    // The value is returned directly, with no POP_TOP and no None loaded at the end. The source
    // needs no final newline, and a and 1 on the stack together make the state 2.
    EXPECT_EQ(code, "<module> state 2 exc 0 flags 0x00 pos 0 kwonly 0 defaults 0\n"
                    "     1    0 LOAD_NAME a\n"
                    "          2 LOAD_CONST_SMALL_INT_MULTI 1\n"
                    "          3 BINARY_OP_MULTI +\n"
                    "          4 RETURN_VALUE\n");
}

TEST_F(Compile, ErrorsNameTheScopeAndLine) {
    Compiled c = compile("x = 1\ndef outer():\n    def inner():\n        pass\n        return\n        break\n");
    ASSERT_NE(c.exc, QN_OBJ_NULL);
    size_t n;
    size_t *tb;
    qn_obj_exception_get_traceback(c.exc, &n, &tb);
    // Three words are a single entry: the compiler names the place of the fault and adds nothing
    // for the enclosing functions. The reads below rely on this, hence the ASSERT.
    ASSERT_EQ(n, 3u);
    EXPECT_EQ(tb[0], qstr_from_str("test.py"));
    EXPECT_EQ(tb[1], 6u);
    // The scope is the innermost function, not outer or the module.
    EXPECT_EQ(tb[2], qstr_from_str("inner"));
}

// A finally suite entered by a return runs one word deeper than one entered
// normally; the state reserves room for that.
TEST_F(Compile, FinallySuitesReserveTheReturnWord) {
    // The suite ignores a and the returned value only in what it prints nowhere: it just calls g
    // with three arguments, which makes its own need four words. Entered normally, above a single
    // None, that would come to 1 + 1 + 4 = 6 slots; entered by the return it comes to 1 + 2 + 4 =
    // 7.
    std::string code = code_of("def f(a):\n    try:\n        return a\n    finally:\n        g(a, a, a)\n");
    // One local; the suite's call needs g and three arguments above the
    // return value and its marker.
    EXPECT_TRUE(has_sequence(code, {"f state 7 exc 1"})) << code;
}

}  // namespace
