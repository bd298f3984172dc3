// korvane-compile: compiles Python source files into precompiled modules
// (.qnb) with the firmware's own compiler, and shows what a .qnb holds.
//
//   korvane-compile [-o OUT.qnb] [-s SOURCE_NAME] FILE.py...
//   korvane-compile --dump FILE.qnb...
//
// Each file is compiled on a fresh interpreter instance.  A file with a
// syntax error is reported as FILE:LINE: SyntaxError: MESSAGE and nothing
// is written for it; the exit status is then 1.  A bad command line gets
// status 2.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "py/compile.h"
#include "py/disasm.h"
#include "py/gc.h"
#include "py/lexer.h"
#include "py/objcontainer.h"
#include "py/objexcept.h"
#include "py/objmodule.h"
#include "py/parse.h"
#include "py/persistentcode.h"
#include "py/print.h"
#include "py/runtime.h"

// Turns each Python file named on the command line into a .qnb module, or prints the functions of
// one in disassembled form. main parses the options and allocates one heap, which the inputs then
// reuse in turn. For each input, compile_one or dump_one reads the file, sets up an interpreter
// with start_instance, works under an nlr handler and shuts the collector down again. A raised
// exception ends only that file's work, and main folds the results into the exit status.
static const char usage_text[] =
    "usage: korvane-compile [-o OUT.qnb] [-s SOURCE_NAME] FILE.py...\n"
    "       korvane-compile --dump FILE.qnb...\n"
    "  -o OUT.qnb      the output file (one input only; default FILE.qnb beside FILE.py)\n"
    "  -s SOURCE_NAME  the file name tracebacks show (one input only; default FILE.py as given)\n"
    "  --dump          print the functions of precompiled modules (or of source), disassembled\n"
    "  --help          show this text\n";

static constexpr size_t kHeapBytes = 64 * 1024 * 1024;
static constexpr size_t kStackLimit = 4 * 1024 * 1024;
alignas(8) static uint8_t pystack[8192];
static uint8_t *heap;

// Appends to out rather than replacing its contents, so callers pass an empty string. fread
// returns 0 both at the end of the file and on an error; ferror tells the two apart.
static bool read_file(const char *name, std::string *out) {
    FILE *f = fopen(name, "rb");
    if (f == nullptr) {
        return false;
    }
    char buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof(buf), f)) > 0) {
        out->append(buf, n);
    }
    bool ok = !ferror(f);
    fclose(f);
    return ok;
}

static bool write_file(const char *name, const char *data, size_t len) {
    // Written beside the target and renamed over it, so that a failed write
    // leaves no half file under the module's name.
    std::string tmp = std::string(name) + ".tmp";
    FILE *f = fopen(tmp.c_str(), "wb");
    if (f == nullptr) {
        return false;
    }
    bool ok = fwrite(data, 1, len, f) == len;
    // fclose stands first in the expression so that it runs even after a short fwrite. It also
    // flushes, so a full disk may show up only here.
    ok = fclose(f) == 0 && ok;
    if (!ok || rename(tmp.c_str(), name) != 0) {
        remove(tmp.c_str());
        return false;
    }
    return true;
}

// Needs heap to be allocated, and each call is matched by a gc_deinit in its caller. No object may
// be kept from one input to the next, since gc_init hands out the same memory again.
static void start_instance() {
    gc_init(heap, heap + kHeapBytes);
    qn_init();
    qn_pystack_init(pystack, pystack + sizeof(pystack));
    qn_stack_set_limit(kStackLimit);
}

// FILE:LINE: TYPE: MESSAGE for an exception raised while compiling.
static void report(const char *file, qn_obj_t exc) {
    size_t n;
    size_t *values;
    qn_obj_exception_get_traceback(exc, &n, &values);
    size_t line = n >= 3 ? values[1] : 0;
    vstr_t text;
    qn_print_t print;
    vstr_init_print(&text, 64, &print);
    qn_obj_print_helper(&print, exc, PRINT_EXC);
    fprintf(stderr, "%s:%u: %.*s\n", file, (unsigned)line, (int)text.len, text.buf);
    vstr_clear(&text);
}

static bool compile_one(const char *in, const char *out, const char *source_name) {
    std::string src;
    if (!read_file(in, &src)) {
        fprintf(stderr, "korvane-compile: %s: %s\n", in, strerror(errno));
        return false;
    }
    start_instance();
    bool ok = true;
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        qstr file = qstr_from_str(source_name);
        qn_lexer_t *lex = qn_lexer_new_from_str_len(file, src.data(), src.size(), 0);
        qn_parse_tree_t tree = qn_parse(lex, QN_PARSE_FILE_INPUT);
        qn_compiled_module_t cm;
        cm.rc = qn_compile_raw_code(&tree, file, false, &cm.context);
        vstr_t qnb;
        vstr_init(&qnb, 1024);
        // The module is serialised completely in memory before write_file is called, so an
        // exception from the lexer, parser or compiler leaves the output path untouched.
        qn_raw_code_save(&cm, &qnb);
        // A failed write raises nothing: ok is cleared and control still reaches nlr_pop. An early
        // return would skip that and leave a handler pointing into a dead frame.
        if (!write_file(out, qnb.buf, qnb.len)) {
            fprintf(stderr, "korvane-compile: %s: %s\n", out, strerror(errno));
            ok = false;
        }
        nlr_pop();
    } else {
        // The exception object lives on the instance's heap, so it has to be printed before
        // gc_deinit.
        report(in, (qn_obj_t)nlr.ret_val);
        ok = false;
    }
    gc_deinit();
    return ok;
}

