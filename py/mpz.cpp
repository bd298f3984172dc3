// Arbitrary-precision integers: the digit algorithms behind long ints.
//
// The mpn_ helpers work on bare magnitudes (digit arrays with a length);
// the mpz_ functions add signs and storage.  A helper whose result may be
// one of its inputs says so; every other destination must be distinct.
#include "py/mpz.h"

#include <cstring>
#include <utility>

#include "py/gc.h"
#include "py/misc.h"
#include "py/objint.h"
#include "py/runtime.h"

static constexpr mpz_dbl_dig_t DIG_MASK = MPZ_DIG_MASK;
static constexpr mpz_dig_t ONE_DIGIT[1] = {1};

// Pairs of digits taken as one 32-bit limb: the loops below work on limbs
// with 64-bit intermediates, which halves their steps on a 32-bit core.  On
// a little-endian core a pair is one (possibly unaligned) word access.
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
static inline uint32_t load_pair(const mpz_dig_t *p) {
    uint32_t v;
    memcpy(&v, p, sizeof(v));
    return v;
}

static inline void store_pair(mpz_dig_t *p, uint32_t v) {
    memcpy(p, &v, sizeof(v));
}
#else
static inline uint32_t load_pair(const mpz_dig_t *p) {
    return (uint32_t)p[0] | ((uint32_t)p[1] << MPZ_DIG_SIZE);
}

static inline void store_pair(mpz_dig_t *p, uint32_t v) {
    p[0] = (mpz_dig_t)(v & DIG_MASK);
    p[1] = (mpz_dig_t)(v >> MPZ_DIG_SIZE);
}
#endif

// Leading zero bits of a non-zero digit.
static unsigned digit_clz(mpz_dig_t d) {
    return (unsigned)__builtin_clz((unsigned)d) - (32 - MPZ_DIG_SIZE);
}

static size_t mpn_trim(const mpz_dig_t *dig, size_t len) {
    while (len > 0 && dig[len - 1] == 0) {
        --len;
    }
    return len;
}

static int mpn_cmp(const mpz_dig_t *a, size_t alen, const mpz_dig_t *b, size_t blen) {
    if (alen != blen) {
        return alen < blen ? -1 : 1;
    }
    for (size_t i = alen; i > 0; --i) {
        if (a[i - 1] != b[i - 1]) {
            return a[i - 1] < b[i - 1] ? -1 : 1;
        }
    }
    return 0;
}

// r = a << n.  r has room for alen + n / 16 + 1 digits and may be a: the
// digits are moved from the top down.
static size_t mpn_shl(mpz_dig_t *r, const mpz_dig_t *a, size_t alen, size_t n) {
    if (alen == 0) {
        return 0;
    }
    size_t whole = n / MPZ_DIG_SIZE;
    unsigned part = n % MPZ_DIG_SIZE;
    for (size_t p = alen + whole + 1; p-- > whole;) {
        size_t k = p - whole;
        mpz_dbl_dig_t hi = k < alen ? a[k] : 0;
        mpz_dbl_dig_t lo = k > 0 ? a[k - 1] : 0;
        r[p] = (mpz_dig_t)(((hi << part) | (lo >> (MPZ_DIG_SIZE - part))) & DIG_MASK);
    }
    memset(r, 0, whole * sizeof(mpz_dig_t));
    return mpn_trim(r, alen + whole + 1);
}

// r = a >> n, dropping the shifted-out bits.  r has room for alen - n / 16
// digits and may be a: the digits are moved from the bottom up.
static size_t mpn_shr(mpz_dig_t *r, const mpz_dig_t *a, size_t alen, size_t n) {
    size_t whole = n / MPZ_DIG_SIZE;
    unsigned part = n % MPZ_DIG_SIZE;
    if (whole >= alen) {
        return 0;
    }
    size_t rlen = alen - whole;
    for (size_t p = 0; p < rlen; ++p) {
        size_t k = p + whole;
        mpz_dbl_dig_t lo = a[k];
        mpz_dbl_dig_t hi = k + 1 < alen ? a[k + 1] : 0;
        r[p] = (mpz_dig_t)(((lo >> part) | (hi << (MPZ_DIG_SIZE - part))) & DIG_MASK);
    }
    return mpn_trim(r, rlen);
}

// r = a + b and r = a - b over n digit pairs (n > 0), returning the carry or
// borrow out, and r = a * b for a limb b, returning the limb carried out.  r
// may be a or b.  On the 32-bit x86 core the carry chain runs in the flags,
// which the compiler does not do for a loop in C; an unoptimised or
// sanitised build has too few registers free for these loops and takes the C
// forms.
#if defined(__i386__) && defined(__OPTIMIZE__) && !defined(__SANITIZE_ADDRESS__) && !defined(QUARN_MPZ_PORTABLE)
#define MPZ_CARRY_LOOPS_IN_ASM 1
#else
#define MPZ_CARRY_LOOPS_IN_ASM 0
#endif

#if MPZ_CARRY_LOOPS_IN_ASM
// The index runs from -n up to 0; inc leaves the carry flag alone.
#define PAIRS_CARRY_LOOP(name, insn) \
    static inline uint32_t name(mpz_dig_t *r, const mpz_dig_t *a, const mpz_dig_t *b, size_t n) { \
        int32_t i = -(int32_t)n; \
        const mpz_dig_t *a_end = a + 2 * n, *b_end = b + 2 * n; \
        mpz_dig_t *r_end = r + 2 * n; \
        uint32_t t; \
        __asm__ volatile("clc\n" \
                         "1:\n\t" \
                         "movl (%[a],%[i],4), %[t]\n\t" insn " (%[b],%[i],4), %[t]\n\t" \
                         "movl %[t], (%[r],%[i],4)\n\t" \
                         "incl %[i]\n\t" \
                         "jnz 1b\n\t" \
                         "sbbl %[t], %[t]\n\t" \
                         "negl %[t]" \
                         : [i] "+r"(i), [t] "=&r"(t) \
                         : [a] "r"(a_end), [b] "r"(b_end), [r] "r"(r_end) \
                         : "cc", "memory"); \
        return t; \
    }
PAIRS_CARRY_LOOP(pairs_add, "adcl")
PAIRS_CARRY_LOOP(pairs_sub, "sbbl")

static inline uint32_t pairs_mul_limb(mpz_dig_t *r, const mpz_dig_t *a, size_t n, uint32_t b) {
    int32_t i = -(int32_t)n;
    const mpz_dig_t *a_end = a + 2 * n;
    mpz_dig_t *r_end = r + 2 * n;
    uint32_t carry = 0;
    __asm__ volatile(
        "1:\n\t"
        "movl (%[a],%[i],4), %%eax\n\t"
        "mull %[b]\n\t"
        "addl %[c], %%eax\n\t"
        "adcl $0, %%edx\n\t"
        "movl %%eax, (%[r],%[i],4)\n\t"
        "movl %%edx, %[c]\n\t"
        "incl %[i]\n\t"
        "jnz 1b"
        : [i] "+r"(i), [c] "+r"(carry)
        : [a] "r"(a_end), [r] "r"(r_end), [b] "m"(b)
        : "eax", "edx", "cc", "memory");
    return carry;
}
#else
static inline uint32_t pairs_add(mpz_dig_t *r, const mpz_dig_t *a, const mpz_dig_t *b, size_t n) {
    uint32_t carry = 0;
    for (size_t i = 0; i < 2 * n; i += 2) {
        uint64_t sum = (uint64_t)load_pair(a + i) + load_pair(b + i) + carry;
        store_pair(r + i, (uint32_t)sum);
        carry = (uint32_t)(sum >> 32);
    }
    return carry;
}

static inline uint32_t pairs_sub(mpz_dig_t *r, const mpz_dig_t *a, const mpz_dig_t *b, size_t n) {
    uint32_t borrow = 0;
    for (size_t i = 0; i < 2 * n; i += 2) {
        uint64_t diff = (uint64_t)load_pair(a + i) - load_pair(b + i) - borrow;
        store_pair(r + i, (uint32_t)diff);
        borrow = (uint32_t)(diff >> 63);
    }
    return borrow;
}

static inline uint32_t pairs_mul_limb(mpz_dig_t *r, const mpz_dig_t *a, size_t n, uint32_t b) {
    uint32_t carry = 0;
    for (size_t i = 0; i < 2 * n; i += 2) {
        uint64_t t = (uint64_t)load_pair(a + i) * b + carry;
        store_pair(r + i, (uint32_t)t);
        carry = (uint32_t)(t >> 32);
    }
    return carry;
}
#endif

