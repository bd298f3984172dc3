/*
 * Keeps named quadrature encoders and turns them by driving their two pins from outside the board.
 * A turn first works out its whole list of edges under encoders_lock, moving the stored phase as
 * it goes, then hands the list to sim_isr_post and sleeps until it has been played. An encoder
 * must be added before it can be turned, since a turn finds it by name.
 */
#include "sim/board/encoder.h"

#include <condition_variable>
#include <mutex>
#include <vector>

#include "sim/board/gpio_world.h"
#include "sim/zephyr/sim_kernel.h"

struct encoder_t {
    std::string name;
    int controller[2];
    int pin[2];
    // Index into the cycle of states.
    int phase;
};

// The cycle of (A << 1 | B) states, forwards.
static const int cycle[4] = {0b00, 0b10, 0b11, 0b01};

static std::mutex encoders_lock;
static std::vector<encoder_t> encoders;

struct edge_t {
    int controller;
    int pin;
    int level;
};

void sim_encoder_add(const std::string &name, int controller_a, int pin_a, int controller_b, int pin_b) {
    {
        std::lock_guard<std::mutex> guard(encoders_lock);
        // Phase 2 is state 11, matching the two high levels driven below.
        encoders.push_back({name, {controller_a, controller_b}, {pin_a, pin_b}, 2});
    }
    sim_gpio_drive(controller_a, pin_a, 1);
    sim_gpio_drive(controller_b, pin_b, 1);
}

bool sim_encoder_turn(const std::string &name, int detents, int bounce) {
    std::vector<edge_t> edges;
    {
        std::lock_guard<std::mutex> guard(encoders_lock);
        encoder_t *encoder = nullptr;
        for (encoder_t &e : encoders) {
            if (e.name == name) {
                encoder = &e;
            }
        }
        if (encoder == nullptr) {
            return false;
        }
        int quarters = detents * 4;
        // Adding 3 modulo 4 steps back by one without going negative: from phase 2 to 1, so B
        // falls first.
        int direction = quarters < 0 ? 3 : 1;
        for (int q = 0; q < (quarters < 0 ? -quarters : quarters); q++) {
            int old_state = cycle[encoder->phase];
            encoder->phase = (encoder->phase + direction) % 4;
            int new_state = cycle[encoder->phase];
            // One pin changes per quarter step: A is bit 1, B bit 0.
            int which = (old_state ^ new_state) == 0b10 ? 0 : 1;
            int level = (new_state >> (1 - which)) & 1;
            edge_t edge = {encoder->controller[which], encoder->pin[which], level};
            edges.push_back(edge);
            // With bounce 1 and a new level of 0, the pin sees 0, 1, 0.
            for (int b = 0; b < bounce; b++) {
                edges.push_back({edge.controller, edge.pin, 1 - level});
                edges.push_back(edge);
            }
        }
    }
    std::mutex done_lock;
    std::condition_variable done_changed;
    bool done = false;
    // The lambda borrows this call's locals, so the call must not return before done is set.
    sim_isr_post([&] {
        for (const edge_t &edge : edges) {
            sim_gpio_drive(edge.controller, edge.pin, edge.level);
        }
        std::lock_guard<std::mutex> guard(done_lock);
        done = true;
        done_changed.notify_all();
    });
    std::unique_lock<std::mutex> lock(done_lock);
    done_changed.wait(lock, [&] { return done; });
    return true;
}
