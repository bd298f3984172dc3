// The stand-in's side door for the host program: which host folder the
// board finds mounted at "/host" when it starts.
#pragma once

// False when the folder cannot be opened.
bool sim_fs_mount_host_folder(const char *dir);
