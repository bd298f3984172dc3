// AES in ECB, CBC and CTR modes over the AES block function of mbedTLS.
#pragma once

#include <mbedtls/aes.h>

#include "py/obj.h"

#define AESIO_MODE_ECB (1)
#define AESIO_MODE_CBC (2)
#define AESIO_MODE_CTR (6)
#define AESIO_BLOCK_SIZE (16)

// The key schedules for both directions and the chaining block: the IV of
// CBC, the counter of CTR.
struct aesio_aes_obj_t {
    qn_obj_base_t base;
    mbedtls_aes_context encrypt_ctx;
    mbedtls_aes_context decrypt_ctx;
    uint8_t iv[AESIO_BLOCK_SIZE];
    int mode;
    qn_obj_t counter;
};
extern const qn_obj_type_t aesio_aes_type;

// Sets the key (16, 24 or 32 bytes) and the IV (16 bytes, or zeros when null).
void common_hal_aesio_aes_rekey(aesio_aes_obj_t *self, const uint8_t *key, size_t key_len, const uint8_t *iv);
void common_hal_aesio_aes_set_mode(aesio_aes_obj_t *self, int mode);
// Transforms len bytes in place; the length already fits the mode.
void common_hal_aesio_aes_encrypt(aesio_aes_obj_t *self, uint8_t *buf, size_t len);
void common_hal_aesio_aes_decrypt(aesio_aes_obj_t *self, uint8_t *buf, size_t len);
