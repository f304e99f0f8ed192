#include "winsock_errors.h"

#include <cerrno>

namespace kit {

using namespace wsa;

int winsockCode(int err) {
    switch (err) {
        case EINTR:
            return WSAEINTR;
        case EACCES:
        case EPERM:
            return WSAEACCES;
        case EFAULT:
            return WSAEFAULT;
        case EINVAL:
            return WSAEINVAL;
        case EMFILE:
        case ENFILE:
            return WSAEMFILE;
        case EAGAIN:
        case EINPROGRESS:
            return WSAEWOULDBLOCK;
        case EALREADY:
            return WSAEALREADY;
        case ENOTSOCK:
        case EBADF:
            return WSAENOTSOCK;
        case EDESTADDRREQ:
            return WSAEDESTADDRREQ;
        case EMSGSIZE:
            return WSAEMSGSIZE;
        case EPROTOTYPE:
            return WSAEPROTOTYPE;
        case EPROTONOSUPPORT:
            return WSAEPROTONOSUPPORT;
        case ESOCKTNOSUPPORT:
            return WSAESOCKTNOSUPPORT;
        case EOPNOTSUPP:
            return WSAEOPNOTSUPP;
        case EAFNOSUPPORT:
            return WSAEAFNOSUPPORT;
        case EADDRINUSE:
            return WSAEADDRINUSE;
        case EADDRNOTAVAIL:
            return WSAEADDRNOTAVAIL;
        case ENETDOWN:
            return WSAENETDOWN;
        case ENETUNREACH:
            return WSAENETUNREACH;
        case ENETRESET:
            return WSAENETRESET;
        case ECONNABORTED:
            return WSAECONNABORTED;
        case ECONNRESET:
        case EPIPE:
            return WSAECONNRESET;
        case ENOBUFS:
        case ENOMEM:
            return WSAENOBUFS;
        case EISCONN:
            return WSAEISCONN;
        case ENOTCONN:
            return WSAENOTCONN;
        case ESHUTDOWN:
            return WSAESHUTDOWN;
        case ETIMEDOUT:
            return WSAETIMEDOUT;
        case ECONNREFUSED:
            return WSAECONNREFUSED;
        case EHOSTDOWN:
            return WSAEHOSTDOWN;
        case EHOSTUNREACH:
            return WSAEHOSTUNREACH;
        default:
            return kUnmappedErrnoBase + err;
    }
}

const char* winsockErrorText(int code) {
    switch (code) {
        case WSAEINTR:
            return "The (blocking) call was canceled through WSACancelBlockingCall.(函数被中断)";
        case WSAEACCES:
            return "Attempt to connect datagram socket to broadcast address failed because setsockopt "
                   "SO_BROADCAST is not enabled; or the requested address is a broadcast address, but the "
                   "appropriate flag was not set.(无权限)";
        case WSAEFAULT:
            return "The name or the namelen argument is not a valid part of the user address space, the "
                   "namelen argument is too small, the name argument contains incorrect address format for "
                   "the associated address family, or the first two bytes of the memory block specified by "
                   "name does not match the address family associated with the socket descriptor "
                   "s.(错误地址)";
        case WSAEINVAL:
            return "The socket is not(or is already) bound to an address ,etc.";
        case WSAEMFILE:
            return "No more socket descriptors are available.(打开过多文件)";
        case WSAEWOULDBLOCK:
            return "The socket is marked as nonblocking and the requested operation would block,and cannot "
                   "be completed immediately. ";
        case WSAEINPROGRESS:
            return "A blocking Windows Sockets 1.1 call is in progress, or the service provider is still "
                   "processing a callback function(操作正进行).";
        case WSAEALREADY:
            return "A nonblocking connect call is in progress on the specified socket.(操作正进行)";
        case WSAENOTSOCK:
            return "The descriptor is not a socket.";
        case WSAEDESTADDRREQ:
            return "需要目标地址";
        case WSAEMSGSIZE:
            return "The socket is message oriented, and the message is larger than the maximum supported by "
                   "the underlying transport.(消息过长)";
        case WSAEPROTOTYPE:
            return "The specified protocol is the wrong type for this socket.";
        case WSAEPROTONOSUPPORT:
            return "The specified protocol is not supported.";
        case WSAESOCKTNOSUPPORT:
            return "The specified socket type is not supported in this address family.";
        case WSAEOPNOTSUPP:
            return "MSG_OOB was specified, but the socket is not stream style such as type SOCK_STREAM, "
                   "out-of-band data is not supported in the communication domain associated with this "
                   "socket, or the socket is unidirectional and supports only receive operations.";
        case WSAEAFNOSUPPORT:
            return "The specified address family is not supported.(地址类型不被协议支持)";
        case WSAEADDRINUSE:
            return "The specified address is already in use(地址已使用).";
        case WSAEADDRNOTAVAIL:
            return "The specified address is not available from the local machine.(不能关联到指定地址)";
        case WSAENETDOWN:
            return "The network subsystem or the associated service provider has failed.(网络已关闭).";
        case WSAENETUNREACH:
            return "The network cannot be reached from this host at this time.";
        case WSAENETRESET:
            return "The connection has been broken due to the remote host resetting.(网络重置时连接丢失)";
        case WSAECONNABORTED:
            return "The virtual circuit was terminated due to a time-out or other failure. The application "
                   "should close the socket as it is no longer usable.(软件造成连接取消)";
        case WSAECONNRESET:
            return "The virtual circuit was reset by the remote side executing a 'hard' or 'abortive' close. "
                   "For UPD sockets, the remote host was unable to deliver a previously sent UDP datagram "
                   "and "
                   "responded with a 'Port Unreachable' ICMP packet. The application should close the socket "
                   "as it is no longer usable.(连接被对方重置)";
        case WSAENOBUFS:
            return "Not enough buffers available, no more socket、connections or other action!";
        case WSAEISCONN:
            return "The socket is already connected (connection-oriented sockets only).(已经连接)";
        case WSAENOTCONN:
            return "The socket is not connected.";
        case WSAESHUTDOWN:
            return "he socket has been shut down; it is not possible to send on a socket after shutdown has "
                   "been invoked with how set to SD_SEND or SD_BOTH.";
        case WSAETIMEDOUT:
            return "Operation time out,the connection may have be been dropped, because of a network failure "
                   "or because the system on the other end went down without notice.";
        case WSAECONNREFUSED:
            return "The attempt to connect was forcefully rejected.(连接被拒绝)";
        case WSAEHOSTDOWN:
            return "主机已关闭";
        case WSAEHOSTUNREACH:
            return "The remote host cannot be reached from this host at this time.";
        case WSANOTINITIALISED:
            return "A successful WSAStartup must occur before using this function.";
        default:
            return "未知错误";
    }
}

}  // namespace kit
