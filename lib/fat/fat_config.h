// Limits of the FAT library, each with its reason.
#pragma once

// Largest sector size the window can hold; devices may report any power of
// two from 512 up to this.
#define FAT_MAX_SS 4096
#define FAT_MIN_SS 512

// Open files and directories per volume: the program, the USB side and a
// few nested directory listings.
#define FAT_MAX_OPEN 10

// Longest name in UTF-16 units, as both long-name formats define it.
#define FAT_MAX_LFN 255

// An exFAT entry set: file, stream extension and up to 17 name entries.
#define FAT_DIRBUF_SIZE (19 * 32)

// The current directory's path is kept as text of at most this many bytes.
#define FAT_MAX_CWD 512

// Bytes f_getlabel writes: 11 UTF-16 units of an exFAT label as UTF-8.
#define FAT_LABEL_BUF 34

// How long a call waits for another thread's use of the volume to end.
#define FAT_LOCK_TIMEOUT_MS 1000

// A FAT12/16 directory, like every exFAT one, holds at most this many bytes
// of entries (65536 entries); the limit also ends walks along looping chains.
#define FAT_MAX_DIR_BYTES (65536u * 32u)

// Written by f_mkfs as the OEM name of new volumes.
#define FAT_OEM_NAME "KORVANE "