static bool has_suffix(const std::string &s, const char *suffix) {
    size_t n = strlen(suffix);
    return s.size() >= n && s.compare(s.size() - n, n, suffix) == 0;
}

static bool dump_one(const char *in) {
    std::string data;
    if (!read_file(in, &data)) {
        fprintf(stderr, "korvane-compile: %s: %s\n", in, strerror(errno));
        return false;
    }
    start_instance();
    bool ok = true;
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        // The loader gets its module context through cm, so one is built here with an empty
        // globals dictionary. The source branch drops it and takes the context the compiler
        // returns.
        qn_module_context_t *context = m_new_obj(qn_module_context_t);
        context->module.base.type = &qn_type_module;
        context->module.globals = (qn_obj_dict_t *)qn_obj_new_dict(0);
        qn_compiled_module_t cm = {context, nullptr};
        if (has_suffix(in, ".py")) {
            // Source is shown as the compiler makes it.
            qstr file = qstr_from_str(in);
            qn_lexer_t *lex = qn_lexer_new_from_str_len(file, data.data(), data.size(), 0);
            qn_parse_tree_t tree = qn_parse(lex, QN_PARSE_FILE_INPUT);
            cm.rc = qn_compile_raw_code(&tree, file, false, &cm.context);
            context = cm.context;
        } else {
            qn_reader_t reader;
            qn_reader_new_mem(&reader, (const uint8_t *)data.data(), data.size(), 0);
            qn_raw_code_load(&reader, &cm);
        }
        // The first entry of the name table is printed as the source name, so context must by now
        // be the one that cm.rc belongs to.
        printf("%s: source %s\n", in, qstr_str(context->constants.qstr_table[0]));
        qn_disasm_raw_code(&qn_plat_print, cm.rc, &context->constants, true);
        nlr_pop();
    } else {
        report(in, (qn_obj_t)nlr.ret_val);
        ok = false;
    }
    gc_deinit();
    return ok;
}

static int usage_error(const char *message) {
    fprintf(stderr, "korvane-compile: %s\n%s", message, usage_text);
    return 2;
}

int main(int argc, char **argv) {
    const char *out = nullptr;
    const char *source_name = nullptr;
    bool dump = false;
    std::vector<const char *> inputs;
    for (int i = 1; i < argc; ++i) {
        const char *arg = argv[i];
        if (strcmp(arg, "--help") == 0 || strcmp(arg, "-h") == 0) {
            fputs(usage_text, stdout);
            return 0;
        } else if (strcmp(arg, "--dump") == 0) {
            dump = true;
        } else if (strcmp(arg, "-o") == 0 || strcmp(arg, "-s") == 0) {
            if (i + 1 >= argc) {
                return usage_error("an option lacks its value");
            }
            (arg[1] == 'o' ? out : source_name) = argv[++i];
        } else if (arg[0] == '-' && arg[1] != '\0') {
            return usage_error("unknown option");
        } else {
            // A lone '-' lands here too and is taken as an ordinary file name.
            inputs.push_back(arg);
        }
    }
    if (inputs.empty()) {
        return usage_error("no input files");
    }
    if ((out != nullptr || source_name != nullptr) && (inputs.size() != 1 || dump)) {
        return usage_error("-o and -s take one input file, and not with --dump");
    }

    qn_stack_ctrl_init();
    gc_stress_enabled = false;
    heap = static_cast<uint8_t *>(aligned_alloc(16, kHeapBytes));
    if (heap == nullptr) {
        fprintf(stderr, "korvane-compile: no memory for the heap\n");
        return 2;
    }
    bool ok = true;
    for (const char *in : inputs) {
        if (dump) {
            // The call stands left of && so that later files are still processed after one has
            // failed; compile_one below is called the same way.
            ok = dump_one(in) && ok;
            continue;
        }
        std::string target;
        if (out != nullptr) {
            target = out;
        } else {
            target = in;
            // lib/m.py becomes lib/m.qnb, while a name without the suffix, such as notes, just
            // gains the new one: notes.qnb.
            if (has_suffix(target, ".py")) {
                target.resize(target.size() - 3);
            }
            target += ".qnb";
        }
        ok = compile_one(in, target.c_str(), source_name != nullptr ? source_name : in) && ok;
    }
    free(heap);
    return ok ? 0 : 1;
}
