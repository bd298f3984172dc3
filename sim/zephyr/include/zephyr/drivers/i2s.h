// I2S output; the audio work gives the stand-in its sink.
#pragma once

#include <cstddef>
#include <cstdint>

#include <zephyr/device.h>
#include <zephyr/kernel.h>

enum i2s_dir { I2S_DIR_RX, I2S_DIR_TX, I2S_DIR_BOTH };
enum i2s_trigger_cmd { I2S_TRIGGER_START, I2S_TRIGGER_STOP, I2S_TRIGGER_DRAIN, I2S_TRIGGER_DROP, I2S_TRIGGER_PREPARE };

#define I2S_FMT_DATA_FORMAT_I2S 0u
#define I2S_OPT_BIT_CLK_MASTER 0u
#define I2S_OPT_FRAME_CLK_MASTER 0u

struct i2s_config {
    uint8_t word_size;
    uint8_t channels;
    uint8_t format;
    uint8_t options;
    uint32_t frame_clk_freq;
    struct k_mem_slab *mem_slab;
    size_t block_size;
    int32_t timeout;
};

int i2s_configure(const struct device *dev, enum i2s_dir dir, const struct i2s_config *cfg);
// Takes ownership of a block from the configured slab.
int i2s_write(const struct device *dev, void *mem_block, size_t size);
int i2s_trigger(const struct device *dev, enum i2s_dir dir, enum i2s_trigger_cmd cmd);
