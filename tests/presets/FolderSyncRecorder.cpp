// Records every fsync of a folder made by this test program (the preset save syncs the folder
// after its rename), then lets the system do it. Test programs only: never linked into the
// plug-in.

#include "FolderSyncRecorder.h"

#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>

namespace
{
std::atomic<int> folderSyncs{0};
}

int tavo::testing::folderSyncCount() noexcept
{
    return folderSyncs.load();
}

extern "C" int fsync (int fd)
{
    struct stat info;
    if (::fstat (fd, &info) == 0 && S_ISDIR (info.st_mode))
        ++folderSyncs;
    return (int) ::syscall (SYS_fsync, fd);
}
