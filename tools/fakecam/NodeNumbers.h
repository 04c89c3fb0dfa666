// Part of the simulated camera: the number of the video device node it is registered under, kept
// as the kernel keeps it. video0 and video1 belong to other devices. Unplugging the camera
// unregisters its node at once, but the kernel frees the node's number only when the last
// reference to the device goes: the last descriptor of it closed and the last mapping of its
// buffers unmapped (a mapping holds the file). A replug registers the camera under the lowest
// number free at that moment, so a camera plugged back in while a program still holds the
// unplugged one comes back as /dev/video3, and /dev/video2 is then absent; it keeps that number
// for as long as it stays plugged in, even once the old one is let go.
//
// References are counted in this process alone, which is all the simulation serves: the
// descriptor that opening the device handed out (a dup of it, or one a child inherited, would
// hold the device too; no reader here makes one), and mappings of its file, as
// /proc/self/maps lists them.
//
// These calls take a lock of their own, which callers may hold the device lock around: nothing
// under it takes the device lock, unmaps memory, or closes a descriptor through the interposed
// close.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

namespace fakecam {

// The number the camera is registered under, or -1 while it is unplugged.
int RegisteredNumber();

// A descriptor of the camera, registered under this number, was opened: its file is the one
// with this device and inode number.
void FileOpened(int number, dev_t device, ino_t inode);
// That descriptor was closed; the buffers of its file may still be mapped.
void FileClosed(dev_t device, ino_t inode);
// Called after memory was unmapped, when WatchingMappings() said so: an unplugged camera held by
// mappings alone may have been let go.
void MappingsGone();
// Whether an unplugged camera is still held, so that unmapping memory may let it go: cheap
// enough to ask at every munmap.
bool WatchingMappings();

// The camera was unplugged. Its number is freed once nothing holds it any more, which goes into
// the log at this path as "let go videoN".
void Unregister(const std::string &log);
// The camera is plugged back in, at the given time of CLOCK_MONOTONIC in ns, which may be a
// moment before now: registers it under the lowest number free at that time; returns that number,
// or -1 where it was plugged back in already.
int Register(int64_t at);

} // namespace fakecam