// r = a + b with alen >= blen.  r has room for alen + 1 digits and may be
// a or b.
static size_t mpn_add(mpz_dig_t *r, const mpz_dig_t *a, size_t alen, const mpz_dig_t *b, size_t blen) {
    mpz_dbl_dig_t carry = 0;
    size_t i = blen & ~(size_t)1;
    if (i > 0) {
        carry = pairs_add(r, a, b, i / 2);
    }
    for (; i < blen; ++i) {
        carry += (mpz_dbl_dig_t)a[i] + b[i];
        r[i] = (mpz_dig_t)(carry & DIG_MASK);
        carry >>= MPZ_DIG_SIZE;
    }
    // The carry runs into the rest of a only as far as it goes.
    for (; i < alen && carry != 0; ++i) {
        carry += a[i];
        r[i] = (mpz_dig_t)(carry & DIG_MASK);
        carry >>= MPZ_DIG_SIZE;
    }
    if (i < alen) {
        if (r != a) {
            memcpy(r + i, a + i, (alen - i) * sizeof(mpz_dig_t));
        }
        return alen;
    }
    if (carry != 0) {
        r[i++] = (mpz_dig_t)carry;
    }
    return i;
}

// r = a - b for magnitudes with a >= b.  r has room for alen digits and may
// be a or b.
static size_t mpn_sub(mpz_dig_t *r, const mpz_dig_t *a, size_t alen, const mpz_dig_t *b, size_t blen) {
    mpz_dbl_dig_signed_t borrow = 0;
    size_t i = blen & ~(size_t)1;
    if (i > 0) {
        borrow = -(mpz_dbl_dig_signed_t)pairs_sub(r, a, b, i / 2);
    }
    for (; i < blen; ++i) {
        borrow += (mpz_dbl_dig_signed_t)a[i] - (mpz_dbl_dig_signed_t)b[i];
        r[i] = (mpz_dig_t)(borrow & DIG_MASK);
        borrow >>= MPZ_DIG_SIZE;
    }
    for (; i < alen && borrow != 0; ++i) {
        borrow += a[i];
        r[i] = (mpz_dig_t)(borrow & DIG_MASK);
        borrow >>= MPZ_DIG_SIZE;
    }
    if (i < alen && r != a) {
        memcpy(r + i, a + i, (alen - i) * sizeof(mpz_dig_t));
    }
    return mpn_trim(r, alen);
}

// r = a + 1; room for alen + 1 digits; may be a.
static size_t mpn_add_one(mpz_dig_t *r, const mpz_dig_t *a, size_t alen) {
    if (alen == 0) {
        r[0] = 1;
        return 1;
    }
    return mpn_add(r, a, alen, ONE_DIGIT, 1);
}

// Limbs of a magnitude: digit pairs, the last one padded with a zero digit.
static void to_limbs(uint32_t *limbs, const mpz_dig_t *a, size_t alen) {
    size_t i = 0;
    for (; i + 1 < alen; i += 2) {
        limbs[i / 2] = load_pair(a + i);
    }
    if (i < alen) {
        limbs[i / 2] = a[i];
    }
}

// Limb products between two runs of queued background work, so that a long
// product does not starve it (a fraction of a millisecond on the board).
// The count runs on across products, Karatsuba's pieces included.
static constexpr size_t POLL_LIMB_PRODUCTS = 1u << 14;
static size_t limb_products_since_poll = 0;

// r[0 .. n) += a[0 .. n) * b and r[0 .. n) -= a[0 .. n) * b (n > 0),
// returning the limb carried or borrowed out.  On
// the 32-bit x86 core the loop keeps the carry in registers and adds the
// row's limb before the carry, which shortens the chain between steps.
#if MPZ_CARRY_LOOPS_IN_ASM
static inline uint32_t limbs_add_mul(uint32_t *r, const uint32_t *a, size_t n, uint32_t b) {
    int32_t i = -(int32_t)n;
    const uint32_t *a_end = a + n;
    uint32_t *r_end = r + n;
    uint32_t carry = 0;
    __asm__ volatile(
        "1:\n\t"
        "movl (%[a],%[i],4), %%eax\n\t"
        "mull %[b]\n\t"
        "addl (%[r],%[i],4), %%eax\n\t"
        "adcl $0, %%edx\n\t"
        "addl %[c], %%eax\n\t"
        "adcl $0, %%edx\n\t"
        "movl %%eax, (%[r],%[i],4)\n\t"
        "movl %%edx, %[c]\n\t"
        "incl %[i]\n\t"
        "jnz 1b"
        : [i] "+r"(i), [c] "+r"(carry)
        : [a] "r"(a_end), [r] "r"(r_end), [b] "m"(b)
        : "eax", "edx", "cc", "memory");
    return carry;
}

static inline uint32_t limbs_sub_mul(uint32_t *r, const uint32_t *a, size_t n, uint32_t b) {
    int32_t i = -(int32_t)n;
    const uint32_t *a_end = a + n;
    uint32_t *r_end = r + n;
    uint32_t carry = 0;
    __asm__ volatile(
        "1:\n\t"
        "movl (%[a],%[i],4), %%eax\n\t"
        "mull %[b]\n\t"
        "addl %[c], %%eax\n\t"
        "adcl $0, %%edx\n\t"
        "subl %%eax, (%[r],%[i],4)\n\t"
        "adcl $0, %%edx\n\t"
        "movl %%edx, %[c]\n\t"
        "incl %[i]\n\t"
        "jnz 1b"
        : [i] "+r"(i), [c] "+r"(carry)
        : [a] "r"(a_end), [r] "r"(r_end), [b] "m"(b)
        : "eax", "edx", "cc", "memory");
    return carry;
}
#else
static inline uint32_t limbs_add_mul(uint32_t *r, const uint32_t *a, size_t n, uint32_t b) {
    uint32_t carry = 0;
    for (size_t j = 0; j < n; ++j) {
        uint64_t t = (uint64_t)a[j] * b + r[j] + carry;
        r[j] = (uint32_t)t;
        carry = (uint32_t)(t >> 32);
    }
    return carry;
}

static inline uint32_t limbs_sub_mul(uint32_t *r, const uint32_t *a, size_t n, uint32_t b) {
    uint32_t carry = 0;
    for (size_t j = 0; j < n; ++j) {
        uint64_t p = (uint64_t)a[j] * b + carry;
        uint32_t lo = (uint32_t)p;
        carry = (uint32_t)(p >> 32) + (r[j] < lo ? 1 : 0);
        r[j] -= lo;
    }
    return carry;
}
#endif

// r[0 .. na + nb) = a * b on limbs, r distinct from both; the rows run over
// the shorter operand b.
static void limbs_mul_schoolbook(uint32_t *r, const uint32_t *a, size_t na, const uint32_t *b, size_t nb) {
    memset(r, 0, (na + nb) * sizeof(uint32_t));
    for (size_t i = 0; i < nb; ++i) {
        uint32_t *row = r + i;
        row[na] = limbs_add_mul(row, a, na, b[i]);
        limb_products_since_poll += na;
        if (limb_products_since_poll >= POLL_LIMB_PRODUCTS) {
            limb_products_since_poll = 0;
            qn_handle_pending(false);
        }
    }
}

// r[0 .. n] += a[0 .. n); returns the carry out.
static uint32_t limbs_add_to(uint32_t *r, const uint32_t *a, size_t n) {
    uint64_t carry = 0;
    for (size_t i = 0; i < n; ++i) {
        carry += (uint64_t)r[i] + a[i];
        r[i] = (uint32_t)carry;
        carry >>= 32;
    }
    return (uint32_t)carry;
}

// s[0 .. h] = x[0 .. h) + x[h .. h + hi) with hi <= h.
static void limbs_sum_halves(uint32_t *s, const uint32_t *x, size_t h, size_t hi) {
    uint64_t carry = 0;
    for (size_t i = 0; i < h; ++i) {
        carry += (uint64_t)x[i] + (i < hi ? x[h + i] : 0);
        s[i] = (uint32_t)carry;
        carry >>= 32;
    }
    s[h] = (uint32_t)carry;
}

// Adds carry into r from position 0 on (r has room for it).
static void limbs_propagate(uint32_t *r, uint32_t carry) {
    for (size_t i = 0; carry != 0; ++i) {
        uint64_t t = (uint64_t)r[i] + carry;
        r[i] = (uint32_t)t;
        carry = (uint32_t)(t >> 32);
    }
}

