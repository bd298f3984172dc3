// The USB device stack: it records what the firmware builds, shows a host
// the descriptors of what it built while the device is attached (enabled,
// with VBUS present), and reports the cable through the message callback.
#include <zephyr/usb/usbd.h>

#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "sim/board/board_state.h"
#include "sim/zephyr/sim_kernel.h"
#include "sim/zephyr/sim_usb.h"

// Plays the part of a USB device stack and its cable. The usbd calls take the lock, log themselves
// through record, which can return an error set up in advance, and then fill one shared state.
// Order matters: a configuration must be added before classes can join it, the full-speed one must
// exist before usbd_init, and usbd_init must succeed before usbd_enable. Once the stack is enabled
// with VBUS present, sim_usb_host_view turns the state into text and the port opener is called for
// the registered serial ports.
struct usb_state_t {
    std::vector<std::string> calls;
    std::vector<usbd_desc_node *> strings;
    usbd_config_node *configs[3];
    std::vector<std::string> classes[3];
    uint8_t triple[3][3];
    struct usbd_context *context;
    usbd_msg_cb_t callback;
    bool initialized;
    bool enabled;
    bool self_powered;
    std::string fail_function;
    int fail_countdown;
    int fail_error;
};

// Recursive because the port opener runs with the lock held, so it may call back into these
// functions on the same thread.
static std::recursive_mutex usb_lock;
static usb_state_t usb;
// Counts resets of the controller: a message posted before one is dropped.
static int generation;
static bool vbus = true;
static bool vbus_detection = true;
static std::string interface_names[2];
// Survives sim_usb_reset, unlike the cable state above.
static void (*port_opener)(int port);

static const char *speed_name(enum usbd_speed speed) { return speed == USBD_SPEED_HS ? "hs" : "fs"; }

// Scratch shared by the formatting functions, so use it only with usb_lock held and copy the
// result out before the next snprintf.
static char text[160];

// Records the call; returns the error a test asked for, once.
static int record(const char *function, const std::string &detail) {
    // Logged before any check, so the list also holds calls that go on to fail.
    usb.calls.push_back(std::string(function) + (detail.empty() ? "" : " " + detail));
    // The countdown moves only when the name matches. With 2, the first matching call takes it to
    // 1 and passes, the second takes it to 0 and fails, and clearing the name lets later calls
    // through.
    if (usb.fail_function == function && --usb.fail_countdown == 0) {
        usb.fail_function.clear();
        return usb.fail_error;
    }
    return 0;
}

// The suffix means the caller already holds usb_lock.
static bool attached_locked(void) { return usb.enabled && vbus; }

static void post_vbus_message(bool present) {
    if (!vbus_detection || usb.callback == nullptr || !usb.initialized) {
        return;
    }
    // Copied now because the posted function runs later, when a reset may have emptied the shared
    // state.
    usbd_msg_cb_t callback = usb.callback;
    struct usbd_context *context = usb.context;
    // The stack delivers its messages from its own context, not the
    // caller's.
    int posted = generation;
    sim_isr_post([callback, context, present, posted] {
        {
            // The guard covers only the generation check. Its block ends before the callback is
            // called, so the callback runs without this guard.
            std::lock_guard<std::recursive_mutex> guard(usb_lock);
            if (posted != generation) {
                return;
            }
        }
        struct usbd_msg msg = {present ? USBD_MSG_VBUS_READY : USBD_MSG_VBUS_REMOVED, 0};
        callback(context, &msg);
    });
}

static void open_ports_locked(void) {
    if (port_opener == nullptr) {
        return;
    }
    for (int port = 0; port < 2; port++) {
        std::string name = "cdc_acm_" + std::to_string(port);
        // Only the full-speed list counts: a port registered for high speed alone is not opened.
        for (const std::string &c : usb.classes[USBD_SPEED_FS]) {
            if (c == name) {
                port_opener(port);
                break;
            }
        }
    }
}

void sim_usb_set_vbus(bool present) {
    std::lock_guard<std::recursive_mutex> guard(usb_lock);
    // Setting the same level again posts no message and opens no port.
    if (vbus == present) {
        return;
    }
    vbus = present;
    // Needs an initialized stack but not an enabled one, so the firmware can hear of the cable
    // first and enable in response.
    post_vbus_message(present);
    if (attached_locked()) {
        open_ports_locked();
    }
}

bool sim_usb_vbus(void) { return vbus; }

void sim_usb_set_vbus_detection(bool detects) { vbus_detection = detects; }

void sim_usb_set_port_opener(void (*opener)(int port)) { port_opener = opener; }

bool sim_usb_attached(void) {
    std::lock_guard<std::recursive_mutex> guard(usb_lock);
    return attached_locked();
}

