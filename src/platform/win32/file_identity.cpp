// File identities from the file's attributes: size and last write time (a folder's changes when
// an entry is added, removed or renamed); Windows gives no inode without opening the file.
#include <windows.h>

#include "platform/platform.h"

namespace ztdev::platform {

bool IdentifyFile(const char* path, FileIdentity& out) {
    out = FileIdentity{};
    const DWORD saved = GetLastError();  // the failed load's, which the caller still reports
    WIN32_FILE_ATTRIBUTE_DATA data;
    const bool found = GetFileAttributesExA(path, GetFileExInfoStandard, &data) != 0;
    SetLastError(saved);
    if (!found) return false;
    out.size = (static_cast<unsigned long long>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    out.modified = (static_cast<unsigned long long>(data.ftLastWriteTime.dwHighDateTime) << 32) |
                   data.ftLastWriteTime.dwLowDateTime;
    out.device = data.dwFileAttributes;  // changes when a file became a folder, or the reverse
    return true;
}

// The loader keeps no cache of where names are found.
const char* SearchCacheFile() { return nullptr; }

}  // namespace ztdev::platform