// Operands of at least this many limbs are split (Karatsuba); below it the
// schoolbook product is faster.
static constexpr size_t KARATSUBA_LIMBS = 40;

// Scratch that limbs_mul_square needs for operands of n limbs.
static size_t karatsuba_scratch(size_t n) {
    size_t total = 0;
    while (n >= KARATSUBA_LIMBS) {
        size_t h = (n + 1) / 2;
        total += 4 * (h + 1);
        n = h + 1;
    }
    return total;
}

// r[0 .. 2n) = a * b for two operands of n limbs each, with a scratch of
// karatsuba_scratch(n) limbs: a = a1 B^h + a0, b = b1 B^h + b0, and
// a b = z2 B^2h + ((a0 + a1)(b0 + b1) - z2 - z0) B^h + z0.
static void limbs_mul_square(uint32_t *r, const uint32_t *a, const uint32_t *b, size_t n, uint32_t *scratch) {
    if (n < KARATSUBA_LIMBS) {
        limbs_mul_schoolbook(r, a, n, b, n);
        return;
    }
    size_t h = (n + 1) / 2;
    size_t hi = n - h;
    uint32_t *sa = scratch;
    uint32_t *sb = sa + (h + 1);
    uint32_t *mid = sb + (h + 1);
    uint32_t *rest = mid + 2 * (h + 1);
    // The sums of halves, h + 1 limbs each.
    limbs_sum_halves(sa, a, h, hi);
    limbs_sum_halves(sb, b, h, hi);
    limbs_mul_square(mid, sa, sb, h + 1, rest);
    // z0 into r[0 .. 2h), z2 into r[2h .. 2n).
    limbs_mul_square(r, a, b, h, rest);
    limbs_mul_square(r + 2 * h, a + h, b + h, hi, rest);
    // mid -= z0 + z2 (mid is 2h + 2 limbs and cannot go negative).
    uint64_t borrow = 0;
    for (size_t i = 0; i < 2 * h + 2; ++i) {
        uint64_t sub = borrow + (i < 2 * h ? r[i] : 0) + (i < 2 * hi ? r[2 * h + i] : 0);
        uint64_t d = (uint64_t)mid[i] - (uint32_t)sub;
        mid[i] = (uint32_t)d;
        borrow = (sub >> 32) + ((d >> 32) != 0 ? 1 : 0);
    }
    // r += mid B^h; the carry stops within r, since the product fits 2n limbs.
    size_t span = 2 * n - h < 2 * h + 2 ? 2 * n - h : 2 * h + 2;
    uint32_t carry = limbs_add_to(r + h, mid, span);
    if (h + span < 2 * n) {
        limbs_propagate(r + h + span, carry);
    }
}

// r = a * b for b of blen (1 or 2) digits taken as one limb, over the digit
// pairs of a; r has room for alen + blen digits and may be a.
static size_t mpn_mul_limb(mpz_dig_t *r, const mpz_dig_t *a, size_t alen, uint32_t b, size_t blen) {
    size_t i = alen & ~(size_t)1;
    uint32_t carry = i > 0 ? pairs_mul_limb(r, a, i / 2, b) : 0;
    if (i < alen) {
        uint64_t t = (uint64_t)a[i] * b + carry;
        r[i++] = (mpz_dig_t)(t & DIG_MASK);
        carry = (uint32_t)(t >> MPZ_DIG_SIZE);
    }
    // What is left fits the remaining room of the product.
    for (; i < alen + blen; ++i) {
        r[i] = (mpz_dig_t)(carry & DIG_MASK);
        carry >>= MPZ_DIG_SIZE;
    }
    return mpn_trim(r, alen + blen);
}

// r = a * b; r has room for alen + blen digits and is distinct from both.
// The product is formed on limbs; operands of more than KARATSUBA_LIMBS
// limbs are multiplied in pieces of the shorter one's length.
static size_t mpn_mul(mpz_dig_t *r, const mpz_dig_t *a, size_t alen, const mpz_dig_t *b, size_t blen) {
    if (alen < blen) {
        std::swap(a, b);
        std::swap(alen, blen);
    }
    if (blen <= 2) {
        uint32_t b0 = b[0] | (blen > 1 ? (uint32_t)b[1] << MPZ_DIG_SIZE : 0);
        return mpn_mul_limb(r, a, alen, b0, blen);
    }
    size_t na = (alen + 1) / 2, nb = (blen + 1) / 2;
    bool split = nb >= KARATSUBA_LIMBS;
    size_t scratch_limbs = split ? 3 * nb + karatsuba_scratch(nb) : 0;
    size_t total = na + nb + na + nb + scratch_limbs;
    uint32_t on_stack[128];
    uint32_t *limbs = on_stack;
    if (total > QN_ARRAY_SIZE(on_stack)) {
        limbs = (uint32_t *)m_malloc_without_collect(total * sizeof(uint32_t));
    }
    uint32_t *la = limbs, *lb = la + na, *lr = lb + nb;
    to_limbs(la, a, alen);
    to_limbs(lb, b, blen);
    if (!split) {
        limbs_mul_schoolbook(lr, la, na, lb, nb);
    } else {
        // Pieces of nb limbs of the longer operand, each multiplied by the
        // shorter one and added in at its place.
        uint32_t *piece = lr + na + nb;
        uint32_t *prod = piece + nb;
        uint32_t *scratch = prod + 2 * nb;
        memset(lr, 0, (na + nb) * sizeof(uint32_t));
        for (size_t at = 0; at < na; at += nb) {
            size_t len = na - at < nb ? na - at : nb;
            memcpy(piece, la + at, len * sizeof(uint32_t));
            memset(piece + len, 0, (nb - len) * sizeof(uint32_t));
            limbs_mul_square(prod, piece, lb, nb, scratch);
            size_t span = na + nb - at < 2 * nb ? na + nb - at : 2 * nb;
            uint32_t carry = limbs_add_to(lr + at, prod, span);
            if (carry != 0) {
                limbs_propagate(lr + at + span, carry);
            }
        }
    }
    size_t rlen = alen + blen;
    for (size_t i = 0; i < rlen; ++i) {
        r[i] = (mpz_dig_t)((lr[i / 2] >> (MPZ_DIG_SIZE * (i & 1))) & DIG_MASK);
    }
    if (limbs != on_stack) {
        m_free(limbs);
    }
    return mpn_trim(r, rlen);
}

// x = q * d + *rem for 32-bit x, with inv = UINT32_MAX / d: the product with
// the reciprocal falls short of the quotient by at most 2, and is corrected.
static inline uint32_t div_by_reciprocal(uint32_t x, uint32_t d, uint32_t inv, uint32_t *rem) {
    uint32_t q = (uint32_t)(((uint64_t)x * inv) >> 32);
    uint32_t r = x - q * d;
    while (r >= d) {
        ++q;
        r -= d;
    }
    *rem = r;
    return q;
}

// The 32-bit x86 core divides a 64-bit value by a 32-bit one in a single
// instruction when the quotient fits 32 bits, which the compiler does not
// use for a 64-bit division; any divisor of a full limb is then cheap.
#if defined(__i386__) && !defined(QUARN_MPZ_PORTABLE)
static constexpr bool HAVE_WIDE_DIVIDE = true;

// (hi 2^32 + lo) / d with hi < d, and the remainder.
static inline uint32_t div_wide(uint32_t hi, uint32_t lo, uint32_t d, uint32_t *rem) {
    uint32_t q;
    __asm__("divl %4" : "=a"(q), "=d"(*rem) : "a"(lo), "d"(hi), "rm"(d) : "cc");
    return q;
}
#else
static constexpr bool HAVE_WIDE_DIVIDE = false;

static inline uint32_t div_wide(uint32_t hi, uint32_t lo, uint32_t d, uint32_t *rem) {
    uint64_t x = ((uint64_t)hi << 32) | lo;
    *rem = (uint32_t)(x % d);
    return (uint32_t)(x / d);
}
#endif

