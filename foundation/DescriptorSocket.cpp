/*
 * Moves bytes and open descriptors through sendmsg and recvmsg. The sender loops until all bytes
 * are out, while the receiver makes one successful read per call, so a message may arrive in
 * pieces and the caller must collect Data until it is complete.
 */
#include "foundation/DescriptorSocket.h"

#include <cerrno>
#include <cstring>
#include <sys/socket.h>
#include <unistd.h>

namespace foundation {

// With empty Data the loop does not run: nothing is sent, Fd included, and the answer is true. Fd
// stays open here and remains the caller's to close.
bool SendWithDescriptor(int Socket, const QByteArray &Data, int Fd)
{
    for (qsizetype done = 0; done < Data.size();) {
        iovec io{const_cast<char *>(Data.constData() + done), size_t(Data.size() - done)};
        msghdr msg{};
        msg.msg_iov = &io;
        msg.msg_iovlen = 1;
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))];
        // Attached while no byte has gone out. A call interrupted by a signal leaves done at 0, so
        // the retry attaches it again; after a partial send it is not sent twice.
        if (Fd >= 0 && done == 0) {
            msg.msg_control = control;
            msg.msg_controllen = sizeof control;
            cmsghdr *c = CMSG_FIRSTHDR(&msg);
            c->cmsg_level = SOL_SOCKET;
            c->cmsg_type = SCM_RIGHTS;
            c->cmsg_len = CMSG_LEN(sizeof(int));
            std::memcpy(CMSG_DATA(c), &Fd, sizeof Fd);
        }
        // MSG_NOSIGNAL turns a vanished peer into an error return instead of a SIGPIPE that would
        // end the process.
        const ssize_t n = ::sendmsg(Socket, &msg, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += n;
    }
    return true;
}

// One call takes at most 65536 bytes. Descriptors added to Fds belong to the caller, who must
// close them.
bool ReceiveWithDescriptors(int Socket, QByteArray &Data, std::vector<int> &Fds, bool Wait, std::size_t MaxFds)
{
    char buffer[65536];
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * 4)];
    iovec io{buffer, sizeof buffer};
    msghdr msg{};
    msg.msg_iov = &io;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    ssize_t got;
    do
        got = ::recvmsg(Socket, &msg, MSG_CMSG_CLOEXEC | (Wait ? 0 : MSG_DONTWAIT));
    while (got < 0 && errno == EINTR);
    for (cmsghdr *c = got >= 0 ? CMSG_FIRSTHDR(&msg) : nullptr; c; c = CMSG_NXTHDR(&msg, c)) {
        if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS)
            continue;
        // The header length is taken off first: with a 16-byte header, a cmsg_len of 24 leaves 8
        // bytes, which is two descriptors.
        const std::size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
        for (std::size_t i = 0; i < count; ++i) {
            int fd;
            std::memcpy(&fd, CMSG_DATA(c) + i * sizeof(int), sizeof fd);
            // A peer that floods us with descriptors gets them closed.
            if (Fds.size() < MaxFds)
                Fds.push_back(fd);
            else
                ::close(fd);
        }
    }
    if (got > 0)
        Data.append(buffer, int(got));
    // errno still belongs to recvmsg here: after a failed read the loop above is skipped, so no
    // close could have changed it.
    return got > 0 || (got < 0 && !Wait && (errno == EAGAIN || errno == EWOULDBLOCK));
}

} // namespace foundation
