// The value-change dump writer: see vcd.h.
#include "sim/board/vcd.h"

namespace sim {

// Writes bus activity as value-change dump text, with VcdSpi and VcdI2c turning bytes into timed
// level changes on VcdTrace's wires. The order is open, declare wires, then set and advance: the
// first set writes the header with the wires known by then. Time moves only through advance, so
// each drawing method decides how long its levels last. Closing completes the file, also from here
// when the owner has not done it.
VcdTrace::~VcdTrace() {
    close();
}

bool VcdTrace::open(const std::string &path) {
    close();
    file_ = fopen(path.c_str(), "w");
    started_ = false;
    now_ = 0;
    // No real time equals this value. The wires are kept, so handles stay valid when another file
    // is opened.
    written_time_ = UINT64_MAX;
    return file_ != nullptr;
}

int VcdTrace::wire(const std::string &scope, const std::string &name, int initial) {
    // Identifiers are printable characters from '!' on, two when needed.
    int n = (int)wires_.size();
    // The first 90 wires get one character, '!' to 'z'. Wire 90 gets '!' followed by '"', so a
    // longer identifier can't equal a short one.
    std::string id(1, (char)('!' + n % 90));
    if (n >= 90) {
        id += (char)('!' + n / 90);
    }
    wires_.push_back({scope, name, id, initial});
    return n;
}

void VcdTrace::begin() {
    started_ = true;
    fprintf(file_, "$timescale 1ns $end\n");
    std::string scope;
    for (const Wire &w : wires_) {
        // Only neighbouring wires share a scope block; a scope that comes back after another one
        // is opened again.
        if (w.scope != scope) {
            if (!scope.empty()) {
                fprintf(file_, "$upscope $end\n");
            }
            scope = w.scope;
            fprintf(file_, "$scope module %s $end\n", scope.c_str());
        }
        fprintf(file_, "$var wire 1 %s %s $end\n", w.id.c_str(), w.name.c_str());
    }
    if (!scope.empty()) {
        fprintf(file_, "$upscope $end\n");
    }
    fprintf(file_, "$enddefinitions $end\n#0\n$dumpvars\n");
    for (const Wire &w : wires_) {
        fprintf(file_, "%d%s\n", w.value, w.id.c_str());
    }
    fprintf(file_, "$end\n");
    // The dump above already stands under #0, so a change at time 0 needs no second stamp.
    written_time_ = 0;
}

void VcdTrace::set(int wire, int value) {
    if (file_ == nullptr || wire < 0) {
        return;
    }
    // Must come before the value is stored: the header dumps each wire's level from before this
    // change.
    if (!started_) {
        begin();
    }
    Wire &w = wires_[wire];
    if (w.value == value) {
        return;
    }
    w.value = value;
    // Changes at the same time share one stamp.
    if (written_time_ != now_) {
        fprintf(file_, "#%llu\n", (unsigned long long)now_);
        written_time_ = now_;
    }
    fprintf(file_, "%d%s\n", value, w.id.c_str());
}

void VcdTrace::close() {
    if (file_ != nullptr) {
        // A trace without a single set still gets its header and initial levels.
        if (!started_) {
            begin();
        }
        // A last time stamp, so that viewers show the final levels.
        fprintf(file_, "#%llu\n", (unsigned long long)(now_ + 1000));
        fclose(file_);
        file_ = nullptr;
    }
}

VcdSpi::VcdSpi(VcdTrace *trace, const std::string &scope) : trace_(trace), scope_(scope) {
    sck_ = trace->wire(scope, "sck", 0);
    mosi_ = trace->wire(scope, "mosi", 1);
    miso_ = trace->wire(scope, "miso", 1);
}

int VcdSpi::chip_select(const std::string &name) {
    return trace_->wire(scope_, name, 1);
}

void VcdSpi::select(int cs_wire, bool asserted) {
    trace_->set(cs_wire, asserted ? 0 : 1);
    // Keeps the select edge apart from the clock edges that follow.
    trace_->advance(100);
}

void VcdSpi::clock_idle(int polarity) {
    trace_->set(sck_, polarity);
}

void VcdSpi::byte(uint8_t mosi, uint8_t miso, int polarity, int phase, uint32_t frequency) {
    // Half a clock period in nanoseconds: 50 at 10 MHz. Above 500 MHz the division gives 0, which
    // is raised to 1 so that edges don't fall on the same time.
    uint64_t half = 500000000ull / (frequency ? frequency : 1);
    if (half == 0) {
        half = 1;
    }
    trace_->set(sck_, polarity);
    for (int bit = 7; bit >= 0; bit--) {
        int out = (mosi >> bit) & 1, in = (miso >> bit) & 1;
        if (phase == 0) {
            // Data is set up before the leading edge and sampled on it.
            trace_->set(mosi_, out);
            trace_->set(miso_, in);
            trace_->advance(half);
            trace_->set(sck_, !polarity);
            trace_->advance(half);
            trace_->set(sck_, polarity);
        } else {
            // Data changes shortly after the leading edge and is sampled on
            // the trailing one.
            trace_->set(sck_, !polarity);
            trace_->advance(half / 4);
            trace_->set(mosi_, out);
            trace_->set(miso_, in);
            // The remainder, not three quarters, so rounding can't shorten the half period: 50
            // splits into 12 and 38.
            trace_->advance(half - half / 4);
            trace_->set(sck_, polarity);
            trace_->advance(half);
        }
    }
    trace_->advance(half);
}

void VcdI2c::start() {
    // SDA falls while SCL is high; a repeated start first releases SDA.
    trace_->set(sda_, 1);
    trace_->advance(bit_ns_ / 2);
    trace_->set(scl_, 1);
    trace_->advance(bit_ns_ / 2);
    trace_->set(sda_, 0);
    trace_->advance(bit_ns_ / 2);
    trace_->set(scl_, 0);
    trace_->advance(bit_ns_ / 2);
}

void VcdI2c::stop() {
    // SDA must be low before SCL rises, so that its own rise afterwards marks the stop.
    trace_->set(sda_, 0);
    trace_->advance(bit_ns_ / 2);
    trace_->set(scl_, 1);
    trace_->advance(bit_ns_ / 2);
    trace_->set(sda_, 1);
    trace_->advance(bit_ns_);
}

// Expects SCL low and leaves it low, so SDA changes only between clock pulses. One bit takes
// bit_ns_ in all.
void VcdI2c::bit(int value) {
    trace_->set(sda_, value);
    trace_->advance(bit_ns_ / 2);
    trace_->set(scl_, 1);
    trace_->advance(bit_ns_ / 2);
    trace_->set(scl_, 0);
}

void VcdI2c::byte(uint8_t value, bool ack) {
    for (int b = 7; b >= 0; b--) {
        bit((value >> b) & 1);
    }
    bit(ack ? 0 : 1);
}

}  // namespace sim
