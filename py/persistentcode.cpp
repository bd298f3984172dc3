// Precompiled modules: reading and writing .qnb files.
#include "py/persistentcode.h"

#include <cstring>

#include "py/bc.h"
#include "py/bcverify.h"
#include "py/gc.h"
#include "py/objexcept.h"
#include "py/objstr.h"
#include "py/parsedecimal.h"
#include "py/parsenum.h"
#include "py/runtime.h"
#include "py/unicode.h"

// Object type bytes of the constant table.
enum {
    // These numbers are part of the file format, so read_obj and write_obj must agree on them, and
    // renumbering one would make existing files load as other constants. Zero is unused, and
    // read_obj refuses it like any unknown type.
    QNB_OBJ_NONE = 1,
    QNB_OBJ_FALSE = 2,
    QNB_OBJ_TRUE = 3,
    QNB_OBJ_ELLIPSIS = 4,
    QNB_OBJ_STR = 5,
    QNB_OBJ_BYTES = 6,
    QNB_OBJ_INT = 7,
    QNB_OBJ_FLOAT = 8,
    QNB_OBJ_COMPLEX = 9,
    QNB_OBJ_TUPLE = 10,
};

// Limits on what a file may claim, each checked before anything is
// allocated for it.
// Table indices are 16 bits wide in the bytecode's users.
#define QNB_MAX_TABLE (0xffff)
// The longest interned name.
#define QNB_MAX_QSTR_LEN (255)
// The longest constant text or function; bytes arrive before the buffer
// grows to hold them, so a false length costs nothing.
#define QNB_MAX_LEN (0x1000000)
// Tuples inside tuples and functions inside functions.
#define QNB_MAX_NESTING (32)
// The width of a small integer here, recorded in the header.
#define QNB_SMALL_INT_BITS (31)
// With 31 bits the largest small integer is (1 << 30) - 1, or 1073741823. The build stops if the
// interpreter's range and the width written to the header drift apart.
static_assert(QN_SMALL_INT_MAX == (1 << (QNB_SMALL_INT_BITS - 1)) - 1);

// State of one load. The callback node must stay the first member, because close_reader casts the
// node's address back to the whole struct. The table lengths are kept for the verifier, which gets
// them together with the tables.
struct loader_t {
    nlr_jump_callback_node_t node;
    qn_reader_t *reader;
    qn_module_constants_t *constants;
    size_t n_qstr;
    size_t n_obj;
};

// Runs both when an error unwinds past qn_raw_code_load and when that function pops the callback
// at its end. It touches only the reader, so it works while the other members are still unset.
static void close_reader(nlr_jump_callback_node_t *node) {
    loader_t *ld = (loader_t *)node;
    ld->reader->close(ld->reader->data);
}

QN_NORETURN static void incompatible() {
    qn_raise_ValueError(QN_ERROR_TEXT("incompatible .qnb file"));
}

// The wider return type of readbyte keeps end of input and read errors apart from the byte values.
// Both become exceptions here, so callers can use the result as data without a check.
static uint8_t read_byte(loader_t *ld) {
    uintptr_t c = ld->reader->readbyte(ld->reader->data);
    if (c == QN_READER_EOF) {
        qn_raise_ValueError(QN_ERROR_TEXT("truncated .qnb file"));
    }
    if (QN_READER_IS_ERROR(c)) {
        qn_raise_OSError(QN_READER_ERRNO(c));
    }
    return (uint8_t)c;
}

// A uint of at most 32 bits and at most limit.
static size_t read_uint(loader_t *ld, size_t limit) {
    size_t value = 0;
    for (int n = 0;; ++n) {
        uint8_t b = read_byte(ld);
        // By the fifth byte value holds up to 28 bits, and another shift by 7 stays within 32 bits
        // only if it is below 1 << 25. The test must come before the shift, which could push the
        // top bits out.
        if (n == 4 && (value >> 25) != 0) {
            incompatible();
        }
        // Groups of seven bits come most significant first, and a set top bit announces another
        // byte: 0x81 0x00 gives (1 << 7) | 0, which is 128.
        value = (value << 7) | (b & 0x7f);
        if (!(b & 0x80)) {
            break;
        }
        if (n == 4) {
            incompatible();
        }
    }
    if (value > limit) {
        incompatible();
    }
    return value;
}

