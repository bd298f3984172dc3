// The SPI bus router and its rules: see spi_router.h.
#include "sim/board/spi_router.h"

#include <cstdio>
#include <cstdlib>

namespace sim {

// Routes bytes between one SPI controller and the devices attached to it, and checks the bus rules
// as it goes. Pin levels passed to pin_changed decide which slot is active; transfer then clocks
// every device and keeps only the active one's answer. Every entry point takes the same recursive
// lock, so a violation handler may call back in on the same thread. With a trace attached, selects
// and bytes are also drawn; chip-select wires must be declared before the trace's first change, as
// its header is written once.
void SpiRouter::attach(int cs_pin, SpiDevice *device, const std::string &name, bool active_high) {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    int wire = wave_ != nullptr ? wave_->chip_select(name) : -1;
    slots_.push_back({cs_pin, device, name, active_high, false, wire});
}

void SpiRouter::trace_to(VcdTrace *trace, const std::string &scope) {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    // Handles of the old drawing mean nothing in the new one, so every slot attached so far gets a
    // fresh wire; attach does the same for later ones.
    delete wave_;
    wave_ = new VcdSpi(trace, scope);
    for (Slot &s : slots_) {
        s.cs_wire = wave_->chip_select(s.name);
    }
}

void SpiRouter::violate(const std::string &what) {
    // Recorded before the handler runs, so the handler finds it in the list. If it returns, the
    // caller carries on with the operation that broke the rule.
    violations.push_back(what);
    if (on_violation) {
        on_violation(what);
        return;
    }
    fprintf(stderr, "SPI bus rule broken: %s\n", what.c_str());
    abort();
}

void SpiRouter::pin_changed(int pin, int level) {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    for (Slot &s : slots_) {
        if (s.pin != pin) {
            continue;
        }
        // For an active-low select, level 0 gives false == false, which is active; level 1 gives
        // inactive.
        bool active = (level != 0) == s.active_high;
        if (active == s.active) {
            continue;
        }
        if (active) {
            // Runs before s.active is updated, so the slot can't be reported as conflicting with
            // itself.
            for (const Slot &other : slots_) {
                if (other.active) {
                    violate("chip select of " + s.name + " asserted while " + other.name + " is selected");
                }
            }
            if (in_flight_) {
                violate("chip select of " + s.name + " asserted during a transfer");
            }
        }
        s.active = active;
        if (wave_ != nullptr) {
            wave_->select(s.cs_wire, active);
        }
        s.device->select(active);
    }
}

void SpiRouter::set_mode(int polarity) {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    if (wave_ != nullptr) {
        wave_->clock_idle(polarity);
    }
}

void SpiRouter::begin_transfer() {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    if (in_flight_) {
        violate("a transfer started while another is in flight");
    }
    in_flight_ = true;
}

void SpiRouter::end_transfer() {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    in_flight_ = false;
}

void SpiRouter::transfer(const uint8_t *out, uint8_t *in, size_t len, uint8_t fill, int polarity, int phase,
                         uint32_t frequency, uint64_t now_us) {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    SpiDevice *target = nullptr;
    int selected = 0;
    for (const Slot &s : slots_) {
        if (s.active) {
            target = s.device;
            selected++;
        }
    }
    if (selected > 1) {
        violate("a transfer with two chip selects asserted");
    }
    if (wave_ != nullptr) {
        wave_->clock_idle(polarity);
    }
    // Eight bits last 8000000 / frequency microseconds: 20 at 400 kHz. From 8 MHz up the step is
    // held at 1, so time still moves between bytes; a frequency of 0 counts as 1 Hz.
    uint64_t byte_us = frequency >= 8000000 ? 1 : 8000000 / (frequency ? frequency : 1);
    for (size_t i = 0; i < len; i++) {
        uint8_t mosi = out ? out[i] : fill;
        // Every device sees the clock (an SD card counts it while
        // deselected); only the selected one drives MISO.
        uint8_t miso = 0xFF;
        for (const Slot &s : slots_) {
            uint8_t got = s.device->exchange(mosi, now_us + i * byte_us);
            if (s.device == target) {
                miso = got;
            }
        }
        if (in) {
            in[i] = miso;
        }
        if (wave_ != nullptr) {
            wave_->byte(mosi, miso, polarity, phase, frequency);
        }
    }
}

}  // namespace sim