void sim_usb_fail_nth(const char *function, int nth, int error) {
    std::lock_guard<std::recursive_mutex> guard(usb_lock);
    // Replaces a failure still waiting, as there is room for one. An nth of 1 fails the next call
    // of that function.
    usb.fail_function = function;
    usb.fail_countdown = nth;
    usb.fail_error = error;
}

void sim_usb_reset(void) {
    std::lock_guard<std::recursive_mutex> guard(usb_lock);
    // Value-initialization also nulls the pointers and zeroes the flags and triples.
    usb = usb_state_t();
    generation++;
    vbus = true;
    vbus_detection = true;
    interface_names[0].clear();
    interface_names[1].clear();
}

std::string sim_usb_calls(void) {
    std::lock_guard<std::recursive_mutex> guard(usb_lock);
    std::string out;
    for (const std::string &line : usb.calls) {
        out += line + "\n";
    }
    return out;
}

std::string sim_usb_host_view(void) {
    std::lock_guard<std::recursive_mutex> guard(usb_lock);
    if (!attached_locked() || usb.context == nullptr) {
        return "";
    }
    // Read through the stored pointer at the time of the view, so the context must still be alive
    // and later changes to it show.
    const usbd_device_descriptor &d = usb.context->descriptor;
    std::string out;
    // The version is binary-coded decimal: 0x0210 splits into 2 and 10 and prints as 2.10.
    snprintf(text, sizeof text, "device usb %x.%02x class %02x/%02x/%02x ep0 %d vendor %04x product %04x release %04x\n",
             d.bcd_usb >> 8, d.bcd_usb & 0xFF, d.device_class, d.device_subclass, d.device_protocol,
             d.max_packet_size0, d.vendor, d.product, d.bcd_device);
    out += text;
    // A string's index is its place in the order of adding.
    for (size_t i = 0; i < usb.strings.size(); i++) {
        if (usb.strings[i]->utype == USBD_DUT_STRING_LANG) {
            snprintf(text, sizeof text, "string %zu language %04x\n", i, usb.strings[i]->langid);
        } else {
            snprintf(text, sizeof text, "string %zu \"%s\"\n", i, usb.strings[i]->text);
        }
        out += text;
    }
    for (enum usbd_speed speed : {USBD_SPEED_HS, USBD_SPEED_FS}) {
        const usbd_config_node *cfg = usb.configs[speed];
        if (cfg == nullptr) {
            continue;
        }
        const uint8_t *t = usb.triple[speed];
        snprintf(text, sizeof text, "configuration %s %d attributes %02x power %d class %02x/%02x/%02x\n",
                 speed_name(speed), cfg->value, cfg->attributes, cfg->max_power, t[0], t[1], t[2]);
        out += text;
        // Mass storage takes one interface number and a serial port two. Registered as cdc_acm_0,
        // msc_0, cdc_acm_1, they get 0 and 1, then 2, then 3 and 4.
        int interface = 0;
        for (const std::string &c : usb.classes[speed]) {
            if (c == "msc_0") {
                snprintf(text, sizeof text, "  interface %d %s mass-storage\n", interface++, c.c_str());
                out += text;
                continue;
            }
            const std::string &name = interface_names[c == "cdc_acm_1" ? 1 : 0];
            snprintf(text, sizeof text, "  interface %d %s communication \"%s\"\n  interface %d %s data\n", interface,
                     c.c_str(), name.c_str(), interface + 1, c.c_str());
            interface += 2;
            out += text;
        }
    }
    return out;
}

int usbd_add_descriptor(struct usbd_context *ctx, struct usbd_desc_node *desc) {
    std::lock_guard<std::recursive_mutex> guard(usb_lock);
    // Indexed by utype, so the order must match the values of that enum.
    static const char *const kinds[] = {"language", "manufacturer", "product", "serial", "interface"};
    if (desc->utype == USBD_DUT_STRING_LANG) {
        snprintf(text, sizeof text, "%s %04x", kinds[desc->utype], desc->langid);
    } else {
        snprintf(text, sizeof text, "%s \"%s\"", kinds[desc->utype], desc->text ? desc->text : "");
    }
    int err = record("usbd_add_descriptor", text);
    if (err == 0) {
        usb.context = ctx;
        // Keeps the caller's node, not a copy, so it must outlive its use in the host view.
        usb.strings.push_back(desc);
    }
    return err;
}

enum usbd_speed usbd_caps_speed(const struct usbd_context *ctx) {
    (void)ctx;
    return USBD_SPEED_HS;
}

int usbd_add_configuration(struct usbd_context *ctx, enum usbd_speed speed, struct usbd_config_node *cfg) {
    std::lock_guard<std::recursive_mutex> guard(usb_lock);
    snprintf(text, sizeof text, "%s %d attributes %02x power %d", speed_name(speed), cfg->value, cfg->attributes,
             cfg->max_power);
    int err = record("usbd_add_configuration", text);
    if (err == 0) {
        // One configuration per speed; a second is refused and the first stays.
        if (usb.configs[speed] != nullptr) {
            return -Z_EALREADY;
        }
        usb.context = ctx;
        usb.configs[speed] = cfg;
    }
    return err;
}