// Divides the magnitude num[0..len) by the limb d (non-zero) into
// quo[0..len) (quo may be num) and returns the remainder.  Two digits go in
// per step.  Without the wide divide a divisor of one digit goes by its
// reciprocal, and only the remainder waits for the step before:
// with 2^32 = q32 d + c, pair = pq d + s and t = rem c + s = tq d + r',
// rem 2^32 + pair = (rem q32 + pq + tq) d + r'.  Since rem, c and s are
// below d, t fits 32 bits.
static uint32_t mpn_div_digit(mpz_dig_t *quo, const mpz_dig_t *num, size_t len, uint32_t d) {
    static_assert(sizeof(mpz_dbl_dig_t) == 4 && MPZ_DIG_SIZE == 16);
    uint32_t rem = 0;
    size_t i = len;
    if (HAVE_WIDE_DIVIDE || d > DIG_MASK) {
        if (i & 1) {
            --i;
            uint32_t top = num[i];
            quo[i] = (mpz_dig_t)(top / d);
            rem = top % d;
        }
        while (i > 0) {
            i -= 2;
            store_pair(quo + i, div_wide(rem, load_pair(num + i), d, &rem));
        }
        return rem;
    }
    uint32_t inv = UINT32_MAX / d;
    uint32_t q32 = inv;
    uint32_t c = UINT32_MAX - inv * d + 1;
    if (c == d) {
        c = 0;
        ++q32;
    }
    if (i & 1) {
        --i;
        quo[i] = (mpz_dig_t)div_by_reciprocal(num[i], d, inv, &rem);
    }
    while (i > 0) {
        i -= 2;
        uint32_t s;
        uint32_t pq = div_by_reciprocal(load_pair(num + i), d, inv, &s);
        uint32_t r;
        uint32_t tq = div_by_reciprocal(rem * c + s, d, inv, &r);
        store_pair(quo + i, rem * q32 + pq + tq);
        rem = r;
    }
    return rem;
}

// The remainder of the magnitude num[0..len) divided by the limb d
// (non-zero), as mpn_div_digit without storing the quotient.
static uint32_t mpn_mod_digit(const mpz_dig_t *num, size_t len, uint32_t d) {
    uint32_t rem = 0;
    size_t i = len;
    if (i & 1) {
        --i;
        rem = num[i] % d;
    }
    if (HAVE_WIDE_DIVIDE || d > DIG_MASK) {
        while (i > 0) {
            i -= 2;
            div_wide(rem, load_pair(num + i), d, &rem);
        }
        return rem;
    }
    // rem 2^32 + pair = rem c + pair mod d (mod d), with 2^32 = c mod d.
    uint32_t inv = UINT32_MAX / d;
    uint32_t c = UINT32_MAX - inv * d + 1;
    if (c == d) {
        c = 0;
    }
    while (i > 0) {
        i -= 2;
        uint32_t s;
        div_by_reciprocal(load_pair(num + i), d, inv, &s);
        div_by_reciprocal(rem * c + s, d, inv, &rem);
    }
    return rem;
}

// Long division on limbs (Knuth's algorithm D): u[0 .. m + n] is the
// dividend shifted so that the divisor v[0 .. n) (n >= 2) has the top bit of
// its top limb set, with u[m + n] the limb the shift carried out.  Writes
// the m + 1 quotient limbs to q and leaves the (shifted) remainder in
// u[0 .. n).  Each quotient limb is estimated from the top two limbs of the
// running remainder and the top limb of the divisor, refined with the next
// divisor limb (so it is at most one too large), and corrected by adding
// the divisor back when the subtraction goes negative.
static void limbs_div(uint32_t *q, uint32_t *u, size_t m, const uint32_t *v, size_t n) {
    uint32_t v_top = v[n - 1], v_next = v[n - 2];
    for (size_t j = m + 1; j-- > 0;) {
        uint32_t *w = u + j;
        uint32_t qhat, rhat;
        bool refine = true;
        if (w[n] >= v_top) {
            // The estimate would not fit a limb: take the largest limb.
            qhat = UINT32_MAX;
            uint64_t r = (uint64_t)w[n - 1] + v_top;
            refine = (r >> 32) == 0;
            rhat = (uint32_t)r;
        } else {
            qhat = div_wide(w[n], w[n - 1], v_top, &rhat);
        }
        while (refine && (uint64_t)qhat * v_next > (((uint64_t)rhat << 32) | w[n - 2])) {
            --qhat;
            uint64_t r = (uint64_t)rhat + v_top;
            refine = (r >> 32) == 0;
            rhat = (uint32_t)r;
        }
        // w[0 .. n] -= qhat * v.
        uint32_t borrow = limbs_sub_mul(w, v, n, qhat);
        uint32_t top = w[n];
        w[n] = top - borrow;
        if (top < borrow) {
            // One too many: add the divisor back.
            --qhat;
            uint64_t c = 0;
            for (size_t i = 0; i < n; ++i) {
                c += (uint64_t)w[i] + v[i];
                w[i] = (uint32_t)c;
                c >>= 32;
            }
            w[n] += (uint32_t)c;
        }
        q[j] = qhat;
        limb_products_since_poll += n;
        if (limb_products_since_poll >= POLL_LIMB_PRODUCTS) {
            limb_products_since_poll = 0;
            qn_handle_pending(false);
        }
    }
}

// Long division of magnitudes with num > den and den of at least two limbs
// (more than two digits): quo gets the quotient (room for nlen - dlen + 1
// digits), rem the remainder (room for dlen digits).  Both operands are
// read as limbs into scratch, so they may share storage with nothing but
// each other.
static void mpn_div(mpz_dig_t *quo, size_t *quo_len, mpz_dig_t *rem, size_t *rem_len, const mpz_dig_t *num, size_t nlen,
                    const mpz_dig_t *den, size_t dlen) {
    size_t total = (nlen + 1) / 2, n = (dlen + 1) / 2, m = total - n;
    QN_ASSERT(n >= 2 && total >= n);
    // u: total + 1 limbs, v: n limbs, q: m + 1 limbs.
    size_t scratch = total + 1 + n + m + 1;
    uint32_t on_stack[96];
    uint32_t *u = scratch <= QN_ARRAY_SIZE(on_stack) ? on_stack : (uint32_t *)m_malloc_without_collect(scratch * sizeof(uint32_t));
    uint32_t *v = u + total + 1, *q = v + n;
    to_limbs(u, num, nlen);
    to_limbs(v, den, dlen);
    unsigned shift = (unsigned)__builtin_clz(v[n - 1]);
    u[total] = 0;
    if (shift != 0) {
        for (size_t i = n; i-- > 1;) {
            v[i] = (v[i] << shift) | (v[i - 1] >> (32 - shift));
        }
        v[0] <<= shift;
        u[total] = u[total - 1] >> (32 - shift);
        for (size_t i = total; i-- > 1;) {
            u[i] = (u[i] << shift) | (u[i - 1] >> (32 - shift));
        }
        u[0] <<= shift;
    }
    limbs_div(q, u, m, v, n);
    if (shift != 0) {
        for (size_t i = 0; i + 1 < n; ++i) {
            u[i] = (u[i] >> shift) | (u[i + 1] << (32 - shift));
        }
        u[n - 1] >>= shift;
    }
    // The quotient fits nlen - dlen + 1 digits and the remainder dlen: the
    // limbs' padding beyond them is zero.
    size_t qlen = nlen - dlen + 1;
    for (size_t i = 0; i < qlen; ++i) {
        quo[i] = (mpz_dig_t)((q[i / 2] >> (MPZ_DIG_SIZE * (i & 1))) & DIG_MASK);
    }
    *quo_len = mpn_trim(quo, qlen);
    for (size_t i = 0; i < dlen; ++i) {
        rem[i] = (mpz_dig_t)((u[i / 2] >> (MPZ_DIG_SIZE * (i & 1))) & DIG_MASK);
    }
    *rem_len = mpn_trim(rem, dlen);
    if (u != on_stack) {
        m_free(u);
    }
}

enum bitwise_op_t { BITWISE_AND, BITWISE_OR, BITWISE_XOR };