// len bytes into vstr, which grows only as they arrive.
static void read_bytes(loader_t *ld, vstr_t *vstr, size_t len) {
    for (size_t i = 0; i < len; ++i) {
        vstr_add_byte(vstr, read_byte(ld));
    }
}

// A length, that many bytes and the terminating zero.
static void read_text(loader_t *ld, vstr_t *vstr, size_t len) {
    read_bytes(ld, vstr, len);
    if (read_byte(ld) != 0) {
        incompatible();
    }
}

// The low bit selects the form. If it is set, the rest is a static name's number, so 7 means
// static name 3. If it is clear, the rest is a length, so 6 is followed by three bytes of text and
// a zero.
static qstr read_qstr(loader_t *ld) {
    size_t v = read_uint(ld, QNB_MAX_QSTR_LEN << 1 | 1);
    if (v & 1) {
        // The static pool's numbering is fixed; nothing beyond it is.
        static_assert(QN_QSTRnumber_of_static == 217, "precompiled files depend on the static pool");
        // The limit on v lets numbers up to 255 through, so 217 to 255 have to be refused here.
        if ((v >> 1) >= QN_QSTRnumber_of_static) {
            incompatible();
        }
        return v >> 1;
    }
    vstr_t vstr;
    vstr_init(&vstr, (v >> 1) + 1);
    read_text(ld, &vstr, v >> 1);
    if (!utf8_check((const uint8_t *)vstr.buf, vstr.len)) {
        incompatible();
    }
    qstr q = qstr_from_strn(vstr.buf, vstr.len);
    vstr_clear(&vstr);
    return q;
}

static qn_obj_t read_obj(loader_t *ld, unsigned depth) {
    uint8_t type = read_byte(ld);
    switch (type) {
        case QNB_OBJ_NONE:
            return qn_const_none;
        case QNB_OBJ_FALSE:
            return qn_const_false;
        case QNB_OBJ_TRUE:
            return qn_const_true;
        case QNB_OBJ_ELLIPSIS:
            return qn_const_ellipsis;
        case QNB_OBJ_TUPLE: {
            if (depth >= QNB_MAX_NESTING) {
                incompatible();
            }
            size_t n = read_uint(ld, QNB_MAX_TABLE);
            qn_obj_t tuple = qn_obj_new_tuple(n, nullptr);
            qn_obj_tuple_t *t = (qn_obj_tuple_t *)tuple;
            // Each slot gets a valid object first, because the nested reads allocate and may raise
            // while the tuple is only partly filled.
            for (size_t i = 0; i < n; ++i) {
                t->items[i] = qn_const_none;
            }
            for (size_t i = 0; i < n; ++i) {
                t->items[i] = read_obj(ld, depth + 1);
            }
            return tuple;
        }
        case QNB_OBJ_STR:
        case QNB_OBJ_BYTES:
        case QNB_OBJ_INT:
        case QNB_OBJ_FLOAT:
        case QNB_OBJ_COMPLEX:
            break;
        default:
            incompatible();
    }
    size_t len = read_uint(ld, QNB_MAX_LEN);
    vstr_t vstr;
    // The starting size follows the claimed length only while that is small: 10 gives 11 bytes, a
    // million gives 64.
    vstr_init(&vstr, len < 64 ? len + 1 : 64);
    // Strings and bytes are followed by a zero in the file, numbers are not. This must match the
    // terminated argument the writer passes, or the next read would start one byte off.
    if (type == QNB_OBJ_STR || type == QNB_OBJ_BYTES) {
        read_text(ld, &vstr, len);
    } else {
        read_bytes(ld, &vstr, len);
    }
    qn_obj_t o;
    switch (type) {
        case QNB_OBJ_STR:
            if (!utf8_check((const uint8_t *)vstr.buf, vstr.len)) {
                incompatible();
            }
            o = qn_obj_new_str(vstr.buf, vstr.len);
            break;
        case QNB_OBJ_BYTES:
            o = len == 0 ? qn_const_empty_bytes : qn_obj_new_bytes((const uint8_t *)vstr.buf, vstr.len);
            break;
        case QNB_OBJ_INT:
            o = qn_parse_num_integer(vstr.buf, vstr.len, 10, nullptr);
            break;
        // Only floats and complex numbers get here: the first switch has refused unknown types and
        // returned the constants that carry no text.
        default:
            o = qn_parse_num_decimal(vstr.buf, vstr.len, type == QNB_OBJ_COMPLEX, false, nullptr);
            break;
    }
    vstr_clear(&vstr);
    return o;
}