int usbd_register_class(struct usbd_context *ctx, const char *name, enum usbd_speed speed, uint8_t cfg) {
    (void)ctx;
    std::lock_guard<std::recursive_mutex> guard(usb_lock);
    snprintf(text, sizeof text, "%s %s %d", speed_name(speed), name, cfg);
    int err = record("usbd_register_class", text);
    if (err != 0) {
        return err;
    }
    std::string instance = name;
    if (instance != "cdc_acm_0" && instance != "cdc_acm_1" && instance != "msc_0") {
        return -Z_ENOENT;
    }
    // The number must be the value of the configuration already added at this speed.
    if (usb.configs[speed] == nullptr || usb.configs[speed]->value != cfg) {
        return -Z_ENODEV;
    }
    // Duplicates are refused per speed, so the same instance can be registered once at each.
    for (const std::string &c : usb.classes[speed]) {
        if (c == instance) {
            return -Z_EALREADY;
        }
    }
    usb.classes[speed].push_back(instance);
    return 0;
}

int usbd_device_set_code_triple(struct usbd_context *ctx, enum usbd_speed speed, uint8_t base_class,
                                uint8_t subclass, uint8_t protocol) {
    (void)ctx;
    std::lock_guard<std::recursive_mutex> guard(usb_lock);
    snprintf(text, sizeof text, "%s %02x/%02x/%02x", speed_name(speed), base_class, subclass, protocol);
    int err = record("usbd_device_set_code_triple", text);
    if (err == 0) {
        // Accepted before the configuration exists, since it is only read when the host view
        // prints one.
        usb.triple[speed][0] = base_class;
        usb.triple[speed][1] = subclass;
        usb.triple[speed][2] = protocol;
    }
    return err;
}

int usbd_self_powered(struct usbd_context *ctx, bool status) {
    (void)ctx;
    std::lock_guard<std::recursive_mutex> guard(usb_lock);
    int err = record("usbd_self_powered", status ? "1" : "0");
    if (err == 0) {
        usb.self_powered = status;
    }
    return err;
}

int usbd_msg_register_cb(struct usbd_context *ctx, usbd_msg_cb_t cb) {
    std::lock_guard<std::recursive_mutex> guard(usb_lock);
    int err = record("usbd_msg_register_cb", "");
    if (err == 0) {
        usb.context = ctx;
        usb.callback = cb;
    }
    return err;
}

int usbd_init(struct usbd_context *ctx) {
    std::lock_guard<std::recursive_mutex> guard(usb_lock);
    int err = record("usbd_init", "");
    if (err != 0) {
        return err;
    }
    if (usb.initialized) {
        return -Z_EALREADY;
    }
    // A high-speed configuration alone is not enough.
    if (usb.configs[USBD_SPEED_FS] == nullptr) {
        return -Z_EINVAL;
    }
    usb.context = ctx;
    // Must come before the post below, which does nothing while this is false. The callback must
    // be registered by now too, or a cable already in goes unreported.
    usb.initialized = true;
    // Detection starts with the stack: a cable already in is reported.
    if (vbus) {
        post_vbus_message(true);
    }
    return 0;
}

int usbd_enable(struct usbd_context *ctx) {
    (void)ctx;
    std::lock_guard<std::recursive_mutex> guard(usb_lock);
    int err = record("usbd_enable", "");
    if (err != 0) {
        return err;
    }
    if (!usb.initialized) {
        return -Z_EPERM;
    }
    if (usb.enabled) {
        return -Z_EALREADY;
    }
    usb.enabled = true;
    // With no cable yet, sim_usb_set_vbus opens the ports when it arrives.
    if (attached_locked()) {
        open_ports_locked();
    }
    return 0;
}

int usbd_disable(struct usbd_context *ctx) {
    (void)ctx;
    std::lock_guard<std::recursive_mutex> guard(usb_lock);
    int err = record("usbd_disable", "");
    if (err != 0) {
        return err;
    }
    if (!usb.enabled) {
        return -Z_EALREADY;
    }
    // Initialization and configurations stay, so usbd_enable can follow without another usbd_init.
    usb.enabled = false;
    return 0;
}

bool usbd_can_detect_vbus(struct usbd_context *ctx) {
    (void)ctx;
    return vbus_detection;
}

int usbd_cdc_acm_set_interface_name(const char *instance, const char *name) {
    std::lock_guard<std::recursive_mutex> guard(usb_lock);
    std::string which = instance;
    if (which != "cdc_acm_0" && which != "cdc_acm_1") {
        return -Z_ENOENT;
    }
    // Neither logged nor open to a forced error. The text is copied, and it may be set before or
    // after the class is registered.
    interface_names[which == "cdc_acm_1" ? 1 : 0] = name;
    return 0;
}
