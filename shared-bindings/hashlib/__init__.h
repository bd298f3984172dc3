// SHA-1 and SHA-256 digests through the platform's PSA cryptography API.
#pragma once

#include <psa/crypto.h>

#include "py/obj.h"

struct hashlib_hash_obj_t {
    qn_obj_base_t base;
    psa_hash_operation_t operation;
    psa_algorithm_t hash_alg;
};
extern const qn_obj_type_t hashlib_hash_type;

// Starts a hash of alg (PSA_ALG_SHA_1 or PSA_ALG_SHA_256).
void common_hal_hashlib_new(hashlib_hash_obj_t *self, psa_algorithm_t alg);
void common_hal_hashlib_hash_update(hashlib_hash_obj_t *self, const uint8_t *data, size_t len);
// The digest of everything added so far, into out (digest_size bytes); the
// hash goes on.
void common_hal_hashlib_hash_digest(hashlib_hash_obj_t *self, uint8_t *out, size_t out_len);
size_t common_hal_hashlib_hash_get_digest_size(hashlib_hash_obj_t *self);
