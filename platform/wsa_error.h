// The Windows Sockets error numbers the socket layer reports, and the
// mapping of errno and resolver results onto them. Socket calls leave their
// number in the thread's last error (GetLastError), as Windows does.
#pragma once

#include <cstdint>

enum class WsaError : uint32_t {
    None = 0,
    Interrupted = 10004,      // WSAEINTR
    BadHandle = 10009,        // WSAEBADF
    AccessDenied = 10013,     // WSAEACCES
    Fault = 10014,            // WSAEFAULT
    InvalidArgument = 10022,  // WSAEINVAL
    TooManySockets = 10024,   // WSAEMFILE
    WouldBlock = 10035,       // WSAEWOULDBLOCK
    InProgress = 10036,       // WSAEINPROGRESS
    Already = 10037,          // WSAEALREADY
    NotSocket = 10038,        // WSAENOTSOCK
    MessageSize = 10040,      // WSAEMSGSIZE
    NotSupported = 10045,     // WSAEOPNOTSUPP
    FamilyNotSupported = 10047,
    AddressInUse = 10048,     // WSAEADDRINUSE
    AddressNotAvailable = 10049,
    NetworkDown = 10050,
    NetworkUnreachable = 10051,
    ConnectionAborted = 10053,  // WSAECONNABORTED
    ConnectionReset = 10054,    // WSAECONNRESET
    NoBuffers = 10055,          // WSAENOBUFS
    IsConnected = 10056,
    NotConnected = 10057,       // WSAENOTCONN
    Shutdown = 10058,
    TimedOut = 10060,           // WSAETIMEDOUT
    ConnectionRefused = 10061,  // WSAECONNREFUSED
    HostUnreachable = 10065,
    HostNotFound = 11001,       // WSAHOST_NOT_FOUND
    TryAgain = 11002,           // WSATRY_AGAIN
    NoRecovery = 11003,         // WSANO_RECOVERY
    NoData = 11004,             // WSANO_DATA
};

constexpr uint32_t ToNumber(WsaError e) { return static_cast<uint32_t>(e); }

// The number a socket call failing with errno err reports; never 0 for a
// non-zero errno (unknown values give WSAEINVAL).
WsaError WsaErrorFromErrno(int err);

// The number for a getaddrinfo or getnameinfo result (EAI_*); 0 stays 0.
// System errors (EAI_SYSTEM) map through errno.
WsaError WsaErrorFromResolver(int eai, int err);

// Sets the thread's last error from errno and returns the number.
WsaError SetLastSocketError(int err);