// Digit-wise operation on two's-complement values: negative operands are
// complemented on the fly (invert and add a carry that starts at 1), and a
// negative result is converted back the same way.
static void mpz_bitwise(mpz_t *dest, const mpz_t *lhs, const mpz_t *rhs, bitwise_op_t op) {
    bool lneg = lhs->neg, rneg = rhs->neg;
    size_t llen = lhs->len, rlen = rhs->len;
    bool res_neg = op == BITWISE_AND ? (lneg && rneg) : op == BITWISE_OR ? (lneg || rneg) : (lneg != rneg);
    size_t len = llen > rlen ? llen : rlen;
    size_t need = len + ((lneg || rneg) ? 1 : 0);
    mpz_need_dig(dest, need);
    const mpz_dig_t *ldig = lhs->dig, *rdig = rhs->dig;
    mpz_dig_t *ddig = dest->dig;
    mpz_dbl_dig_t lcarry = lneg, rcarry = rneg, dcarry = res_neg;
    for (size_t i = 0; i < need; ++i) {
        mpz_dbl_dig_t a = i < llen ? ldig[i] : 0;
        mpz_dbl_dig_t b = i < rlen ? rdig[i] : 0;
        if (lneg) {
            lcarry += (~a) & DIG_MASK;
            a = lcarry & DIG_MASK;
            lcarry >>= MPZ_DIG_SIZE;
        }
        if (rneg) {
            rcarry += (~b) & DIG_MASK;
            b = rcarry & DIG_MASK;
            rcarry >>= MPZ_DIG_SIZE;
        }
        mpz_dbl_dig_t d = op == BITWISE_AND ? (a & b) : op == BITWISE_OR ? (a | b) : (a ^ b);
        if (res_neg) {
            dcarry += (~d) & DIG_MASK;
            d = dcarry & DIG_MASK;
            dcarry >>= MPZ_DIG_SIZE;
        }
        ddig[i] = (mpz_dig_t)d;
    }
    dest->len = mpn_trim(ddig, need);
    dest->neg = res_neg && dest->len != 0;
}

static void add_or_sub(mpz_t *dest, const mpz_t *lhs, const mpz_t *rhs, bool subtract) {
    bool lneg = lhs->neg;
    bool rneg = (rhs->neg != 0) != subtract;
    if (mpn_cmp(lhs->dig, lhs->len, rhs->dig, rhs->len) < 0) {
        const mpz_t *t = lhs;
        lhs = rhs;
        rhs = t;
        bool n = lneg;
        lneg = rneg;
        rneg = n;
    }
    if (lneg == rneg) {
        mpz_need_dig(dest, lhs->len + 1);
        dest->len = mpn_add(dest->dig, lhs->dig, lhs->len, rhs->dig, rhs->len);
    } else {
        mpz_need_dig(dest, lhs->len);
        dest->len = mpn_sub(dest->dig, lhs->dig, lhs->len, rhs->dig, rhs->len);
    }
    dest->neg = lneg && dest->len != 0;
}

static bool mpz_bit(const mpz_t *z, size_t i) {
    size_t d = i / MPZ_DIG_SIZE;
    return d < z->len && ((z->dig[d] >> (i % MPZ_DIG_SIZE)) & 1) != 0;
}

// True when any of the bits below position n is set.
static bool mpz_any_bit_below(const mpz_t *z, size_t n) {
    size_t whole = n / MPZ_DIG_SIZE;
    for (size_t i = 0; i < whole && i < z->len; ++i) {
        if (z->dig[i] != 0) {
            return true;
        }
    }
    unsigned part = n % MPZ_DIG_SIZE;
    return whole < z->len && (z->dig[whole] & ((1u << part) - 1)) != 0;
}

// Multiplies the magnitude by mul and adds add (both below 2^16) in place;
// the digits must have room for the grown value.
static void mpz_mul_add_small(mpz_t *z, mpz_dbl_dig_t mul, mpz_dbl_dig_t add) {
    mpz_dbl_dig_t carry = add;
    for (size_t i = 0; i < z->len; ++i) {
        carry += (mpz_dbl_dig_t)z->dig[i] * mul;
        z->dig[i] = (mpz_dig_t)(carry & DIG_MASK);
        carry >>= MPZ_DIG_SIZE;
    }
    if (carry != 0) {
        z->dig[z->len++] = (mpz_dig_t)carry;
    }
}

static int digit_value(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    char lower = (char)(c | 0x20);
    if (lower >= 'a' && lower <= 'z') {
        return lower - 'a' + 10;
    }
    return 99;
}

// Storage.

// Digits right after the mpz_t belong to the allocation that holds it.
static inline bool dig_inline(const mpz_t *z) {
    return !z->fixed_dig && z->dig == (const mpz_dig_t *)(z + 1);
}

void mpz_need_dig(mpz_t *z, size_t need) {
    if (need < MPZ_NUM_DIG_FOR_INT) {
        need = MPZ_NUM_DIG_FOR_INT;
    }
    if (z->alloc >= need) {
        return;
    }
    QN_ASSERT(!z->fixed_dig);
    if (need > MPZ_MAX_DIG) {
        m_malloc_fail((size_t)-1);
    }
    if (dig_inline(z)) {
        // Inline digits belong to a long-int record, which is allocated
        // pointer-free while it holds nothing but digits; once it points at
        // digits of their own the collector must scan it.
        mpz_dig_t *dig = (mpz_dig_t *)m_malloc_without_collect(need * sizeof(mpz_dig_t));
        memcpy(dig, z->dig, z->len * sizeof(mpz_dig_t));
        gc_make_scanned((char *)z - offsetof(qn_obj_int_t, mpz));
        z->dig = dig;
    } else if (z->dig == nullptr) {
        z->dig = (mpz_dig_t *)m_malloc_without_collect(need * sizeof(mpz_dig_t));
    } else {
        z->dig = (mpz_dig_t *)m_realloc(z->dig, need * sizeof(mpz_dig_t));
    }
    z->alloc = need;
}

void mpz_init_zero(mpz_t *z) {
    z->neg = 0;
    z->fixed_dig = 0;
    z->alloc = 0;
    z->len = 0;
    z->dig = nullptr;
}

void mpz_init_from_int(mpz_t *z, qn_int_t val) {
    mpz_init_zero(z);
    mpz_set_from_int(z, val);
}

void mpz_init_fixed_from_int(mpz_t *z, mpz_dig_t *dig, size_t alloc, qn_int_t val) {
    QN_ASSERT(alloc >= MPZ_NUM_DIG_FOR_INT);
    z->neg = 0;
    z->fixed_dig = 1;
    z->alloc = alloc;
    z->len = 0;
    z->dig = dig;
    mpz_set_from_int(z, val);
}

void mpz_init_inline(mpz_t *z, size_t alloc) {
    QN_ASSERT(alloc >= MPZ_NUM_DIG_FOR_INT);
    z->neg = 0;
    z->fixed_dig = 0;
    z->alloc = alloc;
    z->len = 0;
    z->dig = (mpz_dig_t *)(z + 1);
}

void mpz_deinit(mpz_t *z) {
    if (z != nullptr && !z->fixed_dig && z->dig != nullptr) {
        if (!dig_inline(z)) {
            m_free(z->dig);
        }
        z->dig = nullptr;
        z->alloc = 0;
        z->len = 0;
    }
}

mpz_t *mpz_zero() {
    mpz_t *z = m_new_obj(mpz_t);
    mpz_init_zero(z);
    return z;
}

mpz_t *mpz_clone(const mpz_t *src) {
    mpz_t *z = mpz_zero();
    mpz_set(z, src);
    return z;
}

void mpz_free(mpz_t *z) {
    if (z != nullptr) {
        mpz_deinit(z);
        m_free(z);
    }
}

// Setting values.

void mpz_set(mpz_t *dest, const mpz_t *src) {
    if (dest == src) {
        return;
    }
    mpz_need_dig(dest, src->len);
    if (src->len != 0) {
        memcpy(dest->dig, src->dig, src->len * sizeof(mpz_dig_t));
    }
    dest->len = src->len;
    dest->neg = src->neg;
}

// Sets the magnitude to mag, leaving the sign to the caller.
static void set_magnitude_word(mpz_t *z, uint32_t mag) {
    mpz_need_dig(z, MPZ_NUM_DIG_FOR_INT);
    z->dig[0] = (mpz_dig_t)(mag & DIG_MASK);
    z->dig[1] = (mpz_dig_t)(mag >> MPZ_DIG_SIZE);
    z->len = mpn_trim(z->dig, 2);
}

void mpz_set_from_int(mpz_t *z, qn_int_t val) {
    set_magnitude_word(z, val < 0 ? 0u - (uint32_t)val : (uint32_t)val);
    z->neg = val < 0;
}

void mpz_set_from_ll(mpz_t *z, long long val, bool is_signed) {
    mpz_need_dig(z, MPZ_NUM_DIG_FOR_LL);
    bool neg = is_signed && val < 0;
    unsigned long long mag = neg ? 0ull - (unsigned long long)val : (unsigned long long)val;
    uint32_t lo = (uint32_t)mag, hi = (uint32_t)(mag >> 32);
    z->dig[0] = (mpz_dig_t)(lo & DIG_MASK);
    z->dig[1] = (mpz_dig_t)(lo >> MPZ_DIG_SIZE);
    z->dig[2] = (mpz_dig_t)(hi & DIG_MASK);
    z->dig[3] = (mpz_dig_t)(hi >> MPZ_DIG_SIZE);
    z->len = mpn_trim(z->dig, MPZ_NUM_DIG_FOR_LL);
    z->neg = neg;
}

