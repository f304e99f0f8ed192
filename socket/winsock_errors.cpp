#include "winsock_errors.h"

#include <cerrno>

namespace kit {

int winsockCode(int err) {
    switch (err) {
        case EINTR: return 10004;
        case EACCES:
        case EPERM: return 10013;
        case EFAULT: return 10014;
        case EINVAL: return 10022;
        case EMFILE:
        case ENFILE: return 10024;
        case EAGAIN:
        case EINPROGRESS: return 10035;
        case EALREADY: return 10037;
        case ENOTSOCK:
        case EBADF: return 10038;
        case EDESTADDRREQ: return 10039;
        case EMSGSIZE: return 10040;
        case EPROTOTYPE: return 10041;
        case EPROTONOSUPPORT: return 10043;
        case ESOCKTNOSUPPORT: return 10044;
        case EOPNOTSUPP: return 10045;
        case EAFNOSUPPORT: return 10047;
        case EADDRINUSE: return 10048;
        case EADDRNOTAVAIL: return 10049;
        case ENETDOWN: return 10050;
        case ENETUNREACH: return 10051;
        case ENETRESET: return 10052;
        case ECONNABORTED: return 10053;
        case ECONNRESET:
        case EPIPE: return 10054;
        case ENOBUFS:
        case ENOMEM: return 10055;
        case EISCONN: return 10056;
        case ENOTCONN: return 10057;
        case ESHUTDOWN: return 10058;
        case ETIMEDOUT: return 10060;
        case ECONNREFUSED: return 10061;
        case EHOSTDOWN: return 10064;
        case EHOSTUNREACH: return 10065;
        default: return 10000 + err;
    }
}

const char* winsockErrorText(int code) {
    switch (code) {
        case 10004: return "The (blocking) call was canceled through WSACancelBlockingCall.(函数被中断)";
        case 10013:
            return "Attempt to connect datagram socket to broadcast address failed because setsockopt "
                   "SO_BROADCAST is not enabled; or the requested address is a broadcast address, but the "
                   "appropriate flag was not set.(无权限)";
        case 10014:
            return "The name or the namelen argument is not a valid part of the user address space, the "
                   "namelen argument is too small, the name argument contains incorrect address format for "
                   "the associated address family, or the first two bytes of the memory block specified by "
                   "name does not match the address family associated with the socket descriptor s.(错误地址)";
        case 10022: return "The socket is not(or is already) bound to an address ,etc.";
        case 10024: return "No more socket descriptors are available.(打开过多文件)";
        case 10035:
            return "The socket is marked as nonblocking and the requested operation would block,and cannot "
                   "be completed immediately. ";
        case 10036:
            return "A blocking Windows Sockets 1.1 call is in progress, or the service provider is still "
                   "processing a callback function(操作正进行).";
        case 10037: return "A nonblocking connect call is in progress on the specified socket.(操作正进行)";
        case 10038: return "The descriptor is not a socket.";
        case 10039: return "需要目标地址";
        case 10040:
            return "The socket is message oriented, and the message is larger than the maximum supported by "
                   "the underlying transport.(消息过长)";
        case 10041: return "The specified protocol is the wrong type for this socket.";
        case 10043: return "The specified protocol is not supported.";
        case 10044: return "The specified socket type is not supported in this address family.";
        case 10045:
            return "MSG_OOB was specified, but the socket is not stream style such as type SOCK_STREAM, "
                   "out-of-band data is not supported in the communication domain associated with this "
                   "socket, or the socket is unidirectional and supports only receive operations.";
        case 10047: return "The specified address family is not supported.(地址类型不被协议支持)";
        case 10048: return "The specified address is already in use(地址已使用).";
        case 10049: return "The specified address is not available from the local machine.(不能关联到指定地址)";
        case 10050: return "The network subsystem or the associated service provider has failed.(网络已关闭).";
        case 10051: return "The network cannot be reached from this host at this time.";
        case 10052: return "The connection has been broken due to the remote host resetting.(网络重置时连接丢失)";
        case 10053:
            return "The virtual circuit was terminated due to a time-out or other failure. The application "
                   "should close the socket as it is no longer usable.(软件造成连接取消)";
        case 10054:
            return "The virtual circuit was reset by the remote side executing a 'hard' or 'abortive' close. "
                   "For UPD sockets, the remote host was unable to deliver a previously sent UDP datagram and "
                   "responded with a 'Port Unreachable' ICMP packet. The application should close the socket "
                   "as it is no longer usable.(连接被对方重置)";
        case 10055: return "Not enough buffers available, no more socket、connections or other action!";
        case 10056: return "The socket is already connected (connection-oriented sockets only).(已经连接)";
        case 10057: return "The socket is not connected.";
        case 10058:
            return "he socket has been shut down; it is not possible to send on a socket after shutdown has "
                   "been invoked with how set to SD_SEND or SD_BOTH.";
        case 10060:
            return "Operation time out,the connection may have be been dropped, because of a network failure "
                   "or because the system on the other end went down without notice.";
        case 10061: return "The attempt to connect was forcefully rejected.(连接被拒绝)";
        case 10064: return "主机已关闭";
        case 10065: return "The remote host cannot be reached from this host at this time.";
        case 10093: return "A successful WSAStartup must occur before using this function.";
        default: return "未知错误";
    }
}

}  // namespace kit
