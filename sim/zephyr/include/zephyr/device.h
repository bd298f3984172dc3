// Devices: each driver instance is a constant record named after its
// devicetree node label, reached with DEVICE_DT_GET(DT_NODELABEL(label)).
#pragma once

#include <cstdint>

struct device {
    const char *name;
    const void *api;
    void *data;
    // The stand-in's own state for the instance.
    void *sim;
};

#define DT_NODELABEL(label) label
#define DEVICE_DT_NAME_(node) __device_##node
#define DEVICE_DT_GET(node) (&DEVICE_DT_NAME_(node))
#define DEVICE_DT_DECLARE(node) extern const struct device __device_##node

bool device_is_ready(const struct device *dev);