// The scope flags of a verified prelude.
static size_t prelude_flags(const uint8_t *fun_data) {
    qn_bc_prelude_sig_t sig;
    qn_bc_decode_prelude_sig(&fun_data, &sig);
    return sig.scope_flags;
}

// Reads one function and, depth first, its children. The children are complete before the parent
// is built, so each has been through the verifier before its parent gets there.
static qn_raw_code_t *read_raw_code(loader_t *ld, unsigned depth) {
    qn_cstack_check();
    if (depth >= QNB_MAX_NESTING) {
        incompatible();
    }
    // One number packs three things: the low two bits must be 0, bit 2 says that children follow,
    // and the rest is the length in bytes. A 20-byte function with children is 20 << 3 | 4, or
    // 164.
    size_t kind_len = read_uint(ld, (size_t)QNB_MAX_LEN << 3 | 7);
    if ((kind_len & 3) != 0) {
        incompatible();
    }
    size_t len = kind_len >> 3;
    vstr_t vstr;
    vstr_init(&vstr, len < 256 ? len + 1 : 256);
    read_bytes(ld, &vstr, len);
    uint8_t *fun_data = (uint8_t *)vstr.buf;
    size_t n_children = 0;
    qn_raw_code_t **children = nullptr;
    if (kind_len & 4) {
        // Every child has an instruction of at least two bytes that makes it.
        n_children = read_uint(ld, len / 2);
        if (n_children == 0) {
            incompatible();
        }
        children = m_new(qn_raw_code_t *, n_children);
        // The recursive calls allocate and may raise, so the array holds null pointers rather than
        // stray ones until they return.
        memset(children, 0, n_children * sizeof(qn_raw_code_t *));
        for (size_t i = 0; i < n_children; ++i) {
            children[i] = read_raw_code(ld, depth + 1);
        }
    }
    qn_raw_code_t *rc = qn_raw_code_new();
    // The scope flags are 0 in this first call because reading them means decoding the prelude,
    // and prelude_flags has no length to check against. They are set by the second call, once the
    // function is verified. The vstr is not cleared: its buffer lives on as the function's data.
    qn_raw_code_set_bytecode(rc, fun_data, len, children, n_children, 0);
    qn_bc_verify_tables_t tables = {ld->constants->qstr_table, ld->n_qstr, ld->constants->obj_table, ld->n_obj};
    qn_bc_verify_raw_code(rc, &tables);
    qn_raw_code_set_bytecode(rc, fun_data, len, children, n_children, prelude_flags(fun_data));
    return rc;
}

