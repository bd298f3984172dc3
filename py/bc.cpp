// Encodings of the bytecode: variable-length integers, jump offsets, the
// prelude and the line-number table, and the opcode tables generated from
// the one opcode list in bc.h.
#include "py/bc.h"

// Writes and reads the packed forms in which a compiled function is stored, and describes opcodes
// by their byte. The description table, the byte index into it and the stack effects all expand
// from one list, which keeps them in step. The encoders accept a null destination and then just
// return the byte count, so a caller can measure before writing. Decoding a prelude locates the
// line table that maps bytecode offsets to source lines.
const qn_bc_opcode_info_t qn_bc_opcode_info[] = {
#define QN_BC_INFO_(name, code, count, kind, effect) {#name, (code), (count), QN_BC_ARG_##kind},
    QN_BC_FOR_EACH_OPCODE(QN_BC_INFO_)
#undef QN_BC_INFO_
};
const size_t qn_bc_opcode_info_count = QN_ARRAY_SIZE(qn_bc_opcode_info);

// Opcode byte to 1 + its entry in qn_bc_opcode_info, 0 for unassigned bytes.
struct opcode_index_t {
    uint8_t entry[256];
};

static constexpr opcode_index_t make_opcode_index() {
    opcode_index_t index = {};
    const struct {
        unsigned code, count;
    } ranges[] = {
#define QN_BC_RANGE_(name, code, count, kind, effect) {(code), (count)},
        QN_BC_FOR_EACH_OPCODE(QN_BC_RANGE_)
#undef QN_BC_RANGE_
    };
    unsigned entry = 1;
    // Entries are numbered in list order, the order of qn_bc_opcode_info, and start at 1 so that
    // untouched zeros mean unassigned. The sixteen bytes 0xb0 to 0xbf all get the number of
    // LOAD_FAST_MULTI.
    for (const auto &range : ranges) {
        for (unsigned i = 0; i < range.count; ++i) {
            index.entry[range.code + i] = (uint8_t)entry;
        }
        ++entry;
    }
    return index;
}

static constexpr opcode_index_t opcode_index = make_opcode_index();

const qn_bc_opcode_info_t *qn_bc_lookup(uint8_t opcode) {
    unsigned entry = opcode_index.entry[opcode];
    return entry == 0 ? nullptr : &qn_bc_opcode_info[entry - 1];
}

// The effect expressions from the list refer to n, so the parameter must keep that name.
// CALL_METHOD with 2 positionals and 1 keyword has n = 0x102 and gives -(2 + 2 + 1) = -5.
int qn_bc_stack_effect(uint8_t opcode, size_t n) {
#define QN_BC_EFFECT_(name, code, count, kind, effect) \
    if (opcode >= (code) && opcode < (code) + (count)) { \
        return (effect); \
    }
    QN_BC_FOR_EACH_OPCODE(QN_BC_EFFECT_)
#undef QN_BC_EFFECT_
    return 0;
}

size_t qn_encode_uint(uint8_t *dest, size_t value) {
    uint8_t groups[(sizeof(size_t) * 8 + 6) / 7];
    size_t n = 0;
    // Runs at least once so that 0 still takes a byte. The groups come out lowest first and are
    // written reversed: 300 gives 0x2c and 0x02, stored as 0x82 0x2c.
    do {
        groups[n++] = value & 0x7f;
        value >>= 7;
    } while (value != 0);
    if (dest != nullptr) {
        for (size_t i = 0; i < n; ++i) {
            dest[i] = groups[n - 1 - i] | (i + 1 < n ? 0x80 : 0);
        }
    }
    return n;
}

size_t qn_decode_uint_value(const uint8_t *ptr) {
    return qn_decode_uint(&ptr);
}

const uint8_t *qn_decode_uint_skip(const uint8_t *ptr) {
    while (*ptr++ & 0x80) {
    }
    return ptr;
}

size_t qn_encode_sint(uint8_t *dest, intptr_t value) {
    uint8_t groups[(sizeof(intptr_t) * 8 + 6) / 7 + 1];
    size_t n = 0;
    do {
        groups[n++] = value & 0x7f;
        value >>= 7;
    } while (value != 0 && value != -1);
    // The decoder extends the first group's bit 6 as the sign.
    bool top_says_negative = (groups[n - 1] & 0x40) != 0;
    // 64 would be the single group 0x40, which reads back as -64, so a zero group goes in front:
    // 0x80 0x40. Likewise -65 becomes 0xff 0x3f.
    if (value == 0 && top_says_negative) {
        groups[n++] = 0x00;
    } else if (value == -1 && !top_says_negative) {
        groups[n++] = 0x7f;
    }
    if (dest != nullptr) {
        for (size_t i = 0; i < n; ++i) {
            dest[i] = groups[n - 1 - i] | (i + 1 < n ? 0x80 : 0);
        }
    }
    return n;
}

size_t qn_bc_encode_jump(uint8_t *dest, bool is_signed, intptr_t offset, bool long_form) {
    // Signed offsets are biased to be non-negative: -3 is 0x3d in short form and 0xfd 0x7f in long
    // form, low seven bits first. The caller must choose a form that can hold the offset, as the
    // masks drop higher bits.
    uintptr_t value = (uintptr_t)offset + (is_signed ? (long_form ? QN_BC_JUMP_LONG_EXCESS : QN_BC_JUMP_SHORT_EXCESS) : 0);
    if (!long_form) {
        if (dest != nullptr) {
            dest[0] = value & 0x7f;
        }
        return 1;
    }
    if (dest != nullptr) {
        dest[0] = 0x80 | (value & 0x7f);
        dest[1] = (value >> 7) & 0xff;
    }
    return 2;
}

