// The AES modes over the single-block function.  CBC keeps its last cipher
// block and CTR its counter in the object, so consecutive calls continue
// the chain; CTR starts each call on a fresh keystream block.
#include "shared-bindings/aesio/__init__.h"

#include <cstring>

// Encrypts and decrypts buffers in place with the mbedtls block function. Rekeying prepares one
// context per direction and loads iv; after that, the mode chosen by set_mode decides how encrypt
// and decrypt use them. CBC and CTR advance iv as they go, so the order of calls affects the
// result.
static void xor_block(uint8_t *dest, const uint8_t *src, size_t len) {
    for (size_t i = 0; i < len; ++i) {
        dest[i] ^= src[i];
    }
}

// The counter as a 128-bit big-endian number.
static void increment_counter(uint8_t *counter) {
    for (int i = AESIO_BLOCK_SIZE - 1; i >= 0; --i) {
        // The carry moves on just when a byte wraps to 0: 00 FF becomes 01 00. A counter of all FF
        // bytes wraps to zero.
        if (++counter[i] != 0) {
            break;
        }
    }
}

static void ctr_crypt(aesio_aes_obj_t *self, uint8_t *buf, size_t len) {
    uint8_t keystream[AESIO_BLOCK_SIZE];
    for (size_t at = 0; at < len; at += AESIO_BLOCK_SIZE) {
        mbedtls_aes_crypt_ecb(&self->encrypt_ctx, MBEDTLS_AES_ENCRYPT, self->iv, keystream);
        increment_counter(self->iv);
        // The last block may be short: 20 bytes take 16 and then 4.
        size_t n = len - at < AESIO_BLOCK_SIZE ? len - at : AESIO_BLOCK_SIZE;
        xor_block(buf + at, keystream, n);
    }
}

void common_hal_aesio_aes_rekey(aesio_aes_obj_t *self, const uint8_t *key, size_t key_len, const uint8_t *iv) {
    mbedtls_aes_init(&self->encrypt_ctx);
    mbedtls_aes_init(&self->decrypt_ctx);
    // mbedtls takes the key size in bits, so a 16-byte key is passed as 128.
    mbedtls_aes_setkey_enc(&self->encrypt_ctx, key, (unsigned)(key_len * 8));
    mbedtls_aes_setkey_dec(&self->decrypt_ctx, key, (unsigned)(key_len * 8));
    if (iv != nullptr) {
        memcpy(self->iv, iv, AESIO_BLOCK_SIZE);
    } else {
        memset(self->iv, 0, AESIO_BLOCK_SIZE);
    }
}

void common_hal_aesio_aes_set_mode(aesio_aes_obj_t *self, int mode) {
    // iv is left as it is, so a new mode starts from the old chain value.
    self->mode = mode;
}

void common_hal_aesio_aes_encrypt(aesio_aes_obj_t *self, uint8_t *buf, size_t len) {
    switch (self->mode) {
        case AESIO_MODE_ECB:
            mbedtls_aes_crypt_ecb(&self->encrypt_ctx, MBEDTLS_AES_ENCRYPT, buf, buf);
            break;
        case AESIO_MODE_CBC:
            // len has to be a multiple of the block size, since each pass handles a full block.
            for (size_t at = 0; at < len; at += AESIO_BLOCK_SIZE) {
                xor_block(buf + at, self->iv, AESIO_BLOCK_SIZE);
                mbedtls_aes_crypt_ecb(&self->encrypt_ctx, MBEDTLS_AES_ENCRYPT, buf + at, buf + at);
                memcpy(self->iv, buf + at, AESIO_BLOCK_SIZE);
            }
            break;
        default:
            ctr_crypt(self, buf, len);
            break;
    }
}

void common_hal_aesio_aes_decrypt(aesio_aes_obj_t *self, uint8_t *buf, size_t len) {
    switch (self->mode) {
        case AESIO_MODE_ECB:
            mbedtls_aes_crypt_ecb(&self->decrypt_ctx, MBEDTLS_AES_DECRYPT, buf, buf);
            break;
        case AESIO_MODE_CBC:
            for (size_t at = 0; at < len; at += AESIO_BLOCK_SIZE) {
                uint8_t cipher[AESIO_BLOCK_SIZE];
                // Decryption overwrites the block in place, yet its ciphertext is the next block's
                // iv, so it is saved first.
                memcpy(cipher, buf + at, AESIO_BLOCK_SIZE);
                mbedtls_aes_crypt_ecb(&self->decrypt_ctx, MBEDTLS_AES_DECRYPT, buf + at, buf + at);
                xor_block(buf + at, self->iv, AESIO_BLOCK_SIZE);
                memcpy(self->iv, cipher, AESIO_BLOCK_SIZE);
            }
            break;
        default:
            // CTR decrypts by the same XOR, with the encrypting context.
            ctr_crypt(self, buf, len);
            break;
    }
}
