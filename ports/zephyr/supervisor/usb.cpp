// The USB device built with Zephyr's device stack.
#include "ports/zephyr/supervisor/usb.h"

#include <zephyr/device.h>
#include <zephyr/kernel.h>
#include <zephyr/usb/usbd.h>

#include "py/qnhal.h"

DEVICE_DT_DECLARE(cdc_acm_uart0);
DEVICE_DT_DECLARE(cdc_acm_uart1);

usb_cdc_ports_t usb_cdc_ports = {true, false};
usb_cdc_port_t usb_cdc_console_port;
usb_cdc_port_t usb_cdc_data_port;

// USB 2.0, the interface-association class triple, vendor 0x1209, product
// 0x000C, release 0x0404, for full and high speed alike.
static struct usbd_context main_usbd = {"main_usbd", {0x0200, 0xEF, 0x02, 0x01, 64, 0x1209, 0x000C, 0x0404}, nullptr};

static struct usbd_desc_node main_lang = {USBD_DUT_STRING_LANG, 0x0409, nullptr};
static struct usbd_desc_node main_mfr = {USBD_DUT_STRING_MANUFACTURER, 0, "NXP Semiconductors"};
static struct usbd_desc_node main_product = {USBD_DUT_STRING_PRODUCT, 0, "MIMXRT1170-EVK"};

// Bus-powered, 200 mA (in units of 2 mA).
static struct usbd_config_node main_hs_config = {1, USB_SCD_RESERVED, 100};
static struct usbd_config_node main_fs_config = {1, USB_SCD_RESERVED, 100};

static void usb_message(struct usbd_context *ctx, const struct usbd_msg *msg) {
    if (!usbd_can_detect_vbus(ctx)) {
        return;
    }
    if (msg->type == USBD_MSG_VBUS_READY && usbd_enable(ctx) != 0) {
        printk("Failed to enable device support");
    } else if (msg->type == USBD_MSG_VBUS_REMOVED && usbd_disable(ctx) != 0) {
        printk("Failed to disable device support");
    }
}

static usb_cdc_port_t open_port(bool enabled, const struct device *uart) {
    usb_cdc_port_t port = {nullptr, nullptr};
    if (!enabled) {
        return port;
    }
    // Without its buffer the port is silently left out.
    port.rx_buffer = (uint8_t *)port_malloc(USB_CDC_RX_BUFFER_SIZE, true);
    if (port.rx_buffer != nullptr) {
        port.uart = uart;
    }
    return port;
}

// The serial classes of the enabled ports; false after logging a failure.
static bool register_serial_classes(enum usbd_speed speed, const char *log_line, const char *failure) {
    const char *names[2] = {"cdc_acm_0", "cdc_acm_1"};
    bool enabled[2] = {usb_cdc_ports.console_enabled, usb_cdc_ports.data_enabled};
    for (int i = 0; i < 2; i++) {
        if (!enabled[i]) {
            continue;
        }
        if (log_line != nullptr) {
            printk("%s", log_line);
        }
        int err = usbd_register_class(&main_usbd, names[i], speed, 1);
        if (err != 0) {
            printk(failure, err);
            return false;
        }
    }
    return true;
}

static bool register_msc(enum usbd_speed speed) {
    int err = usbd_register_class(&main_usbd, "msc_0", speed, 1);
    if (err != 0) {
        printk("Failed to add register MSC class %d\n", err);
        return false;
    }
    return true;
}

void usb_init(void) {
    printk("Initializing USB\n");
    printk("Adding language descriptor\n");
    struct {
        struct usbd_desc_node *node;
        const char *failure;
    } strings[] = {
        {&main_lang, "Failed to initialize language descriptor (%d)"},
        {&main_mfr, "Failed to initialize manufacturer descriptor (%d)"},
        {&main_product, "Failed to initialize product descriptor (%d)"},
    };
    for (auto &s : strings) {
        int err = usbd_add_descriptor(&main_usbd, s.node);
        if (err != 0) {
            printk(s.failure, err);
            return;
        }
    }

    usb_cdc_console_port = open_port(usb_cdc_ports.console_enabled, DEVICE_DT_GET(DT_NODELABEL(cdc_acm_uart0)));
    usb_cdc_data_port = open_port(usb_cdc_ports.data_enabled, DEVICE_DT_GET(DT_NODELABEL(cdc_acm_uart1)));
    usbd_cdc_acm_set_interface_name("cdc_acm_0", "Korvane Console");
    usbd_cdc_acm_set_interface_name("cdc_acm_1", "Korvane Data");

    int err = usb_msc_disk_register();
    if (err != 0) {
        printk("Failed to register disk access %d\n", err);
        return;
    }

    if (usbd_caps_speed(&main_usbd) == USBD_SPEED_HS) {
        printk("Adding High-Speed configuration\n");
        if (usbd_add_configuration(&main_usbd, USBD_SPEED_HS, &main_hs_config) != 0) {
            printk("Failed to add High-Speed configuration");
            return;
        }
        printk("Registering High-Speed cdc_acm class\n");
        if (!register_serial_classes(USBD_SPEED_HS, nullptr, "Failed to add register classes %d\n") ||
            !register_msc(USBD_SPEED_HS)) {
            return;
        }
        printk("Registered MSC class for high speed\n");
        usbd_device_set_code_triple(&main_usbd, USBD_SPEED_HS, 0xEF, 0x02, 0x01);
    }

    printk("Adding Full-Speed configuration\n");
    if (usbd_add_configuration(&main_usbd, USBD_SPEED_FS, &main_fs_config) != 0) {
        printk("Failed to add Full-Speed configuration");
        return;
    }
    if (!register_serial_classes(USBD_SPEED_FS, "Registering Full-Speed cdc_acm class\n",
                                 "Failed to add register classes\n") ||
        !register_msc(USBD_SPEED_FS)) {
        return;
    }
    usbd_device_set_code_triple(&main_usbd, USBD_SPEED_FS, 0xEF, 0x02, 0x01);

    printk("Setting self powered\n");
    usbd_self_powered(&main_usbd, false);
    printk("Registering callback\n");
    if (usbd_msg_register_cb(&main_usbd, usb_message) != 0) {
        printk("Failed to register message callback");
        return;
    }

    printk("usbd_init\n");
    if (usbd_init(&main_usbd) != 0) {
        printk("Failed to initialize device support");
        return;
    }
    printk("USB initialized\n");

    // With VBUS detection the message callback enables the device when the
    // cable is in.
    if (usbd_can_detect_vbus(&main_usbd)) {
        return;
    }
    if (usbd_enable(&main_usbd) != 0) {
        printk("Failed to enable device support");
        return;
    }
    printk("usbd enabled\n");
}

bool usb_connected(void) { return false; }

void usb_disconnect(void) {}

void usb_setup_with_vm(void) {}

void usb_set_defaults(void) {
    usb_cdc_ports.console_enabled = true;
    usb_cdc_ports.data_enabled = false;
}