size_t qn_bc_encode_prelude_sig(uint8_t *dest, const qn_bc_prelude_sig_t *sig) {
    size_t S = sig->n_state - 1;
    size_t E = sig->n_exc_stack;
    size_t F = sig->scope_flags & QN_BC_SCOPE_FLAG_ALL_SIG;
    size_t A = sig->n_pos_args;
    size_t K = sig->n_kwonly_args;
    size_t D = sig->n_def_pos_args;
    uint8_t z = (uint8_t)(((S & 0xf) << 3) | ((E & 1) << 2) | (A & 3));
    S >>= 4;
    E >>= 1;
    A >>= 2;
    size_t n = 0;
    // F, K and D have no room in the first byte, so a nonzero one forces another. Each byte waits
    // in z until it is known whether more follow and bit 7 is needed.
    while (S | E | F | A | K | D) {
        if (dest != nullptr) {
            dest[n] = z | 0x80;
        }
        ++n;
        z = (uint8_t)(((F & 1) << 6) | ((S & 3) << 4) | ((K & 1) << 3) | ((A & 1) << 2) | ((E & 1) << 1) | (D & 1));
        S >>= 2;
        E >>= 1;
        F >>= 1;
        A >>= 1;
        K >>= 1;
        D >>= 1;
    }
    if (dest != nullptr) {
        dest[n] = z;
    }
    return n + 1;
}

size_t qn_bc_encode_prelude_size(uint8_t *dest, size_t n_info, size_t n_cell) {
    size_t n = 0;
    do {
        uint8_t z = (uint8_t)(((n_info & 0x3f) << 1) | (n_cell & 1));
        n_info >>= 6;
        n_cell >>= 1;
        if (n_info | n_cell) {
            z |= 0x80;
        }
        if (dest != nullptr) {
            dest[n] = z;
        }
        ++n;
    } while (n_info | n_cell);
    return n;
}

size_t qn_bc_encode_line_step(uint8_t *dest, size_t bytes, size_t lines) {
    size_t n = 0;
    while (bytes > 0 || lines > 0) {
        size_t b;
        size_t l;
        if (lines < 7 || bytes > 15) {
            b = bytes < 31 ? bytes : 31;
            // The reader adds lines after an entry's bytes, so they wait for the entry that
            // finishes the bytes. For 40 bytes and 2 lines this writes 31 and 0, then 9 and 2.
            l = b == bytes ? (lines < 3 ? lines : 3) : 0;
            if (dest != nullptr) {
                dest[n] = (uint8_t)((l << 5) | b);
            }
            n += 1;
        } else {
            b = bytes;
            l = lines < 2047 ? lines : 2047;
            if (dest != nullptr) {
                dest[n] = (uint8_t)(0x80 | ((l >> 8) << 4) | b);
                dest[n + 1] = (uint8_t)(l & 0xff);
            }
            n += 2;
        }
        bytes -= b;
        lines -= l;
    }
    return n;
}

size_t qn_bc_get_source_line(const uint8_t *line_info, const uint8_t *line_info_end, size_t bc_offset) {
    size_t line = 1;
    while (line_info < line_info_end) {
        size_t b;
        size_t l;
        uint8_t z = *line_info++;
        if (z & 0x80) {
            b = z & 0xf;
            l = ((size_t)(z >> 4) & 7) << 8;
            if (line_info < line_info_end) {
                l |= *line_info++;
            }
        } else {
            b = z & 0x1f;
            l = (z >> 5) & 3;
        }
        if (bc_offset < b) {
            break;
        }
        bc_offset -= b;
        line += l;
    }
    return line;
}

void qn_bc_decode_prelude(const uint8_t *fun_data, qn_bc_prelude_t *prelude) {
    const uint8_t *ip = fun_data;
    qn_bc_decode_prelude_sig(&ip, &prelude->sig);
    qn_bc_decode_prelude_size(&ip, &prelude->n_info, &prelude->n_cell);
    prelude->info = ip;
    // The info section starts with one integer for the simple name and one per parameter; the line
    // table fills the rest up to cells.
    const uint8_t *p = qn_decode_uint_skip(ip);
    for (size_t i = 0; i < prelude->sig.n_pos_args + prelude->sig.n_kwonly_args; ++i) {
        p = qn_decode_uint_skip(p);
    }
    prelude->line_info = p;
    prelude->cells = ip + prelude->n_info;
    prelude->bytecode = prelude->cells + prelude->n_cell;
}

size_t qn_bc_instruction_length(const uint8_t *ip) {
    const qn_bc_opcode_info_t *info = qn_bc_lookup(*ip);
    if (info == nullptr) {
        return 1;
    }
    const uint8_t *p = ip + 1;
    switch (info->arg_kind) {
        case QN_BC_ARG_NONE:
        case QN_BC_ARG_IN_OPCODE:
            break;
        case QN_BC_ARG_QSTR:
        case QN_BC_ARG_UINT:
        case QN_BC_ARG_SINT:
        case QN_BC_ARG_CONST:
        case QN_BC_ARG_CHILD:
            p = qn_decode_uint_skip(p);
            break;
        case QN_BC_ARG_CHILD_CELLS:
            p = qn_decode_uint_skip(p) + 1;
            break;
        case QN_BC_ARG_JUMP:
        case QN_BC_ARG_JUMP_FWD:
            // Jump fields cannot use the varint skip: the second byte is a full eight bits, so
            // offset 0 in long signed form is 0x80 0x80 and the skip would run on.
            p += (*p & 0x80) ? 2 : 1;
            break;
        case QN_BC_ARG_UNWIND:
            p += ((*p & 0x80) ? 2 : 1) + 1;
            break;
    }
    return (size_t)(p - ip);
}
