// Files of the host that the simulated board is told to run.
#pragma once

#include <cstddef>

// Reads a whole host file into a block from k_malloc (the caller frees it
// with k_free).  Returns false when the file cannot be read.
bool sim_host_read_file(const char *path, char **data, size_t *len);
