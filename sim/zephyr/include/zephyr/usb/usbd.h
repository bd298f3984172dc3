// The USB device stack: a device context built from descriptors,
// configurations and class instances, then initialised and enabled.
#pragma once

#include <cstdint>

#include <zephyr/device.h>

enum usbd_speed { USBD_SPEED_FS = 1, USBD_SPEED_HS = 2 };

enum usbd_str_desc_utype {
    USBD_DUT_STRING_LANG,
    USBD_DUT_STRING_MANUFACTURER,
    USBD_DUT_STRING_PRODUCT,
    USBD_DUT_STRING_SERIAL_NUMBER,
    USBD_DUT_STRING_INTERFACE,
};

struct usbd_desc_node {
    enum usbd_str_desc_utype utype;
    // The language id for the language descriptor, else the text.
    uint16_t langid;
    const char *text;
};

#define USB_SCD_SELF_POWERED 0x40
#define USB_SCD_REMOTE_WAKEUP 0x20
#define USB_SCD_RESERVED 0x80

struct usbd_config_node {
    uint8_t value;
    uint8_t attributes;
    uint8_t max_power;
};

struct usbd_device_descriptor {
    uint16_t bcd_usb;
    uint8_t device_class;
    uint8_t device_subclass;
    uint8_t device_protocol;
    uint8_t max_packet_size0;
    uint16_t vendor;
    uint16_t product;
    uint16_t bcd_device;
};

struct usbd_context {
    const char *name;
    struct usbd_device_descriptor descriptor;
    // The stand-in's record of what was added, for the host to read.
    void *sim;
};

enum usbd_msg_type {
    USBD_MSG_VBUS_READY,
    USBD_MSG_VBUS_REMOVED,
    USBD_MSG_RESUME,
    USBD_MSG_SUSPEND,
    USBD_MSG_RESET,
    USBD_MSG_CDC_ACM_LINE_CODING,
    USBD_MSG_CDC_ACM_CONTROL_LINE_STATE,
};

struct usbd_msg {
    enum usbd_msg_type type;
    int status;
};

typedef void (*usbd_msg_cb_t)(struct usbd_context *ctx, const struct usbd_msg *msg);

// Each returns 0 or a negative error number.
int usbd_add_descriptor(struct usbd_context *ctx, struct usbd_desc_node *desc);
enum usbd_speed usbd_caps_speed(const struct usbd_context *ctx);
int usbd_add_configuration(struct usbd_context *ctx, enum usbd_speed speed, struct usbd_config_node *cfg);
// Class instances by name: "cdc_acm_0", "cdc_acm_1", "msc_0".
int usbd_register_class(struct usbd_context *ctx, const char *name, enum usbd_speed speed, uint8_t cfg);
int usbd_device_set_code_triple(struct usbd_context *ctx, enum usbd_speed speed, uint8_t base_class,
                                uint8_t subclass, uint8_t protocol);
int usbd_self_powered(struct usbd_context *ctx, bool status);
int usbd_msg_register_cb(struct usbd_context *ctx, usbd_msg_cb_t cb);
int usbd_init(struct usbd_context *ctx);
int usbd_enable(struct usbd_context *ctx);
int usbd_disable(struct usbd_context *ctx);
bool usbd_can_detect_vbus(struct usbd_context *ctx);
// The interface name the host shows for a CDC-ACM instance.
int usbd_cdc_acm_set_interface_name(const char *instance, const char *name);
