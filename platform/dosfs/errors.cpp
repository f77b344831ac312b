// The one table from host errno values to the DOS error numbers the client traps.
#include <cerrno>

#include "platform/dosfs/dosfs.h"
#include "platform/dosfs/internal.h"

namespace dosfs {
namespace {

struct Row {
  int errnoValue;
  int dosError;
};

constexpr Row kTable[] = {
    {ENOENT, kErrFileNotFound},        // no such file (a missing directory is found earlier: 76)
    {ENOTDIR, kErrPathNotFound},       // a component of the path is not a directory
    {ELOOP, kErrPathNotFound},         // symbolic links loop: the path leads nowhere
    {EACCES, kErrAccessDenied},        // no permission on the file or a directory of the path
    {EPERM, kErrAccessDenied},         // operation not permitted (immutable, sticky directory)
    {EROFS, kErrWriteProtected},       // read-only file system: DOS's write-protected disk
    {ETXTBSY, kErrSharingViolation},   // the file is busy as a running program
    {EBUSY, kErrSharingViolation},     // the file or device is in use
    {EAGAIN, kErrDeviceIo},            // try again (also EWOULDBLOCK): no sharing conflict; a
                                       // lock refusal is taken as one where the lock is taken
    {EDEADLK, kErrSharingViolation},   // waiting for the lock would deadlock
    {EISDIR, kErrPathFileAccess},      // the name is a directory, not a file
    {EEXIST, kErrPathFileAccess},      // a file of that name exists already
    {ENOTEMPTY, kErrPathFileAccess},   // directory not empty
    {EMFILE, kErrPathFileAccess},      // too many open files in this process
    {ENFILE, kErrPathFileAccess},      // too many open files in the system
    {EXDEV, kErrPathFileAccess},       // rename across file systems
    {EBADF, kErrPathFileAccess},       // the descriptor does not allow the operation
    {ENXIO, kErrPathFileAccess},       // a device or pipe without the other end
    {ENOSPC, kErrDiskFull},            // no space left on the device
    {EDQUOT, kErrDiskFull},            // disk quota exceeded
    {EFBIG, kErrDiskFull},             // the file would grow beyond what the system allows
    {EIO, kErrDeviceIo},               // low-level input/output error
    {ENAMETOOLONG, kErrBadFileName},   // a name or the whole path is too long
    {EILSEQ, kErrBadFileName},         // the name has bytes the file system refuses
    {EINVAL, kErrBadFileName},         // the name is not valid on this file system
    {ENODEV, kErrDiskNotReady},        // no such device
    {ENOMEDIUM, kErrDiskNotReady},     // no medium in the drive
    {ESTALE, kErrDiskNotReady},        // the network file system lost the file handle
    {ENOTCONN, kErrDiskNotReady},      // the network file system is not connected
    {EHOSTDOWN, kErrDiskNotReady},     // the file server is down
    {EHOSTUNREACH, kErrDiskNotReady},  // the file server cannot be reached
    {ETIMEDOUT, kErrDiskNotReady},     // the file server does not answer
    {ECONNABORTED, kErrDiskNotReady},  // the connection to the file server broke
    {ENOLINK, kErrDiskNotReady},       // the link to the remote file system is gone
};

}  // namespace

int ErrorFromErrno(int errnoValue) {
  if (errnoValue == 0) return kOk;
  for (const Row& row : kTable) {
    if (row.errnoValue == errnoValue) return row.dosError;
  }
  return kErrDeviceIo;  // anything else: the operation failed below the file level
}

int ErrnoNow() { return ErrorFromErrno(errno); }

}  // namespace dosfs