void mpz_set_from_float(mpz_t *z, qn_float_t src) {
    uint32_t u = qn_float_bits(src);
    bool neg = (u >> 31) != 0;
    int biased = (int)((u >> 23) & 0xFF);
    uint32_t mant = (u & 0x7FFFFF) | 0x800000;
    int exp2 = biased - 127;
    if (exp2 < 0) {
        mpz_set_from_int(z, 0);
        return;
    }
    // The value is mant * 2^(exp2 - 23); fraction bits are dropped.
    if (exp2 < 23) {
        mpz_set_from_int(z, (qn_int_t)(mant >> (23 - exp2)));
    } else {
        mpz_set_from_int(z, (qn_int_t)mant);
        mpz_shl_inpl(z, z, (size_t)(exp2 - 23));
    }
    z->neg = neg && z->len != 0;
}

size_t mpz_set_from_str(mpz_t *z, const char *str, size_t len, bool neg, unsigned int base) {
    // Find the digit run first, so that storage is sized by what is parsed
    // rather than by the whole text: 8 bits per character is enough for any
    // base up to 36.
    size_t run = 0;
    while (run < len && (str[run] == '_' || digit_value(str[run]) < (int)base)) {
        ++run;
    }
    mpz_need_dig(z, run / 2 + 1);
    z->len = 0;
    z->neg = 0;
    // Digits are gathered into chunks of at most 16 bits, so that each pass
    // over the magnitude takes in several of them.
    mpz_dbl_dig_t chunk_mul = 1, chunk_val = 0;
    for (size_t i = 0; i < run; ++i) {
        if (str[i] == '_') {
            continue;
        }
        if (chunk_mul * base > DIG_MASK) {
            mpz_mul_add_small(z, chunk_mul, chunk_val);
            chunk_mul = 1;
            chunk_val = 0;
        }
        chunk_mul *= base;
        chunk_val = chunk_val * base + (mpz_dbl_dig_t)digit_value(str[i]);
    }
    if (chunk_mul > 1) {
        mpz_mul_add_small(z, chunk_mul, chunk_val);
    }
    z->neg = neg && z->len != 0;
    return run;
}

void mpz_set_from_bytes(mpz_t *z, bool big_endian, size_t len, const uint8_t *buf) {
    size_t ndig = len / 2 + (len & 1);
    mpz_need_dig(z, ndig);
    memset(z->dig, 0, ndig * sizeof(mpz_dig_t));
    for (size_t i = 0; i < len; ++i) {
        mpz_dig_t b = big_endian ? buf[len - 1 - i] : buf[i];
        z->dig[i / 2] |= (mpz_dig_t)(b << (8 * (i & 1)));
    }
    z->len = mpn_trim(z->dig, ndig);
    z->neg = 0;
}

// Queries.

int mpz_cmp(const mpz_t *lhs, const mpz_t *rhs) {
    if (lhs->neg != rhs->neg) {
        return lhs->neg ? -1 : 1;
    }
    int c = mpn_cmp(lhs->dig, lhs->len, rhs->dig, rhs->len);
    return lhs->neg ? -c : c;
}

size_t mpz_bit_length(const mpz_t *z) {
    if (z->len == 0) {
        return 0;
    }
    return MPZ_DIG_SIZE * (z->len - 1) + (MPZ_DIG_SIZE - digit_clz(z->dig[z->len - 1]));
}

bool mpz_is_pow2(const mpz_t *z) {
    if (z->len == 0) {
        return false;
    }
    for (size_t i = 0; i + 1 < z->len; ++i) {
        if (z->dig[i] != 0) {
            return false;
        }
    }
    mpz_dig_t top = z->dig[z->len - 1];
    return (top & (top - 1)) == 0;
}

// Sign and bit operations.

void mpz_abs_inpl(mpz_t *dest, const mpz_t *z) {
    mpz_set(dest, z);
    dest->neg = 0;
}

void mpz_neg_inpl(mpz_t *dest, const mpz_t *z) {
    mpz_set(dest, z);
    dest->neg = dest->len != 0 && !dest->neg;
}

void mpz_not_inpl(mpz_t *dest, const mpz_t *z) {
    if (z->len == 0) {
        mpz_set_from_int(dest, -1);
        return;
    }
    if (!z->neg) {
        mpz_need_dig(dest, z->len + 1);
        dest->len = mpn_add_one(dest->dig, z->dig, z->len);
        dest->neg = 1;
    } else {
        mpz_need_dig(dest, z->len);
        dest->len = mpn_sub(dest->dig, z->dig, z->len, ONE_DIGIT, 1);
        dest->neg = 0;
    }
}

void mpz_shl_inpl(mpz_t *dest, const mpz_t *lhs, size_t rhs) {
    if (lhs->len == 0) {
        mpz_set_from_int(dest, 0);
        return;
    }
    mpz_need_dig(dest, lhs->len + rhs / MPZ_DIG_SIZE + 1);
    dest->len = mpn_shl(dest->dig, lhs->dig, lhs->len, rhs);
    dest->neg = lhs->neg;
}

void mpz_shr_inpl(mpz_t *dest, const mpz_t *lhs, size_t rhs) {
    size_t len = lhs->len;
    bool neg = lhs->neg;
    if (len == 0) {
        mpz_set_from_int(dest, 0);
        return;
    }
    // A negative value rounds toward minus infinity: when any 1 bit is
    // shifted out, the magnitude grows by one.
    bool round_away = neg && mpz_any_bit_below(lhs, rhs);
    size_t whole = rhs / MPZ_DIG_SIZE;
    mpz_need_dig(dest, (whole >= len ? 0 : len - whole) + 1);
    dest->len = mpn_shr(dest->dig, lhs->dig, len, rhs);
    if (round_away) {
        dest->len = mpn_add_one(dest->dig, dest->dig, dest->len);
    }
    dest->neg = neg && dest->len != 0;
}

void mpz_and_inpl(mpz_t *dest, const mpz_t *lhs, const mpz_t *rhs) {
    mpz_bitwise(dest, lhs, rhs, BITWISE_AND);
}

void mpz_or_inpl(mpz_t *dest, const mpz_t *lhs, const mpz_t *rhs) {
    mpz_bitwise(dest, lhs, rhs, BITWISE_OR);
}

void mpz_xor_inpl(mpz_t *dest, const mpz_t *lhs, const mpz_t *rhs) {
    mpz_bitwise(dest, lhs, rhs, BITWISE_XOR);
}

// Arithmetic.

void mpz_add_inpl(mpz_t *dest, const mpz_t *lhs, const mpz_t *rhs) {
    add_or_sub(dest, lhs, rhs, false);
}

void mpz_sub_inpl(mpz_t *dest, const mpz_t *lhs, const mpz_t *rhs) {
    add_or_sub(dest, lhs, rhs, true);
}

void mpz_mul_inpl(mpz_t *dest, const mpz_t *lhs, const mpz_t *rhs) {
    if (lhs->len == 0 || rhs->len == 0) {
        mpz_set_from_int(dest, 0);
        return;
    }
    // The product is built in the destination's digits, so an operand that
    // is the destination is read from a copy.
    mpz_t copy;
    mpz_init_zero(&copy);
    if (dest == lhs || dest == rhs) {
        mpz_set(&copy, dest);
        if (lhs == dest) {
            lhs = &copy;
        }
        if (rhs == dest) {
            rhs = &copy;
        }
    }
    mpz_need_dig(dest, lhs->len + rhs->len);
    dest->len = mpn_mul(dest->dig, lhs->dig, lhs->len, rhs->dig, rhs->len);
    dest->neg = lhs->neg != rhs->neg;
    mpz_deinit(&copy);
}