static void check_header(const uint8_t *header) {
    if (header[0] == QN_QNB_FOREIGN_MAGIC) {
        qn_raise_ValueError(QN_ERROR_TEXT("Quarn .qnb file; use Korvane qnb-cross"));
    }
    // Bit 6 is masked out here and has its own test at the end. The writer's value 3 gives arch 0
    // and is accepted; 0x07 gives 1 and gets the native code message; 0x43 gives 0 and is refused
    // by the last test.
    unsigned arch = (header[2] >> 2) & 0x2f;
    if (header[0] != QN_QNB_MAGIC || header[1] != QN_QNB_VERSION || (arch != 0 && (header[2] & 3) != 3)
        || header[3] > 31) {
        incompatible();
    }
    if (arch != 0) {
        qn_raise_ValueError(QN_ERROR_TEXT("native code in .qnb unsupported"));
    }
    if (header[2] & 0x40) {
        incompatible();
    }
}

void qn_raw_code_load(qn_reader_t *reader, qn_compiled_module_t *cm) {
    loader_t ld;
    ld.reader = reader;
    // Registered before the first read, so that an error in the header already closes the reader.
    // The reader member must be set by then.
    nlr_push_jump_callback(&ld.node, close_reader);
    uint8_t header[4];
    for (size_t i = 0; i < sizeof(header); ++i) {
        header[i] = read_byte(&ld);
    }
    check_header(header);

    ld.n_qstr = read_uint(&ld, QNB_MAX_TABLE);
    ld.n_obj = read_uint(&ld, QNB_MAX_TABLE);
    if (ld.n_qstr == 0) {
        // Entry 0 names the source file.
        incompatible();
    }
    // Both tables in one block: the qstrs, padded to a word, then the
    // objects.  The limits keep the sum far from wrapping.
    size_t qstr_bytes = (ld.n_qstr * sizeof(uint16_t) + sizeof(qn_obj_t) - 1) & ~(sizeof(qn_obj_t) - 1);
    // The padding keeps the object table aligned. With 4-byte objects, three qstrs take 6 bytes
    // and the objects start at offset 8.
    uint8_t *block = (uint8_t *)m_malloc(qstr_bytes + ld.n_obj * sizeof(qn_obj_t));
    uint16_t *qstr_table = (uint16_t *)block;
    qn_obj_t *obj_table = (qn_obj_t *)(block + qstr_bytes);
    memset(block, 0, qstr_bytes);
    for (size_t i = 0; i < ld.n_obj; ++i) {
        obj_table[i] = qn_const_none;
    }
    qn_module_constants_t *constants = &cm->context->constants;
    // The context gets the tables before their entries are read. If loading fails halfway, it
    // points at tables whose unread entries are zero or none, not at random memory.
    constants->qstr_table = qstr_table;
    constants->obj_table = obj_table;
    ld.constants = constants;
    for (size_t i = 0; i < ld.n_qstr; ++i) {
        qstr q = read_qstr(&ld);
        // The table holds 16-bit qstrs.
        if (q > 0xffff) {
            qn_raise_msg(&qn_type_RuntimeError, QN_ERROR_TEXT("too many interned names for bytecode"));
        }
        qstr_table[i] = (uint16_t)q;
    }
    for (size_t i = 0; i < ld.n_obj; ++i) {
        obj_table[i] = read_obj(&ld, 0);
    }
    // The functions come last because verifying them needs both tables complete. After an error
    // cm->rc keeps the value the caller had in it.
    cm->rc = read_raw_code(&ld, 0);
    // Passing true runs close_reader as well as removing it, so success closes the reader too.
    nlr_pop_jump_callback(true);
}

void qn_raw_code_load_file(qstr filename, qn_compiled_module_t *cm) {
    nlr_buf_t nlr;
    // Opening the file lies inside the protected part, so a file that cannot be opened gets the
    // same traceback entry as a damaged one.
    if (nlr_push(&nlr) == 0) {
        qn_reader_t reader;
        qn_reader_new_file(&reader, filename);
        qn_raw_code_load(&reader, cm);
        nlr_pop();
    } else {
        qn_obj_t exc = (qn_obj_t)nlr.ret_val;
        // A traceback can only be added to an exception instance; whatever was raised is then
        // passed on to the caller's handler.
        if (qn_obj_is_exception_instance(exc)) {
            qn_obj_exception_add_traceback(exc, filename, 1, QN_QSTR__lt_module_gt_);
        }
        nlr_jump(nlr.ret_val);
    }
}

