/*
 * Hands out one process-wide, modifiable table of system calls.
 */
#include "FileWriteCalls.h"

#include <sys/xattr.h>
#include <unistd.h>

TFileWriteCalls& FileWriteCalls() {
    // A swapped entry stays until put back.
    static TFileWriteCalls calls{&::pwrite, &::fsync, &::ftruncate, &::fsetxattr};
    return calls;
}
