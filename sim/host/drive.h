// The board's drive on this computer through FUSE: as a folder (--drive)
// or as the raw disk in one file (--drive-image), both served by the
// host's FAT instance over the mass-storage path.
#pragma once

// Mounts at path (a folder, made when missing; or a file, made empty when
// missing) and serves it on a thread of its own until the board stops.  On
// a machine where FUSE is not usable, prints why and returns false; the
// board runs on without it.
bool drive_mount_folder(const char *path);
bool drive_mount_image(const char *path);
