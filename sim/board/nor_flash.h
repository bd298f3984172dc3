// The board's 16 MiB QSPI NOR flash, held in a file (or in memory).
//
// The model keeps the rules of NOR flash strictly: erasing works on whole
// 4 KiB pages and sets every byte to 0xFF; a program may only change erased
// bytes (a byte is programmed once between erases, and a program never sets
// a bit).  Breaking a rule is a fault of the driver above, so it is fatal:
// the violation handler reports it and, by default, ends the program.
//
// Tests can make the N-th erase or program fail, or cut the power during it:
// the operation is then half done (the first half of the bytes programmed,
// or the first half of the page erased) and the power-cut handler runs,
// which by default ends the program at once, as losing power would.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#define SIM_FLASH_SIZE (16u * 1024u * 1024u)
#define SIM_FLASH_PAGE_SIZE (4096u)
#define SIM_FLASH_PAGE_COUNT (SIM_FLASH_SIZE / SIM_FLASH_PAGE_SIZE)

// Exit statuses of the default handlers.
#define SIM_FLASH_VIOLATION_STATUS (86)
#define SIM_FLASH_POWER_CUT_STATUS (87)

struct sim_flash_counters_t {
    uint64_t reads;
    uint64_t programs;
    uint64_t erases;
    uint64_t bytes_programmed;
};

// Maps the flash file, creating it erased when it does not exist; a file of
// another size is refused.  On failure the message says why.
bool sim_flash_open(const char *path, std::string *error);
// The flash without a file, erased; what sim_flash_open had is dropped.
void sim_flash_open_memory(void);

// Device-relative access; 0 or a negative error number (-EINVAL outside the
// flash, -EIO for an injected fault).
int sim_flash_read(uint32_t offset, void *dst, size_t len);
int sim_flash_program(uint32_t offset, const void *src, size_t len);
// offset and len must be whole pages.
int sim_flash_erase(uint32_t offset, size_t len);

sim_flash_counters_t sim_flash_counters(void);
uint32_t sim_flash_page_erases(uint32_t page);
void sim_flash_reset_counters(void);

enum sim_flash_fault_t {
    SIM_FLASH_FAULT_NONE,
    SIM_FLASH_FAULT_FAIL,
    SIM_FLASH_FAULT_POWER_CUT,
};
// Arms a fault at the n-th erase or program from now (1 is the next).
void sim_flash_inject(sim_flash_fault_t kind, uint64_t n);
// Parses "fail:N" or "cut:N"; false when the text is neither.
bool sim_flash_inject_text(const char *text);

// Handlers for tests; null restores the default.  The violation handler
// gets the message; the operation is not performed when it returns.
void sim_flash_set_violation_handler(void (*handler)(const char *message));
void sim_flash_set_power_cut_handler(void (*handler)(void));
