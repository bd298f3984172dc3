// Hashing through the PSA API: a running operation per Hash object, cloned
// for each digest so that updates may continue after it.
#include "shared-bindings/hashlib/__init__.h"

#include "py/runtime.h"

static bool psa_ready = false;

// The cryptography service starts once, on the first hash.
static void ensure_psa() {
    if (!psa_ready) {
        if (psa_crypto_init() != PSA_SUCCESS) {
            qn_raise_RuntimeError(QN_ERROR_TEXT("crypto init failed"));
        }
        psa_ready = true;
    }
}

static void check(psa_status_t status) {
    if (status != PSA_SUCCESS) {
        qn_raise_RuntimeError(QN_ERROR_TEXT("hash failed"));
    }
}

// Digest sizes indexed by the low byte of the algorithm identifier.
static const uint8_t digest_sizes[] = {0, 0, 0, 0, 0, 20, 0, 0, 0, 32};

void common_hal_hashlib_new(hashlib_hash_obj_t *self, psa_algorithm_t alg) {
    ensure_psa();
    self->hash_alg = alg;
    self->operation = psa_hash_operation_init();
    check(psa_hash_setup(&self->operation, alg));
}

void common_hal_hashlib_hash_update(hashlib_hash_obj_t *self, const uint8_t *data, size_t len) {
    check(psa_hash_update(&self->operation, data, len));
}

void common_hal_hashlib_hash_digest(hashlib_hash_obj_t *self, uint8_t *out, size_t out_len) {
    psa_hash_operation_t copy = psa_hash_operation_init();
    check(psa_hash_clone(&self->operation, &copy));
    size_t written = 0;
    psa_status_t status = psa_hash_finish(&copy, out, out_len, &written);
    if (status != PSA_SUCCESS) {
        psa_hash_abort(&copy);
        check(status);
    }
}

size_t common_hal_hashlib_hash_get_digest_size(hashlib_hash_obj_t *self) {
    size_t index = self->hash_alg & 0xFF;
    return index < sizeof(digest_sizes) ? digest_sizes[index] : 0;
}
