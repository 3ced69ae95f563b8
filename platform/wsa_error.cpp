/*
 * Translates socket errno values and resolver results into Windows Sockets numbers. Both functions
 * are plain tables, and the resolver table hands system errors on to the errno table.
 * SetLastSocketError stores the number in the same per-thread slot that file errors use.
 */
#include "platform/wsa_error.h"

#include <cerrno>

#include <netdb.h>

#include "platform/win_error.h"

WsaError WsaErrorFromErrno(int err) {
    switch (err) {
    case 0: return WsaError::None;
    case EINTR: return WsaError::Interrupted;
    case EBADF: return WsaError::BadHandle;
    case EACCES:
    case EPERM: return WsaError::AccessDenied;
    case EFAULT: return WsaError::Fault;
    case EMFILE:
    case ENFILE: return WsaError::TooManySockets;
#if EWOULDBLOCK != EAGAIN
    // On platforms where both names have the same value, a second case label would not compile.
    case EWOULDBLOCK:
#endif
    case EAGAIN:
    case EINPROGRESS: return WsaError::WouldBlock;  // a non-blocking connect under way
    case EALREADY: return WsaError::Already;
    case ENOTSOCK: return WsaError::NotSocket;
    case EMSGSIZE: return WsaError::MessageSize;
    case EOPNOTSUPP: return WsaError::NotSupported;
    case EAFNOSUPPORT: return WsaError::FamilyNotSupported;
    case EADDRINUSE: return WsaError::AddressInUse;
    case EADDRNOTAVAIL: return WsaError::AddressNotAvailable;
    case ENETDOWN: return WsaError::NetworkDown;
    case ENETUNREACH: return WsaError::NetworkUnreachable;
    case ECONNABORTED: return WsaError::ConnectionAborted;
    case EPIPE:  // the peer is gone; Windows reports the reset
    case ECONNRESET: return WsaError::ConnectionReset;
    case ENOBUFS:
    case ENOMEM: return WsaError::NoBuffers;
    case EISCONN: return WsaError::IsConnected;
    case ENOTCONN: return WsaError::NotConnected;
    case ESHUTDOWN: return WsaError::Shutdown;
    case ETIMEDOUT: return WsaError::TimedOut;
    case ECONNREFUSED: return WsaError::ConnectionRefused;
    case EHOSTUNREACH: return WsaError::HostUnreachable;
    // Unlisted values still give a non-zero number, so a failure is not taken for success.
    default: return WsaError::InvalidArgument;
    }
}

// err is looked at only for EAI_SYSTEM; the other results say enough by themselves.
WsaError WsaErrorFromResolver(int eai, int err) {
    switch (eai) {
    case 0: return WsaError::None;
    case EAI_NONAME: return WsaError::HostNotFound;
    case EAI_AGAIN: return WsaError::TryAgain;
    case EAI_FAIL: return WsaError::NoRecovery;
#ifdef EAI_NODATA
    // Not every platform defines this name or the next one, hence the guards.
    case EAI_NODATA:
#endif
#ifdef EAI_ADDRFAMILY
    case EAI_ADDRFAMILY:
#endif
        return WsaError::NoData;
    case EAI_MEMORY: return WsaError::NoBuffers;
    // With err at 0 the errno table would answer None and a failed lookup would look like a
    // success, so it becomes NoRecovery.
    case EAI_SYSTEM: return err ? WsaErrorFromErrno(err) : WsaError::NoRecovery;
    default: return WsaError::NoRecovery;
    }
}

// The Windows Sockets numbers start above 10000 and so do not collide with the file error numbers
// in the shared slot.
WsaError SetLastSocketError(int err) {
    WsaError e = WsaErrorFromErrno(err);
    SetLastError(ToNumber(e));
    return e;
}
