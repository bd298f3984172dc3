// The computer at the other end of the USB cable: its own FAT code (an
// instance of the FAT library with its own sector cache, independent of
// the board's) over the board's mass-storage interface, 512-byte blocks at
// a time, with the cache sync a computer sends after writing.  Every call
// mounts the volume afresh, as a computer does after the drive's files
// changed on the board, and returns an empty string or the reason it
// failed.  Calls from several host threads take turns.
#pragma once

#include <cstdint>
#include <string>

// One line per entry: "d NAME" or "f SIZE NAME".
std::string usb_host_ls(const std::string &path, std::string *listing);
std::string usb_host_get(const std::string &path, std::string *content);
std::string usb_host_put(const std::string &path, const std::string &content);
// Removes a file or an empty directory.
std::string usb_host_rm(const std::string &path);
std::string usb_host_mkdir(const std::string &path);
std::string usb_host_rename(const std::string &from, const std::string &to);
// Checks the volume's structure with the FAT layer's check (report only:
// FAT copies, chains, cross-links, sizes, lost clusters, stray names);
// *report gets the counts of a clean volume, the flaws are the error.
std::string usb_host_fsck(std::string *report);

// What stat needs of one entry, for the FUSE folder.
struct usb_host_entry_t {
    bool is_dir;
    uint64_t size;
    uint32_t mtime;
};
std::string usb_host_stat(const std::string &path, usb_host_entry_t *entry);
// The volume's size and free space in clusters, for the FUSE folder.
struct usb_host_space_t {
    uint32_t cluster_bytes;
    uint32_t clusters;
    uint32_t free_clusters;
};
std::string usb_host_statfs(usb_host_space_t *space);
// Reads or writes part of a file; a write extends the file as needed.
std::string usb_host_read(const std::string &path, uint64_t offset, uint32_t size, std::string *data);
std::string usb_host_write(const std::string &path, uint64_t offset, const std::string &data);
std::string usb_host_truncate(const std::string &path, uint64_t size);

// The raw disk (boot record and volume) in bytes, for the image file.
uint64_t usb_host_disk_size(void);
// Reads and writes whole or partial blocks; a partial block is read,
// changed and written back.  A write ends with the host's cache sync.
std::string usb_host_disk_read(uint64_t offset, uint32_t size, std::string *data);
std::string usb_host_disk_write(uint64_t offset, const std::string &data);