void mpz_pow_inpl(mpz_t *dest, const mpz_t *lhs, const mpz_t *rhs) {
    if (rhs->len == 0) {
        mpz_set_from_int(dest, 1);
        return;
    }
    if (lhs->len == 0 || rhs->neg) {
        mpz_set_from_int(dest, 0);
        return;
    }
    size_t exp_bits = mpz_bit_length(rhs);
    bool exp_odd = mpz_is_odd(rhs);
    if (lhs->len == 1 && lhs->dig[0] == 1) {
        mpz_set_from_int(dest, lhs->neg && exp_odd ? -1 : 1);
        return;
    }
    // The result has at least (bits of the base - 1) * exponent bits.  One
    // that no heap could hold fails at once, rather than after squarings
    // that take ever longer.
    const unsigned long long max_bits = (unsigned long long)MPZ_MAX_DIG * MPZ_DIG_SIZE;
    unsigned long long min_bits = mpz_bit_length(lhs) - 1;
    unsigned long long exp_value = 0;
    for (size_t i = rhs->len; i-- > 0 && exp_bits <= 40;) {
        exp_value = (exp_value << MPZ_DIG_SIZE) | rhs->dig[i];
    }
    if (exp_bits > 40 || exp_value > max_bits / min_bits) {
        m_malloc_fail((size_t)-1);
    }
    size_t min_bytes = (size_t)(min_bits * exp_value / 8);
    if (min_bytes > 4096) {
        gc_info_t info;
        gc_info(&info);
        if (min_bytes > info.total + info.max_new_split) {
            m_malloc_fail(min_bytes);
        }
    }
    mpz_t base, exponent, result;
    mpz_init_zero(&base);
    mpz_init_zero(&exponent);
    mpz_set(&base, lhs);
    mpz_set(&exponent, rhs);
    mpz_init_from_int(&result, 1);
    for (size_t i = 0; i < exp_bits; ++i) {
        if (mpz_bit(&exponent, i)) {
            mpz_mul_inpl(&result, &result, &base);
        }
        if (i + 1 < exp_bits) {
            mpz_mul_inpl(&base, &base, &base);
        }
    }
    mpz_set(dest, &result);
    mpz_deinit(&result);
    mpz_deinit(&exponent);
    mpz_deinit(&base);
}

void mpz_pow3_inpl(mpz_t *dest, const mpz_t *lhs, const mpz_t *rhs, const mpz_t *m) {
    mpz_t mod, x, r, q, t, exponent;
    mpz_init_zero(&mod);
    mpz_init_zero(&x);
    mpz_init_zero(&q);
    mpz_init_zero(&t);
    mpz_init_zero(&exponent);
    mpz_init_from_int(&r, 1);
    mpz_abs_inpl(&mod, m);
    mpz_set(&exponent, rhs);
    // Work with residues in [0, |m|).
    mpz_divmod_inpl(&q, &x, lhs, &mod);
    mpz_divmod_inpl(&q, &t, &r, &mod);
    mpz_set(&r, &t);
    size_t exp_bits = mpz_bit_length(&exponent);
    for (size_t i = 0; i < exp_bits; ++i) {
        if (mpz_bit(&exponent, i)) {
            mpz_mul_inpl(&t, &r, &x);
            mpz_divmod_inpl(&q, &r, &t, &mod);
        }
        if (i + 1 < exp_bits) {
            mpz_mul_inpl(&t, &x, &x);
            mpz_divmod_inpl(&q, &x, &t, &mod);
        }
    }
    if (m->neg && r.len != 0) {
        mpz_sub_inpl(&r, &r, &mod);
    }
    mpz_set(dest, &r);
    mpz_deinit(&exponent);
    mpz_deinit(&t);
    mpz_deinit(&q);
    mpz_deinit(&r);
    mpz_deinit(&x);
    mpz_deinit(&mod);
}

void mpz_divmod_inpl(mpz_t *quo, mpz_t *rem, const mpz_t *lhs, const mpz_t *rhs) {
    QN_ASSERT(quo != rem && quo != lhs && quo != rhs && rem != lhs && rem != rhs);
    if (rhs->len == 0) {
        qn_raise_ZeroDivisionError();
    }
    bool lneg = lhs->neg, rneg = rhs->neg;
    int c = mpn_cmp(lhs->dig, lhs->len, rhs->dig, rhs->len);
    if (quo == nullptr) {
        if (c > 0 && rhs->len <= 2) {
            // A remainder by one limb needs no quotient at all.
            uint32_t d = mpz_low_word(rhs);
            uint32_t r = mpn_mod_digit(lhs->dig, lhs->len, d);
            if (r != 0 && lneg != rneg) {
                r = d - r;
            }
            set_magnitude_word(rem, r);
            rem->neg = rneg && rem->len != 0;
            return;
        }
        mpz_t discarded;
        mpz_init_zero(&discarded);
        mpz_divmod_inpl(&discarded, rem, lhs, rhs);
        mpz_deinit(&discarded);
        return;
    }
    if (c < 0) {
        mpz_set_from_int(quo, 0);
        mpz_abs_inpl(rem, lhs);
    } else if (c == 0) {
        mpz_set_from_int(quo, 1);
        mpz_set_from_int(rem, 0);
    } else if (rhs->len <= 2) {
        // A divisor of one limb: the quotient is formed straight from the
        // dividend and the remainder is a word.  The quotient has room for
        // the floor correction below.
        uint32_t d = mpz_low_word(rhs);
        mpz_need_dig(quo, lhs->len + 1);
        uint32_t r = mpn_div_digit(quo->dig, lhs->dig, lhs->len, d);
        quo->len = mpn_trim(quo->dig, lhs->len);
        set_magnitude_word(rem, r);
    } else {
        // One more quotient digit than the division needs, for the floor
        // correction below.
        mpz_need_dig(quo, lhs->len - rhs->len + 2);
        mpz_need_dig(rem, rhs->len + 1);
        mpn_div(quo->dig, &quo->len, rem->dig, &rem->len, lhs->dig, lhs->len, rhs->dig, rhs->len);
    }
    quo->neg = 0;
    rem->neg = 0;
    if (lneg != rneg) {
        if (rem->len != 0) {
            mpz_need_dig(quo, quo->len + 1);
            quo->len = mpn_add_one(quo->dig, quo->dig, quo->len);
            mpz_need_dig(rem, rhs->len);
            rem->len = mpn_sub(rem->dig, rhs->dig, rhs->len, rem->dig, rem->len);
        }
        quo->neg = quo->len != 0;
    }
    rem->neg = rneg && rem->len != 0;
}

// Conversions out.

qn_int_t mpz_hash(const mpz_t *z) {
    // Only the low 32 bits of the magnitude take part.
    uint32_t h = 0;
    for (size_t i = z->len < 2 ? z->len : 2; i-- > 0;) {
        h = (h << MPZ_DIG_SIZE) | z->dig[i];
    }
    if (z->neg) {
        h = 0u - h;
    }
    return (qn_int_t)((int32_t)(h << 1) >> 1);
}

bool mpz_as_int_checked(const mpz_t *z, qn_int_t *value) {
    uint32_t val = 0;
    for (size_t i = z->len; i-- > 0;) {
        if (val > 0x7FFF) {
            return false;
        }
        val = (val << MPZ_DIG_SIZE) | z->dig[i];
    }
    *value = z->neg ? -(qn_int_t)val : (qn_int_t)val;
    return true;
}

qn_int_t mpz_as_int_truncated(const mpz_t *z) {
    uint32_t val = 0;
    for (size_t i = z->len < 2 ? z->len : 2; i-- > 0;) {
        val = (val << MPZ_DIG_SIZE) | z->dig[i];
    }
    return (qn_int_t)(z->neg ? 0u - val : val);
}

void mpz_as_bytes(const mpz_t *z, bool big_endian, size_t len, uint8_t *buf) {
    unsigned carry = z->neg;
    for (size_t i = 0; i < len; ++i) {
        unsigned b = i / 2 < z->len ? (z->dig[i / 2] >> (8 * (i & 1))) & 0xFF : 0;
        if (z->neg) {
            carry += (~b) & 0xFF;
            b = carry & 0xFF;
            carry >>= 8;
        }
        buf[big_endian ? len - 1 - i : i] = (uint8_t)b;
    }
}

qn_float_t mpz_as_float(const mpz_t *z) {
    size_t bits = mpz_bit_length(z);
    if (bits == 0) {
        return 0.0f;
    }
    if (bits <= 24) {
        uint32_t mag = mpz_low_word(z);
        qn_float_t f = (qn_float_t)mag;
        return z->neg ? -f : f;
    }
    // Keep the top 24 bits and round the rest to nearest, ties to even.
    size_t shift = bits - 24;
    uint32_t mant = 0;
    for (size_t k = 0; k < 24; ++k) {
        mant |= (uint32_t)mpz_bit(z, shift + k) << k;
    }
    if (mpz_bit(z, shift - 1) && ((mant & 1) != 0 || mpz_any_bit_below(z, shift - 1))) {
        ++mant;
        if (mant == (1u << 24)) {
            mant >>= 1;
            ++shift;
        }
    }
    uint32_t u;
    if (shift > 104) {
        u = 0x7F800000;
    } else {
        u = ((uint32_t)(shift + 23 + 127) << 23) | (mant & 0x7FFFFF);
    }
    if (z->neg) {
        u |= 0x80000000u;
    }
    return qn_float_from_bits(u);
}