// The writer.

static void write_uint(vstr_t *out, size_t value) {
    uint8_t buf[8];
    size_t n = qn_encode_uint(buf, value);
    // Known to the encoder, not to the optimiser, which would otherwise
    // warn about the long-copy path of the inlined append.
    if (n > sizeof buf) {
        __builtin_unreachable();
    }
    vstr_add_strn(out, (const char *)buf, n);
}

static void write_text(vstr_t *out, const char *text, size_t len, bool terminated) {
    write_uint(out, len);
    vstr_add_strn(out, text, len);
    if (terminated) {
        vstr_add_byte(out, 0);
    }
}

// The length goes before the text in the file, so the number is printed into a buffer of its own
// first and copied from there.
static void write_repr(vstr_t *out, uint8_t type, qn_obj_t o) {
    vstr_t text;
    qn_print_t print;
    vstr_init_print(&text, 16, &print);
    qn_obj_print_helper(&print, o, PRINT_REPR);
    vstr_add_byte(out, type);
    write_text(out, text.buf, text.len, false);
    vstr_clear(&text);
}

static void write_obj(vstr_t *out, qn_obj_t o) {
    qn_cstack_check();
    if (o == qn_const_none || o == qn_const_false || o == qn_const_true || o == qn_const_ellipsis) {
        vstr_add_byte(out, o == qn_const_none ? QNB_OBJ_NONE
                : o == qn_const_false         ? QNB_OBJ_FALSE
                : o == qn_const_true          ? QNB_OBJ_TRUE
                                              : QNB_OBJ_ELLIPSIS);
    } else if (qn_obj_is_str(o) || qn_obj_is_type(o, &qn_type_bytes)) {
        size_t len;
        const char *data = qn_obj_str_get_data(o, &len);
        vstr_add_byte(out, qn_obj_is_str(o) ? QNB_OBJ_STR : QNB_OBJ_BYTES);
        write_text(out, data, len, true);
    } else if (qn_obj_is_small_int(o) || qn_obj_is_type(o, &qn_type_int)) {
        // Both integer representations are saved as decimal text, which leaves the choice between
        // them to the parser at load time.
        write_repr(out, QNB_OBJ_INT, o);
    } else if (qn_obj_is_float(o)) {
        write_repr(out, QNB_OBJ_FLOAT, o);
    } else if (qn_obj_is_type(o, &qn_type_complex)) {
        // The decimal parser reads one imaginary literal; the compiler makes
        // no other complex constant.
        qn_float_t real, imag;
        qn_obj_get_complex(o, &real, &imag);
        // Comparing bits instead of values also refuses a real part of -0.0, whose sign would be
        // lost in the saved text. An accepted constant such as 2j is written as the repr of its
        // imaginary part plus the letter: 2.0j.
        if (qn_float_bits(real) != 0) {
            qn_raise_ValueError(QN_ERROR_TEXT("can't save complex constant with a real part"));
        }
        vstr_t text;
        qn_print_t print;
        vstr_init_print(&text, 16, &print);
        qn_obj_print_helper(&print, qn_obj_new_float(imag), PRINT_REPR);
        vstr_add_byte(&text, 'j');
        vstr_add_byte(out, QNB_OBJ_COMPLEX);
        write_text(out, text.buf, text.len, false);
        vstr_clear(&text);
    } else if (qn_obj_is_type(o, &qn_type_tuple)) {
        const qn_obj_tuple_t *t = (const qn_obj_tuple_t *)o;
        vstr_add_byte(out, QNB_OBJ_TUPLE);
        write_uint(out, t->len);
        for (size_t i = 0; i < t->len; ++i) {
            write_obj(out, t->items[i]);
        }
    } else {
        qn_raise_msg_varg(&qn_type_ValueError, QN_ERROR_TEXT("can't save constant of type %s"),
            qn_obj_get_type_str(o));
    }
}

