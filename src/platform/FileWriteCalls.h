#pragma once

#include <sys/types.h>

// The system calls through which the file writer changes a file's content,
// length and attributes. They are the ones a full disk, a quota or a failing
// device makes fail, so tests swap single entries to make them fail as those
// would and check that the old file survives.
struct TFileWriteCalls {
    ssize_t (*Pwrite)(int fd, const void* data, size_t size, off_t offset);
    int (*Fsync)(int fd);
    int (*Ftruncate)(int fd, off_t length);
    int (*Fsetxattr)(int fd, const char* name, const void* value, size_t size, int flags);
};

// The calls the writer makes; the system's own unless a test swapped them.
[[nodiscard]] TFileWriteCalls& FileWriteCalls();