// Numbers of at most this many digits are turned into decimal by repeated
// division; longer ones are split in halves first (divide and conquer),
// which cuts the quadratic work to what the divisions cost.
static constexpr size_t DECIMAL_SPLIT_MIN_DIG = 32;

// Decimal digits taken per division pass: with the wide divide a limb's
// worth (10^9), otherwise a digit's (10^4).
static constexpr unsigned DECIMAL_CHUNK_DIGITS = HAVE_WIDE_DIVIDE ? 9 : 4;
static constexpr uint32_t DECIMAL_CHUNK = HAVE_WIDE_DIVIDE ? 1000000000u : 10000u;

// Decimal digits of the magnitude of z, most significant first, into out:
// exactly width characters (zero-padded) when width is non-zero, otherwise
// without leading zeros.  Returns the end of what was written.  Short
// numbers divide by DECIMAL_CHUNK per pass.
static char *decimal_small(const mpz_t *z, size_t width, char *out) {
    size_t len = z->len;
    mpz_dig_t on_stack[DECIMAL_SPLIT_MIN_DIG];
    mpz_dig_t *dig = len <= QN_ARRAY_SIZE(on_stack) ? on_stack
                                                    : (mpz_dig_t *)m_malloc_without_collect(len * sizeof(mpz_dig_t));
    memcpy(dig, z->dig, len * sizeof(mpz_dig_t));
    // Least significant first into scratch, then reversed into out.
    char rev[DECIMAL_SPLIT_MIN_DIG * 5 + 16];
    char *big_rev = nullptr;
    char *r = rev;
    if (len * 5 + 16 > sizeof(rev)) {
        big_rev = (char *)m_malloc_without_collect(len * 5 + 16);
        r = big_rev;
    }
    size_t n = 0;
    while (len > 0) {
        uint32_t rem = mpn_div_digit(dig, dig, len, DECIMAL_CHUNK);
        len = mpn_trim(dig, len);
        for (unsigned k = 0; k < DECIMAL_CHUNK_DIGITS && !(len == 0 && rem == 0); ++k) {
            r[n++] = (char)('0' + rem % 10);
            rem /= 10;
        }
    }
    if (width > n) {
        memset(out, '0', width - n);
        out += width - n;
    }
    while (n > 0) {
        *out++ = r[--n];
    }
    if (dig != on_stack) {
        m_free(dig);
    }
    if (big_rev != nullptr) {
        m_free(big_rev);
    }
    return out;
}

// As decimal_small for any length: z is below 10^(DECIMAL_CHUNK_DIGITS *
// 2^level), and pows[k] = 10^(DECIMAL_CHUNK_DIGITS * 2^k) for k < level; z is
// divided by pows[level - 1] and both parts are written in turn, the lower
// one padded to its full width.
static char *decimal_split(const mpz_t *z, const mpz_t *pows, size_t level, size_t width, char *out) {
    if (level == 0 || z->len <= DECIMAL_SPLIT_MIN_DIG) {
        return decimal_small(z, width, out);
    }
    const mpz_t *pow = &pows[level - 1];
    size_t low_width = (size_t)DECIMAL_CHUNK_DIGITS << (level - 1);
    if (mpn_cmp(z->dig, z->len, pow->dig, pow->len) < 0) {
        // No upper part: only the padding stands for it.
        if (width > low_width) {
            memset(out, '0', width - low_width);
            out += width - low_width;
        }
        return decimal_split(z, pows, level - 1, width == 0 ? 0 : low_width, out);
    }
    mpz_t quo, rem;
    mpz_init_zero(&quo);
    mpz_init_zero(&rem);
    mpz_divmod_inpl(&quo, &rem, z, pow);
    out = decimal_split(&quo, pows, level - 1, width == 0 ? 0 : width - low_width, out);
    mpz_deinit(&quo);
    out = decimal_split(&rem, pows, level - 1, low_width, out);
    mpz_deinit(&rem);
    return out;
}

// The text [str, s) holds digits least significant first: adds the prefix
// and sign, puts it in reading order and ends it; returns its length.
static size_t finish_text(char *str, char *s, const char *prefix, size_t prefix_len, bool neg) {
    for (size_t i = prefix_len; i-- > 0;) {
        *s++ = prefix[i];
    }
    if (neg) {
        *s++ = '-';
    }
    for (char *a = str, *b = s - 1; a < b; ++a, --b) {
        char t = *a;
        *a = *b;
        *b = t;
    }
    *s = '\0';
    return (size_t)(s - str);
}

// Writes the decimal digits of |z| (z non-zero) most significant first and
// returns their count; out has room for 5 characters per digit of z.
static size_t decimal_digits(const mpz_t *z, char *out) {
    mpz_t mag = *z;
    mag.neg = 0;
    mag.fixed_dig = 1;
    // pows[k] = 10^(DECIMAL_CHUNK_DIGITS * 2^k), until the square of the
    // last one is surely above z: 2^(2 (bits - 1)) > z.  That square itself
    // is never needed.
    mpz_t pows[40];
    size_t made = 1, levels;
    size_t z_bits = mpz_bit_length(&mag);
    mpz_init_from_int(&pows[0], (qn_int_t)DECIMAL_CHUNK);
    for (;;) {
        mpz_t *last = &pows[made - 1];
        if (mpn_cmp(last->dig, last->len, mag.dig, mag.len) > 0) {
            levels = made - 1;
            break;
        }
        if (2 * (mpz_bit_length(last) - 1) >= z_bits) {
            levels = made;
            break;
        }
        mpz_init_zero(&pows[made]);
        mpz_mul_inpl(&pows[made], last, last);
        ++made;
    }
    char *end = decimal_split(&mag, pows, levels, 0, out);
    for (size_t i = 0; i < made; ++i) {
        mpz_deinit(&pows[i]);
    }
    return (size_t)(end - out);
}

size_t mpz_as_str_inpl(const mpz_t *z, unsigned int base, const char *prefix, char base_char, char comma, char *str) {
    if (prefix == nullptr) {
        prefix = "";
    }
    size_t prefix_len = strlen(prefix);
    char *s = str;
    if (z->len == 0) {
        memcpy(s, prefix, prefix_len);
        s += prefix_len;
        *s++ = '0';
        *s = '\0';
        return (size_t)(s - str);
    }
    size_t len = z->len;
    bool neg = z->neg;
    unsigned group = base == 10 ? 3 : 4;
    size_t n_out = 0;
    if (base == 10 && len > DECIMAL_SPLIT_MIN_DIG) {
        char *digits = (char *)m_malloc_without_collect(len * 5 + 8);
        size_t n_digits = decimal_digits(z, digits);
        // Least significant first, as below.
        for (size_t i = n_digits; i-- > 0;) {
            if (comma != 0 && n_out > 0 && n_out % group == 0) {
                *s++ = comma;
            }
            *s++ = digits[i];
            ++n_out;
        }
        m_free(digits);
        return finish_text(str, s, prefix, prefix_len, neg);
    }
    const mpz_dig_t *src = z->dig;
    mpz_dig_t *dig = (mpz_dig_t *)m_malloc_without_collect(len * sizeof(mpz_dig_t));
    memcpy(dig, src, len * sizeof(mpz_dig_t));
    // Each pass divides by the largest power of the base that fits a digit
    // and yields that many output digits, least significant first.
    mpz_dbl_dig_t chunk = base;
    unsigned chunk_digits = 1;
    while (chunk * base <= DIG_MASK) {
        chunk *= base;
        ++chunk_digits;
    }
    for (bool last = false; !last;) {
        mpz_dbl_dig_t rem = mpn_div_digit(dig, dig, len, chunk);
        len = mpn_trim(dig, len);
        last = len == 0;
        for (unsigned k = 0; k < chunk_digits && !(last && rem == 0); ++k) {
            unsigned d = rem % base;
            rem /= base;
            if (comma != 0 && n_out > 0 && n_out % group == 0) {
                *s++ = comma;
            }
            *s++ = (char)(d < 10 ? '0' + d : base_char + d - 10);
            ++n_out;
        }
    }
    m_free(dig);
    return finish_text(str, s, prefix, prefix_len, neg);
}
