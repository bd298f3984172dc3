// Quadrature encoders in the world: two pins driven through the cycle
// 00 -> 10 -> 11 -> 01 (A, B) one quarter step at a time, with contact
// bounce on demand.  An encoder rests at 11 when added.
#pragma once

#include <string>

void sim_encoder_add(const std::string &name, int controller_a, int pin_a, int controller_b, int pin_b);
// Turns the encoder by whole detents (four quarter steps each; negative
// turns backwards).  Each edge bounces that many times (back to the old
// level and on again) before it settles.  The edges happen at interrupt
// level, one after the other with the board's edge interrupts handled in
// between; the call returns when all are done.  False for an unknown name.
bool sim_encoder_turn(const std::string &name, int detents, int bounce);
