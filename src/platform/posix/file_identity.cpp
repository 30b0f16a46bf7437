// File identities from stat: device, inode, size and modification time to the nanosecond.
#include <sys/stat.h>

#include <cerrno>

#include "platform/platform.h"
#include "platform/posix/module_search.h"

namespace ztdev::platform {

bool IdentifyFile(const char* path, FileIdentity& out) {
    out = FileIdentity{};
    const int saved = errno;  // the failed load's, which the caller still reports
    // The refused file of a failed load was just looked at by the guard before the load.
    struct stat status;
    const bool found = TakeGuardStatus(path, status) || stat(path, &status) == 0;
    errno = saved;
    if (!found) return false;
    out.device = static_cast<unsigned long long>(status.st_dev);
    out.inode = static_cast<unsigned long long>(status.st_ino);
    out.size = static_cast<unsigned long long>(status.st_size);
    out.modified = static_cast<unsigned long long>(status.st_mtim.tv_sec) * 1000000000ull +
                   static_cast<unsigned long long>(status.st_mtim.tv_nsec);
    return true;
}

const char* SearchCacheFile() { return "/etc/ld.so.cache"; }

}  // namespace ztdev::platform