// The highest table indices a function and its children use, so that the
// tables are written as long as the compiler made them.
static void count_tables(const qn_raw_code_t *rc, size_t *n_qstr, size_t *n_obj) {
    qn_bc_prelude_t prelude;
    qn_bc_decode_prelude(rc->fun_data, &prelude);
    const uint8_t *ip = prelude.info;
    // The bound is inclusive because the prelude lists one name more than there are arguments: two
    // positional and one keyword-only argument make four indices.
    for (size_t i = 0; i <= prelude.sig.n_pos_args + prelude.sig.n_kwonly_args; ++i) {
        size_t index = qn_decode_uint(&ip);
        *n_qstr = index + 1 > *n_qstr ? index + 1 : *n_qstr;
    }
    const uint8_t *end = rc->fun_data + rc->fun_data_len;
    for (const uint8_t *pc = prelude.bytecode; pc < end; pc += qn_bc_instruction_length(pc)) {
        const qn_bc_opcode_info_t *info = qn_bc_lookup(*pc);
        if (info == nullptr || (info->arg_kind != QN_BC_ARG_QSTR && info->arg_kind != QN_BC_ARG_CONST)) {
            continue;
        }
        // The operand starts right after the opcode byte. Adding 1 turns the index into a table
        // length, so using entry 4 asks for at least 5 entries.
        size_t index = qn_decode_uint_value(pc + 1) + 1;
        size_t *n = info->arg_kind == QN_BC_ARG_QSTR ? n_qstr : n_obj;
        *n = index > *n ? index : *n;
    }
    // Children use the same module tables, so they raise the same two counts.
    for (size_t i = 0; i < rc->n_children; ++i) {
        count_tables(rc->children[i], n_qstr, n_obj);
    }
}

static void write_raw_code(vstr_t *out, const qn_raw_code_t *rc) {
    // Mirrors read_raw_code: the packed length, the bytes, then a count and the children. The
    // count is left out when there are none, because the reader refuses a set flag with a count of
    // 0.
    write_uint(out, rc->fun_data_len << 3 | (rc->n_children > 0 ? 4 : 0));
    vstr_add_strn(out, (const char *)rc->fun_data, rc->fun_data_len);
    if (rc->n_children > 0) {
        write_uint(out, rc->n_children);
        for (size_t i = 0; i < rc->n_children; ++i) {
            write_raw_code(out, rc->children[i]);
        }
    }
}

void qn_raw_code_save(const qn_compiled_module_t *cm, vstr_t *out) {
    const qn_module_constants_t *constants = &cm->context->constants;
    // Starts at 1 because entry 0 must be present even if no function refers to it; the loader
    // refuses an empty name table.
    size_t n_qstr = 1;
    size_t n_obj = 0;
    count_tables(cm->rc, &n_qstr, &n_obj);
    const uint8_t header[4] = {QN_QNB_MAGIC, QN_QNB_VERSION, QN_QNB_FEATURES, QNB_SMALL_INT_BITS};
    vstr_add_strn(out, (const char *)header, sizeof(header));
    write_uint(out, n_qstr);
    write_uint(out, n_obj);
    for (size_t i = 0; i < n_qstr; ++i) {
        qstr q = constants->qstr_table[i];
        // Static names are saved by number and others by their text, since only the static numbers
        // mean the same when the file is loaded. Static name 3 becomes 7; a three-letter name
        // becomes 6, its letters and a zero.
        if (q < QN_QSTRnumber_of_static) {
            write_uint(out, q << 1 | 1);
        } else {
            write_uint(out, qstr_len(q) << 1);
            vstr_add_strn(out, qstr_str(q), qstr_len(q));
            vstr_add_byte(out, 0);
        }
    }
    for (size_t i = 0; i < n_obj; ++i) {
        write_obj(out, constants->obj_table[i]);
    }
    write_raw_code(out, cm->rc);
}
