// A volume over the file system Zephyr has mounted at "/host" (on the
// simulated board, a folder of the host computer), with the volume methods
// of a FAT volume.
#pragma once

#include "py/obj.h"

// The volume object when Zephyr has the mount, else QN_OBJ_NULL.  The object
// is static: it lives across interpreter runs.
qn_obj_t port_host_folder_volume(void);

// Reading a file of the host folder outside the interpreter: a handle or
// null, bytes read or a negative errno, and closing.
void *port_host_folder_open_read(const char *path);
int port_host_folder_read(void *handle, void *buf, size_t size);
void port_host_folder_close(void *handle);
